#!/usr/bin/env bash
# Regenerates sample.pdf, the document `make render` renders: two pages with
# standard-font and embedded TrueType text, vector art in gray, RGB and CMYK,
# a clipped figure, and a photo-like JPEG image. Needs Debian's
# python3-reportlab, python3-pil and fonts-dejavu-core.
set -euo pipefail
cd "$(dirname "$0")"
/usr/bin/python3 - <<'PYEOF'
import io, math
from PIL import Image
from reportlab.lib.pagesizes import letter
from reportlab.pdfgen import canvas
from reportlab.pdfbase import pdfmetrics
from reportlab.pdfbase.ttfonts import TTFont
from reportlab.lib.utils import ImageReader

pdfmetrics.registerFont(TTFont("DejaVu", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"))

# A smooth synthetic photo: sky gradient, sun, hills.
w, h = 320, 200
img = Image.new("RGB", (w, h))
px = img.load()
for y in range(h):
    for x in range(w):
        r = int(80 + 100 * y / h); g = int(140 + 80 * y / h); b = int(230 - 60 * y / h)
        if (x - 240) ** 2 + (y - 50) ** 2 < 900: r, g, b = 255, 220, 90
        if y > 140 + 20 * math.sin(x / 30.0): r, g, b = 60, 140 + (x % 40), 60
        px[x, y] = (r, g, b)
buf = io.BytesIO(); img.save(buf, "JPEG", quality=85); buf.seek(0)

c = canvas.Canvas("sample.pdf", pagesize=letter)
c.setTitle("sorvane sample")
c.setFont("Helvetica-Bold", 28)
c.drawString(72, 700, "sorvane sample document")
c.setFont("Times-Roman", 14)
c.drawString(72, 672, "Standard fonts fall back to Liberation Sans, Serif and Mono.")
c.setFont("Courier", 12)
c.drawString(72, 652, "Courier text: 0123456789 {}[]()")
c.setFont("DejaVu", 14)
c.drawString(72, 628, "Embedded TrueType: DejaVu Sans \u2014 \u00e9\u00e8\u00fc\u00df")
c.setFillColorRGB(0.85, 0.2, 0.2); c.rect(72, 420, 150, 150, fill=1, stroke=0)
c.setFillColorCMYK(1, 0, 0, 0); c.circle(300, 495, 75, fill=1, stroke=0)
c.setFillGray(0.5); c.setStrokeColorRGB(0, 0, 0.6); c.setLineWidth(3)
p = c.beginPath(); p.moveTo(400, 420); p.lineTo(540, 420); p.lineTo(470, 570); p.close()
c.drawPath(p, fill=1, stroke=1)
c.setStrokeColorRGB(0.1, 0.5, 0.1); c.setLineWidth(1.5)
p = c.beginPath(); p.moveTo(72, 380)
for i in range(1, 60): p.lineTo(72 + i * 8, 340 + 30 * math.sin(i / 4.0))
c.drawPath(p, fill=0, stroke=1)
c.drawImage(ImageReader(buf), 72, 80, width=320, height=200)
c.setFont("Helvetica", 10); c.setFillGray(0); c.drawString(72, 66, "A JPEG image drawn by reportlab")
c.showPage()

c.setFont("Helvetica", 20); c.drawString(72, 720, "Page two: clipping and curves")
c.saveState()
p = c.beginPath(); p.rect(100, 300, 300, 300); c.clipPath(p, stroke=0)
for i in range(12):
    c.setFillColorRGB(i / 12.0, 0.3, 1 - i / 12.0)
    c.circle(100 + i * 30, 300 + i * 25, 60, fill=1, stroke=0)
c.restoreState()
c.setLineWidth(2); c.bezier(72, 150, 200, 300, 400, 0, 540, 150)
c.showPage()
c.save()
PYEOF
