// JPEG encoder speed on a letter page at 150 dpi (1275 x 1650 RGBA), a
// text-like page, a photo-like one and a report page (text, a picture and
// a bar chart), against libjpeg-turbo at quality 75 with 4:4:4 sampling
// (the same work as ours) and with its default 4:2:0.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>

#include "codecs/codecs.h"

namespace {

constexpr int kW = 1275, kH = 1650;

uint32_t next_rand(uint32_t* s) {
    *s = *s * 1664525u + 1013904223u;
    return *s >> 8;
}

// White paper with black glyph-like marks in text lines, a grey rule and a
// coloured heading: mostly uniform blocks, sharp edges where there is ink.
std::vector<uint8_t> text_page() {
    std::vector<uint8_t> px(size_t{kW} * kH * 4, 255);
    uint32_t seed = 12345;
    auto put = [&](int x, int y, uint8_t r, uint8_t g, uint8_t b) {
        uint8_t* p = &px[(size_t{static_cast<size_t>(y)} * kW + x) * 4];
        p[0] = r, p[1] = g, p[2] = b;
    };
    for (int line = 0; line < 60; line++) {
        int top = 120 + line * 24;
        if (top + 16 >= kH - 100) break;
        int x = 110;
        while (x < kW - 110) {
            int gw = 5 + static_cast<int>(next_rand(&seed) % 6);
            if (next_rand(&seed) % 7 == 0) {  // word space
                x += 8;
                continue;
            }
            int asc = next_rand(&seed) % 3 == 0 ? 0 : 4;
            for (int y = top + asc; y < top + 14; y++)
                for (int i = 0; i < gw; i++)
                    if (i < 2 || i >= gw - 2 || y == top + asc || y == top + 13 || y == top + 8)
                        put(x + i, y, 0, 0, 0);
            x += gw + 2;
        }
    }
    for (int x = 110; x < kW - 110; x++) put(x, 100, 128, 128, 128);
    for (int y = 60; y < 84; y++)
        for (int x = 110; x < 700; x++) put(x, y, 20, 40, 160);
    return px;
}

// Smooth colour gradients with soft waves and fine noise: every block busy.
std::vector<uint8_t> photo_page() {
    std::vector<uint8_t> px(size_t{kW} * kH * 4, 255);
    uint32_t seed = 777;
    for (int y = 0; y < kH; y++) {
        for (int x = 0; x < kW; x++) {
            uint8_t* p = &px[(size_t{static_cast<size_t>(y)} * kW + x) * 4];
            double w = 40 * std::sin(x * 0.021) * std::cos(y * 0.017);
            int n = static_cast<int>(next_rand(&seed) % 17) - 8;
            auto c = [](double v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
            p[0] = c(x * 200.0 / kW + w + n);
            p[1] = c(y * 220.0 / kH - w + n);
            p[2] = c(128 + 60 * std::sin((x + y) * 0.01) + n);
        }
    }
    return px;
}

// The text page with the photo's pixels in a box below the heading and a
// bar chart of flat colours beside it, as a rendered report page has.
std::vector<uint8_t> report_page() {
    std::vector<uint8_t> px = text_page();
    const std::vector<uint8_t> photo = photo_page();
    for (int y = 640; y < 1040; y++) {
        for (int x = 110; x < 1165; x++) {
            uint8_t* p = &px[(size_t{static_cast<size_t>(y)} * kW + x) * 4];
            if (x < 700) {
                std::memcpy(p, &photo[(size_t{static_cast<size_t>(y)} * kW + x) * 4], 4);
                continue;
            }
            int bar = (x - 760) / 40, top = 1040 - 28 * (bar + 1);
            bool in_bar = x >= 760 && (x - 760) % 40 < 30 && y >= top;
            p[0] = in_bar ? static_cast<uint8_t>(40 + bar * 18) : 255;
            p[1] = in_bar ? 60 : 255;
            p[2] = in_bar ? static_cast<uint8_t>(200 - bar * 10) : 255;
        }
    }
    return px;
}

const std::vector<uint8_t>& page(int which) {
    static const std::vector<uint8_t> text = text_page(), photo = photo_page(), report = report_page();
    return which == 0 ? text : which == 1 ? photo : report;
}

// Argument 1 is the build switch g_jpeg_avx2: 1 every extension the
// processor has, 2 all but AVX-512, 0 SSE2 and plain integer code.
void BM_sorvane(benchmark::State& state) {
    const std::vector<uint8_t>& px = page(static_cast<int>(state.range(0)));
    sorvane::g_jpeg_avx2 = static_cast<int>(state.range(1));
    size_t out = 0;
    for (auto _ : state) {
        size_t len = 0;
        uint8_t* img = sorvane::sx_jpeg_encode(kW, kH, px.data(), &len);
        if (!img) state.SkipWithError("encode failed");
        out = len;
        std::free(img);
    }
    sorvane::g_jpeg_avx2 = 1;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kW * kH * 4);
    state.counters["jpeg_bytes"] = static_cast<double>(out);
}

// From three bytes a pixel, as a page's colour plane is encoded.
void BM_sorvane_rgb(benchmark::State& state) {
    static std::vector<uint8_t> rgb[3];
    int which = static_cast<int>(state.range(0));
    if (rgb[which].empty()) {
        const std::vector<uint8_t>& px = page(which);
        for (size_t k = 0; k < px.size(); k += 4)
            rgb[which].insert(rgb[which].end(), px.begin() + static_cast<ptrdiff_t>(k),
                              px.begin() + static_cast<ptrdiff_t>(k + 3));
    }
    size_t out = 0;
    for (auto _ : state) {
        size_t len = 0;
        uint8_t* img = sorvane::sx_jpeg_encode_rgb(kW, kH, rgb[which].data(), &len);
        if (!img) state.SkipWithError("encode failed");
        out = len;
        std::free(img);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kW * kH * 4);
    state.counters["jpeg_bytes"] = static_cast<double>(out);
}

// libjpeg-turbo from RGBA at quality 75; sub444 forces full-resolution
// chroma like ours, otherwise its default 2x2 chroma subsampling.
void BM_libjpeg(benchmark::State& state) {
    const std::vector<uint8_t>& px = page(static_cast<int>(state.range(0)));
    bool sub444 = state.range(1) != 0;
    unsigned long out = 0;
    for (auto _ : state) {
        jpeg_compress_struct cinfo;
        jpeg_error_mgr jerr;
        cinfo.err = jpeg_std_error(&jerr);
        jpeg_create_compress(&cinfo);
        unsigned char* mem = nullptr;
        unsigned long len = 0;
        jpeg_mem_dest(&cinfo, &mem, &len);
        cinfo.image_width = kW;
        cinfo.image_height = kH;
        cinfo.input_components = 4;
        cinfo.in_color_space = JCS_EXT_RGBA;
        jpeg_set_defaults(&cinfo);
        jpeg_set_quality(&cinfo, 75, TRUE);
        if (sub444) {
            for (int c = 0; c < 3; c++) cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
        }
        jpeg_start_compress(&cinfo, TRUE);
        while (cinfo.next_scanline < cinfo.image_height) {
            JSAMPROW row = const_cast<JSAMPROW>(&px[size_t{cinfo.next_scanline} * kW * 4]);
            jpeg_write_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_compress(&cinfo);
        jpeg_destroy_compress(&cinfo);
        out = len;
        std::free(mem);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kW * kH * 4);
    state.counters["jpeg_bytes"] = static_cast<double>(out);
}

// Argument 0: page (0 text, 1 photo, 2 report); argument 1: the build
// switch for ours, 4:4:4 for libjpeg-turbo.
BENCHMARK(BM_sorvane)->ArgNames({"page", "avx2"})->ArgsProduct({{0, 1, 2}, {1, 2, 0}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sorvane_rgb)->ArgNames({"page"})->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_libjpeg)->ArgNames({"page", "444"})->ArgsProduct({{0, 1, 2}, {1, 0}})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
