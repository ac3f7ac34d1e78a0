// Helpers for the font and glyph tests: a context whose resources name font
// objects of a small scanned document, a one-page PDF rendered through
// render_page, FreeType faces over the fallback fonts as the oracle, and a
// minimal TrueType file builder for outlines no real font has.
#pragma once

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "font_pages.h"
#include "pdfcore/pdf_builder.h"
#include "render/canvas_helper.h"
#include "text/text.h"

namespace sorvane {

// Fallback font table filled once for the test binary.
inline void fonts_ready() {
    static bool done = false;
    if (!done) load_font_files();
    done = true;
}

inline std::string font_bytes(int index) {
    fonts_ready();
    return std::string(reinterpret_cast<const char*>(g_font_files[index]), size_t(g_font_lens[index]));
}

// Objects of a document given as "n 0 obj ... endobj" text; a context on a
// small canvas whose resources are `resources` (default: /F1 is object 5).
struct font_env {
    std::unique_ptr<text_doc> doc;
    std::string resources;
    test_canvas tc;
    test_ctx t;

    explicit font_env(const pdf_builder& objects, std::string res = "<< /Font << /F1 5 0 R >> >>", int w = 64,
                      int h = 64)
        : doc(std::make_unique<text_doc>(objects.out)), resources(std::move(res)), tc(w, h), t(tc) {
        fonts_ready();
        t.ctx.doc = &doc->doc;
        t.ctx.resources = resources.c_str();
        t.ctx.resources_len = int64_t(resources.size());
    }
    font_rec* get(const char* name = "F1") { return font_get(&t.ctx, name); }
};

// An RGBA page rendered from PDF bytes; empty pixels when rendering fails.
struct rendered {
    int width = 0, height = 0;
    std::vector<uint8_t> px;
    rendered(const std::string& pdf, int dpi) {
        fonts_ready();
        loaded_doc d(pdf);
        if (!d.ok) return;
        uint8_t* p = render_page(&d.doc, 0, dpi, &width, &height);
        if (!p) return;
        px.assign(p, p + size_t(width) * size_t(height) * 4);
        std::free(p);
    }
    bool ink(int x, int y) const {
        const uint8_t* p = &px[(size_t(y) * width + x) * 4];
        return p[0] < 128 || p[1] < 128 || p[2] < 128;
    }
    int count() const {
        int n = 0;
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++) n += ink(x, y);
        return n;
    }
};

// FreeType face over bytes that outlive it.
struct ft_face {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    ft_face(const uint8_t* data, int64_t len) {
        if (FT_Init_FreeType(&lib)) return;
        if (FT_New_Memory_Face(lib, data, FT_Long(len), 0, &face)) face = nullptr;
    }
    ~ft_face() {
        if (face) FT_Done_Face(face);
        if (lib) FT_Done_FreeType(lib);
    }
    ft_face(const ft_face&) = delete;
    ft_face& operator=(const ft_face&) = delete;
    // Unscaled advance of a glyph, or -1.
    long advance(int gid) const {
        if (!face || FT_Load_Glyph(face, FT_UInt(gid), FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING)) return -1;
        return face->glyph->metrics.horiAdvance;
    }
};

// ---------------------------------------------------------------- TrueType files

struct be_writer {
    std::string b;
    be_writer& u8(int v) { return b.push_back(char(v)), *this; }
    be_writer& u16(int v) { return u8(v >> 8).u8(v); }
    be_writer& u32(uint32_t v) { return u16(int(v >> 16)).u16(int(v & 0xFFFF)); }
    be_writer& raw(const std::string& v) { return b += v, *this; }
};

struct tt_point {
    int x, y;
};
using tt_contour = std::vector<tt_point>;  // on-curve points only

// A simple glyph of straight contours with 16-bit deltas.
inline std::string tt_glyph(const std::vector<tt_contour>& contours) {
    be_writer g;
    g.u16(int(contours.size())).u16(0).u16(0).u16(0).u16(0);
    int end = -1;
    for (const tt_contour& c : contours) g.u16(end += int(c.size()));
    g.u16(0);
    for (const tt_contour& c : contours)
        for (size_t i = 0; i < c.size(); i++) g.u8(1);
    for (int axis = 0, last = 0; axis < 2; axis++, last = 0)
        for (const tt_contour& c : contours)
            for (const tt_point& p : c) {
                int v = axis ? p.y : p.x;
                g.u16(v - last);
                last = v;
            }
    return g.b;
}

