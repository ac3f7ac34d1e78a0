// The drawing interface shared by the interpreter and the text module:
// geometry and paths, the page raster and clip (canvas), colour spaces and
// colours, the graphics state and the interpreter state record
// (render_ctx), the fill rasteriser, the stroker and clipping. Geometry stays untransformed until a rasteriser maps it point by
// point into device space: origin at the top-left pixel, y growing
// downwards, pixel (j, i) covering [j, j+1) x [i, i+1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "function/function.h"
#include "pdfcore/pdfcore.h"
#include "pdfcore/value.h"

namespace sorvane {

struct font_rec;

// ---------------------------------------------------------------- geometry

// a b c d e f: (x, y) maps to (a*x + c*y + e, b*x + d*y + f).
struct mat6 {
    double a, b, c, d, e, f;
};

struct pt2 {
    double x, y;
};

// A line (p0 to p3) or a cubic (p0, p1, p2, p3); every segment carries its
// own start point, so a path is just a list of segments.
struct path_seg {
    pt2 p0, p1, p2, p3;
    int is_curve;
    int closes = 0;  // 1: the segment ends a subpath closed by h or re
};

struct path_rec {
    path_seg* segs = nullptr;  // heap array owned by the path's owner
    int seg_count = 0;
    int seg_cap = 0;
    double cur_x = 0, cur_y = 0;
    double start_x = 0, start_y = 0;
    int has_cur = 0;
};

// Device pixel box, half-open: x0 <= x < x1.
struct dev_box {
    int64_t x0, y0, x1, y1;
};

// out = the matrix that applies B first, then A. out may alias A or B.
void mat_mult(mat6* out, const mat6& A, const mat6& B);
void path_line(path_rec* path, double x, double y);
// The closed polygon pts[0 .. n), n >= 1, as n lines from pts[0] round back
// to it (the same segments as path_line from a current point set there),
// the array grown once: an outline's polygons hold thousands of points.
void path_polygon(path_rec* path, const pt2* pts, size_t n);
// Grows the segment array, to 64 and then by doubling, until it holds need
// segments; false (the array as it was) when it cannot.
bool path_reserve(path_rec* path, int64_t need);
void path_cubic(path_rec* path, double x1, double y1, double x2, double y2, double x3, double y3);
void path_end(path_rec* path);   // no segments, no current point; storage kept
void path_free(path_rec* path);  // releases the segment array
// Point at parameter k/16 of a cubic (the flattening rule: 16 chords).
pt2 cubic_point(const path_seg& s, int k);
// All 17 points of a cubic, the very values of cubic_point, into x[0..16]
// and y[0..16]; x[17], y[17] repeat the last point (room for 18 each).
void chord_points(const path_seg& s, double* x, double* y);
// Point at parameter k/n of a cubic, Bernstein weights summed left to
// right; for n = 16 it is cubic_point's very point.
inline pt2 curve_point(const path_seg& s, int k, int n) {
    double t = double(k) / double(n);
    double u = 1 - t;
    double b0 = u * u * u, b1 = 3 * u * u * t, b2 = 3 * u * t * t, b3 = t * t * t;
    return {b0 * s.p0.x + b1 * s.p1.x + b2 * s.p2.x + b3 * s.p3.x,
            b0 * s.p0.y + b1 * s.p1.y + b2 * s.p2.y + b3 * s.p3.y};
}
// Chords of a cubic that is anti-aliased under m (device pixels): enough
// that they stay within kChordTolerance pixels of the curve, never fewer
// than the 16 of the whole-pixel rule (a glyph at text size keeps those),
// at most kMaxChords. 16 for a cubic with a coordinate that is not finite.
constexpr double kChordTolerance = 0.1;
constexpr int kMaxChords = 256;
int aa_chords(const path_seg& s, const mat6& m);
// The largest second difference |p0 - 2 p1 + p2|, |p1 - 2 p2 + p3| of the
// cubics of path (path space), which bounds what aa_chords finds under any
// matrix: a path with a small one keeps 16 chords a cubic, and a glyph
// keeps it with its outline. 0 without cubics; cubics with a NaN are
// passed over (aa_chords gives them 16).
double path_bend(const path_rec* path);
// True when no cubic of a path with that bend can need more than 16
// chords under m.
bool bends_little(double bend, const mat6& m);
inline pt2 mat_apply(const mat6& m, pt2 p) {
    return {m.a * p.x + m.c * p.y + m.e, m.b * p.x + m.d * p.y + m.f};
}

// ---------------------------------------------------------------- canvas

// The decoded content of the form run last on a page, kept for its next
// run: a chart runs one small marker form thousands of times. The entry is
// not replaced while its own content is running.
struct form_memo {
    const obj_rec* obj = nullptr;
    byte_buf buf;                 // owned
    const char* bytes = nullptr;  // null: the stream gave nothing
    int64_t len = 0;
    int running = 0;

