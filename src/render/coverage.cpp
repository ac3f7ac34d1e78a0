// Anti-aliased fills: how much of each pixel a path covers, from 4 sample
// lines per pixel row with exact horizontal coverage along each. Sample
// lines rather than accumulated signed areas: each line's crossings go
// through the whole-pixel fill's own sort and nonzero / even-odd span walk,
// so both rules stay exact where subpaths overlap or cut holes, which a
// signed area cannot tell (two coincident outlines would count twice).
// Along a line each span adds its exact x overlap, in 1/256 pixel steps,
// to a running-sum accumulator; the lines sit at the centres of four
// bands, which integrates an edge running straight across a band exactly.
// Four lines, not sixteen: each line costs a sweep of its own, and with
// four our pages already lie nearer MuPDF than Poppler does (the peers
// test). All integer after the crossings, so every machine gives the same
// bytes.
#include <algorithm>
#include <cstring>

#include <emmintrin.h>

#include "render/render.h"
#include "render/sweep.h"

namespace sorvane {
namespace {

// Sample lines per pixel row (a power of two, so that scaling device y by
// it is exact), and x steps per pixel.
constexpr int kSubShift = 2;
constexpr int64_t kSub = int64_t(1) << kSubShift;
constexpr int kFracShift = 8;
constexpr int64_t kFrac = int64_t(1) << kFracShift;
// A pixel wholly inside: every line's span covers its whole width.
constexpr int32_t kFull = int32_t(kSub * kFrac);

// One pixel row's coverage as the sweep reaches its sample lines. A span
// [xs, xe) adds F(xs) - F(xe), F(x) being the coverage of [x, infinity):
// 1 - frac(x) in the pixel of x and 1 in every pixel right of it, which in
// a running sum is two entries. Within a line the spans are disjoint, so
// every prefix of the sum, and every entry, stays within 0 .. kFull
// (and within -kFull .. kFull part way through a row), whatever number of
// edges cross a pixel.
struct cover_rows : crossing_rows {
    int32_t* acc;         // accumulator of columns col_lo .. col_lo + n + 1
    uint8_t* out;         // the row's coverage bytes
    int64_t col_lo, n;    // the columns that can be covered: col_lo .. col_lo + n - 1
    int nonzero;
    double x_end;         // where an outline left open runs to
    coverage_sink* sink;
    bool split;           // the sink takes a row in runs, zeros left out
    double x_lo, x_hi;    // col_lo and col_lo + n
    int64_t q_lo;         // col_lo in 1/256 steps
    int32_t* touched;     // accumulator entries changed in this row, unsorted
    int64_t touched_cap;  // room in touched that can still lead to runs
    int64_t cur = -1;     // the pixel row accumulating; -1: none yet
    int64_t k_lo = 0, k_hi = 0;  // accumulator entries touched (half-open)
    int64_t nt = 0;       // entries in touched
    bool overflow = false;  // touched ran out of room this row

