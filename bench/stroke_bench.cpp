// Strokes and clips of the graphics state: a dashed chart line of 100,000
// segments, 1,000 nested clips (rectangles, which stay boxes, and circles,
// which are runs per row), and wide strokes whose pieces are far shorter
// than the line is wide: 30,000 curves 1000 units wide at 72 dpi and
// 20,000 lines 100 units wide at 150 dpi, repeated or random; and 3,000
// small stroked circles, whose every piece covers a pixel or two.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "render/render.h"

using namespace sorvane;

namespace {

const mat6 kIdentity{1, 0, 0, 1, 0, 0};

struct page {
    canvas cv;
    page(int w, int h) {
        cv.width = w;
        cv.height = h;
        cv.rgb = static_cast<uint8_t*>(std::malloc(size_t(w) * h * 3));
        cv.alpha = static_cast<uint8_t*>(std::malloc(size_t(w) * h));
        std::memset(cv.rgb, 255, size_t(w) * h * 3);
        std::memset(cv.alpha, 255, size_t(w) * h);
        cv.clip = {0, 0, w, h};
        cv.work_left = INT64_MAX;  // many pages' work in one run
    }
    ~page() {
        std::free(cv.rgb);
        std::free(cv.alpha);
    }
};

void start_at(path_rec* p, double x, double y) {
    p->cur_x = p->start_x = x;
    p->cur_y = p->start_y = y;
    p->has_cur = 1;
}

// A noisy chart line across a 150 dpi letter page.
void chart(path_rec* p, int n) {
    std::mt19937_64 rng(1);
    std::uniform_real_distribution<double> noise(-20, 20);
    start_at(p, 50, 825);
    for (int i = 1; i <= n; i++) {
        double x = 50 + 1175.0 * i / n;
        path_line(p, x, 825 + 400 * std::sin(x / 60) + noise(rng));
    }
}

void BM_DashedChart(benchmark::State& state) {
    page pg(1275, 1650);
    path_rec p;
    chart(&p, 100000);
    stroke_style st;
    st.dash_count = 2;
    st.dash[0] = 6;
    st.dash[1] = 3;
    for (auto _ : state) {
        raster_stroke(&pg.cv, &p, kIdentity, st, 0, 0, 0, 1);
        benchmark::DoNotOptimize(pg.cv.rgb[0]);
    }
    path_free(&p);
}

// 1,000 clips, each inside the one before, then one fill of the page.
void BM_NestedClips(benchmark::State& state) {
    bool circles = state.range(0) != 0;
    page pg(1275, 1650);
    const double k = 0.5522847498;
    for (auto _ : state) {
        gstate gs;
        clip_apply(&pg.cv, gs);
        path_rec p;
        for (int i = 0; i < 1000; i++) {
            path_end(&p);
            double r = 800 - i * 0.5, cx = 637 + (i % 7), cy = 825 - (i % 5);
            if (!circles) {
                start_at(&p, cx - r, cy - r);
                path_line(&p, cx + r, cy - r);
                path_line(&p, cx + r, cy + r);
                path_line(&p, cx - r, cy + r);
                path_line(&p, cx - r, cy - r);
            } else {
                start_at(&p, cx + r, cy);
                path_cubic(&p, cx + r, cy + k * r, cx + k * r, cy + r, cx, cy + r);
                path_cubic(&p, cx - k * r, cy + r, cx - r, cy + k * r, cx - r, cy);
                path_cubic(&p, cx - r, cy - k * r, cx - k * r, cy - r, cx, cy - r);
                path_cubic(&p, cx + k * r, cy - r, cx + r, cy - k * r, cx + r, cy);
            }
            clip_path(&pg.cv, &gs, &p, kIdentity, 1);
        }
        path_end(&p);
        start_at(&p, 0, 0);
        path_line(&p, 1275, 0);
        path_line(&p, 1275, 1650);
        path_line(&p, 0, 1650);
        path_line(&p, 0, 0);
        raster_fill(&pg.cv, &p, kIdentity, 1, 0.2, 0.3, 0.4, 1);
        path_free(&p);
        benchmark::DoNotOptimize(pg.cv.rgb[0]);
    }
    gstate none;
    clip_apply(&pg.cv, none);
}

// One path of 30,000 curves stroked 1000 units wide on a letter page at
// 72 dpi: after a first curve, the same loop again and again (the way a
// small file holds that many curves), or 30,000 different curves.
void BM_WideCurves(benchmark::State& state) {
    bool repeated = state.range(0) != 0;
    page pg(612, 792);
    path_rec p;
    start_at(&p, 100, 100);
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> x(0, 612), y(0, 792);
    for (int i = 0; i < 30000; i++) {
        if (repeated)
            path_cubic(&p, 200, 400, 400, 400, 500, 100);
        else
            path_cubic(&p, x(rng), y(rng), x(rng), y(rng), x(rng), y(rng));
    }
    stroke_style st;
    st.width = 1000;
    for (auto _ : state) {
        raster_stroke(&pg.cv, &p, mat6{1, 0, 0, -1, 0, 792}, st, 0, 0, 0, 1);
        benchmark::DoNotOptimize(pg.cv.rgb[0]);
    }
    path_free(&p);
}

// 3,000 scatter markers at 150 dpi on a letter page, as a plotting
// library draws them: a circle of radius 0.87 of eight cubics, stroked 1
// unit wide with round joins, each under its own translation. Every piece
// covers a pixel or two, so this times what each piece costs.
void BM_Markers(benchmark::State& state) {
    page pg(1275, 1650);
    path_rec p;
    const double r = 0.866025, k = 0.265206 * r;  // 4/3 tan(pi/16) per unit radius
    start_at(&p, r, 0);
    for (int q = 0; q < 8; q++) {
        double a0 = q * M_PI / 4, a1 = (q + 1) * M_PI / 4;
        path_cubic(&p, r * std::cos(a0) - k * std::sin(a0), r * std::sin(a0) + k * std::cos(a0),
                   r * std::cos(a1) + k * std::sin(a1), r * std::sin(a1) - k * std::cos(a1), r * std::cos(a1),
                   r * std::sin(a1));
    }
    path_seg& last = p.segs[p.seg_count - 1];
    last.p3 = {r, 0};  // h: the last cubic ends where the first began
    last.closes = 1;
    stroke_style st;
    st.join = line_join::round;
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> x(20, 592), y(20, 772);
    std::vector<mat6> at(3000);
    const double s = 150.0 / 72;
    for (mat6& m : at) m = mat6{s, 0, 0, -s, s * x(rng), 1650 - s * y(rng)};
    for (auto _ : state) {
        // Each run starts on white paper, as a page does.
        state.PauseTiming();
        std::memset(pg.cv.rgb, 255, size_t(1275) * 1650 * 3);
        state.ResumeTiming();
        for (const mat6& m : at) raster_stroke(&pg.cv, &p, m, st, 0, 0, 0, 1);
        benchmark::DoNotOptimize(pg.cv.rgb[0]);
    }
    path_free(&p);
}

// 20,000 lines 100 units wide at 150 dpi on a letter page: back and forth
// between three points, or between random points.
void BM_WideLines(benchmark::State& state) {
    bool repeated = state.range(0) != 0;
    page pg(1275, 1650);
    path_rec p;
    std::mt19937_64 rng(6);
    std::uniform_real_distribution<double> x(0, 612), y(0, 792);
    const pt2 corners[3] = {{100, 100}, {500, 700}, {550, 150}};
    start_at(&p, 100, 100);
    for (int i = 0; i < 20000; i++) {
        pt2 q = repeated ? corners[(i + 1) % 3] : pt2{x(rng), y(rng)};
        path_line(&p, q.x, q.y);
    }
    stroke_style st;
    st.width = 100;
    const double s = 150.0 / 72;
    for (auto _ : state) {
        raster_stroke(&pg.cv, &p, mat6{s, 0, 0, -s, 0, 1650}, st, 0, 0, 0, 1);
        benchmark::DoNotOptimize(pg.cv.rgb[0]);
    }
    path_free(&p);
}

}  // namespace

BENCHMARK(BM_DashedChart)->Name("DashedChart100k")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Markers)->Name("Markers3000")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NestedClips)->Name("NestedClips1000/circles")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WideCurves)->Name("WideCurves30k/repeated")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WideLines)->Name("WideLines20k/repeated")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
