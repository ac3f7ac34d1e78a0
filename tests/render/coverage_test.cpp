// The coverage rasteriser: exact coverage of simple shapes, both fill
// rules where subpaths overlap or cut holes, soft clips, thin strokes,
// accumulators under a million edges in one pixel, and hostile
// coordinates under the page's work bound; the row sums against their
// plain running-sum loop.
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <random>
#include <vector>

#include "canvas_helper.h"
#include "pdfcore/pdf_builder.h"
#include "render/sweep.h"

namespace sorvane {
namespace {

const mat6 kIdentity{1, 0, 0, 1, 0, 0};

// The coverage raster_coverage hands over, per pixel (0 where nothing came).
struct cover_map : coverage_sink {
    int w, h;
    std::vector<int> cover;
    int64_t last_y = -1;
    bool ordered = true;  // rows came increasing
    cover_map(int w_, int h_) : w(w_), h(h_), cover(size_t(w_) * h_, 0) {}
    void row_cover(int64_t y, int64_t x0, int64_t n, const uint8_t* c) override {
        ordered = ordered && y > last_y && x0 >= 0 && x0 + n <= w && y < h;
        last_y = y;
        for (int64_t k = 0; k < n; k++) cover[size_t(y * w + x0 + k)] = c[k];
    }
    int at(int x, int y) const { return cover[size_t(y) * w + x]; }
};

path_rec polygons(const std::vector<std::vector<pt2>>& polys) {
    path_rec p;
    for (const auto& poly : polys) add_polygon(&p, poly);
    return p;
}
std::vector<pt2> rect(double x0, double y0, double x1, double y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }
// The same rectangle wound the other way.
std::vector<pt2> rect_back(double x0, double y0, double x1, double y1) {
    return {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}};
}

cover_map coverage_of(const path_rec& p, int nonzero, int w = 12, int h = 12) {
    test_canvas tc(w, h);
    cover_map m(w, h);
    raster_coverage(&tc.cv, &p, kIdentity, nonzero, &m);
    EXPECT_TRUE(m.ordered);
    return m;
}

TEST(Coverage, ExactForSimpleShapes) {
    struct probe {
        int x, y;
        double area;  // share of the pixel inside
    };
    struct row {
        const char* what;
        std::vector<std::vector<pt2>> polys;
        int nonzero;
        std::vector<probe> probes;
        int tolerance;  // in 1/255
    } rows[] = {
        // half a pixel wide: 50 % down the column, nothing beside it
        {"half-pixel-wide rectangle", {rect(2, 1, 2.5, 5)}, 1,
         {{2, 1, 0.5}, {2, 4, 0.5}, {1, 2, 0}, {3, 2, 0}, {2, 5, 0}}, 1},
        // half a pixel tall: the sample lines of one band pair
        {"half-pixel-tall rectangle", {rect(1, 3, 6, 3.5)}, 1, {{1, 3, 0.5}, {5, 3, 0.5}, {3, 2, 0}, {3, 4, 0}}, 1},
        // on pixel bounds: whole pixels in, untouched neighbours out
        {"pixel-aligned rectangle", {rect(2, 2, 6, 5)}, 1,
         {{2, 2, 1}, {5, 4, 1}, {1, 3, 0}, {6, 3, 0}, {3, 1, 0}, {3, 5, 0}}, 0},
        // a quarter of a pixel in each of four pixels
        {"rectangle across a pixel corner", {rect(2.5, 2.5, 3.5, 3.5)}, 1,
         {{2, 2, 0.25}, {3, 2, 0.25}, {2, 3, 0.25}, {3, 3, 0.25}}, 1},
        // a 45-degree edge from corner to corner: half of each diagonal pixel
        {"45-degree edge through the corners", {{{0, 0}, {8, 0}, {8, 8}}}, 1,
         {{0, 0, 0.5}, {3, 3, 0.5}, {7, 7, 0.5}, {4, 3, 1}, {3, 4, 0}}, 1},
        // a 45-degree edge through mid-sides: triangles of 1/8 and 7/8
        {"45-degree edge through the mid-sides", {{{0, 0}, {2.5, 0}, {0, 2.5}}}, 1,
         {{2, 0, 0.125}, {1, 0, 0.875}, {0, 1, 0.875}, {1, 1, 0.125}, {0, 0, 1}, {2, 1, 0}}, 2},
        // even-odd: the inner rectangle is a hole, half a pixel in at its edge
        {"even-odd hole", {rect(1, 1, 9, 9), rect(3.5, 3, 6, 6)}, 0,
         {{2, 4, 1}, {3, 4, 0.5}, {4, 4, 0}, {5, 5, 0}, {6, 4, 1}}, 1},
        // nonzero: a hole only where the inner one winds back
        {"nonzero hole wound back", {rect(1, 1, 9, 9), rect_back(3.5, 3, 6, 6)}, 1, {{3, 4, 0.5}, {4, 4, 0}}, 1},
        {"nonzero inner wound alike", {rect(1, 1, 9, 9), rect(3.5, 3, 6, 6)}, 1, {{3, 4, 1}, {4, 4, 1}}, 0},
        // two coincident half-pixel rectangles: winding 2 covers no more than 1
        {"nonzero overlap not double-counted", {rect(2, 1, 2.5, 5), rect(2, 1, 2.5, 5)}, 1, {{2, 2, 0.5}}, 1},
        // even-odd: the same pair cancels
        {"even-odd overlap cancels", {rect(2, 1, 2.5, 5), rect(2, 1, 2.5, 5)}, 0, {{2, 2, 0}}, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        path_rec p = polygons(r.polys);
        cover_map m = coverage_of(p, r.nonzero);
        for (const probe& q : r.probes) {
            SCOPED_TRACE(testing::Message() << "pixel " << q.x << "," << q.y);
            EXPECT_NEAR(m.at(q.x, q.y), q.area * 255, 0.5 + r.tolerance);
        }
        path_free(&p);
    }
}

// Black fills on white: the pixel's bytes are 255 minus its coverage.
TEST(Coverage, FillPaintsByCoverage) {
    test_canvas aa(12, 12), whole(12, 12);
    aa.cv.aa_graphics = true;
    path_rec half = polygons({rect(2, 1, 2.5, 5)});
    raster_fill(&aa.cv, &half, kIdentity, 1, 0, 0, 0, 1);
    EXPECT_EQ(aa.px(2, 2)[0], 255 - 128);
    EXPECT_EQ(aa.px(3, 2)[0], 255);
    // Full coverage at opacity 1 writes what the whole-pixel fill writes.
    path_rec aligned = polygons({rect(4, 4, 8, 8)});
    raster_fill(&aa.cv, &aligned, kIdentity, 1, 0.2, 0.4, 0.6, 1);
    raster_fill(&whole.cv, &aligned, kIdentity, 1, 0.2, 0.4, 0.6, 1);
    for (int x = 3; x <= 8; x++) EXPECT_EQ(std::memcmp(aa.px(x, 5), whole.px(x, 5), 3), 0) << x;
    // Half coverage at half opacity: a quarter of black.
    test_canvas t(12, 12);
    t.cv.aa_graphics = true;
    raster_fill(&t.cv, &half, kIdentity, 1, 0, 0, 0, 0.5);
    EXPECT_NEAR(t.px(2, 2)[0], 255 * 0.75, 1);
    path_free(&half);
    path_free(&aligned);
}

// A round clip has soft edges: filling the page through it gives the
// circle's own anti-aliased fill, byte for byte (the clip's coverage times
// full coverage is the clip's coverage).
TEST(Coverage, RoundClipHasSoftEdges) {
    const char* circle =
        "20 36 m 28.8 36 36 28.8 36 20 c 36 11.2 28.8 4 20 4 c 11.2 4 4 11.2 4 20 c 4 28.8 11.2 36 20 36 c h";
    test_canvas clipped(40, 40), filled(40, 40);
    clipped.cv.aa_graphics = filled.cv.aa_graphics = true;
    test_ctx a(clipped), b(filled);
    a.run(std::string(circle) + " W n 0 0 40 40 re f");
    b.run(std::string(circle) + " f");
    EXPECT_TRUE(clipped.same_pixels(filled));
    int soft = 0;
    for (int y = 0; y < 40; y++)
        for (int x = 0; x < 40; x++) soft += clipped.px(x, y)[0] > 0 && clipped.px(x, y)[0] < 255;
    EXPECT_GT(soft, 40);               // a ring of edge pixels in between
    EXPECT_EQ(clipped.px(20, 20)[0], 0);  // inside
    EXPECT_EQ(clipped.px(1, 1)[0], 255);  // outside

    // A whole-pixel clip within it (glyphs with text anti-aliasing off)
    // keeps the soft edge where it lets pixels through.
    test_canvas inner(40, 40);
    inner.cv.aa_graphics = true;
    test_ctx k(inner);
    k.run(std::string(circle) + " W n");
    inner.cv.text_paint = true;
    path_rec all = polygons({rect(0, 0, 40, 40)});
    text_clip_add(&inner.cv, &k.ctx.glyph_clip, &all, kIdentity);
    k.ctx.glyph_clip.pending = true;
    text_clip_end(&inner.cv, &k.ctx.gs, &k.ctx.glyph_clip);
    inner.cv.text_paint = false;
    k.run("0 0 40 40 re f");
    EXPECT_TRUE(inner.same_pixels(filled));
    path_free(&all);

    // Clip within clip multiplies: a half-pixel column clipped to a
    // half-pixel row leaves a quarter, whatever the order.
    test_canvas q1(12, 12), q2(12, 12);
    q1.cv.aa_graphics = q2.cv.aa_graphics = true;
    test_ctx c1(q1), c2(q2);
    c1.run("2 0 0.5 12 re W n 0 3 12 0.5 re W n 0 0 12 12 re f");
    c2.run("0 3 12 0.5 re W n 2 0 0.5 12 re W n 0 0 12 12 re f");
    EXPECT_TRUE(q1.same_pixels(q2));
    EXPECT_NEAR(q1.px(2, 3)[0], 255 - 64, 1);
    EXPECT_EQ(q1.px(2, 4)[0], 255);
    EXPECT_EQ(q1.px(3, 3)[0], 255);
}

const std::string kCircle100 =
    "100 90 m 122 90 140 72 140 50 c 140 28 122 10 100 10 c 78 10 60 28 60 50 c 60 72 78 90 100 90 c h";
const std::string kBlackRamp =
    "<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 200 0] /Extend [true true] "
    "/Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [0] /N 1 >> >>";

// A 200 x 100 page of content, with a black shading as /S and as pattern /P.
std::string shading_page(const std::string& content) {
    pdf_builder b;
    b.tree("3 0 R");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Resources << /Pattern << /P 6 0 R >> "
             "/Shading << /S " + kBlackRamp + " >> >> /Contents 4 0 R >>");
    b.stream(4, "", content);
    b.obj(6, "<< /PatternType 2 /Shading " + kBlackRamp + " >>");
    b.trailer("/Root 1 0 R /Size 7");
    return b.out;
}

// The page's RGB at 72 dpi with graphics anti-aliased (through the page
// driver, so with a render call's scratch).
std::vector<uint8_t> render_aa(const std::string& pdf) {
    loaded_doc d(pdf);
    EXPECT_EQ(d.ok, 1) << d.error();
    page_view view{72, 72, page_box_kind::crop};
    view.aa_graphics = true;
    owned_planes out;
    std::vector<uint8_t> rgb;
    if (d.ok && render_page_view(&d.doc, 0, view, nullptr, &out.planes))
        rgb.assign(out.planes.rgb, out.planes.rgb + size_t(out.planes.width) * out.planes.height * 3);
    return rgb;
}

// Shadings and patterns are painted through the clip narrowed to the path,
// so their edges are as soft as a fill's: a black shading through a circle
// gives the anti-aliased black fill of that circle, byte for byte.
TEST(Coverage, ShadingEdgesSoftThroughTheClip) {
    std::vector<uint8_t> fill = render_aa(shading_page(kCircle100 + " f"));
    ASSERT_FALSE(fill.empty());
    int soft = 0;
    for (uint8_t v : fill) soft += v > 0 && v < 255;
    EXPECT_GT(soft, 100);
    struct row {
        const char* what;
        std::string content;
    } rows[] = {
        {"a shading pattern filling the circle", "/Pattern cs /P scn " + kCircle100 + " f"},
        {"sh inside the circle as a clip", kCircle100 + " W n /S sh"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_TRUE(render_aa(shading_page(r.content)) == fill);
    }
}

// Soft clips hold coverage only while the canvas has bytes left for it;
// past them a clip keeps every pixel it touches, whole.
TEST(Coverage, SoftClipsWithinTheirMemoryBound) {
    struct row {
        const char* what;
        int64_t bytes_left;
        int expect;  // byte of pixel (2, 3) after a black fill through a half-pixel column clip
    } rows[] = {
        {"room for the coverage", -1, 255 - 128},
        {"no room: whole pixels", 0, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        test_canvas tc(12, 12);
        tc.cv.aa_graphics = true;
        tc.cv.cover_bytes_left = r.bytes_left;
        test_ctx t(tc);
        t.run("2 0 0.5 12 re W n 0 0 12 12 re f");
        EXPECT_NEAR(tc.px(2, 3)[0], r.expect, 1);
        EXPECT_EQ(tc.px(3, 3)[0], 255);
    }
}

// A soft clip is made once for a path clipped again and again from the
// same clip; a clip of the same path under another matrix is its own.
TEST(Coverage, RepeatedClipsAsMadeAfresh) {
    const std::string page_fill = " 0 0 200 100 re f";
    struct row {
        const char* what;
        std::string clipped, filled;  // must paint the same bytes
    } rows[] = {
        {"the same clip twice",
         "q " + kCircle100 + " W n" + page_fill + " Q q " + kCircle100 + " W n" + page_fill + " Q",
         kCircle100 + " f " + kCircle100 + " f"},
        {"the same path moved", "q " + kCircle100 + " W n" + page_fill + " Q q 1 0 0 1 30.5 0 cm " + kCircle100 +
                                    " W n -40 0 300 100 re f Q",
         kCircle100 + " f q 1 0 0 1 30.5 0 cm " + kCircle100 + " f Q"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_TRUE(render_aa(shading_page(r.clipped)) == render_aa(shading_page(r.filled)));
    }
}

// A text clip of anti-aliased glyphs: the glyphs' coverages add up, so
// two glyphs sharing a pixel let it through whole, one alone by its share.
TEST(Coverage, TextClipAddsGlyphCoverages) {
    struct row {
        const char* what;
        std::vector<std::vector<pt2>> glyphs;
        int expect;  // byte of pixel (2, 5) after a black page fill through the clip
    } rows[] = {
        {"one glyph over half the pixel", {rect(2, 0, 2.5, 12)}, 255 - 128},
        {"two glyphs meeting in the pixel", {rect(2, 0, 2.5, 12), rect(2.5, 0, 3, 12)}, 0},
        {"two glyphs on the same half", {rect(2, 0, 2.5, 12), rect(2, 0, 2.5, 12)}, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        test_canvas tc(12, 12);
        tc.cv.aa_text = true;
        tc.cv.text_paint = true;
        test_ctx t(tc);
        for (const auto& g : r.glyphs) {
            path_rec p = polygons({g});
            text_clip_add(&tc.cv, &t.ctx.glyph_clip, &p, kIdentity);
            path_free(&p);
        }
        t.ctx.glyph_clip.pending = true;
        text_clip_end(&tc.cv, &t.ctx.gs, &t.ctx.glyph_clip);
        tc.cv.text_paint = false;
        t.run("0 0 12 12 re f");
        EXPECT_NEAR(tc.px(2, 5)[0], r.expect, 1);
        EXPECT_EQ(tc.px(3, 5)[0], 255);
        EXPECT_EQ(tc.px(1, 5)[0], 255);
    }
}

// Strokes: a line thinner than a pixel keeps its share of ink; a hairline
// is one pixel at full coverage; a line on a pixel boundary shares two rows.
TEST(Coverage, ThinStrokes) {
    struct row {
        const char* what;
        double width, y;              // a horizontal line from x 1 to 11 at device y
        std::map<int, int> rows;      // device row -> byte at x 5
    } rows[] = {
        {"hairline in a row", 0, 5.5, {{4, 255}, {5, 0}, {6, 255}}},
        {"quarter pixel", 0.25, 5.5, {{4, 255}, {5, 191}, {6, 255}}},
        {"tenth of a pixel does not drop out", 0.1, 5.5, {{5, 230}}},
        {"one pixel on a boundary", 1, 5, {{4, 127}, {5, 127}, {6, 255}}},
        {"two pixels", 2, 6, {{4, 255}, {5, 0}, {6, 0}, {7, 255}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        test_canvas tc(12, 12);
        tc.cv.aa_graphics = true;
        path_rec p;
        p.cur_x = p.start_x = 1;
        p.cur_y = p.start_y = r.y;
        p.has_cur = 1;
        path_line(&p, 11, r.y);
        stroke_style st;
        st.width = r.width;
        raster_stroke(&tc.cv, &p, kIdentity, st, 0, 0, 0, 1);
        for (auto [y, v] : r.rows) EXPECT_NEAR(tc.px(5, y)[0], v, 1) << "row " << y;
        path_free(&p);
    }
}

// A million edges through one pixel: 500000 coincident half-pixel
// rectangles. The crossings a row keeps are capped, the accumulators
// never overflow (the sanitizers would tell), and the rules still hold.
TEST(Coverage, RowSumsAsThePlainLoop) {
    // Accumulator rows as spans leave them (each span adds 256 - f, f at
    // its start and takes them off at its end, four lines each with
    // disjoint spans), of every length around the four-column step.
    std::mt19937 rng(11);
    for (int n = 1; n <= 67; n++) {
        SCOPED_TRACE(n);
        std::vector<int32_t> acc(size_t(n) + 2, 0);
        for (int line = 0; line < 4; line++) {
            for (int64_t q = rng() % 200; q < int64_t(n) * 256;) {
                int64_t e = std::min<int64_t>(q + 1 + rng() % 600, int64_t(n) * 256);
                acc[size_t(q >> 8)] += 256 - int32_t(q & 255);
                acc[size_t(q >> 8) + 1] += int32_t(q & 255);
                acc[size_t(e >> 8)] -= 256 - int32_t(e & 255);
                acc[size_t(e >> 8) + 1] -= int32_t(e & 255);
                q = e + rng() % 300;
            }
        }
        std::vector<uint8_t> want(acc.size()), got(acc.size());
        int32_t s = 0;
        for (size_t k = 0; k < acc.size(); k++) {
            s += acc[k];
            want[k] = uint8_t((s * 255 + 512) >> 10);
        }
        cover_sums(acc.data(), got.data(), int64_t(acc.size()));
        EXPECT_EQ(got, want);
        EXPECT_EQ(std::count(acc.begin(), acc.end(), 0), int64_t(acc.size())) << "accumulator cleared";
    }
}

TEST(Coverage, MillionEdgesInOnePixel) {
    path_rec p;
    for (int i = 0; i < 500000; i++) add_polygon(&p, rect(1.25, 1, 1.75, 2));
    for (int nonzero : {1, 0}) {
        SCOPED_TRACE(nonzero ? "nonzero" : "even-odd");
        cover_map m = coverage_of(p, nonzero, 4, 4);
        // an even number of crossings kept: even-odd cancels
        EXPECT_NEAR(m.at(1, 1), nonzero ? 128 : 0, 1);
        EXPECT_EQ(m.at(0, 1) + m.at(2, 1) + m.at(1, 0) + m.at(1, 2), 0);
    }
    path_free(&p);
}

// Coordinates far out or not numbers: the fill finishes, paints only the
// canvas, and a small work budget stops it.
TEST(Coverage, HostileCoordinatesUnderTheWorkBound) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct row {
        const char* what;
        std::vector<pt2> poly;
        mat6 m;
    } rows[] = {
        {"a NaN vertex", {{1, 1}, {nan, 5}, {10, 10}}, kIdentity},
        {"a vertex at 1e300", {{1, 1}, {1e300, 5}, {3, 10}}, kIdentity},
        {"a vertex at -1e300 in y", {{1, 1}, {5, -1e300}, {10, 10}}, kIdentity},
        {"an infinite vertex", {{1, 1}, {inf, inf}, {10, 10}}, kIdentity},
        {"a matrix of 1e300", {{0, 0}, {1, 0}, {0, 1}}, {1e300, 0, 0, 1e300, 0, 0}},
        {"a matrix scaling y past the double range", {{0, 0}, {1, 0}, {0, 1}}, {1, 0, 0, 1e308, 0, 0}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        path_rec p = polygons({r.poly});
        for (int64_t budget : {kPageWork, int64_t(50)}) {
            test_canvas tc(16, 16);
            tc.cv.aa_graphics = true;
            tc.cv.work_left = budget;
            raster_fill(&tc.cv, &p, r.m, 1, 0, 0, 0, 1);
            mat6 clip_m = r.m;
            gstate gs;
            clip_path(&tc.cv, &gs, &p, clip_m, 0);
            EXPECT_GE(tc.cv.work_left, 0);
        }
        path_free(&p);
    }
}

// The flag in force: glyph outlines and Type 3 content take the text
// setting, every other path the graphics one.
TEST(Coverage, TextAndGraphicsFlags) {
    struct row {
        bool graphics, text, text_paint;
        int type3_depth;
        bool expect;
    } rows[] = {
        {true, false, false, 0, true},   // a path with graphics on
        {true, false, true, 0, false},   // a glyph with text off
        {false, true, true, 0, true},    // a glyph with text on
        {false, true, false, 1, true},   // a path inside a Type 3 glyph procedure
        {true, false, false, 2, false},  // nested Type 3 content with text off
    };
    for (const row& r : rows) {
        canvas cv;
        cv.aa_graphics = r.graphics;
        cv.aa_text = r.text;
        cv.text_paint = r.text_paint;
        cv.type3_depth = r.type3_depth;
        EXPECT_EQ(aa_paths(&cv), r.expect);
    }
}

}  // namespace
}  // namespace sorvane
