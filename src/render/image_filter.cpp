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
// 0..65025 (255 x 255) per channel, 16-bit box weights and 8-bit
// bilinear fractions, so the bytes are the same on every machine.
// Images on whole pixels (axis-aligned or turned a quarter) without clip
// runs, the common case, skip the coverage fill and the per-pixel taps:
// each sample row (and mask row) is filtered along x once and a device row
// blends two such rows (see paint_lines), with the reduced rows made as
// they are read.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include <immintrin.h>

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
    const uint8_t* row(int64_t y) const { return px + y * w * 4; }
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
    const uint8_t* row(int64_t y) const { return px + y * w; }
    void tap(int64_t x, int64_t y, uint32_t* out) const { out[0] = px[y * w + x] * 255u; }
};
template <int N>
struct pm16_src {
    static constexpr int C = N;
    const uint16_t* px;
    int64_t w, h;
    const uint16_t* row(int64_t y) const { return px + y * w * N; }
    void tap(int64_t x, int64_t y, uint32_t* out) const {
        const uint16_t* s = px + (y * w + x) * N;
        for (int k = 0; k < N; k++) out[k] = s[k];
    }
};

// The size to reduce an image axis of n samples spanning len device
// pixels to: n when there are no more samples than pixels.
int64_t reduced_size(int64_t n, double len) {
    if (!(len > 0) || !(double(n) > len)) return n;
    double r = std::ceil(len);
    return r < 1 ? 1 : int64_t(r);
}

// Box weights of an axis of L samples reduced to n (n < L). Output o
// covers [o * L, (o + 1) * L) in units of 1/n of an input sample, so its
// overlaps with the input samples are whole numbers summing to L; they are
// scaled to 1/65536 and what the scaling leaves over goes to the largest,
// so that every output's weights sum to exactly 65536 and a constant stays
// constant. Output o reads inputs first_in[o] ... with weights
// weight[at[o]] ... weight[at[o + 1] - 1].
struct box_weights {
    heap_ptr<int64_t> first_in;  // n
    heap_ptr<int64_t> at;        // n + 1
    heap_ptr<uint32_t> weight;   // at most n + L
};

bool make_weights(int64_t L, int64_t n, box_weights* bw) {
    bw->first_in.reset(static_cast<int64_t*>(std::malloc(size_t(n) * sizeof(int64_t))));
    bw->at.reset(static_cast<int64_t*>(std::malloc(size_t(n + 1) * sizeof(int64_t))));
    bw->weight.reset(static_cast<uint32_t*>(std::malloc(size_t(n + L) * sizeof(uint32_t))));
    if (!bw->first_in || !bw->at || !bw->weight) return false;
    int64_t k = 0;
    for (int64_t o = 0; o < n; o++) {
        int64_t lo = o * L, hi = lo + L;
        int64_t first = lo / n, last = (hi - 1) / n;
        bw->first_in.get()[o] = first;
        bw->at.get()[o] = k;
        uint32_t total = 0, *big = nullptr;
        for (int64_t i = first; i <= last; i++, k++) {
            int64_t overlap = std::min(hi, (i + 1) * n) - std::max(lo, i * n);
            uint32_t* w = bw->weight.get() + k;
            *w = uint32_t(uint64_t(overlap) * 65536 / uint64_t(L));
            total += *w;
            if (!big || *w > *big) big = w;
        }
        *big += 65536 - total;
    }
    bw->at.get()[n] = k;
    return true;
}

// The loops below are compiled twice, for the baseline processor and for
// AVX2 (integer arithmetic either way, so the same bytes); each draw picks
// one.
bool use_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

// A sample's four values, 8 or 16 bits, as a vector.
[[gnu::target("avx2")]] inline __m128i load4(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtepu8_epi32(_mm_cvtsi32_si128(v));
}
[[gnu::target("avx2")]] inline __m128i load4(const uint16_t* p) {
    return _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}
// Row y of src as premultiplied 16-bit values (C a sample), converted
// into scratch (w * C values). A colour byte times its alpha, and an
// alpha times 255, fit 16 bits.
const uint16_t* pm_row(const rgba8_src& s, int64_t y, uint16_t* scratch) {
    const uint8_t* p = s.px + y * s.w * 4;
    int64_t x = 0;
    // Four samples at a time: each channel times its sample's alpha, the
    // alpha lane times 255 (the product's low 16 bits are all of it).
    const __m128i zero = _mm_setzero_si128(), alpha_lanes = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
    const __m128i lane_255 = _mm_and_si128(alpha_lanes, _mm_set1_epi16(255));
    for (; x + 4 <= s.w; x += 4) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * x));
        for (int half = 0; half < 2; half++) {
            __m128i c = half ? _mm_unpackhi_epi8(v, zero) : _mm_unpacklo_epi8(v, zero);
            __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(c, 0xFF), 0xFF);
            c = _mm_or_si128(_mm_andnot_si128(alpha_lanes, c), lane_255);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(scratch + 4 * x + 8 * half), _mm_mullo_epi16(c, a));
        }
    }
    for (; x < s.w; x++) {
        uint32_t a = p[4 * x + 3];
        for (int k = 0; k < 3; k++) scratch[4 * x + k] = uint16_t(p[4 * x + k] * a);
        scratch[4 * x + 3] = uint16_t(a * 255);
    }
    return scratch;
}
const uint16_t* pm_row(const plane8_src& s, int64_t y, uint16_t* scratch) {
    const uint8_t* p = s.px + y * s.w;
    for (int64_t x = 0; x < s.w; x++) scratch[x] = uint16_t(p[x] * 255);
    return scratch;
}

