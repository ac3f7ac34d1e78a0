// Glyph drawing and text showing: each code of a shown string is drawn at
// its offset along the baseline — a TrueType glyph outlined and filled with
// the fill colour under the nonzero rule, a Type 3 glyph by running its
// procedure in a nested interpretation — and advanced by glyph_advance.
#include <cstdlib>
#include <cstring>

#include "text/text.h"

namespace sorvane {
namespace {

// Type 3 procedures can show Type 3 text again, the same font included.
// At most this many procedures run inside one another...
constexpr int kType3Depth = 4;
// ...and at most this many nested ones run under one outermost glyph, so
// that a procedure showing many glyphs cannot multiply its work per level.
constexpr int kType3NestedRuns = 64;

int s_type3_depth;  // procedures running now
int s_type3_runs;   // nested procedures run under the current outermost one

// Glyph id of a composite font's code: the CIDToGIDMap entry when the map
// is long enough, else the code itself.
int cid_glyph(const font_rec* font, int code) {
    if (font->cid_to_gid && font->cid_to_gid_len >= 2 * int64_t(code) + 2)
        return font->cid_to_gid[2 * code] << 8 | font->cid_to_gid[2 * code + 1];
    return code;
}

// Glyph space to device space: scaled by k, moved x along the baseline,
// then through the text matrix and the CTM.
mat6 glyph_matrix(const render_ctx* ctx, const mat6& scale, double x) {
    mat6 m;
    mat_mult(&m, mat6{1, 0, 0, 1, x, 0}, scale);
    mat_mult(&m, ctx->text_matrix, m);
    mat_mult(&m, ctx_ctm(ctx), m);
    return m;
}

// Outlines glyph `gid` of a TrueType program (font units, y up) and fills
// it. Kept out of draw_glyph so that the segment array is on the stack only
// while an outline is drawn, not through nested Type 3 interpretations.
__attribute__((noinline)) void fill_outline(render_ctx* ctx, const uint8_t* program, int64_t len, int gid,
                                            double units_per_em, double x) {
    canvas* cv = ctx->canvas;
    // An empty clip changes no pixel, so the outline need not be read.
    if (cv->clip_empty) return;
    glyph_pt* points = nullptr;
    uint16_t* ends = nullptr;
    int npoints = 0, ncontours = 0, composite = 0;
    if (!tf_glyph_outline(program, len, uint16_t(gid), &points, &npoints, &ends, &ncontours, &composite)) return;
    path_seg segs[512];
    int n = tf_outline_segs(points, npoints, ends, ncontours, segs);
    std::free(points);
    std::free(ends);
    if (n <= 0) return;
    double k = ctx->font_size / units_per_em;
    mat6 m = glyph_matrix(ctx, mat6{k, 0, 0, k, 0, 0}, x);
    double r, g, b;
    color_get(ctx->fill, &r, &g, &b);
    path_rec path;
    path.segs = segs;
    path.seg_count = n;
    path.seg_cap = 512;
    raster_fill(cv, &path, m, 1, r, g, b, cv->fill_alpha);
}

// Runs the glyph procedure of a Type 3 code in a nested context whose CTM
// maps glyph space to device space: the font matrix (when the font has
// one), the font size, the offset x, the text matrix and the CTM. The
// procedure sees the resources of the content that shows it. Line width,
// stroke opacity and the clip are the showing content's again afterwards.
__attribute__((noinline)) void run_type3(render_ctx* ctx, const font_rec* font, int code, double x) {
    if (code < 0 || code > 255 || !font->procs || !font->procs[code]) return;
    // With an empty clip the procedure could change no pixel, and what else
    // it changes on the canvas is put back afterwards.
    if (ctx->canvas->clip_empty) return;
    if (s_type3_depth >= kType3Depth) return;
    if (!take_nested_budget(ctx->canvas, font->proc_lens[code])) return;
    if (s_type3_depth == 0) {
        s_type3_runs = 0;
    } else if (++s_type3_runs > kType3NestedRuns) {
        return;
    }
    double s = ctx->font_size;
    mat6 scale{s, 0, 0, s, 0, 0};
    const mat6& fm = font->t3_matrix;
    if (fm.a != 0 || fm.b != 0 || fm.c != 0 || fm.d != 0 || fm.e != 0 || fm.f != 0) mat_mult(&scale, scale, fm);

    render_ctx nested{};
    nested.doc = ctx->doc;
    nested.canvas = ctx->canvas;
    nested.page = ctx->page;
    nested.page_resources = ctx->page_resources;
    nested.resources = ctx->resources;
    nested.resources_len = ctx->resources_len;
    nested.ctm_stack[0] = glyph_matrix(ctx, scale, x);
    nested.ctm_depth = 1;
    nested.fill = ctx->fill;
    nested.stroke = ctx->stroke;
    nested.font_size = ctx->font_size;

    canvas* cv = ctx->canvas;
    double line_width = cv->line_width, stroke_alpha = cv->stroke_alpha;
    dev_box clip = cv->clip;
    int clip_depth = cv->clip_depth, clip_empty = cv->clip_empty;
    dev_box clip_stack[64];
    std::memcpy(clip_stack, cv->clip_stack, sizeof clip_stack);
    cv->line_width = 1.0;
    cv->stroke_alpha = cv->fill_alpha;

    s_type3_depth++;
    interp_execute(&nested, reinterpret_cast<const char*>(font->procs[code]), font->proc_lens[code]);
    s_type3_depth--;
    path_free(&nested.path);
    font_cache_free(&nested);

    cv->line_width = line_width;
    cv->stroke_alpha = stroke_alpha;
    cv->clip = clip;
    cv->clip_depth = clip_depth;
    cv->clip_empty = clip_empty;
    std::memcpy(cv->clip_stack, clip_stack, sizeof clip_stack);
}

}  // namespace

double glyph_advance(const font_rec* font, int code) {
    if (!font) return 0.5;
    if (font->kind == 3) {
        if (code < 0 || code > 255) return 0;
        return font->t3_widths ? font->t3_widths[code] : 0.5;
    }
    if (font->kind == 2) {
        if (code >= 0) {
            for (int i = 0; i < font->w_count; i++) {
                const w_range& r = font->w_ranges[i];
                if (r.first > code || code > r.last) continue;
                if (r.widths) return r.widths[code - r.first];
                break;
            }
            if (font->font_program) {
                int advance = 0;
                if (tf_hmtx(font->font_program, font->font_program_len, uint16_t(cid_glyph(font, code)), &advance) &&
                    advance > 0)
                    return advance / (font->units_per_em > 0 ? font->units_per_em : 1000);
            }
        }
        return font->default_width > 0 ? font->default_width : 0.5;
    }
    if (code < 0 || code > 255) return 0;
    if (font->glyphs && font->glyphs[code].gid != 0) return font->glyphs[code].width;
    if (font->widths) return font->widths[code];
    return 0.5;
}

void draw_glyph(render_ctx* ctx, int code, double x) {
    const font_rec* font = ctx->font;
    if (!font) return;
    if (font->kind == 3) {
        run_type3(ctx, font, code, x);
        return;
    }
    if (font->kind == 2) {
        if (!font->font_program || code < 0) return;
        int gid = cid_glyph(font, code);
        if (gid == 0) return;
        fill_outline(ctx, font->font_program, font->font_program_len, gid,
                     font->units_per_em > 0 ? font->units_per_em : 1000, x);
        return;
    }
    if (!font->glyphs || code < 0 || code > 255) return;
    const uint8_t* program = font->font_program;
    int64_t len = font->font_program_len;
    if (font->shared_glyphs) {
        if (font->builtin < 0 || font->builtin > 2) return;
        program = g_font_files[font->builtin];
        len = g_font_lens[font->builtin];
    }
    int gid = font->glyphs[code].gid;
    if (!program || gid == 0) return;
    fill_outline(ctx, program, len, gid, font->units_per_em, x);
}

void text_show_at(render_ctx* ctx, const uint8_t* codes, int64_t len, double x) {
    const font_rec* font = ctx->font;
    if (!font || !codes) return;
    if (font->kind == 2) {
        // Two bytes per code, big-endian; a trailing odd byte is ignored.
        for (int64_t i = 0; i + 1 < len; i += 2) {
            int code = codes[i] << 8 | codes[i + 1];
            draw_glyph(ctx, code, x);
            x = x + glyph_advance(font, code) * ctx->font_size;
        }
        return;
    }
    for (int64_t i = 0; i < len; i++) {
        draw_glyph(ctx, codes[i], x);
        x = x + glyph_advance(font, codes[i]) * ctx->font_size;
    }
}

}  // namespace sorvane
