// Images drawn anti-aliased (aa_paths): each device pixel the image's
// parallelogram touches takes the image filtered around its centre, at
// the opacity of the share of the pixel the parallelogram covers (the
// coverage fill's; axis-aligned images come widened to whole pixels, see
// grid_fit), instead of the one sample its centre falls in. The filter,
// along each image axis on its own:
//  - an axis with more samples than the device pixels it spans is first
//    reduced to ceil(those pixels) samples, each the exact area (box)
//    average of the samples it covers;
//  - then each pixel takes the area average of the image over its own
//    footprint: a segment one device pixel long centred on the pixel
//    centre (w samples, w <= 1, so at most two samples share a pixel and a
//    sample boundary gets one blended pixel instead of a jag);
//  - with /Interpolate true (ISO 32000-1 8.9.5.3), bilinear between the
//    two sample centres around the pixel centre instead: the ramp the
//    image's author asked for. Past the outer centres the edge sample holds.
// Colour is averaged weighted by alpha (premultiplied, so colour-keyed and
// transparent samples do not bleed), alpha and mask planes (/SMask, /Mask
// streams, stencil coverage) plainly. Every weight is an integer: sums in
// 0..65025 (255 x 255) per channel and 16-bit fractions, so the bytes are
// the same on every machine.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "render/image_draw.h"

