// The page output path on real documents: rendering one page into its
// planes, encoding the planes as PNG or JPEG, and the two together as the
// library's calls do them (the document loaded once, as sorvane_all would
// have it), whole-pixel or anti-aliased (graphics and text). The
// documents come from the benchmark set that
// bench/corpus/make_corpus.sh makes; SORVANE_CORPUS names its directory
// (default bench/corpus/out, from the source tree as working directory),
// and every benchmark is skipped when a document is missing.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "codecs/codecs.h"
#include "pdfcore/pdfcore.h"
#include "render/render.h"
#include "sorvane.h"

using namespace sorvane;

namespace {

const char* const kDocs[] = {
    "text-500p.pdf",       // text pages
    "report-20p.pdf",      // text, a photo, a bar chart
    "cairo-drawing.pdf",   // overlapping filled circles
    "img2pdf-photos.pdf",  // a page-sized photo
    "images-50mb.pdf",     // a large photo on a white page
};

std::string corpus_dir() {
    const char* dir = std::getenv("SORVANE_CORPUS");
    return dir ? dir : "bench/corpus/out";
}

// A loaded document, kept for the whole run.
struct loaded {
    pdf_doc doc{};
    bool ok = false;
    ~loaded() {
        if (ok) pdfcore_doc_free(&doc);
    }
};

loaded* document(int which) {
    static std::map<int, std::unique_ptr<loaded>> docs;
    auto& d = docs[which];
    if (!d) {
        d = std::make_unique<loaded>();
        sorvane_init();
        std::string path = corpus_dir() + "/" + kDocs[which];
        d->ok = pdfcore_load(path.c_str(), &d->doc) != 0;
    }
    return d->ok ? d.get() : nullptr;
}

// The rendered first page of a document at dpi, kept for the encoders.
struct rendered {
    page_planes planes{};
    bool ok = false;
};

const rendered& page_of(int which, int dpi) {
    static std::map<std::pair<int, int>, rendered> pages;
    rendered& r = pages[{which, dpi}];
    if (!r.ok) {
        loaded* d = document(which);
        if (d && render_page_planes(&d->doc, 0, dpi, &r.planes)) r.ok = true;
    }
    return r;
}

// Page 1 of d at dpi into p, anti-aliased or not; 0 on failure.
int render_first(loaded* d, int dpi, bool aa, page_planes* p) {
    page_view view{double(dpi), double(dpi), page_box_kind::crop};
    view.aa_graphics = view.aa_text = aa;
    return render_page_view(&d->doc, 0, view, nullptr, p);
}

uint8_t* encode(const page_planes& p, int format, size_t* len) {
    return format == 1 ? sx_jpeg_encode_rgb(p.width, p.height, p.rgb, len)
                       : sx_png_encode_planes(p.width, p.height, p.rgb, p.alpha, len);
}

void label(benchmark::State& state, int which, int format, bool aa = false) {
    state.SetLabel(std::string(kDocs[which]) + (format ? " jpg" : " png") + (aa ? " aa" : ""));
}

// Arguments: document, format (0 PNG, 1 JPEG), dpi.
void BM_encode(benchmark::State& state) {
    int which = static_cast<int>(state.range(0)), format = static_cast<int>(state.range(1));
    const rendered& r = page_of(which, static_cast<int>(state.range(2)));
    if (!r.ok) return state.SkipWithError("document missing; set SORVANE_CORPUS");
    size_t len = 0;
    for (auto _ : state) {
        uint8_t* file = encode(r.planes, format, &len);
        if (!file) return state.SkipWithError("encoding failed");
        benchmark::DoNotOptimize(file);
        std::free(file);
    }
    label(state, which, format);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * r.planes.width * r.planes.height * 4);
    state.counters["file_bytes"] = static_cast<double>(len);
}

// Arguments: document, format, dpi, anti-aliasing (0 or 1).
void BM_render(benchmark::State& state) {
    int which = static_cast<int>(state.range(0));
    bool aa = state.range(3) != 0;
    loaded* d = document(which);
    if (!d) return state.SkipWithError("document missing; set SORVANE_CORPUS");
    for (auto _ : state) {
        page_planes p;
        if (!render_first(d, static_cast<int>(state.range(2)), aa, &p)) return state.SkipWithError("rendering failed");
        benchmark::DoNotOptimize(p.rgb);
        page_planes_release(&p);
    }
    label(state, which, 0, aa);
}

void BM_render_encode(benchmark::State& state) {
    int which = static_cast<int>(state.range(0)), format = static_cast<int>(state.range(1));
    bool aa = state.range(3) != 0;
    loaded* d = document(which);
    if (!d) return state.SkipWithError("document missing; set SORVANE_CORPUS");
    for (auto _ : state) {
        page_planes p;
        if (!render_first(d, static_cast<int>(state.range(2)), aa, &p)) return state.SkipWithError("rendering failed");
        size_t len = 0;
        uint8_t* file = encode(p, format, &len);
        page_planes_release(&p);
        if (!file) return state.SkipWithError("encoding failed");
        std::free(file);
    }
    label(state, which, format, aa);
}

void all_docs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"doc", "jpg", "dpi"});
    for (int doc = 0; doc < static_cast<int>(std::size(kDocs)); doc++)
        for (int format : {0, 1}) b->Args({doc, format, 150});
    b->Unit(benchmark::kMillisecond);
}

// Every document whole-pixel and anti-aliased (PNG for the render alone).
void all_docs_aa(benchmark::internal::Benchmark* b, bool formats) {
    b->ArgNames({"doc", "jpg", "dpi", "aa"});
    for (int doc = 0; doc < static_cast<int>(std::size(kDocs)); doc++)
        for (int format : {0, 1})
            for (int aa : {0, 1})
                if (formats || format == 0) b->Args({doc, format, 150, aa});
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_encode)->Apply(all_docs);
BENCHMARK(BM_render)->Apply([](benchmark::internal::Benchmark* b) { all_docs_aa(b, false); });
BENCHMARK(BM_render_encode)->Apply([](benchmark::internal::Benchmark* b) { all_docs_aa(b, true); });

}  // namespace

BENCHMARK_MAIN();