// One row reduced along x: output o of n (C values each) is the weighted
// sum of the inputs from first_in[o] on, rounded. A sum of weights (65536
// in all) times values (up to kFull), with half a unit for the rounding,
// stays below 2^32.
template <int C>
inline void reduce_row_plain(const uint16_t* in, const box_weights& bw, int64_t n, uint16_t* out) {
    const int64_t* at = bw.at.get();
    const int64_t* first_in = bw.first_in.get();
    const uint32_t* weight = bw.weight.get();
    for (int64_t o = 0; o < n; o++) {
        uint32_t sum[C];
        for (int k = 0; k < C; k++) sum[k] = 32768;
        const uint16_t* s = in + first_in[o] * C;
        for (int64_t q = at[o]; q < at[o + 1]; q++, s += C)
            for (int k = 0; k < C; k++) sum[k] += weight[q] * s[k];
        for (int k = 0; k < C; k++) out[o * C + k] = uint16_t(sum[k] >> 16);
    }
}
// n values of one input row, times weight w, added to acc (along y).
inline void add_row_plain(const uint16_t* in, uint32_t w, int64_t n, uint32_t* acc) {
    for (int64_t k = 0; k < n; k++) acc[k] += w * in[k];
}
template <int C>
void reduce_row_base(const uint16_t* in, const box_weights& bw, int64_t n, uint16_t* out) {
    reduce_row_plain<C>(in, bw, n, out);
}
// The same with a sample's four values in one vector: an output takes
// two or three samples, too few for the compiler's own vector loop.
template <int C>
[[gnu::target("avx2")]] void reduce_row_avx2(const uint16_t* in, const box_weights& bw, int64_t n, uint16_t* out) {
    if constexpr (C != 4) {
        reduce_row_plain<C>(in, bw, n, out);
    } else {
        const int64_t* at = bw.at.get();
        const int64_t* first_in = bw.first_in.get();
        const uint32_t* weight = bw.weight.get();
        for (int64_t o = 0; o < n; o++) {
            __m128i sum = _mm_set1_epi32(32768);
            const uint16_t* s = in + first_in[o] * 4;
            for (int64_t q = at[o]; q < at[o + 1]; q++, s += 4) {
                sum = _mm_add_epi32(sum, _mm_mullo_epi32(load4(s), _mm_set1_epi32(int(weight[q]))));
            }
            sum = _mm_srli_epi32(sum, 16);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + o * 4), _mm_packus_epi32(sum, sum));
        }
    }
}
void add_row_base(const uint16_t* in, uint32_t w, int64_t n, uint32_t* acc) { add_row_plain(in, w, n, acc); }
[[gnu::target("avx2")]] void add_row_avx2(const uint16_t* in, uint32_t w, int64_t n, uint32_t* acc) {
    add_row_plain(in, w, n, acc);
}

// An 8-bit source box-averaged to w x h (along x first, then along y,
// with the weights above), made a row at a time as it is asked for. The
// rows along x that one output row sums are kept in a ring, so that a
// drawer asking for rows in order (either way) reduces every source row
// once, and no reduced plane is ever held whole.
template <class Src8>
struct reduced_rows {
    static constexpr int C = Src8::C;
    Src8 src;
    int64_t w = 0, h = 0;
    box_weights bx, by;            // for the axes that are reduced
    int64_t ring_n = 0;            // rows along x the ring keeps
    heap_ptr<uint16_t> ring;       // ring_n rows of w * C, reduced along x
    heap_ptr<int64_t> ring_row;    // the source row each holds; -1: none
    heap_ptr<uint16_t> scratch;    // one source row premultiplied (src.w * C)
    heap_ptr<uint32_t> acc;        // sums of one output row (w * C)
    heap_ptr<uint16_t> out;        // the output row last made (w * C)
    void (*reduce_row)(const uint16_t*, const box_weights&, int64_t, uint16_t*) = nullptr;
    void (*add_row)(const uint16_t*, uint32_t, int64_t, uint32_t*) = nullptr;

