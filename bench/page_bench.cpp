// The page output path on real documents: rendering one page into its
// planes, encoding the planes as PNG or JPEG, and the two together as the
// library's calls do them (the document loaded once, as sorvane_all would
// have it), whole-pixel or anti-aliased (graphics and text), and the span
// painting of a text page's glyph runs against a memset per span. The
// documents come from the benchmark set that
// bench/corpus/make_corpus.sh makes; SORVANE_CORPUS names its directory
// (default bench/corpus/out, from the source tree as working directory),
// and every benchmark is skipped when a document is missing.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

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

// The ink runs of the text page at 150 dpi, one rectangle a run (its spans
// are the glyphs' spans exactly), in one path per band of 16 rows as a line
// of glyphs gives, so that each fill takes the few-crossings row path.
struct glyph_runs {
    int width = 0, height = 0;
    std::vector<std::vector<path_seg>> bands;
    int64_t spans = 0;
};

const glyph_runs* text_page_runs() {
    static const glyph_runs runs = [] {
        glyph_runs g;
        const rendered& r = page_of(0, 150);
        if (!r.ok) return g;
        g.width = r.planes.width;
        g.height = r.planes.height;
        auto line = [](double x0, double y0, double x1, double y1) {
            return path_seg{{x0, y0}, {x0, y0}, {x1, y1}, {x1, y1}, 0};
        };
        for (int band = 0; band < g.height; band += 16) {
            std::vector<path_seg> segs;
            for (int y = band; y < band + 16 && y < g.height; y++) {
                const uint8_t* row = r.planes.rgb + size_t(y) * g.width * 3;
                for (int x = 0; x < g.width;) {
                    if (row[x * 3] == 255 && row[x * 3 + 1] == 255 && row[x * 3 + 2] == 255) {
                        x++;
                        continue;
                    }
                    int x0 = x;
                    while (x < g.width && !(row[x * 3] == 255 && row[x * 3 + 1] == 255 && row[x * 3 + 2] == 255)) x++;
                    double a = x0, b = x, t = y, u = y + 1;
                    segs.insert(segs.end(), {line(a, t, b, t), line(b, t, b, u), line(b, u, a, u), line(a, u, a, t)});
                    g.spans++;
                }
            }
            if (!segs.empty()) g.bands.push_back(std::move(segs));
        }
        return g;
    }();
    return runs.spans ? &runs : nullptr;
}

// The spans handed to memset (three colour bytes and the alpha byte a
// pixel), or only counted.
struct memset_sink : span_sink {
    canvas* cv;
    bool paint;
    int64_t count = 0;
    memset_sink(canvas* c, bool p) : cv(c), paint(p) {}
    void row_span(int64_t y, int64_t x0, int64_t x1) override {
        count++;
        if (!paint) return;
        size_t i = size_t(y) * size_t(cv->width) + size_t(x0), n = size_t(x1 - x0 + 1);
        std::memset(cv->rgb + i * 3, 0, n * 3);
        std::memset(cv->alpha + i, 255, n);
    }
};

// Argument: 0 fills the runs black as text is filled; 1 rasterises the same
// paths and hands each span to a memset; 2 only counts the spans. The edge
// and crossing work is the same in all three, so 0 - 2 is the cost of our
// span painting and 1 - 2 that of a memset per span.
void BM_glyph_spans(benchmark::State& state) {
    const glyph_runs* g = text_page_runs();
    if (!g) return state.SkipWithError("document missing; set SORVANE_CORPUS");
    std::vector<uint8_t> rgb(size_t(g->width) * g->height * 3, 255), alpha(size_t(g->width) * g->height, 255);
    std::unique_ptr<fill_scratch, void (*)(fill_scratch*)> scratch(fill_scratch_new(), fill_scratch_delete);
    canvas cv;
    cv.width = g->width;
    cv.height = g->height;
    cv.rgb = rgb.data();
    cv.alpha = alpha.data();
    cv.clip = {0, 0, g->width, g->height};
    cv.fill = scratch.get();
    int mode = static_cast<int>(state.range(0));
    memset_sink sink(&cv, mode == 1);
    const mat6 identity{1, 0, 0, 1, 0, 0};
    for (auto _ : state) {
        for (const std::vector<path_seg>& band : g->bands) {
            path_rec p;
            p.segs = const_cast<path_seg*>(band.data());
            p.seg_count = static_cast<int>(band.size());
            cv.work_left = int64_t(1) << 40;
            if (mode)
                raster_spans(&cv, &p, identity, 1, &sink);
            else
                raster_fill(&cv, &p, identity, 1, 0, 0, 0, 1);
        }
        benchmark::DoNotOptimize(rgb.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * g->spans);
    const char* what[] = {"filled", "memset per span", "spans counted"};
    state.SetLabel(std::string("text-500p.pdf runs, ") + what[mode]);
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
BENCHMARK(BM_glyph_spans)->ArgNames({"mode"})->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
