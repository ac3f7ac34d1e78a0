// The image drawing rule written out pixel by pixel with blend_px: the
// oracle of the drawing tests and the baseline of the image benchmark.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "render/render.h"

namespace sorvane {

// RGBA samples px (iw x ih) and an optional soft mask over the unit square
// under m.
inline void reference_draw(canvas* cv, const mat6& m, int iw, int ih, const uint8_t* px, const uint8_t* mask,
                           double opacity) {
    double xs[2] = {m.e, m.a + m.c + m.e}, ys[2] = {m.f, m.b + m.d + m.f};
    int64_t x0 = std::lround(std::min(xs[0], xs[1])), x1 = std::lround(std::max(xs[0], xs[1]));
    int64_t y0 = std::lround(std::min(ys[0], ys[1])), y1 = std::lround(std::max(ys[0], ys[1]));
    for (int64_t i = y0; i < y1; i++)
        for (int64_t j = x0; j < x1; j++) {
            if (j < 0 || i < 0 || j >= cv->width || i >= cv->height) continue;
            if (!(cv->clip.x0 <= j + 0.5 && j + 0.5 < cv->clip.x1 && cv->clip.y0 <= i + 0.5 && i + 0.5 < cv->clip.y1))
                continue;
            int64_t sc = std::min<int64_t>((j - x0) * iw / (x1 - x0), iw - 1);
            int64_t sr = std::min<int64_t>((i - y0) * ih / (y1 - y0), ih - 1);
            const uint8_t* s = px + (sr * iw + sc) * 4;
            double op = s[3] / 255.0 * opacity;
            if (mask) op *= mask[sr * iw + sc] / 255.0;
            blend_px(cv, j, i, s[0] / 255.0, s[1] / 255.0, s[2] / 255.0, op);
        }
}

}  // namespace sorvane
