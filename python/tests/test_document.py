"""The Document interface: opening from paths, bytes and file objects, page
sizes, render options read back by Pillow, bad arguments, and threads."""

import concurrent.futures
import io
import threading

import pytest

import sorvane
from conftest import fixture

LETTER = fixture("reportlab-3pages.pdf")    # 612 x 792 pt
ROTATED = fixture("reportlab-rotated.pdf")  # A4 with /Rotate 90

PIL = pytest.importorskip("PIL.Image")


def image(data):
    im = PIL.open(io.BytesIO(data))
    im.load()
    return im


class TestOpen:
    def test_path_bytes_and_file_give_the_same_pages(self):
        with open(LETTER, "rb") as f:
            data = f.read()
        with open(LETTER, "rb") as f, sorvane.open(LETTER) as by_path, \
                sorvane.open(data) as by_bytes, sorvane.open(f) as by_file:
            assert by_path.page_count == by_bytes.page_count == 3
            assert list(by_file) == [1, 2, 3]
            for n in by_path:
                assert by_path.render(n, dpi=30) == by_bytes.render(n, dpi=30)
            assert by_file.render(2, dpi=30) == by_path.render(2, dpi=30)

    def test_module_functions_unchanged(self):
        with sorvane.open(LETTER) as doc:
            assert doc.render(1) == sorvane.render(LETTER, 1)

    @pytest.mark.parametrize("source, message", [
        (b"not a pdf", "no PDF objects found \u2014 not a PDF: <memory>"),
        (b"", "empty input: size 0"),
        ("/no/such.pdf", "cannot open /no/such.pdf: No such file or directory"),
    ])
    def test_failures_carry_the_library_message(self, source, message):
        with pytest.raises(sorvane.Error) as caught:
            sorvane.open(source)
        assert caught.value.message == message

    def test_annotations_can_be_left_out(self):
        page = (b"%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                b"2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
                b"3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 40 40] /Annots [4 0 R] >> endobj\n"
                b"4 0 obj << /Type /Annot /Subtype /Square /Rect [10 10 30 30] /AP << /N 5 0 R >> >> endobj\n"
                b"5 0 obj << /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Length 19 >>\nstream\n"
                b"1 0 0 rg 0 0 1 1 re f\nendstream endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n")
        with sorvane.open(page) as doc:
            shown = image(doc.render(1, dpi=72, mode="rgb"))
            left_out = image(doc.render(1, dpi=72, mode="rgb", annotations=False))
        assert shown.getpixel((20, 20)) == (255, 0, 0)
        assert left_out.getpixel((20, 20)) == (255, 255, 255)

    def test_closed_document(self):
        doc = sorvane.open(LETTER, password="ignored")
        doc.close()
        doc.close()
        with pytest.raises(ValueError, match="closed"):
            doc.render(1)

    def test_text_mode_file_refused(self):
        with open(LETTER, "r", encoding="latin-1") as f:
            with pytest.raises(TypeError, match="binary"):
                sorvane.open(f)


class TestRender:
    def test_sizes_modes_and_formats(self):
        with sorvane.open(LETTER) as doc, sorvane.open(ROTATED) as turned:
            assert doc.page_size(1) == (612, 792)
            w, h = turned.page_size(1)
            assert (round(w, 2), round(h, 2)) == (841.89, 595.28)
            cases = [
                # (document, keyword arguments, Pillow mode, size, format)
                (doc, {"dpi": 36}, "RGBA", (306, 396), "PNG"),
                (doc, {"dpi": 36.5, "mode": "gray"}, "L", (310, 402), "PNG"),
                (doc, {"dpi": (72, 36), "mode": "rgb"}, "RGB", (612, 396), "PNG"),
                (doc, {"size": (300, None)}, "RGBA", (300, 388), "PNG"),
                (doc, {"size": 100, "format": "jpeg", "quality": 30},
                 "RGB", (77, 100), "JPEG"),
                (doc, {"size": 50, "format": "jpg", "mode": "gray"},
                 "L", (39, 50), "JPEG"),
                (turned, {"size": (421, None)}, "RGBA", (421, 298), "PNG"),
            ]
            for d, kwargs, mode, size, fmt in cases:
                im = image(d.render(1, **kwargs))
                assert (im.mode, im.size, im.format) == (mode, size, fmt), kwargs

    def test_density_written_on_request(self):
        with sorvane.open(LETTER) as doc:
            assert "dpi" not in image(doc.render(1, dpi=50)).info
            dpi = image(doc.render(1, dpi=50, density=True)).info["dpi"]
            assert [round(v) for v in dpi] == [50, 50]
            jpeg = image(doc.render(1, dpi=50, format="jpeg", density=True))
            assert jpeg.info["dpi"] == (50, 50)

    @pytest.mark.parametrize("kwargs, error, match", [
        ({"dpi": float("nan")}, ValueError, "NaN"),
        ({"dpi": 72, "size": 10}, ValueError, "either dpi or size"),
        ({"size": (0, None)}, ValueError, "width or a height"),
        ({"mode": "cmyk"}, ValueError, "mode must be one of"),
        ({"box": "paper"}, ValueError, "box must be one of"),
        ({"format": "tiff"}, ValueError, "format must be"),
        ({"quality": 101, "format": "jpeg"}, sorvane.Error,
         "jpeg_quality must be 1..100"),
        ({"mode": "rgba", "format": "jpeg"}, sorvane.Error, "no alpha"),
        ({"dpi": 5000}, sorvane.Error, r"dpi must be in \(0, 2400\]"),
    ])
    def test_bad_arguments(self, kwargs, error, match):
        with sorvane.open(LETTER) as doc:
            with pytest.raises(error, match=match):
                doc.render(1, **kwargs)

    def test_render_to_file_returns_its_path(self, tmp_path):
        out = tmp_path / "p.jpg"
        with sorvane.open(LETTER) as doc:
            assert doc.render_to_file(2, out, dpi=20) == out
            assert out.read_bytes() == doc.render(2, dpi=20, format="jpeg")
        target = tmp_path / "q.png"
        assert sorvane.render_to_file(LETTER, 1, target, dpi=20) == target


