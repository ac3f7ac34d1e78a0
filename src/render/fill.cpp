// Scan-line fill rasteriser and pixel blending. One sample line per pixel
// row, 0.001 below the pixel centres; every pixel a span touches is painted
// whole (no anti-aliasing), under the nonzero or the even-odd rule.
// blend_px is the one place where colour reaches the raster.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "render/render.h"

namespace sorvane {
namespace {

// Crossings of one row. A row keeps at most this many, in the order the
// edges were collected (path order, chords of a cubic in order); the rest
// are dropped, which can leave that row's spans open or unpaired.
constexpr int64_t kMaxCrossings = 65536;
xsec xs[kMaxCrossings];
xsec s_xs_tmp[kMaxCrossings];  // merge buffer of the row sort

// One straight edge in device space, kept in its own direction because the
// crossing formula is evaluated from its start point. Rows r0 .. r1-1 are
// those whose sample line it crosses.
struct edge {
    double xa, ya;  // start point
    double dx, dy;  // end - start
    int64_t r0, r1;
};

// Edge tables reused by every fill: they only grow, so a fill allocates
// nothing once the largest path so far has been seen.
edge* s_edges = nullptr;
int64_t s_edge_cap = 0;
int64_t* s_order = nullptr;  // edge indices sorted by first row
int64_t s_order_cap = 0;
int64_t* s_active = nullptr;  // edges crossing the current row, in path order
int64_t s_active_cap = 0;
int64_t* s_merge = nullptr;  // the active set being rebuilt
int64_t s_merge_cap = 0;
int64_t* s_row_start = nullptr;  // counting sort: first order slot per row
int64_t s_row_cap = 0;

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

inline double sample_line(int64_t y) { return double(y) + 0.5 + 0.001; }

// Smallest row in [lo, hi) whose sample line lies at or below v; hi when
// there is none. The guess from v is corrected against the exact sample
// values, so the rows found are exactly those a per-row test would find.
inline __attribute__((always_inline)) int64_t first_row_at(double v, int64_t lo, int64_t hi) {
    if (sample_line(lo) >= v) return lo;
    if (!(sample_line(hi - 1) >= v)) return hi;
    double g = std::ceil(v - 0.501);
    int64_t y = g <= double(lo) ? lo : g >= double(hi - 1) ? hi - 1 : int64_t(g);
    while (y > lo && sample_line(y - 1) >= v) y--;
    while (y < hi - 1 && !(sample_line(y) >= v)) y++;
    return y;
}

inline uint8_t to_byte(double v) {
    if (!(v > 0)) return 0;
    if (v >= 255) return 255;
    return uint8_t(v);
}

// Source-over blend of one pixel at plane index i; a in (0, 1].
inline void blend_index(canvas* cv, int64_t i, double r, double g, double b, double a) {
    uint8_t* px = cv->rgb + i * 3;
    if (a == 1) {
        // a_o is exactly 1 and the old colour is weighted by exactly 0: the
        // general formula reduces to the source bytes, bit for bit.
        px[0] = to_byte(r * 255);
        px[1] = to_byte(g * 255);
        px[2] = to_byte(b * 255);
        cv->alpha[i] = 255;
        return;
    }
    double ad = cv->alpha[i] / 255.0;
    double ao = (1 - a) * ad + a;
    if (ao < 1e-6) {
        px[0] = to_byte(r * 255);
        px[1] = to_byte(g * 255);
        px[2] = to_byte(b * 255);
        cv->alpha[i] = 0;
        return;
    }
    px[0] = to_byte(((px[0] / 255.0) * ad * (1 - a) + r * a) / ao * 255);
    px[1] = to_byte(((px[1] / 255.0) * ad * (1 - a) + g * a) / ao * 255);
    px[2] = to_byte(((px[2] / 255.0) * ad * (1 - a) + b * a) / ao * 255);
    cv->alpha[i] = to_byte(ao * 255);
}

// What one fill paints with: the row being painted, the columns the clip
// lets through, the colour.
struct span_painter {
    canvas* cv;
    int64_t y;
    double col_lo, col_hi;  // first and last paintable column
    double r, g, b, a;
    bool opaque;            // a == 1: every pixel gets the same bytes
    uint8_t rgb[3];

