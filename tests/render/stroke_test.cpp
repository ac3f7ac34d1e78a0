// Stroking: caps on a horizontal line, joins at a right angle and the
// miter limit, dash lengths and phase, closed subpaths joining at their
// start, the one-pixel thinnest line, a translucent stroke painted once
// where it overlaps itself, and hostile widths, limits and dash arrays.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "canvas_helper.h"

namespace sorvane {
namespace {

// Runs content on a fresh w x h canvas (identity CTM, y down) and returns
// the painted runs of row y.
struct stroked {
    test_canvas tc;
    test_ctx t;
    stroked(const std::string& content, int w = 40, int h = 40) : tc(w, h), t(tc) { t.run(content); }
};

TEST(Stroke, CapsOnAHorizontalLine) {
    // Width 4 from x 10 to 30 on y 20: rows 18..21 (sample lines 18.501 ..
    // 21.501 lie within 18..22); columns floor(x0) .. ceil(x1) - 1.
    struct row {
        const char* what;
        const char* content;
        const char* runs;  // of rows 18 to 21
    } rows[] = {
        {"butt", "4 w 0 J 10 20 m 30 20 l S", "10-29"},
        // the square cap adds half the width at both ends
        {"square", "4 w 2 J 10 20 m 30 20 l S", "8-31"},
        // a round cap reaches x0 - 1.32 on the outer rows, x0 - 1.94 on the inner
        {"round", "4 w 1 J 10 20 m 30 20 l S", "8-31"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        stroked s(r.content);
        EXPECT_EQ(s.tc.row(17), "");
        for (int y = 18; y <= 21; y++) EXPECT_EQ(s.tc.row(y), r.runs) << y;
        EXPECT_EQ(s.tc.row(22), "");
    }
    // Round caps are round: 10 wide, the outer row's sample line lies 4.499
    // from the axis, where the circle reaches 2.18 past the ends (columns
    // 7 to 32), against the square cap's full 5.
    stroked sq("10 w 2 J 10 20 m 30 20 l S"), rd("10 w 1 J 10 20 m 30 20 l S");
    EXPECT_EQ(sq.tc.row(15), "5-34");
    EXPECT_EQ(rd.tc.row(15), "7-32");
    EXPECT_EQ(rd.tc.row(20), "5-34");
}

TEST(Stroke, JoinsAndTheMiterLimit) {
    // A right-angle corner at (30, 10), width 4: the outer corner pixel
    // (31, 8) is painted by a miter, cut away by a bevel.
    struct row {
        const char* what;
        const char* content;
        bool corner;
    } rows[] = {
        {"miter", "4 w 0 j 10 10 m 30 10 l 30 30 l S", true},
        {"bevel", "4 w 2 j 10 10 m 30 10 l 30 30 l S", false},
        // the right angle's miter is 1.414 widths long: a limit of 1.4 bevels it
        {"miter over its limit", "4 w 0 j 1.4 M 10 10 m 30 10 l 30 30 l S", false},
        {"miter within its limit", "4 w 0 j 1.42 M 10 10 m 30 10 l 30 30 l S", true},
        // a limit below 1 counts as 1
        {"limit 0", "4 w 0 j 0 M 10 10 m 30 10 l 30 30 l S", false},
        {"limit 1e300", "4 w 0 j 1e300 M 10 10 m 30 10 l 30 30 l S", true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        stroked s(r.content);
        EXPECT_EQ(s.tc.painted(31, 8), r.corner);
        EXPECT_TRUE(s.tc.painted(30, 9));  // inside every join
    }
    // A sharp turn under a generous limit reaches far out; round joins stay
    // within half the width of the vertex.
    stroked sharp("4 w 0 j 50 M 5 10 m 35 12 l 5 14 l S", 60, 30);
    stroked round("4 w 1 j 5 10 m 35 12 l 5 14 l S", 60, 30);
    EXPECT_TRUE(sharp.tc.painted(45, 12));
    EXPECT_FALSE(round.tc.painted(38, 12));
    EXPECT_TRUE(round.tc.painted(36, 12));
}

TEST(Stroke, DashLengthsAndPhase) {
    struct row {
        const char* what;
        const char* content;
        const char* runs;  // row 20
    } rows[] = {
        {"4 on 2 off", "[4 2] 0 d 2 w 0 20.5 m 30 20.5 l S", "0-3 6-9 12-15 18-21 24-27"},
        {"phase 1", "[4 2] 1 d 2 w 0 20.5 m 30 20.5 l S", "0-2 5-8 11-14 17-20 23-26 29-29"},
        {"phase beyond the period", "[4 2] 7 d 2 w 0 20.5 m 30 20.5 l S", "0-2 5-8 11-14 17-20 23-26 29-29"},
        {"odd count repeats", "[3] 0 d 2 w 0 20.5 m 30 20.5 l S", "0-2 6-8 12-14 18-20 24-26"},
        // each subpath starts the pattern afresh
        {"two subpaths", "[4 2] 0 d 2 w 0 20.5 m 5 20.5 l 10 20.5 m 20 20.5 l S", "0-3 10-13 16-19"},
        // dashes run around a corner: 4 units on x, the rest down the side
        {"empty array is solid", "[] 0 d 2 w 0 20.5 m 30 20.5 l S", "0-29"},
        {"all zero is solid", "[0 0] 0 d 2 w 0 20.5 m 30 20.5 l S", "0-29"},
        {"a negative length is refused", "[4 -2] 0 d 2 w 0 20.5 m 30 20.5 l S", "0-29"},
        // zero-length dashes with round caps are dots
        {"dots", "[0 6] 0 d 2 w 1 J 3 20.5 m 20 20.5 l S", "2-3 8-9 14-15"},
        {"restored by Q", "q [4 2] 0 d Q 2 w 0 20.5 m 30 20.5 l S", "0-29"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        stroked s(r.content);
        EXPECT_EQ(s.tc.row(20), r.runs);
    }
}

TEST(Stroke, ClosedSubpathsJoinAtTheirStart) {
    // A square closed by h has a mitred corner at its start; the same points
    // left open end in two butt caps there, which leave the 2 x 2 pixels of
    // the corner's outer square unpainted.
    stroked closed("4 w 10 10 m 30 10 l 30 30 l 10 30 l h S");
    stroked rect("4 w 10 10 20 20 re S");
    stroked open("4 w 10 10 m 30 10 l 30 30 l 10 30 l 10 10 l S");
    EXPECT_TRUE(closed.tc.painted(8, 8));
    EXPECT_TRUE(rect.tc.same_pixels(closed.tc));
    EXPECT_FALSE(open.tc.painted(8, 8));
    EXPECT_FALSE(open.tc.painted(9, 9));
    EXPECT_TRUE(open.tc.painted(10, 9));
    EXPECT_TRUE(open.tc.painted(9, 10));
    // The inside stays empty.
    EXPECT_FALSE(closed.tc.painted(20, 20));
}

TEST(Stroke, ThinnestLineIsOnePixel) {
    struct row {
        const char* what;
        const char* content;
        int rows;  // painted rows in column 20
    } rows[] = {
        {"w 0", "0 w 0 20.5 m 40 20.5 l S", 1},
        {"w 0.1", "0.1 w 0 20.5 m 40 20.5 l S", 1},
        {"w 0 at scale 4", "4 0 0 4 0 0 cm 0 w 0 5.125 m 10 5.125 l S", 1},
        {"w 1 at scale 2 is two pixels", "2 0 0 2 0 0 cm 1 w 0 10 m 20 10 l S", 2},
        {"NaN width is the thinnest", "0e400 0e400 mul w 0 20.5 m 40 20.5 l S", 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        stroked s(r.content);
        int n = 0;
        for (int y = 0; y < 40; y++) n += s.tc.painted(20, y);
        EXPECT_EQ(n, r.rows);
    }
}

TEST(Stroke, TranslucentStrokePaintedOnce) {
    // A path crossing itself: where it overlaps, the pixel is blended once,
    // like every other pixel of the stroke.
    test_canvas tc(40, 40);
    test_ctx t(tc);
    t.ctx.gs.stroke_alpha = 0.5;
    t.run("6 w 1 j 5 5 m 35 35 l 35 5 l 5 35 l S");
    const uint8_t* cross = tc.px(20, 20);
    const uint8_t* plain = tc.px(10, 10);
    EXPECT_EQ(cross[0], plain[0]);
    EXPECT_EQ(cross[0], 127);
}

// A narrow opaque stroke is painted piece by piece, a translucent one as
// one outline: both must cover the same pixels. Random polylines of 300
// to 400 points with every join and cap, opaque against 99.9% opacity;
// the two differ only where rounding puts an inner corner on another side
// of a sample line.
TEST(Stroke, PiecesCoverWhatTheOutlineCovers) {
    std::mt19937_64 rng(17);
    auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
    for (int c = 0; c < 12; c++) {
        SCOPED_TRACE(c);
        stroke_style st;
        st.width = uni(0.5, 6);
        st.cap = static_cast<line_cap>(c % 3);
        st.join = static_cast<line_join>((c / 3) % 3);
        if (c % 4 == 3) {
            st.dash_count = 2;
            st.dash[0] = uni(1, 20);
            st.dash[1] = uni(1, 10);
        }
        path_rec p;
        path_line(&p, uni(0, 120), uni(0, 90));
        int n = 300 + int(rng() % 100);
        for (int k = 0; k < n; k++) path_line(&p, uni(0, 120), uni(0, 90));
        test_canvas opaque(120, 90), translucent(120, 90);
        const mat6 m{1, 0, 0, 1, 0, 0};
        raster_stroke(&opaque.cv, &p, m, st, 0, 0, 0, 1);
        raster_stroke(&translucent.cv, &p, m, st, 0, 0, 0, 0.999);
        int differ = 0;
        for (int y = 0; y < 90; y++)
            for (int x = 0; x < 120; x++) differ += opaque.painted(x, y) != translucent.painted(x, y);
        EXPECT_LE(differ, 120 * 90 / 1000);
        EXPECT_GT(opaque.count(), 120 * 90 / 4);
        path_free(&p);
    }
}

// The short way of filling a stroke's piece against raster_fill of the same
// closed path under the identity: every byte of the canvas alike, on white
// paper or where earlier paint already holds the colour (which the short
// way leaves alone), with and without clip runs.
struct piece_case {
    const char* what;
    pt2 c[4];
};

void fill_both(test_canvas& quick, test_canvas& full, const pt2* c, double r, double g, double b) {
    stroke_piece_fill(&quick.cv, c, r, g, b);
    path_rec p;
    add_polygon(&p, {c[0], c[1], c[2], c[3]});
    raster_fill(&full.cv, &p, mat6{1, 0, 0, 1, 0, 0}, 1, r, g, b, 1);
    path_free(&p);
}

// Canvas set-ups each case runs under: content run on both canvases first,
// then the alpha plane set to alpha (255: left as it is).
const struct {
    const char* what;
    const char* content;
    uint8_t alpha;
} kPieceGrounds[] = {
    {"white paper", "", 255},
    // black where the pieces fall: most of them change nothing
    {"painted black", "0 g 8 8 30 16 re f", 255},
    // black but for one step of red, or not opaque (a group's plane): the
    // short way must not take it for the colour
    {"painted almost black", "0.004 0 0 rg 8 8 30 16 re f", 255},
    {"painted black, alpha 254", "0 g 8 8 30 16 re f", 254},
    // a triangle's runs per row, and a box inside the canvas
    {"clip runs", "3 4 m 45 9 l 20 38 l h W n", 255},
    {"clip box", "12 9 20 14 re W n", 255},
};

template <class Ground>
void lay(const Ground& ground, test_canvas& tc, test_ctx& t) {
    t.run(ground.content);
    std::memset(tc.cv.alpha, ground.alpha, size_t(tc.cv.width) * size_t(tc.cv.height));
}

TEST(Stroke, PieceFillIsTheGeneralFill) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const piece_case cases[] = {
        {"rectangle on pixel corners", {{10, 10}, {20, 10}, {20, 15}, {10, 15}}},
        {"edges on sample lines", {{10.25, 10.501}, {20.5, 10.501}, {20.5, 14.501}, {10.25, 14.501}}},
        {"clockwise", {{10, 10.3}, {10, 15.7}, {20.2, 15.7}, {20.2, 10.3}}},
        // a piece of a small circle: 0.09 long, 2 wide, turned
        {"thin turned piece", {{19.95, 11.3}, {20.02, 11.36}, {21.31, 9.83}, {21.24, 9.77}}},
        // a round join's wedge: a triangle repeats its last corner
        {"join wedge", {{20.4, 12.6}, {21.39, 12.75}, {21.38, 12.84}, {21.38, 12.84}}},
        {"sliver on a column line", {{20, 10.2}, {20.05, 10.2}, {20.05, 19.8}, {20, 19.8}}},
        {"no width on a column line", {{20, 10}, {20, 20}, {20, 20}, {20, 10}}},
        {"a point", {{20.5, 12.5}, {20.5, 12.5}, {20.5, 12.5}, {20.5, 12.5}}},
        // folded: four crossings on a row, walked by the nonzero rule
        {"bow tie", {{10, 10}, {30, 20.2}, {30, 10}, {10, 20.2}}},
        {"folded corner", {{10, 10}, {30, 10}, {12, 10.9}, {28, 11.7}}},
        {"wider than the test's limit", {{-30, 11}, {90, 14}, {90, 16}, {-30, 13}}},
        {"off the left and top", {{-8, -6}, {-2, -6}, {-2, -1}, {-8, -1}}},
        {"over the right and bottom edges", {{44.5, 36.5}, {60, 36.5}, {60, 50}, {44.5, 50}}},
        {"beyond the right edge", {{48, 10}, {52, 10}, {52, 20}, {48, 20}}},
        {"near the far limit", {{-9.9e14, 10}, {30, 10.5}, {30, 12.5}, {-9.9e14, 12}}},
        {"huge corner", {{-1e16, 10}, {30, 10.5}, {30, 12.5}, {-1e16, 12}}},
        {"huge y", {{10, -1e300}, {11, -1e300}, {11, 20}, {10, 20}}},
        {"NaN corner", {{10, 10}, {nan, 10}, {20, 20}, {10, 20}}},
        {"infinite corner", {{10, 10}, {inf, 10}, {20, 20}, {10, 20}}},
    };
    for (const auto& ground : kPieceGrounds)
        for (const piece_case& pc : cases) {
            SCOPED_TRACE(std::string(ground.what) + ": " + pc.what);
            test_canvas quick(48, 40), full(48, 40);
            test_ctx tq(quick), tf(full);
            lay(ground, quick, tq);
            lay(ground, full, tf);
            fill_both(quick, full, pc.c, 0, 0, 0);
            EXPECT_TRUE(quick.same_pixels(full));
        }
}

// Thousands of random small pieces laid over each other as a thin curve
// lays them, with wedges and a few wide ones, in one colour and then a
// second: the canvases agree after every piece's turn.
TEST(Stroke, RandomPiecesFillAsTheGeneralFill) {
    std::mt19937_64 rng(26);
    auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
    for (const auto& ground : kPieceGrounds) {
        SCOPED_TRACE(ground.what);
        test_canvas quick(48, 40), full(48, 40);
        test_ctx tq(quick), tf(full);
        lay(ground, quick, tq);
        lay(ground, full, tf);
        for (int k = 0; k < 3000; k++) {
            // pieces around a few centres, so that most fall on paint
            pt2 a{uni(-2, 50), uni(-2, 42)};
            double turn = uni(0, 6.3), len = k % 50 == 0 ? uni(0, 80) : uni(0, 1.5), h = uni(0.3, 2);
            pt2 d{std::cos(turn), std::sin(turn)}, n{-d.y * h, d.x * h};
            pt2 b{a.x + d.x * len, a.y + d.y * len};
            pt2 c[4] = {{a.x + n.x, a.y + n.y}, {b.x + n.x, b.y + n.y}, {b.x - n.x, b.y - n.y}, {a.x - n.x, a.y - n.y}};
            if (k % 3 == 0) c[3] = c[2];  // a wedge
            double grey = k < 2000 ? 0 : 0.5;
            fill_both(quick, full, c, grey, grey, grey);
            if (!quick.same_pixels(full)) {
                ADD_FAILURE() << "piece " << k << " at " << a.x << ", " << a.y;
                break;
            }
        }
    }
}

TEST(Stroke, HostileStylesEndCleanly) {
    struct row {
        const char* what;
        const char* content;
    } rows[] = {
        {"huge width covers the canvas", "1e300 w 5 5 m 30 30 l S"},
        {"1e300 ends", "-1e300 5 m 1e300 5 l S"},
        {"huge matrix", "1e300 0 0 1e300 0 0 cm 0 0 m 1 1 l S"},
        {"degenerate matrix", "0 0 0 0 0 0 cm 0 0 m 10 10 l S"},
        {"tiny dashes on a long line", "[1e-6 1e-6] 0 d 0 0 m 1e7 0 l S"},
        {"round joins on a wide curve", "1e6 w 1 j 1 J 0 0 m 10 40 30 -10 40 40 c S"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        test_canvas tc(48, 40);
        tc.cv.work_left = 2000000;
        test_ctx t(tc);
        t.run(r.content);
        EXPECT_LE(tc.count(), 48 * 40);
    }
    stroked wide("1e300 w 5 5 m 30 30 l S", 48, 40);
    EXPECT_EQ(wide.tc.count(), 48 * 40);
    // Tiny dashes run until the page's work runs out, and stop there.
    test_canvas tc(48, 40);
    tc.cv.work_left = 100000;
    test_ctx t(tc);
    t.run("[1e-6 1e-6] 0 d 0 10 m 1e7 10 l S");
    EXPECT_EQ(tc.cv.work_left, 0);
}

}  // namespace
}  // namespace sorvane
