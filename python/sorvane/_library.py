"""Finding, loading and calling libsorvane.so through ctypes.

The library is reentrant and its last-error text is per thread, so calls
need no lock: ctypes releases the GIL for each foreign call, and threads
render at the same time. A failing call and the read of its message happen
on the same thread. The one lock here guards loading the library.
"""

import ctypes
import ctypes.util
import os
import threading

# The library's own SONAME first, then the unversioned development name.
_NAMES = ("libsorvane.so.0", "libsorvane.so")

_PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__))

# Guards the first load of the library only.
_lock = threading.Lock()
_lib = None   # the loaded library, once sorvane_init has run
_path = None  # where it was loaded from


class LibraryNotFoundError(OSError):
    """libsorvane.so could not be loaded from any of the places searched.

    The message lists every place that was tried and why it failed.
    """


def _installed_dir():
    """The library directory recorded by the CMake install, or None."""
    try:
        from . import _installed
    except ImportError:
        return None
    return os.path.normpath(os.path.join(_PACKAGE_DIR, _installed.LIBRARY_DIR))


def _candidates():
    """(description, path or name) pairs, in search order."""
    env = os.environ.get("SORVANE_LIBRARY")
    if env:
        # An explicit choice is not second-guessed: no fallback after it.
        yield "SORVANE_LIBRARY", env
        return
    for name in _NAMES:
        yield "next to the package", os.path.join(_PACKAGE_DIR, name)
    installed = _installed_dir()
    if installed is not None:
        for name in _NAMES:
            yield "install directory", os.path.join(installed, name)
    for name in _NAMES:
        yield "system loader", name
    # Asked last: it runs ldconfig to answer.
    system = ctypes.util.find_library("sorvane")
    if system and system not in _NAMES:
        yield "system loader", system


class Options(ctypes.Structure):
    """sorvane_options of sorvane.h, field for field."""
    _fields_ = [("size", ctypes.c_size_t), ("dpi", ctypes.c_double),
                ("dpi_y", ctypes.c_double), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("format", ctypes.c_int),
                ("pixel", ctypes.c_int), ("jpeg_quality", ctypes.c_int),
                ("box", ctypes.c_int), ("density", ctypes.c_int),
                ("no_annotations", ctypes.c_int), ("antialias", ctypes.c_int)]


def _declare(lib):
    """Argument and result types of the exported functions."""
    c_char_p, c_int, c_void_p = ctypes.c_char_p, ctypes.c_int, ctypes.c_void_p
    lib.sorvane_init.argtypes = []
    lib.sorvane_init.restype = c_int
    lib.sorvane_cleanup.argtypes = []
    lib.sorvane_cleanup.restype = None
    lib.sorvane_last_error.argtypes = []
    lib.sorvane_last_error.restype = c_char_p
    lib.sorvane_page_count.argtypes = [c_char_p]
    lib.sorvane_page_count.restype = c_int
    lib.sorvane_page_memory.argtypes = [c_char_p, c_int, c_int, c_int,
                                        ctypes.POINTER(ctypes.c_size_t)]
    lib.sorvane_page_memory.restype = c_void_p
    lib.sorvane_free_buffer.argtypes = [c_void_p]
    lib.sorvane_free_buffer.restype = None
    lib.sorvane_page.argtypes = [c_char_p, c_int, c_char_p, c_int, c_int]
    lib.sorvane_page.restype = c_int
    lib.sorvane_all.argtypes = [c_char_p, c_char_p, c_int, c_int]
    lib.sorvane_all.restype = c_int
    size_p = ctypes.POINTER(ctypes.c_size_t)
    double_p = ctypes.POINTER(ctypes.c_double)
    options_p = ctypes.POINTER(Options)
    lib.sorvane_open.argtypes = [c_char_p, c_char_p]
    lib.sorvane_open.restype = c_void_p
    lib.sorvane_open_memory.argtypes = [c_char_p, ctypes.c_size_t, c_char_p]
    lib.sorvane_open_memory.restype = c_void_p
    lib.sorvane_close.argtypes = [c_void_p]
    lib.sorvane_close.restype = None
    lib.sorvane_doc_page_count.argtypes = [c_void_p]
    lib.sorvane_doc_page_count.restype = c_int
    lib.sorvane_doc_page_size.argtypes = [c_void_p, c_int, c_int, double_p,
                                          double_p]
    lib.sorvane_doc_page_size.restype = c_int
    lib.sorvane_render.argtypes = [c_void_p, c_int, options_p, size_p]
    lib.sorvane_render.restype = c_void_p
    lib.sorvane_render_file.argtypes = [c_void_p, c_int, c_char_p, options_p]
    lib.sorvane_render_file.restype = c_int


def _open():
    """Loads the library from the first candidate that works."""
    tried = []
    for where, path in _candidates():
        if where not in ("system loader", "SORVANE_LIBRARY") and \
                not os.path.exists(path):
            tried.append("%s: %s (no such file)" % (where, path))
            continue
        try:
            lib = ctypes.CDLL(path)
            _declare(lib)
        except (OSError, AttributeError) as exc:
            tried.append("%s: %s (%s)" % (where, path, exc))
            continue
        return lib, path
    raise LibraryNotFoundError(
        "cannot load libsorvane; looked in:\n  " + "\n  ".join(tried) +
        "\nset SORVANE_LIBRARY to the path of libsorvane.so")


def library():
    """The loaded library, after sorvane_init has run once."""
    global _lib, _path
    if _lib is not None:
        return _lib
    with _lock:
        if _lib is None:
            lib, path = _open()
            lib.sorvane_init()
            _lib, _path = lib, path
    return _lib


def library_path():
    """The path or loader name the library was loaded from (loading it).

    Raises LibraryNotFoundError when it cannot be loaded.
    """
    library()
    return _path


def _reset_lock_in_child():
    # A fork taken while another thread held the lock would leave the child
    # waiting forever for a holder that does not exist there.
    global _lock
    _lock = threading.Lock()


os.register_at_fork(after_in_child=_reset_lock_in_child)
