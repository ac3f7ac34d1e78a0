// DEFLATE compressor and PNG writer on page-sized rasters (1275 x 1650 RGBA,
// a letter page at 150 dpi: text, a photograph, a blank page, a report,
// text with grey edges), with zlib's compress2 at levels 1 and 6 on the
// same filtered rows as the yardsticks.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "codecs/codecs.h"

namespace {

constexpr int W = 1275, H = 1650;

struct lcg {
    uint64_t s;
    uint32_t next() {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(s >> 33);
    }
};

// A rendered text page: white, with lines of black glyphs drawn from a
// small "font" of random stroke bitmaps, no anti-aliasing. With grey
// edges, the pixels beside the ink of each glyph take one grey level of
// that glyph, as anti-aliased text has them. Lines run from first_y to
// last_y.
std::vector<uint8_t> text_page(bool grey_edges = false, int first_y = 120, int last_y = H - 120) {
    std::vector<uint8_t> px(static_cast<size_t>(W) * H * 4, 255);
    lcg r{1};
    constexpr int GW = 11, GH = 15, NG = 52;
    bool font[NG][GH][GW] = {};
    uint8_t edge[NG];
    lcg er{7};
    for (auto& e : edge) e = static_cast<uint8_t>(255 - (1 + er.next() % 15) * 255 / 16);
    for (auto& g : font) {
        for (int s = 0; s < 3; s++) {  // a vertical and two horizontal strokes
            int x0 = static_cast<int>(r.next() % GW), y0 = static_cast<int>(r.next() % GH);
            int len = 3 + static_cast<int>(r.next() % 10);
            for (int k = 0; k < len; k++) {
                int x = s == 0 ? x0 : (x0 + k) % GW, y = s == 0 ? (y0 + k) % GH : y0;
                g[y][x] = true;
                if (x + 1 < GW) g[y][x + 1] = true;
            }
        }
    }
    for (int line_y = first_y; line_y + GH < last_y; line_y += 26) {
        int x = 110;
        while (x + GW < W - 110) {
            int word = 2 + static_cast<int>(r.next() % 8);
            for (int c = 0; c < word && x + GW < W - 110; c++, x += GW) {
                int k = static_cast<int>(r.next() % NG);
                const auto& g = font[k];
                for (int y = 0; y < GH; y++)
                    for (int gx = 0; gx < GW; gx++) {
                        bool beside = (gx > 0 && g[y][gx - 1]) || (gx + 1 < GW && g[y][gx + 1]);
                        uint8_t* p = &px[(static_cast<size_t>(line_y + y) * W + x + gx) * 4];
                        if (g[y][gx])
                            p[0] = p[1] = p[2] = 0;
                        else if (grey_edges && beside)
                            p[0] = p[1] = p[2] = edge[k];
                    }
            }
            x += 7;
        }
    }
    return px;
}

std::vector<uint8_t> photo_page();

// A report page: text lines at the top, a table (grey rules, every other
// row shaded) in the middle and a photograph-like picture at the bottom.
std::vector<uint8_t> report_page() {
    std::vector<uint8_t> px = text_page(false, 120, 620);
    auto fill = [&](int x0, int y0, int x1, int y1, uint8_t v) {
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++) {
                uint8_t* p = &px[(static_cast<size_t>(y) * W + x) * 4];
                p[0] = p[1] = p[2] = v;
            }
    };
    for (int row = 0; row < 12; row++) {
        int y = 660 + 30 * row;
        if (row % 2) fill(110, y, W - 110, y + 30, 0xEE);
        fill(110, y, W - 110, y + 1, 0x80);
    }
    for (int x = 110; x <= W - 110; x += 211) fill(x, 660, x + 1, 1020, 0x80);
    const std::vector<uint8_t> photo = photo_page();
    for (int y = 1080; y < H - 120; y++)
        std::copy(photo.begin() + (static_cast<ptrdiff_t>(y) * W + 200) * 4, photo.begin() + (static_cast<ptrdiff_t>(y) * W + W - 200) * 4,
                  px.begin() + (static_cast<ptrdiff_t>(y) * W + 200) * 4);
    return px;
}

// A photograph-like raster: smooth colour fields with fine noise.
std::vector<uint8_t> photo_page() {
    std::vector<uint8_t> px(static_cast<size_t>(W) * H * 4);
    lcg r{2};
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            uint8_t* p = &px[(static_cast<size_t>(y) * W + x) * 4];
            double u = x / 180.0, v = y / 150.0;
            double base[3] = {128 + 90 * std::sin(u) * std::cos(v * 0.7), 128 + 80 * std::sin(u * 0.6 + v),
                              128 + 70 * std::cos(u * 1.3 - v * 0.4)};
            for (int c = 0; c < 3; c++) {
                int n = static_cast<int>(r.next() % 9) - 4;
                int val = static_cast<int>(base[c]) + n;
                p[c] = static_cast<uint8_t>(val < 0 ? 0 : val > 255 ? 255 : val);
            }
            p[3] = 255;
        }
    return px;
}