class TestAntialias:
    IMAGES = fixture("reportlab-images.pdf")

    def test_names_bools_and_digits_agree(self):
        with sorvane.open(self.IMAGES) as doc:
            pages = {code: doc.render(1, dpi=30, antialias=code)
                     for code in range(4)}
            # The default and "off" in every spelling: the path functions'
            # file, byte for byte.
            assert pages[0] == sorvane.render(self.IMAGES, 1, 30)
            for value, code in [(None, 0), (False, 0), ("none", 0),
                                ("graphics", 1), ("TEXT", 2), ("all", 3),
                                (True, 3)]:
                assert doc.render(1, dpi=30, antialias=value) == pages[code], \
                    value
            # Filtered images change the page.
            assert pages[1] != pages[0] and pages[3] != pages[0]

    @pytest.mark.parametrize("value, error, match", [
        ("some", ValueError, "antialias must be one of 'none', 'graphics'"),
        (4, ValueError, "antialias must be 0 to 3, not 4"),
        (1.0, TypeError, "antialias must be a bool, 0 to 3, or one of"),
    ])
    def test_bad_values(self, value, error, match):
        with sorvane.open(LETTER) as doc:
            with pytest.raises(error, match=match):
                doc.render(1, antialias=value)

    def test_render_many_antialiased(self, tmp_path):
        from sorvane.batch import render_many
        got = render_many([self.IMAGES], tmp_path, dpi=30, antialias=True,
                          progress=False)
        assert [r.error for r in got] == [None]
        with open(got[0].output, "rb") as f, sorvane.open(self.IMAGES) as doc:
            assert f.read() == doc.render(1, dpi=30, antialias="all")


class TestThreads:
    def test_threads_share_one_document(self):
        with sorvane.open(LETTER) as doc:
            expected = [doc.render(n, dpi=40) for n in doc]
            with concurrent.futures.ThreadPoolExecutor(8) as pool:
                got = list(pool.map(lambda i: doc.render(i % 3 + 1, dpi=40),
                                    range(24)))
            assert got == [expected[i % 3] for i in range(24)]

    def test_each_thread_reads_its_own_error(self):
        failures = []

        def fail(n):
            for _ in range(50):
                try:
                    sorvane.page_count("/no/such-%d.pdf" % n)
                except sorvane.Error as exc:
                    if exc.message != "cannot open /no/such-%d.pdf" % n:
                        failures.append(exc.message)
        threads = [threading.Thread(target=fail, args=(n,)) for n in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert failures == []


def test_render_many_threads_equal_processes(tmp_path):
    from sorvane.batch import render_many
    a = render_many([LETTER], tmp_path / "t", dpi=30, jobs=4, progress=False)
    b = render_many([LETTER], tmp_path / "p", dpi=30, n_workers=2,
                    progress=False, executor="processes")
    assert [r.error for r in a + b] == [None] * 6
    for x, y in zip(a, b):
        with open(x.output, "rb") as fx, open(y.output, "rb") as fy:
            assert fx.read() == fy.read()
    with pytest.raises(ValueError, match="executor"):
        render_many([LETTER], tmp_path / "x", executor="fibers")
    with pytest.raises(ValueError, match="give one"):
        render_many([LETTER], tmp_path / "x", jobs=2, n_workers=3)
