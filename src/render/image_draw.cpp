// Image drawing: RGBA samples over a user rectangle under the CTM, any
// matrix (rotation, skew, mirroring). Each device pixel whose centre maps
// inside the image takes the sample that centre falls in (nearest
// neighbour, found through the inverse matrix). Images drawn at two or
// more samples per device pixel along an axis are first averaged over
// blocks of k = floor(samples per device pixel) samples along that axis,
// aligned to the image grid; a pixel then takes the block of its sample, so
// thin strokes of scanned text thin out instead of vanishing. Where the
// paths painted now are anti-aliased (graphics, or text within a Type 3
// glyph) the image is filtered instead (image_filter.cpp).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "render/image_draw.h"

namespace sorvane {
namespace {

// The sample column of u and row of v, held to the image.
inline int64_t column_of(double u, int64_t iw) { return std::min<int64_t>(int64_t(u * double(iw)), iw - 1); }
inline int64_t row_of(double v, int64_t ih) { return std::min<int64_t>(int64_t((1 - v) * double(ih)), ih - 1); }

// False when the matrix is singular or not finite. The linear part is
// scaled to a largest entry of 1 before it is inverted, so that matrices of
// 1e300 invert without their determinant overflowing.
bool make_map(const mat6& m, double uw, double uh, sample_map* out) {
    double big = std::max({std::fabs(m.a), std::fabs(m.b), std::fabs(m.c), std::fabs(m.d)});
    if (!std::isfinite(big) || big == 0 || !std::isfinite(m.e) || !std::isfinite(m.f) || !(uw > 0) || !(uh > 0))
        return false;
    double a = m.a / big, b = m.b / big, c = m.c / big, d = m.d / big;
    double det = (a * d - b * c) * big;  // of the original matrix
    if (!std::isfinite(det) || det == 0) return false;
    double ia = d / det, ib = -b / det, ic = -c / det, id = a / det;
    double ie = (c * m.f - d * m.e) / det, jf = (b * m.e - a * m.f) / det;
    *out = sample_map{ia / uw, ic / uw, ie / uw, ib / uh, id / uh, jf / uh};
    return std::isfinite(out->ua) && std::isfinite(out->uc) && std::isfinite(out->ue) && std::isfinite(out->va) &&
           std::isfinite(out->vc) && std::isfinite(out->ve);
}

// Device box of the user rectangle's four corners, within the canvas and
// the clip; false when empty.
bool device_box(const canvas* cv, const mat6& m, double uw, double uh, dev_box* box) {
    pt2 c[4] = {mat_apply(m, {0, 0}), mat_apply(m, {uw, 0}), mat_apply(m, {0, uh}), mat_apply(m, {uw, uh})};
    double x0 = c[0].x, x1 = c[0].x, y0 = c[0].y, y1 = c[0].y;
    for (const pt2& p : c) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
        x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
    }
    // Held inside the canvas first, so that the conversions cannot overflow.
    auto lo = [](double v, int64_t a, int64_t b) { return v < double(a) ? a : v > double(b) ? b : int64_t(std::floor(v)); };
    auto hi = [](double v, int64_t a, int64_t b) { return v < double(a) ? a : v > double(b) ? b : int64_t(std::ceil(v)); };
    box->x0 = std::max<int64_t>(lo(x0, 0, cv->width), cv->clip.x0);
    box->x1 = std::min<int64_t>(hi(x1, 0, cv->width), cv->clip.x1);
    box->y0 = std::max<int64_t>(lo(y0, 0, cv->height), cv->clip.y0);
    box->y1 = std::min<int64_t>(hi(y1, 0, cv->height), cv->clip.y1);
    return box->x0 < box->x1 && box->y0 < box->y1;
}

// Block sizes of the area average along each image axis: samples per
// device pixel, whole, when two or more.
void block_sizes(const mat6& m, int iw, int ih, double uw, double uh, int* kx, int* ky) {
    double lx = std::sqrt(m.a * m.a + m.b * m.b) * uw, ly = std::sqrt(m.c * m.c + m.d * m.d) * uh;
    double fx = lx > 0 ? iw / lx : 1, fy = ly > 0 ? ih / ly : 1;
    *kx = fx >= 2 ? int(std::min<double>(fx, iw)) : 1;
    *ky = fy >= 2 ? int(std::min<double>(fy, ih)) : 1;
}

// RGBA samples averaged over kx x ky blocks (the last ones of a row or
// column partial): alpha is the plain mean, colour the alpha-weighted
// mean, both rounded to nearest. Null without memory.
uint8_t* average_rgba(const uint8_t* px, int iw, int ih, int kx, int ky, int* ow, int* oh) {
    int w = (iw + kx - 1) / kx, h = (ih + ky - 1) / ky;
    auto* out = static_cast<uint8_t*>(std::malloc(size_t(w) * h * 4));
    if (!out) return nullptr;
    for (int by = 0; by < h; by++)
        for (int bx = 0; bx < w; bx++) {
            uint64_t sum[4] = {0, 0, 0, 0}, n = 0;
            for (int y = by * ky; y < std::min(ih, (by + 1) * ky); y++)
                for (int x = bx * kx; x < std::min(iw, (bx + 1) * kx); x++) {
                    const uint8_t* s = px + (size_t(y) * iw + x) * 4;
                    for (int k = 0; k < 3; k++) sum[k] += uint64_t(s[k]) * s[3];
                    sum[3] += s[3];
                    n++;
                }
            uint8_t* o = out + (size_t(by) * w + bx) * 4;
            for (int k = 0; k < 3; k++) o[k] = sum[3] ? uint8_t((sum[k] + sum[3] / 2) / sum[3]) : 0;
            o[3] = uint8_t((sum[3] + n / 2) / n);
        }
    *ow = w;
    *oh = h;
    return out;
}

// A mask plane averaged the same way (the plain mean). Null without memory.
uint8_t* average_plane(const uint8_t* m, int mw, int mh, int kx, int ky, int* ow, int* oh) {
    int w = (mw + kx - 1) / kx, h = (mh + ky - 1) / ky;
    auto* out = static_cast<uint8_t*>(std::malloc(size_t(w) * h));
    if (!out) return nullptr;
    for (int by = 0; by < h; by++)
        for (int bx = 0; bx < w; bx++) {
            uint64_t sum = 0, n = 0;
            for (int y = by * ky; y < std::min(mh, (by + 1) * ky); y++)
                for (int x = bx * kx; x < std::min(mw, (bx + 1) * kx); x++, n++) sum += m[size_t(y) * mw + x];
            out[size_t(by) * w + bx] = uint8_t((sum + n / 2) / n);
        }
    *ow = w;
    *oh = h;
    return out;
}

// One device pixel from sample s (RGBA) and mask byte: copied when the
// opacity comes to 1, which is what blend_px does then, byte for byte.
// soft: the row's coverage under an anti-aliased clip (clip_cover_row),
// null for none.
inline void put_px(canvas* cv, int64_t x, int64_t y, const uint8_t* s, const uint8_t* m, double opacity, bool plain,
                   const uint8_t* soft) {
    if (!plain || s[3] != 255 || soft) {
        double op = s[3] / 255.0 * opacity;
        if (m) op *= *m / 255.0;
        if (soft) op = times_cover(op, soft[x - cv->clip.x0]);
        // Only the Normal blend mode lets an opaque sample replace the pixel.
        if (!(op >= 1) || !paints_over(cv)) {
            if (op > 0) blend_px(cv, x, y, s[0] / 255.0, s[1] / 255.0, s[2] / 255.0, op);
            return;
        }
    }
    int64_t k = y * cv->width + x;
    std::memcpy(cv->rgb + 3 * k, s, 3);
    cv->alpha[k] = 255;
}

// One plane as the loops read it: its (possibly averaged) samples, their
// size before averaging, and the block sizes that take a sample index to
// a block index.
struct plane_view {
    const uint8_t* data = nullptr;  // null: no plane
    int64_t w = 0;                  // width in blocks
    int64_t iw = 0, ih = 0;         // size in samples
    int64_t kx = 1, ky = 1;

