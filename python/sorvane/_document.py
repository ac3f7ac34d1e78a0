"""Open documents: parsed once, rendered page by page, from many threads.

A Document wraps one sorvane_doc handle. Every call releases the GIL while
the library works, so threads rendering pages of one Document (or of
several) run in parallel.
"""

import builtins
import ctypes
import io
import math
import os
import threading

from . import _core, _library

# Pixel modes and boxes: the names callers use, the library's codes.
_MODES = {None: 0, "rgba": 1, "rgb": 2, "gray": 3, "grey": 3, "l": 3}
_BOXES = {"crop": 0, "media": 1, "trim": 2, "bleed": 3, "art": 4}
# Anti-aliasing: the names of the tool's -A, and bools (True: everything).
_ANTIALIAS = {"none": 0, "graphics": 1, "text": 2, "all": 3}


def antialias_code(value):
    """The SORVANE_AA_* bits of an antialias= argument: None, False or
    "none" (0), "graphics" (1), "text" (2), "all" or True (3); the ints 0
    to 3 as they are."""
    if value is None or value is False:
        return 0
    if value is True:
        return 3
    if isinstance(value, int):
        if not 0 <= value <= 3:
            raise ValueError("antialias must be 0 to 3, not %d" % value)
        return value
    if not isinstance(value, str):
        raise TypeError("antialias must be a bool, 0 to 3, or one of "
                        "'none', 'graphics', 'text', 'all', not %s"
                        % type(value).__name__)
    return _choice(value, _ANTIALIAS, "antialias")


def _password_arg(password):
    if password is None:
        return None
    if isinstance(password, str):
        password = password.encode("utf-8")
    if not isinstance(password, bytes):
        raise TypeError("password must be str or bytes, not %s"
                        % type(password).__name__)
    if b"\0" in password:
        raise ValueError("password contains a NUL byte")
    return password


def _choice(value, table, name):
    key = value.lower() if isinstance(value, str) else value
    if key not in table:
        names = ", ".join(repr(k) for k in table if isinstance(k, str))
        raise ValueError("%s must be one of %s, not %r" % (name, names, value))
    return table[key]


def _options(dpi, size, format, mode, quality, box, density, annotations=True,
             antialias=None):
    """The sorvane_options of one render call."""
    o = _library.Options()
    o.antialias = antialias_code(antialias)
    o.size = ctypes.sizeof(_library.Options)
    o.format = _core.format_code(format)[0]
    o.pixel = _choice(mode, _MODES, "mode")
    o.box = _choice(box, _BOXES, "box")
    o.density = 1 if density else 0
    o.no_annotations = 0 if annotations else 1
    if quality is not None:
        o.jpeg_quality = _core._int_arg(quality, "quality")
    if size is not None:
        if dpi is not None:
            raise ValueError("give either dpi or size, not both")
        if isinstance(size, (tuple, list)):
            width, height = size
        else:
            width = height = size
        o.width = 0 if width is None else _core._int_arg(width, "width")
        o.height = 0 if height is None else _core._int_arg(height, "height")
        if o.width <= 0 and o.height <= 0:
            raise ValueError("size needs a width or a height above 0")
    elif dpi is not None:
        if isinstance(dpi, (tuple, list)):
            o.dpi, o.dpi_y = float(dpi[0]), float(dpi[1])
        else:
            o.dpi = float(dpi)
        if math.isnan(o.dpi) or math.isnan(o.dpi_y):
            raise ValueError("dpi must be a number, not NaN")
    return o


def _read_source(source):
    """(path bytes or None, data bytes or None) of what open() was given."""
    if isinstance(source, (bytes, bytearray, memoryview)):
        return None, bytes(source)
    if hasattr(source, "read"):
        data = source.read()
        if not isinstance(data, (bytes, bytearray)):
            raise TypeError("the file-like object must be opened in binary"
                            " mode (read() gave %s)" % type(data).__name__)
        return None, bytes(data)
    return _core._path_arg(source, "path"), None


