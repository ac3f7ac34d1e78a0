"""render_corpus and iter_corpus on a LocalCluster of worker processes."""

import os

import pytest

distributed = pytest.importorskip("distributed")

import sorvane
from conftest import SAMPLE, SAMPLE_PAGES, fixture, make_pdf, tree
from sorvane import batch
from sorvane.dask import iter_corpus, render_corpus

THREE = fixture("reportlab-3pages.pdf")
ENCRYPTED = fixture("qpdf-encrypted.pdf")


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(n_workers=4, processes=True,
                                  threads_per_worker=1,
                                  dashboard_address=":0") as cluster, \
            distributed.Client(cluster) as client:
        yield client


@pytest.fixture
def corpus(tmp_path):
    # Two broken documents: one to be counted, one asked for two pages.
    for name in ("broken.pdf", "broken-pages.pdf"):
        (tmp_path / name).write_bytes(
            b"%PDF-1.7\n1 0 obj << /Type /Catalog >> endobj\n")
    many = make_pdf(tmp_path / "many.pdf", pages=9)
    return [SAMPLE, many, (THREE, [3, 1, 7]), str(tmp_path / "broken.pdf"),
            (str(tmp_path / "broken-pages.pdf"), [1, 2]), ENCRYPTED,
            ("gone/sample.pdf", [2])]


def _relative(results, root):
    return [(r.document, r.page, r.output and os.path.relpath(r.output, root),
             r.error) for r in results]


def test_corpus_with_broken_documents(client, corpus, tmp_path):
    results = render_corpus(corpus, tmp_path / "out", client=client, dpi=30,
                            progress=False)
    assert len(client.scheduler_info()["workers"]) == 4
    broken = corpus[4][0]
    assert [r[:2] for r in results] == (
        [(SAMPLE, n) for n in range(1, SAMPLE_PAGES + 1)] +
        [(corpus[1], n) for n in range(1, 10)] +
        [(THREE, 3), (THREE, 1), (THREE, 7), (corpus[3], None), (broken, 1),
         (broken, 2), (ENCRYPTED, None), ("gone/sample.pdf", 2)])
    assert all(r.ok for r in results[:SAMPLE_PAGES + 11])
    by_page = {(r.document, r.page): r for r in results}
    no_pages = "catalog (obj 1) has no /Pages reference"
    # Counted, the broken document is reported once; asked for pages, each
    # page carries the message.
    assert by_page[(corpus[3], None)].error == no_pages
    assert [by_page[(broken, n)].error for n in (1, 2)] == [no_pages] * 2
    assert by_page[(ENCRYPTED, None)].error == \
        "encrypted PDF needs a password: " + ENCRYPTED
    assert by_page[(THREE, 7)].error == "page 7 out of range (1..3)"
    assert by_page[("gone/sample.pdf", 2)].error == \
        "cannot open " + os.path.abspath("gone/sample.pdf")
    for r in results:
        if r.ok:
            with open(r.output, "rb") as f:
                assert f.read() == sorvane.render(r.document, r.page, 30)


def test_same_as_render_many(client, corpus, tmp_path):
    cluster = render_corpus(corpus, tmp_path / "dask", client=client, dpi=25,
                            format="jpg", progress=False, antialias="all")
    local = batch.render_many(corpus, tmp_path / "local", dpi=25,
                              format="jpg", jobs=2, progress=False,
                              antialias=True)
    assert _relative(cluster, tmp_path / "dask") == \
        _relative(local, tmp_path / "local")
    assert tree(tmp_path / "dask") == tree(tmp_path / "local")


def test_results_stream_as_they_complete(client, tmp_path):
    seen = list(iter_corpus([SAMPLE, ("gone.pdf", [1])], tmp_path,
                            client=client, dpi=20))
    assert sorted((r.document, r.page, r.ok) for r in seen) == [
        (SAMPLE, n, True) for n in range(1, SAMPLE_PAGES + 1)] + [
        ("gone.pdf", 1, False)]


def test_retries_do_not_change_messages(client, tmp_path):
    for retries in (0, 2):
        results = render_corpus([(THREE, [4])], tmp_path, client=client,
                                retries=retries, progress=False)
        assert results[0].error == "page 4 out of range (1..3)"


def test_own_local_cluster(tmp_path):
    results = render_corpus([(SAMPLE, [2]), "gone.pdf"], tmp_path, dpi=20,
                            n_workers=1, progress=False)
    assert results[0].ok
    assert results[1].error == "cannot open " + os.path.abspath("gone.pdf")
    with open(results[0].output, "rb") as f:
        assert f.read() == sorvane.render(SAMPLE, 2, 20)


def test_nothing_to_do_starts_nothing(tmp_path):
    assert render_corpus([], tmp_path) == []


@pytest.mark.parametrize("kwargs, error", [
    ({"retries": -1}, ValueError),
    ({"retries": 1.5}, TypeError),
    ({"format": "gif"}, ValueError),
    ({"n_workers": 0}, ValueError),
    ({"antialias": "smooth"}, ValueError),
])
def test_arguments_checked_first(kwargs, error, tmp_path):
    with pytest.raises(error):
        render_corpus([SAMPLE], tmp_path, **kwargs)