    // A span of one sample line, cut to the columns [x_lo, x_hi] first:
    // infinite crossings become the ends of the range. Its start adds the
    // coverage of [xs, infinity), its end takes off that of [xe, infinity);
    // xs < xe, so the start's entries come first and bound k_lo, the end's
    // bound k_hi.
    void span(double xs, double xe) {
        if (!(xs > x_lo)) xs = x_lo;
        if (!(xe < x_hi)) xe = x_hi;
        if (!(xs < xe)) return;
        int64_t qs = int64_t(xs * double(kFrac)) - q_lo, qe = int64_t(xe * double(kFrac)) - q_lo;
        int64_t js = qs >> kFracShift, je = qe >> kFracShift;
        int32_t fs = int32_t(qs & (kFrac - 1)), fe = int32_t(qe & (kFrac - 1));
        acc[js] += int32_t(kFrac) - fs;
        acc[js + 1] += fs;
        acc[je] -= int32_t(kFrac) - fe;
        acc[je + 1] -= fe;
        k_lo = std::min(k_lo, js);
        k_hi = std::max(k_hi, je + 2);
        if (nt + 4 <= touched_cap) {
            touched[nt] = int32_t(js);
            touched[nt + 1] = int32_t(js + 1);
            touched[nt + 2] = int32_t(je);
            touched[nt + 3] = int32_t(je + 1);
            nt += 4;
        } else {
            overflow = true;
        }
    }
    void row(int64_t y, const xsec* xs, int64_t count) override {
        int64_t py = y >> kSubShift;
        if (py != cur) {
            flush();
            cur = py;
        }
        if (!nonzero) {
            // Even-odd: pairs of crossings; an odd last one takes no part.
            for (int64_t i = 0; i + 1 < count; i += 2) span(xs[i].x, xs[i + 1].x);
            return;
        }
        nonzero_spans(xs, count, x_end, [&](double a, double e) { span(a, e); });
    }
    static uint8_t byte_of(int32_t s) { return uint8_t((s * 255 + kFull / 2) >> (kSubShift + kFracShift)); }
    // Hands the row on and clears what it touched: every column from the
    // first entry touched to the last, or, where the sink takes runs and
    // few entries were touched across a wide row (a chart's line), only
    // the runs between touched entries, whose coverage is constant, that
    // cover anything. Both give each pixel the same value.
    void flush() {
        if (cur >= 0 && k_lo < k_hi) {
            if (split && !overflow && nt * 8 < k_hi - k_lo)
                flush_runs();
            else
                flush_dense();
        }
        k_lo = n + 2;
        k_hi = 0;
        nt = 0;
        overflow = false;
    }
    void flush_dense() {
        cover_sums(acc + k_lo, out + k_lo, k_hi - k_lo);
        int64_t end = std::min(k_hi, n);
        if (end > k_lo) sink->row_cover(cur, col_lo + k_lo, end - k_lo, out + k_lo);
    }
    void flush_runs() {
        std::sort(touched, touched + nt);
        int32_t s = 0;
        for (int64_t i = 0; i < nt;) {
            int64_t k = touched[i];
            while (i < nt && touched[i] == k) i++;
            s += acc[k];
            acc[k] = 0;
            int64_t end = std::min(i < nt ? int64_t(touched[i]) : k_hi, n);
            uint8_t v = byte_of(s);
            if (v == 0 || end <= k) continue;
            std::memset(out + k, v, size_t(end - k));
            sink->row_cover(cur, col_lo + k, end - k, out + k);
        }
    }
};

}  // namespace

void cover_sums(int32_t* acc, uint8_t* out, int64_t n) {
    // Four columns at a time: the running sum within the four by two
    // shifted adds, the sum so far carried in from the left, and the byte
    // rule as s * 256 - s + kFull / 2 shifted right (exact in 32 bits:
    // s is at most kFull).
    const __m128i half = _mm_set1_epi32(kFull / 2);
    __m128i carry = _mm_setzero_si128();
    int64_t k = 0;
    for (; k + 4 <= n; k += 4) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(acc + k));
        v = _mm_add_epi32(v, _mm_slli_si128(v, 4));
        v = _mm_add_epi32(v, _mm_slli_si128(v, 8));
        v = _mm_add_epi32(v, carry);
        carry = _mm_shuffle_epi32(v, 0xFF);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(acc + k), _mm_setzero_si128());
        __m128i t = _mm_add_epi32(_mm_sub_epi32(_mm_slli_epi32(v, 8), v), half);
        t = _mm_srai_epi32(t, kSubShift + kFracShift);
        t = _mm_packs_epi32(t, t);
        t = _mm_packus_epi16(t, t);
        int32_t four = _mm_cvtsi128_si32(t);
        std::memcpy(out + k, &four, 4);
    }
    int32_t s = _mm_cvtsi128_si32(carry);
    for (; k < n; k++) {
        s += acc[k];
        acc[k] = 0;
        out[k] = cover_rows::byte_of(s);
    }
}

