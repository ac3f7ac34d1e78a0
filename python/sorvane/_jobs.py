"""What a multi-document job is made of, shared by batch and dask.

A job is a list of documents, each with the pages to render (or None for
all of them, to be counted first) and its own output directory; the tasks
that worker processes run are the plain functions count_task and
render_task, so any process that can import the package can run them.
"""

import collections
import os
import sys
import time

from . import _core, _document


class PageResult(collections.namedtuple("PageResult",
                                        "document page output error")):
    """The outcome of one page of a multi-document job.

    document -- the document's path as it was given in the items
    page     -- the page number, or None when the document's pages could
                not be counted (error then says why)
    output   -- the absolute path of the file written, or None on failure
    error    -- None on success, else the message (the library's text
                exactly when the library reported the failure)
    """

    __slots__ = ()

    @property
    def ok(self):
        return self.error is None


class Document:
    """One input document of a job."""

    __slots__ = ("index", "given", "path", "pages", "out_dir")

    def __init__(self, index, given, path, pages, out_dir):
        self.index = index      # position among the job's documents
        self.given = given      # the path as the caller wrote it
        self.path = path        # absolute path (str) the workers open
        self.pages = pages      # page numbers, in order, or None for all
        self.out_dir = out_dir  # absolute directory for its page files

    def output(self, page, ext):
        return os.path.join(self.out_dir, "page_%03d.%s" % (page, ext))


def _check_path(value):
    if not isinstance(value, (str, bytes, os.PathLike)):
        raise TypeError("an item must be a path or a (path, pages) pair,"
                        " not %s" % type(value).__name__)
    _core._path_arg(value, "document path")
    return os.path.abspath(os.fsdecode(value))


def _check_pages(pages):
    if pages is None:
        return None
    if isinstance(pages, (str, bytes)):
        raise TypeError("pages must be an integer, an iterable of integers"
                        " or None, not %s" % type(pages).__name__)
    try:
        pages = [pages] if not hasattr(pages, "__iter__") else list(pages)
    except TypeError:
        raise TypeError("pages must be an integer, an iterable of integers"
                        " or None") from None
    return [_core._page_arg(page) for page in pages]


def _stem(path):
    name = os.path.basename(path)
    if name.lower().endswith(".pdf"):
        stem = name[:-4]
    else:
        stem = os.path.splitext(name)[0]
    return stem if stem not in ("", ".", "..") else "document"


def plan(items, out_dir):
    """Documents of a job, in the order first given.

    items: paths (all pages) or (path, pages) pairs, pages an integer, an
    iterable of integers or None (all). A document named more than once
    (by the same absolute path) is one document: the pages are merged, in
    order, without repeats. Each document writes into out_dir/<stem>; a
    stem already taken by an earlier document gets "-2", "-3" ... appended.
    """
    if isinstance(items, (str, bytes, os.PathLike)):
        raise TypeError("items must be an iterable of paths or (path, pages)"
                        " pairs, not a single path")
    out_dir = _core._path_arg(out_dir, "out_dir")
    out_dir = os.path.abspath(os.fsdecode(out_dir))
    documents, by_path, taken = [], {}, set()
    for item in items:
        if isinstance(item, (tuple, list)):
            if len(item) != 2:
                raise ValueError("a (path, pages) pair has 2 parts, not %d"
                                 % len(item))
            given, pages = item[0], _check_pages(item[1])
        else:
            given, pages = item, None
        path = _check_path(given)
        doc = by_path.get(path)
        if doc is None:
            stem = base = _stem(path)
            n = 1
            while stem in taken:
                n += 1
                stem = "%s-%d" % (base, n)
            taken.add(stem)
            doc = Document(len(documents), given, path,
                           None if pages is None else _unique(pages),
                           os.path.join(out_dir, stem))
            by_path[path] = doc
            documents.append(doc)
        elif doc.pages is not None:
            doc.pages = None if pages is None else _unique(doc.pages + pages)
    return documents


def _unique(pages):
    return list(dict.fromkeys(pages))


def one_of(jobs, n_workers):
    """The worker count given as jobs= or as its alias n_workers=."""
    if jobs is not None and n_workers is not None and jobs != n_workers:
        raise ValueError("jobs and n_workers name the same count; give one")
    return jobs if jobs is not None else n_workers


def check_jobs(jobs, name="jobs"):
    """A worker count: None means one per usable CPU."""
    if jobs is None:
        try:
            return max(1, len(os.sched_getaffinity(0)))
        except AttributeError:
            return max(1, os.cpu_count() or 1)
    jobs = _core._int_arg(jobs, name)
    if jobs < 1:
        raise ValueError("%s must be at least 1 (got %d)" % (name, jobs))
    return jobs


def count_task(path):
    """Worker task: the page count of one document (raises sorvane.Error)."""
    return _core.page_count(path)


def render_task(path, page, out_file, dpi, format, antialias=0):
    """Worker task: renders one page into out_file, making its directory.
    antialias: SORVANE_AA_* bits; 0 renders through the path functions
    (their files), anything else through a document opened for the page.

    Returns out_file; raises sorvane.Error (or OSError for the directory).
    """
    os.makedirs(os.path.dirname(out_file), exist_ok=True)
    if not antialias:
        _core.render_to_file(path, page, out_file, dpi, format)
        return out_file
    # The path functions clamp the resolution; the document API wants it
    # in range.
    with _document.Document(path) as doc:
        doc.render_to_file(page, out_file, dpi=min(max(dpi, 1), 2400),
                           format=format, antialias=antialias)
    return out_file


def describe(exc):
    """The error text reported for a failed task."""
    if isinstance(exc, _core.Error):
        return exc.message
    return "%s: %s" % (type(exc).__name__, exc)


def ordered(documents, outcomes):
    """The job's results in document order, then page order.

    outcomes maps (document index, page) to the output path or an error
    text, and (document index, None) to the count error of a document.
    """
    results = []
    for doc in documents:
        if doc.pages is None:
            results.append(PageResult(doc.given, None, None,
                                      outcomes[(doc.index, None)]))
            continue
        for page in doc.pages:
            ok, value = outcomes[(doc.index, page)]
            results.append(PageResult(doc.given, page, value if ok else None,
                                      None if ok else value))
    return results


class Progress:
    """A one-line progress bar on standard error, drawn only on a terminal."""

    def __init__(self, enabled, stream=None):
        self.stream = stream if stream is not None else sys.stderr
        try:
            self.enabled = enabled and self.stream.isatty()
        except (AttributeError, ValueError):
            self.enabled = False
        self.done = self.failed = self.total = 0
        self.counting = 0
        self.last = 0.0

    def add_total(self, n):
        self.total += n
        self.draw()

    def page_done(self, ok):
        self.done += 1
        if not ok:
            self.failed += 1
        self.draw()

    def draw(self, final=False):
        if not self.enabled:
            return
        now = time.monotonic()
        if not final and now - self.last < 0.1:
            return
        self.last = now
        width = 30
        filled = width * self.done // self.total if self.total else 0
        line = "\rsorvane [%s%s] %d/%d pages" % (
            "#" * filled, "." * (width - filled), self.done, self.total)
        if self.counting:
            line += ", counting %d documents" % self.counting
        if self.failed:
            line += ", %d failed" % self.failed
        self.stream.write(line + "\033[K")
        if final:
            self.stream.write("\n")
        self.stream.flush()

    def close(self):
        self.draw(final=True)
