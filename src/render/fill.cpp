// Scan-line fill rasteriser and pixel blending. One sample line per pixel
// row, 0.001 below the pixel centres; every pixel a span touches is painted
// whole (no anti-aliasing), under the nonzero or the even-odd rule. A path
// filled again and again (a glyph outline) can bring its cubics flattened
// beforehand. The crossing sweep also serves the coverage fill
// (coverage.cpp). blend_px is the one place where colour reaches the raster.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include <emmintrin.h>

#include "render/render.h"
#include "render/sweep.h"

namespace sorvane {
namespace {

// Crossings of one row. A row keeps at most this many, in the order the
// edges were collected (path order, chords of a cubic in order); the rest
// are dropped, which can leave that row's spans open or unpaired.
constexpr int64_t kMaxCrossings = 65536;

// One straight edge in device space, kept in its own direction because the
// crossing formula is evaluated from its start point. Rows r0 .. r1-1 are
// those whose sample line it crosses.
struct edge {
    double xa, ya;  // start point
    double dx, dy;  // end - start
    int64_t r0, r1;
};

}  // namespace

// Edge and crossing tables of one rendering call, reused by each of its
// fills: they only grow, so a fill allocates nothing once the largest path
// so far has been seen.
struct fill_scratch {
    edge* edges = nullptr;
    int64_t edge_cap = 0;
    int64_t* order = nullptr;  // edge indices sorted by first row
    int64_t order_cap = 0;
    int64_t* active = nullptr;  // edges crossing the current row, in path order
    int64_t active_cap = 0;
    int64_t* merge = nullptr;  // the active set being rebuilt
    int64_t merge_cap = 0;
    int64_t* row_start = nullptr;  // first slot per row (of order or of xs)
    int64_t row_cap = 0;
    int64_t* row_next = nullptr;  // next free slot of xs per row
    int64_t row_next_cap = 0;
    xsec* xs = nullptr;  // crossings, at most kMaxCrossings
    int64_t xs_cap = 0;
    xsec* xs_tmp = nullptr;  // merge buffer of the row sort
    int64_t xs_tmp_cap = 0;
    int64_t* runs = nullptr;  // run starts of the row sort, then n
    int64_t runs_cap = 0;
    int32_t* cover = nullptr;  // the coverage rasteriser's row accumulator
    int64_t cover_cap = 0;
    uint8_t* cover_row = nullptr;  // and its row of coverage bytes
    int64_t cover_row_cap = 0;
    clip_memo clips;  // the soft clip made last

    fill_scratch() = default;
    ~fill_scratch() {
        std::free(edges);
        std::free(order);
        std::free(active);
        std::free(merge);
        std::free(row_start);
        std::free(row_next);
        std::free(xs);
        std::free(xs_tmp);
        std::free(runs);
        std::free(cover);
        std::free(cover_row);
    }
    fill_scratch(const fill_scratch&) = delete;
    fill_scratch& operator=(const fill_scratch&) = delete;
};

fill_scratch* fill_scratch_new() { return new (std::nothrow) fill_scratch; }
void fill_scratch_delete(fill_scratch* f) { delete f; }

namespace {

template <class T>
bool reserve(T*& p, int64_t& cap, int64_t n) {
    if (n <= cap) return true;
    if (n > int64_t(PTRDIFF_MAX / 2) / int64_t(sizeof(T))) return false;
    int64_t c = cap * 2 > n ? cap * 2 : n;
    if (c > int64_t(PTRDIFF_MAX / 2) / int64_t(sizeof(T))) c = n;
    void* q = std::realloc(p, size_t(c) * sizeof(T));
    if (!q) return false;
    p = static_cast<T*>(q);
    cap = c;
    return true;
}

// Smallest row in [lo, hi) whose sample line lies at or below v; hi when
// there is none. Sample lines grow with the row, so the answer is the
// unbounded one, y*, pulled into [lo, hi]. For 0 <= v < 1e9, v + 0.499 and
// every sample line are within 2^-24 of their true values, so the integer
// part of v + 0.499 is y*, y* - 1 or y* + 1 and one exact test on each side
// settles it. Below 0 every sample line lies below v; larger values and NaN
// take the careful walk.
inline __attribute__((always_inline)) int64_t first_row_at(double v, int64_t lo, int64_t hi) {
    if (v >= 0 && v < 1e9) {
        int64_t y = int64_t(v + 0.499);
        if (sample_line(y - 1) >= v)
            y--;
        else if (!(sample_line(y) >= v))
            y++;
        return y < lo ? lo : y > hi ? hi : y;
    }
    if (v < 0) return lo;
    if (sample_line(lo) >= v) return lo;
    if (!(sample_line(hi - 1) >= v)) return hi;
    double g = std::ceil(v - 0.501);
    int64_t y = g <= double(lo) ? lo : g >= double(hi - 1) ? hi - 1 : int64_t(g);
    while (y > lo && sample_line(y - 1) >= v) y--;
    while (y < hi - 1 && !(sample_line(y) >= v)) y++;
    return y;
}

// A colour value times 255 as a byte: 0 for NaN and below, 255 from 255
// up, else truncated. Written as the two clamps, which compile to a
// maximum and a minimum instead of two branches.
inline uint8_t to_byte(double v) {
    double c = v > 0 ? v : 0;
    c = c < 255 ? c : 255;
    return uint8_t(int(c));
}

// k / 255.0 for every byte k: the very quotients the blend would divide
// out per pixel, looked up instead.
struct unit_table {
    double v[256];
    constexpr unit_table() : v() {
        for (int k = 0; k < 256; k++) v[k] = k / 255.0;
    }
};
constexpr unit_table s_unit;

// Source-over blend in the Normal mode of colour r, g, b at opacity a in
// (0, 1) into the pixel at px (three bytes) with alpha *pa.
inline void blend_over(uint8_t* px, uint8_t* pa, double r, double g, double b, double a) {
    // c_o = (c_b a_d (1 - a) + c_s a) / a_o. Over an opaque backdrop (a
    // page) a_d is 1 and a_o mostly comes to exactly 1: a product by 1 and
    // a quotient by 1 change no bit, so they are left out, which saves the
    // divisions of most edge pixels.
    double ad = s_unit.v[*pa];
    double keep = 1 - a;
    if (ad == 1 && keep + a == 1) {
        px[0] = to_byte((s_unit.v[px[0]] * keep + r * a) * 255);
        px[1] = to_byte((s_unit.v[px[1]] * keep + g * a) * 255);
        px[2] = to_byte((s_unit.v[px[2]] * keep + b * a) * 255);
        *pa = 255;
        return;
    }
    double ao = keep * ad + a;
    if (ao < 1e-6) {
        px[0] = to_byte(r * 255);
        px[1] = to_byte(g * 255);
        px[2] = to_byte(b * 255);
        *pa = 0;
        return;
    }
    px[0] = to_byte((s_unit.v[px[0]] * ad * keep + r * a) / ao * 255);
    px[1] = to_byte((s_unit.v[px[1]] * ad * keep + g * a) / ao * 255);
    px[2] = to_byte((s_unit.v[px[2]] * ad * keep + b * a) / ao * 255);
    *pa = to_byte(ao * 255);
}

// Source-over blend of one pixel at plane index i; a in (0, 1].
inline void blend_index(canvas* cv, int64_t i, double r, double g, double b, double a) {
    if (cv->soft_mask) {
        a *= cv->soft_mask[i] / 255.0;
        if (!(a > 0)) return;
    }
    uint8_t* px = cv->rgb + i * 3;
    if (cv->blend != blend_mode::normal) {
        // The source as the mode mixes it with the backdrop, weighted by
        // the backdrop's alpha.
        double ab = cv->alpha[i] / 255.0, cb[3] = {px[0] / 255.0, px[1] / 255.0, px[2] / 255.0};
        double cs[3] = {r, g, b}, mix[3];
        blend_colors(cv->blend, cb, cs, mix);
        r = (1 - ab) * r + ab * mix[0];
        g = (1 - ab) * g + ab * mix[1];
        b = (1 - ab) * b + ab * mix[2];
    }
    if (a == 1) {
        // a_o is exactly 1 and the old colour is weighted by exactly 0: the
        // general formula reduces to the source bytes, bit for bit.
        px[0] = to_byte(r * 255);
        px[1] = to_byte(g * 255);
        px[2] = to_byte(b * 255);
        cv->alpha[i] = 255;
        return;
    }
    blend_over(px, cv->alpha + i, r, g, b, a);
}

// What one fill paints with: the row being painted, the columns the clip
// lets through, the colour; or, for a clip being made, the sink that takes
// the runs instead.
struct span_painter {
    canvas* cv;
    int64_t y;
    double col_lo, col_hi;  // first and last paintable column
    double r, g, b, a;
    bool opaque;            // a == 1: every pixel gets the same bytes
    uint8_t rgb[3];
    bool gray;              // the three bytes are equal
    int64_t* pixels;        // counts the pixels painted
    span_sink* sink;        // non-null: runs are recorded, not painted
    const clip_mask* clip;  // non-null: only its runs of each row are painted

