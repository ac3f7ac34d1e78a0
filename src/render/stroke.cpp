// Stroking: the outliner turns the path into one outline in user space,
// which raster_fill paints under the nonzero rule with the whole-pixel
// rule of every fill. An opaque stroke is painted in parts as the outline
// grows, so a long path never holds its whole outline at once; a long
// narrow one (a chart line) piece by piece, each piece's rectangle or join
// filled here straight from its corners, as raster_fill would fill it.
// With anti-aliasing the outline is filled once with coverage.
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

// The piece's rectangle c[0] -> c[1] -> c[2] -> c[3] -> c[0] (device space)
// filled the way raster_fill fills that path under the identity with the
// nonzero rule: the same box (floor of the smallest corner, ceiling of the
// largest plus one), the same sample lines y + 0.501, the same crossing
// formula on each edge in its own direction, crossings of equal x kept in
// edge order, the same spans. The identity maps a finite point onto
// itself, so the corners are the fill's device points.
void fill_quad(const quad_pen& p, const pt2* c) {
    for (int k = 0; k < 4; k++)
        if (!(std::fabs(c[k].x) <= kFar && std::fabs(c[k].y) <= kFar)) {
            // Infinite, NaN or huge corners: the general fill copes with them.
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
            return;
        }
    double minx = std::min(std::min(c[0].x, c[1].x), std::min(c[2].x, c[3].x));
    double maxx = std::max(std::max(c[0].x, c[1].x), std::max(c[2].x, c[3].x));
    double miny = std::min(std::min(c[0].y, c[1].y), std::min(c[2].y, c[3].y));
    double maxy = std::max(std::max(c[0].y, c[1].y), std::max(c[2].y, c[3].y));
    // Finite corners: the box bounds are finite, and max / min give what
    // fmax / fmin give.
    double x0 = std::max(0.0, std::floor(minx)), y0 = std::max(0.0, std::floor(miny));
    double x1 = std::min(double(p.cv->width), std::ceil(maxx) + 1);
    double y1 = std::min(double(p.cv->height), std::ceil(maxy) + 1);
    if (x1 <= x0 || y1 <= y0) return;
    int64_t lo = std::max(int64_t(y0), p.row_lo), hi = std::min(int64_t(y1), p.row_hi);
    const double col_lo = double(p.col_lo), col_hi = double(p.col_hi - 1);
    auto paint = [&](int64_t y, double xs, double xe) {
        double a = std::max(std::floor(xs), col_lo);
        double e = std::min(std::ceil(xe) - 1, col_hi);
        if (a <= e) p.span(y, int64_t(a), int64_t(e));
    };
    // Edge k runs from corner k to corner k + 1. Edges 0, 1 and 2, 3 are
    // tested and crossed two at a time: an edge crosses the sample line t
    // when its lower end lies at or below t and its upper end above, which
    // is the per-direction test, and the lanes compute the fill's formula
    // a.x + dx * (t - a.y) / dy in its order. A lane whose edge does not
    // cross may divide by zero; its value is never used.
    __m128d ax[2], ay[2], dx[2], dy[2], ylo[2], yhi[2];
    for (int j = 0; j < 2; j++) {
        const pt2 &a0 = c[2 * j], &a1 = c[2 * j + 1], &e1 = c[(2 * j + 2) & 3];
        ax[j] = _mm_set_pd(a1.x, a0.x);
        ay[j] = _mm_set_pd(a1.y, a0.y);
        __m128d ex = _mm_set_pd(e1.x, a1.x), ey = _mm_set_pd(e1.y, a1.y);
        dx[j] = _mm_sub_pd(ex, ax[j]);
        dy[j] = _mm_sub_pd(ey, ay[j]);
        ylo[j] = _mm_min_pd(ay[j], ey);
        yhi[j] = _mm_max_pd(ay[j], ey);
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
        if (mask == 0) continue;
        // An edge crosses when exactly one of its ends lies at or below t,
        // and each corner is shared by two edges, so the edges crossing a
        // line are none, two or all four.
        if (mask != 15) {
            // Two crossings of a closed outline are one span, whatever
            // their order.
            int rest = mask & (mask - 1);
            double xa = xv[__builtin_ctz(unsigned(mask))], xb = xv[__builtin_ctz(unsigned(rest))];
            paint(y, xa <= xb ? xa : xb, xa <= xb ? xb : xa);
            continue;
        }
        // Four crossings (rounding can fold a corner): sorted by x, an equal
        // x after those before it, and walked by the nonzero rule.
        xsec xs[4];
        int n = 0;
        for (int k = 0; k < 4; k++) {
            if (!(mask >> k & 1)) continue;
            double x = xv[k], ey = c[(k + 1) & 3].y, ay_k = c[k].y;
            int q = n++;
            for (; q > 0 && x < xs[q - 1].x; q--) xs[q] = xs[q - 1];
            xs[q] = xsec{x, ey - ay_k > 0 ? 1 : -1};
        }
        nonzero_spans(xs, n, x1, [&](double a, double e) { paint(y, a, e); });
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

}  // namespace

void raster_stroke(canvas* cv, const path_rec* path, const mat6& m, const stroke_style& style, double r, double g,
                   double b, double opacity) {
    if (cv->clip_empty || !path || !path->segs || path->seg_count <= 0 || !(opacity > 0)) return;
    stroke_paint paint{cv, m, r, g, b, opacity, {cv, r, g, b, {}, 0, 0, 0, 0}};
    quad_pen& pen = paint.pen;
    opaque_bytes(r, g, b, pen.rgb);
    pen.row_lo = std::max<int64_t>(cv->clip.y0, 0);
    pen.row_hi = std::min<int64_t>(cv->clip.y1, cv->height);
    pen.col_lo = std::max<int64_t>(cv->clip.x0, 0);
    pen.col_hi = std::min<int64_t>(cv->clip.x1, cv->width);
    if (pen.row_lo >= pen.row_hi || pen.col_lo >= pen.col_hi) return;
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