    // Columns floor(xs) .. ceil(xe)-1 inside the clip. Infinite crossings
    // are cut to the clip before anything becomes an integer.
    void paint(double xs_, double xe) const {
        double lo = std::max(std::floor(xs_), col_lo);
        double hi = std::min(std::ceil(xe) - 1, col_hi);
        if (!(lo <= hi)) return;
        int64_t k0 = int64_t(lo), k1 = int64_t(hi);
        int64_t row = y * cv->width;
        if (opaque) {
            uint8_t* px = cv->rgb + (row + k0) * 3;
            for (int64_t k = k0; k <= k1; k++, px += 3) {
                px[0] = rgb[0];
                px[1] = rgb[1];
                px[2] = rgb[2];
            }
            std::fill(cv->alpha + row + k0, cv->alpha + row + k1 + 1, uint8_t(255));
            return;
        }
        for (int64_t k = k0; k <= k1; k++) blend_index(cv, row + k, r, g, b, a);
    }
};

// Sorts xs[0..n) by x, keeping crossings of equal x in the order they were
// collected. That order matters: a nonzero span that closes and reopens at
// one x blends its boundary pixel twice, which shows at partial opacity.
// A merge sort over the row's natural runs (short ones extended to 32 by
// insertion): a row that comes out of the active set almost in order, as a
// chart drawn left to right does, costs a pass or two.
constexpr int64_t kMinRun = 32;
int64_t s_runs[kMaxCrossings / kMinRun + 2];  // run starts, then n

void sort_crossings(int64_t n) {
    int64_t nr = 0;
    for (int64_t i = 0; i < n;) {
        int64_t j = i + 1;
        while (j < n && !(xs[j].x < xs[j - 1].x)) j++;
        if (j - i < kMinRun && j < n) {
            int64_t e = std::min(i + kMinRun, n);
            for (; j < e; j++) {
                xsec v = xs[j];
                int64_t q = j;
                for (; q > i && v.x < xs[q - 1].x; q--) xs[q] = xs[q - 1];
                xs[q] = v;
            }
        }
        s_runs[nr++] = i;
        i = j;
    }
    s_runs[nr] = n;
    xsec* src = xs;
    xsec* dst = s_xs_tmp;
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
    if (src != xs) std::copy(src, src + n, xs);
}

// Walks one row's sorted crossings and paints its spans.
void paint_row(const span_painter& sp, int64_t n, int nonzero, int64_t box_x1) {
    if (!nonzero) {
        // Even-odd: pairs of crossings; an odd last one takes no part.
        for (int64_t i = 0; i + 1 < n; i += 2) sp.paint(xs[i].x, xs[i + 1].x);
        return;
    }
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
            sp.paint(start, xs[i].x);
        }
    }
    // An outline left open runs to the right edge of the path's box.
    if (inside) sp.paint(start, double(box_x1));
}

// Bernstein weights of the 17 points of the flattening rule, computed with
// cubic_point's own expressions, so that a point made from them is the
// very point cubic_point gives; the table spares the weights per chord.
struct bernstein {
    double b0, b1, b2, b3;
};
struct chord_weights {
    bernstein w[17];
    chord_weights() {
        for (int k = 0; k <= 16; k++) {
            double t = k / 16.0;
            double u = 1 - t;
            w[k] = {u * u * u, 3 * u * u * t, 3 * u * t * t, t * t * t};
        }
    }
};
const chord_weights s_chord;

inline pt2 chord_point(const path_seg& s, int k) {
    const bernstein& b = s_chord.w[k];
    return {b.b0 * s.p0.x + b.b1 * s.p1.x + b.b2 * s.p2.x + b.b3 * s.p3.x,
            b.b0 * s.p0.y + b.b1 * s.p1.y + b.b2 * s.p2.y + b.b3 * s.p3.y};
}

// Number of edges the path can give: one per line, 16 per cubic.
int64_t edge_bound(const path_rec* path) {
    int64_t n = 0;
    for (int i = 0; i < path->seg_count; i++) n += path->segs[i].is_curve ? 16 : 1;
    return n;
}