namespace sorvane {
namespace {

constexpr uint32_t kFull = 255 * 255;  // a premultiplied channel at 1

// Samples as the filters read them: premultiplied values in 0..kFull,
// channels per sample C (4: colour times alpha, then alpha times 255; 1: a
// plane times 255). Four kinds: the drawer's 8-bit RGBA or mask bytes, and
// the 16-bit planes a reduction makes.
struct rgba8_src {
    static constexpr int C = 4;
    const uint8_t* px;
    int64_t w, h;
    void tap(int64_t x, int64_t y, uint32_t* out) const {
        const uint8_t* s = px + (y * w + x) * 4;
        uint32_t a = s[3];
        out[0] = s[0] * a, out[1] = s[1] * a, out[2] = s[2] * a, out[3] = a * 255;
    }
};
struct plane8_src {
    static constexpr int C = 1;
    const uint8_t* px;
    int64_t w, h;
    void tap(int64_t x, int64_t y, uint32_t* out) const { out[0] = px[y * w + x] * 255u; }
};
template <int N>
struct pm16_src {
    static constexpr int C = N;
    const uint16_t* px;
    int64_t w, h;
    void tap(int64_t x, int64_t y, uint32_t* out) const {
        const uint16_t* s = px + (y * w + x) * N;
        for (int k = 0; k < N; k++) out[k] = s[k];
    }
};

// A reduced plane: owned 16-bit premultiplied samples.
struct pm16_plane {
    heap_ptr<uint16_t> data;
    int64_t w = 0, h = 0;
};

// The size to reduce an image axis of n samples spanning len device
// pixels to: n when there are no more samples than pixels.
int64_t reduced_size(int64_t n, double len) {
    if (!(len > 0) || !(double(n) > len)) return n;
    double r = std::ceil(len);
    return r < 1 ? 1 : int64_t(r);
}

// Box average of src along x (along_x) or y to n samples of that axis.
// Output sample o covers [o * L, (o + 1) * L) in units of 1/n of an input
// sample, L the input length: the overlaps with the input samples are
// whole numbers summing to L, so the mean is exact before its rounding.
template <class Src>
bool reduce(const Src& src, bool along_x, int64_t n, pm16_plane* out) {
    constexpr int C = Src::C;
    int64_t W = along_x ? n : src.w, H = along_x ? src.h : n;
    out->data.reset(static_cast<uint16_t*>(std::malloc(size_t(W) * size_t(H) * C * sizeof(uint16_t))));
    if (!out->data) return false;
    out->w = W, out->h = H;
    int64_t L = along_x ? src.w : src.h;  // input samples along the axis
    int64_t across = along_x ? src.h : src.w;
    for (int64_t o = 0; o < n; o++) {
        int64_t lo = o * L, hi = lo + L;  // in units of 1/n sample
        int64_t first = lo / n, last = (hi - 1) / n;
        for (int64_t t = 0; t < across; t++) {
            uint64_t sum[C] = {};
            uint32_t v[C];
            for (int64_t i = first; i <= last; i++) {
                uint64_t wgt = uint64_t(std::min(hi, (i + 1) * n) - std::max(lo, i * n));
                if (along_x) src.tap(i, t, v);
                else src.tap(t, i, v);
                for (int k = 0; k < C; k++) sum[k] += wgt * v[k];
            }
            uint16_t* d = out->data.get() + ((along_x ? t * W + o : o * W + t) * C);
            for (int k = 0; k < C; k++) d[k] = uint16_t((sum[k] + uint64_t(L) / 2) / uint64_t(L));
        }
    }
    return true;
}

// How one image axis is read: w samples per device pixel along it (after
// any reduction), bilinearly or by footprint.
struct axis_rule {
    double w;
    bool lerp;
};

// One axis of a read: the two sample indices and the weight of the second
// in 1/65536, for position s in samples (sample i spans [i, i + 1)).
struct axis_tap {
    int64_t i0, i1;
    uint64_t f;
};
inline axis_tap tap_of(double s, int64_t n, const axis_rule& rule) {
    double t, b;
    if (rule.lerp) {
        // Between the centres at b - 0.5 and b + 0.5.
        b = std::floor(s - 0.5) + 1;
        t = s - 0.5 - (b - 1);
    } else {
        // The footprint [s - w/2, s + w/2] across the boundary b nearest s.
        b = std::floor(s + 0.5);
        t = rule.w > 0 ? (s - b) / rule.w + 0.5 : (s >= b ? 1 : 0);
    }
    if (!(b > 0)) return {0, 0, 0};
    if (b >= double(n)) return {n - 1, n - 1, 0};
    if (!(t > 0)) t = 0;
    if (t > 1) t = 1;
    int64_t i = int64_t(b);
    return {i - 1, i, uint64_t(t * 65536.0)};
}

// src read at unit-square point (u, v): C values in 0..kFull.
template <class Src>
inline void sample(const Src& src, const axis_rule* rules, double u, double v, uint32_t* out) {
    axis_tap x = tap_of(u * double(src.w), src.w, rules[0]), y = tap_of((1 - v) * double(src.h), src.h, rules[1]);
    uint32_t a[Src::C], b[Src::C], c[Src::C], d[Src::C];
    src.tap(x.i0, y.i0, a);
    src.tap(x.i1, y.i0, b);
    src.tap(x.i0, y.i1, c);
    src.tap(x.i1, y.i1, d);
    for (int k = 0; k < Src::C; k++) {
        uint64_t top = uint64_t(a[k]) * (65536 - x.f) + uint64_t(b[k]) * x.f;
        uint64_t bot = uint64_t(c[k]) * (65536 - x.f) + uint64_t(d[k]) * x.f;
        out[k] = uint32_t((top * (65536 - y.f) + bot * y.f + (uint64_t(1) << 31)) >> 32);
    }
}

// One device pixel of premultiplied colour p (4 values) and mask value m
// (0..kFull): the colour in bytes, the opacity their product with the
// image's. Replaced outright when that comes to 1, which is what blend_px
// does then, byte for byte.
inline void put_filtered(canvas* cv, int64_t x, int64_t y, const uint32_t* p, uint32_t m, double opacity) {
    if (p[3] == 0 || m == 0) return;
    uint8_t c[3];
    for (int k = 0; k < 3; k++) c[k] = uint8_t(std::min<uint64_t>(255, (uint64_t(p[k]) * 255 + p[3] / 2) / p[3]));
    double op = p[3] / double(kFull) * (m / double(kFull)) * opacity;
    if (op >= 1 && paints_over(cv)) {
        int64_t k = y * cv->width + x;
        std::memcpy(cv->rgb + 3 * k, c, 3);
        cv->alpha[k] = 255;
        return;
    }
    if (op > 0) blend_px(cv, x, y, c[0] / 255.0, c[1] / 255.0, c[2] / 255.0, op);
}

// A source with the rules of its two axes.
template <class Src>
struct filtered {
    Src src;
    axis_rule rules[2];
};
template <class Src>
filtered<Src> with_rules(const Src& src, double lx, double ly, bool lerp) {
    return {src, {{double(src.w) / lx, lerp}, {double(src.h) / ly, lerp}}};
}

// The image's parallelogram as coverage rows: each pixel it covers, the
// clip's runs and coverage applied, takes px (and mk, when Mask is a
// source) around its centre, its opacity times the share of the pixel the
// parallelogram and the clip cover. Centres beyond the image's edge read
// the edge samples.
template <class Px, class Mask>
struct image_painter final : coverage_sink {
    canvas* cv;
    const image_place* pl;
    const filtered<Px>* px;
    const filtered<Mask>* mk;
    double opacity;

