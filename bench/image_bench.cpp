// Image drawing speed on a 150 dpi letter page (1275 x 1650 pixels): a
// 2000 x 1500 RGB picture scaled over the whole page, opaque, at half
// opacity and with a soft mask; next to it the plain per-pixel rule
// (source indices computed and blend_px called for every device pixel),
// kept here as the baseline; turned and reduced drawings, whole-pixel and
// filtered (anti-aliased graphics). Decoding the picture's 8-bit samples
// is measured too.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "render/image_reference.h"
#include "render/render.h"

using namespace sorvane;

namespace {

const int kW = 1275, kH = 1650;
const int kIW = 2000, kIH = 1500;
const mat6 kPage{double(kW), 0, 0, -double(kH), 0, double(kH)};  // unit square onto the page

struct page {
    std::vector<uint8_t> rgb, alpha;
    canvas cv;
    render_ctx ctx{};
    page() : rgb(size_t(kW) * kH * 3, 255), alpha(size_t(kW) * kH, 255) {
        cv.width = kW;
        cv.height = kH;
        cv.rgb = rgb.data();
        cv.alpha = alpha.data();
        cv.clip = {0, 0, kW, kH};
        ctx.canvas = &cv;
        ctx.gs.ctm = kPage;
    }
};

// A photo-like picture: smooth gradients with noise.
const std::vector<uint8_t>& picture() {
    static std::vector<uint8_t> px = [] {
        std::vector<uint8_t> v(size_t(kIW) * kIH * 4);
        std::mt19937 rng(1);
        for (int y = 0; y < kIH; y++)
            for (int x = 0; x < kIW; x++) {
                uint8_t* p = &v[(size_t(y) * kIW + x) * 4];
                p[0] = uint8_t(x * 255 / kIW ^ (rng() & 7));
                p[1] = uint8_t(y * 255 / kIH ^ (rng() & 7));
                p[2] = uint8_t((x + y) & 255);
                p[3] = 255;
            }
        return v;
    }();
    return px;
}

const std::vector<uint8_t>& soft_mask() {
    static std::vector<uint8_t> m = [] {
        std::vector<uint8_t> v(size_t(kIW) * kIH);
        for (int y = 0; y < kIH; y++)
            for (int x = 0; x < kIW; x++) v[size_t(y) * kIW + x] = uint8_t((x / 100 + y / 100) % 2 ? 255 : x & 255);
        return v;
    }();
    return m;
}

void report(benchmark::State& state) {
    state.SetItemsProcessed(int64_t(state.iterations()) * kW * kH);
    state.counters["Mpixel/s"] =
        benchmark::Counter(double(state.iterations()) * kW * kH / 1e6, benchmark::Counter::kIsRate);
}

void BM_Draw(benchmark::State& state) {
    page p;
    const bool masked = state.range(0) == 2;
    const double opacity = state.range(0) == 1 ? 0.5 : 1;
    for (auto _ : state) {
        draw_pixels(&p.ctx, kIW, kIH, picture().data(), masked ? soft_mask().data() : nullptr, kIW, kIH, 1, 1, opacity);
        benchmark::DoNotOptimize(p.rgb.data());
    }
    report(state);
}

void BM_DrawReference(benchmark::State& state) {
    page p;
    const bool masked = state.range(0) == 2;
    const double opacity = state.range(0) == 1 ? 0.5 : 1;
    for (auto _ : state) {
        reference_draw(&p.cv, kPage, kIW, kIH, picture().data(), masked ? soft_mask().data() : nullptr, kIW, kIH, opacity);
        benchmark::DoNotOptimize(p.rgb.data());
    }
    report(state);
}

// The picture under other matrices: turned by 90 and by 30 degrees over
// most of the page (the general inverse mapping), and reduced to a
// quarter of the page's width (blocks of 6 x 6 samples averaged first).
void BM_DrawMatrix(benchmark::State& state) {
    page p;
    const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
    const mat6 matrices[] = {
        {0, -double(kH), -double(kW), 0, double(kW), double(kH)},
        {kW * 0.7 * c, -kW * 0.7 * s, kH * 0.6 * s, -kH * 0.6 * c, kW * 0.1, kH * 0.9},
        {kW / 4.0, 0, 0, -kH / 4.0, 100, kH / 4.0 + 100},
    };
    p.ctx.gs.ctm = matrices[state.range(0)];
    for (auto _ : state) {
        draw_pixels(&p.ctx, kIW, kIH, picture().data(), nullptr, 0, 0, 1, 1, 1);
        benchmark::DoNotOptimize(p.rgb.data());
    }
    report(state);
    state.SetLabel(state.range(0) == 0 ? "turned 90" : state.range(0) == 1 ? "turned 30" : "reduced 1:6");
}

// The drawings above with anti-aliased graphics: the picture filtered
// (reduced across, read by footprint down), with its soft mask, turned by
// 30 degrees (edges from the coverage fill), reduced to a quarter, turned
// by 90 degrees, magnified by 1.5625 (a 96 dpi photo drawn at 150 dpi, as
// img2pdf places one) past the page's edges.
void BM_DrawFiltered(benchmark::State& state) {
    page p;
    p.cv.aa_graphics = true;
    const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
    const mat6 matrices[] = {
        kPage,
        kPage,
        {kW * 0.7 * c, -kW * 0.7 * s, kH * 0.6 * s, -kH * 0.6 * c, kW * 0.1, kH * 0.9},
        {kW / 4.0, 0, 0, -kH / 4.0, 100, kH / 4.0 + 100},
        {0, -double(kH), -double(kW), 0, double(kW), double(kH)},
        {kIW * 1.5625, 0, 0, -kIH * 1.5625, -300, kIH * 1.5625 - 300},
    };
    const char* labels[] = {"page", "page, soft mask", "turned 30", "reduced 1:6", "turned 90", "magnified 1.56"};
    p.ctx.gs.ctm = matrices[state.range(0)];
    const bool masked = state.range(0) == 1;
    for (auto _ : state) {
        draw_pixels(&p.ctx, kIW, kIH, picture().data(), masked ? soft_mask().data() : nullptr, kIW, kIH, 1, 1, 1);
        benchmark::DoNotOptimize(p.rgb.data());
    }
    report(state);
    state.SetLabel(labels[state.range(0)]);
}

// decode_image on an uncompressed 2000 x 1500 DeviceRGB stream.
void BM_DecodeRgb8(benchmark::State& state) {
    std::string samples(size_t(kIW) * kIH * 3, '\0');
    for (size_t i = 0; i < samples.size(); i++) samples[i] = char(picture()[i / 3 * 4 + i % 3]);
    std::string pdf = "%PDF-1.4\n1 0 obj\n<< /Type /XObject /Subtype /Image /Width 2000 /Height 1500 "
                      "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Length " +
                      std::to_string(samples.size()) + " >>\nstream\n" + samples + "\nendstream\nendobj\n";
    pdf_doc doc;
    doc.data = static_cast<char*>(std::malloc(pdf.size()));
    std::memcpy(doc.data, pdf.data(), pdf.size());
    doc.size = int64_t(pdf.size());
    scan_pass1(doc.data, doc.size, doc.objects);
    scan_pass2(doc.data, doc.size, doc.objects);
    const obj_rec* obj = obj_find(doc, 1);
    for (auto _ : state) {
        int w = 0, h = 0;
        uint8_t* mask = nullptr;
        uint8_t* px = decode_image(&doc, obj, &w, &h, &mask, {});
        benchmark::DoNotOptimize(px);
        std::free(px);
        std::free(mask);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(samples.size()));
    pdfcore_doc_free(&doc);
}

}  // namespace

// 0 opaque, 1 half opacity, 2 soft mask
BENCHMARK(BM_Draw)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawReference)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawMatrix)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawFiltered)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeRgb8)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
