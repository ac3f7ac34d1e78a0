"""Rendering many documents at once over threads or worker processes.

    from sorvane.batch import render_many
    results = render_many(["a.pdf", ("b.pdf", [1, 3])], "out", jobs=4)
    for r in results:
        print(r.document, r.page, r.output or r.error)

With executor="threads" (the default) the pages are rendered by threads
of this process: the library is reentrant and every call releases the
GIL. With executor="processes" each worker process loads the library
itself and renders one page per task, so pages of one document spread
over all workers, and a crash costs one worker only. The parent hands
out one task at a time to each worker and so knows which page a worker
was rendering if it dies; that page is reported as failed and a fresh
worker takes over. Workers are started with multiprocessing's "spawn"
method by default: a script calling render_many needs the usual
``if __name__ == "__main__":`` guard.

Output files: <out_dir>/<stem>/page_001.png, page_002.png ... (.jpg for
JPEG), where <stem> is the document's file name without its extension;
when two documents have the same stem, the later one in the items gets
<stem>-2, then <stem>-3 and so on.
"""

import collections
import concurrent.futures
import multiprocessing
import multiprocessing.connection
import queue as queue_module
import signal

from . import _core, _document, _jobs, _library
from ._jobs import PageResult

__all__ = ["PageResult", "render_many"]

_TASKS = {"count": _jobs.count_task, "render": _jobs.render_task}


def _worker(conn):
    """Worker process: runs (tag, task name, args) messages until None."""
    # Interrupts are the parent's to handle; it ends its workers itself.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    while True:
        try:
            message = conn.recv()
        except EOFError:
            return
        if message is None:
            return
        tag, name, args = message
        try:
            reply = (tag, True, _TASKS[name](*args))
        except Exception as exc:
            reply = (tag, False, _jobs.describe(exc))
        conn.send(reply)


class _Pool:
    """Worker processes fed one task each; started as work arrives."""

    def __init__(self, jobs, start_method):
        self.context = multiprocessing.get_context(start_method)
        self.jobs = jobs
        self.idle = []
        self.busy = {}  # connection -> (process, tag)

    def _start(self):
        parent, child = self.context.Pipe()
        process = self.context.Process(target=_worker, args=(child,),
                                       daemon=True, name="sorvane-worker")
        process.start()
        child.close()
        return process, parent

    def can_take(self):
        return bool(self.idle) or len(self.idle) + len(self.busy) < self.jobs

    def submit(self, tag, name, args):
        process, conn = self.idle.pop() if self.idle else self._start()
        self.busy[conn] = (process, tag)
        try:
            conn.send((tag, name, args))
        except OSError:
            pass  # the worker is gone; wait() reports it with this task

    def wait(self):
        """Finished tasks as (tag, ok, value); blocks until there is one."""
        sentinels = {process.sentinel: conn
                     for conn, (process, _) in self.busy.items()}
        ready = multiprocessing.connection.wait(
            list(self.busy) + list(sentinels))
        finished, seen = [], set()
        for obj in ready:
            conn = sentinels.get(obj, obj)
            if conn in seen:
                continue
            seen.add(conn)
            process, tag = self.busy.pop(conn)
            try:
                # A worker that died can still leave its reply behind.
                reply = conn.recv() if conn.poll() else None
            except (EOFError, OSError):
                reply = None
            if reply is not None:
                self.idle.append((process, conn))
                finished.append(reply)
                continue
            process.join()
            conn.close()
            finished.append((tag, False, "worker process died (exit code %s)"
                             % process.exitcode))
        return finished

    def close(self):
        workers = self.idle + [(p, c) for c, (p, _) in self.busy.items()]
        for process, conn in workers:
            try:
                conn.send(None)
            except OSError:
                pass
        for process, conn in workers:
            process.join(timeout=5)
            if process.is_alive():
                process.terminate()
                process.join()
            conn.close()
        self.idle, self.busy = [], {}