namespace {

// Sweeps flat under m on the sample lines of the rows its box shares with
// the clip's box and the canvas, handing each pixel row's coverage to sink.
void cover_core(canvas* cv, const flat_path& flat, const mat6& m, int nonzero, coverage_sink* sink, bool split) {
    const path_rec* path = flat.path;
    if (cv->clip_empty || !path || !path->segs || path->seg_count <= 0 || cv->work_left <= 0) return;
    dev_box box;
    fill_box(cv, flat, m, &box);
    int64_t lo = std::max<int64_t>({box.y0, cv->clip.y0, 0});
    int64_t hi = std::min<int64_t>({box.y1, cv->clip.y1, cv->height});
    int64_t col_lo = std::max<int64_t>({box.x0, cv->clip.x0, 0});
    int64_t col_hi = std::min<int64_t>({box.x1, cv->clip.x1, cv->width});
    if (lo >= hi || col_lo >= col_hi) return;
    fill_scratch_ptr own;
    fill_scratch* f = call_scratch(cv, &own);
    int32_t* acc = nullptr;
    uint8_t* out = nullptr;
    int64_t n = col_hi - col_lo;
    // One table: the accumulator, then the touched entries that can still
    // lead to runs (see touched_cap below).
    int64_t room = split ? (n + 1) / 8 : 0;
    if (!f || !scratch_cover(f, n + 2 + room, &acc, &out)) return;
    std::fill(acc, acc + n + 2, 0);
    cover_rows rows;
    rows.acc = acc;
    rows.out = out;
    rows.col_lo = col_lo;
    rows.n = n;
    rows.nonzero = nonzero;
    rows.x_end = double(box.x1);
    rows.sink = sink;
    rows.split = split;
    rows.x_lo = double(col_lo);
    rows.x_hi = double(col_lo + n);
    rows.q_lo = col_lo * kFrac;
    rows.touched = acc + n + 2;
    // flush takes runs only for nt * 8 < k_hi - k_lo <= n + 2 entries
    // touched: a row that touches more goes dense anyway, so entries past
    // (n + 1) / 8 need no room (a glyph's narrow rows record none).
    rows.touched_cap = room;
    rows.k_lo = n + 2;
    // Device y scaled by kSub, exactly: sample line s of that space lies in
    // pixel row s / kSub, at s % kSub quarters plus 0.125 (and 0.00025).
    const mat6 sub{m.a, m.b * double(kSub), m.c, m.d * double(kSub), m.e, m.f * double(kSub)};
    sweep_rows(cv, f, flat, sub, m, lo * kSub, hi * kSub, &rows);
    rows.flush();
}

// What a fill paints coverage with: its colour and opacity, under the
// clip's runs and coverage.
struct cover_painter : coverage_sink {
    canvas* cv;
    double r, g, b, a;
    bool opaque;  // a == 1 in the Normal mode without a soft mask
    uint8_t rgb[3];
    int64_t pixels = 0;

