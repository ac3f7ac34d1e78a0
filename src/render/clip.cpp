// Rectangular clipping: a clip path narrows the canvas clip to its device
// bounding box, whatever its shape or fill rule. Each clip saves the
// rectangle it replaces (64 deep); Q restores one.
#include "render/render.h"

namespace sorvane {

void clip_push(canvas* cv, const path_rec* path, const mat6& m) {
    // Past 64 saved rectangles the clip still narrows but is not saved.
    if (cv->clip_depth < 64) cv->clip_stack[cv->clip_depth++] = cv->clip;
    if (!path || !path->segs || path->seg_count <= 0) return;
    dev_box box;
    path_bbox_dev(cv, path, m, &box);
    dev_box& c = cv->clip;
    if (box.x0 > c.x0) c.x0 = box.x0;
    if (box.y0 > c.y0) c.y0 = box.y0;
    if (box.x1 < c.x1) c.x1 = box.x1;
    if (box.y1 < c.y1) c.y1 = box.y1;
    if (c.x0 >= c.x1 || c.y0 >= c.y1) cv->clip_empty = 1;
}

void clip_pop(canvas* cv) {
    if (cv->clip_depth <= 0) return;
    cv->clip = cv->clip_stack[--cv->clip_depth];
    const dev_box& c = cv->clip;
    cv->clip_empty = (c.x0 >= c.x1 || c.y1 <= c.y0) ? 1 : 0;
}

}  // namespace sorvane