    // The source reduced to nx x ny (at most its size); false without memory.
    bool start(const Src8& s, int64_t nx, int64_t ny) {
        src = s, w = nx, h = ny;
        if (nx < s.w && !make_weights(s.w, nx, &bx)) return false;
        if (ny < s.h && !make_weights(s.h, ny, &by)) return false;
        ring_n = 1;
        for (int64_t r = 0; ny < s.h && r < ny; r++) ring_n = std::max(ring_n, by.at.get()[r + 1] - by.at.get()[r]);
        size_t row = size_t(w) * C;
        ring.reset(static_cast<uint16_t*>(std::malloc(size_t(ring_n) * row * sizeof(uint16_t))));
        ring_row.reset(static_cast<int64_t*>(std::malloc(size_t(ring_n) * sizeof(int64_t))));
        scratch.reset(static_cast<uint16_t*>(std::malloc(size_t(s.w) * C * sizeof(uint16_t))));
        acc.reset(static_cast<uint32_t*>(std::malloc(row * sizeof(uint32_t))));
        out.reset(static_cast<uint16_t*>(std::malloc(row * sizeof(uint16_t))));
        if (!ring || !ring_row || !scratch || !acc || !out) return false;
        std::fill(ring_row.get(), ring_row.get() + ring_n, int64_t(-1));
        const bool avx2 = use_avx2();
        reduce_row = avx2 ? reduce_row_avx2<C> : reduce_row_base<C>;
        add_row = avx2 ? add_row_avx2 : add_row_base;
        return true;
    }
    // Source row i reduced along x (premultiplied only, when x is not
    // reduced), valid until the next call.
    const uint16_t* x_row(int64_t i) {
        if (w == src.w) return pm_row(src, i, scratch.get());
        uint16_t* slot = ring.get() + size_t(i % ring_n) * size_t(w) * C;
        if (ring_row.get()[i % ring_n] != i) {
            reduce_row(pm_row(src, i, scratch.get()), bx, w, slot);
            ring_row.get()[i % ring_n] = i;
        }
        return slot;
    }
    // Output row r (w * C values), valid until the next call.
    const uint16_t* row(int64_t r) {
        if (h == src.h) return x_row(r);
        uint32_t* sum = acc.get();
        int64_t n = w * C;
        std::fill(sum, sum + n, uint32_t(32768));
        int64_t i = by.first_in.get()[r];
        for (int64_t q = by.at.get()[r]; q < by.at.get()[r + 1]; q++, i++) add_row(x_row(i), by.weight.get()[q], n, sum);
        for (int64_t k = 0; k < n; k++) out.get()[k] = uint16_t(sum[k] >> 16);
        return out.get();
    }
};

// How one image axis is read: w samples per device pixel along it (after
// any reduction), bilinearly or by footprint.
struct axis_rule {
    double w;
    bool lerp;
};

// One axis of a read: the two sample indices and the weight of the second
// in 1/256, for position s in samples (sample i spans [i, i + 1)). With
// values up to kFull, two axes' weighted sums stay below 2^32.
struct axis_tap {
    int64_t i0, i1;
    uint32_t f;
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
    int64_t i = int64_t(b);
    // A footprint wholly inside one sample reads that sample alone, so
    // that the rows within it share one tap.
    if (!(t > 0)) return {i - 1, i - 1, 0};
    if (t >= 1) return {i, i, 0};
    uint32_t f = uint32_t(t * 256.0 + 0.5);  // rounded: no drift to one side
    if (f == 0) return {i - 1, i - 1, 0};
    if (f >= 256) return {i, i, 0};
    return {i - 1, i, f};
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
        uint32_t top = a[k] * (256 - x.f) + b[k] * x.f;
        uint32_t bot = c[k] * (256 - x.f) + d[k] * x.f;
        out[k] = (top * (256 - y.f) + bot * y.f + 32768) >> 16;
    }
}

