// Stroking: the device half-width and its one-pixel minimum, round dots
// at both ends, curves as 16 pieces, clipping, and dots whose square is far
// larger than the canvas.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "canvas_helper.h"
#include "fill_reference.h"

namespace sorvane {
namespace {

const mat6 kIdentity{1, 0, 0, 1, 0, 0};

TEST(Stroke, HorizontalLineWidthFour) {
    test_canvas tc(100, 100);
    stroke_segment(&tc.cv, kIdentity, 10, 50, 90, 50, 4, 0, 0, 0, 1);
    // Half-width 2: the rectangle covers rows 48-51, the end dots widen the
    // middle rows by two pixels and the outer rows by one.
    EXPECT_EQ(tc.row(47), "");
    EXPECT_EQ(tc.row(48), "9-90");
    EXPECT_EQ(tc.row(49), "8-91");
    EXPECT_EQ(tc.row(50), "8-91");
    EXPECT_EQ(tc.row(51), "9-90");
    EXPECT_EQ(tc.row(52), "");
    EXPECT_EQ(tc.count(), 2 * 82 + 2 * 84);
}

TEST(Stroke, WidthThroughTheMatrix) {
    struct row {
        const char* what;
        mat6 m;
        double width;
        int rows;  // painted rows in column 50
    } rows[] = {
        // 144 dpi: scale 2, width 1 is two pixels
        {"scale 2", {2, 0, 0, -2, 0, 100}, 1, 2},
        // a thin line is raised to the one-pixel minimum
        {"thin", {2, 0, 0, -2, 0, 100}, 0.1, 1},
        // the mean of the two axis scales: (1 + 5) / 2 * 2 / 2 = 3 half-width
        {"uneven axes", {1, 0, 0, -5, 0, 100}, 2, 6},
        // w 0.25 at 72 dpi is raised to the minimum as well
        {"w 0.25 at 72 dpi", {1, 0, 0, -1, 0, 100}, 0.25, 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        test_canvas tc(100, 100);
        // A horizontal line through user y chosen to land on device y 50.
        double uy = (100 - 50.0) / -r.m.d;
        stroke_segment(&tc.cv, r.m, 0, uy, 100, uy, r.width, 0, 0, 0, 1);
        int n = 0;
        for (int y = 0; y < 100; y++) n += tc.painted(50, y);
        EXPECT_EQ(n, r.rows);
    }
}

TEST(Stroke, ContentOperators) {
    struct row {
        const char* what;
        const char* content;
        int count;
    } rows[] = {
        // a zero-length line paints a dot of the half-width (2.5 here: 21 pixels)
        {"zero length", "5 w 20.5 20.5 m 20.5 20.5 l S", 21},
        // a centre exactly h away counts: radius 5 holds the 81 lattice points
        {"on the circle", "10 w 20.5 20.5 m 20.5 20.5 l S", 81},
        // w 0 is raised to 0.25, then to the one-pixel minimum: a 1-pixel line
        {"w 0", "0 w 10.5 20.5 m 30.5 20.5 l S", 21},
        // negative widths become 0.25 as well
        {"negative", "-7 w 10.5 20.5 m 30.5 20.5 l S", 21},
        // two subpaths: both pieces and nothing between them
        {"two pieces", "0 w 0.5 5.5 m 10.5 5.5 l 20.5 5.5 m 30.5 5.5 l S", 22},
        // an empty clip stops every stroke
        {"empty clip", "0 0 1 1 re W n 39 39 1 1 re W n 4 w 0 0 m 40 40 l S", 0},
        // the clip limits strokes like fills
        {"clipped", "0 0 9 39 re W n 0 w 0.5 20.5 m 30.5 20.5 l S", 10},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        test_canvas tc(40, 40);
        test_ctx t(tc);
        t.run(r.content);
        EXPECT_EQ(tc.count(), r.count);
    }
}

TEST(Stroke, CurvesAreSixteenPieces) {
    test_canvas ours(60, 60), ref(60, 60);
    path_rec p;
    path_line(&p, 5, 5);
    path_cubic(&p, 50, 0, 0, 50, 55, 55);
    ours.cv.line_width = ref.cv.line_width = 3;
    mat6 m{1, 0, 0.2, 1, 0, 0};
    raster_stroke(&ours.cv, &p, m, 0.1, 0.2, 0.3, 0.5);
    for (int k = 0; k < 16; k++) {
        pt2 a = cubic_point(p.segs[0], k), b = cubic_point(p.segs[0], k + 1);
        stroke_segment(&ref.cv, m, a.x, a.y, b.x, b.y, 3, 0.1, 0.2, 0.3, 0.5);
    }
    EXPECT_GT(ours.count(), 0);
    EXPECT_TRUE(ours.same_pixels(ref));
    path_free(&p);
}

// Oracle of one dot: the pixels of the square trunc(c - h) .. trunc(c + h)
// whose centres lie within h, inside the clip.
void reference_dot(canvas* cv, double cx, double cy, double h, int64_t lo_i, int64_t hi_i, int64_t lo_j,
                   int64_t hi_j, double r = 0, double g = 0, double b = 0, double opacity = 1) {
    for (int64_t i = lo_i; i <= hi_i; i++)
        for (int64_t j = lo_j; j <= hi_j; j++) {
            if (i < std::trunc(cy - h) || i > std::trunc(cy + h) || j < std::trunc(cx - h) || j > std::trunc(cx + h))
                continue;
            double dx = j + 0.5 - cx, dy = i + 0.5 - cy;
            if (dx * dx + dy * dy <= h * h && cv->clip.x0 <= j + 0.5 && j + 0.5 < cv->clip.x1 &&
                cv->clip.y0 <= i + 0.5 && i + 0.5 < cv->clip.y1)
                blend_px(cv, j, i, r, g, b, opacity);
        }
}

TEST(Stroke, DotsMatchTheirSquare) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct row {
        const char* what;
        double cx, cy, h;
        dev_box clip;
        bool whole_square;  // the oracle may walk the dot's whole square
    } rows[] = {
        {"small", 20.3, 17.8, 4.2, {0, 0, 48, 40}, true},
        // centre off the canvas, square partly on it
        {"off the left", -6, 20, 12.5, {0, 0, 48, 40}, true},
        // centre at negative coordinates: truncation rounds toward zero
        {"negative centre", -0.7, -0.3, 3, {0, 0, 48, 40}, true},
        {"clipped", 24, 20, 15, {10, 5, 30, 33}, true},
        // radius 10^7: the arc of the edge crosses the canvas
        {"huge, edge on canvas", -1e7 + 20, 15, 1e7, {0, 0, 48, 40}, false},
        // radius 10^7 around the canvas: all of it
        {"huge, covering", 24, 20, 1e7, {0, 0, 48, 40}, false},
        // radius beyond any canvas, centre far away
        {"1e300", 1e300, 1e300, 1e300, {0, 0, 48, 40}, false},
        {"NaN radius", 20, 20, nan, {0, 0, 48, 40}, false},
        {"NaN centre", nan, 20, 5, {0, 0, 48, 40}, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        test_canvas ours(48, 40), ref(48, 40);
        ours.cv.clip = ref.cv.clip = r.clip;
        // A zero-length piece is exactly one dot of radius h = width / 2.
        stroke_segment(&ours.cv, kIdentity, r.cx, r.cy, r.cx, r.cy, 2 * r.h, 0, 0, 0, 1);
        if (r.whole_square)
            reference_dot(&ref.cv, r.cx, r.cy, r.h, int64_t(std::trunc(r.cy - r.h)), int64_t(std::trunc(r.cy + r.h)),
                          int64_t(std::trunc(r.cx - r.h)), int64_t(std::trunc(r.cx + r.h)));
        else
            reference_dot(&ref.cv, r.cx, r.cy, r.h, 0, 39, 0, 47);
        EXPECT_TRUE(ours.same_pixels(ref));
    }
    // The covering dot paints the whole clip.
    test_canvas tc(48, 40);
    stroke_segment(&tc.cv, kIdentity, 24, 20, 24, 20, 2e7, 0, 0, 0, 1);
    EXPECT_EQ(tc.count(), 48 * 40);
}

TEST(Stroke, RandomDotsMatchTheirSquare) {
    std::mt19937_64 rng(5);
    auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
    for (int c = 0; c < 2000; c++) {
        SCOPED_TRACE(c);
        double h = c % 7 == 0 ? uni(0, 1e6) : c % 3 == 0 ? std::floor(uni(0, 12)) * 0.5 : uni(0, 30);
        double cx = c % 5 == 0 ? std::floor(uni(-40, 90)) + 0.5 : uni(-40, 90);
        double cy = c % 11 == 0 ? cx : uni(-40, 80);
        if (c % 13 == 0) cx = uni(-1, 1) * h;
        test_canvas ours(48, 40), ref(48, 40);
        dev_box clip = c % 4 ? dev_box{0, 0, 48, 40} : dev_box{int64_t(rng() % 48), int64_t(rng() % 40), int64_t(rng() % 50), int64_t(rng() % 42)};
        ours.cv.clip = ref.cv.clip = clip;
        stroke_segment(&ours.cv, kIdentity, cx, cy, cx, cy, 2 * h, 0, 0, 0, 1);
        reference_dot(&ref.cv, cx, cy, std::max(h, 0.5), 0, 39, 0, 47);
        ASSERT_TRUE(ours.same_pixels(ref));
    }
}

// Oracle of one piece from user (x0, y0) to (x1, y1): the per-row fill of
// its device rectangle under the identity, then a dot at each end, painted
// in that order whatever the opacity.
void reference_piece(canvas* cv, const mat6& m, pt2 a, pt2 e, double width, double r, double g, double b,
                     double opacity) {
    pt2 P = mat_apply(m, a), Q = mat_apply(m, e);
    double s1 = std::sqrt(m.a * m.a + m.b * m.b), s2 = std::sqrt(m.c * m.c + m.d * m.d);
    double h = std::max(width * 0.5 * (s1 + s2) * 0.5, 0.5);
    double dx = Q.x - P.x, dy = Q.y - P.y, L = std::sqrt(dx * dx + dy * dy);
    auto dot = [&](pt2 c) { reference_dot(cv, c.x, c.y, h, 0, cv->height - 1, 0, cv->width - 1, r, g, b, opacity); };
    if (L < 1e-6) {
        dot(P);
        return;
    }
    double nx = -dy / L * h, ny = dx / L * h;
    path_rec body;
    path_line(&body, P.x + nx, P.y + ny);
    path_line(&body, Q.x + nx, Q.y + ny);
    path_line(&body, Q.x - nx, Q.y - ny);
    path_line(&body, P.x - nx, P.y - ny);
    path_line(&body, P.x + nx, P.y + ny);
    reference_fill(cv, &body, kIdentity, 1, r, g, b, opacity);
    path_free(&body);
    dot(P);
    dot(Q);
}

// Whole paths against the piece oracle: polylines and cubics whose pieces
// share ends, repeat points and vanish, under skewed matrices, clips and
// opacities below, at and above one (where a dot painted twice shows or
// must not).
TEST(Stroke, RandomPathsMatchTheirPieces) {
    std::mt19937_64 rng(11);
    auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
    const mat6 mats[] = {kIdentity, {2, 0, 0, -2, 0, 64}, {1, 0.3, -0.4, 1.2, 5, -3}, {0.37, 0, 0, 0.37, 10.25, 7.5}};
    const double opacities[] = {1, 0.5, 1.7, 0.01};
    for (int c = 0; c < 600; c++) {
        SCOPED_TRACE(c);
        const mat6& m = mats[c % 4];
        double opacity = opacities[(c / 4) % 4];
        double width = c % 3 == 0 ? uni(0, 1.2) : uni(0, 14);
        test_canvas ours(80, 64), ref(80, 64);
        if (c % 5 == 0)
            ours.cv.clip = ref.cv.clip = dev_box{int64_t(rng() % 40), int64_t(rng() % 32), int64_t(40 + rng() % 41),
                                                 int64_t(32 + rng() % 33)};
        ours.cv.line_width = width;
        path_rec p;
        pt2 cur{uni(-20, 100), uni(-20, 84)};
        path_line(&p, cur.x, cur.y);
        int n = 1 + int(rng() % 12);
        for (int k = 0; k < n; k++) {
            // Short steps, a repeated point now and then, and jumps.
            pt2 next = rng() % 7 == 0   ? cur
                       : rng() % 3 == 0 ? pt2{cur.x + uni(-2, 2), cur.y + uni(-2, 2)}
                                        : pt2{uni(-20, 100), uni(-20, 84)};
            if (rng() % 4 == 0) {
                path_cubic(&p, uni(-20, 100), uni(-20, 84), uni(-20, 100), uni(-20, 84), next.x, next.y);
                const path_seg& s = p.segs[p.seg_count - 1];
                for (int q = 0; q < 16; q++)
                    reference_piece(&ref.cv, m, cubic_point(s, q), cubic_point(s, q + 1), width, 0.1, 0.4, 0.7,
                                    opacity);
            } else {
                path_line(&p, next.x, next.y);
                reference_piece(&ref.cv, m, cur, next, width, 0.1, 0.4, 0.7, opacity);
            }
            cur = next;
        }
        raster_stroke(&ours.cv, &p, m, 0.1, 0.4, 0.7, opacity);
        path_free(&p);
        ASSERT_TRUE(ours.same_pixels(ref));
    }
}

TEST(Stroke, HostileGeometryPaintsSafely) {
    const double inf = std::numeric_limits<double>::infinity();
    struct row {
        const char* what;
        mat6 m;
        double x0, y0, x1, y1, width;
    } rows[] = {
        {"1e300 ends", kIdentity, -1e300, 5, 1e300, 5, 1},
        {"overflowing length", kIdentity, -1e308, -1e308, 1e308, 1e308, 1},
        {"infinite end", kIdentity, 0, 0, inf, 3, 1},
        {"huge width", kIdentity, 5, 5, 30, 30, 1e300},
        {"huge matrix", {1e300, 0, 0, 1e300, 0, 0}, 0, 0, 1, 1, 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        test_canvas tc(48, 40);
        stroke_segment(&tc.cv, r.m, r.x0, r.y0, r.x1, r.y1, r.width, 0, 0, 0, 1);
        EXPECT_LE(tc.count(), 48 * 40);
    }
    // A huge width covers the canvas.
    test_canvas tc(48, 40);
    stroke_segment(&tc.cv, kIdentity, 5, 5, 30, 30, 1e300, 0, 0, 0, 1);
    EXPECT_EQ(tc.count(), 48 * 40);
}

}  // namespace
}  // namespace sorvane