    form_memo() = default;
    ~form_memo() { buf_free(buf); }
    form_memo(const form_memo&) = delete;
    form_memo& operator=(const form_memo&) = delete;
};

// A clip region in device pixels: the rows of box, each with its runs of
// pixels inside the clip, or box itself when rect is set. A pixel is
// inside when a fill of the clip path would paint it. Immutable once made,
// shared by the graphics states that saved it. An anti-aliased clip also
// keeps how much of each pixel it lets through; its runs are then the
// pixels it lets through at all.
struct clip_mask {
    dev_box box;
    bool rect = true;
    std::vector<int32_t> row_start;  // box rows + 1 offsets into spans
    std::vector<int32_t> spans;      // per row: x0, x1 (half-open), sorted, disjoint
    // Empty: every pixel of the runs is wholly inside. Else the coverage
    // (0-255) of each pixel of box, row by row; 0 outside the runs.
    std::vector<uint8_t> cover;
    int64_t refs = 0;  // clip_ref handles holding it
};

// A shared handle of an immutable record with a refs field (a clip mask,
// a soft-mask plane), counted by hand: a page's states are never shared
// between threads, and std::shared_ptr would export its type information
// from the library.
template <class T>
class counted_ref {
public:
    counted_ref() = default;
    explicit counted_ref(std::unique_ptr<T> m) : p_(m.release()) { p_->refs = 1; }
    counted_ref(const counted_ref& o) : p_(o.p_) {
        if (p_) p_->refs++;
    }
    counted_ref(counted_ref&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    counted_ref& operator=(counted_ref o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~counted_ref() {
        if (p_ && --p_->refs == 0) std::unique_ptr<T>{p_};
    }
    const T* get() const { return p_; }
    const T& operator*() const { return *p_; }
    const T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};
using clip_ref = counted_ref<clip_mask>;

// A soft mask (ISO 32000-1 11.6.5) as one opacity factor per pixel of the
// canvas it was made for (0-255 standing for 0-1).
struct mask_plane {
    int width = 0, height = 0;
    std::vector<uint8_t> values;  // width * height
    int64_t refs = 0;             // mask_ref handles holding it
};
using mask_ref = counted_ref<mask_plane>;

struct cs_cache;

// Blend modes (ISO 32000-1 Tables 136 and 137).
enum class blend_mode : uint8_t {
    normal, multiply, screen, overlay, darken, lighten, color_dodge, color_burn, hard_light, soft_light,
    difference, exclusion, hue, saturation, color, luminosity
};
// B(cb, cs) of mode m for backdrop and source colours in [0, 1] (3 each).
void blend_colors(blend_mode m, const double* cb, const double* cs, double* out);

// The optional-content groups a page's document turns off, as sorted
// object numbers.
struct oc_state {
    std::vector<int64_t> off;
};

// Work units of one page, beyond the share of its raster (see
// render_page_planes): far beyond any real page, small enough that a page
// stops within seconds.
constexpr int64_t kPageWork = int64_t(4) << 30;

// The fill rasteriser's tables (fill.cpp), owned by one rendering call and
// reused by all its fills; never shared between threads.
struct fill_scratch;
fill_scratch* fill_scratch_new();  // null when there is no memory
void fill_scratch_delete(fill_scratch* f);
struct fill_scratch_deleter {
    void operator()(fill_scratch* f) const noexcept { fill_scratch_delete(f); }
};
using fill_scratch_ptr = std::unique_ptr<fill_scratch, fill_scratch_deleter>;

struct canvas {
    int width = 0, height = 0;
    uint8_t* rgb = nullptr;    // width * height * 3, owned by render_page
    uint8_t* alpha = nullptr;  // width * height, owned by render_page
    // The clip of the state drawing now: its box, and its runs unless the
    // clip is that box (see clip_apply).
    dev_box clip{0, 0, 0, 0};
    const clip_mask* clip_spans = nullptr;
    int clip_empty = 0;
    // Bytes of nested content (form XObjects, Type 3 glyph procedures) the
    // page may still run; see take_nested_budget.
    int64_t nested_budget = int64_t(1) << 30;
    form_memo* forms = nullptr;        // the page's; without one every run decodes
    cs_cache* colorspaces = nullptr;   // the page's loaded colour spaces
    fill_scratch* fill = nullptr;      // the call's; without one each fill makes its own
    // Type 3 procedures running now, and nested ones run under the current
    // outermost glyph (the text module bounds both).
    int type3_depth = 0, type3_runs = 0;
    int64_t glyph_cache_bytes = 0;  // storage held by the outline caches of the page's fonts
    int64_t glyph_mask_bytes = 0;   // storage the coverage masks of the page's glyphs have taken
    const oc_state* oc = nullptr;      // the document's groups that are off; null: none
    // Raster work the page may still do: rows, edges, crossings and pixels
    // of fills, points of stroke outlines, pixels of images. At 0 nothing
    // more is drawn and the page fails.
    int64_t work_left = kPageWork;
    // The blend mode and soft mask (width * height factors; null: none) of
    // the state drawing now (see clip_apply).
    blend_mode blend = blend_mode::normal;
    const uint8_t* soft_mask = nullptr;
    int group_depth = 0;  // transparency groups being drawn into buffers of their own
    // Anti-aliasing, off by default (whole pixels): area coverage for paths,
    // clips, shading and image edges and filtered images (graphics), and
    // for glyphs (text).
    bool aa_graphics = false, aa_text = false;
    // Glyph outlines being painted now (fills, strokes and clips of text
    // take aa_text, as does the content of Type 3 glyph procedures).
    bool text_paint = false;
    // Bytes of soft-clip coverage the canvas may still keep, so that clips
    // nested deep in a large page cannot hold unbounded memory; past them a
    // clip keeps whole pixels. -1: not yet set (four bytes a pixel).
    int64_t cover_bytes_left = -1;
};

// Whether the paths painted now (fills, strokes, clips) are anti-aliased.
inline bool aa_paths(const canvas* cv) {
    return cv->text_paint || cv->type3_depth > 0 ? cv->aa_text : cv->aa_graphics;
}

// The product of two coverages (0-255 standing for 0-1), rounded to the
// nearest: the one rule wherever coverages meet (a fill under a soft clip,
// clips intersected).
inline unsigned cover_mul(unsigned a, unsigned b) { return (a * b + 127) / 255; }

// Opacity a times coverage c: a itself at full coverage, bit for bit.
inline double times_cover(double a, unsigned c) { return c >= 255 ? a : a * c / 255.0; }

// How much of pixel (x, y) the clip lets through, 0-255, for a pixel
// inside the clip's runs (or box): 255 unless the clip is anti-aliased.
// Every painter multiplies its opacity by it.
inline unsigned clip_cover(const canvas* cv, int64_t x, int64_t y) {
    const clip_mask* c = cv->clip_spans;
    if (!c || c->cover.empty()) return 255;
    return c->cover[size_t((y - c->box.y0) * (c->box.x1 - c->box.x0) + (x - c->box.x0))];
}
// The same for a row: a pointer to the coverage of pixel (clip.x0, y), the
// row's first column of the clip box, or null when the clip lets every
// pixel of its runs through whole (no per-pixel factor at all).
inline const uint8_t* clip_cover_row(const canvas* cv, int64_t y) {
    const clip_mask* c = cv->clip_spans;
    if (!c || c->cover.empty()) return nullptr;
    return c->cover.data() + size_t((y - c->box.y0) * (c->box.x1 - c->box.x0));
}

// Whether an opaque source simply replaces the pixel: the Normal mode and
// no soft mask.
inline bool paints_over(const canvas* cv) { return cv->blend == blend_mode::normal && !cv->soft_mask; }

// Nested content runs from the page's budget: each run costs the bytes it
// reads plus a fixed 4096 for setting up its context. A form that invokes
// itself several times would otherwise multiply its work at every level
// (k invocations per level, 12 levels: k^12 runs), so a small file could
// keep a page busy for hours. False when the budget cannot pay; the
// content is then not run.
inline bool take_nested_budget(canvas* cv, int64_t bytes) {
    int64_t cost = (bytes > 0 ? bytes : 0) + 4096;
    if (cv->nested_budget < cost) return false;
    cv->nested_budget -= cost;
    return true;
}

// Takes units of raster work from the page; false, with the budget
// emptied, when it cannot pay.
inline bool charge_work(canvas* cv, int64_t units) {
    if (cv->work_left < units) {
        cv->work_left = 0;
        return false;
    }
    cv->work_left -= units;
    return true;
}

void path_bbox_dev(const canvas* cv, const path_rec* path, const mat6& m, dev_box* out);

// ---------------------------------------------------------------- colours

// Colour spaces of content colours (ISO 32000-1 8.6): the device spaces,
// CalGray and CalRGB as their device spaces, Lab, ICCBased by its
// alternate or component count, Indexed, Separation, DeviceN and Pattern.
// A loaded space is immutable; graphics states point at it. Device spaces
// are constants, loaded ones live in the page's colour-space cache.
enum class space_family { gray, rgb, cmyk, lab, indexed, separation, devicen, pattern };

// Components of one colour: DeviceN may have up to this many.
constexpr int kMaxComps = kFnMaxIn;

struct color_space {
    space_family family = space_family::gray;
    int n = 1;                                  // components of a colour in this space
    double white[3] = {0.9505, 1, 1.089};       // Lab white point (X, Y, Z)
    double range[4] = {-100, 100, -100, 100};   // Lab a* and b* ranges
    const color_space* base = nullptr;          // Indexed base, Separation / DeviceN alternate, Pattern underlying space
    std::unique_ptr<color_space> owned_base;
    int hival = 0;                              // Indexed: largest index
    std::vector<uint8_t> lookup;                // Indexed: (hival + 1) * base->n bytes
    std::unique_ptr<function_rec> tint;         // Separation / DeviceN tint transform
    bool paints = true;                         // false: /None inks, patterns (nothing drawn)
    bool all = false;                           // Separation /All: drawn as gray
};

// A colour in a space: n components, as given (clipped when converted).
struct color_value {
    const color_space* cs;
    double comp[kMaxComps];
    int64_t pattern = 0;  // Pattern space: object number of the pattern; 0 none
};

// The constant device spaces.
const color_space* cs_device(space_family family);
// The initial colour of a space (ISO 32000-1 8.6.8 and Table 74: black,
// Lab and Indexed 0, Separation and DeviceN tints 1).
color_value cs_initial(const color_space* cs);
// Clamped sRGB components of c; false when it paints nothing.
bool cs_rgb(const color_value& c, double* r, double* g, double* b);

// Loaded spaces of one page, looked up by the text of the value that
// described them (a reference "5 0 R" or an inline array), so that a
// space used by every text object is loaded once. Entries live as long
// as the page; at most kCsCacheMax of them.
constexpr size_t kCsCacheMax = 512;
struct cs_cache {
    std::vector<std::string> keys;
    std::vector<std::unique_ptr<color_space>> spaces;
};

// ---------------------------------------------------------------- graphics state

enum class line_cap : uint8_t { butt, round, square };
enum class line_join : uint8_t { miter, round, bevel };

// Dash arrays longer than this are refused by the operators that set them.
constexpr int kMaxDash = 32;

struct stroke_style {
    double width = 1;           // user space; 0: one device pixel
    line_cap cap = line_cap::butt;
    line_join join = line_join::miter;
    double miter_limit = 10;
    int dash_count = 0;         // 0: solid
    double dash[kMaxDash] = {};
    double dash_phase = 0;
};


// Everything q saves and Q restores (ISO 32000-1 8.4, Tables 52 and 104).
struct gstate {
    mat6 ctm{1, 0, 0, 1, 0, 0};
    clip_ref clip;  // null: the whole canvas
    color_value fill = cs_initial(cs_device(space_family::gray));
    color_value stroke = cs_initial(cs_device(space_family::gray));
    stroke_style line;
    double fill_alpha = 1, stroke_alpha = 1;
    blend_mode blend = blend_mode::normal;
    mask_ref soft_mask;     // null: none
    // text state
    font_rec* font = nullptr;
    double font_size = 12;
    double char_spacing = 0, word_spacing = 0, h_scale = 100, leading = 0, rise = 0;
    int render_mode = 0;
    int64_t ext_font = 0;   // font object an ExtGState /Font names; 0 none
};

// q saves at most this many states; deeper ones are counted, and their Q
// ignored, so that the nesting stays balanced.
constexpr int kMaxSaves = 256;

// ---------------------------------------------------------------- interpreter state

// Glyph outlines shown in a clip mode (Tr 4 to 7) since BT, as device
// pixel runs in the order they were shown; ET narrows the clip to their
// union (ISO 32000-1 9.3.6). Runs rather than one path, so that glyphs of
// fonts winding their outlines oppositely do not cancel where they overlap.
struct text_clip {
    std::vector<int32_t> ys;    // row of each run
    std::vector<int32_t> runs;  // x0, x1 (half-open) of each run
    // Anti-aliased glyphs: the coverage of each run's pixels, run after run
    // (empty for whole pixels).
    std::vector<uint8_t> cover;
    bool pending = false;       // a glyph was shown in a clip mode
};

struct render_ctx;
// Runs a Type 3 glyph procedure (bytes, len) in a context nested in ctx
// whose CTM is glyph_ctm. The interpreter puts its own in every context it
// runs, so that the text module draws Type 3 glyphs without calling up into
// the interpreter.
using glyph_proc_runner = void (*)(render_ctx* ctx, const mat6& glyph_ctm, const char* bytes, int64_t len);

struct render_ctx {
    pdf_doc* doc;
    sorvane::canvas* canvas;
    char* page_resources;  // owned by the page-level context only
    const char* resources;
    int64_t resources_len;
    gstate gs;
    std::vector<gstate> saved;  // states q saved, innermost last
    int unsaved;                // q beyond kMaxSaves still to be closed
    mat6 text_matrix, line_matrix;
    path_rec path;
    int clip_pending;           // W (1) or W* (2) waiting for the painting operator
    int form_depth;
    char* font_names[96];
    font_rec* font_recs[96];
    int font_count;
    glyph_proc_runner run_glyph_proc;  // null: Type 3 glyphs draw nothing
    // The CTM the content started with: pattern space maps to the space
    // of the content a pattern is used in (the page's or a form's).
    mat6 base_ctm{1, 0, 0, 1, 0, 0};
    // Colour operators are ignored: in an uncoloured tiling pattern's cell,
    // and in an uncoloured glyph (d1), which paint in the colours they were
    // given.
    bool colour_fixed = false;
    // Marked content: BMC / BDC nesting, and the depth at which optional
    // content that is off began (0: painting).
    int mc_depth = 0;
    int hidden_at = 0;
    text_clip glyph_clip;              // the text object's clip-mode glyphs
};

inline const mat6& ctx_ctm(const render_ctx* ctx) { return ctx->gs.ctm; }

// ---------------------------------------------------------------- rasteriser

// The line on which pixel row y is sampled: 0.001 below the row's centre.
// The fill and the stroker must cross edges on the same lines.
inline double sample_line(int64_t y) { return double(y) + 0.5 + 0.001; }

// A device box limit as an integer, converted only once it is known to
// fit: values past 2^62 either way (a coordinate of 1e300, an untouched
// 1e30 start value) are held there, and NaN goes to -2^62.
inline int64_t to_pixel_bound(double v) {
    const double lim = 4611686018427387904.0;  // 2^62
    if (!(v > -lim)) return -(int64_t(1) << 62);
    if (v >= lim) return int64_t(1) << 62;
    return int64_t(v);
}

struct xsec {
    double x;
    int dir;
};
int xsec_cmp(const void* a, const void* b);

// Walks crossings sorted by x under the nonzero rule, handing paint(start,
// end) each span; an outline left open runs to x_end.
template <class Paint>
inline void nonzero_spans(const xsec* xs, int64_t n, double x_end, Paint&& paint) {
    int wind = 0;
    bool inside = false;
    double start = 0;
    for (int64_t i = 0; i < n; i++) {
        wind += xs[i].dir;
        if (!inside && wind != 0) {
            inside = true;
            start = xs[i].x;
        } else if (inside && wind == 0) {
            inside = false;
            paint(start, xs[i].x);
        }
    }
    if (inside) paint(start, x_end);
}
void raster_fill(canvas* cv, const path_rec* path, const mat6& m, int nonzero, double r, double g,
                 double b, double opacity);
// A path prepared once in its own coordinates for fills under many
// matrices (a glyph outline): the 17 points of the flattening rule of each
// cubic, as the fill computes them (point 16 repeated as an 18th), with the
// box of the 17; and the end and control points of its segments, a point
// equal to the one before it left out, which give the fill its device box.
struct flat_box {
    double x0, y0, x1, y1;  // smallest and largest x and y
};
struct flat_curve {
    alignas(16) double x[18];
    alignas(16) double y[18];
    flat_box box;
};
struct flat_path {
    const path_rec* path;
    const flat_curve* curves;  // one per cubic of path, in path order
    const pt2* points;         // null: the box comes from the segments
    int point_count;
    double bend = -1;          // path_bend(path); negative: not known yet
};
// Writes one flat_curve per cubic of path, in path order.
void flatten_curves(const path_rec* path, flat_curve* out);
// Writes the points of path_bbox_dev's box (at most 4 per segment) to out;
// returns their number.
int flat_points(const path_rec* path, pt2* out);
// raster_fill of flat.path from the prepared points: the same pixels.
// Both fill with coverage when aa_paths says so.
void raster_fill_flat(canvas* cv, const flat_path& flat, const mat6& m, int nonzero, double r, double g, double b,
                      double opacity);
void blend_px(canvas* cv, int64_t x, int64_t y, double r, double g, double b, double opacity);
// The bytes blend_px leaves at opacity 1, whatever the pixel held.
void opaque_bytes(double r, double g, double b, uint8_t out[3]);
// Strokes path under m with the style's width, caps, joins and dashes: its
// outline is filled once, so a translucent stroke blends each pixel once.
void raster_stroke(canvas* cv, const path_rec* path, const mat6& m, const stroke_style& style, double r, double g,
                   double b, double opacity);
// One piece of an opaque stroke, corners c[0] .. c[3] in device space (a
// triangle repeats its last), painted in r, g, b within the clip's runs:
// the pixels raster_fill paints for that closed path under the identity
// with the nonzero rule, found the short way.
void stroke_piece_fill(canvas* cv, const pt2* c, double r, double g, double b);

// ---------------------------------------------------------------- clipping

// Narrows gs->clip to its intersection with the path under m (nonzero or
// even-odd), then makes the canvas honour it.
void clip_path(canvas* cv, gstate* gs, const path_rec* path, const mat6& m, int nonzero);
// Adds the pixels a nonzero fill of path under m would paint (ignoring the
// clip's runs, within its box) to a pending text clip, with their coverage
// when aa_paths says so.
void text_clip_add(canvas* cv, text_clip* tc, const path_rec* path, const mat6& m);
// ET: narrows gs->clip to the union of the pending text clip's runs, when
// a glyph was shown in a clip mode, and empties it.
void text_clip_end(canvas* cv, gstate* gs, text_clip* tc);
// Makes the canvas honour gs's clip, blend mode and soft mask (after Q,
// gs, nested content).
void clip_apply(canvas* cv, const gstate& gs);
// Pixel runs of a fill: raster_fill's pixels, handed over row by row
// (rows increasing, runs in a row increasing) instead of painted.
struct span_sink {
    virtual void row_span(int64_t y, int64_t x0, int64_t x1) = 0;  // x0..x1 inclusive
};
void raster_spans(canvas* cv, const path_rec* path, const mat6& m, int nonzero, span_sink* sink);

// Anti-aliased coverage of a fill, each pixel's share inside the path as
// 0-255 (255: wholly inside; exact across a row in 1/256 pixel steps, down
// a row from 4 sample lines at y + 0.125, 0.375, 0.625, 0.875, each
// 0.00025 lower). Rows come increasing, one call each, as the coverage of
// pixels x0 .. x0 + n - 1 (zeros may be among them); pixels of rows or
// columns not handed over are 0. cover is valid during the call only.
struct coverage_sink {
    virtual void row_cover(int64_t y, int64_t x0, int64_t n, const uint8_t* cover) = 0;
};
// Hands sink the coverage of a nonzero or even-odd fill of path under m,
// within the canvas and the clip's box but ignoring the clip's runs and
// coverage (a painter multiplies clip_cover in). Work is charged as a fill
// charges it; nothing is handed over once the page's work runs out.
void raster_coverage(canvas* cv, const path_rec* path, const mat6& m, int nonzero, coverage_sink* sink);

// A nonzero coverage fill kept as a mask, to be painted again elsewhere (a
// glyph shown many times). The box (device pixels of m, not cut to any
// canvas) that a mask of flat under m needs; false when the fill covers
// nothing or reaches 2^15 pixels from the origin (a box past that is no
// glyph).
bool cover_mask_box(const flat_path& flat, const mat6& m, dev_box* out);
// Writes the coverage of that fill over *box, as a coverage fill would hand
// it to its painter, into cover (room for the box's pixels), then cuts *box
// to the pixels covered at all (empty when none is) with the rows packed to
// its width. Work is charged to cv.
void raster_cover_mask(canvas* cv, const flat_path& flat, const mat6& m, dev_box* box, uint8_t* cover);
// Paints a mask (the coverage of box `at`'s pixels, row by row) in a colour
// and opacity as a coverage fill paints: under the clip's runs and
// coverage, the blend mode and the soft mask.
void paint_cover_mask(canvas* cv, const uint8_t* cover, const dev_box& at, double r, double g, double b,
                      double opacity);

}  // namespace sorvane
