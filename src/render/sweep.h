// The crossing sweep the whole-pixel fill (fill.cpp) and the coverage fill
// (coverage.cpp) share: the same edges from the same flattened chords, the
// same sorted crossings per sample line, only painted differently.
#pragma once

#include <cstdint>
#include <cstring>

#include "render/raster.h"

namespace sorvane {

// Sets the n bytes (1-48) at p to v with overlapping word stores that never
// leave the run: eight bytes a store, the last one ending at p + n.
inline void fill_run(uint8_t* p, uint8_t v, int64_t n) {
    uint64_t w = 0x0101010101010101ull * v;
    if (n >= 8) {
        for (int64_t i = 0; i + 8 < n; i += 8) std::memcpy(p + i, &w, 8);
        std::memcpy(p + n - 8, &w, 8);
    } else if (n >= 4) {
        std::memcpy(p, &w, 4);
        std::memcpy(p + n - 4, &w, 4);
    } else {
        p[0] = p[n / 2] = p[n - 1] = v;
    }
}

// len opaque pixels of gray v at px (three bytes each) and pa (their
// alpha): three equal bytes per pixel are one run of bytes. The short spans
// of glyphs go in word stores without a call; longer ones to memset.
inline void opaque_gray_run(uint8_t* px, uint8_t* pa, uint8_t v, int64_t len) {
    if (len > 16) {
        std::memset(px, v, size_t(len) * 3);
        std::memset(pa, 255, size_t(len));
    } else {
        fill_run(px, v, len * 3);
        fill_run(pa, 255, len);
    }
}

// n pixels of colour rgb at px (three bytes each): eight pixels a time as
// three words of the repeating pattern, the rest byte by byte.
inline void opaque_rgb_run(uint8_t* px, const uint8_t rgb[3], int64_t n) {
    int64_t k = 0;
    if (n >= 8) {
        uint8_t pat[24];
        for (int j = 0; j < 24; j += 3) std::memcpy(pat + j, rgb, 3);
        uint64_t w[3];
        std::memcpy(w, pat, 24);
        for (; k + 8 <= n; k += 8) std::memcpy(px + k * 3, w, 24);
    }
    for (; k < n; k++) std::memcpy(px + k * 3, rgb, 3);
}

// Takes the sorted crossings of each row a sweep reaches, rows increasing;
// rows without crossings are skipped. xs is valid during the call only.
struct crossing_rows {
    virtual void row(int64_t y, const xsec* xs, int64_t n) = 0;
};

// The render call's scratch, or a new one held by *own (a canvas made
// without one, as tests make); null when there is no memory.
fill_scratch* call_scratch(canvas* cv, fill_scratch_ptr* own);
// The device box a fill of flat under m may touch (path_bbox_dev's).
void fill_box(const canvas* cv, const flat_path& flat, const mat6& m, dev_box* out);
// The crossings of flat under m on the sample lines of rows [lo, hi)
// (sample_line(y) in the space of m), handed to out; work is charged as a
// fill charges it, and nothing is swept once it runs out. Cubics are cut
// into aa_chords(device) chords each, device being the matrix to pixels.
void sweep_rows(canvas* cv, fill_scratch* f, const flat_path& flat, const mat6& m, const mat6& device, int64_t lo,
                int64_t hi, crossing_rows* out);
// The coverage rasteriser's row tables in f, room for n values each:
// the running-sum accumulator and the row's coverage bytes. False without
// memory.
bool scratch_cover(fill_scratch* f, int64_t n, int32_t** acc, uint8_t** row);
// The soft clip made last with a render call's scratch, for the next W of
// the same path under the same matrix from the same clip on a canvas of
// the same size: a chart clips each of its lines to one axes box, and the
// clip is made once instead of once a line.
struct clip_memo {
    clip_ref from;  // the clip it narrowed; null: the whole canvas
    int width = 0, height = 0;
    mat6 m{};
    int nonzero = 0;
    std::vector<path_seg> segs;
    clip_ref result;  // null: nothing kept
};
// f's memo; null without a scratch.
clip_memo* scratch_clip_memo(fill_scratch* f);

// The coverage bytes of a row from its accumulator (sums of 1/256 pixel
// steps over the four sample lines): out[k] is the running sum of
// acc[0..k] scaled to 0-255, rounded to the nearest; acc[0..n) is cleared.
void cover_sums(int32_t* acc, uint8_t* out, int64_t n);
// raster_coverage for sinks that take a row in several calls: runs of a
// row come with x increasing, and runs of zero coverage are left out.
void raster_coverage_runs(canvas* cv, const path_rec* path, const mat6& m, int nonzero, coverage_sink* sink);
// Pixels x0 .. x1 - 1 of row y (inside the canvas) blended as blend_px
// blends them at opacity a times their coverage cover[x - x0], and times
// clip[x - x0] too where clip is not null; coverage 0 passes a pixel over.
void blend_cover(canvas* cv, int64_t y, int64_t x0, int64_t x1, const uint8_t* cover, const uint8_t* clip, double r,
                 double g, double b, double a);
// raster_fill_flat with anti-aliasing (coverage.cpp).
void cover_fill(canvas* cv, const flat_path& flat, const mat6& m, int nonzero, double r, double g, double b,
                double opacity);

}  // namespace sorvane
