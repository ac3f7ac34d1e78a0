// Stroking: the outliner turns the path into one outline in user space,
// which raster_fill paints under the nonzero rule with the whole-pixel
// rule of every fill. An opaque stroke is painted in parts as the outline
// grows, so a long path never holds its whole outline at once; a long
// narrow one (a chart line) piece by piece, each piece's rectangle or join
// filled here straight from its corners, as raster_fill would fill it
// (a piece over pixels that already hold the colour is left out, since
// painting it changes no byte). With anti-aliasing the outline is filled once with coverage.
#include <algorithm>
#include <cmath>

#include <emmintrin.h>

#include "render/render.h"

namespace sorvane {
namespace {

// What the pieces of one opaque stroke paint with: the colour's bytes, and
// the rows and columns the clip and the canvas leave paintable
// (half-open).
struct quad_pen {
    canvas* cv;
    double r, g, b;
    uint8_t rgb[3];
    int64_t row_lo, row_hi, col_lo, col_hi;

    // Columns k0 .. k1 of row y (within the clip's box): the clip's runs
    // of the row among them.
    void span(int64_t y, int64_t k0, int64_t k1) const {
        const clip_mask* clip = cv->clip_spans;
        if (!clip) {
            run(y, k0, k1);
            return;
        }
        size_t row = size_t(y - clip->box.y0);
        const int32_t* sp = clip->spans.data();
        for (int32_t i = clip->row_start[row]; i < clip->row_start[row + 1]; i += 2) {
            int64_t a = std::max<int64_t>(k0, sp[i]), e = std::min<int64_t>(k1, sp[i + 1] - 1);
            if (a <= e) run(y, a, e);
        }
    }
    // True when every pixel of rows y0 .. y1 - 1, columns k0 .. k1 (within
    // the canvas) already holds the pen's bytes: painting there again
    // changes nothing.
    bool holds(int64_t y0, int64_t y1, int64_t k0, int64_t k1) const {
        for (int64_t y = y0; y < y1; y++) {
            int64_t i = y * cv->width + k0;
            const uint8_t* px = cv->rgb + i * 3;
            const uint8_t* pa = cv->alpha + i;
            for (int64_t k = 0; k <= k1 - k0; k++, px += 3)
                if ((px[0] ^ rgb[0]) | (px[1] ^ rgb[1]) | (px[2] ^ rgb[2]) | (pa[k] ^ 255)) return false;
        }
        return true;
    }
    void run(int64_t y, int64_t k0, int64_t k1) const {
        int64_t i = y * cv->width + k0;
        uint8_t* px = cv->rgb + i * 3;
        uint8_t* pa = cv->alpha + i;
        for (int64_t k = 0; k <= k1 - k0; k++, px += 3) {
            px[0] = rgb[0];
            px[1] = rgb[1];
            px[2] = rgb[2];
            pa[k] = 255;
        }
    }
};

// Corners farther out than this take the general fill; nearer ones turn
// into pixel bounds without any care.
constexpr double kFar = 1e15;

// Pieces narrower than kNarrow and within kNear of the canvas (device
// pixels) are tested for pixels that already hold the stroke's colour.
constexpr double kNarrow = 64, kNear = 1e6;

// The first row whose sample line lies at or past v, v held within
// [lo, hi] (rows, at most 2^31): the integer part k of v is the answer or
// the row before it, as sample line k lies at k + 0.501.
inline int64_t first_row_at(double v, int64_t lo, int64_t hi) {
    v = std::min(std::max(v, double(lo)), double(hi));
    int64_t k = int64_t(v);
    return k + (sample_line(k) < v);
}

// floor and ceil of a value within 2^62 of 0, as integers: the conversion
// truncates towards 0, and one step corrects it.
inline int64_t floor_int(double v) {
    int64_t k = int64_t(v);
    return k - (double(k) > v);
}
inline int64_t ceil_int(double v) {
    int64_t k = int64_t(v);
    return k + (double(k) < v);
}

// The general fill of the closed path c[0] .. c[3] under the identity
// (kept out of line, as the rare branches below are, so that the hot path
// of fill_quad, inlined into paint_quad, saves few registers).
__attribute__((noinline)) void fill_quad_general(const quad_pen& p, const pt2* c) {
    path_seg segs[4] = {};
    for (int q = 0; q < 4; q++) {
        segs[q].p0 = c[q];
        segs[q].p3 = c[(q + 1) & 3];
    }
    path_rec body;
    body.segs = segs;
    body.seg_count = 4;
    body.seg_cap = 4;
    const mat6 identity{1, 0, 0, 1, 0, 0};
    raster_fill(p.cv, &body, identity, 1, p.r, p.g, p.b, 1);
}

// Four crossings of row y (rounding can fold a corner): sorted by x, an
// equal x after those before it, and walked by the nonzero rule; the
// outline left open would run to the fill's box end.
template <class Paint>
__attribute__((noinline)) void four_crossings(const pt2* c, const double* xv, Paint&& paint) {
    xsec xs[4];
    for (int k = 0; k < 4; k++) {
        double x = xv[k];
        int q = k;
        for (; q > 0 && x < xs[q - 1].x; q--) xs[q] = xs[q - 1];
        xs[q] = xsec{x, c[(k + 1) & 3].y - c[k].y > 0 ? 1 : -1};
    }
    double maxx = std::max(std::max(c[0].x, c[1].x), std::max(c[2].x, c[3].x));
    nonzero_spans(xs, 4, std::ceil(maxx) + 1, paint);
}

// The piece's rectangle c[0] -> c[1] -> c[2] -> c[3] -> c[0] (device space)
// filled the way raster_fill fills that path under the identity with the
// nonzero rule: the same sample lines y + 0.501, the same crossing formula
// on each edge in its own direction, crossings of equal x kept in edge
// order, the same spans. The identity maps a finite point onto itself, so
// the corners are the fill's device points.
//
// A piece of a thin curve covers a pixel or two, so the setup is what
// costs: the rows are only those whose sample line lies within the
// corners' y range (the union of the edges' ranges, so every one of them
// is crossed, and no other is), found without a walk; a piece between two
// sample lines ends before any edge is set up; pixel bounds are integer
// conversions. Columns outside the canvas are cut by the clip's columns,
// which lie within it, so the fill's box adds nothing to the spans.
inline __attribute__((always_inline)) void fill_quad(const quad_pen& p, const pt2* c) {
    const __m128d sign = _mm_set1_pd(-0.0), far = _mm_set1_pd(kFar);
    __m128d q0 = _mm_loadu_pd(&c[0].x), q1 = _mm_loadu_pd(&c[1].x);
    __m128d q2 = _mm_loadu_pd(&c[2].x), q3 = _mm_loadu_pd(&c[3].x);
    // |v| <= kFar is false for NaN, so one test per corner pair finds
    // infinite, NaN and huge corners, which the general fill copes with.
    __m128d near = _mm_and_pd(_mm_and_pd(_mm_cmple_pd(_mm_andnot_pd(sign, q0), far),
                                         _mm_cmple_pd(_mm_andnot_pd(sign, q1), far)),
                              _mm_and_pd(_mm_cmple_pd(_mm_andnot_pd(sign, q2), far),
                                         _mm_cmple_pd(_mm_andnot_pd(sign, q3), far)));
    if (_mm_movemask_pd(near) != 3) {
        fill_quad_general(p, c);
        return;
    }
    // Finite corners: min and max give what the fill's fmin and fmax give.
    __m128d lo_xy = _mm_min_pd(_mm_min_pd(q0, q1), _mm_min_pd(q2, q3));
    __m128d hi_xy = _mm_max_pd(_mm_max_pd(q0, q1), _mm_max_pd(q2, q3));
    int64_t lo = first_row_at(_mm_cvtsd_f64(_mm_unpackhi_pd(lo_xy, lo_xy)), p.row_lo, p.row_hi);
    int64_t hi = first_row_at(_mm_cvtsd_f64(_mm_unpackhi_pd(hi_xy, hi_xy)), p.row_lo, p.row_hi);
    if (lo >= hi) return;
    // Along a thin curve each pixel lies under a dozen pieces: a piece
    // whose every pixel already holds the colour is left out. On a piece
    // narrower than kNarrow near the canvas a crossing lies within 10^-9
    // of the corners' x range, so its span lies within the columns of that
    // range widened by a sixteenth, whatever the clip leaves of it.
    double minx = _mm_cvtsd_f64(lo_xy), maxx = _mm_cvtsd_f64(hi_xy);
    if (maxx - minx < kNarrow && minx > -kNear && maxx < kNear &&
        p.holds(lo, hi, std::max(floor_int(minx - 0.0625), p.col_lo),
                std::min(ceil_int(maxx + 0.0625) - 1, p.col_hi - 1)))
        return;
    auto paint = [&](int64_t y, double xs, double xe) {
        int64_t a = std::max(floor_int(xs), p.col_lo);
        int64_t e = std::min(ceil_int(xe) - 1, p.col_hi - 1);
        if (a <= e) p.span(y, a, e);
    };
    // Edge k runs from corner k to corner k + 1. Edges 0, 1 and 2, 3 are
    // tested and crossed two at a time: an edge crosses the sample line t
    // when its lower end lies at or below t and its upper end above, which
    // is the per-direction test, and the lanes compute the fill's formula
    // a.x + dx * (t - a.y) / dy in its order. A lane whose edge does not
    // cross may divide by zero; its value is never used.
    __m128d ax[2] = {_mm_unpacklo_pd(q0, q1), _mm_unpacklo_pd(q2, q3)};
    __m128d ay[2] = {_mm_unpackhi_pd(q0, q1), _mm_unpackhi_pd(q2, q3)};
    __m128d ex[2] = {_mm_unpacklo_pd(q1, q2), _mm_unpacklo_pd(q3, q0)};
    __m128d ey[2] = {_mm_unpackhi_pd(q1, q2), _mm_unpackhi_pd(q3, q0)};
    __m128d dx[2], dy[2], ylo[2], yhi[2];
    for (int j = 0; j < 2; j++) {
        dx[j] = _mm_sub_pd(ex[j], ax[j]);
        dy[j] = _mm_sub_pd(ey[j], ay[j]);
        ylo[j] = _mm_min_pd(ay[j], ey[j]);
        yhi[j] = _mm_max_pd(ay[j], ey[j]);
    }
    for (int64_t y = lo; y < hi; y++) {
        __m128d t = _mm_set1_pd(sample_line(y));
        alignas(16) double xv[4];
        int mask = 0;
        for (int j = 0; j < 2; j++) {
            __m128d in = _mm_and_pd(_mm_cmple_pd(ylo[j], t), _mm_cmplt_pd(t, yhi[j]));
            mask |= _mm_movemask_pd(in) << (2 * j);
            _mm_store_pd(xv + 2 * j, _mm_add_pd(ax[j], _mm_div_pd(_mm_mul_pd(dx[j], _mm_sub_pd(t, ay[j])), dy[j])));
        }
        // An edge crosses when exactly one of its ends lies at or below t,
        // and each corner is shared by two edges, so the edges crossing a
        // line within the corners' range are two or all four.
        if (mask != 15) {
            // Two crossings of a closed outline are one span, whatever
            // their order (min and max without a branch: which comes first
            // is a coin toss along a curve).
            int rest = mask & (mask - 1);
            __m128d xa = _mm_load_sd(xv + __builtin_ctz(unsigned(mask)));
            __m128d xb = _mm_load_sd(xv + __builtin_ctz(unsigned(rest)));
            paint(y, _mm_cvtsd_f64(_mm_min_sd(xb, xa)), _mm_cvtsd_f64(_mm_max_sd(xb, xa)));
            continue;
        }
        four_crossings(c, xv, [&](double a, double e) { paint(y, a, e); });
    }
}

struct stroke_paint {
    canvas* cv;
    const mat6& m;
    double r, g, b, opacity;
    quad_pen pen;
};

void paint_part(void* user, path_rec* outline) {
    auto* p = static_cast<stroke_paint*>(user);
    raster_fill(p->cv, outline, p->m, 1, p->r, p->g, p->b, p->opacity);
}

// A piece of four corners in user space, through the matrix as the fill
// maps points.
void paint_quad(void* user, const pt2* c) {
    auto* p = static_cast<stroke_paint*>(user);
    if (p->cv->work_left <= 0 || !charge_work(p->cv, 8)) return;
    pt2 d[4];
    for (int k = 0; k < 4; k++) d[k] = mat_apply(p->m, c[k]);
    fill_quad(p->pen, d);
}

// The pen of colour r, g, b on cv; false when the clip leaves no pixel.
bool make_pen(canvas* cv, double r, double g, double b, quad_pen* pen) {
    *pen = quad_pen{cv, r, g, b, {}, 0, 0, 0, 0};
    opaque_bytes(r, g, b, pen->rgb);
    pen->row_lo = std::max<int64_t>(cv->clip.y0, 0);
    pen->row_hi = std::min<int64_t>(cv->clip.y1, cv->height);
    pen->col_lo = std::max<int64_t>(cv->clip.x0, 0);
    pen->col_hi = std::min<int64_t>(cv->clip.x1, cv->width);
    return pen->row_lo < pen->row_hi && pen->col_lo < pen->col_hi;
}

}  // namespace

void stroke_piece_fill(canvas* cv, const pt2* c, double r, double g, double b) {
    quad_pen pen;
    if (!cv->clip_empty && make_pen(cv, r, g, b, &pen)) fill_quad(pen, c);
}

void raster_stroke(canvas* cv, const path_rec* path, const mat6& m, const stroke_style& style, double r, double g,
                   double b, double opacity) {
    if (cv->clip_empty || !path || !path->segs || path->seg_count <= 0 || !(opacity > 0)) return;
    stroke_paint paint{cv, m, r, g, b, opacity, {}};
    if (!make_pen(cv, r, g, b, &paint.pen)) return;
    bool aa = aa_paths(cv);
    if (aa) {
        // The outliner draws a line thinner than a pixel one pixel wide; with
        // coverage it is painted at its true width's share of the opacity, so
        // it neither drops out nor darkens. A hairline (width 0) keeps it all.
        double w = style.width * std::sqrt(std::fabs(m.a * m.d - m.b * m.c));
        if (w > 0 && w < 1) paint.opacity = opacity *= w;
    }
    // Parts painted apart would blend twice where their soft edges meet, so
    // an anti-aliased outline is filled once, as a translucent one is; so
    // is one under a soft clip, whose edge pixels the pieces cannot blend.
    bool soft_clip = cv->clip_spans && !cv->clip_spans->cover.empty();
    bool opaque = opacity >= 1 && !cv->soft_mask && !aa && !soft_clip;
    path_rec outline;
    outline_sink sink{&outline, !opaque, paint_part, opaque ? paint_quad : nullptr, &paint};
    stroke_outline(path, m, style, sink, &cv->work_left, aa);
    paint_part(&paint, &outline);
    path_free(&outline);
}

}  // namespace sorvane