    // Block column of u, and the offset of the block row of v.
    int64_t col(double u) const {
        int64_t c = column_of(u, iw);
        return kx == 1 ? c : c / kx;
    }
    int64_t row(double v) const {
        int64_t r = row_of(v, ih);
        return (ky == 1 ? r : r / ky) * w;
    }
};

// The plane of n samples (w x h, bytes bytes each) averaged as the matrix
// asks; false without memory.
bool make_view(const mat6& m, const uint8_t* data, int w, int h, int bytes, double uw, double uh,
               heap_ptr<uint8_t>* owned, plane_view* out) {
    int kx, ky;
    block_sizes(m, w, h, uw, uh, &kx, &ky);
    *out = plane_view{data, w, w, h, 1, 1};
    if (kx == 1 && ky == 1) return true;
    int ow = 0, oh = 0;
    owned->reset(bytes == 4 ? average_rgba(data, w, h, kx, ky, &ow, &oh) : average_plane(data, w, h, kx, ky, &ow, &oh));
    if (!*owned) return false;
    *out = plane_view{owned->get(), ow, w, h, kx, ky};
    return true;
}

// Axis-aligned matrices: the columns of every device column and the rows
// of every device row are found once.
void draw_axis_aligned(canvas* cv, const sample_map& sm, const dev_box& box, const plane_view& px,
                       const plane_view& mk, double opacity) {
    int64_t span = box.x1 - box.x0;
    heap_ptr<int64_t> cols(static_cast<int64_t*>(std::malloc(size_t(span) * 2 * sizeof(int64_t))));
    if (!cols) return;
    int64_t* pc = cols.get();    // image block column, -1 outside
    int64_t* mc = pc + span;     // mask block column
    for (int64_t j = 0; j < span; j++) {
        double u = sm.ua * (double(box.x0 + j) + 0.5) + sm.ue;
        bool in = u >= 0 && u < 1;
        pc[j] = in ? px.col(u) : -1;
        mc[j] = in && mk.data ? mk.col(u) : 0;
    }
    bool plain = !mk.data && opacity >= 1 && paints_over(cv);
    for (int64_t i = box.y0; i < box.y1; i++) {
        double v = sm.vc * (double(i) + 0.5) + sm.ve;
        if (!(v > 0 && v <= 1)) continue;
        const uint8_t* srow = px.data + px.row(v) * 4;
        const uint8_t* mrow = mk.data ? mk.data + mk.row(v) : nullptr;
        const uint8_t* soft = clip_cover_row(cv, i);
        clip_row(cv, i, box.x0, box.x1, [&](int64_t a, int64_t e) {
            for (int64_t j = a - box.x0; j < e - box.x0; j++)
                if (pc[j] >= 0)
                    put_px(cv, box.x0 + j, i, srow + 4 * pc[j], mrow ? mrow + mc[j] : nullptr, opacity, plain, soft);
        });
    }
}

// Quarter turns (a = d = 0): v depends on the device column only and u on
// the device row only, so the row offsets of every column are found once.
void draw_quarter_turned(canvas* cv, const sample_map& sm, const dev_box& box, const plane_view& px,
                         const plane_view& mk, double opacity) {
    int64_t span = box.x1 - box.x0;
    heap_ptr<int64_t> offs(static_cast<int64_t*>(std::malloc(size_t(span) * 2 * sizeof(int64_t))));
    if (!offs) return;
    int64_t* pr = offs.get();  // image block row offset, -1 outside
    int64_t* mr = pr + span;   // mask block row offset
    for (int64_t j = 0; j < span; j++) {
        double v = sm.va * (double(box.x0 + j) + 0.5) + sm.ve;
        bool in = v > 0 && v <= 1;
        pr[j] = in ? px.row(v) : -1;
        mr[j] = in && mk.data ? mk.row(v) : 0;
    }
    bool plain = !mk.data && opacity >= 1 && paints_over(cv);
    for (int64_t i = box.y0; i < box.y1; i++) {
        double u = sm.uc * (double(i) + 0.5) + sm.ue;
        if (!(u >= 0 && u < 1)) continue;
        int64_t c = px.col(u), mc = mk.data ? mk.col(u) : 0;
        const uint8_t* soft = clip_cover_row(cv, i);
        clip_row(cv, i, box.x0, box.x1, [&](int64_t a, int64_t e) {
            for (int64_t j = a - box.x0; j < e - box.x0; j++)
                if (pr[j] >= 0)
                    put_px(cv, box.x0 + j, i, px.data + 4 * (pr[j] + c), mk.data ? mk.data + mr[j] + mc : nullptr,
                           opacity, plain, soft);
        });
    }
}

// Narrows [lo, hi) to the columns of a row whose centre may map inside
// [0, 1] along one image axis, w = a * x + k: widened by a pixel each way,
// since the exact test is made per pixel.
void axis_span(double a, double k, int64_t* lo, int64_t* hi) {
    if (a == 0) {
        if (!(k >= 0 && k <= 1)) *hi = *lo;
        return;
    }
    double x0 = (0 - k) / a - 0.5, x1 = (1 - k) / a - 0.5;
    if (x0 > x1) std::swap(x0, x1);
    if (x0 - 1 > double(*lo)) *lo = x0 - 1 > double(*hi) ? *hi : int64_t(x0 - 1);
    if (x1 + 2 < double(*hi)) *hi = x1 + 2 < double(*lo) ? *lo : int64_t(x1 + 2);
}

void draw_general(canvas* cv, const sample_map& sm, const dev_box& box, const plane_view& px, const plane_view& mk,
                  double opacity) {
    bool plain = !mk.data && opacity >= 1 && paints_over(cv);
    for (int64_t i = box.y0; i < box.y1; i++) {
        double y = double(i) + 0.5;
        int64_t lo = box.x0, hi = box.x1;
        axis_span(sm.ua, sm.uc * y + sm.ue, &lo, &hi);
        axis_span(sm.va, sm.vc * y + sm.ve, &lo, &hi);
        const uint8_t* soft = clip_cover_row(cv, i);
        clip_row(cv, i, lo, hi, [&](int64_t a, int64_t e) {
            for (int64_t j = a; j < e; j++) {
                double x = double(j) + 0.5;
                double u = sm.ua * x + sm.uc * y + sm.ue, v = sm.va * x + sm.vc * y + sm.ve;
                if (!inside(u, v)) continue;
                const uint8_t* s = px.data + (px.row(v) + px.col(u)) * 4;
                const uint8_t* m = mk.data ? mk.data + mk.row(v) + mk.col(u) : nullptr;
                put_px(cv, j, i, s, m, opacity, plain, soft);
            }
        });
    }
}

// The device extent from x0 to x1 (either way round) of an axis-aligned
// image widened to the pixel edges that hold it; false when the ends are
// not finite and within 2^40.
bool snap(double x0, double x1, double* s0, double* s1) {
    const double lim = 1099511627776.0;  // 2^40
    if (!(std::fabs(x0) < lim && std::fabs(x1) < lim) || x0 == x1) return false;
    *s0 = x0 < x1 ? std::floor(x0) : std::ceil(x0);
    *s1 = x0 < x1 ? std::ceil(x1) : std::floor(x1);
    return true;
}

}  // namespace