// One device pixel of premultiplied colour p (4 values) and mask value m
// (0..kFull): the colour in bytes, the opacity their product with the
// image's. Replaced outright when that comes to 1, which is what blend_px
// does then, byte for byte: true then.
inline bool put_filtered(canvas* cv, int64_t x, int64_t y, const uint32_t* p, uint32_t m, double opacity) {
    if (p[3] == 0 || m == 0) return false;
    uint8_t c[3];
    // Opaque: p * 255 / 65025 rounded is (p + 127) / 255, without a
    // division by a variable.
    if (p[3] == kFull)
        for (int k = 0; k < 3; k++) c[k] = uint8_t((p[k] + 127) / 255);
    else
        for (int k = 0; k < 3; k++) c[k] = uint8_t(std::min<uint64_t>(255, (uint64_t(p[k]) * 255 + p[3] / 2) / p[3]));
    // The same product without its divisions where both factors are 1.
    double op = p[3] == kFull && m == kFull ? opacity : p[3] / double(kFull) * (m / double(kFull)) * opacity;
    if (op >= 1 && paints_over(cv)) {
        int64_t k = y * cv->width + x;
        std::memcpy(cv->rgb + 3 * k, c, 3);
        cv->alpha[k] = 255;
        return true;
    }
    if (op > 0) blend_px(cv, x, y, c[0] / 255.0, c[1] / 255.0, c[2] / 255.0, op);
    return false;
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

// Reads one filtered source at device pixel centres, row by row. An image
// whose axes lie along the device's (u depending on x only and v on y
// only, or, turned a quarter, u on y only and v on x only) has the taps
// of every device column found once, and each row's two sample lines (the
// rows, or for a turned image the columns, that the device row reads)
// blended once, kept while the next row reads the same ones; a pixel then
// costs one blend. The sums are the very integers sample() makes, in
// another order. Other matrices, or no memory for the tables, read
// through sample() pixel by pixel.
template <class Src>
struct reader {
    static constexpr int C = Src::C;
    const filtered<Src>* f = nullptr;
    const image_place* pl = nullptr;
    bool aligned = false;     // the tables below are in use
    bool turned = false;      // columns step through sample rows
    heap_ptr<axis_tap> cols;  // per column of the box
    heap_ptr<uint32_t> vals;  // C per sample lo..hi of the line pair read now
    int64_t lo = 0, hi = 0;
    axis_tap row_tap{-1, -1, 0};
    double y = 0;

    void start(const filtered<Src>* source, const image_place* place) {
        f = source, pl = place;
        const sample_map& sm = pl->sm;
        const dev_box& b = pl->box;
        turned = sm.ua == 0 && sm.vc == 0;
        if (!turned && (sm.uc != 0 || sm.va != 0)) return;
        int64_t n = b.x1 - b.x0;
        cols.reset(static_cast<axis_tap*>(std::malloc(size_t(n) * sizeof(axis_tap))));
        if (!cols) return;
        lo = turned ? f->src.h : f->src.w, hi = -1;
        for (int64_t j = 0; j < n; j++) {
            double x = double(b.x0 + j) + 0.5;
            axis_tap t = turned ? tap_of((1 - (sm.va * x + sm.ve)) * double(f->src.h), f->src.h, f->rules[1])
                                : tap_of((sm.ua * x + sm.ue) * double(f->src.w), f->src.w, f->rules[0]);
            cols.get()[j] = t;
            lo = std::min(lo, t.i0), hi = std::max(hi, t.i1);
        }
        if (hi < lo) return;
        vals.reset(static_cast<uint32_t*>(std::malloc(size_t(hi - lo + 1) * C * sizeof(uint32_t))));
        aligned = vals != nullptr;
    }
    // Prepares row i; true when it reads the very samples and weights of
    // the row prepared before it (a reader with tables only).
    bool row(int64_t i) {
        y = double(i) + 0.5;
        if (!aligned) return false;
        const sample_map& sm = pl->sm;
        axis_tap t = turned ? tap_of((sm.uc * y + sm.ue) * double(f->src.w), f->src.w, f->rules[0])
                            : tap_of((1 - (sm.vc * y + sm.ve)) * double(f->src.h), f->src.h, f->rules[1]);
        if (t.i0 == row_tap.i0 && t.i1 == row_tap.i1 && t.f == row_tap.f) return true;
        row_tap = t;
        uint32_t a[C], c[C];
        for (int64_t q = lo; q <= hi; q++) {
            if (turned) {
                f->src.tap(t.i0, q, a);
                f->src.tap(t.i1, q, c);
            } else {
                f->src.tap(q, t.i0, a);
                f->src.tap(q, t.i1, c);
            }
            uint32_t* o = vals.get() + (q - lo) * C;
            for (int k = 0; k < C; k++) o[k] = a[k] * (256 - t.f) + c[k] * t.f;
        }
        return false;
    }
    void at(int64_t j, uint32_t* out) const {
        if (!aligned) {
            const sample_map& sm = pl->sm;
            double x = double(j) + 0.5;
            sample(f->src, f->rules, sm.ua * x + sm.uc * y + sm.ue, sm.va * x + sm.vc * y + sm.ve, out);
            return;
        }
        const axis_tap& t = cols.get()[j - pl->box.x0];
        const uint32_t* a = vals.get() + (t.i0 - lo) * C;
        const uint32_t* b = vals.get() + (t.i1 - lo) * C;
        for (int k = 0; k < C; k++) out[k] = (a[k] * (256 - t.f) + b[k] * t.f + 32768) >> 16;
    }
};

// The image's parallelogram as coverage rows: each pixel it covers, the
// clip's runs and coverage applied, takes px (and mk, when Mask is a
// source) around its centre, its opacity times the share of the pixel the
// parallelogram and the clip cover. Centres beyond the image's edge read
// the edge samples.
template <class Px, class Mask>
struct image_painter final : coverage_sink {
    canvas* cv;
    reader<Px> px;
    reader<Mask> mk;
    bool masked;
    double opacity;

    image_painter(canvas* c, const image_place* p, const filtered<Px>* x, const filtered<Mask>* m, double o)
        : cv(c), masked(m != nullptr), opacity(o) {
        px.start(x, p);
        if (m) mk.start(m, p);
    }

    // The last row whose pixels x0 .. x0 + n - 1 were all wholly covered
    // and replaced outright (-1: none), for rows that repeat it.
    int64_t copy_row = -1, copy_x0 = 0, copy_n = 0;

    void row_cover(int64_t i, int64_t x0, int64_t n, const uint8_t* cover) override {
        const uint8_t* soft = clip_cover_row(cv, i);
        bool same = px.row(i);
        if (masked) mk.row(i);
        // A magnified image repeats its rows: a row reading the samples of
        // the one above it, over the same wholly covered pixels, that
        // replaced every pixel there, is that row's bytes again.
        bool whole = !masked && !soft && !cv->clip_spans && opacity >= 1 && paints_over(cv);
        bool full = whole && std::all_of(cover, cover + n, [](uint8_t c) { return c == 255; });
        if (full && same && copy_row == i - 1 && copy_x0 == x0 && copy_n == n) {
            size_t from = size_t(i - 1) * size_t(cv->width) + size_t(x0), to = from + size_t(cv->width);
            std::memcpy(cv->rgb + 3 * to, cv->rgb + 3 * from, size_t(n) * 3);
            std::memcpy(cv->alpha + to, cv->alpha + from, size_t(n));
            copy_row = i;
            return;
        }
        copy_x0 = x0, copy_n = n;
        if (full && px.aligned) {
            copy_row = whole_row(i, x0, n) ? i : -1;
            return;
        }
        bool replaced = full;
        clip_row(cv, i, x0, x0 + n, [&](int64_t a, int64_t e) {
            for (int64_t j = a; j < e; j++) {
                unsigned c = cover[j - x0];
                if (soft) c = cover_mul(c, soft[j - cv->clip.x0]);
                if (!c) continue;
                uint32_t p[4], m = kFull;
                px.at(j, p);
                if (masked) mk.at(j, &m);
                replaced &= put_filtered(cv, j, i, p, m, times_cover(opacity, c));
            }
        });
        copy_row = replaced ? i : -1;
    }

    // Pixels x0 .. x0 + n - 1 of row i wholly covered, no mask, opacity 1
    // in the Normal mode: opaque filtered values written straight (the
    // bytes put_filtered writes for them), the others through it. True
    // when every pixel was replaced.
    bool whole_row(int64_t i, int64_t x0, int64_t n) {
        uint8_t* rgb = cv->rgb + size_t(i) * size_t(cv->width) * 3;
        uint8_t* alpha = cv->alpha + size_t(i) * size_t(cv->width);
        bool all = true, last_opaque = false;
        const axis_tap* cols = px.cols.get() - px.pl->box.x0;
        for (int64_t j = x0; j < x0 + n; j++) {
            // A magnified image's pixels within one sample read the same
            // tap as their left neighbour: its bytes again.
            const axis_tap& t = cols[j];
            if (last_opaque && t.i0 == cols[j - 1].i0 && t.i1 == cols[j - 1].i1 && t.f == cols[j - 1].f) {
                std::memcpy(rgb + 3 * j, rgb + 3 * j - 3, 3);
                alpha[j] = 255;
                continue;
            }
            uint32_t p[4];
            px.at(j, p);
            last_opaque = p[3] == kFull;
            if (!last_opaque) {
                all &= put_filtered(cv, j, i, p, kFull, opacity);
                continue;
            }
            for (int k = 0; k < 3; k++) rgb[3 * j + k] = uint8_t((p[k] + 127) / 255);
            alpha[j] = 255;
        }
        return all;
    }
};

// Images along the device's axes on whole pixels (the common case: grid_fit
// puts them there) cover each pixel of their box wholly, so they are drawn
// without the coverage fill of their outline and without a tap per pixel.
// The filter is separable: each sample row the device rows read (each
// column, for an image turned a quarter) is filtered along the device's x
// once for every device column (an x_line), and a device row is the blend
// of its two lines. The sums are the very integers sample() makes (the
// bilinear sum of four samples' premultiplied values), added in another
// order.
struct x_line {
    int64_t row = -1;            // the sample row (or column) held; -1: none
    bool opaque = false;         // every sample read has alpha 1 (no alpha kept)
    heap_ptr<uint32_t> colour;   // 3 sums a column (and room for one more)
    heap_ptr<uint32_t> alpha;    // 1 sum a column, when not opaque
};

// Whether the n samples from p, stride values apart (RGBA bytes, or
// premultiplied 16-bit values), all have alpha 1.
inline bool opaque_run(const uint8_t* p, int64_t n, int64_t stride) {
    uint8_t all = 255;
    for (int64_t q = 0; q < n; q++) all &= p[stride * q + 3];
    return all == 255;
}
inline bool opaque_run(const uint16_t* p, int64_t n, int64_t stride) {
    bool all = true;
    for (int64_t q = 0; q < n; q++) all &= p[stride * q + 3] == kFull;
    return all;
}
// The premultiplied values of the sample at p, as the sources' taps make
// them.
inline void premultiplied(const uint8_t* p, uint32_t* out) { rgba8_src{p, 1, 1}.tap(0, 0, out); }
inline void premultiplied(const uint16_t* p, uint32_t* out) {
    for (int k = 0; k < 4; k++) out[k] = p[k];
}

// Colour sums of an opaque line (see line_maker::fill) from its samples
// (4 values each, 8 or 16 bits; sample i at row + i * stride), scale times
// their premultiplied values.
template <uint32_t scale, class T>
inline void opaque_line_plain(const T* row, int64_t stride, const axis_tap* cols, int64_t n, uint32_t* c) {
    for (int64_t j = 0; j < n; j++) {
        const axis_tap& t = cols[j];
        const T *a = row + t.i0 * stride, *b = row + t.i1 * stride;
        uint32_t w0 = (256 - t.f) * scale, w1 = t.f * scale;
        for (int k = 0; k < 3; k++) c[3 * j + k] = a[k] * w0 + b[k] * w1;
    }
}
template <uint32_t scale, class T>
void opaque_line_base(const T* row, int64_t stride, const axis_tap* cols, int64_t n, uint32_t* c) {
    opaque_line_plain<scale>(row, stride, cols, n, c);
}
// The same with a sample's values in one vector; each column's store
// writes a fourth value, which the next column's overwrites (c has room
// for 3n + 1).
template <uint32_t scale, class T>
[[gnu::target("avx2")]] void opaque_line_avx2(const T* row, int64_t stride, const axis_tap* cols, int64_t n,
                                              uint32_t* c) {
    for (int64_t j = 0; j < n; j++) {
        const axis_tap& t = cols[j];
        __m128i w0 = _mm_set1_epi32(int((256 - t.f) * scale)), w1 = _mm_set1_epi32(int(t.f * scale));
        __m128i a = _mm_mullo_epi32(load4(row + t.i0 * stride), w0);
        __m128i b = _mm_mullo_epi32(load4(row + t.i1 * stride), w1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(c + 3 * j), _mm_add_epi32(a, b));
    }
}

// The line of sample row r from two slots, filled (fill(slot)) into the
// one not holding row other (the pair's other row) when neither holds it.
template <class Line, class Fill>
const Line* slot_for(Line* slots, int64_t r, int64_t other, Fill&& fill) {
    for (int s = 0; s < 2; s++)
        if (slots[s].row == r) return &slots[s];
    Line* l = slots[0].row == other ? &slots[1] : &slots[0];
    fill(l);
    return l;
}

// The lines of one image drawn: its samples (src->row(r): 4 values a
// sample, RGBA bytes or premultiplied 16-bit values), whether it is turned
// (a line is then a column of samples read down the plane), the taps of
// the box's n columns, the samples lo .. hi they read, and two slots.
template <class Rows>
struct line_maker {
    Rows* src;
    bool turned;
    const axis_tap* cols;
    int64_t n, lo, hi;
    bool avx2;
    x_line slots[2];

    // Sample row (or, turned, column) r filtered along the device's x into
    // line. An opaque 8-bit sample's premultiplied colour is its byte
    // times 255, which is taken out of the inner loop there.
    void fill(int64_t r, x_line* line) {
        const auto* row = turned ? src->row(0) + r * 4 : src->row(r);
        const int64_t stride = turned ? src->w * 4 : 4;
        using T = std::remove_cv_t<std::remove_pointer_t<decltype(row)>>;
        line->row = r;
        line->opaque = opaque_run(row + lo * stride, hi - lo + 1, stride);
        uint32_t* c = line->colour.get();
        if (line->opaque) {
            constexpr uint32_t scale = sizeof(T) == 1 ? 255 : 1;
            (avx2 ? opaque_line_avx2<scale, T> : opaque_line_base<scale, T>)(row, stride, cols, n, c);
            return;
        }
        uint32_t* al = line->alpha.get();
        uint32_t a[4], b[4];
        for (int64_t j = 0; j < n; j++) {
            const axis_tap& t = cols[j];
            premultiplied(row + t.i0 * stride, a);
            premultiplied(row + t.i1 * stride, b);
            for (int k = 0; k < 3; k++) c[3 * j + k] = a[k] * (256 - t.f) + b[k] * t.f;
            al[j] = a[3] * (256 - t.f) + b[3] * t.f;
        }
    }
    const x_line* get(int64_t r, int64_t other) { return slot_for(slots, r, other, [&](x_line* l) { fill(r, l); }); }
};

// A mask's lines, as line_maker's with one value a sample (a byte plane's
// byte times 255, or a reduced plane's value).
struct mask_line {
    int64_t row = -1;
    heap_ptr<uint32_t> v;  // 1 sum a column
};
template <class Rows>
struct mask_maker {
    Rows* src;
    bool turned;
    const axis_tap* cols;
    int64_t n;
    mask_line slots[2];

    void fill(int64_t r, mask_line* line) {
        const auto* row = turned ? src->row(0) + r : src->row(r);
        const int64_t stride = turned ? src->w : 1;
        constexpr uint32_t scale = sizeof(*row) == 1 ? 255 : 1;
        line->row = r;
        for (int64_t j = 0; j < n; j++) {
            const axis_tap& t = cols[j];
            line->v.get()[j] = (row[t.i0 * stride] * (256 - t.f) + row[t.i1 * stride] * t.f) * scale;
        }
    }
    const mask_line* get(int64_t r, int64_t other) {
        return slot_for(slots, r, other, [&](mask_line* l) { fill(r, l); });
    }
};

// Colour bytes of n values of a device row from two lines' colour sums
// weighing 256 - f and f: the filtered value (0..kFull), then the byte
// put_filtered makes of an opaque one. A plain loop that the compiler
// turns into vector code.
inline void blend_lines_plain(const uint32_t* a, const uint32_t* b, uint32_t f, int64_t n, uint8_t* out) {
    for (int64_t k = 0; k < n; k++) {
        uint32_t p = (a[k] * (256 - f) + b[k] * f + 32768) >> 16;
        out[k] = uint8_t((p + 127) / 255);
    }
}
void blend_lines_base(const uint32_t* a, const uint32_t* b, uint32_t f, int64_t n, uint8_t* out) {
    blend_lines_plain(a, b, f, n, out);
}
[[gnu::target("avx2")]] void blend_lines_avx2(const uint32_t* a, const uint32_t* b, uint32_t f, int64_t n,
                                              uint8_t* out) {
    blend_lines_plain(a, b, f, n, out);
}

// Whether the image's rows run down the device's columns (a quarter turn).
bool quarter_turned(const image_place& pl) { return pl.m.a == 0 && pl.m.d == 0; }

// Whether the image at pl covers every pixel of its box wholly: its edges
// along device rows and columns and on pixel edges.
bool covers_box(const image_place& pl) {
    const mat6& m = pl.m;
    if ((m.b != 0 || m.c != 0) && !quarter_turned(pl)) return false;
    pt2 p = mat_apply(m, {0, 0}), q = mat_apply(m, {pl.uw, pl.uh});
    auto whole = [](double v) { return std::floor(v) == v; };
    return whole(p.x) && whole(p.y) && whole(q.x) && whole(q.y);
}

// The taps of an image of w x h samples read by rules at pl, for the
// device column of centre x and the device row of centre y: the reader's
// own expressions, so that they are its very taps.
axis_tap column_tap(const image_place& pl, int64_t w, int64_t h, const axis_rule* rules, double x) {
    const sample_map& sm = pl.sm;
    return quarter_turned(pl) ? tap_of((1 - (sm.va * x + sm.ve)) * double(h), h, rules[1])
                              : tap_of((sm.ua * x + sm.ue) * double(w), w, rules[0]);
}
axis_tap row_tap(const image_place& pl, int64_t w, int64_t h, const axis_rule* rules, double y) {
    const sample_map& sm = pl.sm;
    return quarter_turned(pl) ? tap_of((sm.uc * y + sm.ue) * double(w), w, rules[0])
                              : tap_of((1 - (sm.vc * y + sm.ve)) * double(h), h, rules[1]);
}
inline bool same_tap(const axis_tap& a, const axis_tap& b) { return a.i0 == b.i0 && a.i1 == b.i1 && a.f == b.f; }

// Draws the image whose rows src gives (read by rules), and its mask's
// (mk, read by mrules; null: none), at pl as above, for an image on whole
// pixels without clip runs; false (nothing drawn) when there is no memory
// for the tables.
// Work is charged as the coverage fill of the outline charges it (10 and 4
// a row before it paints, 8 a row after; the tests hold the two equal).
template <class Rows, class MaskRows>
bool paint_lines(canvas* cv, const image_place& pl, Rows* src, const axis_rule* rules, MaskRows* mk,
                 const axis_rule* mrules, double opacity) {
    const dev_box& b = pl.box;
    int64_t n = b.x1 - b.x0, rows = b.y1 - b.y0;
    const bool turned = quarter_turned(pl);
    heap_ptr<axis_tap> cols(static_cast<axis_tap*>(std::malloc(size_t(n) * 2 * sizeof(axis_tap))));
    if (!cols) return false;
    axis_tap* mcols = cols.get() + n;
    line_maker<Rows> lines{src, turned, cols.get(), n, turned ? src->h : src->w, -1, use_avx2(), {}};
    for (x_line& l : lines.slots) {
        l.colour.reset(static_cast<uint32_t*>(std::malloc((size_t(n) * 3 + 1) * sizeof(uint32_t))));
        l.alpha.reset(static_cast<uint32_t*>(std::malloc(size_t(n) * sizeof(uint32_t))));
        if (!l.colour || !l.alpha) return false;
    }
    mask_maker<MaskRows> masks{mk, turned, mcols, n, {}};
    for (mask_line& l : masks.slots) {
        l.v.reset(static_cast<uint32_t*>(std::malloc(size_t(n) * sizeof(uint32_t))));
        if (mk && !l.v) return false;
    }
    if (!charge_work(cv, 10 + 4 * rows)) return true;
    for (int64_t j = 0; j < n; j++) {
        double x = double(b.x0 + j) + 0.5;
        axis_tap t = column_tap(pl, src->w, src->h, rules, x);
        cols.get()[j] = t;
        lines.lo = std::min(lines.lo, t.i0), lines.hi = std::max(lines.hi, t.i1);
        if (mk) mcols[j] = column_tap(pl, mk->w, mk->h, mrules, x);
    }
    const auto blend = lines.avx2 ? blend_lines_avx2 : blend_lines_base;
    const bool plain = !mk && opacity >= 1 && paints_over(cv);
    axis_tap last{-1, -1, 0};
    bool last_copied = false;  // the row above was written whole by blend
    for (int64_t i = b.y0; i < b.y1; i++) {
        double y = double(i) + 0.5;
        axis_tap t = row_tap(pl, src->w, src->h, rules, y);
        uint8_t* rgb = cv->rgb + (size_t(i) * size_t(cv->width) + size_t(b.x0)) * 3;
        uint8_t* alpha = cv->alpha + size_t(i) * size_t(cv->width) + size_t(b.x0);
        // A magnified image repeats its rows: the same taps as the row
        // above, written whole, give its bytes again.
        if (last_copied && same_tap(t, last)) {
            std::memcpy(rgb, rgb - size_t(cv->width) * 3, size_t(n) * 3);
            std::memset(alpha, 255, size_t(n));
            continue;
        }
        last = t;
        const x_line* l0 = lines.get(t.i0, t.i1);
        const x_line* l1 = t.i1 == t.i0 ? l0 : lines.get(t.i1, t.i0);
        if (plain && l0->opaque && l1->opaque) {
            blend(l0->colour.get(), l1->colour.get(), t.f, n * 3, rgb);
            std::memset(alpha, 255, size_t(n));
            last_copied = true;
            continue;
        }
        last_copied = false;
        axis_tap tm{0, 0, 0};
        const uint32_t *m0 = nullptr, *m1 = nullptr;
        if (mk) {
            tm = row_tap(pl, mk->w, mk->h, mrules, y);
            m0 = masks.get(tm.i0, tm.i1)->v.get();
            m1 = tm.i1 == tm.i0 ? m0 : masks.get(tm.i1, tm.i0)->v.get();
        }
        for (int64_t j = 0; j < n; j++) {
            uint32_t p[4];
            for (int k = 0; k < 3; k++)
                p[k] = (l0->colour.get()[3 * j + k] * (256 - t.f) + l1->colour.get()[3 * j + k] * t.f + 32768) >> 16;
            uint32_t a0 = l0->opaque ? kFull * 256 : l0->alpha.get()[j];
            uint32_t a1 = l1->opaque ? kFull * 256 : l1->alpha.get()[j];
            p[3] = (a0 * (256 - t.f) + a1 * t.f + 32768) >> 16;
            uint32_t m = mk ? (m0[j] * (256 - tm.f) + m1[j] * tm.f + 32768) >> 16 : kFull;
            put_filtered(cv, b.x0 + j, i, p, m, opacity);
        }
    }
    charge_work(cv, 8 * rows);
    return true;
}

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
// it, to hand to f: the 8-bit source itself when neither does, else a
// plane of the reduced rows. False without memory.
template <class Src8, class F>
bool with_reduced(const Src8& src, int64_t nx, int64_t ny, F&& f) {
    constexpr int C = Src8::C;
    if (nx == src.w && ny == src.h) {
        f(src);
        return true;
    }
    reduced_rows<Src8> rows;
    if (!rows.start(src, nx, ny)) return false;
    size_t row = size_t(nx) * C;
    heap_ptr<uint16_t> plane(static_cast<uint16_t*>(std::malloc(row * size_t(ny) * sizeof(uint16_t))));
    if (!plane) return false;
    for (int64_t r = 0; r < ny; r++) std::memcpy(plane.get() + size_t(r) * row, rows.row(r), row * sizeof(uint16_t));
    f(pm16_src<C>{plane.get(), nx, ny});
    return true;
}

// Hands f the rows of src reduced to nx x ny as paint_lines reads them:
// the samples themselves, reduced rows made as they are read, or for a
// turned image (which reads columns) a reduced plane. f's result, false
// without memory.
template <class Src8, class F>
bool with_rows(const Src8& src8, int64_t nx, int64_t ny, bool turned, F&& f) {
    Src8 src = src8;
    if (nx == src.w && ny == src.h) return f(&src);
    if (turned) {
        bool drawn = false;
        with_reduced(src, nx, ny, [&](const auto& reduced) {
            auto plane = reduced;
            drawn = f(&plane);
        });
        return drawn;
    }
    reduced_rows<Src8> rows;
    return rows.start(src, nx, ny) && f(&rows);
}

// An image on whole pixels (and its mask, m8 when not null), drawn from
// its samples reduced to nx x ny (the mask's to mnx x mny) without the
// coverage fill; false (nothing drawn) without memory.
bool draw_on_pixels(canvas* cv, const image_place& pl, const rgba8_src& px8, int64_t nx, int64_t ny,
                    const plane8_src* m8, int64_t mnx, int64_t mny, double lx, double ly, bool lerp, double opacity) {
    const axis_rule rules[2] = {{double(nx) / lx, lerp}, {double(ny) / ly, lerp}};
    const axis_rule mrules[2] = {{double(mnx) / lx, lerp}, {double(mny) / ly, lerp}};
    const bool turned = quarter_turned(pl);
    return with_rows(px8, nx, ny, turned, [&](auto* px) {
        if (!m8) return paint_lines(cv, pl, px, rules, static_cast<plane8_src*>(nullptr), mrules, opacity);
        return with_rows(*m8, mnx, mny, turned, [&](auto* mk) { return paint_lines(cv, pl, px, rules, mk, mrules, opacity); });
    });
}

}  // namespace