    // Columns floor(xs) .. ceil(xe)-1 inside the clip. Infinite crossings
    // are cut to the clip before anything becomes an integer.
    void paint(double xs_, double xe) const {
        double lo = std::max(std::floor(xs_), col_lo);
        double hi = std::min(std::ceil(xe) - 1, col_hi);
        if (!(lo <= hi)) return;
        int64_t k0 = int64_t(lo), k1 = int64_t(hi);
        if (sink) {
            sink->row_span(y, k0, k1);
            return;
        }
        if (!clip) {
            run(k0, k1);
            return;
        }
        // The clip's runs of this row, in order: each overlap is painted.
        int64_t row = y - clip->box.y0;
        const int32_t* sp = clip->spans.data();
        const uint8_t* soft = clip_cover_row(cv, y);
        for (int32_t i = clip->row_start[size_t(row)]; i < clip->row_start[size_t(row) + 1]; i += 2) {
            int64_t a0 = std::max<int64_t>(k0, sp[i]), a1 = std::min<int64_t>(k1, sp[i + 1] - 1);
            if (a0 <= a1) {
                if (soft)
                    soft_run(a0, a1, soft, clip->box.x0);
                else
                    run(a0, a1);
            }
            if (sp[i + 1] > k1) break;
        }
    }

    // Columns k0 .. k1 under a soft clip, cover[x - x0] letting through
    // part of column x: the wholly covered stretches are runs, the edge
    // pixels blended at their share.
    void soft_run(int64_t k0, int64_t k1, const uint8_t* cover, int64_t x0) const {
        for (int64_t k = k0; k <= k1;) {
            unsigned c = cover[k - x0];
            if (c == 255) {
                int64_t e = k;
                while (e < k1 && cover[e + 1 - x0] == 255) e++;
                run(k, e);
                k = e + 1;
                continue;
            }
            *pixels += 1;
            if (c) blend_index(cv, y * cv->width + k, r, g, b, times_cover(a, c));
            k++;
        }
    }

    void run(int64_t k0, int64_t k1) const {
        *pixels += k1 - k0 + 1;
        int64_t row = y * cv->width;
        if (opaque) {
            uint8_t* px = cv->rgb + (row + k0) * 3;
            uint8_t* pa = cv->alpha + row + k0;
            int64_t len = k1 - k0 + 1;
            if (gray) {
                gray_run(px, pa, len);
                return;
            }
            opaque_rgb_run(px, rgb, len);
            if (len > 16)
                std::memset(pa, 255, size_t(len));
            else
                fill_run(pa, 255, len);
            return;
        }
        for (int64_t k = k0; k <= k1; k++) blend_index(cv, row + k, r, g, b, a);
    }

    // Black text, the most common fill.
    void gray_run(uint8_t* px, uint8_t* pa, int64_t len) const { opaque_gray_run(px, pa, rgb[0], len); }

    // True when every span is painted as run() paints an opaque grey one
    // with nothing in the way: no sink, no clip runs, no blending.
    bool plain_gray() const { return !sink && !clip && opaque && gray; }

