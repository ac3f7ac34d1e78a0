#!/usr/bin/python3
"""Wall time of one multi-page job rendered three ways.

    python/bench/corpus_bench.py [--pdf bench/corpus/out/text-500p.pdf]
                                 [--workers 4 8] [--dpi 150] [--repeat 3]

For each worker count N: sorvane.batch.render_many(jobs=N); render_corpus
on a LocalCluster of N single-threaded worker processes that is already
running (the cluster's per-task cost); render_corpus starting and closing
its own cluster; and `sorvane render -j N` when the command-line tool is
found. The overhead figure is the running cluster against render_many.
Make the default document with bench/corpus/make_corpus.sh.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.dirname(HERE))
if not os.environ.get("SORVANE_LIBRARY"):
    _built = os.path.join(SOURCE, "build", "libsorvane.so")
    if os.path.exists(_built):
        os.environ["SORVANE_LIBRARY"] = _built

import sorvane  # noqa: E402
from sorvane.batch import render_many  # noqa: E402


def _timed(run, out, repeat):
    times = []
    for _ in range(repeat):
        shutil.rmtree(out, ignore_errors=True)
        start = time.perf_counter()
        results = run()
        times.append(time.perf_counter() - start)
        if results is not None:
            failed = [r for r in results if not r.ok]
            if failed:
                raise SystemExit("failed pages: %s" % failed[:3])
    return times


def _find_cli(given):
    for candidate in (given, os.path.join(SOURCE, "build", "tools", "sorvane"),
                      os.path.join(SOURCE, "build", "sorvane"),
                      shutil.which("sorvane")):
        if candidate and os.access(candidate, os.X_OK):
            return candidate
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--pdf", default=os.path.join(
        SOURCE, "bench", "corpus", "out", "text-500p.pdf"))
    parser.add_argument("--workers", type=int, nargs="+", default=[4, 8])
    parser.add_argument("--dpi", type=int, default=150)
    parser.add_argument("--format", default="png")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--cli", help="path of the sorvane command")
    args = parser.parse_args()

    import distributed

    pages = sorvane.page_count(args.pdf)
    cli = _find_cli(args.cli)
    print("%s: %d pages at %d dpi, %s; best (median) of %d runs"
          % (os.path.basename(args.pdf), pages, args.dpi, args.format,
             args.repeat))
    scratch = tempfile.mkdtemp(prefix="sorvane-bench-")
    out = os.path.join(scratch, "out")
    try:
        for n in args.workers:
            rows = []
            many = _timed(lambda: render_many([args.pdf], out, args.dpi,
                                              args.format, jobs=n,
                                              progress=False),
                          out, args.repeat)
            rows.append(("render_many(jobs=%d)" % n, many))
            with distributed.LocalCluster(
                    n_workers=n, processes=True, threads_per_worker=1,
                    dashboard_address=":0") as cluster, \
                    distributed.Client(cluster) as client:
                from sorvane.dask import render_corpus
                client.wait_for_workers(n)
                running = _timed(lambda: render_corpus(
                    [args.pdf], out, client=client, dpi=args.dpi,
                    format=args.format, progress=False), out, args.repeat)
            rows.append(("render_corpus, running cluster", running))
            own = _timed(lambda: render_corpus(
                [args.pdf], out, dpi=args.dpi, format=args.format,
                n_workers=n, progress=False), out, args.repeat)
            rows.append(("render_corpus, own cluster", own))
            if cli:
                command = [cli, "render", args.pdf, "-j", str(n), "-q",
                           "-r", str(args.dpi), "-f", args.format,
                           "-o", out + "/"]
                def run_cli():
                    subprocess.run(command, check=True,
                                   stdout=subprocess.DEVNULL)
                rows.append(("sorvane render -j %d" % n,
                             _timed(run_cli, out, args.repeat)))
            base = min(many)
            print("\n%d workers" % n)
            for name, times in rows:
                best = min(times)
                print("  %-32s %7.2f s (%.2f)  %6.1f pages/s  %+6.1f %%"
                      % (name, best, statistics.median(times), pages / best,
                         100.0 * (best - base) / base))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