// A font of the given glyphs (glyph 0 first) with units per em 1000, glyph
// i advancing 100 * (i + 1), and a format 4 map (platform 3, encoding 1
// unless given) sending each code cmap[i] to glyph i + 1. Given post_names
// (one per glyph), a 'post' table of format 2 names the glyphs.
inline std::string tt_font(const std::vector<std::string>& glyphs, const std::vector<int>& cmap, int encoding = 1,
                           const std::vector<std::string>& post_names = {}) {
    be_writer loca, glyf, hmtx, head, maxp, hhea, map, post;
    for (const std::string& g : glyphs) {
        loca.u32(uint32_t(glyf.b.size()));
        glyf.raw(g);
    }
    loca.u32(uint32_t(glyf.b.size()));
    for (size_t i = 0; i < glyphs.size(); i++) hmtx.u16(int(100 * (i + 1))).u16(0);
    for (int i = 0; i < 54; i += 2) head.u16(i == 18 ? 1000 : i == 50 ? 1 : 0);
    maxp.u32(0x00005000).u16(int(glyphs.size()));
    for (int i = 0; i < 36; i += 2) hhea.u16(i == 34 ? int(glyphs.size()) : 0);
    // One segment per code, then the closing 0xFFFF segment.
    int n = int(cmap.size()) + 1;
    be_writer sub;
    sub.u16(4).u16(16 + 8 * n).u16(0).u16(2 * n).u16(0).u16(0).u16(0);
    for (int c : cmap) sub.u16(c);
    sub.u16(0xFFFF).u16(0);
    for (int c : cmap) sub.u16(c);
    sub.u16(0xFFFF);
    for (size_t i = 0; i < cmap.size(); i++) sub.u16(int(i + 1) - cmap[i]);
    sub.u16(1);
    for (int i = 0; i < n; i++) sub.u16(0);
    map.u16(0).u16(1).u16(3).u16(encoding).u32(12).raw(sub.b);
    struct table {
        const char* tag;
        std::string data;
    };
    std::vector<table> tables = {{"cmap", map.b}, {"glyf", glyf.b}, {"head", head.b}, {"hhea", hhea.b},
                                 {"hmtx", hmtx.b}, {"loca", loca.b}, {"maxp", maxp.b}};
    if (!post_names.empty()) {
        post.u32(0x00020000);
        for (int i = 0; i < 7; i++) post.u32(0);
        post.u16(int(post_names.size()));
        for (size_t i = 0; i < post_names.size(); i++) post.u16(int(258 + i));
        for (const std::string& n : post_names) post.u8(int(n.size())).raw(n);
        tables.push_back({"post", post.b});
    }
    be_writer out;
    out.u32(0x00010000).u16(int(tables.size())).u16(0).u16(0).u16(0);
    uint32_t pos = 12 + 16 * uint32_t(tables.size());
    for (const table& t : tables) {
        out.raw(t.tag).u32(0).u32(pos).u32(uint32_t(t.data.size()));
        pos += (uint32_t(t.data.size()) + 3) & ~3u;
    }
    for (const table& t : tables) {
        out.raw(t.data);
        while (out.b.size() % 4) out.u8(0);
    }
    return out.b;
}

// Font dictionary 5 with descriptor 6 and stream 7 holding `program` under
// `key` (FontFile2 unless given).
inline pdf_builder embedded_font(const std::string& font_dict_entries, const std::string& program,
                                 const std::string& desc_entries = "", const std::string& key = "FontFile2") {
    pdf_builder b;
    b.obj(5, "<< /Type /Font " + font_dict_entries + " /FontDescriptor 6 0 R >>");
    b.obj(6, "<< /Type /FontDescriptor /FontName /Test " + desc_entries + " /" + key + " 7 0 R >>");
    b.stream(7, "", program);
    return b;
}

// The outline of code decoded afresh from the font program (font units)
// and the matrix draw_glyph fills it under at offset x: the plain way the
// kept outlines and masks are held against. False for a glyph without one.
inline bool glyph_outline_of(const render_ctx* ctx, int code, double x, std::vector<path_seg>* segs, mat6* m) {
    const font_rec* font = ctx->gs.font;
    const uint8_t* program = font->font_program;
    int64_t len = font->font_program_len;
    int gid = code;
    double upem = font->units_per_em, hscale = 1;
    if (font->kind != font_kind::composite) {
        if (!program) {
            program = g_font_files[font->builtin];
            len = g_font_lens[font->builtin];
        }
        gid = font->glyphs[code].gid;
        hscale = font->glyphs[code].hscale;
    } else if (!(upem > 0)) {
        upem = 1000;
    }
    glyph_pt* points;
    uint16_t* ends;
    int np, nc, composite;
    if (gid == 0 || !tf_glyph_outline(program, len, uint16_t(gid), &points, &np, &ends, &nc, &composite)) return false;
    segs->resize(512);
    segs->resize(size_t(tf_outline_segs(points, np, ends, nc, segs->data())));
    std::free(points);
    std::free(ends);
    double k = ctx->gs.font_size / upem;
    *m = mat6{k * hscale, 0, 0, k, 0, 0};
    mat_mult(m, mat6{1, 0, 0, 1, x, 0}, *m);
    mat_mult(m, ctx->text_matrix, *m);
    mat_mult(m, ctx_ctm(ctx), *m);
    return true;
}

}  // namespace sorvane
