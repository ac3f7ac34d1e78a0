// Fill and stroke speed on a 150 dpi letter page (1275 x 1650 pixels): a
// dense chart outline of 200,000 line segments, 10,000 small rectangles in
// one path and as separate fills, and a stroked chart line. Each runs with
// the active-edge rasteriser and with the plain per-row pass over every
// segment, kept here as the baseline.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "render/fill_reference.h"
#include "render/render.h"

using namespace sorvane;

namespace {

const int kW = 1275, kH = 1650;
const mat6 kIdentity{1, 0, 0, 1, 0, 0};


struct page {
    canvas cv;
    page() {
        cv.width = kW;
        cv.height = kH;
        cv.rgb = static_cast<uint8_t*>(std::malloc(size_t(kW) * kH * 3));
        cv.alpha = static_cast<uint8_t*>(std::malloc(size_t(kW) * kH));
        clear();
    }
    ~page() {
        std::free(cv.rgb);
        std::free(cv.alpha);
    }
    void clear() {
        std::memset(cv.rgb, 255, size_t(kW) * kH * 3);
        std::memset(cv.alpha, 255, size_t(kW) * kH);
        cv.clip = {0, 0, kW, kH};
    }
};

void start_at(path_rec* p, double x, double y) {
    p->cur_x = p->start_x = x;
    p->cur_y = p->start_y = y;
    p->has_cur = 1;
}

// A noisy chart across the page, closed along its baseline.
const path_rec& chart(bool closed) {
    static path_rec open_path, closed_path;
    path_rec& p = closed ? closed_path : open_path;
    if (p.seg_count) return p;
    std::mt19937_64 rng(1);
    std::uniform_real_distribution<double> noise(-20, 20);
    int n = closed ? 200000 - 3 : 200000;
    start_at(&p, 50, 825);
    for (int i = 1; i <= n; i++) {
        double x = 50 + 1175.0 * i / n;
        path_line(&p, x, 825 + 400 * std::sin(x / 60) + noise(rng));
    }
    if (closed) {
        path_line(&p, 1225, 1600);
        path_line(&p, 50, 1600);
        path_line(&p, 50, 825);
    }
    return p;
}

// 10,000 rectangles of 2 to 10 pixels.
std::vector<pt2> rect_corners() {
    std::mt19937_64 rng(2);
    std::uniform_real_distribution<double> pos(0, 1260), ypos(0, 1635), size(2, 10);
    std::vector<pt2> v;
    for (int i = 0; i < 10000; i++) {
        double x = pos(rng), y = ypos(rng);
        v.push_back({x, y});
        v.push_back({x + size(rng), y + size(rng)});
    }
    return v;
}

void add_rect(path_rec* p, pt2 a, pt2 b) {
    start_at(p, a.x, a.y);
    path_line(p, b.x, a.y);
    path_line(p, b.x, b.y);
    path_line(p, a.x, b.y);
    path_line(p, a.x, a.y);
}

using fill_fn = void (*)(canvas*, const path_rec*, const mat6&, int, double, double, double, double);

template <fill_fn F>
void BM_ChartFill(benchmark::State& state) {
    page pg;
    const path_rec& p = chart(true);
    for (auto _ : state) {
        F(&pg.cv, &p, kIdentity, 1, 0.2, 0.4, 0.8, 1);
        benchmark::DoNotOptimize(pg.cv.rgb[0]);
    }
    state.counters["segments"] = p.seg_count;
}

template <fill_fn F>
void BM_RectsOnePath(benchmark::State& state) {
    page pg;
    std::vector<pt2> c = rect_corners();
    path_rec p;
    for (size_t i = 0; i < c.size(); i += 2) add_rect(&p, c[i], c[i + 1]);
    for (auto _ : state) {
        F(&pg.cv, &p, kIdentity, 1, 0.8, 0.1, 0.1, 1);
        benchmark::DoNotOptimize(pg.cv.rgb[0]);
    }
    path_free(&p);
}

template <fill_fn F>
void BM_RectsSeparate(benchmark::State& state) {
    page pg;
    std::vector<pt2> c = rect_corners();
    path_rec p;
    for (auto _ : state) {
        for (size_t i = 0; i < c.size(); i += 2) {
            path_end(&p);
            add_rect(&p, c[i], c[i + 1]);
            F(&pg.cv, &p, kIdentity, 1, 0.8, 0.1, 0.1, 1);
        }
        benchmark::DoNotOptimize(pg.cv.rgb[0]);
    }
    path_free(&p);
}

// The stroke builds one four-segment fill per piece: small fills dominate.
void BM_ChartStroke(benchmark::State& state) {
    page pg;
    pg.cv.line_width = 1;
    const path_rec& p = chart(false);
    for (auto _ : state) {
        raster_stroke(&pg.cv, &p, kIdentity, 0, 0, 0, 1);
        benchmark::DoNotOptimize(pg.cv.rgb[0]);
    }
}

// A dot of radius 10^7 on the page costs the page, not its square.
void BM_HugeDot(benchmark::State& state) {
    page pg;
    for (auto _ : state) {
        stroke_segment(&pg.cv, kIdentity, 600, 800, 600, 800, 2e7, 0, 0, 0, 1);
        benchmark::DoNotOptimize(pg.cv.rgb[0]);
    }
}

}  // namespace

BENCHMARK(BM_ChartFill<raster_fill>)->Name("ChartFill200k/active_edges")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChartFill<reference_fill>)->Name("ChartFill200k/per_row")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RectsOnePath<raster_fill>)->Name("Rects10kOnePath/active_edges")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RectsOnePath<reference_fill>)->Name("Rects10kOnePath/per_row")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RectsSeparate<raster_fill>)->Name("Rects10kSeparate/active_edges")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RectsSeparate<reference_fill>)->Name("Rects10kSeparate/per_row")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChartStroke)->Name("ChartStroke200k")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HugeDot)->Name("HugeDot")->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
