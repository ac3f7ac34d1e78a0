// Blend modes against values worked out from ISO 32000-1 11.3.5 for one
// backdrop and one source colour, and the page-level effect: an opaque
// Multiply square over a colour, and Normal unchanged; and the Normal
// source-over blend against its plain formula over every backdrop.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "canvas_helper.h"
#include "pdfcore/pdf_builder.h"
#include "render/render.h"
#include "render/sweep.h"

namespace sorvane {
namespace {

TEST(Blend, ModesOfOneColourPair) {
    const double cb[3] = {0.2, 0.5, 0.8}, cs[3] = {0.6, 0.3, 0.1};
    struct row {
        blend_mode m;
        double want[3];
    } rows[] = {
        {blend_mode::normal, {0.6, 0.3, 0.1}},
        {blend_mode::multiply, {0.12, 0.15, 0.08}},
        {blend_mode::screen, {0.68, 0.65, 0.82}},
        // HardLight(cs, cb): cb <= 0.5 multiplies by 2 cb, above screens
        {blend_mode::overlay, {0.24, 0.3, 1 - 2 * 0.2 * 0.9}},
        {blend_mode::darken, {0.2, 0.3, 0.1}},
        {blend_mode::lighten, {0.6, 0.5, 0.8}},
        {blend_mode::color_dodge, {0.5, 0.5 / 0.7, 0.8 / 0.9}},
        {blend_mode::color_burn, {0, 0, 1 - 0.2 / 0.1 > 0 ? 1 - 0.2 / 0.1 : 0}},
        // cs > 0.5 screens with 2 cs - 1, else multiplies by 2 cs
        {blend_mode::hard_light, {0.2 + 0.2 - 0.04, 0.3, 0.16}},
        {blend_mode::soft_light, {0.2 + 0.2 * (((16 * 0.2 - 12) * 0.2 + 4) * 0.2 - 0.2), 0.5 - 0.4 * 0.25, 0.8 - 0.8 * 0.8 * 0.2}},
        {blend_mode::difference, {0.4, 0.2, 0.7}},
        {blend_mode::exclusion, {0.56, 0.5, 0.74}},
        // Luminosity: cb (luminosity 0.06 + 0.295 + 0.088 = 0.443) moved to
        // cs's (0.18 + 0.177 + 0.011 = 0.368)
        {blend_mode::luminosity, {0.2 - 0.075, 0.5 - 0.075, 0.8 - 0.075}},
        // Color: cs moved to cb's luminosity
        {blend_mode::color, {0.6 + 0.075, 0.3 + 0.075, 0.1 + 0.075}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(int(r.m));
        double out[3];
        blend_colors(r.m, cb, cs, out);
        for (int k = 0; k < 3; k++) EXPECT_NEAR(out[k], r.want[k], 1e-9) << k;
    }
    // Hue and Saturation keep cb's luminosity.
    for (blend_mode m : {blend_mode::hue, blend_mode::saturation}) {
        double out[3];
        blend_colors(m, cb, cs, out);
        EXPECT_NEAR(0.3 * out[0] + 0.59 * out[1] + 0.11 * out[2], 0.3 * 0.2 + 0.59 * 0.5 + 0.11 * 0.8, 1e-9);
    }
}

TEST(Blend, MultiplyOnAPage) {
    // Gray 0.5 backdrop, then an opaque 0.5 0.25 1 square under Multiply:
    // 0.25 0.125 0.5, truncated to bytes; after Q the mode is Normal again.
    pdf_builder b;
    b.tree("3 0 R");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources << /ExtGState << /M << /BM /Multiply >> "
             ">> >> /Contents 4 0 R >>");
    b.stream(4, "", "0.5 g 0 0 100 100 re f q /M gs 0.5 0.25 1 rg 0 0 50 50 re f Q 0.5 0.25 1 rg 50 50 50 50 re f");
    b.trailer("/Root 1 0 R /Size 5");
    loaded_doc ld(b.out);
    ASSERT_TRUE(ld.ok) << ld.error();
    int w = 0, h = 0;
    heap_ptr<uint8_t> px(render_page(&ld.doc, 0, 72, &w, &h));
    ASSERT_TRUE(px);
    const uint8_t* m = px.get() + (size_t(75) * w + 25) * 4;
    const uint8_t* n = px.get() + (size_t(25) * w + 75) * 4;
    int g = 127;  // the 0.5 backdrop's byte
    EXPECT_EQ(m[0], int(g / 255.0 * 0.5 * 255));
    EXPECT_EQ(m[1], int(g / 255.0 * 0.25 * 255));
    EXPECT_EQ(m[2], int(g / 255.0 * 1 * 255));
    EXPECT_EQ(m[3], 255);
    EXPECT_EQ(n[0], 127);
    EXPECT_EQ(n[1], 63);
    EXPECT_EQ(n[2], 255);
}

// The Normal source-over blend as plainly written: blend_px takes
// shortcuts (table quotients, products and quotients by an exact 1) that
// must give these bytes.
uint8_t plain_byte(double v) { return !(v > 0) ? 0 : v >= 255 ? 255 : uint8_t(v); }
void plain_blend(uint8_t* px, uint8_t* pa, const double c[3], double a) {
    if (a == 1) {
        for (int k = 0; k < 3; k++) px[k] = plain_byte(c[k] * 255);
        *pa = 255;
        return;
    }
    double ad = *pa / 255.0, ao = (1 - a) * ad + a;
    if (ao < 1e-6) {
        for (int k = 0; k < 3; k++) px[k] = plain_byte(c[k] * 255);
        *pa = 0;
        return;
    }
    for (int k = 0; k < 3; k++) px[k] = plain_byte(((px[k] / 255.0) * ad * (1 - a) + c[k] * a) / ao * 255);
    *pa = plain_byte(ao * 255);
}

TEST(Blend, NormalMatchesThePlainFormula) {
    // Every backdrop: column x holds bytes x, 255 - x and 7x mod 256, row y
    // alpha y. Opacities: every coverage of an opaque fill (c / 255), and
    // a few of a translucent one.
    std::vector<double> opacities;
    for (int c = 1; c <= 255; c++) opacities.push_back(c / 255.0);
    for (double a : {0.3, 0.5 * 77 / 255.0, 1e-7, 0.999999}) opacities.push_back(a);
    const double colours[][3] = {{0, 0, 0}, {1, 1, 1}, {0.2, 0.5, 0.8}, {1 / 3.0, 0.999, 0.001}};
    test_canvas tc(256, 256);
    std::vector<uint8_t> want(256 * 3), want_a(256);
    for (size_t o = 0; o < opacities.size(); o++) {
        const double* c = colours[o % 4];
        SCOPED_TRACE(testing::Message() << "opacity " << opacities[o] << " colour " << o % 4);
        int bad = 0;
        for (int y = 0; y < 256; y++) {
            for (int x = 0; x < 256; x++) {
                uint8_t* px = tc.cv.rgb + (y * 256 + x) * 3;
                px[0] = uint8_t(x);
                px[1] = uint8_t(255 - x);
                px[2] = uint8_t(7 * x);
                tc.cv.alpha[y * 256 + x] = uint8_t(y);
                std::memcpy(&want[x * 3], px, 3);
                want_a[x] = uint8_t(y);
                plain_blend(&want[x * 3], &want_a[x], c, opacities[o]);
                blend_px(&tc.cv, x, y, c[0], c[1], c[2], opacities[o]);
            }
            bad += std::memcmp(want.data(), tc.cv.rgb + y * 256 * 3, 256 * 3) != 0 ||
                   std::memcmp(want_a.data(), tc.cv.alpha + y * 256, 256) != 0;
        }
        EXPECT_EQ(bad, 0) << "rows that differ";
    }
}

TEST(Blend, CoverRunMatchesBlendPx) {
    struct row {
        const char* name;
        double opacity;
        blend_mode mode;
        bool clip;
    } rows[] = {
        {"opaque", 1, blend_mode::normal, false},          // the anti-aliased text case
        {"opaque under a soft clip", 1, blend_mode::normal, true},
        {"translucent", 0.4, blend_mode::normal, false},
        {"a mode other than Normal", 1, blend_mode::multiply, true},
    };
    std::mt19937 rng(5);
    for (const row& rw : rows) {
        SCOPED_TRACE(rw.name);
        test_canvas want(300, 1), got(300, 1);
        uint8_t cover[300], clip[300];
        for (int x = 0; x < 300; x++) {
            // Coverages with many 0s and 255s, backdrops of every alpha.
            unsigned v = rng() % 300;
            cover[x] = uint8_t(v < 40 || x / 37 % 3 == 1 ? 0 : v > 260 ? 255 : v - 40);  // and zero stretches
            clip[x] = uint8_t(rng() % 3 ? 255 : rng() % 256);
            for (int k = 0; k < 3; k++) want.cv.rgb[x * 3 + k] = got.cv.rgb[x * 3 + k] = uint8_t(rng());
            want.cv.alpha[x] = got.cv.alpha[x] = uint8_t(x % 4 ? 255 : rng());
        }
        want.cv.blend = got.cv.blend = rw.mode;
        const double c[3] = {0.1, 0.6, 0.95};
        for (int x = 0; x < 300; x++) {
            unsigned k = rw.clip ? cover_mul(cover[x], clip[x]) : cover[x];
            if (k) blend_px(&want.cv, x, 0, c[0], c[1], c[2], times_cover(rw.opacity, k));
        }
        blend_cover(&got.cv, 0, 0, 300, cover, rw.clip ? clip : nullptr, c[0], c[1], c[2], rw.opacity);
        EXPECT_EQ(std::memcmp(want.cv.rgb, got.cv.rgb, 900), 0);
        EXPECT_EQ(std::memcmp(want.cv.alpha, got.cv.alpha, 300), 0);
    }
}

TEST(Blend, CoverRunEveryCoverageOverEveryBackdrop) {
    // Row y: backdrop bytes y, 255 - y, 7y, alpha 255 on odd rows (a page)
    // and 37y mod 256 on even ones. Column x: coverage x mod 256, zero every
    // third column so the masks of nonzero coverages have holes; 259 columns
    // leave a tail past the sixteen-column blocks.
    struct row {
        const char* name;
        double opacity;
        double colour[3];
    } rows[] = {
        {"opaque black", 1, {0, 0, 0}},
        {"opaque colour", 1, {0.2, 0.5, 0.8}},
        {"thin stroke's opacity", 0.5 * 77 / 255.0, {1 / 3.0, 0.999, 0.001}},
        {"nearly opaque white", 0.999999, {1, 1, 1}},
    };
    const int w = 259, h = 256;
    for (const row& rw : rows) {
        SCOPED_TRACE(rw.name);
        test_canvas want(w, h), got(w, h);
        std::vector<uint8_t> cover(w);
        for (int x = 0; x < w; x++) cover[x] = uint8_t(x % 3 == 2 ? 0 : x % 256);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                size_t i = size_t(y) * w + x;
                for (test_canvas* t : {&want, &got}) {
                    t->cv.rgb[i * 3] = uint8_t(y);
                    t->cv.rgb[i * 3 + 1] = uint8_t(255 - y);
                    t->cv.rgb[i * 3 + 2] = uint8_t(7 * y);
                    t->cv.alpha[i] = uint8_t(y % 2 ? 255 : 37 * y);
                }
            }
        const double* c = rw.colour;
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++)
                if (cover[x]) blend_px(&want.cv, x, y, c[0], c[1], c[2], times_cover(rw.opacity, cover[x]));
            blend_cover(&got.cv, y, 0, w, cover.data(), nullptr, c[0], c[1], c[2], rw.opacity);
        }
        EXPECT_EQ(std::memcmp(want.cv.rgb, got.cv.rgb, size_t(w) * h * 3), 0);
        EXPECT_EQ(std::memcmp(want.cv.alpha, got.cv.alpha, size_t(w) * h), 0);
    }
}

}  // namespace
}  // namespace sorvane
