// Matrices, path building, the 16-chord cubic points and device boxes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "canvas_helper.h"

namespace sorvane {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

void expect_mat(const mat6& m, const mat6& e) {
    EXPECT_EQ(m.a, e.a);
    EXPECT_EQ(m.b, e.b);
    EXPECT_EQ(m.c, e.c);
    EXPECT_EQ(m.d, e.d);
    EXPECT_EQ(m.e, e.e);
    EXPECT_EQ(m.f, e.f);
}

TEST(MatMult, Products) {
    struct row {
        const char* what;
        mat6 A, B, expect;
    } rows[] = {
        // B first, then A: scale after translate moves the offset too
        {"scale after translate", {2, 0, 0, 3, 0, 0}, {1, 0, 0, 1, 5, 7}, {2, 0, 0, 3, 10, 21}},
        // translate after scale leaves the offset alone
        {"translate after scale", {1, 0, 0, 1, 5, 7}, {2, 0, 0, 3, 0, 0}, {2, 0, 0, 3, 5, 7}},
        // a quarter turn twice is a half turn
        {"rotations", {0, 1, -1, 0, 0, 0}, {0, 1, -1, 0, 0, 0}, {-1, 0, 0, -1, 0, 0}},
        // every coefficient takes part
        {"general", {1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}, {31, 46, 39, 58, 52, 76}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        mat6 out;
        mat_mult(&out, r.A, r.B);
        expect_mat(out, r.expect);
        // The product agrees with applying B, then A, to a point.
        pt2 p{1.5, -2.25};
        pt2 q = mat_apply(r.A, mat_apply(r.B, p)), s = mat_apply(out, p);
        EXPECT_DOUBLE_EQ(q.x, s.x);
        EXPECT_DOUBLE_EQ(q.y, s.y);
    }
}

TEST(MatMult, OutputMayAliasAnInput) {
    mat6 A{2, 0, 0, 2, 1, 1};
    mat_mult(&A, A, A);
    expect_mat(A, {4, 0, 0, 4, 3, 3});
    mat6 B{1, 2, 3, 4, 5, 6}, C{7, 8, 9, 10, 11, 12};
    mat_mult(&C, B, C);
    expect_mat(C, {31, 46, 39, 58, 52, 76});
}

TEST(PathBuild, LinesCurvesAndGrowth) {
    path_rec p;
    path_line(&p, 1, 2);  // only sets the current point
    EXPECT_EQ(p.seg_count, 0);
    EXPECT_EQ(p.has_cur, 1);
    EXPECT_EQ(p.start_x, 1);
    path_line(&p, 3, 4);
    ASSERT_EQ(p.seg_count, 1);
    EXPECT_EQ(p.segs[0].p0.x, 1);
    EXPECT_EQ(p.segs[0].p3.y, 4);
    EXPECT_EQ(p.segs[0].p1.x, 0);
    EXPECT_EQ(p.segs[0].is_curve, 0);
    EXPECT_EQ(p.seg_cap, 64);
    for (int i = 0; i < 64; i++) path_line(&p, i, i);
    EXPECT_EQ(p.seg_count, 65);
    EXPECT_EQ(p.seg_cap, 128);
    EXPECT_EQ(p.cur_x, 63);

    path_end(&p);  // storage kept, current point gone
    EXPECT_EQ(p.seg_count, 0);
    EXPECT_EQ(p.has_cur, 0);
    EXPECT_EQ(p.seg_cap, 128);
    EXPECT_EQ(p.cur_x, 63);

    // A curve without a current point starts at its first control point.
    path_cubic(&p, 5, 6, 7, 8, 9, 10);
    ASSERT_EQ(p.seg_count, 1);
    EXPECT_EQ(p.segs[0].is_curve, 1);
    EXPECT_EQ(p.segs[0].p0.x, 5);
    EXPECT_EQ(p.segs[0].p0.y, 6);
    EXPECT_EQ(p.segs[0].p1.x, 5);
    EXPECT_EQ(p.segs[0].p2.y, 8);
    EXPECT_EQ(p.start_x, 5);
    EXPECT_EQ(p.cur_x, 9);
    EXPECT_EQ(p.cur_y, 10);
    path_free(&p);
    EXPECT_EQ(p.segs, nullptr);
    EXPECT_EQ(p.seg_cap, 0);
}

// A polygon appended whole leaves the segments, the current and start
// points and the capacity one path_line a point would, here growing past
// two doublings at once after an open subpath.
TEST(PathBuild, PolygonAsLines) {
    path_rec whole, lines;
    for (path_rec* p : {&whole, &lines})
        for (int i = 0; i < 61; i++) path_line(p, i, -i);
    std::vector<pt2> pts;
    for (int i = 0; i < 200; i++) pts.push_back({std::sin(i * 0.1), std::cos(i * 0.3)});
    path_polygon(&whole, pts.data(), pts.size());
    lines.cur_x = lines.start_x = pts[0].x;
    lines.cur_y = lines.start_y = pts[0].y;
    for (size_t i = 1; i <= pts.size(); i++) path_line(&lines, pts[i % pts.size()].x, pts[i % pts.size()].y);
    ASSERT_EQ(whole.seg_count, lines.seg_count);
    EXPECT_EQ(whole.seg_cap, lines.seg_cap);
    EXPECT_EQ(whole.cur_x, lines.cur_x);
    EXPECT_EQ(whole.cur_y, lines.cur_y);
    EXPECT_EQ(whole.start_x, lines.start_x);
    EXPECT_EQ(whole.start_y, lines.start_y);
    for (int i = 0; i < whole.seg_count; i++) {
        SCOPED_TRACE(i);
        const path_seg &a = whole.segs[i], &b = lines.segs[i];
        EXPECT_TRUE(a.p0.x == b.p0.x && a.p0.y == b.p0.y && a.p3.x == b.p3.x && a.p3.y == b.p3.y);
        EXPECT_TRUE(a.p1.x == 0 && a.p1.y == 0 && a.p2.x == 0 && a.p2.y == 0);
        EXPECT_EQ(a.is_curve, 0);
        EXPECT_EQ(a.closes, 0);
    }
    path_free(&whole);
    path_free(&lines);
}

TEST(CubicPoint, BernsteinAtSixteenths) {
    path_seg s{{0, 0}, {0, 16}, {16, 16}, {16, 0}, 1};
    for (int k = 0; k <= 16; k++) {
        SCOPED_TRACE(k);
        // Oracle: de Casteljau's construction.
        double t = k / 16.0;
        auto lerp = [t](pt2 a, pt2 b) { return pt2{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; };
        pt2 a = lerp(s.p0, s.p1), b = lerp(s.p1, s.p2), c = lerp(s.p2, s.p3);
        pt2 d = lerp(a, b), e = lerp(b, c), f = lerp(d, e);
        pt2 p = cubic_point(s, k);
        EXPECT_NEAR(p.x, f.x, 1e-12);
        EXPECT_NEAR(p.y, f.y, 1e-12);
    }
    EXPECT_EQ(cubic_point(s, 0).x, 0);
    EXPECT_EQ(cubic_point(s, 16).x, 16);
    EXPECT_EQ(cubic_point(s, 8).x, 8);
    EXPECT_EQ(cubic_point(s, 8).y, 12);
}

TEST(PathBbox, DeviceBoxes) {
    struct row {
        const char* what;
        std::vector<path_seg> segs;
        mat6 m;
        dev_box expect;
    } rows[] = {
        // floor of the minimum, ceiling of the maximum plus one
        {"fractional", {{{0.2, 0.2}, {}, {}, {3.7, 1.0}, 0}}, {1, 0, 0, 1, 0, 0}, {0, 0, 5, 2}},
        // everything at (-5, -5): empty, collapsed on the far corner
        {"off the top left", {{{-5, -5}, {}, {}, {-5, -5}, 0}}, {1, 0, 0, 1, 0, 0}, {-4, -4, -4, -4}},
        // control points count although the curve stays inside
        {"control points", {{{10, 10}, {10, 40}, {20, 40}, {20, 10}, 1}}, {1, 0, 0, 1, 0, 0}, {10, 10, 21, 41}},
        // limited to the canvas
        {"clamped", {{{-30, -30}, {}, {}, {300, 300}, 0}}, {1, 0, 0, 1, 0, 0}, {0, 0, 100, 50}},
        // the matrix maps the points first
        {"scaled", {{{1, 1}, {}, {}, {2, 2}, 0}}, {10, 0, 0, -10, 0, 40}, {10, 20, 21, 31}},
        // no segments: the transformed origin
        {"empty path", {}, {1, 0, 0, 1, 7.5, 3}, {7, 3, 9, 4}},
        // coordinates far outside saturate instead of overflowing
        {"huge", {{{-1e300, -1e300}, {}, {}, {1e300, 1e300}, 0}}, {1, 0, 0, 1, 0, 0}, {0, 0, 100, 50}},
        // an infinite x makes y = 0 * inf + y not a number: no y, empty box
        {"infinite", {{{-kInf, 2}, {}, {}, {kInf, 3}, 0}}, {1, 0, 0, 1, 0, 0},
         {100, -(int64_t(1) << 62), 100, -(int64_t(1) << 62)}},
        // a point that is not a number takes no part
        {"one NaN", {{{kNaN, 2}, {}, {}, {4, 3}, 0}}, {1, 0, 0, 1, 0, 0}, {4, 3, 5, 4}},
        // nothing but NaN: empty, with bounds that are valid integers
        {"all NaN", {{{kNaN, kNaN}, {}, {}, {kNaN, kNaN}, 0}}, {1, 0, 0, 1, 0, 0},
         {-(int64_t(1) << 62), -(int64_t(1) << 62), -(int64_t(1) << 62), -(int64_t(1) << 62)}},
        // past the far side of the canvas: empty at the canvas edge
        {"off the bottom right", {{{200, 200}, {}, {}, {210, 210}, 0}}, {1, 0, 0, 1, 0, 0}, {100, 50, 100, 50}},
    };
    test_canvas tc(100, 50);
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        path_rec p;
        p.segs = const_cast<path_seg*>(r.segs.data());
        p.seg_count = int(r.segs.size());
        dev_box b;
        path_bbox_dev(&tc.cv, &p, r.m, &b);
        EXPECT_EQ(b.x0, r.expect.x0);
        EXPECT_EQ(b.y0, r.expect.y0);
        EXPECT_EQ(b.x1, r.expect.x1);
        EXPECT_EQ(b.y1, r.expect.y1);
    }
}

}  // namespace
}  // namespace sorvane