class _ThreadPool:
    """_Pool's interface over threads of this process."""

    def __init__(self, jobs):
        self.jobs = jobs
        self.busy = {}
        self._done = queue_module.Queue()
        self._executor = concurrent.futures.ThreadPoolExecutor(jobs)

    def can_take(self):
        return len(self.busy) < self.jobs

    def submit(self, tag, name, args):
        def run():
            try:
                reply = (tag, True, _TASKS[name](*args))
            except Exception as exc:  # every failure is a result
                reply = (tag, False, _jobs.describe(exc))
            self._done.put(reply)
        self.busy[tag] = self._executor.submit(run)

    def wait(self):
        """Finished tasks as (tag, ok, value); blocks until there is one."""
        replies = [self._done.get()]
        while not self._done.empty():
            replies.append(self._done.get())
        for tag, _, _ in replies:
            self.busy.pop(tag, None)
        return replies

    def close(self):
        self._executor.shutdown(wait=True)
        self.busy = {}


def render_many(items, out_dir, dpi=150, format="png", jobs=None,
                progress=True, start_method="spawn", executor="threads",
                n_workers=None, antialias=None):
    """Renders the pages of many documents with ``jobs`` threads or processes.

    items    -- paths (every page) or (path, pages) pairs, pages being an
                integer, an iterable of integers or None (every page)
    out_dir  -- pages go to <out_dir>/<stem>/page_NNN.<ext> (see the
                module's docstring for equal stems); directories are made
    dpi      -- resolution, clamped to 1..2400 by the library
    format   -- "png", "jpeg" or "jpg"
    jobs     -- threads or worker processes; None means one per usable CPU
                (n_workers is the same keyword, as in sorvane.dask)
    progress -- draw a progress bar on standard error when it is a terminal
    start_method -- multiprocessing start method for the worker processes
    executor -- "threads" (one process, the library's calls in parallel)
                or "processes" (a crash costs one worker, not the caller)
    antialias -- as Document.render's: None (whole pixels), "graphics",
                "text", "all" or True

    Returns a list of PageResult(document, page, output, error) in the
    order of the documents, then of their pages (1..N for all pages);
    failed pages carry the library's message and never stop the rest. A
    document whose pages cannot be counted gives one result with page None.
    """
    ext = _core.format_code(format)[1]
    dpi = _core._dpi_arg(dpi)
    aa = _document.antialias_code(antialias)
    jobs = _jobs.check_jobs(_jobs.one_of(jobs, n_workers))
    if executor not in ("threads", "processes"):
        raise ValueError('executor must be "threads" or "processes", not %r'
                         % (executor,))
    documents = _jobs.plan(items, out_dir)
    # Fail early, here, when the library cannot be found at all.
    _library.library_path()

    # Counts go first: they make more work known sooner.
    queue = collections.deque(((doc.index, None), "count", (doc.path,))
                              for doc in documents if doc.pages is None)
    for doc in documents:
        if doc.pages is not None:
            queue.extend(_page_tasks(doc, dpi, format, ext, aa))
    bar = _jobs.Progress(progress)
    bar.counting = sum(doc.pages is None for doc in documents)
    bar.add_total(sum(len(doc.pages) for doc in documents if doc.pages))

    outcomes = {}
    pool = _ThreadPool(jobs) if executor == "threads" else _Pool(jobs, start_method)
    try:
        while queue or pool.busy:
            while queue and pool.can_take():
                pool.submit(*queue.popleft())
            for tag, ok, value in pool.wait():
                index, page = tag
                if page is not None:
                    outcomes[tag] = (ok, value)
                    bar.page_done(ok)
                    continue
                bar.counting -= 1
                if not ok:
                    outcomes[tag] = value
                    bar.draw()
                    continue
                doc = documents[index]
                doc.pages = list(range(1, value + 1))
                tasks = _page_tasks(doc, dpi, format, ext, aa)
                queue.extend(tasks)
                bar.add_total(len(tasks))
    finally:
        pool.close()
        bar.close()
    return _jobs.ordered(documents, outcomes)


def _page_tasks(doc, dpi, format, ext, aa):
    return [((doc.index, page), "render",
             (doc.path, page, doc.output(page, ext), dpi, format, aa))
            for page in doc.pages]
