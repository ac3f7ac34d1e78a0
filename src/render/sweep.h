// The crossing sweep the whole-pixel fill (fill.cpp) and the coverage fill
// (coverage.cpp) share: the same edges from the same flattened chords, the
// same sorted crossings per sample line, only painted differently.
#pragma once

#include <cstdint>

#include "render/raster.h"

namespace sorvane {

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