void draw_filtered(canvas* cv, const image_place& pl, int iw, int ih, const uint8_t* pixels, const uint8_t* mask,
                   int mw, int mh, double opacity, bool interpolate) {
    // Device pixels each image axis spans (make_map refused singular and
    // unbounded matrices).
    double lx = std::sqrt(pl.m.a * pl.m.a + pl.m.b * pl.m.b) * pl.uw;
    double ly = std::sqrt(pl.m.c * pl.m.c + pl.m.d * pl.m.d) * pl.uh;
    rgba8_src px8{pixels, iw, ih};
    plane8_src m8{mask, mw, mh};
    auto draw_with_mask = [&](const auto& src) {
        auto px = with_rules(src, lx, ly, interpolate);
        if (!mask) {
            draw_rows(cv, pl, px, static_cast<const filtered<plane8_src>*>(nullptr), opacity);
            return;
        }
        with_reduced(m8, reduced_size(mw, lx), reduced_size(mh, ly), [&](const auto& mk8) {
            auto mk = with_rules(mk8, lx, ly, interpolate);
            draw_rows(cv, pl, px, &mk, opacity);
        });
    };
    int64_t nx = reduced_size(iw, lx), ny = reduced_size(ih, ly);
    if (!cv->clip_spans && covers_box(pl) &&
        draw_on_pixels(cv, pl, px8, nx, ny, mask ? &m8 : nullptr, reduced_size(mw, lx), reduced_size(mh, ly), lx, ly,
                       interpolate, opacity))
        return;
    with_reduced(px8, nx, ny, draw_with_mask);
}

}  // namespace sorvane
