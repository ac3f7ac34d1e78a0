// Glyph drawing and text showing: the codes of a shown string (split by the
// font's CMap for composite fonts) are drawn at their offsets along the
// writing direction — a TrueType, Type 1 or CFF glyph outlined, then filled,
// stroked or added to the text clip as the render mode says, a Type 3 glyph
// by running its procedure in a nested interpretation — and advanced by
// their widths (vertical advances for vertical writing).
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "text/slot_table.h"
#include "text/text.h"

namespace sorvane {
namespace {

// Type 3 procedures can show Type 3 text again, the same font included.
// At most this many procedures run inside one another...
constexpr int kType3Depth = 4;
// ...and at most this many nested ones run under one outermost glyph, so
// that a procedure showing many glyphs cannot multiply its work per level.
constexpr int kType3NestedRuns = 64;

// Glyph id of a composite font's code: the CIDToGIDMap entry when the map
// is long enough, else the code itself.
int cid_glyph(const font_rec* font, int code) {
    if (font->cid_to_gid && font->cid_to_gid_len >= 2 * int64_t(code) + 2)
        return font->cid_to_gid[2 * code] << 8 | font->cid_to_gid[2 * code + 1];
    return code;
}

// The W2 entry of a CID, or null.
const w2_entry* w2_find(const vertical_metrics* v, int cid) {
    auto it = std::upper_bound(v->entries.begin(), v->entries.end(), int64_t(cid),
                               [](int64_t c, const w2_entry& e) { return c < e.first; });
    if (it == v->entries.begin()) return nullptr;
    --it;
    return cid <= it->last ? &*it : nullptr;
}

// Where a composite glyph's origin lies at offset x along the writing
// direction: on the baseline, or for vertical writing moved from the
// vertical origin by the position vector (ISO 32000-1, 9.7.4.3), vx
// defaulting to half the horizontal width.
pt2 composite_origin(const render_ctx* ctx, const font_rec* font, int cid, double x) {
    if (!font_vertical(font)) return pt2{x, 0};
    const vertical_metrics* v = font->vmetrics;
    const w2_entry* e = w2_find(v, cid);
    double vx = e ? e->vx : glyph_advance(font, cid) / 2, vy = e ? e->vy : v->vy;
    return pt2{-vx * ctx->gs.font_size, x - vy * ctx->gs.font_size};
}

// Glyph space to device space: scaled, moved to `at` in text space (along
// the baseline, or down the column of vertical writing), then through the
// text matrix and the CTM.
// Glyph space to user space: glyph_matrix without the CTM.
mat6 glyph_user_matrix(const render_ctx* ctx, const mat6& scale, pt2 at) {
    mat6 m;
    mat_mult(&m, mat6{1, 0, 0, 1, at.x, at.y}, scale);
    mat_mult(&m, ctx->text_matrix, m);
    return m;
}

mat6 glyph_matrix(const render_ctx* ctx, const mat6& scale, pt2 at) {
    mat6 m = glyph_user_matrix(ctx, scale, at);
    mat_mult(&m, ctx_ctm(ctx), m);
    return m;
}

// ---------------------------------------------------------------- outline cache

// A font record keeps the outlines it has drawn: at text sizes, decoding a
// glyph from the font program and flattening its cubics cost more than
// filling it, and a page shows the same few dozen glyphs again and again.
// An entry holds exactly what tf_outline_segs, flatten_curves and
// flat_points give, so a glyph drawn from the cache paints what it would
// paint decoded afresh. The caches are bounded, each and all together (a
// page can hold 96 font records in each of 13 nested contexts); glyphs past
// the bounds are decoded every time.
constexpr int kCacheGlyphs = 8192;              // entries per font record
constexpr int64_t kCacheBytes = 16 << 20;       // storage per font record, table included
constexpr int64_t kAllCachesBytes = 64 << 20;   // storage of all font records of a page together

struct cached_outline {
    int gid;             // -1: a free slot
    int seg_count;       // 0: the glyph has no outline
    flat_curve* curves;  // one block: a flat_curve per cubic, the segments, the box points
    path_seg* segs;
    pt2* points;
    int point_count;
    double bend;         // path_bend of the segments
    int advance;         // tf_hmtx's advance, 0 when it gives none; -1: not asked yet
};

}  // namespace

struct glyph_cache {
    cached_outline* slots;  // open addressing, linear probing
    int cap;                // a power of two, at least twice count
    int count;
    int64_t bytes;          // storage held: outlines and the slot table
};

void glyph_cache_free(glyph_cache* cache) {
    if (!cache) return;
    for (int i = 0; i < cache->cap; i++) std::free(cache->slots[i].curves);
    std::free(cache->slots);
    std::free(cache);
}

void glyph_cache_usage(const glyph_cache* cache, int* glyphs, int64_t* bytes) {
    *glyphs = cache ? cache->count : 0;
    *bytes = cache ? cache->bytes : 0;
}

namespace {

inline uint32_t hash_of(int gid) { return (uint32_t(gid) * 0x9E3779B1u) >> 7; }
inline int slot_of(int gid, int cap) { return int(hash_of(gid)) & (cap - 1); }
inline bool free_entry(const cached_outline& e) { return e.gid < 0; }
inline uint32_t entry_hash(const cached_outline& e) { return hash_of(e.gid); }

const cached_outline* cache_find(const glyph_cache* cache, int gid) {
    if (!cache) return nullptr;
    for (int i = slot_of(gid, cache->cap);; i = (i + 1) & (cache->cap - 1)) {
        const cached_outline& e = cache->slots[i];
        if (e.gid == gid) return &e;
        if (e.gid < 0) return nullptr;
    }
}

// Whether bytes more storage stay within the bounds. The page's count is
// the canvas being drawn on: a group's canvas carries it and hands it back,
// so no cache keeps a pointer to a canvas that may end before the font.
bool cache_fits(const canvas* cv, const glyph_cache* cache, int64_t bytes) {
    return cache->bytes + bytes <= kCacheBytes && cv->glyph_cache_bytes + bytes <= kAllCachesBytes;
}

// Room for one more entry of `bytes` outline storage: the table is made or
// doubled as needed. False when a bound is reached or memory is short.
bool cache_room(canvas* cv, font_rec* font, int64_t bytes) {
    glyph_cache* cache = font->outlines;
    if (!cache) {
        cache = static_cast<glyph_cache*>(std::calloc(1, sizeof(glyph_cache)));
        if (!cache) return false;
        font->outlines = cache;
    }
    if (cache->count >= kCacheGlyphs || !cache_fits(cv, cache, bytes)) return false;
    if (2 * (cache->count + 1) <= cache->cap) return true;
    int cap = cache->cap ? 2 * cache->cap : 64;
    int64_t grown = int64_t(cap - cache->cap) * int64_t(sizeof(cached_outline));
    if (!cache_fits(cv, cache, bytes + grown)) return false;
    cached_outline* slots = regrown(cache->slots, cache->cap, cap, cached_outline{-1, 0, nullptr, nullptr, nullptr, 0, 0, -1},
                                    entry_hash, free_entry);
    if (!slots) return false;
    std::free(cache->slots);
    cache->slots = slots;
    cache->cap = cap;
    cache->bytes += grown;
    cv->glyph_cache_bytes += grown;
    return true;
}

// Stores the n segments of glyph gid (0 for a glyph without an outline)
// with their cubics flattened and the points of their box; null when it
// cannot be kept.
const cached_outline* cache_add(canvas* cv, font_rec* font, int gid, const path_seg* segs, int n) {
    int curves = 0;
    for (int i = 0; i < n; i++) curves += segs[i].is_curve;
    int64_t head = int64_t(curves) * int64_t(sizeof(flat_curve)) + int64_t(n) * int64_t(sizeof(path_seg));
    // Room for the most box points there can be; the block is cut to the
    // points there are once they are known.
    int64_t bytes = head + 4 * int64_t(n) * int64_t(sizeof(pt2));
    if (!cache_room(cv, font, bytes)) return nullptr;
    cached_outline e{gid, n, nullptr, nullptr, nullptr, 0, 0, -1};
    if (n > 0) {
        auto* block = static_cast<unsigned char*>(std::malloc(size_t(bytes)));
        if (!block) return nullptr;
        auto* kept = reinterpret_cast<path_seg*>(block + int64_t(curves) * int64_t(sizeof(flat_curve)));
        std::memcpy(kept, segs, size_t(n) * sizeof(path_seg));
        path_rec path;
        path.segs = kept;
        path.seg_count = n;
        flatten_curves(&path, reinterpret_cast<flat_curve*>(block));
        e.point_count = flat_points(&path, reinterpret_cast<pt2*>(block + head));
        // Only anti-aliased glyphs ask how far their cubics bend.
        e.bend = cv->aa_text ? path_bend(&path) : -1;
        bytes = head + int64_t(e.point_count) * int64_t(sizeof(pt2));
        if (void* cut = std::realloc(block, size_t(bytes))) block = static_cast<unsigned char*>(cut);
        e.curves = reinterpret_cast<flat_curve*>(block);
        e.segs = reinterpret_cast<path_seg*>(block + int64_t(curves) * int64_t(sizeof(flat_curve)));
        e.points = reinterpret_cast<pt2*>(block + head);
    }
    glyph_cache* cache = font->outlines;
    int i = free_slot_from(cache->slots, cache->cap, hash_of(gid), free_entry);
    cache->slots[i] = e;
    cache->count++;
    cache->bytes += bytes;
    cv->glyph_cache_bytes += bytes;
    return &cache->slots[i];
}

// What a render mode does with the glyph outlines (ISO 32000-1 Table 106):
// 0 fill, 1 stroke, 2 both, 3 neither; 4 to 7 the same and clip.
bool mode_fills(int mode) { return (mode & 3) == 0 || (mode & 3) == 2; }
bool mode_strokes(int mode) { return (mode & 3) == 1 || (mode & 3) == 2; }
bool mode_clips(int mode) { return mode >= 4; }

// Strokes an outline (glyph space) with the stroke colour and line style.
// The line width is in user space, so the outline is taken there first; each
// contour is stroked closed, as it is filled.
void stroke_glyph(render_ctx* ctx, const path_rec& glyph, const mat6& to_user) {
    double r, g, b;
    if (!cs_rgb(ctx->gs.stroke, &r, &g, &b)) return;
    std::vector<path_seg> segs(glyph.segs, glyph.segs + glyph.seg_count);
    for (size_t i = 0; i < segs.size(); i++) {
        path_seg& q = segs[i];
        q.p0 = mat_apply(to_user, q.p0);
        q.p1 = mat_apply(to_user, q.p1);
        q.p2 = mat_apply(to_user, q.p2);
        q.p3 = mat_apply(to_user, q.p3);
        const path_seg& raw = glyph.segs[i];
        bool last = i + 1 == segs.size() || raw.p3.x != glyph.segs[i + 1].p0.x || raw.p3.y != glyph.segs[i + 1].p0.y;
        q.closes = last ? 1 : 0;
    }
    path_rec path;
    path.segs = segs.data();
    path.seg_count = int(segs.size());
    path.seg_cap = path.seg_count;
    raster_stroke(ctx->canvas, &path, ctx_ctm(ctx), ctx->gs.line, r, g, b, ctx->gs.stroke_alpha);
}

// Paints the outline of the record's glyph gid (font units, y up) at
// offset x as the render mode says: filled with the fill colour under the
// nonzero rule (through the record's coverage masks), stroked, added to
// the text object's clip; stretched horizontally by hscale.
void paint_flat(render_ctx* ctx, font_rec* font, int gid, const flat_path& flat, double units_per_em, pt2 at,
                double hscale) {
    canvas* cv = ctx->canvas;
    int mode = ctx->gs.render_mode;
    double k = ctx->gs.font_size / units_per_em;
    mat6 scale{k * hscale, 0, 0, k, 0, 0};
    mat6 to_user = glyph_user_matrix(ctx, scale, at), m;
    mat_mult(&m, ctx_ctm(ctx), to_user);
    double r, g, b;
    // The glyph's paths take the text's anti-aliasing.
    bool was_text = cv->text_paint;
    cv->text_paint = true;
    if (mode_fills(mode) && cs_rgb(ctx->gs.fill, &r, &g, &b))
        fill_glyph(cv, font, gid, flat, m, r, g, b, ctx->gs.fill_alpha);
    if (mode_strokes(mode)) stroke_glyph(ctx, *flat.path, to_user);
    if (mode_clips(mode)) text_clip_add(cv, &ctx->glyph_clip, flat.path, m);
    cv->text_paint = was_text;
}

// A cached outline as paint_flat takes it.
void paint_cached(render_ctx* ctx, font_rec* font, const cached_outline& e, double units_per_em, pt2 at,
                  double hscale) {
    if (e.seg_count <= 0) return;
    path_rec path;
    path.segs = e.segs;
    path.seg_count = e.seg_count;
    path.seg_cap = e.seg_count;
    paint_flat(ctx, font, e.gid, flat_path{&path, e.curves, e.points, e.point_count, e.bend}, units_per_em, at,
               hscale);
}

// Paints n segments (a glyph the cache could not keep) as they are.
void paint_segs(render_ctx* ctx, font_rec* font, int gid, path_seg* segs, int n, double units_per_em, pt2 at,
                double hscale) {
    if (n <= 0) return;
    path_rec path;
    path.segs = segs;
    path.seg_count = n;
    path.seg_cap = n;
    paint_flat(ctx, font, gid, flat_path{&path, nullptr, nullptr, 0}, units_per_em, at, hscale);
}

// Outlines glyph gid of a TrueType program, keeps it in the font record's
// cache when it can and paints it. Kept out of paint_outline so that the
// segment array is on the stack only while a glyph is decoded, not through
// nested Type 3 interpretations.
__attribute__((noinline)) void decode_outline(render_ctx* ctx, font_rec* font, const uint8_t* program, int64_t len,
                                              int gid, double units_per_em, pt2 at, double hscale) {
    glyph_pt* points = nullptr;
    uint16_t* ends = nullptr;
    int npoints = 0, ncontours = 0, composite = 0;
    path_seg segs[512];
    int n = 0;
    if (tf_glyph_outline(program, len, uint16_t(gid), &points, &npoints, &ends, &ncontours, &composite)) {
        n = tf_outline_segs(points, npoints, ends, ncontours, segs);
        std::free(points);
        std::free(ends);
    }
    if (n < 0) n = 0;
    if (const cached_outline* e = cache_add(ctx->canvas, font, gid, segs, n)) {
        paint_cached(ctx, font, *e, units_per_em, at, hscale);
        return;
    }
    paint_segs(ctx, font, gid, segs, n, units_per_em, at, hscale);
}

// Runs glyph gid of a Type 1 or CFF program, keeps and paints it; the
// outline comes in thousandths of text space.
__attribute__((noinline)) void decode_program_outline(render_ctx* ctx, font_rec* font, int gid, pt2 at,
                                                      double hscale) {
    glyph_outline o;
    if (!prog_outline(*font->prog, gid, &o)) o.segs.clear();
    int n = int(o.segs.size());
    if (const cached_outline* e = cache_add(ctx->canvas, font, gid, o.segs.data(), n)) {
        paint_cached(ctx, font, *e, 1000, at, hscale);
        return;
    }
    paint_segs(ctx, font, gid, o.segs.data(), n, 1000, at, hscale);
}

// Paints glyph gid of the record's program — its Type 1 or CFF program, else
// the TrueType program given (font units, y up) — at offset x.
void paint_outline(render_ctx* ctx, font_rec* font, const uint8_t* program, int64_t len, int gid,
                  double units_per_em, pt2 at, double hscale) {
    // An empty clip changes no pixel, so the outline need not be read.
    if (ctx->canvas->clip_empty) return;
    if (font->prog) units_per_em = 1000;
    if (const cached_outline* e = cache_find(font->outlines, gid)) {
        paint_cached(ctx, font, *e, units_per_em, at, hscale);
        return;
    }
    if (font->prog) decode_program_outline(ctx, font, gid, at, hscale);
    else decode_outline(ctx, font, program, len, gid, units_per_em, at, hscale);
}

// The advance of glyph gid of a composite font's program in font units, 0
// when 'hmtx' gives none. A glyph the font record keeps remembers it, as
// text advances by every glyph it has just drawn.
int program_advance(const font_rec* font, int gid) {
    auto* e = const_cast<cached_outline*>(cache_find(font->outlines, gid));
    if (e && e->advance >= 0) return e->advance;
    int advance = 0;
    if (!tf_hmtx(font->font_program, font->font_program_len, uint16_t(gid), &advance)) advance = 0;
    if (e) e->advance = advance;
    return advance;
}

// Runs the glyph procedure of a Type 3 code, through the context's runner,
// in a nested context whose CTM maps glyph space to device space: the font
// matrix (when the font has one), the font size, the offset x, the text
// matrix and the CTM. The procedure sees the resources of the content that
// shows it; nothing it changes in the graphics state outlives it.
__attribute__((noinline)) void run_type3(render_ctx* ctx, const font_rec* font, int code, double x) {
    if (code < 0 || code > 255 || !font->procs || !font->procs[code] || !ctx->run_glyph_proc) return;
    // With an empty clip the procedure could change no pixel.
    if (ctx->canvas->clip_empty) return;
    canvas* cv = ctx->canvas;
    if (cv->type3_depth >= kType3Depth) return;
    if (!take_nested_budget(cv, font->proc_lens[code])) return;
    if (cv->type3_depth == 0) {
        cv->type3_runs = 0;
    } else if (++cv->type3_runs > kType3NestedRuns) {
        return;
    }
    double s = ctx->gs.font_size;
    mat6 scale{s, 0, 0, s, 0, 0};
    const mat6& fm = font->t3_matrix;
    if (fm.a != 0 || fm.b != 0 || fm.c != 0 || fm.d != 0 || fm.e != 0 || fm.f != 0) mat_mult(&scale, scale, fm);

    mat6 glyph_ctm = glyph_matrix(ctx, scale, pt2{x, 0});

    cv->type3_depth++;
    ctx->run_glyph_proc(ctx, glyph_ctm, reinterpret_cast<const char*>(font->procs[code]), font->proc_lens[code]);
    cv->type3_depth--;
}

}  // namespace

double glyph_advance(const font_rec* font, int code) {
    if (!font) return 0.5;
    if (font->kind == font_kind::type3) {
        if (code < 0 || code > 255) return 0;
        return font->t3_widths ? font->t3_widths[code] : 0.5;
    }
    if (font->kind == font_kind::composite) {
        if (code >= 0) {
            for (int i = 0; i < font->w_count; i++) {
                const w_range& r = font->w_ranges[i];
                if (r.first > code || code > r.last) continue;
                if (r.widths) return r.widths[code - r.first];
                break;
            }
            if (font->font_program) {
                int advance = program_advance(font, cid_glyph(font, code));
                if (advance > 0) return advance / (font->units_per_em > 0 ? font->units_per_em : 1000);
            }
        }
        return font->default_width > 0 ? font->default_width : 0.5;
    }
    if (code < 0 || code > 255) return 0;
    if (font->glyphs) return font->glyphs[code].width;
    if (font->widths) return font->widths[code];
    return 0.5;
}

void draw_glyph(render_ctx* ctx, int code, double x) {
    font_rec* font = ctx->gs.font;
    if (!font) return;
    if (font->kind == font_kind::type3) {
        // A Type 3 glyph paints with its own procedure in every mode that
        // paints; it adds nothing to a text clip.
        int mode = ctx->gs.render_mode;
        if (mode_fills(mode) || mode_strokes(mode)) run_type3(ctx, font, code, x);
        return;
    }
    if (font->kind == font_kind::composite) {
        if ((!font->font_program && !font->prog) || code < 0) return;
        // A CFF CIDFont finds the CID through its charset; a TrueType one
        // through CIDToGIDMap.
        int gid = font->prog ? (font->prog->kind == program_kind::cff ? cff_glyph_by_cid(font->prog->cff, code) : 0)
                             : cid_glyph(font, code);
        if (gid == 0) return;
        paint_outline(ctx, font, font->font_program, font->font_program_len, gid,
                     font->units_per_em > 0 ? font->units_per_em : 1000, composite_origin(ctx, font, code, x), 1);
        return;
    }
    if (!font->glyphs || code < 0 || code > 255) return;
    const glyph_entry& e = font->glyphs[code];
    const uint8_t* program = font->font_program;
    int64_t len = font->font_program_len;
    if (!program && !font->prog) {
        if (font->builtin < 0 || font->builtin >= kFallbackFonts) return;
        program = g_font_files[font->builtin];
        len = g_font_lens[font->builtin];
    }
    if (e.gid == 0) return;
    paint_outline(ctx, font, program, len, e.gid, font->units_per_em, pt2{x, 0}, e.hscale);
}

void text_show_at(render_ctx* ctx, const uint8_t* codes, int64_t len, double x) {
    const font_rec* font = ctx->gs.font;
    if (!font || !codes) return;
    for (int64_t i = 0; i < len;) {
        int code;
        i += font_next_code(font, codes, len, i, &code);
        if (code < 0) continue;
        draw_glyph(ctx, code, x);
        x = x + glyph_advance_along(font, code) * ctx->gs.font_size;
    }
}

int font_next_code(const font_rec* font, const uint8_t* s, int64_t len, int64_t pos, int* code) {
    *code = -1;
    if (pos >= len) return 1;
    if (font->kind != font_kind::composite) {
        *code = s[pos];
        return 1;
    }
    if (!font->cmap) {
        // Identity-H: two bytes, big-endian; a trailing odd byte is ignored.
        if (len - pos < 2) return 1;
        *code = s[pos] << 8 | s[pos + 1];
        return 2;
    }
    uint32_t cid;
    int n = cmap_next(*font->cmap, s, len, pos, &cid);
    *code = cid <= 0x7FFFFFFF ? int(cid) : 0;
    return n;
}

bool font_vertical(const font_rec* font) { return font && font->vmetrics; }

double glyph_advance_along(const font_rec* font, int code) {
    if (!font_vertical(font)) return glyph_advance(font, code);
    const w2_entry* e = w2_find(font->vmetrics, code);
    return e ? e->w1 : font->vmetrics->w1;
}

}  // namespace sorvane