    // paint() for a plain_gray() painter, with nothing but the column
    // bounds between the crossings and the stores: a glyph's spans are a
    // few pixels each, so what surrounds the stores is most of their cost.
    // Floor and ceiling commute with clamping to whole bounds, so the
    // crossings are clamped to [col_lo, col_hi + 1] first (col_lo >= 0),
    // where truncation is the floor and the ceiling is one compare away;
    // a NaN, which paint() never paints, is turned away before.
    [[gnu::always_inline]] void paint_plain_gray(double xs_, double xe) const {
        if (xs_ != xs_ || xe != xe) return;
        double a = std::min(std::max(xs_, col_lo), col_hi + 1);
        double b = std::max(std::min(xe, col_hi + 1), col_lo);
        int64_t k0 = int64_t(a), tb = int64_t(b);
        int64_t len = tb + (double(tb) < b) - k0;  // ceil(b) - 1 is the last column
        if (len <= 0) return;
        *pixels += len;
        int64_t i = y * cv->width + k0;
        gray_run(cv->rgb + i * 3, cv->alpha + i, len);
    }
};

// Sorts xs[0..n) by x, keeping crossings of equal x in the order they were
// collected. That order matters: a nonzero span that closes and reopens at
// one x blends its boundary pixel twice, which shows at partial opacity.
// A merge sort over the row's natural runs (short ones extended to 16 by
// insertion): a row that comes out of the active set almost in order, as a
// chart drawn left to right does, costs a pass or two.
constexpr int64_t kMinRun = 16;

// Room in f for sorting rows of up to n crossings.
bool reserve_sort(fill_scratch& f, int64_t n) {
    return reserve(f.xs, f.xs_cap, n) && reserve(f.xs_tmp, f.xs_tmp_cap, n) &&
           reserve(f.runs, f.runs_cap, n / kMinRun + 2);
}

// Rows of at most this many crossings (a glyph's have a handful) are sorted
// by plain insertion. It is stable as the merge sort is, so both give the
// same order; it spares the run search and the call.
constexpr int64_t kSmallRow = 8;

[[gnu::always_inline]] inline void sort_small_row(xsec* a, int64_t n) {
    if (n == 2) {
        // A stem's sample line: one compare, swapped only when strictly
        // out of order.
        if (a[1].x < a[0].x) std::swap(a[0], a[1]);
        return;
    }
    for (int64_t j = 1; j < n; j++) {
        xsec v = a[j];
        int64_t q = j;
        for (; q > 0 && v.x < a[q - 1].x; q--) a[q] = a[q - 1];
        a[q] = v;
    }
}

void sort_runs(fill_scratch& f, xsec* a, int64_t n) {
    int64_t* s_runs = f.runs;
    int64_t nr = 0;
    for (int64_t i = 0; i < n;) {
        int64_t j = i + 1;
        if (j < n && a[j].x < a[j - 1].x) {
            // A strictly falling run (an outline's way back) is turned
            // round; with no equal x in it, that keeps the sort stable.
            while (j < n && a[j].x < a[j - 1].x) j++;
            std::reverse(a + i, a + j);
        } else {
            while (j < n && !(a[j].x < a[j - 1].x)) j++;
        }
        if (j - i < kMinRun && j < n) {
            int64_t e = std::min(i + kMinRun, n);
            for (; j < e; j++) {
                xsec v = a[j];
                int64_t q = j;
                for (; q > i && v.x < a[q - 1].x; q--) a[q] = a[q - 1];
                a[q] = v;
            }
        }
        s_runs[nr++] = i;
        i = j;
    }
    s_runs[nr] = n;
    xsec* src = a;
    xsec* dst = f.xs_tmp;
    while (nr > 1) {
        // Merge runs pairwise; an odd last run is copied over. The left run
        // wins ties, which keeps the sort stable.
        int64_t out = 0;
        for (int64_t r = 0; r < nr; r += 2) {
            int64_t lo = s_runs[r];
            if (r + 1 == nr) {
                std::copy(src + lo, src + n, dst + lo);
            } else {
                int64_t mid = s_runs[r + 1], hi = s_runs[r + 2];
                int64_t a = lo, b = mid, k = lo;
                while (a < mid && b < hi) dst[k++] = src[b].x < src[a].x ? src[b++] : src[a++];
                k = std::copy(src + a, src + mid, dst + k) - dst;
                std::copy(src + b, src + hi, dst + k);
            }
            s_runs[out++] = lo;
        }
        s_runs[out] = n;
        nr = out;
        std::swap(src, dst);
    }
    if (src != a) std::copy(src, src + n, a);
}

[[gnu::always_inline]] inline void sort_crossings(fill_scratch& f, xsec* a, int64_t n) {
    if (n <= kSmallRow)
        sort_small_row(a, n);
    else
        sort_runs(f, a, n);
}

// Walks one row's sorted crossings and hands paint(start, end) each span.
template <class Paint>
[[gnu::always_inline]] inline void row_spans(const xsec* xs, int64_t n, int nonzero, int64_t box_x1, Paint&& paint) {
    if (!nonzero) {
        // Even-odd: pairs of crossings; an odd last one takes no part.
        for (int64_t i = 0; i + 1 < n; i += 2) paint(xs[i].x, xs[i + 1].x);
        return;
    }
    // An outline left open runs to the right edge of the path's box.
    nonzero_spans(xs, n, double(box_x1), paint);
}

// Paints one row's sorted crossings.
void paint_row(const span_painter& sp, const xsec* xs, int64_t n, int nonzero, int64_t box_x1) {
    if (sp.plain_gray())
        row_spans(xs, n, nonzero, box_x1, [&](double a, double e) { sp.paint_plain_gray(a, e); });
    else
        row_spans(xs, n, nonzero, box_x1, [&](double a, double e) { sp.paint(a, e); });
}

// The whole-pixel rows of a fill: each row's crossings painted as spans.
struct pixel_rows {
    span_painter sp;
    int nonzero;
    int64_t box_x1;
    void row(int64_t y, const xsec* xs, int64_t n) {
        sp.y = y;
        paint_row(sp, xs, n, nonzero, box_x1);
    }
};

// Rows handed to a crossing_rows interface (the coverage rasteriser).
struct callback_rows {
    crossing_rows* to;
    void row(int64_t y, const xsec* xs, int64_t n) { to->row(y, xs, n); }
};

// Bernstein weights of the 17 points of the flattening rule, computed with
// cubic_point's own expressions, so that a point made from them is the
// very point cubic_point gives; the table spares the weights per chord.
// Stored weight by weight, with point 16 repeated as an 18th, so that two
// points are made at a time, each lane doing the scalar operations in
// their order.
struct chord_weights {
    alignas(16) double w[4][18];
    chord_weights() {
        for (int k = 0; k < 18; k++) {
            double t = (k < 16 ? k : 16) / 16.0;
            double u = 1 - t;
            w[0][k] = u * u * u;
            w[1][k] = 3 * u * u * t;
            w[2][k] = 3 * u * t * t;
            w[3][k] = t * t * t;
        }
    }
};
const chord_weights s_chord;

// Number of edges the path can give: one per line, 16 per cubic.
int64_t edge_bound(const path_rec* path) {
    // A glyph-sized path takes the bound of all cubics that each start a
    // subpath, 17 a segment, without the walk: the table holds it easily.
    if (path->seg_count <= 4096) return 17 * int64_t(path->seg_count);
    int64_t n = 0;
    for (int i = 0; i < path->seg_count; i++) {
        const path_seg& g = path->segs[i];
        n += g.is_curve ? 16 : 1;
        // A subpath starts where a segment does not begin at the end of the
        // one before it; each may need its closing edge.
        if (i == 0 || g.p0.x != path->segs[i - 1].p3.x || g.p0.y != path->segs[i - 1].p3.y) n++;
    }
    return n;
}

// A path whose anti-aliased cubics would add more chords than this to the
// 16 each has under the whole-pixel rule is flattened by that rule: it
// bounds the edge table (48 bytes an edge) whatever the page's work bound.
constexpr int64_t kMaxExtraChords = int64_t(1) << 20;

// Chords the cubics of flat get under m beyond 16 each (aa_chords). Most
// paths, glyphs at text size among them, bend too little for any cubic to
// need more.
int64_t extra_chords(const flat_path& flat, const mat6& m) {
    const path_rec* path = flat.path;
    if (bends_little(flat.bend >= 0 ? flat.bend : path_bend(path), m)) return 0;
    int64_t n = 0;
    for (int i = 0; i < path->seg_count; i++)
        if (path->segs[i].is_curve) n += aa_chords(path->segs[i], m) - 16;
    return n;
}

// Device y of a point, the y of mat_apply.
inline double dev_y(const mat6& m, pt2 p) { return m.b * p.x + m.d * p.y + m.f; }
inline double dev_x(const mat6& m, pt2 p) { return m.a * p.x + m.c * p.y + m.e; }

// The rows of the smallest and the largest device y over box bx (path
// coordinates): every point inside lies on a row in [*ra, *rb]. Rounding
// keeps each step of dev_y monotonic in x and in y, so over the box its
// extremes are its values at two corners, computed by the same expression;
// finite corner values leave every value inside finite too. False when a
// corner value is not finite.
inline bool box_rows(const flat_box& bx, const mat6& m, int64_t lo, int64_t hi, int64_t* ra, int64_t* rb) {
    bool bx_up = m.b >= 0, dy_up = m.d >= 0;
    double ylo = m.b * (bx_up ? bx.x0 : bx.x1) + m.d * (dy_up ? bx.y0 : bx.y1) + m.f;
    double yhi = m.b * (bx_up ? bx.x1 : bx.x0) + m.d * (dy_up ? bx.y1 : bx.y0) + m.f;
    if (!(ylo > -1e300 && yhi < 1e300)) return false;
    *ra = first_row_at(ylo, lo, hi);
    *rb = first_row_at(yhi, lo, hi);
    return true;
}

// A box holding all 17 chord points of a cubic, from its control points.
// The weights at k/16 are exact, non-negative and add up to one, so a point
// is its exact value, which lies in the control points' range, give or take
// four roundings: within 1e-14 of their largest magnitude, plus any
// underflow. False for a cubic with a coordinate that is not finite.
inline bool control_box(const path_seg& s, flat_box* bx) {
    double x0 = std::min(std::min(s.p0.x, s.p1.x), std::min(s.p2.x, s.p3.x));
    double x1 = std::max(std::max(s.p0.x, s.p1.x), std::max(s.p2.x, s.p3.x));
    double y0 = std::min(std::min(s.p0.y, s.p1.y), std::min(s.p2.y, s.p3.y));
    double y1 = std::max(std::max(s.p0.y, s.p1.y), std::max(s.p2.y, s.p3.y));
    double v = s.p0.x + s.p1.x + s.p2.x + s.p3.x + s.p0.y + s.p1.y + s.p2.y + s.p3.y;
    if (!(v - v == 0)) return false;  // an infinity or a NaN among them
    double ex = std::max(-x0, x1) * 1e-14 + 1e-300, ey = std::max(-y0, y1) * 1e-14 + 1e-300;
    *bx = flat_box{x0 - ex, y0 - ey, x1 + ex, y1 + ey};
    return true;
}

// Collects edges in path order with the rows each one crosses within
// [lo, hi); edges that cross none of them are left out. An edge's rows run
// from the first row at its lower end to the first row at its upper end.
// Its steps are inlined into both sweeps (whole-pixel and coverage), so
// that neither pays a call per chord.
struct edge_sink {
    edge* edges;
    const mat6& m;
    int64_t lo, hi;
    int64_t n = 0;