// Collects the path's edges in path order with the rows each one crosses
// within [lo, hi); edges that cross none of them are left out. An edge's
// rows run from the first row at its lower end to the first row at its
// upper end; the chords of a cubic share their end points, so each point's
// row is found once.
int64_t collect_edges(const path_rec* path, const mat6& m, int64_t lo, int64_t hi) {
    int64_t n = 0;
    auto add = [&](pt2 a, int64_t row_a, pt2 b, int64_t row_b) {
        // Horizontal edges never cross; neither do edges with a y that is not
        // a number.
        if (!(a.y < b.y) && !(b.y < a.y)) return;
        int64_t r0 = a.y < b.y ? row_a : row_b, r1 = a.y < b.y ? row_b : row_a;
        if (r0 >= r1) return;
        s_edges[n++] = edge{a.x, a.y, b.x - a.x, b.y - a.y, r0, r1};
    };
    for (int i = 0; i < path->seg_count; i++) {
        const path_seg& s = path->segs[i];
        if (!s.is_curve) {
            pt2 a = mat_apply(m, s.p0), b = mat_apply(m, s.p3);
            add(a, first_row_at(a.y, lo, hi), b, first_row_at(b.y, lo, hi));
            continue;
        }
        pt2 prev = mat_apply(m, chord_point(s, 0));
        int64_t prev_row = first_row_at(prev.y, lo, hi);
        for (int k = 1; k <= 16; k++) {
            pt2 next = mat_apply(m, chord_point(s, k));
            int64_t next_row = first_row_at(next.y, lo, hi);
            add(prev, prev_row, next, next_row);
            prev = next;
            prev_row = next_row;
        }
    }
    return n;
}

}  // namespace

int xsec_cmp(const void* a, const void* b) {
    double xa = static_cast<const xsec*>(a)->x, xb = static_cast<const xsec*>(b)->x;
    return xa > xb ? 1 : xa < xb ? -1 : 0;
}

void blend_px(canvas* cv, int64_t x, int64_t y, double r, double g, double b, double opacity) {
    if (!(opacity > 0) || x < 0 || y < 0 || x >= cv->width || y >= cv->height) return;
    if (opacity > 1) opacity = 1;
    blend_index(cv, y * cv->width + x, r, g, b, opacity);
}

// Edges are sorted by their first row and kept in an active set, so a row
// costs only the edges that cross it. The crossings, their x values and the
// spans are those of a per-row pass over every segment.
void raster_fill(canvas* cv, const path_rec* path, const mat6& m, int nonzero, double r, double g,
                 double b, double opacity) {
    if (cv->clip_empty || !path || !path->segs || path->seg_count <= 0) return;
    if (!(opacity > 0)) return;
    dev_box box;
    path_bbox_dev(cv, path, m, &box);
    if (box.x1 <= box.x0 || box.y1 <= box.y0) return;

    // Only rows and columns inside the clip can change.
    int64_t lo = std::max<int64_t>({box.y0, cv->clip.y0, 0});
    int64_t hi = std::min<int64_t>({box.y1, cv->clip.y1, cv->height});
    int64_t col_lo = std::max<int64_t>(cv->clip.x0, 0);
    int64_t col_hi = std::min<int64_t>(cv->clip.x1, cv->width);
    if (lo >= hi || col_lo >= col_hi) return;

    int64_t bound = edge_bound(path);
    if (!reserve(s_edges, s_edge_cap, bound)) return;
    int64_t ne = collect_edges(path, m, lo, hi);
    if (ne == 0) return;
    if (!reserve(s_order, s_order_cap, ne) || !reserve(s_active, s_active_cap, ne) ||
        !reserve(s_merge, s_merge_cap, ne) || !reserve(s_row_start, s_row_cap, hi - lo + 1))
        return;

    // Counting sort by first row; equal rows keep path order.
    int64_t rows = hi - lo;
    std::fill(s_row_start, s_row_start + rows + 1, int64_t(0));
    for (int64_t i = 0; i < ne; i++) s_row_start[s_edges[i].r0 - lo + 1]++;
    for (int64_t k = 0; k < rows; k++) s_row_start[k + 1] += s_row_start[k];
    for (int64_t i = 0; i < ne; i++) s_order[s_row_start[s_edges[i].r0 - lo]++] = i;

    span_painter sp{cv, 0, double(col_lo), double(col_hi - 1), r, g, b, opacity > 1 ? 1 : opacity,
                    opacity >= 1, {to_byte(r * 255), to_byte(g * 255), to_byte(b * 255)}};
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
            std::swap(s_active_cap, s_merge_cap);
        }
        if (nact == 0) continue;

        // Crossings in path order, as many as the table holds.
        double t = sample_line(y);
        int64_t n = 0;
        for (int64_t i = 0; i < nact && n < kMaxCrossings; i++) {
            const edge& e = s_edges[s_active[i]];
            double x = e.xa + e.dx * (t - e.ya) / e.dy;
            // Infinite or overflowing coordinates can give no x at all; such a
            // crossing is dropped rather than sorted.
            if (x != x) continue;
            xs[n++] = xsec{x, e.dy > 0 ? 1 : -1};
        }
        if (n == 0) continue;
        sort_crossings(n);
        sp.y = y;
        paint_row(sp, n, nonzero, box.x1);
    }
}

}  // namespace sorvane