    // Pixels x0 .. x1 - 1 of row y wholly covered, opaque: the bytes are
    // written as they stand, a gray in one run of bytes.
    void solid(int64_t y, int64_t x0, int64_t x1) {
        int64_t i = y * cv->width + x0, n = x1 - x0;
        uint8_t* px = cv->rgb + i * 3;
        if (rgb[0] == rgb[1] && rgb[1] == rgb[2]) {
            opaque_gray_run(px, cv->alpha + i, rgb[0], n);
            return;
        }
        std::memset(cv->alpha + i, 255, size_t(n));
        opaque_rgb_run(px, rgb, n);
    }
    // Pixels x0 .. x1 - 1 of the row, inside the clip's runs; cover[x - cx0]
    // is the fill's coverage of column x, clip_row[x - clip.x0] the clip's.
    // Opaque, the wholly covered stretches are written as they stand; the
    // rest go to blend_cover a stretch at a time.
    void run(int64_t y, int64_t x0, int64_t x1, const uint8_t* cover, int64_t cx0, const uint8_t* clip_row) {
        pixels += x1 - x0;
        int64_t clip_x0 = cv->clip.x0;
        auto whole = [&](int64_t x) { return cover[x - cx0] == 255 && (!clip_row || clip_row[x - clip_x0] == 255); };
        if (!opaque) {
            blend_cover(cv, y, x0, x1, cover + (x0 - cx0), clip_row ? clip_row + (x0 - clip_x0) : nullptr, r, g, b, a);
            return;
        }
        for (int64_t x = x0; x < x1;) {
            int64_t e = x;
            // Without a soft clip the inside of a shape goes eight columns
            // a test.
            uint64_t w;
            if (!clip_row)
                while (e + 8 <= x1 && (std::memcpy(&w, cover + (e - cx0), 8), w == ~uint64_t(0))) e += 8;
            while (e < x1 && whole(e)) e++;
            if (e > x) solid(y, x, e);
            x = e;
            while (e < x1 && !whole(e)) e++;
            if (e > x)
                blend_cover(cv, y, x, e, cover + (x - cx0), clip_row ? clip_row + (x - clip_x0) : nullptr, r, g, b, a);
            x = e;
        }
    }
    void row_cover(int64_t y, int64_t x0, int64_t n, const uint8_t* cover) override {
        const clip_mask* clip = cv->clip_spans;
        if (!clip) {
            run(y, x0, x0 + n, cover, x0, nullptr);
            return;
        }
        const uint8_t* clip_row = clip_cover_row(cv, y);
        size_t row = size_t(y - clip->box.y0);
        const int32_t* sp = clip->spans.data();
        for (int32_t i = clip->row_start[row]; i < clip->row_start[row + 1]; i += 2) {
            int64_t a0 = std::max<int64_t>(x0, sp[i]), a1 = std::min<int64_t>(x0 + n, sp[i + 1]);
            if (a0 < a1) run(y, a0, a1, cover, x0, clip_row);
        }
    }
};

}  // namespace

void raster_coverage(canvas* cv, const path_rec* path, const mat6& m, int nonzero, coverage_sink* sink) {
    cover_core(cv, flat_path{path, nullptr, nullptr, 0}, m, nonzero, sink, false);
}

void raster_coverage_runs(canvas* cv, const path_rec* path, const mat6& m, int nonzero, coverage_sink* sink) {
    cover_core(cv, flat_path{path, nullptr, nullptr, 0}, m, nonzero, sink, true);
}

namespace {

cover_painter painter_of(canvas* cv, double r, double g, double b, double opacity) {
    cover_painter p;
    p.cv = cv;
    p.r = r;
    p.g = g;
    p.b = b;
    p.a = opacity > 1 ? 1 : opacity;
    p.opaque = opacity >= 1 && paints_over(cv);
    opaque_bytes(r, g, b, p.rgb);
    return p;
}

// Keeps the coverage rows of a mask's own raster, w bytes a row.
struct mask_sink : coverage_sink {
    uint8_t* out;
    int64_t w;
    void row_cover(int64_t y, int64_t x0, int64_t n, const uint8_t* cover) override {
        std::memcpy(out + y * w + x0, cover, size_t(n));
    }
};

// Side of the square a mask's box is looked for in: a glyph larger than
// this is no glyph worth keeping.
constexpr int64_t kMaskSpan = int64_t(1) << 16;

}  // namespace

void cover_fill(canvas* cv, const flat_path& flat, const mat6& m, int nonzero, double r, double g, double b,
                double opacity) {
    if (!(opacity > 0)) return;
    cover_painter p = painter_of(cv, r, g, b, opacity);
    cover_core(cv, flat, m, nonzero, &p, true);
    // Every 16 pixels painted cost a unit, as in the whole-pixel fill.
    charge_work(cv, p.pixels / 16);
}