class Document:
    """A PDF opened once; see sorvane.open.

    ``page_count`` is the number of pages; pages count from 1. Iterating
    gives the pages' numbers. Close it (or use ``with``) to release it;
    closing while another thread still renders it is an error of the
    caller, so close only after those threads are done.
    """

    def __init__(self, source, password=None):
        path, data = _read_source(source)
        pw = _password_arg(password)
        lib = _library.library()
        if path is not None:
            handle = lib.sorvane_open(path, pw)
        else:
            handle = lib.sorvane_open_memory(data, len(data), pw)
        if not handle:
            raise _core._failure(lib)
        self._lib = lib
        self._handle = handle
        self._close_lock = threading.Lock()
        self.page_count = lib.sorvane_doc_page_count(handle)

    def _live(self):
        if self._handle is None:
            raise ValueError("the document is closed")
        return self._handle

    def close(self):
        """Releases the document; closing twice is allowed."""
        with self._close_lock:
            handle, self._handle = self._handle, None
        if handle is not None:
            self._lib.sorvane_close(handle)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        if getattr(self, "_handle", None) is not None:
            self.close()

    def __len__(self):
        return self.page_count

    def __iter__(self):
        return iter(range(1, self.page_count + 1))

    def page_size(self, page, box="crop"):
        """(width, height) of a page in points, as shown (after /Rotate)."""
        w, h = ctypes.c_double(0), ctypes.c_double(0)
        ok = self._lib.sorvane_doc_page_size(
            self._live(), _core._page_arg(page), _choice(box, _BOXES, "box"),
            ctypes.byref(w), ctypes.byref(h))
        if not ok:
            raise _core._failure(self._lib)
        return w.value, h.value

    def render(self, page=1, dpi=None, size=None, format="png", mode=None,
               quality=None, box="crop", density=False, annotations=True,
               antialias=None):
        """Renders one page and returns the encoded file as bytes.

        dpi     -- resolution (fractions allowed; a pair for x and y);
                   None: 150, or what size needs
        size    -- fit the page into pixels keeping its aspect ratio: an
                   int (both sides), or (width, height) with None for a
                   free side; not together with dpi
        format  -- "png", "jpeg" or "jpg"
        mode    -- None (RGBA for PNG, RGB for JPEG), "rgba", "rgb", "gray"
        quality -- JPEG quality 1..100 (None: 75)
        box     -- "crop", "media", "trim", "bleed" or "art"
        density -- write the resolution into the PNG pHYs / JFIF header
        annotations -- False leaves the page's annotations out
        antialias -- None or False: every pixel a shape touches is painted
                   whole (the path functions' files); "graphics" (paths,
                   clips, shadings, image edges by their area, images
                   filtered), "text" (glyphs by their area), "all" or
                   True; 0 to 3 as the tool's -A

        Raises sorvane.Error with the library's message.
        """
        o = _options(dpi, size, format, mode, quality, box, density, annotations,
                     antialias)
        out = ctypes.c_size_t(0)
        buf = self._lib.sorvane_render(self._live(), _core._page_arg(page),
                                       ctypes.byref(o), ctypes.byref(out))
        if not buf:
            raise _core._failure(self._lib)
        try:
            return ctypes.string_at(buf, out.value)
        finally:
            self._lib.sorvane_free_buffer(buf)

    def render_to_file(self, page, out_path, **kwargs):
        """render() into the file out_path; the format defaults to its
        extension. Returns out_path."""
        cout = _core._path_arg(out_path, "out_path")
        kwargs.setdefault("format", _core.format_from_path(cout))
        data = self.render(page, **kwargs)
        with builtins.open(cout, "wb") as f:
            f.write(data)
        return out_path

    def render_image(self, page=1, **kwargs):
        """render() as a loaded Pillow image."""
        try:
            from PIL import Image
        except ImportError as exc:
            raise ImportError("Document.render_image needs Pillow (Debian: "
                              "python3-pil, PyPI: pillow)") from exc
        image = Image.open(io.BytesIO(self.render(page, **kwargs)))
        image.load()
        return image


def open(source, password=None):
    """Opens a PDF: a path (str, bytes path or os.PathLike), the document's
    bytes (bytes, bytearray, memoryview: the data, not a path), or a binary
    file-like object. Returns a Document. ``password`` unlocks an
    encrypted document and is ignored for one that is not.
    """
    return Document(source, password)
