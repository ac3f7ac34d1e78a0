"""Render pages of PDF files to PNG or JPEG with libsorvane.

    import sorvane
    n = sorvane.page_count("in.pdf")
    png = sorvane.render("in.pdf", page=1, dpi=150)          # bytes
    sorvane.render_to_file("in.pdf", 2, "page2.jpg", dpi=300)
    sorvane.render_all("in.pdf", "out/pages")                # page_001.png ...
    image = sorvane.render_image("in.pdf", 1)                # Pillow image

The package is pure Python over libsorvane.so (ctypes). The library is
looked up on first use: the file named by the environment variable
SORVANE_LIBRARY, else libsorvane.so.0 / libsorvane.so next to the package
(or where the CMake install put it), else the system loader.

Threads: the library serves one caller at a time per process, so the
package holds one lock around every call into it. Calls from many threads
are safe and run one after another; for parallel rendering use processes
(sorvane.batch.render_many, or sorvane.dask.render_corpus on a cluster).

Failures raise sorvane.Error whose text is the library's message exactly;
unusable arguments raise TypeError or ValueError before the library is
called. Paths may be str, bytes or os.PathLike. Pages are encoded in
memory: the library writes no file besides the outputs asked for.
"""

from ._core import (Error, page_count, render, render_all, render_image,
                    render_to_file)
from ._library import LibraryNotFoundError, library_path

__version__ = "0.1.0"

__all__ = ["Error", "LibraryNotFoundError", "library_path", "page_count",
           "render", "render_all", "render_image", "render_to_file"]