    // Chord a -> b with device ys ya, yb on rows ra, rb.
    __attribute__((always_inline)) inline void add(pt2 a, double ya, int64_t ra, pt2 b, double yb, int64_t rb) {
        // Horizontal edges never cross; neither do edges with a y that is not
        // a number.
        if (!(ya < yb) && !(yb < ya)) return;
        int64_t r0 = ya < yb ? ra : rb, r1 = ya < yb ? rb : ra;
        if (r0 >= r1) return;
        double xa = dev_x(m, a);
        edges[n++] = edge{xa, ya, dev_x(m, b) - xa, yb - ya, r0, r1};
    }
    __attribute__((always_inline)) inline void line(pt2 a, pt2 b) {
        double ya = dev_y(m, a), yb = dev_y(m, b);
        int64_t ra = first_row_at(ya, lo, hi), rb = first_row_at(yb, lo, hi);
        if (ra != rb) add(a, ya, ra, b, yb, rb);
    }
    // The 16 chords of a cubic's points x[], y[]; each point's row is found
    // once, and only a chord whose ends lie on different rows is looked at.
    __attribute__((always_inline)) inline void chords(const double* x, const double* y) {
        double ya = dev_y(m, {x[0], y[0]});
        int64_t ra = first_row_at(ya, lo, hi);
        for (int k = 1; k <= 16; k++) {
            double yb = dev_y(m, {x[k], y[k]});
            int64_t rb = first_row_at(yb, lo, hi);
            if (ra != rb) add({x[k - 1], y[k - 1]}, ya, ra, {x[k], y[k]}, yb, rb);
            ya = yb;
            ra = rb;
        }
    }
    // The same for points known to lie on rows r0 .. r1 with r1 - r0 at most
    // kNearRows: a point's row is r0 plus the number of sample lines of rows
    // r0 .. r1-1 above it, since any row in between would have its sample
    // line at or below the point. Device ys and those counts are made two
    // points at a time, a count as the sum of the compare masks (each -1
    // where a line lies above); the chords between points of different
    // counts give the edges. The number of lines is a template argument, so
    // that the compares unroll into straight code.
    static constexpr int kNearRows = 8;
    template <int Lines>
    __attribute__((always_inline)) inline void chords_near_n(const double* x, const double* y, int64_t r0) {
        __m128d b = _mm_set1_pd(m.b), d = _mm_set1_pd(m.d), f = _mm_set1_pd(m.f);
        __m128d t[Lines];
        for (int j = 0; j < Lines; j++) t[j] = _mm_set1_pd(sample_line(r0 + j));
        alignas(16) double yv[18];
        alignas(16) int64_t below[18];  // minus the number of lines above point k
        for (int k = 0; k < 18; k += 2) {
            __m128d v = _mm_add_pd(_mm_add_pd(_mm_mul_pd(b, _mm_loadu_pd(x + k)), _mm_mul_pd(d, _mm_loadu_pd(y + k))), f);
            _mm_store_pd(yv + k, v);
            __m128i c = _mm_setzero_si128();
            for (int j = 0; j < Lines; j++) c = _mm_add_epi64(c, _mm_castpd_si128(_mm_cmplt_pd(t[j], v)));
            _mm_store_si128(reinterpret_cast<__m128i*>(below + k), c);
        }
        // Bit k set where point k's count differs from point k - 1's: each
        // pair of counts against the pair one point back. The counts are
        // 0 .. -8, told apart by their low halves.
        unsigned change = 0;
        __m128i prev = _mm_load_si128(reinterpret_cast<const __m128i*>(below));
        for (int k = 2; k < 18; k += 2) {
            __m128i cur = _mm_load_si128(reinterpret_cast<const __m128i*>(below + k));
            __m128i back = _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(prev), _mm_castsi128_pd(cur), 1));
            unsigned same = unsigned(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(back, cur))));
            change |= ((~same & 1u) | ((~same >> 1) & 2u)) << k;
            prev = cur;
        }
        if (below[1] != below[0]) change |= 2u;
        change &= 0x1FFFEu;  // chords 1..16 end at points 1..16
        for (; change; change &= change - 1) {
            int k = __builtin_ctz(change);
            add({x[k - 1], y[k - 1]}, yv[k - 1], r0 - below[k - 1], {x[k], y[k]}, yv[k], r0 - below[k]);
        }
    }
    __attribute__((always_inline)) inline void chords_near(const double* x, const double* y, int64_t r0, int64_t r1) {
        switch (r1 - r0) {
            case 1: return chords_near_n<1>(x, y, r0);
            case 2: return chords_near_n<2>(x, y, r0);
            case 3: return chords_near_n<3>(x, y, r0);
            case 4: return chords_near_n<4>(x, y, r0);
            case 5: return chords_near_n<5>(x, y, r0);
            case 6: return chords_near_n<6>(x, y, r0);
            case 7: return chords_near_n<7>(x, y, r0);
            case 8: return chords_near_n<8>(x, y, r0);
            default: return;  // no line between the points' rows: no edge
        }
    }
    __attribute__((always_inline)) inline void points(const double* x, const double* y, bool bounded, int64_t r0,
                                                      int64_t r1) {
        if (bounded && r1 - r0 <= kNearRows)
            chords_near(x, y, r0, r1);
        else
            chords(x, y);
    }
    // A cubic flattened beforehand.
    __attribute__((always_inline)) inline void curve(const flat_curve& fc) {
        int64_t r0 = 0, r1 = 0;
        bool bounded = box_rows(fc.box, m, lo, hi, &r0, &r1);
        if (!bounded || r0 != r1) points(fc.x, fc.y, bounded, r0, r1);
    }
    // A cubic flattened here, unless its control points show that all its
    // points share a row.
    __attribute__((always_inline)) inline void curve(const path_seg& s) {
        flat_box bx;
        int64_t r0 = 0, r1 = 0;
        bool bounded = control_box(s, &bx) && box_rows(bx, m, lo, hi, &r0, &r1);
        if (bounded && r0 == r1) return;
        alignas(16) double x[18], y[18];
        chord_points(s, x, y);
        points(x, y, bounded, r0, r1);
    }
    // A cubic cut into n chords at k/n (curve_point), passed over as
    // above when its control points share a row. Only large curves of an
    // anti-aliased fill get here, so the points are made one at a time.
    __attribute__((always_inline)) inline void curve_fine(const path_seg& s, int n) {
        flat_box bx;
        int64_t r0 = 0, r1 = 0;
        if (control_box(s, &bx) && box_rows(bx, m, lo, hi, &r0, &r1) && r0 == r1) return;
        pt2 a = s.p0;
        double ya = dev_y(m, a);
        int64_t ra = first_row_at(ya, lo, hi);
        for (int k = 1; k <= n; k++) {
            pt2 b = curve_point(s, k, n);
            double yb = dev_y(m, b);
            int64_t rb = first_row_at(yb, lo, hi);
            if (ra != rb) add(a, ya, ra, b, yb, rb);
            a = b;
            ya = yb;
            ra = rb;
        }
    }
};

