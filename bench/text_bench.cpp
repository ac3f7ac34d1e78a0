// Text speed: a dense letter page of about 5,000 glyphs rendered through
// render_page at 150 dpi, once in a standard font (Helvetica, drawn with the
// Liberation Sans fallback) and once in an embedded TrueType program (a copy
// of Liberation Serif as FontFile2). Reported per glyph drawn. The parts of
// one glyph — outline decoding, segment conversion, filling — are measured
// alone as well.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pdfcore/pdfcore.h"
#include "render/render.h"
#include "text/text.h"

using namespace sorvane;

namespace {

constexpr int kLines = 80, kColumns = 64;
constexpr int kGlyphs = kLines * kColumns;  // 5120

// A page of kLines lines of kColumns printable characters in font /F1 at
// 8.5 points, 9.2 points apart. font_dict is the body of object 5.
std::string text_page(const std::string& font_dict, const std::string& extra_objects) {
    std::string content = "BT /F1 8.5 Tf 9.2 TL 30 760 Td\n";
    for (int l = 0; l < kLines; l++) {
        content += "(";
        for (int c = 0; c < kColumns; c++) {
            char ch = char(33 + (l * 7 + c * 13) % 94);
            if (ch == '(' || ch == ')' || ch == '\\') content += '\\';
            content += ch;
        }
        content += ") Tj T*\n";
    }
    content += "ET\n";
    std::string pdf = "%PDF-1.7\n";
    auto obj = [&](int n, const std::string& body) { pdf += std::to_string(n) + " 0 obj\n" + body + "\nendobj\n"; };
    obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>");
    obj(4, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    obj(5, font_dict);
    pdf += extra_objects;
    pdf += "trailer\n<< /Root 1 0 R >>\n%%EOF\n";
    return pdf;
}

std::string embedded_page() {
    std::string font(reinterpret_cast<const char*>(g_font_files[1]), size_t(g_font_lens[1]));
    std::string extra = "6 0 obj\n<< /Type /FontDescriptor /FontName /LiberationSerif /FontFile2 7 0 R >>\nendobj\n";
    extra += "7 0 obj\n<< /Length " + std::to_string(font.size()) + " >>\nstream\n" + font + "\nendstream\nendobj\n";
    return text_page("<< /Type /Font /Subtype /TrueType /BaseFont /LiberationSerif /FontDescriptor 6 0 R >>", extra);
}

struct loaded {
    pdf_doc doc;
    int ok;
    explicit loaded(const std::string& bytes) {
        char* data = static_cast<char*>(std::malloc(bytes.size()));
        std::memcpy(data, bytes.data(), bytes.size());
        ok = pdfcore_load_bytes("bench.pdf", data, int64_t(bytes.size()), &doc);
    }
    ~loaded() { pdfcore_doc_free(&doc); }
};

void render(benchmark::State& state, const std::string& pdf) {
    load_font_files();
    loaded l(pdf);
    if (!l.ok) {
        state.SkipWithError("document does not load");
        return;
    }
    for (auto _ : state) {
        int w, h;
        uint8_t* px = render_page(&l.doc, 0, 150, &w, &h);
        benchmark::DoNotOptimize(px);
        std::free(px);
    }
    state.counters["glyphs"] = kGlyphs;
    state.counters["ns_per_glyph"] =
        benchmark::Counter(double(kGlyphs) * 1e-9, benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}

void BM_PageStandardFont(benchmark::State& state) {
    render(state, text_page("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>", ""));
}
BENCHMARK(BM_PageStandardFont)->Unit(benchmark::kMillisecond);

void BM_PageEmbeddedTrueType(benchmark::State& state) { render(state, embedded_page()); }
BENCHMARK(BM_PageEmbeddedTrueType)->Unit(benchmark::kMillisecond);

// The blank page alone: what the glyphs add is the difference.
void BM_PageNoText(benchmark::State& state) {
    render(state, text_page("<< /Type /Font /Subtype /Type1 /BaseFont /Symbol >>", ""));
}
BENCHMARK(BM_PageNoText)->Unit(benchmark::kMillisecond);

// One glyph's stages in Liberation Sans: 'g' has two contours with curves.
const uint16_t kGlyph = 74;  // 'g'

void BM_GlyphOutline(benchmark::State& state) {
    load_font_files();
    for (auto _ : state) {
        glyph_pt* pts;
        uint16_t* ends;
        int np, nc, comp;
        tf_glyph_outline(g_font_files[0], g_font_lens[0], kGlyph, &pts, &np, &ends, &nc, &comp);
        std::free(pts);
        std::free(ends);
    }
}
BENCHMARK(BM_GlyphOutline);

void BM_GlyphSegments(benchmark::State& state) {
    load_font_files();
    glyph_pt* pts;
    uint16_t* ends;
    int np, nc, comp;
    tf_glyph_outline(g_font_files[0], g_font_lens[0], kGlyph, &pts, &np, &ends, &nc, &comp);
    path_seg segs[512];
    for (auto _ : state) benchmark::DoNotOptimize(tf_outline_segs(pts, np, ends, nc, segs));
    std::free(pts);
    std::free(ends);
}
BENCHMARK(BM_GlyphSegments);

void BM_GlyphFill(benchmark::State& state) {
    load_font_files();
    glyph_pt* pts;
    uint16_t* ends;
    int np, nc, comp;
    tf_glyph_outline(g_font_files[0], g_font_lens[0], kGlyph, &pts, &np, &ends, &nc, &comp);
    path_seg segs[512];
    path_rec path;
    path.segs = segs;
    path.seg_count = tf_outline_segs(pts, np, ends, nc, segs);
    std::free(pts);
    std::free(ends);
    canvas cv;
    cv.width = cv.height = 64;
    std::vector<uint8_t> rgb(64 * 64 * 3, 255), alpha(64 * 64, 255);
    cv.rgb = rgb.data();
    cv.alpha = alpha.data();
    cv.clip = {0, 0, 64, 64};
    double k = 8.5 * 150 / 72 / 2048;  // 8.5 points at 150 dpi
    mat6 m{k, 0, 0, -k, 20, 40};
    for (auto _ : state) raster_fill(&cv, &path, m, 1, 0, 0, 0, 1);
}
BENCHMARK(BM_GlyphFill);

}  // namespace

BENCHMARK_MAIN();
