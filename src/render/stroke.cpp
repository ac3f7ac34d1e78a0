// Stroking: every straight piece (a line, or one of the 16 chords of a
// cubic) becomes a filled device-space rectangle plus a round dot at each
// end, which gives round caps and joins everywhere. No dashes, no miters.
#include <algorithm>
#include <cmath>

#include "render/render.h"

namespace sorvane {
namespace {

// Paints the device pixels whose centres lie within h of (cx, cy), inside
// the clip, of the square trunc(c - h) .. trunc(c + h). The square is cut
// to the clip and the canvas before anything becomes an integer, so a huge
// radius costs no more than the canvas and a centre that is not a number
// paints nothing.
//
// On one row the test (j + 0.5 - cx)^2 + dy^2 <= h^2 only weakens as j moves
// away from cx (every rounding step is monotonic), so its columns form one
// run around the column nearest the centre: the run is found from there
// by binary search and painted, and pixels outside it are never visited.
void dot(canvas* cv, double cx, double cy, double h, double r, double g, double b, double opacity) {
    if (cv->clip_empty) return;
    double row_lo = std::max(std::trunc(cy - h), double(std::max<int64_t>(cv->clip.y0, 0)));
    double row_hi = std::min(std::trunc(cy + h), double(std::min<int64_t>(cv->clip.y1, cv->height) - 1));
    double col_lo = std::max(std::trunc(cx - h), double(std::max<int64_t>(cv->clip.x0, 0)));
    double col_hi = std::min(std::trunc(cx + h), double(std::min<int64_t>(cv->clip.x1, cv->width) - 1));
    if (!(row_lo <= row_hi) || !(col_lo <= col_hi)) return;
    const int64_t j_lo = int64_t(col_lo), j_hi = int64_t(col_hi);
    // The column whose centre is nearest cx, within the square.
    double near = std::floor(cx);
    const int64_t j_near = near <= col_lo ? j_lo : near >= col_hi ? j_hi : int64_t(near);
    const double h2 = h * h;
    for (int64_t i = int64_t(row_lo); i <= int64_t(row_hi); i++) {
        double dy = i + 0.5 - cy, dy2 = dy * dy;
        auto inside = [&](int64_t j) {
            double dx = j + 0.5 - cx;
            return dx * dx + dy2 <= h2;
        };
        // Rounding can leave the nearest centre one column off.
        int64_t j0 = -1;
        for (int64_t j = std::max(j_near - 1, j_lo); j <= std::min(j_near + 1, j_hi) && j0 < 0; j++)
            if (inside(j)) j0 = j;
        if (j0 < 0) continue;
        // The run's ends: a and e are inside, out is not.
        int64_t a = j0, out = j_lo - 1;
        while (a - out > 1) {
            int64_t m = out + (a - out) / 2;
            (inside(m) ? a : out) = m;
        }
        int64_t e = j0;
        out = j_hi + 1;
        while (out - e > 1) {
            int64_t m = e + (out - e) / 2;
            (inside(m) ? e : out) = m;
        }
        for (int64_t j = a; j <= e; j++) blend_px(cv, j, i, r, g, b, opacity);
    }
}

}  // namespace

void stroke_segment(canvas* cv, const mat6& m, double x0, double y0, double x1, double y1,
                    double width, double r, double g, double b, double opacity) {
    pt2 P = mat_apply(m, {x0, y0}), Q = mat_apply(m, {x1, y1});
    double dx = Q.x - P.x, dy = Q.y - P.y;
    double L = std::sqrt(dx * dx + dy * dy);
    // The user-space width scales by the mean of the matrix's two axis
    // scales; no stroke is thinner than one device pixel.
    double s1 = std::sqrt(m.a * m.a + m.b * m.b), s2 = std::sqrt(m.c * m.c + m.d * m.d);
    double h = width * 0.5 * (s1 + s2) * 0.5;
    if (h < 0.5) h = 0.5;
    if (L < 1e-6) {
        dot(cv, P.x, P.y, h, r, g, b, opacity);
        return;
    }
    double nx = -dy / L * h, ny = dx / L * h;
    // The body: a rectangle around the piece, filled in device space. Its
    // four segments live on the stack, so it never fails to be built.
    path_seg segs[4] = {};
    pt2 c[5] = {{P.x + nx, P.y + ny}, {Q.x + nx, Q.y + ny}, {Q.x - nx, Q.y - ny},
                {P.x - nx, P.y - ny}, {P.x + nx, P.y + ny}};
    for (int k = 0; k < 4; k++) {
        segs[k].p0 = c[k];
        segs[k].p3 = c[k + 1];
    }
    path_rec body;
    body.segs = segs;
    body.seg_count = 4;
    body.seg_cap = 4;
    const mat6 identity{1, 0, 0, 1, 0, 0};
    raster_fill(cv, &body, identity, 1, r, g, b, opacity);
    dot(cv, P.x, P.y, h, r, g, b, opacity);
    dot(cv, Q.x, Q.y, h, r, g, b, opacity);
}

void raster_stroke(canvas* cv, const path_rec* path, const mat6& m, double r, double g, double b,
                   double opacity) {
    if (cv->clip_empty || !path || !path->segs) return;
    double width = cv->line_width;
    for (int i = 0; i < path->seg_count; i++) {
        const path_seg& s = path->segs[i];
        if (!s.is_curve) {
            stroke_segment(cv, m, s.p0.x, s.p0.y, s.p3.x, s.p3.y, width, r, g, b, opacity);
            continue;
        }
        pt2 prev = cubic_point(s, 0);
        for (int k = 1; k <= 16; k++) {
            pt2 next = cubic_point(s, k);
            stroke_segment(cv, m, prev.x, prev.y, next.x, next.y, width, r, g, b, opacity);
            prev = next;
        }
    }
}

}  // namespace sorvane