// fine: the device matrix by which cubics are cut into aa_chords chords
// (their prepared points serve those that keep 16); null: 16 each.
inline __attribute__((always_inline)) int64_t collect_edges(fill_scratch& f, const path_rec* path,
                                                          const flat_curve* curves, const mat6& m, int64_t lo,
                                                          int64_t hi, const mat6* fine) {
    edge_sink sink{f.edges, m, lo, hi};
    // A fill closes every open subpath with a line back to its start (ISO
    // 32000-1 8.5.3.1); a subpath starts where a segment does not begin at
    // the end of the one before it.
    pt2 start{0, 0}, end{0, 0};
    auto close = [&] {
        if (end.x != start.x || end.y != start.y) sink.line(end, start);
    };
    for (int i = 0; i < path->seg_count; i++) {
        const path_seg& s = path->segs[i];
        if (i == 0 || s.p0.x != end.x || s.p0.y != end.y) {
            if (i > 0) close();
            start = s.p0;
        }
        int n = 16;
        if (!s.is_curve)
            sink.line(s.p0, s.p3);
        else if (fine && (n = aa_chords(s, *fine)) > 16) {
            sink.curve_fine(s, n);
            if (curves) curves++;
        } else if (curves)
            sink.curve(*curves++);
        else
            sink.curve(s);
        end = s.p3;
    }
    if (path->seg_count > 0) close();
    return sink.n;
}

// Rows of a fill with few crossings in all, as a glyph has: every edge puts
// its crossings straight into its rows' slices of the table, edges taken in
// path order, and each row's slice is then sorted and painted. False, with
// nothing painted, when the crossings do not fit the table together.
template <class Rows>
bool fill_by_rows(fill_scratch& f, Rows& out, int64_t ne, int64_t lo, int64_t hi, int64_t* crossings) {
    const edge* s_edges = f.edges;
    int64_t rows = hi - lo, total = 0;
    for (int64_t i = 0; i < ne; i++) total += s_edges[i].r1 - s_edges[i].r0;
    if (total > kMaxCrossings || !reserve(f.row_next, f.row_next_cap, rows) || !reserve_sort(f, total)) return false;
    int64_t* s_row_next = f.row_next;
    xsec* xs = f.xs;
    *crossings += total;
    // Crossings per row from the rows where edges start and end, then each
    // row's first slot.
    int64_t* start = f.row_start;
    std::fill(start, start + rows + 1, int64_t(0));
    for (int64_t i = 0; i < ne; i++) {
        start[s_edges[i].r0 - lo]++;
        start[s_edges[i].r1 - lo]--;
    }
    for (int64_t k = 0, open = 0, slot = 0; k < rows; k++) {
        open += start[k];
        start[k] = slot;
        s_row_next[k] = slot;
        slot += open;
    }
    for (int64_t i = 0; i < ne; i++) {
        const edge& e = s_edges[i];
        int dir = e.dy > 0 ? 1 : -1;
        for (int64_t y = e.r0; y < e.r1; y++) {
            double x = e.xa + e.dx * (sample_line(y) - e.ya) / e.dy;
            // Infinite or overflowing coordinates can give no x at all; such a
            // crossing is dropped rather than sorted.
            if (x != x) continue;
            xs[s_row_next[y - lo]++] = xsec{x, dir};
        }
    }
    for (int64_t k = 0; k < rows; k++) {
        int64_t n = s_row_next[k] - start[k];
        if (n == 0) continue;
        sort_crossings(f, xs + start[k], n);
        out.row(lo + k, xs + start[k], n);
    }
    return true;
}

