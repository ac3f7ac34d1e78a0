// The scan-line fill and pixel blending: the fill rules on small exact
// shapes, the blend arithmetic, and pixel-for-pixel sameness with the plain
// per-row pass over every segment on thousands of random paths, filled from
// their segments and from their cubics flattened beforehand, and on the
// outlines of the fallback fonts under many matrices.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

#include "canvas_helper.h"
#include "fill_reference.h"
#include "text/text.h"

namespace sorvane {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const mat6 kIdentity{1, 0, 0, 1, 0, 0};


path_rec rect_path(double x0, double y0, double x1, double y1) {
    path_rec p;
    add_polygon(&p, {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
    return p;
}

TEST(Fill, RectanglesPaintEveryTouchedPixel) {
    struct row {
        const char* what;
        double x0, y0, x1, y1;
        int count;
        const char* row15;
    } rows[] = {
        // integer corners: columns and rows 10..19
        {"exact", 10, 10, 20, 20, 100, "10-19"},
        // a pixel the span touches is painted; rows are sampled at y + 0.501
        {"inset", 10.2, 10.2, 19.8, 19.8, 100, "10-19"},
        // the sample line lies 0.001 below the centre: y = 10.5 still covers row 10
        {"half rows", 3, 10.5, 5, 12.501, 2 * 2, ""},
        // the top edge exactly on row 10's sample line counts; the bottom one does not
        {"on the sample line", 3, 10 + 0.5 + 0.001, 5, 12 + 0.5 + 0.001, 2 * 2, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        test_canvas tc(40, 40);
        path_rec p = rect_path(r.x0, r.y0, r.x1, r.y1);
        raster_fill(&tc.cv, &p, kIdentity, 1, 0, 0, 0, 1);
        EXPECT_EQ(tc.count(), r.count);
        EXPECT_EQ(tc.row(15), r.row15);
        if (r.x0 == 3) {
            EXPECT_EQ(tc.row(10), "3-4");
            EXPECT_EQ(tc.row(11), "3-4");
            EXPECT_EQ(tc.row(12), "");
        }
        path_free(&p);
    }
}

TEST(Fill, WindingRules) {
    auto square = [](path_rec* p, double a, double b, bool reversed) {
        if (reversed)
            add_polygon(p, {{a, a}, {a, b}, {b, b}, {b, a}});
        else
            add_polygon(p, {{a, a}, {b, a}, {b, b}, {a, b}});
    };
    struct row {
        const char* what;
        bool inner_reversed;
        int nonzero;
        bool hole;
    } rows[] = {
        {"same direction, nonzero fills both", false, 1, false},
        {"same direction, even-odd leaves the hole", false, 0, true},
        {"opposite directions, nonzero leaves the hole", true, 1, true},
        {"opposite directions, even-odd leaves the hole", true, 0, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        test_canvas tc(40, 40);
        path_rec p;
        square(&p, 0, 30, false);
        square(&p, 10, 20, r.inner_reversed);
        raster_fill(&tc.cv, &p, kIdentity, r.nonzero, 0, 0, 0, 1);
        EXPECT_EQ(tc.count(), r.hole ? 900 - 100 : 900);
        EXPECT_EQ(tc.row(15), r.hole ? "0-9 20-29" : "0-29");
        path_free(&p);
    }
}

TEST(Fill, OpenSubpathsAreClosed) {
    // Down the left side, along the bottom, half way up the right: a fill
    // closes it with a line back to the start (10, 10), as PDF fills do.
    path_rec p;
    p.cur_x = p.start_x = 10;
    p.cur_y = p.start_y = 10;
    p.has_cur = 1;
    path_line(&p, 10, 20);
    path_line(&p, 30, 20);
    path_line(&p, 30, 15);
    // A second subpath that is closed already adds no edge: a triangle.
    p.cur_x = p.start_x = 32;
    p.cur_y = p.start_y = 30;
    path_line(&p, 38, 30);
    path_line(&p, 35, 36);
    path_line(&p, 32, 30);
    test_canvas nz(40, 40), eo(40, 40), shut(40, 40);
    raster_fill(&nz.cv, &p, kIdentity, 1, 0, 0, 0, 1);
    raster_fill(&eo.cv, &p, kIdentity, 0, 0, 0, 0, 1);
    path_rec closed;
    closed.cur_x = closed.start_x = 10;
    closed.cur_y = closed.start_y = 10;
    closed.has_cur = 1;
    for (pt2 q : {pt2{10, 20}, pt2{30, 20}, pt2{30, 15}, pt2{10, 10}}) path_line(&closed, q.x, q.y);
    raster_fill(&shut.cv, &closed, kIdentity, 1, 0, 0, 0, 1);
    // Rows above y = 15 end on the closing diagonal, not at the box's edge.
    for (int y : {12, 14, 17, 19}) {
        SCOPED_TRACE(y);
        EXPECT_EQ(nz.row(y), shut.row(y));
        EXPECT_EQ(eo.row(y), shut.row(y));
    }
    EXPECT_EQ(nz.row(17), "10-29");
    EXPECT_NE(nz.row(12), "10-30");
    EXPECT_EQ(nz.row(33), eo.row(33));
    EXPECT_NE(nz.row(33), "");
    path_free(&p);
    path_free(&closed);
}

TEST(Fill, ClipAndEmptyClip) {
    test_canvas tc(100, 100);
    tc.cv.clip = {0, 0, 5, 100};
    path_rec p = rect_path(-10, 2, 50, 8);
    raster_fill(&tc.cv, &p, kIdentity, 1, 0, 0, 0, 1);
    EXPECT_EQ(tc.row(4), "0-4");
    EXPECT_EQ(tc.count(), 5 * 6);

    test_canvas te(100, 100);
    te.cv.clip_empty = 1;
    raster_fill(&te.cv, &p, kIdentity, 1, 0, 0, 0, 1);
    EXPECT_EQ(te.count(), 0);
    path_free(&p);
}

TEST(Fill, HostileCoordinates) {
    struct row {
        const char* what;
        double x0, y0, x1, y1;
        mat6 m;
        int count;
    } rows[] = {
        // far beyond the canvas on every side: the whole canvas
        {"1e300", -1e300, -1e300, 1e300, 1e300, kIdentity, 30 * 20},
        // a CTM that overflows to infinity: no x survives the crossing formula
        {"overflowing matrix", 0, 0, 10, 10, {1e308, 0, 0, 1e308, 0, 0}, 0},
        {"infinite", -kInf, 2, kInf, 4, kIdentity, 0},
        {"NaN", kNaN, kNaN, 5, 5, kIdentity, 0},
        // zero matrix: every point at the origin
        {"degenerate", 0, 0, 10, 10, {0, 0, 0, 0, 3, 3}, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        test_canvas tc(30, 20), ref(30, 20);
        path_rec p = rect_path(r.x0, r.y0, r.x1, r.y1);
        raster_fill(&tc.cv, &p, r.m, 1, 0, 0, 0, 1);
        reference_fill(&ref.cv, &p, r.m, 1, 0, 0, 0, 1);
        EXPECT_EQ(tc.count(), r.count);
        EXPECT_TRUE(tc.same_pixels(ref));
        path_free(&p);
    }
}

TEST(BlendPx, Arithmetic) {
    struct row {
        const char* what;
        uint8_t d[4];  // destination r g b alpha
        double src[3], opacity;
        uint8_t expect[4];
    } rows[] = {
        // half white over black on an opaque page: 127.5 truncates
        {"half over black", {0, 0, 0, 255}, {1, 1, 1}, 0.5, {127, 127, 127, 255}},
        {"opaque", {10, 20, 30, 255}, {1, 0.5, 0.2}, 1, {255, 127, 51, 255}},
        // opacity above 1 counts as 1
        {"over one", {10, 20, 30, 255}, {0, 0, 1}, 7, {0, 0, 255, 255}},
        // no opacity, no change
        {"zero", {10, 20, 30, 255}, {0, 0, 0}, 0, {10, 20, 30, 255}},
        {"negative", {10, 20, 30, 255}, {0, 0, 0}, -1, {10, 20, 30, 255}},
        {"NaN", {10, 20, 30, 255}, {0, 0, 0}, kNaN, {10, 20, 30, 255}},
        // a transparent pixel takes the source colour at the source alpha
        {"over transparent", {200, 200, 200, 0}, {1, 0, 0.5}, 0.5, {255, 0, 127, 127}},
        // resulting alpha below 1e-6: the colour is the source's, alpha 0
        {"nearly nothing", {200, 200, 200, 0}, {1, 0, 0.5}, 1e-7, {255, 0, 127, 0}},
        // out-of-range components are pulled into a byte
        {"wild source", {10, 20, 30, 255}, {2, -1, kNaN}, 1, {255, 0, 0, 255}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        test_canvas tc(2, 2);
        uint8_t* p = tc.cv.rgb + 3 * 3;
        p[0] = r.d[0], p[1] = r.d[1], p[2] = r.d[2];
        tc.cv.alpha[3] = r.d[3];
        blend_px(&tc.cv, 1, 1, r.src[0], r.src[1], r.src[2], r.opacity);
        EXPECT_EQ(p[0], r.expect[0]);
        EXPECT_EQ(p[1], r.expect[1]);
        EXPECT_EQ(p[2], r.expect[2]);
        EXPECT_EQ(tc.cv.alpha[3], r.expect[3]);
    }
    // Semi-transparent destination: ((c_d/255)*a_d*(1-a) + c_s*a) / a_o * 255.
    test_canvas tc(1, 1);
    tc.cv.rgb[0] = 100;
    tc.cv.alpha[0] = 128;
    blend_px(&tc.cv, 0, 0, 1, 1, 1, 0.25);
    double ad = 128 / 255.0, ao = 0.75 * ad + 0.25;
    EXPECT_EQ(tc.cv.rgb[0], uint8_t(((100 / 255.0) * ad * 0.75 + 0.25) / ao * 255));
    EXPECT_EQ(tc.cv.alpha[0], uint8_t(ao * 255));
    // Outside the canvas nothing happens.
    test_canvas out(2, 2);
    for (auto [x, y] : {std::pair{-1, 0}, {0, -1}, {2, 0}, {0, 2}}) blend_px(&out.cv, x, y, 0, 0, 0, 1);
    EXPECT_EQ(out.count(), 0);
}

TEST(XsecCmp, OrdersByX) {
    xsec a{1, 1}, b{2, -1}, c{1, -1};
    EXPECT_EQ(xsec_cmp(&a, &b), -1);
    EXPECT_EQ(xsec_cmp(&b, &a), 1);
    EXPECT_EQ(xsec_cmp(&a, &c), 0);
}

// ---------------------------------------------------------------- sameness with the oracle

struct random_scene {
    std::mt19937_64 rng;
    explicit random_scene(uint64_t seed) : rng(seed) {}

    double uni(double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); }
    int pick(int n) { return int(rng() % uint64_t(n)); }

    // Coordinates chosen to land on pixel edges, centres and sample lines
    // as often as between them, with the odd hostile value.
    double coord(double lo, double hi) {
        switch (pick(24)) {
        case 0: return std::floor(uni(lo, hi));
        case 1: return std::floor(uni(lo, hi)) + 0.5;
        case 2: return std::floor(uni(lo, hi)) + 0.5 + 0.001;
        case 3: return pick(2) ? 1e300 : -1e300;
        case 4: return pick(3) == 0 ? kNaN : pick(2) ? kInf : -kInf;
        case 5: return pick(2) ? 1e12 : -1e12;
        default: return uni(lo, hi);
        }
    }
    pt2 point(bool hostile) {
        if (!hostile) return {uni(-8, 48), uni(-8, 40)};
        return {coord(-8, 48), coord(-8, 40)};
    }
    mat6 matrix() {
        switch (pick(8)) {
        case 0: return kIdentity;
        case 1: {
            double s = uni(0.3, 3);
            return {s, 0, 0, -s, uni(-5, 10), uni(20, 40)};
        }
        case 2: {
            double a = uni(0, 6.3), s = uni(0.5, 2);
            return {s * std::cos(a), s * std::sin(a), -s * std::sin(a), s * std::cos(a), 20, 16};
        }
        case 3: return {uni(-2, 2), uni(-2, 2), uni(-2, 2), uni(-2, 2), uni(0, 40), uni(0, 30)};
        case 4: return {0, 0, 0, 0, uni(0, 40), uni(0, 30)};
        case 5: return {1e300, 0, 0, 1e300, 0, 0};
        case 6: return {1e-9, 0, 0, 1e-9, uni(0, 40), uni(0, 30)};
        default: return {1, 0, uni(-1, 1), 1, 0, 0};
        }
    }
    void path(path_rec* p, bool hostile, int max_segs) {
        int subpaths = 1 + pick(3);
        for (int s = 0; s < subpaths; s++) {
            pt2 start = point(hostile);
            p->cur_x = p->start_x = start.x;
            p->cur_y = p->start_y = start.y;
            p->has_cur = 1;
            int n = 1 + pick(max_segs);
            for (int i = 0; i < n; i++) {
                pt2 q = point(hostile);
                if (pick(3) == 0) {
                    pt2 c1 = point(hostile), c2 = point(hostile);
                    path_cubic(p, c1.x, c1.y, c2.x, c2.y, q.x, q.y);
                } else {
                    path_line(p, q.x, q.y);
                }
            }
            if (pick(4) != 0) path_line(p, start.x, start.y);  // most outlines are closed
        }
    }
    dev_box clip(int w, int h) {
        switch (pick(6)) {
        case 0: {
            int64_t x0 = pick(w), y0 = pick(h);
            return {x0, y0, x0 + pick(w), y0 + pick(h)};
        }
        case 1: return {-5, -5, w + 5, h + 5};
        case 2: return {pick(w), pick(h), pick(w), pick(h)};  // possibly inverted
        default: return {0, 0, w, h};
        }
    }
    double opacity() {
        switch (pick(6)) {
        case 0: return 0.5;
        case 1: return 0.3;
        case 2: return 1.5;
        default: return 1;
        }
    }
};

void randomize_background(random_scene& rs, test_canvas& tc) {
    size_t n = size_t(tc.cv.width) * tc.cv.height;
    for (size_t i = 0; i < n * 3; i++) tc.cv.rgb[i] = uint8_t(rs.rng());
    for (size_t i = 0; i < n; i++) tc.cv.alpha[i] = rs.pick(2) ? 255 : uint8_t(rs.rng());
}

TEST(FillOracle, RandomPathsPaintTheSamePixels) {
    const int W = 40, H = 32;
    random_scene rs(20240611);
    for (int c = 0; c < 3000; c++) {
        SCOPED_TRACE(c);
        test_canvas ours(W, H), ref(W, H);
        if (rs.pick(3) == 0) {
            randomize_background(rs, ours);
            std::memcpy(ref.cv.rgb, ours.cv.rgb, size_t(W) * H * 3);
            std::memcpy(ref.cv.alpha, ours.cv.alpha, size_t(W) * H);
        }
        // Several fills on one canvas, so that the rasteriser's reused
        // tables meet paths of other sizes.
        int fills = 1 + rs.pick(3);
        for (int f = 0; f < fills; f++) {
            path_rec p;
            rs.path(&p, rs.pick(4) == 0, c % 50 == 0 ? 300 : 8);
            mat6 m = rs.matrix();
            dev_box clip = rs.clip(W, H);
            int empty = rs.pick(20) == 0;
            ours.cv.clip = ref.cv.clip = clip;
            ours.cv.clip_empty = ref.cv.clip_empty = empty;
            int nonzero = rs.pick(2);
            double r = rs.uni(0, 1), g = rs.uni(0, 1), b = rs.uni(0, 1), a = rs.opacity();
            // Grey half the time: opaque grey fills take their own span path.
            if (rs.pick(2)) g = b = r;
            raster_fill(&ours.cv, &p, m, nonzero, r, g, b, a);
            reference_fill(&ref.cv, &p, m, nonzero, r, g, b, a);
            path_free(&p);
        }
        ASSERT_TRUE(ours.same_pixels(ref));
    }
}

TEST(FillOracle, RowsPastTheCrossingCap) {
    // 36000 thin rectangles of mixed orientation across a 6-row canvas give
    // 72000 crossings on rows 3-5 and fewer above; the rows past 65536 lose
    // their last crossings in path order, under either rule.
    const int W = 64, H = 6;
    random_scene rs(7);
    path_rec p;
    for (int i = 0; i < 36000; i++) {
        double x = rs.uni(-2, 62), w = rs.uni(0.05, 3), y0 = rs.uni(-1, 2), y1 = rs.uni(5.6, 7);
        if (i % 5 == 0) y0 = 2.7;  // rows 0-2 have fewer crossings than rows 3-5
        if (rs.pick(2))
            add_polygon(&p, {{x, y0}, {x + w, y0}, {x + w, y1}, {x, y1}});
        else
            add_polygon(&p, {{x, y0}, {x, y1}, {x + w, y1}, {x + w, y0}});
    }
    for (int nonzero = 0; nonzero < 2; nonzero++) {
        SCOPED_TRACE(nonzero);
        test_canvas ours(W, H), ref(W, H);
        raster_fill(&ours.cv, &p, kIdentity, nonzero, 0.2, 0.4, 0.6, 0.5);
        reference_fill(&ref.cv, &p, kIdentity, nonzero, 0.2, 0.4, 0.6, 0.5);
        EXPECT_TRUE(ours.same_pixels(ref));
    }
    path_free(&p);
}

// ---------------------------------------------------------------- paths flattened beforehand

// A path prepared for raster_fill_flat, owning its arrays.
struct flat_copy {
    std::vector<flat_curve> curves;
    std::vector<pt2> points;
    flat_path flat{};
    explicit flat_copy(const path_rec* p) {
        int n = 0;
        for (int i = 0; i < p->seg_count; i++) n += p->segs[i].is_curve;
        curves.resize(size_t(n));
        points.resize(size_t(4 * p->seg_count + 1));
        flatten_curves(p, curves.data());
        flat = {p, curves.data(), points.data(), flat_points(p, points.data())};
    }
};

// The same double, bit for bit; any NaN is as good as another, since the
// fill drops what is not a number whatever its bits.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0 || (a != a && b != b); }

TEST(FlatPath, PointsAreTheFillsOwn) {
    random_scene rs(99);
    for (int c = 0; c < 200; c++) {
        SCOPED_TRACE(c);
        path_rec p;
        rs.path(&p, rs.pick(2) == 0, 12);
        flat_copy f(&p);
        size_t curve = 0;
        for (int i = 0; i < p.seg_count; i++) {
            const path_seg& s = p.segs[i];
            if (!s.is_curve) continue;
            const flat_curve& fc = f.curves[curve++];
            bool finite = true;
            for (int k = 0; k <= 17; k++) {
                pt2 q = cubic_point(s, k < 17 ? k : 16);
                ASSERT_TRUE(same_bits(fc.x[k], q.x) && same_bits(fc.y[k], q.y)) << k;
                finite = finite && std::isfinite(q.x) && std::isfinite(q.y);
                if (finite) {
                    EXPECT_TRUE(fc.box.x0 <= q.x && q.x <= fc.box.x1 && fc.box.y0 <= q.y && q.y <= fc.box.y1);
                }
            }
            // A box over points that are not all finite is never trusted.
            if (!finite) {
                EXPECT_TRUE(std::isnan(fc.box.x0));
            }
        }
        // The box points: every end and control point of the segments, each
        // one either kept or equal to the one kept before it.
        int kept = 0;
        auto seen = [&](pt2 q) {
            for (int j = 0; j < f.flat.point_count; j++)
                if (same_bits(f.points[j].x, q.x) && same_bits(f.points[j].y, q.y)) return true;
            return false;
        };
        for (int i = 0; i < p.seg_count; i++) {
            const path_seg& s = p.segs[i];
            EXPECT_TRUE(seen(s.p0) && seen(s.p3));
            if (s.is_curve) {
                EXPECT_TRUE(seen(s.p1) && seen(s.p2));
            }
            kept += s.is_curve ? 4 : 2;
        }
        EXPECT_LE(f.flat.point_count, kept);
        path_free(&p);
    }
}

// Paths with points right at pixel edges, centres and sample lines, among
// them the edge of the quick row lookup (1e9), values just either side of
// zero and around the first sample line.
struct edge_scene : random_scene {
    using random_scene::random_scene;
    double near_edge(double lo, double hi) {
        switch (pick(10)) {
        case 0: return std::floor(uni(lo, hi)) + 0.5 + 0.001;
        case 1: return std::nextafter(std::floor(uni(lo, hi)) + 0.5 + 0.001, 0.0);
        case 2: return std::nextafter(std::floor(uni(lo, hi)) + 0.5 + 0.001, 1e9);
        case 3: return pick(2) ? 1e9 : std::nextafter(1e9, 0.0);
        case 4: return pick(2) ? -0.0 : std::nextafter(0.0, -1.0);
        case 5: return 0.499 + pick(3) * std::ldexp(1, -30);
        case 6: return uni(-0.6, 0.6);  // around the first row's sample line
        default: return coord(lo, hi);
        }
    }
    void path(path_rec* p, int max_segs) {
        int n = 1 + pick(max_segs);
        pt2 start{near_edge(-8, 48), near_edge(-8, 40)};
        p->cur_x = p->start_x = start.x;
        p->cur_y = p->start_y = start.y;
        p->has_cur = 1;
        for (int i = 0; i < n; i++) {
            pt2 q{near_edge(-8, 48), near_edge(-8, 40)};
            if (pick(2)) {
                path_cubic(p, near_edge(-8, 48), near_edge(-8, 40), near_edge(-8, 48), near_edge(-8, 40), q.x, q.y);
            } else {
                path_line(p, q.x, q.y);
            }
        }
        path_line(p, start.x, start.y);
    }
};

// A cubic whose control points lie on or just above a sample line can
// still have a point below it: each point is a sum of four rounded
// products. Closed upwards, so that nothing else reaches that row, the
// shape's only crossings there come from that rounding; passing the cubic
// over because of its control points alone would lose them.
TEST(FillOracle, CubicPointsRoundingPastTheirControlPoints) {
    auto down = [](double v, int ulps) {
        for (int i = 0; i < ulps; i++) v = std::nextafter(v, 0.0);
        return v;
    };
    int cases = 0;
    for (int row = 1; row < 40; row++) {
        double t = row + 0.5 + 0.001;
        for (int u2 = 0; u2 < 8; u2++)
            for (int u3 = 0; u3 < 8; u3++) {
                path_rec p;
                p.cur_x = p.start_x = 2;
                p.cur_y = p.start_y = t;
                p.has_cur = 1;
                path_cubic(&p, 9, t, 19, down(t, u2), 27, down(t, u3));
                bool past = false;
                for (int k = 0; k <= 16; k++) past = past || cubic_point(p.segs[0], k).y > t;
                if (!past) {
                    path_free(&p);
                    continue;
                }
                path_line(&p, 27, t - 1.5);
                path_line(&p, 2, t - 1.5);
                path_line(&p, 2, t);
                SCOPED_TRACE(testing::Message() << "row " << row << ", " << u2 << " and " << u3 << " ulps");
                cases++;
                flat_copy flat(&p);
                test_canvas plain(30, 44), ours(30, 44), ref(30, 44);
                raster_fill(&plain.cv, &p, kIdentity, 1, 0, 0, 0, 1);
                raster_fill_flat(&ours.cv, flat.flat, kIdentity, 1, 0, 0, 0, 1);
                reference_fill(&ref.cv, &p, kIdentity, 1, 0, 0, 0, 1);
                EXPECT_NE(ref.row(row), "");
                EXPECT_TRUE(plain.same_pixels(ref));
                EXPECT_TRUE(ours.same_pixels(ref));
                path_free(&p);
            }
    }
    EXPECT_GT(cases, 10);
}

TEST(FillOracle, FlatPathsPaintTheSamePixels) {
    const int W = 40, H = 32;
    random_scene rs(20250101);
    edge_scene es(77);
    for (int c = 0; c < 3000; c++) {
        SCOPED_TRACE(c);
        test_canvas ours(W, H), plain(W, H), ref(W, H);
        if (rs.pick(3) == 0) {
            randomize_background(rs, ours);
            std::memcpy(ref.cv.rgb, ours.cv.rgb, size_t(W) * H * 3);
            std::memcpy(ref.cv.alpha, ours.cv.alpha, size_t(W) * H);
            std::memcpy(plain.cv.rgb, ours.cv.rgb, size_t(W) * H * 3);
            std::memcpy(plain.cv.alpha, ours.cv.alpha, size_t(W) * H);
        }
        int fills = 1 + rs.pick(3);
        for (int f = 0; f < fills; f++) {
            path_rec p;
            if (c % 2)
                es.path(&p, 10);
            else
                rs.path(&p, rs.pick(4) == 0, c % 50 == 0 ? 300 : 8);
            flat_copy flat(&p);
            mat6 m = rs.matrix();
            dev_box clip = rs.clip(W, H);
            int empty = rs.pick(20) == 0;
            for (test_canvas* tc : {&ours, &plain, &ref}) {
                tc->cv.clip = clip;
                tc->cv.clip_empty = empty;
            }
            int nonzero = rs.pick(2);
            double r = rs.uni(0, 1), g = rs.uni(0, 1), b = rs.uni(0, 1), a = rs.opacity();
            raster_fill_flat(&ours.cv, flat.flat, m, nonzero, r, g, b, a);
            raster_fill(&plain.cv, &p, m, nonzero, r, g, b, a);
            reference_fill(&ref.cv, &p, m, nonzero, r, g, b, a);
            path_free(&p);
        }
        ASSERT_TRUE(ours.same_pixels(ref));
        ASSERT_TRUE(plain.same_pixels(ref));
    }
}

// A tall raster: rows in the hundreds of thousands would be out of bounds,
// so sample lines far down are reached by a matrix moving a path there.
TEST(FillOracle, FlatPathsFarDown) {
    edge_scene es(5);
    for (int c = 0; c < 300; c++) {
        SCOPED_TRACE(c);
        test_canvas ours(24, 2000), ref(24, 2000);
        path_rec p;
        es.path(&p, 6);
        flat_copy flat(&p);
        double s = es.uni(0.5, 40);
        mat6 m{es.uni(-1, 1), 0, es.uni(-1, 1), s, 0, es.uni(-300, 1500)};
        int nonzero = es.pick(2);
        raster_fill_flat(&ours.cv, flat.flat, m, nonzero, 0.1, 0.2, 0.3, 0.6);
        reference_fill(&ref.cv, &p, m, nonzero, 0.1, 0.2, 0.3, 0.6);
        path_free(&p);
        ASSERT_TRUE(ours.same_pixels(ref));
    }
}

// The glyph outlines of the fallback fonts, the paths the flattened fill is
// made for, at sizes from 3 to 90 pixels per em, upright, flipped, turned
// and slanted, at fractional positions, inside a clip that cuts some of
// them, opaque and translucent.
TEST(FillOracle, GlyphOutlinesPaintTheSamePixels) {
    load_font_files();
    random_scene rs(314);
    const int W = 96, H = 96;
    for (int font = 0; font < 3; font++) {
        for (int gid = 1; gid < 700; gid++) {
            glyph_pt* pts;
            uint16_t* ends;
            int np, nc, comp;
            if (!tf_glyph_outline(g_font_files[font], g_font_lens[font], uint16_t(gid), &pts, &np, &ends, &nc, &comp))
                continue;
            path_seg segs[512];
            path_rec p;
            p.segs = segs;
            p.seg_count = tf_outline_segs(pts, np, ends, nc, segs);
            std::free(pts);
            std::free(ends);
            SCOPED_TRACE(testing::Message() << "font " << font << " glyph " << gid);
            flat_copy flat(&p);
            double px = rs.pick(4) == 0 ? rs.uni(40, 90) : rs.uni(3, 30);
            double k = px / 2048, a = rs.uni(0, 6.3), sl = rs.pick(3) == 0 ? rs.uni(-0.4, 0.4) : 0;
            mat6 m;
            switch (rs.pick(4)) {
            case 0: m = {k, 0, 0, k, 0, 0}; break;
            case 1: m = {k * std::cos(a), k * std::sin(a), -k * std::sin(a), k * std::cos(a), 0, 0}; break;
            default: m = {k, 0, k * sl, -k, 0, 0};
            }
            m.e = rs.uni(8, 40);
            m.f = rs.uni(30, 70);
            test_canvas ours(W, H), ref(W, H);
            if (rs.pick(3) == 0) ours.cv.clip = ref.cv.clip = {int64_t(rs.pick(40)), int64_t(rs.pick(40)), 70, 80};
            double op = rs.pick(3) == 0 ? 0.5 : 1;
            raster_fill_flat(&ours.cv, flat.flat, m, 1, 0, 0, 0, op);
            reference_fill(&ref.cv, &p, m, 1, 0, 0, 0, op);
            ASSERT_TRUE(ours.same_pixels(ref));
        }
    }
}

}  // namespace
}  // namespace sorvane