// The PNG writer's input to the compressor: a 0 filter byte before each row.
std::vector<uint8_t> filtered(const std::vector<uint8_t>& px) {
    std::vector<uint8_t> f;
    f.reserve(static_cast<size_t>(H) * (1 + 4 * W));
    for (int y = 0; y < H; y++) {
        f.push_back(0);
        f.insert(f.end(), px.begin() + static_cast<size_t>(y) * W * 4, px.begin() + static_cast<size_t>(y + 1) * W * 4);
    }
    return f;
}

// A blank page: white and opaque, every byte 0xFF.
std::vector<uint8_t> blank_page() { return std::vector<uint8_t>(static_cast<size_t>(W) * H * 4, 255); }

// Argument 0: the text page, 1: the photograph, 2: the blank page, 3: the
// report page, 4: the text page with grey edges.
constexpr int PAGES = 5;

const std::vector<uint8_t>& raster(int which) {
    static const std::vector<uint8_t> page[PAGES] = {text_page(), photo_page(), blank_page(), report_page(), text_page(true)};
    return page[which];
}

const std::vector<uint8_t>& rows(int which) {
    static const std::vector<uint8_t> page[PAGES] = {filtered(raster(0)), filtered(raster(1)), filtered(raster(2)),
                                                     filtered(raster(3)), filtered(raster(4))};
    return page[which];
}

// The renderer's planes of a raster: colour, then alpha.
struct planes {
    std::vector<uint8_t> rgb, alpha;
};

const planes& planes_of(int which) {
    static planes p[PAGES];
    planes& r = p[which];
    if (r.rgb.empty()) {
        const auto& px = raster(which);
        for (size_t k = 0; k < px.size(); k += 4) {
            r.rgb.insert(r.rgb.end(), px.begin() + static_cast<ptrdiff_t>(k), px.begin() + static_cast<ptrdiff_t>(k + 3));
            r.alpha.push_back(px[k + 3]);
        }
    }
    return r;
}

void BM_sx_deflate(benchmark::State& state) {
    const auto& in = rows(static_cast<int>(state.range(0)));
    uint64_t out_len = 0;
    for (auto _ : state) {
        uint8_t* out = nullptr;
        if (sorvane::sx_deflate(in.data(), in.size(), &out, &out_len) != 0) state.SkipWithError("sx_deflate failed");
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
    state.counters["ratio"] = static_cast<double>(in.size()) / static_cast<double>(out_len);
}

// Argument 1: the zlib level.
void BM_zlib(benchmark::State& state) {
    const auto& in = rows(static_cast<int>(state.range(0)));
    int level = static_cast<int>(state.range(1));
    std::vector<uint8_t> out(compressBound(in.size()));
    uLongf out_len = 0;
    for (auto _ : state) {
        out_len = out.size();
        if (compress2(out.data(), &out_len, in.data(), in.size(), level) != Z_OK) state.SkipWithError("compress2 failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
    state.counters["ratio"] = static_cast<double>(in.size()) / static_cast<double>(out_len);
}

void BM_sx_png_encode(benchmark::State& state) {
    const auto& px = raster(static_cast<int>(state.range(0)));
    size_t len = 0;
    for (auto _ : state) {
        uint8_t* png = sorvane::sx_png_encode(W, H, px.data(), &len);
        if (!png) state.SkipWithError("sx_png_encode failed");
        benchmark::DoNotOptimize(png);
        std::free(png);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * px.size()));
    state.counters["ratio"] = static_cast<double>(px.size()) / static_cast<double>(len);
}

// From the planes, as a page is encoded.
void BM_sx_png_encode_planes(benchmark::State& state) {
    const planes& p = planes_of(static_cast<int>(state.range(0)));
    size_t len = 0;
    for (auto _ : state) {
        uint8_t* png = sorvane::sx_png_encode_planes(W, H, p.rgb.data(), p.alpha.data(), &len);
        if (!png) state.SkipWithError("sx_png_encode_planes failed");
        benchmark::DoNotOptimize(png);
        std::free(png);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * W * H * 4);
    state.counters["ratio"] = static_cast<double>(W) * H * 4 / static_cast<double>(len);
}

// Argument 0: the text page, 1: the photograph, 2: the blank page, 3: the
// report page, 4: the text page with grey edges.
BENCHMARK(BM_sx_deflate)->DenseRange(0, PAGES - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_zlib)->ArgsProduct({{0, 1, 2, 3, 4}, {1, 6}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sx_png_encode)->DenseRange(0, PAGES - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sx_png_encode_planes)->DenseRange(0, PAGES - 1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