// Rows of any fill: edges sorted by their first row enter an active set
// when the sweep reaches them and leave it after their last row, so a row
// costs only the edges that cross it. The table holds one row at a time.
template <class Rows>
void fill_by_active_set(fill_scratch& f, Rows& out, int64_t ne, int64_t lo, int64_t hi, int64_t* crossings) {
    if (!reserve(f.order, f.order_cap, ne) || !reserve(f.active, f.active_cap, ne) ||
        !reserve(f.merge, f.merge_cap, ne) || !reserve_sort(f, std::min(ne, kMaxCrossings)))
        return;
    const edge* s_edges = f.edges;
    int64_t* s_order = f.order;
    int64_t* s_active = f.active;
    int64_t* s_merge = f.merge;
    int64_t* s_row_start = f.row_start;
    xsec* xs = f.xs;
    // Counting sort by first row; equal rows keep path order.
    int64_t rows = hi - lo;
    std::fill(s_row_start, s_row_start + rows + 1, int64_t(0));
    for (int64_t i = 0; i < ne; i++) s_row_start[s_edges[i].r0 - lo + 1]++;
    for (int64_t k = 0; k < rows; k++) s_row_start[k + 1] += s_row_start[k];
    for (int64_t i = 0; i < ne; i++) s_order[s_row_start[s_edges[i].r0 - lo]++] = i;

    int64_t next = 0, nact = 0;
    for (int64_t y = lo; y < hi; y++) {
        // The active set stays in path order: finished edges leave, and the
        // edges starting on this row (in path order themselves) are merged in.
        int64_t keep = 0;
        for (int64_t i = 0; i < nact; i++)
            if (s_edges[s_active[i]].r1 > y) s_active[keep++] = s_active[i];
        nact = keep;
        int64_t first = next;
        while (next < ne && s_edges[s_order[next]].r0 == y) next++;
        if (next > first) {
            std::merge(s_active, s_active + nact, s_order + first, s_order + next, s_merge);
            nact += next - first;
            std::swap(s_active, s_merge);
        }
        if (nact == 0) continue;

        // Crossings in path order, as many as the table holds.
        double t = sample_line(y);
        int64_t n = 0;
        for (int64_t i = 0; i < nact && n < kMaxCrossings; i++) {
            const edge& e = s_edges[s_active[i]];
            double x = e.xa + e.dx * (t - e.ya) / e.dy;
            if (x != x) continue;
            xs[n++] = xsec{x, e.dy > 0 ? 1 : -1};
        }
        *crossings += n;
        if (n == 0) continue;
        sort_crossings(f, xs, n);
        out.row(y, xs, n);
    }
}

// path_bbox_dev's box from the points flat_points gave, two points at a
// time: each lane transforms as mat_apply does, and minpd / maxpd keep the
// old value unless the new one is smaller / larger, as the box's own tests
// do, so a NaN takes no part. The lanes may disagree on the sign of a zero
// extreme, which no whole-pixel bound can tell apart.
void points_box(const canvas* cv, const pt2* p, int n, const mat6& m, dev_box* out) {
    __m128d a = _mm_set1_pd(m.a), b = _mm_set1_pd(m.b), c = _mm_set1_pd(m.c), d = _mm_set1_pd(m.d);
    __m128d e = _mm_set1_pd(m.e), f = _mm_set1_pd(m.f);
    __m128d minx = _mm_set1_pd(1e30), miny = minx, maxx = _mm_set1_pd(-1e30), maxy = maxx;
    auto add = [&](__m128d x, __m128d y) {
        __m128d dx = _mm_add_pd(_mm_add_pd(_mm_mul_pd(a, x), _mm_mul_pd(c, y)), e);
        __m128d dy = _mm_add_pd(_mm_add_pd(_mm_mul_pd(b, x), _mm_mul_pd(d, y)), f);
        minx = _mm_min_pd(dx, minx);
        maxx = _mm_max_pd(dx, maxx);
        miny = _mm_min_pd(dy, miny);
        maxy = _mm_max_pd(dy, maxy);
    };
    int i = 0;
    for (; i + 1 < n; i += 2) {
        __m128d p0 = _mm_loadu_pd(&p[i].x), p1 = _mm_loadu_pd(&p[i + 1].x);
        add(_mm_unpacklo_pd(p0, p1), _mm_unpackhi_pd(p0, p1));
    }
    if (i < n) add(_mm_set1_pd(p[i].x), _mm_set1_pd(p[i].y));
    if (n <= 0) add(_mm_setzero_pd(), _mm_setzero_pd());
    minx = _mm_min_pd(_mm_unpackhi_pd(minx, minx), minx);
    miny = _mm_min_pd(_mm_unpackhi_pd(miny, miny), miny);
    maxx = _mm_max_pd(_mm_unpackhi_pd(maxx, maxx), maxx);
    maxy = _mm_max_pd(_mm_unpackhi_pd(maxy, maxy), maxy);
    double x0 = std::fmax(0.0, std::floor(_mm_cvtsd_f64(minx))), y0 = std::fmax(0.0, std::floor(_mm_cvtsd_f64(miny)));
    double x1 = std::fmin(double(cv->width), std::ceil(_mm_cvtsd_f64(maxx)) + 1);
    double y1 = std::fmin(double(cv->height), std::ceil(_mm_cvtsd_f64(maxy)) + 1);
    out->x1 = to_pixel_bound(x1);
    out->y1 = to_pixel_bound(y1);
    bool empty = x1 <= x0 || y1 <= y0;
    out->x0 = empty ? out->x1 : to_pixel_bound(x0);
    out->y0 = empty ? out->y1 : to_pixel_bound(y0);
}

}  // namespace

// The 17 points of a cubic (and the repeated 18th) into x[], y[]:
// b0 p0 + b1 p1 + b2 p2 + b3 p3, summed left to right.
int aa_chords(const path_seg& s, const mat6& m) {
    // Chords at equal steps of t stray from a cubic by at most 1/8 of
    // max |B''| over n^2, and |B''| <= 6 max(|p0 - 2 p1 + p2|,
    // |p1 - 2 p2 + p3|); the second differences are taken in device space.
    double ax = s.p0.x - 2 * s.p1.x + s.p2.x, ay = s.p0.y - 2 * s.p1.y + s.p2.y;
    double bx = s.p1.x - 2 * s.p2.x + s.p3.x, by = s.p1.y - 2 * s.p2.y + s.p3.y;
    double dax = m.a * ax + m.c * ay, day = m.b * ax + m.d * ay;
    double dbx = m.a * bx + m.c * by, dby = m.b * bx + m.d * by;
    double l2 = std::max(dax * dax + day * day, dbx * dbx + dby * dby);
    if (!(l2 - l2 == 0)) return 16;  // an infinity or a NaN: nothing to gain
    double n = std::ceil(std::sqrt(0.75 * std::sqrt(l2) / kChordTolerance));
    if (!(n <= double(kMaxChords))) return kMaxChords;
    return n > 16 ? int(n) : 16;
}