    image_painter(canvas* c, const image_place* p, const filtered<Px>* x, const filtered<Mask>* m, double o)
        : cv(c), pl(p), px(x), mk(m), opacity(o) {}

    void row_cover(int64_t i, int64_t x0, int64_t n, const uint8_t* cover) override {
        const sample_map& sm = pl->sm;
        const uint8_t* soft = clip_cover_row(cv, i);
        double y = double(i) + 0.5;
        clip_row(cv, i, x0, x0 + n, [&](int64_t a, int64_t e) {
            for (int64_t j = a; j < e; j++) {
                unsigned c = cover[j - x0];
                if (soft) c = cover_mul(c, soft[j - cv->clip.x0]);
                if (!c) continue;
                double x = double(j) + 0.5;
                double u = sm.ua * x + sm.uc * y + sm.ue, v = sm.va * x + sm.vc * y + sm.ve;
                uint32_t p[4], m = kFull;
                sample(px->src, px->rules, u, v, p);
                if (mk) sample(mk->src, mk->rules, u, v, &m);
                put_filtered(cv, j, i, p, m, times_cover(opacity, c));
            }
        });
    }
};

template <class Px, class Mask>
void draw_rows(canvas* cv, const image_place& pl, const filtered<Px>& px, const filtered<Mask>* mk,
               double opacity) {
    path_rec outline;
    for (pt2 c : {pt2{0, 0}, pt2{pl.uw, 0}, pt2{pl.uw, pl.uh}, pt2{0, pl.uh}, pt2{0, 0}}) path_line(&outline, c.x, c.y);
    image_painter<Px, Mask> painter(cv, &pl, &px, mk, opacity);
    if (outline.seg_count == 4) raster_coverage(cv, &outline, pl.m, 1, &painter);
    path_free(&outline);
}

// A source of the samples (8-bit, w x h) reduced along the axes that need
// it, to hand to f: the 8-bit source itself when neither does. False
// without memory.
template <class Src8, class F>
bool with_reduced(const Src8& src, int64_t nx, int64_t ny, F&& f) {
    constexpr int C = Src8::C;
    pm16_plane a, b;
    if (nx == src.w && ny == src.h) {
        f(src);
        return true;
    }
    if (nx != src.w) {
        if (!reduce(src, true, nx, &a)) return false;
        if (ny == src.h) {
            f(pm16_src<C>{a.data.get(), a.w, a.h});
            return true;
        }
        if (!reduce(pm16_src<C>{a.data.get(), a.w, a.h}, false, ny, &b)) return false;
    } else if (!reduce(src, false, ny, &b)) {
        return false;
    }
    f(pm16_src<C>{b.data.get(), b.w, b.h});
    return true;
}

}  // namespace

void draw_filtered(canvas* cv, const image_place& pl, int iw, int ih, const uint8_t* pixels, const uint8_t* mask,
                   int mw, int mh, double opacity, bool interpolate) {
    // Device pixels each image axis spans (make_map refused singular and
    // unbounded matrices).
    double lx = std::sqrt(pl.m.a * pl.m.a + pl.m.b * pl.m.b) * pl.uw;
    double ly = std::sqrt(pl.m.c * pl.m.c + pl.m.d * pl.m.d) * pl.uh;
    auto draw_with_mask = [&](const auto& px8) {
        auto px = with_rules(px8, lx, ly, interpolate);
        if (!mask) {
            draw_rows(cv, pl, px, static_cast<const filtered<plane8_src>*>(nullptr), opacity);
            return;
        }
        plane8_src m8{mask, mw, mh};
        with_reduced(m8, reduced_size(mw, lx), reduced_size(mh, ly), [&](const auto& mk8) {
            auto mk = with_rules(mk8, lx, ly, interpolate);
            draw_rows(cv, pl, px, &mk, opacity);
        });
    };
    rgba8_src px8{pixels, iw, ih};
    with_reduced(px8, reduced_size(iw, lx), reduced_size(ih, ly), draw_with_mask);
}

}  // namespace sorvane
