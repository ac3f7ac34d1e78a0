// Coverage masks of anti-aliased glyphs: a glyph shown again paints the
// mask its first show made, and that mask paints exactly what the coverage
// fill of the outline paints at the origin rounded to a quarter pixel, under
// every matrix, colour, clip, soft clip, blend mode and soft mask; at the
// unrounded origin it stays within what a 1/8 pixel move allows. Fonts with
// more glyphs than a record keeps, or larger ones than its bytes hold,
// still draw every glyph.
#include <cmath>
#include <random>

#include "font_helper.h"

namespace sorvane {
namespace {

constexpr int kW = 160, kH = 120;

pdf_builder helvetica() {
    pdf_builder b;
    b.obj(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    return b;
}

// A composite font over a built program of n square-ish glyphs after glyph
// 0, glyph g a frame whose size and hole depend on g (1000 units per em).
pdf_builder frames_font(int n, int size) {
    std::vector<std::string> glyphs{tt_glyph({})};
    for (int g = 1; g <= n; g++) {
        int s = size - g % 7 * size / 20, h = s / 4 + g % 5 * s / 40;
        tt_contour outer{{0, 0}, {s, 0}, {s, s}, {0, s}};
        tt_contour hole{{h, h}, {h, s - h}, {s - h, s - h}, {s - h, h}};
        glyphs.push_back(tt_glyph({outer, hole}));
    }
    pdf_builder b;
    b.obj(5, "<< /Type /Font /Subtype /Type0 /DescendantFonts [8 0 R] >>");
    b.obj(6, "<< /Type /FontDescriptor /FontFile2 7 0 R >>");
    b.stream(7, "", tt_font(glyphs, {}));
    b.obj(8, "<< /Type /Font /Subtype /CIDFontType2 /FontDescriptor 6 0 R >>");
    return b;
}

// The coverage fill of code's outline at offset x, its origin rounded to
// the nearest quarter pixel (halves upwards) when `rounded`.
void fill_direct(render_ctx* ctx, int code, double x, bool rounded) {
    std::vector<path_seg> segs;
    mat6 m;
    if (!glyph_outline_of(ctx, code, x, &segs, &m) || segs.empty()) return;
    if (rounded) {
        m.e = std::floor(m.e * 4 + 0.5) / 4;
        m.f = std::floor(m.f * 4 + 0.5) / 4;
    }
    path_rec path;
    path.segs = segs.data();
    path.seg_count = int(segs.size());
    path.seg_cap = path.seg_count;
    double r, g, b;
    cs_rgb(ctx->gs.fill, &r, &g, &b);
    raster_fill(ctx->canvas, &path, m, 1, r, g, b, ctx->gs.fill_alpha);
}

// Two contexts over the same font objects, both anti-aliased: `masked`
// draws through draw_glyph and the record's masks, `direct` fills outlines.
struct mask_pair {
    font_env masked, direct;
    std::vector<uint8_t> soft;  // a soft mask both canvases share, when set

    explicit mask_pair(const pdf_builder& objects)
        : masked(objects, "<< /Font << /F1 5 0 R >> >>", kW, kH), direct(objects, "<< /Font << /F1 5 0 R >> >>", kW, kH) {
        for (font_env* e : {&masked, &direct}) {
            e->tc.cv.aa_text = e->tc.cv.aa_graphics = true;
            e->t.ctx.gs.font = e->get();
            e->t.ctx.gs.ctm = mat6{1, 0, 0, -1, 0, double(kH)};
        }
    }
    ~mask_pair() { masked.t.ctx.gs.font = direct.t.ctx.gs.font = nullptr; }
    bool ready() const { return masked.t.ctx.gs.font && direct.t.ctx.gs.font; }
    template <class F>
    void both(F&& f) {
        f(masked);
        f(direct);
    }
    // The largest difference of any byte of the two canvases.
    int largest_difference() const {
        int d = 0;
        size_t n = size_t(kW) * kH;
        for (size_t i = 0; i < 3 * n; i++) d = std::max(d, std::abs(masked.tc.cv.rgb[i] - direct.tc.cv.rgb[i]));
        for (size_t i = 0; i < n; i++) d = std::max(d, std::abs(masked.tc.cv.alpha[i] - direct.tc.cv.alpha[i]));
        return d;
    }
};

// A glyph shown many times, at origins of one phase and of every phase,
// paints what the fill at the rounded origin paints, byte for byte: upright,
// turned, slanted, mirrored, sized from 6 to 60 pixels, in colour and
// translucent, under clips, a soft clip, blend modes and a soft mask.
TEST(GlyphMasks, PaintWhatTheFillPaintsAtTheRoundedOrigin) {
    struct row {
        const char* what;
        mat6 tm;           // text matrix; its e, f are the first origin
        double size;
        double step;       // offset between shows (text space); a multiple of 1/4 keeps the phase
        const char* clip;  // content run first (a clip), or ""
        blend_mode blend;
        bool soft_mask;
        double alpha;
    } rows[] = {
        {"one phase, upright", {1, 0, 0, 1, 3.25, 40.5}, 12, 9.25, "", blend_mode::normal, false, 1},
        {"every phase", {1, 0, 0, 1, 3.1, 40.37}, 12, 9.13, "", blend_mode::normal, false, 1},
        {"small, translucent", {1, 0, 0, 1, 0.6, 20.9}, 6, 4.07, "", blend_mode::normal, false, 0.5},
        {"large", {1, 0, 0, 1, -8.3, 30.2}, 60, 31.4, "", blend_mode::normal, false, 1},
        {"turned", {0.8, 0.6, -0.6, 0.8, 20.3, 10.1}, 16, 11.3, "", blend_mode::normal, false, 1},
        {"slanted", {1, 0, 0.3, 1, 5.5, 60.75}, 14, 8.6, "", blend_mode::normal, false, 1},
        {"mirrored", {-1, 0, 0, 1, 150.2, 50.6}, 14, 10.1, "", blend_mode::normal, false, 1},
        {"whole-pixel clip", {1, 0, 0, 1, 2.2, 40.4}, 20, 12.2, "17 0 100 90 re W n", blend_mode::normal, false, 1},
        {"soft clip", {1, 0, 0, 1, 2.2, 40.4}, 20, 12.2,
         "80 25 m 130 25 130 75 80 75 c 30 75 30 25 80 25 c h W n 17.3 0 100 90.6 re W n", blend_mode::normal,
         false, 1},
        {"multiply", {1, 0, 0, 1, 1.9, 45.1}, 18, 11.9, "", blend_mode::multiply, false, 1},
        {"difference, translucent", {1, 0, 0, 1, 1.9, 45.1}, 18, 7.9, "", blend_mode::difference, false, 0.7},
        {"soft mask", {1, 0, 0, 1, 1.9, 45.1}, 18, 11.9, "", blend_mode::normal, true, 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        mask_pair p(helvetica());
        ASSERT_TRUE(p.ready());
        std::vector<uint8_t> soft(size_t(kW) * kH);
        for (size_t i = 0; i < soft.size(); i++) soft[i] = uint8_t(i * 7 % 256);
        p.both([&](font_env& e) {
            e.t.run(r.clip);
            e.tc.cv.blend = r.blend;
            if (r.soft_mask) e.tc.cv.soft_mask = soft.data();
            e.t.ctx.gs.font_size = r.size;
            e.t.ctx.text_matrix = r.tm;
            e.t.ctx.gs.fill_alpha = r.alpha;
            e.t.ctx.gs.fill = color_value{cs_device(space_family::rgb), {0.9, 0.3, 0.1}};
        });
        // "ogo" three times over: each glyph's later shows come from its mask.
        const char* text = "ogoogoogoRR";
        double x = 0;
        for (const char* c = text; *c; c++, x += r.step) {
            draw_glyph(&p.masked.t.ctx, *c, x);
            fill_direct(&p.direct.t.ctx, *c, x, true);
        }
        EXPECT_EQ(p.largest_difference(), 0);
        EXPECT_GT(p.masked.tc.count(), 100);
        int masks;
        int64_t bytes;
        glyph_masks_usage(p.masked.t.ctx.gs.font->masks, &masks, &bytes);
        EXPECT_GE(masks, 3);
        EXPECT_LE(masks, 11);
    }
}

// Shows at random origins paint the fill at the rounded origin, byte for
// byte, and so stand at most 1/8 pixel off in x and in y. Against the fill
// at the origin as given a pixel then differs by at most 96: a horizontal
// edge moved by 1/8 can pass one of the four sample lines (64), and a
// vertical edge moved by 1/8 changes a pixel by 32.
TEST(GlyphMasks, StayWithinAnEighthPixelOfTheOrigin) {
    for (double size : {9.0, 14.0, 40.0}) {
        SCOPED_TRACE(size);
        mask_pair p(helvetica());
        ASSERT_TRUE(p.ready());
        std::mt19937_64 rng{uint64_t(size)};
        auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
        for (int i = 0; i < 100; i++) {
            int code = "aeosgRWM&"[i % 9];
            mat6 tm{1, 0, 0, 1, uni(-2, 130), uni(15, 100)};
            for (bool rounded : {true, false}) {
                p.both([&](font_env& e) {
                    std::memset(e.tc.cv.rgb, 255, size_t(kW) * kH * 3);
                    e.t.ctx.gs.font_size = size;
                    e.t.ctx.text_matrix = tm;
                });
                draw_glyph(&p.masked.t.ctx, code, 0);
                fill_direct(&p.direct.t.ctx, code, 0, rounded);
                ASSERT_LE(p.largest_difference(), rounded ? 0 : 96) << i;
            }
        }
    }
}

// Past the masks' bounds glyphs are filled directly, so every glyph is
// drawn: 9000 glyphs (more than the 8192 a record keeps), and 300 glyphs
// of 140 to 200 pixels square (more than the 8 MiB a record holds). Origins on
// quarter pixels make the direct fills paint what the masks paint.
TEST(GlyphMasks, EveryGlyphIsDrawnPastTheBounds) {
    struct row {
        const char* what;
        int glyphs;
        double size;   // font size (pixels per em)
        int kept_max;  // masks a record may hold at most
    } rows[] = {
        {"9000 small glyphs", 9000, 6, 8192},
        {"300 large glyphs", 300, 200, 300},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        mask_pair p(frames_font(r.glyphs, 1000));
        ASSERT_TRUE(p.ready());
        p.both([&](font_env& e) {
            e.t.ctx.gs.font_size = r.size;
            e.t.ctx.text_matrix = mat6{1, 0, 0, 1, 0.25, r.size > 100 ? -40.5 : 10.75};
        });
        for (int pass = 0; pass < 2; pass++) {
            for (int g = 1; g <= r.glyphs; g++) {
                double x = r.size > 100 ? (g % 7) * 0.25 - 20 : double(g % 150);
                draw_glyph(&p.masked.t.ctx, g, x);
                fill_direct(&p.direct.t.ctx, g, x, true);
            }
            ASSERT_EQ(p.largest_difference(), 0) << "pass " << pass;
        }
        int masks;
        int64_t bytes;
        glyph_masks_usage(p.masked.t.ctx.gs.font->masks, &masks, &bytes);
        EXPECT_GT(masks, 0);
        EXPECT_LE(masks, r.kept_max);
        EXPECT_LT(masks, r.glyphs);
        EXPECT_LE(bytes, int64_t(8) << 20);
    }
}

// All records of a page together make at most 32 MiB of masks: six records
// each filling their own 8 MiB would make more, so the last ones keep
// nothing, yet draw.
TEST(GlyphMasks, MasksOfAPageAreBoundedTogether) {
    pdf_builder b = frames_font(300, 1000);
    test_canvas page(kW, kH);
    page.cv.aa_text = true;
    std::vector<std::unique_ptr<font_env>> envs;
    int64_t total = 0;
    for (int i = 0; i < 6; i++) {
        envs.push_back(std::make_unique<font_env>(b, "<< /Font << /F1 5 0 R >> >>", kW, kH));
        render_ctx& ctx = envs.back()->t.ctx;
        ctx.canvas = &page.cv;
        ctx.gs.font = envs.back()->get();
        ASSERT_NE(ctx.gs.font, nullptr);
        ctx.gs.font_size = 160;
        ctx.gs.ctm = mat6{1, 0, 0, -1, 0, double(kH)};
        std::memset(page.cv.rgb, 255, size_t(kW) * kH * 3);
        for (int g = 1; g <= 300; g++) draw_glyph(&ctx, g, -20);
        int masks;
        int64_t bytes;
        glyph_masks_usage(ctx.gs.font->masks, &masks, &bytes);
        total += bytes;
        EXPECT_GT(page.count(), 1000) << i;
    }
    EXPECT_LE(page.cv.glyph_mask_bytes, int64_t(32) << 20);
    EXPECT_EQ(total, page.cv.glyph_mask_bytes);
    EXPECT_GT(total, int64_t(30) << 20);
    for (auto& e : envs) e->t.ctx.gs.font = nullptr;
}

}  // namespace
}  // namespace sorvane