double path_bend(const path_rec* path) {
    // The largest coordinate of a second difference, times sqrt(2) at the
    // end, bounds its length. A NaN is passed over by std::max: aa_chords
    // gives such a cubic 16 chords anyway.
    double b = 0;
    for (int i = 0; i < path->seg_count; i++) {
        const path_seg& s = path->segs[i];
        if (!s.is_curve) continue;
        double ax = std::fabs(s.p0.x - 2 * s.p1.x + s.p2.x), ay = std::fabs(s.p0.y - 2 * s.p1.y + s.p2.y);
        double bx = std::fabs(s.p1.x - 2 * s.p2.x + s.p3.x), by = std::fabs(s.p1.y - 2 * s.p2.y + s.p3.y);
        b = std::max(b, std::max(std::max(ax, ay), std::max(bx, by)));
    }
    return b * 1.4142135623730951;
}

bool bends_little(double bend, const mat6& m) {
    // |m v| <= |v| times m's Frobenius norm, and aa_chords gives 16 up to a
    // second difference of 34.13 pixels.
    return bend * std::sqrt(m.a * m.a + m.b * m.b + m.c * m.c + m.d * m.d) <= 34;
}

void chord_points(const path_seg& s, double* x, double* y) {
    const auto& w = s_chord.w;
    __m128d x0 = _mm_set1_pd(s.p0.x), x1 = _mm_set1_pd(s.p1.x), x2 = _mm_set1_pd(s.p2.x), x3 = _mm_set1_pd(s.p3.x);
    __m128d y0 = _mm_set1_pd(s.p0.y), y1 = _mm_set1_pd(s.p1.y), y2 = _mm_set1_pd(s.p2.y), y3 = _mm_set1_pd(s.p3.y);
    for (int k = 0; k < 18; k += 2) {
        __m128d b0 = _mm_loadu_pd(w[0] + k), b1 = _mm_loadu_pd(w[1] + k);
        __m128d b2 = _mm_loadu_pd(w[2] + k), b3 = _mm_loadu_pd(w[3] + k);
        __m128d px = _mm_add_pd(_mm_add_pd(_mm_add_pd(_mm_mul_pd(b0, x0), _mm_mul_pd(b1, x1)), _mm_mul_pd(b2, x2)),
                                _mm_mul_pd(b3, x3));
        __m128d py = _mm_add_pd(_mm_add_pd(_mm_add_pd(_mm_mul_pd(b0, y0), _mm_mul_pd(b1, y1)), _mm_mul_pd(b2, y2)),
                                _mm_mul_pd(b3, y3));
        _mm_storeu_pd(x + k, px);
        _mm_storeu_pd(y + k, py);
    }
}

int xsec_cmp(const void* a, const void* b) {
    double xa = static_cast<const xsec*>(a)->x, xb = static_cast<const xsec*>(b)->x;
    return xa > xb ? 1 : xa < xb ? -1 : 0;
}

void opaque_bytes(double r, double g, double b, uint8_t out[3]) {
    out[0] = to_byte(r * 255);
    out[1] = to_byte(g * 255);
    out[2] = to_byte(b * 255);
}

void blend_px(canvas* cv, int64_t x, int64_t y, double r, double g, double b, double opacity) {
    if (!(opacity > 0) || x < 0 || y < 0 || x >= cv->width || y >= cv->height) return;
    if (opacity > 1) opacity = 1;
    blend_index(cv, y * cv->width + x, r, g, b, opacity);
}

void blend_cover(canvas* cv, int64_t y, int64_t x0, int64_t x1, const uint8_t* cover, const uint8_t* clip, double r,
                 double g, double b, double a) {
    int64_t i = y * cv->width + x0, n = x1 - x0;
    if (!paints_over(cv)) {
        for (int64_t k = 0; k < n; k++) {
            unsigned c = clip ? cover_mul(cover[k], clip[k]) : cover[k];
            double op = times_cover(a, c);
            if (c && op > 0) blend_index(cv, i + k, r, g, b, op > 1 ? 1 : op);
        }
        return;
    }
    // Normal without a soft mask, the common case: the planes are loaded
    // once, and each pixel goes straight to the source-over formula.
    uint8_t* rgb = cv->rgb + i * 3;
    uint8_t* alpha = cv->alpha + i;
    auto blend_at = [&](int64_t k) {
        unsigned c = clip ? cover_mul(cover[k], clip[k]) : cover[k];
        // An opaque fill's opacity is c / 255.0 (1 * c is exact): a lookup.
        double op = a == 1 ? s_unit.v[c] : times_cover(a, c);
        if (!c || !(op > 0)) return;
        if (op >= 1) {
            // a_o is 1 and the old colour weighs 0, as in blend_index.
            rgb[k * 3] = to_byte(r * 255);
            rgb[k * 3 + 1] = to_byte(g * 255);
            rgb[k * 3 + 2] = to_byte(b * 255);
            alpha[k] = 255;
            return;
        }
        blend_over(rgb + k * 3, alpha + k, r, g, b, op);
    };
    // A wide row handed over whole (a chart's line) is mostly zeros: sixteen
    // coverages are tested at once, and the set bits of the mask of the
    // nonzero ones lead to the pixels, with no branch per zero to guess.
    int64_t k = 0;
    const __m128i zero = _mm_setzero_si128();
    for (; k + 16 <= n; k += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cover + k));
        unsigned mask = ~unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero))) & 0xffffu;
        for (; mask; mask &= mask - 1) blend_at(k + __builtin_ctz(mask));
    }
    for (; k < n; k++)
        if (cover[k]) blend_at(k);
}

