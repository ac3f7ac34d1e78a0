// Cubics under anti-aliasing: the chord counts aa_chords gives by device
// size, a big circle (four cubics) filled and stroked against its exact
// area per row, the whole-pixel rule's 16 chords left as they were, and
// hostile curves under the work bound.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdio>
#include <limits>
#include <vector>

#include "canvas_helper.h"

namespace sorvane {
namespace {

const mat6 kIdentity{1, 0, 0, 1, 0, 0};
// The control point distance of the usual four-cubic circle.
constexpr double kKappa = 0.5522847498;

path_seg cubic(pt2 p0, pt2 p1, pt2 p2, pt2 p3) {
    path_seg s{};
    s.p0 = p0;
    s.p1 = p1;
    s.p2 = p2;
    s.p3 = p3;
    s.is_curve = true;
    return s;
}

// A quarter circle of radius r from (r, 0) to (0, r).
path_seg quarter(double r) { return cubic({r, 0}, {r, kKappa * r}, {kKappa * r, r}, {0, r}); }

// Distance from q to the segment a-b.
double to_segment(pt2 q, pt2 a, pt2 b) {
    double dx = b.x - a.x, dy = b.y - a.y, l2 = dx * dx + dy * dy;
    double t = l2 > 0 ? std::fmax(0.0, std::fmin(1.0, ((q.x - a.x) * dx + (q.y - a.y) * dy) / l2)) : 0;
    return std::hypot(q.x - a.x - t * dx, q.y - a.y - t * dy);
}

TEST(CurveFlatten, ChordsByDeviceSize) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct row {
        const char* what;
        path_seg s;
        mat6 m;
        int chords;
        bool probe = true;  // finite in device space: the chords can be measured
    } rows[] = {
        // a glyph bowl at 12 pt, 150 dpi (1000 units an em): the whole-pixel count
        {"glyph at text size", quarter(300), {0.025, 0, 0, 0.025, 0, 0}, 16},
        // the same glyph at 2400 dpi is a 400-pixel em
        {"glyph at 2400 dpi", quarter(300), {0.4, 0, 0, 0.4, 0, 0}, 21},
        // the largest quarter circle 16 chords keep within the tolerance
        {"quarter circle of 74 px", quarter(74), kIdentity, 16},
        {"quarter circle of 250 px", quarter(250), kIdentity, 30},
        // a rotated, mirrored matrix of the same size gives the same count
        {"quarter circle of 250 px turned", quarter(1), {0, 250, 250, 0, 7, 9}, 30},
        {"quarter circle of 2000 px", quarter(2000), kIdentity, 84},
        {"quarter circle of 10^6 px: the cap", quarter(1e6), kIdentity, kMaxChords},
        // a straight cubic at even steps has no second difference
        {"straight cubic 9000 px long", cubic({0, 0}, {3000, 0}, {6000, 0}, {9000, 0}), kIdentity, 16},
        {"a NaN control point", cubic({0, 0}, {nan, 0}, {50, 50}, {0, 100}), kIdentity, 16, false},
        {"an infinite control point", cubic({0, 0}, {inf, 0}, {50, 50}, {0, 100}), kIdentity, 16, false},
        {"control points at 1e300", cubic({0, 0}, {1e300, 0}, {-1e300, 1e300}, {0, 100}), kIdentity, 16, false},
        {"a matrix of 1e300", quarter(1), {1e300, 0, 0, 1e300, 0, 0}, 16, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        int n = aa_chords(r.s, r.m);
        EXPECT_EQ(n, r.chords);
        if (!r.probe || n >= kMaxChords) continue;
        // Every chord stays within the tolerance of the curve between its
        // ends (device space, probed at eight points a chord).
        double worst = 0;
        for (int k = 0; k < n; k++) {
            pt2 a = mat_apply(r.m, curve_point(r.s, k, n)), b = mat_apply(r.m, curve_point(r.s, k + 1, n));
            for (int j = 1; j < 8; j++)
                worst = std::fmax(worst, to_segment(mat_apply(r.m, curve_point(r.s, 8 * k + j, 8 * n)), a, b));
        }
        EXPECT_LE(worst, kChordTolerance);
    }
}

// A circle of radius rad around (c, c) as four cubics, counter-clockwise.
path_rec circle(double c, double rad) {
    path_rec p;
    double k = kKappa * rad;
    p.cur_x = p.start_x = c + rad;
    p.cur_y = p.start_y = c;
    p.has_cur = 1;
    path_cubic(&p, c + rad, c + k, c + k, c + rad, c, c + rad);
    path_cubic(&p, c - k, c + rad, c - rad, c + k, c - rad, c);
    path_cubic(&p, c - rad, c - k, c - k, c - rad, c, c - rad);
    path_cubic(&p, c + k, c - rad, c + rad, c - k, c + rad, c);
    return p;
}

// The polygon the whole-pixel rule makes of p: 16 chords a cubic.
path_rec sixteen_chords(const path_rec& p) {
    std::vector<pt2> pts;
    for (int i = 0; i < p.seg_count; i++)
        for (int k = 0; k < 16; k++) pts.push_back(cubic_point(p.segs[i], k));
    path_rec q;
    add_polygon(&q, pts);
    return q;
}

// Area of the disc of radius rad around (c, c) between device rows y and
// y + 1.
double disc_row(double c, double rad, int y) {
    auto F = [&](double v) {  // integral of the chord length 2 sqrt(rad^2 - u^2) from 0 to v
        double u = std::fmax(-rad, std::fmin(rad, v - c));
        return u * std::sqrt(rad * rad - u * u) + rad * rad * std::asin(u / rad);
    };
    return F(y + 1) - F(y);
}

// Mean over rows of |ink of the row - exact| in pixels, ink read from a
// black paint on white.
double mean_row_error(const test_canvas& tc, const std::vector<double>& exact) {
    double sum = 0;
    for (int y = 0; y < tc.cv.height; y++) {
        double ink = 0;
        for (int x = 0; x < tc.cv.width; x++) ink += (255 - tc.px(x, y)[0]) / 255.0;
        sum += std::fabs(ink - exact[size_t(y)]);
    }
    return sum / tc.cv.height;
}

// A circle of radius 250 px filled, and stroked 8 px wide, anti-aliased:
// the ink of every row against the exact disc or ring. Sixteen chords a
// quarter stray 0.30 px inside the circle (the 4-cubic circle itself lies
// at most 0.07 px outside it), which loses area on every row; the
// tolerance's 30 chords stray 0.09 px.
TEST(CurveFlatten, BigCircleAgainstExactArea) {
    constexpr int kSize = 520;
    constexpr double c = 260, rad = 250, half = 4;
    struct row {
        const char* what;
        bool stroke;
        double bound;  // mean row error in pixels that the tolerance keeps below
    } rows[] = {
        {"filled", false, 0.15},
        {"stroked 8 px wide", true, 0.15},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<double> exact;
        for (int y = 0; y < kSize; y++)
            exact.push_back(r.stroke ? disc_row(c, rad + half, y) - disc_row(c, rad - half, y) : disc_row(c, rad, y));
        path_rec curved = circle(c, rad), chords = sixteen_chords(curved);
        double err[2];
        const path_rec* paths[2] = {&curved, &chords};
        for (int i = 0; i < 2; i++) {
            test_canvas tc(kSize, kSize);
            tc.cv.aa_graphics = true;
            stroke_style st;
            st.width = 2 * half;
            if (r.stroke)
                raster_stroke(&tc.cv, paths[i], kIdentity, st, 0, 0, 0, 1);
            else
                raster_fill(&tc.cv, paths[i], kIdentity, 1, 0, 0, 0, 1);
            err[i] = mean_row_error(tc, exact);
        }
        std::printf("circle %-18s mean row error: tolerance %.4f px, 16 chords %.4f px\n", r.what, err[0], err[1]);
        EXPECT_LT(err[0], r.bound);
        EXPECT_LT(err[0], err[1] / 3);
        path_free(&curved);
        path_free(&chords);
    }
}

// Without anti-aliasing a cubic is the polygon of its 16 chords, pixel for
// pixel, filled or stroked.
TEST(CurveFlatten, WholePixelsKeepSixteenChords) {
    path_rec curved = circle(100, 90), chords = sixteen_chords(curved);
    for (bool stroke : {false, true}) {
        SCOPED_TRACE(stroke ? "stroked" : "filled");
        test_canvas a(200, 200), b(200, 200);
        stroke_style st;
        st.width = 3;
        if (stroke) {
            raster_stroke(&a.cv, &curved, kIdentity, st, 0, 0, 0, 1);
            raster_stroke(&b.cv, &chords, kIdentity, st, 0, 0, 0, 1);
        } else {
            raster_fill(&a.cv, &curved, kIdentity, 1, 0, 0, 0, 1);
            raster_fill(&b.cv, &chords, kIdentity, 1, 0, 0, 0, 1);
        }
        EXPECT_EQ(0, std::memcmp(a.cv.rgb, b.cv.rgb, size_t(200) * 200 * 3));
    }
    path_free(&curved);
    path_free(&chords);
}

// Hostile curves anti-aliased: fills, strokes and clips finish, and the
// work budget stops them (a budget of 2^22 units, a small page's, keeps
// the million curves' stroke short). Huge curves get many chords each, which the work
// pays for; past the per-fill bound on extra chords they keep 16 each.
TEST(CurveFlatten, HostileCurvesUnderTheWorkBound) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct row {
        const char* what;
        int count;             // cubics
        double size;           // device size of each
        double x1;             // first control point's x
    } rows[] = {
        {"a million tiny curves", 1000000, 0.01, 0.005},
        {"20000 curves of 10^6 px: past the extra-chord bound", 20000, 1e6, 1e6},
        {"huge control points", 4, 1e300, 1e300},
        {"NaN control points", 4, 100, nan},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        path_rec p;
        p.cur_x = p.start_x = 8;
        p.cur_y = p.start_y = 8;
        p.has_cur = 1;
        for (int i = 0; i < r.count; i++) {
            double s = i % 2 ? -r.size : r.size;
            path_cubic(&p, 8 + r.x1, 8 + s, 8 - r.size, 8 + s, 8, 8);
        }
        for (int64_t budget : {int64_t(1) << 22, int64_t(5000)}) {
            test_canvas tc(16, 16);
            tc.cv.aa_graphics = true;
            tc.cv.work_left = budget;
            raster_fill(&tc.cv, &p, kIdentity, 1, 0, 0, 0, 1);
            stroke_style st;
            raster_stroke(&tc.cv, &p, kIdentity, st, 0, 0, 0, 1);
            gstate gs;
            clip_path(&tc.cv, &gs, &p, kIdentity, 0);
            EXPECT_GE(tc.cv.work_left, 0);
        }
        path_free(&p);
    }
}

}  // namespace
}  // namespace sorvane
