// Glyph drawing and text showing: outlines against FreeType's rendering,
// placement and advances of single- and two-byte codes, the empty clip,
// Type 3 procedures (the unit square, the font matrix, nesting bounds, the
// canvas state they leave), the 512-segment cap, and damaged or hostile
// embedded fonts, including the fuzzer's finds replayed from tests/hostile/text.
#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

#include "font_helper.h"

namespace sorvane {
namespace {

const mat6 kFlip80{1, 0, 0, -1, 0, 80};

pdf_builder helvetica() {
    pdf_builder b;
    b.obj(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    return b;
}

// Our glyph against FreeType's unhinted grey rendering at 48 pixels per em:
// every pixel FreeType covers at least three quarters is painted, and every
// painted pixel touches FreeType's ink within one pixel. A flip, a wrong
// scale or a misplaced origin fails both.
TEST(DrawGlyph, OutlinesMatchFreeType) {
    for (int ch : {int('g'), int('R'), int('A'), int('&'), 0x93}) {
        SCOPED_TRACE(ch);
        font_env e(helvetica(), "<< /Font << /F1 5 0 R >> >>", 80, 80);
        e.t.ctx.gs.ctm = kFlip80;
        e.t.ctx.gs.font = e.get();
        ASSERT_NE(e.t.ctx.gs.font, nullptr);
        e.t.ctx.gs.font_size = 48;
        e.t.ctx.text_matrix = {1, 0, 0, 1, 10, 20};
        draw_glyph(&e.t.ctx, ch, 0);

        ft_face ft(g_font_files[0], g_font_lens[0]);
        ASSERT_NE(ft.face, nullptr);
        ASSERT_EQ(FT_Set_Pixel_Sizes(ft.face, 0, 48), 0);
        ASSERT_EQ(FT_Load_Glyph(ft.face, FT_UInt(e.t.ctx.gs.font->glyphs[ch].gid), FT_LOAD_NO_HINTING | FT_LOAD_RENDER), 0);
        const FT_Bitmap& bm = ft.face->glyph->bitmap;
        int left = 10 + ft.face->glyph->bitmap_left, top = 60 - ft.face->glyph->bitmap_top;
        auto cover = [&](int x, int y) -> int {
            int i = x - left, j = y - top;
            if (i < 0 || j < 0 || i >= int(bm.width) || j >= int(bm.rows)) return 0;
            return bm.buffer[j * bm.pitch + i];
        };
        int painted = 0;
        for (int y = 0; y < 80; y++)
            for (int x = 0; x < 80; x++) {
                bool ours = e.tc.painted(x, y);
                painted += ours;
                if (cover(x, y) >= 192) {
                    EXPECT_TRUE(ours) << x << "," << y;
                }
                if (!ours) continue;
                int near = 0;
                for (int dy = -1; dy <= 1; dy++)
                    for (int dx = -1; dx <= 1; dx++) near = std::max(near, cover(x + dx, y + dy));
                EXPECT_GT(near, 0) << x << "," << y;
            }
        EXPECT_GT(painted, 100);
    }
}

// Glyphs follow one another by their advances; the text matrix moves by the
// whole string; a code without a glyph draws nothing yet advances.
TEST(TextShow, AdvancesAndPlacement) {
    font_env e(helvetica(), "<< /Font << /F1 5 0 R >> >>", 80, 40);
    font_rec* f = e.get();
    ASSERT_NE(f, nullptr);
    ft_face ft(g_font_files[0], g_font_lens[0]);
    double adv_a = double(ft.advance(int(FT_Get_Char_Index(ft.face, 'A')))) / 2048;
    double adv_b = double(ft.advance(int(FT_Get_Char_Index(ft.face, 'B')))) / 2048;
    EXPECT_EQ(glyph_advance(f, 'A'), adv_a);

    e.t.ctx.gs.ctm = {1, 0, 0, -1, 0, 40};
    e.t.run("BT /F1 12 Tf 5 10 Td (AB) Tj");
    EXPECT_DOUBLE_EQ(e.t.ctx.text_matrix.e, 5 + 12 * adv_a + 12 * adv_b);

    // The same pixels as the two glyphs drawn one by one.
    test_canvas by_hand(80, 40);
    test_ctx h(by_hand, {1, 0, 0, -1, 0, 40});
    h.ctx.gs.font = f;
    h.ctx.text_matrix = {1, 0, 0, 1, 5, 10};
    draw_glyph(&h.ctx, 'A', 0);
    draw_glyph(&h.ctx, 'B', 12 * adv_a);
    h.ctx.gs.font = nullptr;
    EXPECT_TRUE(e.tc.same_pixels(by_hand));
    EXPECT_GT(by_hand.count(), 20);

    // Code 0x1F has no glyph: nothing is drawn, the Widths entry advances.
    test_canvas blank(80, 40);
    pdf_builder widths;
    widths.obj(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 31 /Widths [777] >>");
    font_env g(widths, "<< /Font << /F1 5 0 R >> >>", 80, 40);
    g.t.run("BT /F1 10 Tf (\\037) Tj");
    EXPECT_TRUE(g.tc.same_pixels(blank));
    EXPECT_DOUBLE_EQ(g.t.ctx.text_matrix.e, 7.77);
}

// With an empty clip no pixel changes, and the advances stay the same, for
// outline and Type 3 glyphs alike.
TEST(TextShow, EmptyClipKeepsAdvances) {
    pdf_builder fonts = helvetica();
    fonts.obj(6, "<< /Type /Font /Subtype /Type3 /FirstChar 72 /Widths [700 600] /CharProcs << /H 10 0 R /e 10 0 R >> >>");
    fonts.stream(10, "", "0 0 1 1 re f");
    for (const char* font : {"/F1", "/T3"}) {
        SCOPED_TRACE(font);
        test_canvas blank(64, 64);
        double moved[2];
        for (int empty = 0; empty < 2; empty++) {
            font_env e(fonts, "<< /Font << /F1 5 0 R /T3 6 0 R >> >>");
            e.tc.cv.clip_empty = empty;
            e.t.run(std::string("BT ") + font + " 20 Tf 2 30 Td (Hello) Tj");
            moved[empty] = e.t.ctx.text_matrix.e;
            EXPECT_EQ(e.tc.same_pixels(blank), empty == 1);
        }
        EXPECT_EQ(moved[0], moved[1]);
        EXPECT_GT(moved[0], 2);
    }
}

// Composite codes are byte pairs; a trailing odd byte is ignored and a
// single byte shows nothing. W gives code 5 its advance, the program's
// metrics give code 6 its own.
TEST(TextShow, TwoByteCodes) {
    std::string sans = font_bytes(0);
    pdf_builder b;
    b.obj(5, "<< /Type /Font /Subtype /Type0 /DescendantFonts [8 0 R] >>");
    b.obj(6, "<< /Type /FontDescriptor /FontFile2 7 0 R >>");
    b.stream(7, "", sans);
    b.obj(8, "<< /Type /Font /Subtype /CIDFontType2 /W [5 [600]] /FontDescriptor 6 0 R >>");
    ft_face ft(g_font_files[0], g_font_lens[0]);
    double adv36 = double(ft.advance(36)) / 2048, adv37 = double(ft.advance(37)) / 2048;
    double adv6 = double(ft.advance(6)) / 2048;

    struct row {
        const char* what;
        const char* content;
        double moved;
        const char* same_as;  // content drawing the same pixels
    } rows[] = {
        {"two codes", "BT /F1 20 Tf 2 10 Td <00240025> Tj", 2 + 20 * adv36 + 20 * adv37, nullptr},
        {"odd trailing byte", "BT /F1 20 Tf 2 10 Td <0024002526> Tj", 2 + 20 * adv36 + 20 * adv37,
         "BT /F1 20 Tf 2 10 Td <00240025> Tj"},
        {"one byte", "BT /F1 20 Tf 2 10 Td <24> Tj", 2, ""},
        {"W then metrics", "BT /F1 10 Tf <00050006> Tj", 10 * 0.6 + 10 * adv6, nullptr},
        {"in TJ", "BT /F1 20 Tf 2 10 Td [<0024> -1000 <0025>] TJ", 2 + 20 * adv36 + 20 + 20 * adv37, nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        font_env e(b, "<< /Font << /F1 5 0 R >> >>", 80, 40);
        e.t.run(r.content);
        EXPECT_DOUBLE_EQ(e.t.ctx.text_matrix.e, r.moved);
        if (!r.same_as) {
            EXPECT_GT(e.tc.count(), 0);
            continue;
        }
        font_env other(b, "<< /Font << /F1 5 0 R >> >>", 80, 40);
        other.t.run(r.same_as);
        EXPECT_TRUE(e.tc.same_pixels(other.tc));
    }
}

// An embedded CMap splits strings into codes of its codespace lengths and
// maps them to CIDs: one-byte codes 'A' and 'B' to CIDs 36 and 37 draw what
// Identity-H draws for <00240025>; an unmapped code is CID 0.
TEST(TextShow, EmbeddedCMap) {
    std::string sans = font_bytes(0);
    auto font = [&](const std::string& encoding) {
        pdf_builder b;
        b.obj(5, "<< /Type /Font /Subtype /Type0 /Encoding " + encoding + " /DescendantFonts [8 0 R] >>");
        b.obj(6, "<< /Type /FontDescriptor /FontFile2 7 0 R >>");
        b.stream(7, "", sans);
        b.obj(8, "<< /Type /Font /Subtype /CIDFontType2 /FontDescriptor 6 0 R >>");
        b.stream(9, "",
                 "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                 "1 begincodespacerange <00> <FF> endcodespacerange\n"
                 "1 begincidrange <41> <42> 36 endcidrange\nendcmap end end\n");
        return b;
    };
    font_env cmap(font("9 0 R"), "<< /Font << /F1 5 0 R >> >>", 80, 40);
    font_env identity(font("/Identity-H"), "<< /Font << /F1 5 0 R >> >>", 80, 40);
    cmap.t.run("BT /F1 20 Tf 2 10 Td (ABC) Tj");
    // C maps to CID 0, drawn as nothing, advancing as CID 0 does.
    identity.t.run("BT /F1 20 Tf 2 10 Td <002400250000> Tj");
    EXPECT_TRUE(cmap.tc.same_pixels(identity.tc));
    EXPECT_GT(cmap.tc.count(), 100);
    EXPECT_DOUBLE_EQ(cmap.t.ctx.text_matrix.e, identity.t.ctx.text_matrix.e);
}

// Identity-V writes down the column: each glyph's vertical origin sits at
// the text position, its horizontal origin the position vector (half the
// width, DW2's 880 unless W2 says otherwise) away, and the text moves by
// the vertical advance w1 (DW2's -1000, or W2's).
TEST(TextShow, VerticalWriting) {
    std::string sans = font_bytes(0);
    auto font = [&](const std::string& encoding) {
        pdf_builder b;
        b.obj(5, "<< /Type /Font /Subtype /Type0 /Encoding " + encoding + " /DescendantFonts [8 0 R] >>");
        b.obj(6, "<< /Type /FontDescriptor /FontFile2 7 0 R >>");
        b.stream(7, "", sans);
        b.obj(8, "<< /Type /Font /Subtype /CIDFontType2 /W2 [37 [-500 300 800]] /FontDescriptor 6 0 R >>");
        return b;
    };
    ft_face ft(g_font_files[0], g_font_lens[0]);
    double adv36 = double(ft.advance(36)) / 2048;
    struct row {
        const char* what;
        const char* vertical;
        const char* horizontal;  // the same glyph placed by hand
        double moved_y;
    } rows[] = {
        {"DW2", "BT /F1 20 Tf 40 70 Td <0024> Tj", nullptr, 70 - 20},
        {"W2", "BT /F1 20 Tf 40 70 Td <0025> Tj", "BT /F1 20 Tf 34 54 Td <0025> Tj", 70 - 10},
        {"two glyphs", "BT /F1 20 Tf 40 70 Td <00250025> Tj", nullptr, 70 - 20},
        // TJ adjustments move down the column too
        {"TJ", "BT /F1 20 Tf 40 70 Td [<0024> 500 <0024>] TJ", nullptr, 70 - 20 - 10 - 20},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        font_env v(font("/Identity-V"), "<< /Font << /F1 5 0 R >> >>", 100, 100);
        v.t.run(r.vertical);
        EXPECT_DOUBLE_EQ(v.t.ctx.text_matrix.e, 40);
        EXPECT_DOUBLE_EQ(v.t.ctx.text_matrix.f, r.moved_y);
        EXPECT_GT(v.tc.count(), 20);
        std::string by_hand = r.horizontal ? r.horizontal : "";
        if (std::string(r.what) == "DW2") {
            char buf[96];
            std::snprintf(buf, sizeof buf, "BT /F1 20 Tf %.17g %.17g Td <0024> Tj", 40 - 10 * adv36, 70 - 17.6);
            by_hand = buf;
        }
        if (by_hand.empty()) continue;
        font_env h(font("/Identity-H"), "<< /Font << /F1 5 0 R >> >>", 100, 100);
        h.t.run(by_hand);
        EXPECT_TRUE(v.tc.same_pixels(h.tc));
    }
}

// ---------------------------------------------------------------- render modes

// Colours of row y from column x0 to x1 (inclusive): '.' white, R, G, B
// for pure red, green, blue, '?' for anything else.
std::string colour_row(const test_canvas& tc, int y, int x0, int x1) {
    std::string s;
    for (int x = x0; x <= x1; x++) {
        const uint8_t* p = tc.px(x, y);
        int key = (p[0] == 255) << 2 | (p[1] == 255) << 1 | (p[2] == 255);
        int zero = (p[0] == 0) << 2 | (p[1] == 0) << 1 | (p[2] == 0);
        s += key == 7 ? '.' : key == 4 && zero == 3 ? 'R' : key == 2 && zero == 5 ? 'G' : key == 1 && zero == 6 ? 'B' : '?';
    }
    return s;
}

// A TrueType glyph filling its em square, shown at size 20 at (10, 10)
// (the test CTM keeps y): the square covers columns and rows 10 to 29. The
// stroke is 4 wide, red, mitred: rows and columns 8 to 11 and 28 to 31. The
// fill is green. After ET in the clip modes, a blue fill of the whole
// canvas shows the clip.
TEST(DrawGlyph, RenderModes) {
    std::string prog = tt_font({tt_glyph({}), tt_glyph({{{0, 0}, {0, 1000}, {1000, 1000}, {1000, 0}}})}, {'A'});
    const std::string none(28, '.');
    const std::string fill = "...." + std::string(20, 'G') + "....";
    const std::string ring = "..RRRR" + std::string(16, '.') + "RRRR..";
    const std::string clipped = "...." + std::string(20, 'B') + "....";
    const std::string band = ".." + std::string(24, 'R') + "..";
    struct row {
        int mode;
        std::string mid;     // row 20, columns 6 to 33
        std::string above;   // row 9, outside the glyph
    } rows[] = {
        {0, fill, none},
        {1, ring, band},
        // the stroke over the fill
        {2, "..RRRR" + std::string(16, 'G') + "RRRR..", band},
        {3, none, none},
        // the clip modes: the blue fill reaches the glyph's pixels only
        {4, clipped, none},
        {5, "..RR" + std::string(20, 'B') + "RR..", band},
        {6, "..RR" + std::string(20, 'B') + "RR..", band},
        {7, clipped, none},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.mode);
        font_env e(embedded_font("/Subtype /TrueType /BaseFont /X", prog));
        bool clips = r.mode >= 4;
        e.t.run("4 w 1 0 0 RG 0 1 0 rg BT /F1 20 Tf 10 10 Td " + std::to_string(r.mode) + " Tr (A) Tj ET" +
                (clips ? " 0 0 1 rg 0 0 64 64 re f" : ""));
        EXPECT_EQ(colour_row(e.tc, 20, 6, 33), r.mid);
        EXPECT_EQ(colour_row(e.tc, 9, 6, 33), r.above);
        EXPECT_EQ(e.tc.row(40), "");
    }
}

// The text clip is the union of the glyphs of one text object, whatever the
// fonts' windings (the second glyph's contour runs the other way), and it
// is taken at ET only: content between BT and ET still paints unclipped,
// and Q drops the clip again.
TEST(DrawGlyph, TextClipIsTheUnionAtET) {
    std::string prog = tt_font({tt_glyph({}), tt_glyph({{{0, 0}, {0, 1000}, {1000, 1000}, {1000, 0}}}),
                                tt_glyph({{{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}}})},
                               {'A', 'B'});
    font_env e(embedded_font("/Subtype /TrueType /BaseFont /X", prog));
    // A at columns 10..29, B (after A's advance of 200 units: 4) at 14..33.
    e.t.run("q BT /F1 20 Tf 10 10 Td 7 Tr (AB) Tj 0 0 1 rg 0 50 64 4 re f ET 1 0 0 rg 0 0 64 64 re f Q");
    EXPECT_EQ(e.tc.row(20), "10-33");
    EXPECT_EQ(e.tc.row(9), "");
    EXPECT_EQ(e.tc.row(51), "0-63");
    EXPECT_EQ(colour_row(e.tc, 20, 20, 20), "R");
    e.t.run("0 1 0 rg 0 40 64 4 re f");
    EXPECT_EQ(e.tc.row(41), "0-63");
    // A clip mode that shows only empty glyphs clips everything away.
    font_env s(embedded_font("/Subtype /TrueType /BaseFont /X", prog));
    s.t.run("BT /F1 20 Tf 7 Tr (C) Tj ET 0 0 64 64 re f");
    EXPECT_EQ(s.tc.count(), 0);
}

// ---------------------------------------------------------------- Type 3

// A Type 3 font /T3 (object 5) with the given procedures for A and B.
pdf_builder type3(const std::string& entries, const std::string& proc_a, const std::string& proc_b = "") {
    pdf_builder b;
    b.obj(5, "<< /Type /Font /Subtype /Type3 /CharProcs << /A 10 0 R /B 11 0 R >> " + entries + " >>");
    b.stream(10, "", proc_a);
    b.stream(11, "", proc_b);
    return b;
}

TEST(Type3Glyph, UnitSquareAtSizeTen) {
    struct row {
        const char* what;
        const char* entries;
        const char* proc;
    } rows[] = {
        {"no font matrix", "/FirstChar 65 /Widths [500]", "0 0 1 1 re f"},
        // Widths are glyph space units too
        {"identity matrix", "/FirstChar 65 /Widths [0.5] /FontMatrix [1 0 0 1 0 0]", "0 0 1 1 re f"},
        // the usual thousandths: the procedure works in 1000 units per em
        {"thousandths", "/FirstChar 65 /Widths [500] /FontMatrix [0.001 0 0 0.001 0 0]", "0 0 1000 1000 re f"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        font_env e(type3(r.entries, r.proc), "<< /Font << /T3 5 0 R >> >>", 64, 64);
        e.t.run("1 0 0 rg BT /T3 10 Tf 20 30 Td (AA) Tj");
        // Text space (20..30, 30..40) is device columns 20..29, rows 30..39
        // (the test CTM keeps y); the second A starts 5 units further.
        EXPECT_EQ(e.tc.count(), 150);
        for (int y = 30; y < 40; y++) EXPECT_EQ(e.tc.row(y), "20-34") << y;
        EXPECT_EQ(e.tc.px(20, 30)[0], 255);
        EXPECT_EQ(e.tc.px(20, 30)[1], 0);
        EXPECT_DOUBLE_EQ(e.t.ctx.text_matrix.e, 30);
    }
}

// A d1 glyph is uncoloured: it paints in the fill colour it is shown with
// and its colour operators do nothing, in forms it runs too; a d0 glyph
// sets its own colours.
TEST(Type3Glyph, ColourRules) {
    struct row {
        const char* what;
        const char* proc;
        const char* colour;  // at the square's centre
    } rows[] = {
        {"d0 coloured", "500 0 d0 1 0 0 rg 0 0 1 1 re f", "R"},
        {"d1 uncoloured", "500 0 0 0 1 1 d1 1 0 0 rg 0 0 1 1 re f", "G"},
        {"d1 ignores every colour operator", "500 0 0 0 1 1 d1 /DeviceRGB cs 1 0 0 sc 0 0 1 k 0 0 1 1 re f", "G"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        font_env e(type3("/FirstChar 65 /Widths [500]", r.proc), "<< /Font << /T3 5 0 R >> >>", 64, 64);
        e.t.run("0 1 0 rg BT /T3 10 Tf 20 30 Td (A) Tj ET");
        EXPECT_EQ(colour_row(e.tc, 35, 25, 25), r.colour);
        // the page's colour is its own again after the glyph
        e.t.run("0 0 20 20 re f");
        EXPECT_EQ(colour_row(e.tc, 10, 10, 10), "G");
    }
}

// Procedures that show Type 3 text again: at most four run inside one
// another, and at most 64 nested ones under one outermost glyph. Each
// procedure fills its unit square and shows four glyphs a quarter its size
// side by side above it, so every square drawn has pixels of its own:
// 64 pixels a side, then 16, 4 and 1.
TEST(Type3Glyph, NestingIsBounded) {
    const char* proc = "0 0 1 1 re f BT /T3 0.25 Tf 0 1 Td (BBBB) Tj ET";
    font_env e(type3("/FirstChar 65 /Widths [1000 1000]", proc, proc), "<< /Font << /T3 5 0 R >> >>", 128, 100);
    e.t.ctx.gs.ctm = {1, 0, 0, -1, 0, 100};
    e.t.run("BT /T3 64 Tf (A) Tj");
    // Depth 4 stops the fifth level. Depth first, the runs are: a level-2
    // square, its four level-3 squares each with four level-4 squares (21
    // runs); three such subtrees are 63, the 64th run draws the last
    // level-2 square and nothing under it.
    int want = 64 * 64 + 4 * 16 * 16 + 12 * 4 * 4 + 48 * 1;
    EXPECT_EQ(e.tc.count(), want);
    EXPECT_EQ(e.tc.row(99), "0-63");
    // The bound holds per outermost glyph: a second one draws as much again.
    e.t.run("BT /T3 64 Tf 64 0 Td (A) Tj");
    EXPECT_EQ(e.tc.count(), 2 * want);
}

// The state a procedure changes is the showing content's again afterwards:
// line width, stroke opacity and the clip, even when the procedure clips
// and restores more than it saved.
TEST(Type3Glyph, StateRestored) {
    font_env e(type3("", "7 w 0 0 1 1 re W n Q Q Q 0 0 m 1 1 l S"), "<< /Font << /T3 5 0 R >> >>", 64, 64);
    canvas& cv = e.tc.cv;
    e.t.run("2 0 0 2 0 0 cm 0 0 40 40 re W n 3 w");
    e.t.ctx.gs.stroke_alpha = 0.5;
    dev_box clip = cv.clip;
    const clip_mask* mask = e.t.ctx.gs.clip.get();
    e.t.run("BT /T3 10 Tf (A) Tj");
    EXPECT_EQ(e.t.ctx.gs.line.width, 3);
    EXPECT_EQ(e.t.ctx.gs.stroke_alpha, 0.5);
    EXPECT_EQ(e.t.ctx.gs.clip.get(), mask);
    EXPECT_EQ(std::memcmp(&cv.clip, &clip, sizeof cv.clip), 0);
    EXPECT_EQ(cv.clip_empty, 0);
    EXPECT_GT(e.tc.count(), 0);
}

// ---------------------------------------------------------------- outlines

// ---------------------------------------------------------------- outlines kept by the font record

// A glyph drawn the plain way: outlined from the program, converted, and
// filled from its segments under the glyph matrix, as with no outline kept.
void draw_decoded(render_ctx* ctx, int code, double x) {
    std::vector<path_seg> segs;
    mat6 m;
    if (ctx->canvas->clip_empty || !glyph_outline_of(ctx, code, x, &segs, &m)) return;
    path_rec path;
    path.segs = segs.data();
    path.seg_count = int(segs.size());
    double r, g, b;
    cs_rgb(ctx->gs.fill, &r, &g, &b);
    raster_fill(ctx->canvas, &path, m, 1, r, g, b, ctx->gs.fill_alpha);
}

// A font of n straight-edged glyphs after glyph 0, each of `points` points
// on a jagged ring whose shape depends on the glyph.
std::string ring_font(int n, int points) {
    std::vector<std::string> glyphs{tt_glyph({})};
    for (int g = 1; g <= n; g++) {
        tt_contour ring;
        for (int i = 0; i < points; i++) {
            double a = 6.283185307179586 * i / points, rad = 300 + 150 * ((i * 7 + g * 13) % 5) / 4.0;
            ring.push_back({int(500 + rad * std::cos(a)), int(400 + rad * std::sin(a * (1 + g % 3)))});
        }
        glyphs.push_back(tt_glyph({ring}));
    }
    return tt_font(glyphs, {});
}

// Every glyph drawn from the outline the font record keeps paints exactly
// what it paints decoded afresh: the fallback Helvetica, an embedded
// composite font over Liberation Serif (every glyph of it), and two built
// fonts whose outlines do not all fit: 9000 glyphs (more than the 8192 a
// record keeps) and 400 glyphs of 500 segments (more than its 16 MiB).
// Sizes, fractional positions, turned, slanted and mirrored text, clips and
// translucent colours vary; each glyph is drawn twice, so the second comes
// from what the first left.
TEST(DrawGlyph, KeptOutlinesPaintAsDecoded) {
    std::string serif = font_bytes(1);
    auto composite = [](const std::string& program) {
        pdf_builder b;
        b.obj(5, "<< /Type /Font /Subtype /Type0 /DescendantFonts [8 0 R] >>");
        b.obj(6, "<< /Type /FontDescriptor /FontFile2 7 0 R >>");
        b.stream(7, "", program);
        b.obj(8, "<< /Type /Font /Subtype /CIDFontType2 /FontDescriptor 6 0 R >>");
        return b;
    };
    struct row {
        const char* what;
        pdf_builder objects;
        int codes;      // codes 0 .. codes-1 are drawn
        int kept;       // glyphs the record keeps in the end; 0: Helvetica's, or fewer than all
        int64_t bytes;  // what all outlines take, for the row past the byte bound
    } rows[] = {
        {"fallback Helvetica", helvetica(), 256, 0, 0},
        {"composite Liberation Serif", composite(serif), 700, 699, 0},
        {"9000 glyphs", composite(ring_font(9000, 4)), 9001, 8192, 0},
        {"400 glyphs of 500 segments", composite(ring_font(400, 500)), 401, 0,
         400 * (500 * int64_t(sizeof(path_seg)) + 500 * int64_t(sizeof(pt2)))},
    };
    for (row& r : rows) {
        SCOPED_TRACE(r.what);
        if (r.bytes) {
            EXPECT_GT(r.bytes, int64_t(16) << 20);
        }
        font_env kept(r.objects, "<< /Font << /F1 5 0 R >> >>", 160, 120);
        font_env plain(r.objects, "<< /Font << /F1 5 0 R >> >>", 160, 120);
        kept.t.ctx.gs.font = kept.get();
        plain.t.ctx.gs.font = plain.get();
        ASSERT_NE(kept.t.ctx.gs.font, nullptr);
        ASSERT_NE(plain.t.ctx.gs.font, nullptr);
        if (r.kept == 0 && !r.bytes) {
            // Helvetica: the glyphs its codes have.
            std::vector<bool> seen(65536);
            for (int c = 0; c < 256; c++) {
                int gid = kept.t.ctx.gs.font->glyphs[c].gid;
                r.kept += gid != 0 && !seen[size_t(gid)];
                seen[size_t(gid)] = true;
            }
        }
        std::mt19937_64 rng(r.codes);
        auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
        for (int pass = 0; pass < 2; pass++) {
            for (int code = 0; code < r.codes; code++) {
                // One state for both contexts.
                double size = rng() % 5 == 0 ? uni(30, 90) : uni(2, 24), a = uni(0, 6.283185307179586);
                mat6 tm{1, 0, 0, 1, uni(-10, 150), uni(-10, 110)};
                switch (rng() % 5) {
                case 0: tm.a = std::cos(a), tm.b = std::sin(a), tm.c = -std::sin(a), tm.d = std::cos(a); break;
                case 1: tm.c = uni(-0.5, 0.5); break;
                case 2: tm.a = -1; break;
                }
                mat6 ctm = rng() % 2 ? mat6{1, 0, 0, -1, 0, 120} : mat6{1.5, 0, 0, -1.5, uni(-5, 5), 130};
                dev_box clip = rng() % 4 ? dev_box{0, 0, 160, 120}
                                         : dev_box{int64_t(rng() % 80), int64_t(rng() % 60), 150, 110};
                double alpha = rng() % 4 ? 1 : 0.5;
                color_value fill{cs_device(space_family::rgb), {uni(0, 1), uni(0, 1), uni(0, 1)}};
                if (rng() % 2) fill = color_value{cs_device(space_family::rgb), {}};
                double x = uni(-20, 20);
                for (font_env* e : {&kept, &plain}) {
                    e->t.ctx.gs.font_size = size;
                    e->t.ctx.text_matrix = tm;
                    e->t.ctx.gs.ctm = ctm;
                    e->t.ctx.gs.fill = fill;
                    e->tc.cv.clip = clip;
                    e->t.ctx.gs.fill_alpha = alpha;
                }
                draw_glyph(&kept.t.ctx, code, x);
                draw_decoded(&plain.t.ctx, code, x);
            }
            ASSERT_TRUE(kept.tc.same_pixels(plain.tc)) << "pass " << pass;
        }
        EXPECT_GT(kept.tc.count(), 1000);
        // Advances of a composite font's glyphs, remembered with the kept
        // outlines, are those 'hmtx' gives.
        const font_rec* f = kept.t.ctx.gs.font;
        for (int code = 0; f->kind == font_kind::composite && code < r.codes; code += 7) {
            int advance = 0;
            double expect = f->default_width > 0 ? f->default_width : 0.5;
            if (tf_hmtx(f->font_program, f->font_program_len, uint16_t(code), &advance) && advance > 0)
                expect = advance / (f->units_per_em > 0 ? f->units_per_em : 1000);
            ASSERT_EQ(glyph_advance(f, code), expect) << code;
        }
        // The record keeps every glyph drawn (each glyph id once), at most
        // 8192 of them, in at most 16 MiB.
        int glyphs;
        int64_t bytes;
        glyph_cache_usage(kept.t.ctx.gs.font->outlines, &glyphs, &bytes);
        if (r.kept > 0) {
            EXPECT_EQ(glyphs, r.kept);
        } else {
            EXPECT_GT(glyphs, 300);
            EXPECT_LT(glyphs, 400);
        }
        EXPECT_LE(bytes, int64_t(16) << 20);
        kept.t.ctx.gs.font = plain.t.ctx.gs.font = nullptr;
    }
}

// The caches of all font records together keep at most 64 MiB: five
// records each filled to their own 16 MiB bound would hold more, so the
// last ones keep less, and a record released gives its share back.
TEST(DrawGlyph, KeptOutlinesAreBoundedTogether) {
    pdf_builder b = embedded_font("/Subtype /Type0 /DescendantFonts [8 0 R]", ring_font(400, 500));
    b.obj(8, "<< /Type /Font /Subtype /CIDFontType2 /FontDescriptor 6 0 R >>");
    auto fill_all = [](font_env& e) {
        e.t.ctx.gs.font = e.get();
        ASSERT_NE(e.t.ctx.gs.font, nullptr);
        e.t.ctx.gs.font_size = 10;
        for (int code = 1; code <= 400; code++) draw_glyph(&e.t.ctx, code, 0);
    };
    auto usage = [](font_env& e) {
        int glyphs;
        int64_t bytes;
        glyph_cache_usage(e.t.ctx.gs.font->outlines, &glyphs, &bytes);
        return bytes;
    };
    // Five font records drawing on one page: the page's canvas keeps the
    // count of them all.
    test_canvas page(40, 40);
    std::vector<std::unique_ptr<font_env>> envs;
    int64_t total = 0;
    for (int i = 0; i < 5; i++) {
        envs.push_back(std::make_unique<font_env>(b, "<< /Font << /F1 5 0 R >> >>", 40, 40));
        envs.back()->t.ctx.canvas = &page.cv;
        fill_all(*envs.back());
        total += usage(*envs.back());
    }
    EXPECT_LE(total, int64_t(64) << 20);
    EXPECT_GT(total, int64_t(60) << 20);
    EXPECT_GT(usage(*envs[0]), int64_t(15) << 20);
    EXPECT_LT(usage(*envs[4]), int64_t(1) << 20);
    // Released records make room again.
    envs.erase(envs.begin(), envs.begin() + 2);
    font_env again(b, "<< /Font << /F1 5 0 R >> >>", 40, 40);
    again.t.ctx.canvas = &page.cv;
    fill_all(again);
    EXPECT_GT(usage(again), int64_t(15) << 20);
}

// A square of 512 straight pieces followed by a second square: the outline
// is cut after its 512th segment, so the second square is not drawn. With
// 508 pieces the second square's four segments are the 509th to 512th.
TEST(DrawGlyph, CutAfter512Segments) {
    for (int pieces : {508, 512}) {
        SCOPED_TRACE(pieces);
        tt_contour big;
        int side = pieces / 4;
        for (int i = 0; i < side; i++) big.push_back({i * 4, 0});
        for (int i = 0; i < side; i++) big.push_back({side * 4, i * 4});
        for (int i = 0; i < side; i++) big.push_back({side * 4 - i * 4, side * 4});
        int rest = pieces - 3 * side;
        for (int i = 0; i < rest; i++) big.push_back({0, side * 4 - i * (side * 4) / rest});
        tt_contour small = {{600, 0}, {900, 0}, {900, 300}, {600, 300}};
        std::string prog = tt_font({tt_glyph({}), tt_glyph({big, small})}, {'A'});
        font_env e(embedded_font("/Subtype /TrueType /BaseFont /X", prog), "<< /Font << /F1 5 0 R >> >>", 100, 60);
        e.t.run("BT /F1 100 Tf 0 0 Td (A) Tj");
        EXPECT_TRUE(e.tc.painted(20, 20));
        EXPECT_EQ(e.tc.painted(75, 15), pieces == 508);
    }
}

// Damaged programs draw nothing for the glyphs they cannot give and never
// fail the page.
TEST(DrawGlyph, DamagedProgramsDrawWhatTheyCan) {
    std::string sans = font_bytes(0);
    auto be32_at = [](const std::string& s, size_t p) {
        return uint32_t(uint8_t(s[p])) << 24 | uint32_t(uint8_t(s[p + 1])) << 16 | uint32_t(uint8_t(s[p + 2])) << 8 |
               uint8_t(s[p + 3]);
    };
    auto put32 = [](std::string& s, size_t p, uint32_t v) {
        for (int k = 0; k < 4; k++) s[p + k] = char(v >> (24 - 8 * k));
    };
    // Directory entry of a table: its position in the directory.
    auto entry = [&](const std::string& s, const char* tag) -> size_t {
        int n = uint8_t(s[4]) << 8 | uint8_t(s[5]);
        for (int i = 0; i < n; i++)
            if (s.compare(size_t(12 + 16 * i), 4, tag) == 0) return size_t(12 + 16 * i);
        return 0;
    };
    // 'A' is glyph 36: its loca start moves past its end (B's start stays).
    size_t loca = be32_at(sans, entry(sans, "loca") + 8);
    size_t glyf = be32_at(sans, entry(sans, "glyf") + 8);
    bool long_loca = sans[be32_at(sans, entry(sans, "head") + 8) + 51] != 0;
    auto loca_at = [&](int g) -> uint32_t {
        if (long_loca) return be32_at(sans, loca + 4 * g);
        return 2 * (uint32_t(uint8_t(sans[loca + 2 * g])) << 8 | uint8_t(sans[loca + 2 * g + 1]));
    };
    std::string loca_back = sans;
    uint32_t back = loca_at(37) + 2;
    if (long_loca) {
        put32(loca_back, loca + 4 * 36, back);
    } else {
        loca_back[loca + 2 * 36] = char((back / 2) >> 8);
        loca_back[loca + 2 * 36 + 1] = char(back / 2);
    }
    std::string glyf_past = sans;
    put32(glyf_past, entry(sans, "glyf") + 8, uint32_t(sans.size() + 100));
    // Cut inside A's outline; B's lies past the end.
    std::string cut = sans.substr(0, glyf + loca_at(36) + 4), tiny = sans.substr(0, 1000);
    ASSERT_LT(loca_at(36), loca_at(37));
    ASSERT_LT(loca_at(37), loca_at(38));

    struct row {
        const char* what;
        std::string program;
        bool a_drawn, b_drawn;
    } rows[] = {
        {"intact", sans, true, true},
        {"loca going backwards for A", loca_back, false, true},
        {"glyf past the end", glyf_past, false, false},
        {"cut inside A", cut, false, false},
        {"first 1000 bytes", tiny, false, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        for (int ch : {'A', 'B'}) {
            std::string show = std::string("BT /F1 40 Tf 5 10 Td (") + char(ch) + ") Tj";
            std::string pdf = page_pdf(show, "<< /Font << /F1 5 0 R >> >>",
                                       embedded_font("/Subtype /TrueType /BaseFont /X", r.program), 60, 60);
            rendered page(pdf, 72);
            ASSERT_EQ(page.width, 60);
            EXPECT_EQ(page.count() > 0, ch == 'A' ? r.a_drawn : r.b_drawn) << char(ch);
        }
    }
}

// ---------------------------------------------------------------- hostile files

std::vector<std::string> files_in(const std::string& dir, const char* suffix) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n.size() > std::strlen(suffix) && n.compare(n.size() - std::strlen(suffix), std::string::npos, suffix) == 0)
                out.push_back(dir + "/" + n);
        }
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string slurp(const std::string& path) {
    std::string s;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
        std::fclose(f);
    }
    return s;
}

TEST(Hostile, EmbeddedFontFilesRenderCleanly) {
    std::vector<std::string> fonts = files_in(std::string(SORVANE_SOURCE_DIR) + "/tests/hostile/truetype", ".ttf");
    for (const std::string& f : files_in(std::string(SORVANE_SOURCE_DIR) + "/tests/hostile/text", ".ttf"))
        fonts.push_back(f);
    ASSERT_FALSE(fonts.empty());
    for (const std::string& path : fonts) {
        SCOPED_TRACE(path);
        rendered page(fuzz_font_page(slurp(path)), 36);
        EXPECT_EQ(page.width, 100);
    }
}

TEST(Hostile, Type3ContentRendersCleanly) {
    std::vector<std::string> files = files_in(std::string(SORVANE_SOURCE_DIR) + "/tests/hostile/text", ".content");
    // A procedure that shows itself from the same font, many glyphs a time.
    files.push_back("");
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        std::string content = path.empty() ? "0 0 m 50 50 l S BT /T3 1 Tf (AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA) Tj ET"
                                           : slurp(path);
        rendered page(fuzz_type3_page(content), 36);
        EXPECT_EQ(page.width, 50);
    }
}

}  // namespace
}  // namespace sorvane