namespace {

// Only the chords whose ends lie on different rows become edges, and each
// edge is visited on the rows it crosses only (fill_by_rows, else
// fill_by_active_set). The crossings, their x values and order and the spans
// are those of a per-row pass over every segment. Rows [lo, hi) of flat
// under m go to out; work is charged for every segment, edge, row and
// crossing, and for every chord beyond 16 a cubic gets when fine (the
// device matrix, see collect_edges) is given.
template <class Rows>
__attribute__((always_inline)) inline void sweep(canvas* cv, fill_scratch& f, const flat_path& flat, const mat6& m,
                                                 int64_t lo, int64_t hi, Rows& out, const mat6* fine) {
    const path_rec* path = flat.path;
    int64_t extra = fine ? extra_chords(flat, *fine) : 0;
    // Without extra chords every cubic keeps its 16 (and its prepared
    // points).
    if (extra == 0 || extra > kMaxExtraChords) {
        fine = nullptr;
        extra = 0;
    }
    if (extra > 0 && !charge_work(cv, extra)) return;
    if (!reserve(f.edges, f.edge_cap, edge_bound(path) + extra)) return;
    int64_t ne = collect_edges(f, path, flat.curves, m, lo, hi, fine);
    if (!charge_work(cv, path->seg_count + ne + (hi - lo)) || ne == 0) return;
    if (!reserve(f.row_start, f.row_cap, hi - lo + 1)) return;
    int64_t crossings = 0;
    if (!fill_by_rows(f, out, ne, lo, hi, &crossings)) fill_by_active_set(f, out, ne, lo, hi, &crossings);
    charge_work(cv, crossings);
}

// The device box of a fill (fill_box), inlined into the whole-pixel fill.
inline __attribute__((always_inline)) void box_of(const canvas* cv, const flat_path& flat, const mat6& m,
                                                  dev_box* out) {
    if (flat.points)
        points_box(cv, flat.points, flat.point_count, m, out);
    else
        path_bbox_dev(cv, flat.path, m, out);
}

// False for a fill that cannot paint: an empty clip or path, no work left.
bool fill_can_paint(const canvas* cv, const path_rec* path) {
    return !cv->clip_empty && path && path->segs && path->seg_count > 0 && cv->work_left > 0;
}

void fill_core(canvas* cv, const flat_path& flat, const mat6& m, int nonzero, double r, double g, double b,
               double opacity, span_sink* sink) {
    if (!fill_can_paint(cv, flat.path) || !(opacity > 0)) return;
    dev_box box;
    box_of(cv, flat, m, &box);
    if (box.x1 <= box.x0 || box.y1 <= box.y0) return;

    // Only rows and columns inside the clip can change.
    int64_t lo = std::max<int64_t>({box.y0, cv->clip.y0, 0});
    int64_t hi = std::min<int64_t>({box.y1, cv->clip.y1, cv->height});
    int64_t col_lo = std::max<int64_t>(cv->clip.x0, 0);
    int64_t col_hi = std::min<int64_t>(cv->clip.x1, cv->width);
    if (lo >= hi || col_lo >= col_hi) return;

    fill_scratch_ptr own;
    fill_scratch* f = call_scratch(cv, &own);
    if (!f) return;
    int64_t pixels = 0;
    span_painter sp{cv, 0, double(col_lo), double(col_hi - 1), r, g, b, opacity > 1 ? 1 : opacity,
                    opacity >= 1 && paints_over(cv), {to_byte(r * 255), to_byte(g * 255), to_byte(b * 255)}, false, &pixels,
                    sink, sink ? nullptr : cv->clip_spans};
    sp.gray = sp.rgb[0] == sp.rgb[1] && sp.rgb[1] == sp.rgb[2];
    pixel_rows rows{sp, nonzero, box.x1};
    sweep(cv, *f, flat, m, lo, hi, rows, nullptr);
    // Every 16 pixels painted cost one unit too.
    charge_work(cv, pixels / 16);
}

}  // namespace

fill_scratch* call_scratch(canvas* cv, fill_scratch_ptr* own) {
    if (cv->fill) return cv->fill;
    // A canvas made without a render call's scratch (a test's) gets tables
    // for this fill alone.
    own->reset(fill_scratch_new());
    return own->get();
}

void fill_box(const canvas* cv, const flat_path& flat, const mat6& m, dev_box* out) { box_of(cv, flat, m, out); }

void sweep_rows(canvas* cv, fill_scratch* f, const flat_path& flat, const mat6& m, const mat6& device, int64_t lo,
                int64_t hi, crossing_rows* out) {
    if (!fill_can_paint(cv, flat.path)) return;
    callback_rows rows{out};
    sweep(cv, *f, flat, m, lo, hi, rows, &device);
}

clip_memo* scratch_clip_memo(fill_scratch* f) { return f ? &f->clips : nullptr; }

bool scratch_cover(fill_scratch* f, int64_t n, int32_t** acc, uint8_t** row) {
    if (!reserve(f->cover, f->cover_cap, n) || !reserve(f->cover_row, f->cover_row_cap, n)) return false;
    *acc = f->cover;
    *row = f->cover_row;
    return true;
}

void raster_fill_flat(canvas* cv, const flat_path& flat, const mat6& m, int nonzero, double r, double g, double b,
                      double opacity) {
    if (aa_paths(cv)) {
        cover_fill(cv, flat, m, nonzero, r, g, b, opacity);
        return;
    }
    fill_core(cv, flat, m, nonzero, r, g, b, opacity, nullptr);
}

void raster_spans(canvas* cv, const path_rec* path, const mat6& m, int nonzero, span_sink* sink) {
    fill_core(cv, flat_path{path, nullptr, nullptr, 0}, m, nonzero, 0, 0, 0, 1, sink);
}

void raster_fill(canvas* cv, const path_rec* path, const mat6& m, int nonzero, double r, double g,
                 double b, double opacity) {
    raster_fill_flat(cv, flat_path{path, nullptr, nullptr, 0}, m, nonzero, r, g, b, opacity);
}

int flat_points(const path_rec* path, pt2* out) {
    int n = 0;
    auto put = [&](pt2 p) {
        // A point repeated bit for bit changes no extreme.
        if (n > 0 && std::memcmp(&out[n - 1], &p, sizeof p) == 0) return;
        out[n++] = p;
    };
    for (int i = 0; i < path->seg_count; i++) {
        const path_seg& s = path->segs[i];
        put(s.p0);
        if (s.is_curve) {
            put(s.p1);
            put(s.p2);
        }
        put(s.p3);
    }
    return n;
}

void flatten_curves(const path_rec* path, flat_curve* out) {
    for (int i = 0; i < path->seg_count; i++) {
        const path_seg& s = path->segs[i];
        if (!s.is_curve) continue;
        flat_curve& fc = *out++;
        chord_points(s, fc.x, fc.y);
        flat_box bx{fc.x[0], fc.y[0], fc.x[0], fc.y[0]};
        bool finite = true;
        for (int k = 0; k <= 16; k++) {
            bx.x0 = std::min(bx.x0, fc.x[k]);
            bx.y0 = std::min(bx.y0, fc.y[k]);
            bx.x1 = std::max(bx.x1, fc.x[k]);
            bx.y1 = std::max(bx.y1, fc.y[k]);
            finite = finite && fc.x[k] - fc.x[k] == 0 && fc.y[k] - fc.y[k] == 0;
        }
        // A point that is not finite makes the box useless: box_rows then
        // never passes the cubic over.
        if (!finite) bx.x0 = bx.x1 = bx.y0 = bx.y1 = std::numeric_limits<double>::quiet_NaN();
        fc.box = bx;
    }
}

}  // namespace sorvane
