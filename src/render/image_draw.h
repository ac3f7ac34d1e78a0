// What the two image drawers share: the map from device pixel centres to
// the image's unit square, the walk over a row's clipped columns, and the
// filtered drawer used where the paths painted now are anti-aliased
// (aa_paths: graphics, or text in a Type 3 glyph; image_filter.cpp).
#pragma once

#include <algorithm>
#include <cstdint>

#include "render/render.h"

namespace sorvane {

// Device pixel centre (x, y) to the image's unit square: u across, v up.
// The image covers 0 <= u < 1 and 0 < v <= 1 (its first row at the top,
// v = 1); the inside test is made on u and v themselves, so that an image
// of 1e300 pixels keeps the rounding of its edges.
struct sample_map {
    double ua, uc, ue;  // u = ua * x + uc * y + ue
    double va, vc, ve;  // v = va * x + vc * y + ve
};

inline bool inside(double u, double v) { return u >= 0 && u < 1 && v > 0 && v <= 1; }

// Hands f(j0, j1) the parts of columns [lo, hi) of row i that the clip
// keeps: the whole range under a rectangular clip (already in the box).
template <class F>
void clip_row(const canvas* cv, int64_t i, int64_t lo, int64_t hi, F&& f) {
    const clip_mask* c = cv->clip_spans;
    if (!c) {
        if (lo < hi) f(lo, hi);
        return;
    }
    if (i < c->box.y0 || i >= c->box.y1) return;
    size_t r = size_t(i - c->box.y0);
    for (int32_t q = c->row_start[r]; q < c->row_start[r + 1]; q += 2) {
        int64_t a = std::max<int64_t>(c->spans[size_t(q)], lo), e = std::min<int64_t>(c->spans[size_t(q) + 1], hi);
        if (a < e) f(a, e);
    }
}

// The user rectangle [0, uw] x [0, uh] under m as the drawers see it.
struct image_place {
    mat6 m;         // the CTM
    double uw, uh;  // the rectangle's size in user space
    sample_map sm;  // device pixel centres to the unit square
    dev_box box;    // device pixels it may touch, within canvas and clip
};

// For the filtered drawer, an image whose edges run along device rows
// and columns (no rotation but quarter turns, no skew) is widened to the
// pixel edges that hold it, as the peers draw such images (measured on
// reportlab-images.pdf at 40 dpi: 10 times closer to MuPDF's page and 3.6
// times closer to poppler's than with area-covered edges): abutting strips
// of one picture then meet without a seam of half-covered pixels, and a
// page-filling image fills the page.
// Returns m with the widened axes; the user rectangle is [0, uw] x [0, uh].
mat6 grid_fit(const mat6& m, double uw, double uh);

// Draws RGBA pixels (iw x ih) and an optional mask plane (mw x mh) at
// place, filtered (bilinearly when interpolate): see image_filter.cpp.
// Nothing without memory.
void draw_filtered(canvas* cv, const image_place& place, int iw, int ih, const uint8_t* pixels, const uint8_t* mask,
                   int mw, int mh, double opacity, bool interpolate);

}  // namespace sorvane