mat6 grid_fit(const mat6& m, double uw, double uh) {
    mat6 out = m;
    double s0, s1;
    // Only the axis whose edges the user rectangle keeps on device rows or
    // columns moves; its sides' lengths stay signed (mirroring kept).
    if (m.b == 0 && m.c == 0) {
        if (snap(m.e, m.e + m.a * uw, &s0, &s1)) out.a = (s1 - s0) / uw, out.e = s0;
        if (snap(m.f, m.f + m.d * uh, &s0, &s1)) out.d = (s1 - s0) / uh, out.f = s0;
    } else if (m.a == 0 && m.d == 0) {
        if (snap(m.e, m.e + m.c * uh, &s0, &s1)) out.c = (s1 - s0) / uh, out.e = s0;
        if (snap(m.f, m.f + m.b * uw, &s0, &s1)) out.b = (s1 - s0) / uw, out.f = s0;
    }
    return out;
}

void draw_pixels(render_ctx* ctx, int iw, int ih, const uint8_t* pixels, const uint8_t* mask, int mw, int mh,
                 double uw, double uh, double opacity, bool interpolate) {
    canvas* cv = ctx->canvas;
    if (!cv || !pixels || iw <= 0 || ih <= 0 || cv->clip_empty || !(opacity > 0) || oc_off(ctx)) return;
    if (mask && (mw <= 0 || mh <= 0)) return;
    const bool filtered = aa_paths(cv);
    const mat6 m = filtered ? grid_fit(ctx_ctm(ctx), uw, uh) : ctx_ctm(ctx);
    sample_map sm;
    dev_box box;
    if (!make_map(m, uw, uh, &sm) || !device_box(cv, m, uw, uh, &box)) return;
    if (!charge_work(cv, (box.y1 - box.y0) * ((box.x1 - box.x0) / 16 + 1))) return;
    if (filtered) {
        draw_filtered(cv, image_place{m, uw, uh, sm, box}, iw, ih, pixels, mask, mw, mh, opacity, interpolate);
        return;
    }

    heap_ptr<uint8_t> avg_px, avg_mask;
    plane_view px, mk;
    if (!make_view(m, pixels, iw, ih, 4, uw, uh, &avg_px, &px)) return;
    if (mask && !make_view(m, mask, mw, mh, 1, uw, uh, &avg_mask, &mk)) return;
    // With b = c = 0 (or a = d = 0) the cross terms are zeros, so the
    // per-axis tables give the very samples of the general test.
    if (m.b == 0 && m.c == 0)
        draw_axis_aligned(cv, sm, box, px, mk, opacity);
    else if (m.a == 0 && m.d == 0)
        draw_quarter_turned(cv, sm, box, px, mk, opacity);
    else
        draw_general(cv, sm, box, px, mk, opacity);
}

}  // namespace sorvane
