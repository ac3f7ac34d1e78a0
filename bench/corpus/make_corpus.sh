#!/usr/bin/env bash
# Makes the benchmark set of real documents with real producers into
# bench/corpus/out/ (not committed: some files are large). Needs Debian's
# python3-reportlab, python3-matplotlib, python3-cairo, python3-pil, img2pdf
# and qpdf; installs them when missing. LibreOffice documents are made only
# when libreoffice is already installed.
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p out
PY=/usr/bin/python3

need=()
for pkg in python3-reportlab python3-matplotlib python3-cairo python3-pil img2pdf qpdf fonts-dejavu-core; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}"
fi

$PY - <<'PYEOF'
import io, math, random
from PIL import Image
from reportlab.lib.pagesizes import letter
from reportlab.pdfgen import canvas
from reportlab.pdfbase import pdfmetrics
from reportlab.pdfbase.ttfonts import TTFont
from reportlab.lib.utils import ImageReader

random.seed(7)
pdfmetrics.registerFont(TTFont("DejaVu", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"))
WORDS = ("lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor "
         "incididunt ut labore et dolore magna aliqua enim ad minim veniam quis nostrud").split()

def photo(w, h, seed):
    rnd = random.Random(seed)
    img = Image.new("RGB", (w, h))
    px = img.load()
    cx, cy = rnd.randrange(w), rnd.randrange(h)
    for y in range(h):
        for x in range(w):
            d = math.hypot(x - cx, y - cy)
            px[x, y] = (int(128 + 127 * math.sin(d / 17.0)), int(y * 255 / h),
                        int(128 + 100 * math.cos(x / 23.0)) ^ rnd.randrange(16))
    buf = io.BytesIO(); img.save(buf, "JPEG", quality=85); buf.seek(0)
    return ImageReader(buf)

def line():
    return " ".join(random.choice(WORDS) for _ in range(12))

# A 20-page report: headings, body text in a standard and an embedded font,
# a chart drawn with vectors, and a photo on every page.
c = canvas.Canvas("out/report-20p.pdf", pagesize=letter)
pics = [photo(480, 320, s) for s in range(4)]
for p in range(20):
    c.setFont("Helvetica-Bold", 20); c.drawString(72, 740, "Quarterly report, section %d" % (p + 1))
    y = 710
    for i in range(14):
        c.setFont("DejaVu" if i % 3 == 0 else "Times-Roman", 10); c.drawString(72, y, line()); y -= 13
    c.drawImage(pics[p % 4], 72, 260, width=300, height=200)
    c.setStrokeColorRGB(0, 0, 0.5)
    for k in range(12):
        c.setFillColorRGB(k / 12.0, 0.4, 0.6); c.rect(400 + k * 12, 260, 10, 20 + 15 * k, fill=1)
    c.setFont("Courier", 8)
    for i in range(12):
        c.drawString(72, 230 - i * 10, line())
    c.showPage()
c.save()

# 500 pages of plain text.
c = canvas.Canvas("out/text-500p.pdf", pagesize=letter)
for p in range(500):
    c.setFont("Helvetica", 10)
    for i in range(55):
        c.drawString(60, 750 - i * 13, line())
    c.showPage()
c.save()

# Image-heavy: 40 pages of large photos, about 50 MB.
c = canvas.Canvas("out/images-50mb.pdf", pagesize=letter)
big = []
for s in range(40):
    rnd = random.Random(s)
    img = Image.frombytes("RGB", (1600, 1200), bytes(rnd.getrandbits(8) for _ in range(1600 * 1200 * 3)))
    img = img.resize((800, 600)).resize((1600, 1200))
    buf = io.BytesIO(); img.save(buf, "JPEG", quality=90); buf.seek(0)
    c.drawImage(ImageReader(buf), 36, 150, width=540, height=405)
    c.setFont("Helvetica", 14); c.drawString(36, 600, "Photo %d" % (s + 1))
    c.showPage()
c.save()
PYEOF

$PY - <<'PYEOF'
import matplotlib
matplotlib.use("pdf")
import matplotlib.pyplot as plt
import numpy as np
rng = np.random.default_rng(3)
for fonttype in (3, 42):
    matplotlib.rcParams["pdf.fonttype"] = fonttype
    fig, axes = plt.subplots(2, 2, figsize=(8.5, 11))
    x = np.linspace(0, 10, 2000)
    axes[0, 0].plot(x, np.sin(x) * np.exp(-x / 5)); axes[0, 0].set_title("damped sine")
    axes[0, 1].scatter(rng.normal(size=3000), rng.normal(size=3000), s=3)
    axes[1, 0].bar(range(20), rng.integers(1, 30, 20)); axes[1, 0].set_xlabel("bins")
    axes[1, 1].imshow(rng.random((60, 80)), cmap="viridis")
    fig.suptitle("matplotlib, pdf.fonttype %d" % fonttype)
    fig.savefig("out/matplotlib-type%d.pdf" % fonttype)
    plt.close(fig)
# A map-like chart with many segments.
matplotlib.rcParams["pdf.fonttype"] = 42
fig, ax = plt.subplots(figsize=(11, 8.5))
for k in range(200):
    t = np.cumsum(rng.normal(size=1000))
    ax.plot(t, linewidth=0.3)
fig.savefig("out/matplotlib-200k-segments.pdf")
PYEOF

$PY - <<'PYEOF'
import cairo, math
s = cairo.PDFSurface("out/cairo-drawing.pdf", 612, 792)
cr = cairo.Context(s)
for page in range(3):
    for i in range(300):
        cr.set_source_rgb((i % 7) / 7.0, (i % 11) / 11.0, (i % 13) / 13.0)
        cr.arc(306 + 200 * math.cos(i / 10.0), 396 + 250 * math.sin(i / 13.0), 10 + i % 30, 0, 2 * math.pi)
        cr.fill()
    cr.set_source_rgb(0, 0, 0); cr.set_line_width(2)
    cr.move_to(50, 50)
    for i in range(400):
        cr.line_to(50 + i * 1.3, 50 + 40 * math.sin(i / 9.0) + 20)
    cr.stroke()
    cr.select_font_face("DejaVu Sans"); cr.set_font_size(18); cr.move_to(60, 740); cr.show_text("cairo page %d" % (page + 1))
    cr.show_page()
s.finish()
PYEOF

for i in 1 2 3 4; do
  $PY -c "
import random
from PIL import Image
rnd = random.Random($i)
img = Image.effect_mandelbrot((2400, 1800), (-2.2 + $i * 0.1, -1.2, 1.0, 1.2), 120).convert('RGB')
img.save('out/photo$i.jpg', quality=88)"
done
img2pdf out/photo1.jpg out/photo2.jpg out/photo3.jpg out/photo4.jpg -o out/img2pdf-photos.pdf
rm -f out/photo*.jpg

qpdf --object-streams=generate out/report-20p.pdf out/report-20p-objstm.pdf

if command -v libreoffice >/dev/null 2>&1; then
  $PY -c "
import random
random.seed(5)
words = 'the quick brown fox jumps over a lazy dog while seven wizards box'.split()
with open('out/lo-text.txt', 'w') as f:
    for p in range(400):
        f.write(' '.join(random.choice(words) for _ in range(18)) + '\n\n')"
  (cd out && libreoffice --headless --convert-to pdf lo-text.txt >/dev/null 2>&1 || true)
  rm -f out/lo-text.txt
fi
ls -la out
