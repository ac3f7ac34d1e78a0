"""Rendering whole corpora on a dask.distributed cluster.

    from sorvane.dask import render_corpus
    results = render_corpus(["a.pdf", "b.pdf"], "/shared/out")  # own cluster

    from distributed import Client
    with Client("tcp://scheduler:8786") as client:
        results = render_corpus(paths, "/shared/out", client=client)

Every page is one task, and so is the page count of every document given
without its pages; a document's pages are submitted as soon as its count
comes back, and results stream back as they complete. A page that fails
(or a document that cannot be counted) is reported with its message; the
rest of the corpus goes on. Output naming is that of sorvane.batch:
<out_dir>/<stem>/page_NNN.<ext>, equal stems made unique with -2, -3 ...

Workers need the sorvane package and libsorvane.so (found as described in
the package docstring), and must see the input files and out_dir under
the same absolute paths as the client, for instance on a shared file
system. Relative paths are made absolute on the client. The library serves
one caller per process, so run workers with one thread each
(``dask worker --nthreads 1 --nworkers N``). Without a client,
render_corpus starts a LocalCluster of such worker processes and closes it
afterwards; a script doing so needs the ``if __name__ == "__main__":``
guard, since the workers are started with multiprocessing.
"""

import logging
import uuid

try:
    import distributed
except ImportError as exc:
    raise ImportError("sorvane.dask needs dask.distributed (Debian: "
                      "python3-distributed, PyPI: distributed)") from exc

from . import _core, _document, _jobs
from ._jobs import PageResult

__all__ = ["PageResult", "iter_corpus", "render_corpus"]


def iter_corpus(items, out_dir, client=None, dpi=150, format="png",
                retries=1, n_workers=None, progress=False, jobs=None,
                antialias=None):
    """Yields a PageResult for every page as it completes on the cluster.

    Arguments are those of render_corpus. Results come in completion order;
    render_corpus puts them in document and page order. Closing the
    generator early cancels the tasks not yet done.
    """
    documents, args = _prepare(items, out_dir, dpi, format, retries,
                               _jobs.one_of(jobs, n_workers), antialias)
    for _, result in _stream(documents, client, progress, *args):
        yield result


def render_corpus(items, out_dir, client=None, dpi=150, format="png",
                  retries=1, n_workers=None, progress=True, jobs=None,
                  antialias=None):
    """Renders the pages of many documents on a dask.distributed cluster.

    items     -- paths (every page) or (path, pages) pairs, pages being an
                 integer, an iterable of integers or None (every page)
    out_dir   -- pages go to <out_dir>/<stem>/page_NNN.<ext>
    client    -- a distributed.Client; None starts a LocalCluster of
                 single-threaded worker processes and closes it afterwards
    dpi       -- resolution, clamped to 1..2400 by the library
    format    -- "png", "jpeg" or "jpg"
    retries   -- extra attempts for a failed task, passed to dask
    n_workers -- workers of the LocalCluster started without a client
                 (jobs is the same keyword, as in sorvane.batch.render_many)
                 (None: one per CPU)
    progress  -- draw a progress bar on standard error on a terminal
    antialias -- as sorvane.batch.render_many's (None: whole pixels)

    Returns a list of PageResult(document, page, output, error) in the
    order of sorvane.batch.render_many; never raises for a bad document.
    """
    documents, args = _prepare(items, out_dir, dpi, format, retries,
                               _jobs.one_of(jobs, n_workers), antialias)
    outcomes = {}
    for index, result in _stream(documents, client, progress, *args):
        if result.page is None:
            outcomes[(index, None)] = result.error
        else:
            outcomes[(index, result.page)] = (
                (True, result.output) if result.ok else (False, result.error))
    return _jobs.ordered(documents, outcomes)


def _prepare(items, out_dir, dpi, format, retries, n_workers, antialias):
    """Checks every argument before anything is started."""
    ext = _core.format_code(format)[1]
    dpi = _core._dpi_arg(dpi)
    aa = _document.antialias_code(antialias)
    retries = _core._int_arg(retries, "retries")
    if retries < 0:
        raise ValueError("retries must be at least 0 (got %d)" % retries)
    if n_workers is not None:
        n_workers = _jobs.check_jobs(n_workers, "n_workers")
    documents = _jobs.plan(items, out_dir)
    return documents, ((dpi, format, aa), ext, retries, n_workers)


def _stream(documents, client, progress, task, ext, retries, n_workers):
    """(document index, PageResult) pairs as pages complete."""
    if not documents:
        return
    if client is not None:
        yield from _run(client, documents, task, ext, retries, progress)
        return
    # Failed pages are reported in the results; the workers' own warnings
    # about them would only repeat that on the terminal.
    with distributed.LocalCluster(n_workers=n_workers, processes=True,
                                  threads_per_worker=1,
                                  dashboard_address=":0",
                                  silence_logs=logging.ERROR) as cluster, \
            distributed.Client(cluster) as own:
        yield from _run(own, documents, task, ext, retries, progress)


def _run(client, documents, task, ext, retries, progress):
    token = uuid.uuid4().hex[:12]
    tags = {}
    counts = []
    for doc in documents:
        if doc.pages is None:
            future = client.submit(_jobs.count_task, doc.path, pure=False,
                                   key="sorvane-count-%s-%d"
                                   % (token, doc.index),
                                   retries=retries, priority=1)
            tags[future] = (doc.index, None)
            counts.append(future)
    bar = _jobs.Progress(progress)
    bar.counting = len(counts)
    stream = distributed.as_completed(counts)
    try:
        for doc in documents:
            if doc.pages is not None:
                bar.add_total(_submit_pages(client, stream, tags, doc, task,
                                            ext, retries, token))
        for future in stream:
            index, page = tags.pop(future)
            doc = documents[index]
            try:
                value, error = future.result(), None
            except Exception as exc:  # CancelledError and KilledWorker too
                value, error = None, _jobs.describe(exc)
            future.release()
            if page is not None:
                bar.page_done(error is None)
                yield index, PageResult(doc.given, page, value, error)
                continue
            bar.counting -= 1
            if error is not None:
                bar.draw()
                yield index, PageResult(doc.given, None, None, error)
                continue
            doc.pages = list(range(1, value + 1))
            bar.add_total(_submit_pages(client, stream, tags, doc, task,
                                        ext, retries, token))
    finally:
        bar.close()
        if tags:
            client.cancel(list(tags))


def _submit_pages(client, stream, tags, doc, task, ext, retries, token):
    """Submits one task per page of doc, task being the (dpi, format,
    anti-aliasing bits) of every page; returns the number submitted."""
    if not doc.pages:
        return 0
    outputs = [doc.output(page, ext) for page in doc.pages]
    keys = ["sorvane-page-%s-%d-%d" % (token, doc.index, page)
            for page in doc.pages]
    n = len(doc.pages)
    dpi, format, aa = task
    futures = client.map(_jobs.render_task, [doc.path] * n, doc.pages,
                         outputs, [dpi] * n, [format] * n, [aa] * n,
                         key=keys, pure=False, retries=retries)
    for page, future in zip(doc.pages, futures):
        tags[future] = (doc.index, page)
    stream.update(futures)
    return len(futures)
