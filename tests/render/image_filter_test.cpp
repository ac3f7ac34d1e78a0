// Images drawn anti-aliased: bilinear ramps for /Interpolate, one blended
// pixel at a magnified sample boundary otherwise, area averages when
// reduced, constant images kept constant under any matrix, edges widened
// to pixels or area-covered, alpha and masks filtered without colour
// bleeding, soft clips honoured by both drawers, hostile matrices.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "canvas_helper.h"

namespace sorvane {
namespace {

// A canvas drawing with anti-aliased graphics.
struct aa_canvas : test_canvas {
    aa_canvas(int w, int h) : test_canvas(w, h) { cv.aa_graphics = true; }
};

// RGBA samples of an image from gray levels (opaque).
std::vector<uint8_t> gray_image(std::initializer_list<int> levels) {
    std::vector<uint8_t> px;
    for (int g : levels) px.insert(px.end(), {uint8_t(g), uint8_t(g), uint8_t(g), 255});
    return px;
}

// The bilinear value at device pixel centre (x + 0.5) of an image axis of
// n samples spanning len pixels, between levels a[i]: the written-out rule.
double lerp_at(const std::vector<double>& a, double x, double len) {
    double p = (x + 0.5) * double(a.size()) / len - 0.5;
    if (p <= 0) return a.front();
    if (p >= double(a.size() - 1)) return a.back();
    int i = int(std::floor(p));
    return a[size_t(i)] + (a[size_t(i) + 1] - a[size_t(i)]) * (p - i);
}

TEST(ImageFilter, InterpolatedImagesRampBilinearly) {
    // A 2 x 2 image enlarged to 20 x 20 pixels: every pixel the product of
    // the two axes' ramps. Each axis' weight is held in 1/256 (within 1/512
    // of the exact one), which with the output's rounding leaves 2 levels.
    aa_canvas tc(20, 20);
    test_ctx t(tc, {20, 0, 0, -20, 0, 20});  // first row at the top
    std::vector<uint8_t> px = gray_image({0, 255, 255, 0});
    draw_pixels(&t.ctx, 2, 2, px.data(), nullptr, 0, 0, 1, 1, 1, true);
    for (int y = 0; y < 20; y++)
        for (int x = 0; x < 20; x++) {
            double top = lerp_at({0, 255}, x, 20), bottom = lerp_at({255, 0}, x, 20);
            double want = lerp_at({top, bottom}, y, 20);
            ASSERT_NEAR(tc.px(x, y)[0], want, 2) << x << "," << y;
        }
    // Turned a quarter (the image's rows run down the device's columns,
    // its first row on the right): the same ramps, transposed.
    aa_canvas turned(20, 20);
    test_ctx q(turned, {0, 20, 20, 0, 0, 0});
    std::vector<uint8_t> corner = gray_image({0, 255, 255, 255});
    draw_pixels(&q.ctx, 2, 2, corner.data(), nullptr, 0, 0, 1, 1, 1, true);
    for (int y = 0; y < 20; y++)
        for (int x = 0; x < 20; x++) {
            double first = lerp_at({0, 255}, y, 20), second = lerp_at({255, 255}, y, 20);
            ASSERT_NEAR(turned.px(x, y)[0], lerp_at({first, second}, 19 - x, 20), 2) << x << "," << y;
        }
}

TEST(ImageFilter, MagnifiedSampleBoundariesGetOneBlendedPixel) {
    struct row {
        const char* what;
        std::initializer_list<int> levels;  // the samples of a one-row image
        double scale;                       // device pixels it spans
        std::vector<int> want;              // gray of each pixel
    } rows[] = {
        // The boundary at 2.5 splits pixel 2 in halves.
        {"boundary mid-pixel", {0, 255}, 5, {0, 0, 128, 255, 255}},
        // The boundary on a pixel edge blends nothing.
        {"boundary on an edge", {0, 255}, 4, {0, 0, 255, 255}},
        // Boundaries at 5/3 and 10/3: pixels 1 and 3 two thirds black.
        {"boundaries at thirds", {0, 255, 0}, 5, {0, 85, 255, 85, 0}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        aa_canvas tc(int(r.want.size()), 1);
        test_ctx t(tc, {r.scale, 0, 0, -1, 0, 1});
        std::vector<uint8_t> px = gray_image(r.levels);
        draw_pixels(&t.ctx, int(r.levels.size()), 1, px.data(), nullptr, 0, 0, 1, 1, 1);
        for (size_t x = 0; x < r.want.size(); x++) EXPECT_NEAR(tc.px(int(x), 0)[0], r.want[x], 1) << x;
    }
}

TEST(ImageFilter, ReductionsAverageTheArea) {
    struct row {
        const char* what;
        int n;       // checkerboard of n x n one-sample squares
        int pixels;  // drawn into pixels x pixels
    } rows[] = {
        {"by 4", 8, 2},
        {"by 2", 16, 8},
        {"by 8, one pixel", 8, 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<uint8_t> px;
        for (int y = 0; y < r.n; y++)
            for (int x = 0; x < r.n; x++) {
                uint8_t g = (x + y) % 2 ? 255 : 0;
                px.insert(px.end(), {g, g, g, 255});
            }
        aa_canvas tc(r.pixels, r.pixels);
        test_ctx t(tc, {double(r.pixels), 0, 0, -double(r.pixels), 0, double(r.pixels)});
        draw_pixels(&t.ctx, r.n, r.n, px.data(), nullptr, 0, 0, 1, 1, 1);
        for (int y = 0; y < r.pixels; y++)
            for (int x = 0; x < r.pixels; x++) EXPECT_NEAR(tc.px(x, y)[0], 128, 1) << x << "," << y;
    }
}

TEST(ImageFilter, ConstantImagesStayConstantUnderAnyMatrix) {
    struct row {
        const char* what;
        mat6 ctm;
        int iw, ih;
        bool interpolate;
    } rows[] = {
        {"magnified", {37, 0, 0, -23, 5, 30}, 7, 5, false},
        {"magnified, interpolated", {37, 0, 0, -23, 5, 30}, 7, 5, true},
        {"reduced", {30, 0, 0, -20, 10, 25}, 97, 61, false},
        {"reduced on one axis", {30, 0, 0, -20, 10, 25}, 97, 3, true},
        {"rotated and skewed", {34.6, 20, -15, 26, 20, 5}, 9, 40, false},
        {"quarter turn, mirrored", {0, 30, 25, 0, 4, 4}, 64, 2, true},
    };
    const int colour[3] = {37, 140, 201};
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<uint8_t> px;
        for (int i = 0; i < r.iw * r.ih; i++) px.insert(px.end(), {37, 140, 201, 255});
        aa_canvas tc(64, 48);
        test_ctx t(tc, r.ctm);
        draw_pixels(&t.ctx, r.iw, r.ih, px.data(), nullptr, 0, 0, 1, 1, 1, r.interpolate);
        int whole = 0;
        for (int y = 0; y < 48; y++)
            for (int x = 0; x < 64; x++) {
                if (!tc.painted(x, y)) continue;
                // The colour itself inside, at a partial opacity over the
                // white canvas on the edges: one opacity for all channels.
                const uint8_t* p = tc.px(x, y);
                double a = (255.0 - p[0]) / (255 - colour[0]);  // the widest channel
                whole += a == 1;
                for (int k = 0; k < 3; k++) ASSERT_NEAR(p[k], 255 - a * (255 - colour[k]), 1) << x << "," << y;
            }
        EXPECT_GT(whole, 20);
    }
}

TEST(ImageFilter, EdgesAreWidenedToPixelsOrTakeTheirArea) {
    // Axis-aligned: from x = 0.5 to 3.5 and y = 0.25 to 1.5, widened to
    // pixels 0 to 3 of rows 0 and 1, one row of samples each (black over
    // gray), no pixel partly covered.
    aa_canvas tc(5, 3);
    test_ctx t(tc, {3, 0, 0, -1.25, 0.5, 1.5});
    std::vector<uint8_t> px = gray_image({0, 100});
    draw_pixels(&t.ctx, 1, 2, px.data(), nullptr, 0, 0, 1, 1, 1);
    EXPECT_EQ(tc.row(0), "0-3");
    EXPECT_EQ(tc.row(1), "0-3");
    EXPECT_EQ(tc.row(2), "");
    for (int x = 0; x < 4; x++) {
        EXPECT_EQ(tc.px(x, 0)[0], 0);
        EXPECT_EQ(tc.px(x, 1)[0], 100);
    }

    // Turned and skewed parallelograms: their edge pixels are partly
    // covered, and the coverage of all pixels adds up to the area.
    struct row {
        const char* what;
        mat6 ctm;
    } rows[] = {
        {"turned 45 degrees", {7.0710678, 7.0710678, -7.0710678, 7.0710678, 20, 3}},
        {"skewed", {12.5, 0, 4.25, 9.5, 3.3, 4.1}},
        {"thin and turned", {0.3, 0.2, -9, 14, 15, 2}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        aa_canvas cv(40, 30);
        test_ctx c(cv, r.ctm);
        std::vector<uint8_t> black = gray_image({0});
        draw_pixels(&c.ctx, 1, 1, black.data(), nullptr, 0, 0, 1, 1, 1);
        double covered = 0;
        int partial = 0;
        for (int y = 0; y < 30; y++)
            for (int x = 0; x < 40; x++) {
                covered += (255 - cv.px(x, y)[0]) / 255.0;
                partial += cv.px(x, y)[0] != 0 && cv.px(x, y)[0] != 255;
            }
        double area = std::fabs(r.ctm.a * r.ctm.d - r.ctm.b * r.ctm.c);
        EXPECT_NEAR(covered, area, 0.02 * area + 0.5);
        EXPECT_GT(partial, 4);
    }
}

TEST(ImageFilter, AlphaAndMasksAreFilteredWithoutColourBleeding) {
    // Red, then a transparent green sample, ramped over white: the green
    // never shows (green and blue stay equal) while the opacity falls.
    aa_canvas tc(40, 1);
    test_ctx t(tc, {40, 0, 0, -1, 0, 1});
    const uint8_t px[8] = {255, 0, 0, 255, 0, 255, 0, 0};
    draw_pixels(&t.ctx, 2, 1, px, nullptr, 0, 0, 1, 1, 1, true);
    for (int x = 0; x < 40; x++) {
        const uint8_t* p = tc.px(x, 0);
        EXPECT_EQ(p[0], 255) << x;
        EXPECT_EQ(p[1], p[2]) << x;
        EXPECT_NEAR(p[1], 255 - lerp_at({255, 0}, x, 40), 2) << x;  // as above
    }
    // A stencil: one black pixel under a 2-sample coverage plane of its
    // own size, magnified: its boundary blended like an image's.
    aa_canvas st(5, 1);
    test_ctx s(st, {5, 0, 0, -1, 0, 1});
    const uint8_t black[4] = {0, 0, 0, 255}, cover[2] = {255, 0};
    draw_pixels(&s.ctx, 1, 1, black, cover, 2, 1, 1, 1, 1);
    const int want[5] = {0, 0, 128, 255, 255};
    for (int x = 0; x < 5; x++) EXPECT_NEAR(st.px(x, 0)[0], want[x], 1) << x;
}

TEST(ImageFilter, SoftClipsScaleBothDrawers) {
    // A clip over columns 1 to 3 letting half of column 1 and all of
    // columns 2 and 3 through, as an anti-aliased clip path leaves it.
    clip_mask soft;
    soft.box = {0, 0, 4, 1};
    soft.rect = false;
    soft.row_start = {0, 2};
    soft.spans = {1, 4};
    soft.cover = {0, 128, 255, 255};
    const int want[4] = {255, 127, 0, 0};
    for (bool aa : {false, true}) {
        SCOPED_TRACE(aa ? "filtered" : "whole pixels");
        test_canvas tc(4, 1);
        tc.cv.aa_graphics = aa;
        tc.cv.clip_spans = &soft;
        test_ctx t(tc, {4, 0, 0, -1, 0, 1});
        std::vector<uint8_t> black = gray_image({0});
        draw_pixels(&t.ctx, 1, 1, black.data(), nullptr, 0, 0, 1, 1, 1);
        for (int x = 0; x < 4; x++) EXPECT_NEAR(tc.px(x, 0)[0], want[x], 1) << x;
    }
}

TEST(ImageFilter, WholePixelImagesMatchTheCoverageDrawer) {
    // Images on whole pixels are drawn without the coverage fill of their
    // outline, from reduced rows made as they are read: the same bytes, and
    // the same work charged, as drawing them through the coverage fill
    // from a reduced plane, which a clip of runs spanning the whole canvas
    // forces.
    struct row {
        const char* what;
        mat6 ctm;
        int iw, ih;
        int alpha;  // 0: opaque; else every 7th sample takes this alpha
        int mw, mh;  // a soft mask's size (0: none)
        double opacity;
        bool interpolate;
        blend_mode mode;
    } rows[] = {
        {"magnified 1.56", {50, 0, 0, -39, 3, 41}, 32, 25, 0, 0, 0, 1, false, blend_mode::normal},
        {"magnified, interpolated", {50, 0, 0, -39, 3, 41}, 32, 25, 0, 0, 0, 1, true, blend_mode::normal},
        {"fractional edges, grid-fitted", {47.3, 0, 0, -31.6, 2.4, 35.2}, 9, 7, 0, 0, 0, 1, false, blend_mode::normal},
        {"mirrored both ways", {-50, 0, 0, 39, 55, 2}, 32, 25, 0, 0, 0, 1, false, blend_mode::normal},
        {"reduced on both axes", {40, 0, 0, -30, 5, 35}, 97, 61, 0, 0, 0, 1, false, blend_mode::normal},
        {"reduced along x only", {40, 0, 0, -30, 5, 35}, 97, 12, 0, 0, 0, 1, true, blend_mode::normal},
        // Rows asked for bottom up: the ring of rows reduced along x.
        {"reduced by 3 and more, mirrored", {-30, 0, 0, 17, 40, 4}, 97, 61, 0, 0, 0, 1, false, blend_mode::normal},
        // The image's rows down the device's columns, first row on the right.
        {"quarter turn", {0, 40, 39, 0, 5, 3}, 32, 25, 0, 0, 0, 1, false, blend_mode::normal},
        {"quarter turn, mirrored, interpolated", {0, -40, -39, 0, 50, 44}, 32, 25, 0, 0, 0, 1, true, blend_mode::normal},
        {"quarter turn, reduced", {0, 40, 30, 0, 5, 3}, 97, 61, 0, 0, 0, 1, false, blend_mode::normal},
        {"quarter turn, transparent samples", {0, 40, 39, 0, 5, 3}, 32, 25, 90, 0, 0, 1, false, blend_mode::normal},
        {"partly off the canvas", {70, 0, 0, -50, -13, 30}, 20, 15, 0, 0, 0, 1, false, blend_mode::normal},
        {"with transparent samples", {50, 0, 0, -39, 3, 41}, 32, 25, 90, 0, 0, 1, false, blend_mode::normal},
        {"transparent, reduced", {40, 0, 0, -30, 5, 35}, 97, 61, 0, 0, 0, 1, false, blend_mode::normal},
        {"half opacity", {50, 0, 0, -39, 3, 41}, 32, 25, 0, 0, 0, 0.5, false, blend_mode::normal},
        // A soft mask of its own size, and one reduced where the image is not.
        {"soft mask", {50, 0, 0, -39, 3, 41}, 32, 25, 0, 32, 25, 1, false, blend_mode::normal},
        {"larger soft mask, reduced", {50, 0, 0, -39, 3, 41}, 32, 25, 0, 120, 70, 1, true, blend_mode::normal},
        {"soft mask, quarter turn", {0, 40, 39, 0, 5, 3}, 32, 25, 0, 12, 9, 1, false, blend_mode::normal},
        {"multiply mode", {50, 0, 0, -39, 3, 41}, 32, 25, 0, 0, 0, 1, false, blend_mode::multiply},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<uint8_t> px(size_t(r.iw) * r.ih * 4);
        uint32_t seed = 12345;
        for (size_t i = 0; i < px.size(); i++) {
            seed = seed * 1103515245 + 12345;
            px[i] = uint8_t(seed >> 16);
            if (i % 4 == 3) px[i] = r.alpha && (i / 4) % 7 == 0 ? uint8_t(r.alpha) : 255;
        }
        std::vector<uint8_t> mask(size_t(r.mw) * r.mh);
        for (size_t i = 0; i < mask.size(); i++) mask[i] = uint8_t(i * 37 % 256);
        if (std::string(r.what) == "transparent, reduced")
            for (size_t i = 3; i < px.size(); i += 4 * 5) px[i] = 0;
        clip_mask all;
        all.box = {0, 0, 64, 48};
        all.rect = false;
        for (int y = 0; y < 48; y++) {
            all.row_start.push_back(int32_t(all.spans.size()));
            all.spans.insert(all.spans.end(), {0, 64});
        }
        all.row_start.push_back(int32_t(all.spans.size()));
        aa_canvas fast(64, 48), covered(64, 48);
        covered.cv.clip_spans = &all;
        for (aa_canvas* c : {&fast, &covered}) {
            c->cv.blend = r.mode;
            test_ctx t(*c, r.ctm);
            draw_pixels(&t.ctx, r.iw, r.ih, px.data(), r.mw ? mask.data() : nullptr, r.mw, r.mh, 1, 1, r.opacity,
                        r.interpolate);
        }
        EXPECT_TRUE(fast.same_pixels(covered));
        EXPECT_EQ(fast.cv.work_left, covered.cv.work_left);
        EXPECT_GT(fast.count(), 500);
    }
}

TEST(ImageFilter, HostileMatricesPaintWithinTheCanvas) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    struct row {
        const char* what;
        mat6 ctm;
        int iw, ih;
    } rows[] = {
        {"huge scale", {1e300, 0, 0, 1e300, -1e299, -1e299}, 2, 2},
        {"beyond int64", {1e19, 0, 0, 1e19, 0, 0}, 3, 2},
        {"huge negative extent", {-1e300, 0, 0, -1e300, 5, 5}, 2, 3},
        {"infinite", {inf, 0, 0, 10, 0, 0}, 2, 2},
        {"not a number", {nan, 0, 0, 10, 0, 0}, 2, 2},
        {"tiny, many samples", {1e-300, 0, 0, 1e-300, 3, 3}, 300, 200},
        {"many samples to a few pixels", {2, 0, 0, 3, 3, 3}, 3000, 20},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<uint8_t> px(size_t(r.iw) * r.ih * 4, 0);
        for (size_t i = 3; i < px.size(); i += 4) px[i] = 255;
        aa_canvas tc(40, 30);
        test_ctx t(tc, r.ctm);
        for (bool lerp : {false, true}) draw_pixels(&t.ctx, r.iw, r.ih, px.data(), nullptr, 0, 0, 1, 1, 1, lerp);
        EXPECT_LE(tc.count(), 40 * 30);
    }
}

}  // namespace
}  // namespace sorvane
