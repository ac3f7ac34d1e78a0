// Matrices, paths and path bounds. Paths stay in the coordinates they were
// built in (user space, glyph space); consumers map them point by point
// through a matrix. A cubic is always read as 16 chords, never adaptively.
#include <cmath>
#include <cstdlib>

#include "render/render.h"

namespace sorvane {

bool path_reserve(path_rec* path, int64_t need) {
    if (need <= path->seg_cap) return true;
    int64_t cap = path->seg_cap;
    do cap = cap > 0 ? cap * 2 : 64;
    while (cap < need && cap <= 0x7fffffff);
    if (cap > 0x7fffffff) return false;
    void* p = std::realloc(path->segs, size_t(cap) * sizeof(path_seg));
    if (!p) return false;
    path->segs = static_cast<path_seg*>(p);
    path->seg_cap = int(cap);
    return true;
}

namespace {

// Appends one segment. A growth that fails drops the segment and leaves
// the current point alone.
bool push_seg(path_rec* path, const path_seg& seg) {
    if (!path_reserve(path, int64_t(path->seg_count) + 1)) return false;
    path->segs[path->seg_count++] = seg;
    return true;
}

}  // namespace

void mat_mult(mat6* out, const mat6& A, const mat6& B) {
    mat6 r;
    r.a = A.a * B.a + A.c * B.b;
    r.b = A.b * B.a + A.d * B.b;
    r.c = A.a * B.c + A.c * B.d;
    r.d = A.b * B.c + A.d * B.d;
    r.e = A.a * B.e + A.c * B.f + A.e;
    r.f = A.b * B.e + A.d * B.f + A.f;
    *out = r;
}

void path_line(path_rec* path, double x, double y) {
    if (!path->has_cur) {
        path->cur_x = path->start_x = x;
        path->cur_y = path->start_y = y;
        path->seg_count = 0;
        path->has_cur = 1;
        return;
    }
    path_seg s{};
    s.p0 = {path->cur_x, path->cur_y};
    s.p3 = {x, y};
    s.is_curve = 0;
    if (!push_seg(path, s)) return;
    path->cur_x = x;
    path->cur_y = y;
}

void path_polygon(path_rec* path, const pt2* pts, size_t n) {
    path->cur_x = path->start_x = pts[0].x;
    path->cur_y = path->start_y = pts[0].y;
    path->has_cur = 1;
    if (!path_reserve(path, int64_t(path->seg_count) + int64_t(n))) {
        // Short of memory: one at a time, each growth tried again.
        for (size_t i = 1; i < n; i++) path_line(path, pts[i].x, pts[i].y);
        path_line(path, pts[0].x, pts[0].y);
        return;
    }
    path_seg* out = path->segs + path->seg_count;
    for (size_t i = 1; i <= n; i++) out[i - 1] = path_seg{pts[i - 1], {}, {}, pts[i < n ? i : 0], 0};
    path->seg_count += int(n);
}

void path_cubic(path_rec* path, double x1, double y1, double x2, double y2, double x3, double y3) {
    // A curve without a current point starts at its own first control point.
    if (!path->has_cur) {
        path->cur_x = path->start_x = x1;
        path->cur_y = path->start_y = y1;
        path->seg_count = 0;
        path->has_cur = 1;
    }
    path_seg s;
    s.p0 = {path->cur_x, path->cur_y};
    s.p1 = {x1, y1};
    s.p2 = {x2, y2};
    s.p3 = {x3, y3};
    s.is_curve = 1;
    if (!push_seg(path, s)) return;
    path->cur_x = x3;
    path->cur_y = y3;
}

void path_end(path_rec* path) {
    path->seg_count = 0;
    path->has_cur = 0;
}

void path_free(path_rec* path) {
    std::free(path->segs);
    path->segs = nullptr;
    path->seg_count = 0;
    path->seg_cap = 0;
    path->has_cur = 0;
}

pt2 cubic_point(const path_seg& s, int k) { return curve_point(s, k, 16); }

// Device pixels touched by the path's points (control points included, the
// curve itself not flattened), limited to the canvas. One pixel is added
// past the maximum so that a point on a pixel's far edge still counts.
void path_bbox_dev(const canvas* cv, const path_rec* path, const mat6& m, dev_box* out) {
    double minx = 1e30, miny = 1e30, maxx = -1e30, maxy = -1e30;
    auto add = [&](pt2 p) {
        pt2 d = mat_apply(m, p);
        // A coordinate that is not a number takes no part in the box.
        if (d.x < minx) minx = d.x;
        if (d.x > maxx) maxx = d.x;
        if (d.y < miny) miny = d.y;
        if (d.y > maxy) maxy = d.y;
    };
    int n = path->segs ? path->seg_count : 0;
    for (int i = 0; i < n; i++) {
        const path_seg& s = path->segs[i];
        add(s.p0);
        add(s.p3);
        if (s.is_curve) {
            add(s.p1);
            add(s.p2);
        }
    }
    if (n <= 0) add({0, 0});
    double x0 = std::fmax(0.0, std::floor(minx)), y0 = std::fmax(0.0, std::floor(miny));
    double x1 = std::fmin(double(cv->width), std::ceil(maxx) + 1);
    double y1 = std::fmin(double(cv->height), std::ceil(maxy) + 1);
    out->x1 = to_pixel_bound(x1);
    out->y1 = to_pixel_bound(y1);
    // An empty box collapses onto its far corner.
    bool empty = x1 <= x0 || y1 <= y0;
    out->x0 = empty ? out->x1 : to_pixel_bound(x0);
    out->y0 = empty ? out->y1 : to_pixel_bound(y0);
}

}  // namespace sorvane