bool cover_mask_box(const flat_path& flat, const mat6& m, dev_box* out) {
    // fill_box cuts the box to a canvas from (0, 0): the matrix is moved to
    // the middle of one, by a whole number of pixels so that its fraction
    // stays as it is.
    canvas square;
    square.width = square.height = int(kMaskSpan);
    const double mid = double(kMaskSpan / 2);
    mat6 moved = m;
    moved.e += mid;
    moved.f += mid;
    dev_box b;
    fill_box(&square, flat, moved, &b);
    if (b.x1 <= b.x0 || b.y1 <= b.y0 || b.x0 <= 0 || b.y0 <= 0 || b.x1 >= kMaskSpan || b.y1 >= kMaskSpan)
        return false;
    // One pixel more on the left and top: the box's floor of the least
    // coordinate may fall either way once the mask is moved to its own raster.
    *out = dev_box{b.x0 - 1 - kMaskSpan / 2, b.y0 - 1 - kMaskSpan / 2, b.x1 - kMaskSpan / 2, b.y1 - kMaskSpan / 2};
    return true;
}

void raster_cover_mask(canvas* cv, const flat_path& flat, const mat6& m, dev_box* box, uint8_t* cover) {
    int64_t w = box->x1 - box->x0, h = box->y1 - box->y0;
    std::memset(cover, 0, size_t(w * h));
    // The mask's own raster: the box's pixels, no clip; the page's scratch
    // and work.
    canvas own;
    own.width = int(w);
    own.height = int(h);
    own.clip = {0, 0, w, h};
    own.fill = cv->fill;
    own.work_left = cv->work_left;
    mat6 moved = m;
    moved.e -= double(box->x0);
    moved.f -= double(box->y0);
    mask_sink sink;
    sink.out = cover;
    sink.w = w;
    cover_core(&own, flat, moved, 1, &sink, false);
    cv->work_left = own.work_left;
    // Cut to the pixels covered at all, rows moved up in place.
    int64_t x0 = w, x1 = 0, y0 = h, y1 = 0;
    for (int64_t y = 0; y < h; y++) {
        const uint8_t* row = cover + y * w;
        int64_t a = 0, e = w;
        while (a < e && !row[a]) a++;
        while (e > a && !row[e - 1]) e--;
        if (a == e) continue;
        x0 = std::min(x0, a);
        x1 = std::max(x1, e);
        y0 = std::min(y0, y);
        y1 = y + 1;
    }
    if (x0 >= x1) {
        *box = dev_box{box->x0, box->y0, box->x0, box->y0};
        return;
    }
    int64_t cw = x1 - x0;
    for (int64_t y = y0; y < y1; y++) std::memmove(cover + (y - y0) * cw, cover + y * w + x0, size_t(cw));
    *box = dev_box{box->x0 + x0, box->y0 + y0, box->x0 + x1, box->y0 + y1};
}

void paint_cover_mask(canvas* cv, const uint8_t* cover, const dev_box& at, double r, double g, double b,
                      double opacity) {
    if (!(opacity > 0) || cv->clip_empty || cv->work_left <= 0) return;
    int64_t w = at.x1 - at.x0;
    int64_t lo = std::max<int64_t>({at.y0, cv->clip.y0, 0});
    int64_t hi = std::min<int64_t>({at.y1, cv->clip.y1, cv->height});
    int64_t c0 = std::max<int64_t>({at.x0, cv->clip.x0, 0});
    int64_t c1 = std::min<int64_t>({at.x1, cv->clip.x1, cv->width});
    if (lo >= hi || c0 >= c1) return;
    cover_painter p = painter_of(cv, r, g, b, opacity);
    for (int64_t y = lo; y < hi; y++) p.row_cover(y, c0, c1 - c0, cover + (y - at.y0) * w + (c0 - at.x0));
    // A unit a row, and one for every 16 pixels painted, as a fill pays.
    charge_work(cv, hi - lo + p.pixels / 16);
}

}  // namespace sorvane
