// Transparency groups and soft masks (ISO 32000-1 11.4, 11.6.5, 11.6.6). A
// form with /Group << /S /Transparency >> is drawn into a buffer of its own
// covering its /BBox on the device (colour and alpha; transparent for an
// isolated group, a copy of what lies below for a non-isolated one), then
// composited with the opacity, blend mode and soft mask in force where it
// is painted. A soft mask's group is drawn the same way once, at gs, and
// becomes one opacity factor per pixel of the canvas.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "render/render.h"

namespace sorvane {
namespace {

struct free_deleter {
    void operator()(uint8_t* p) const noexcept { std::free(p); }
};

// The device box of the form's /BBox under ctm, within the canvas; empty
// when there is no usable box.
dev_box bbox_box(const canvas* cv, const pdf_value& form, const mat6& ctm) {
    dev_box none{0, 0, 0, 0};
    const pdf_value* b = value_get(form, "BBox");
    if (!b || b->kind != value_kind::array || b->items.size() != 4) return none;
    double v[4];
    for (int k = 0; k < 4; k++) {
        if (b->items[size_t(k)].kind != value_kind::number) return none;
        v[k] = b->items[size_t(k)].number;
    }
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (int k = 0; k < 4; k++) {
        pt2 p = mat_apply(ctm, pt2{v[k & 1 ? 2 : 0], v[k & 2 ? 3 : 1]});
        x0 = std::min(x0, p.x);
        y0 = std::min(y0, p.y);
        x1 = std::max(x1, p.x);
        y1 = std::max(y1, p.y);
    }
    // Whole pixels the box touches, as a fill of it would paint them.
    dev_box d{to_pixel_bound(std::floor(x0)), to_pixel_bound(std::floor(y0)), to_pixel_bound(std::ceil(x1)) + 1,
              to_pixel_bound(std::ceil(y1)) + 1};
    d.x0 = std::max<int64_t>(d.x0, 0);
    d.y0 = std::max<int64_t>(d.y0, 0);
    d.x1 = std::min<int64_t>(d.x1, cv->width);
    d.y1 = std::min<int64_t>(d.y1, cv->height);
    if (d.x1 <= d.x0 || d.y1 <= d.y0) return none;
    return d;
}

// A buffer of box's size standing for that part of the parent canvas: the
// parent's budgets and tables carried over, and given back by finish().
struct group_canvas {
    canvas cv;
    canvas* parent;
    dev_box box;
    std::unique_ptr<uint8_t, free_deleter> block;

    bool open(canvas* p, const dev_box& b) {
        parent = p;
        box = b;
        int64_t w = b.x1 - b.x0, h = b.y1 - b.y0;
        // The box lies within the parent, whose planes were allocated: the
        // size fits. A unit of work per pixel: each is blended once more.
        if (p->group_depth >= kMaxGroupDepth || !charge_work(p, w * h)) return false;
        block.reset(static_cast<uint8_t*>(std::calloc(size_t(w * h), 4)));
        if (!block) return false;
        cv = *p;
        cv.width = int(w);
        cv.height = int(h);
        cv.rgb = block.get();
        cv.alpha = block.get() + w * h * 3;
        cv.clip = {0, 0, w, h};
        cv.clip_spans = nullptr;
        cv.clip_empty = 0;
        cv.blend = blend_mode::normal;
        cv.soft_mask = nullptr;
        cv.group_depth = p->group_depth + 1;
        return true;
    }
    void finish() {
        parent->nested_budget = cv.nested_budget;
        parent->work_left = cv.work_left;
        parent->type3_depth = cv.type3_depth;
        parent->type3_runs = cv.type3_runs;
        parent->glyph_cache_bytes = cv.glyph_cache_bytes;
        parent->glyph_mask_bytes = cv.glyph_mask_bytes;
    }
    int64_t index(int64_t x, int64_t y) const { return (y - box.y0) * cv.width + (x - box.x0); }
};

// Runs the form's content into g with the graphics state a group starts
// with (ISO 32000-1 11.6.6): no clip beyond the buffer, the Normal mode,
// opacity 1 and no soft mask; the CTM moved to the buffer's origin.
void run_into(render_ctx* ctx, const obj_rec* obj, const mat6& ctm, group_canvas* g) {
    mat6 moved;
    mat_mult(&moved, mat6{1, 0, 0, 1, -double(g->box.x0), -double(g->box.y0)}, ctm);
    render_ctx nested = nested_context(*ctx, moved, nested_kind::form);
    nested.canvas = &g->cv;
    nested.gs.clip = clip_ref{};
    nested.gs.blend = blend_mode::normal;
    nested.gs.fill_alpha = nested.gs.stroke_alpha = 1;
    nested.gs.soft_mask = mask_ref{};
    form_run(&nested, obj);
    g->finish();
}

// Calls f(y, x0, x1) for the runs of row y in [x0, x1) that the canvas
// clip keeps.
template <class F>
void clip_row(const canvas* cv, int64_t y, int64_t x0, int64_t x1, F&& f) {
    x0 = std::max(x0, cv->clip.x0);
    x1 = std::min(x1, cv->clip.x1);
    if (y < cv->clip.y0 || y >= cv->clip.y1 || x0 >= x1) return;
    const clip_mask* c = cv->clip_spans;
    if (!c) {
        f(y, x0, x1);
        return;
    }
    size_t row = size_t(y - c->box.y0);
    for (int32_t i = c->row_start[row]; i < c->row_start[row + 1]; i += 2) {
        int64_t a = std::max<int64_t>(x0, c->spans[size_t(i)]), e = std::min<int64_t>(x1, c->spans[size_t(i) + 1]);
        if (a < e) f(y, a, e);
    }
}

// An isolated group's result goes over the parent like any source: its
// colour at its alpha times the opacity in force.
void composite_isolated(canvas* cv, const group_canvas& g, double opacity) {
    for (int64_t y = g.box.y0; y < g.box.y1; y++)
        clip_row(cv, y, g.box.x0, g.box.x1, [&](int64_t yy, int64_t a, int64_t e) {
            for (int64_t x = a; x < e; x++) {
                int64_t k = g.index(x, yy);
                uint8_t ag = g.cv.alpha[k];
                if (ag == 0) continue;
                const uint8_t* s = g.cv.rgb + 3 * k;
                blend_px(cv, x, yy, s[0] / 255.0, s[1] / 255.0, s[2] / 255.0,
                         times_cover(ag / 255.0 * opacity, clip_cover(cv, x, yy)));
            }
        });
}

// A non-isolated group drawn over a copy of its backdrop C0 gives Cn; with
// the backdrop's contribution removed (11.4.8) and composited again at
// opacity q under Normal, the result is C0 + q (Cn - C0), exact over an
// opaque backdrop, which the page is.
void composite_over_backdrop(canvas* cv, const group_canvas& g, double opacity) {
    for (int64_t y = g.box.y0; y < g.box.y1; y++)
        clip_row(cv, y, g.box.x0, g.box.x1, [&](int64_t yy, int64_t a, int64_t e) {
            for (int64_t x = a; x < e; x++) {
                int64_t k = g.index(x, yy), i = yy * cv->width + x;
                double q = times_cover(opacity * (cv->soft_mask ? cv->soft_mask[i] / 255.0 : 1.0),
                                       clip_cover(cv, x, yy));
                uint8_t* d = cv->rgb + 3 * i;
                const uint8_t* s = g.cv.rgb + 3 * k;
                for (int c = 0; c < 3; c++) d[c] = uint8_t(std::lround(d[c] + q * (s[c] - d[c])));
                cv->alpha[i] = uint8_t(std::lround(cv->alpha[i] + q * (g.cv.alpha[k] - cv->alpha[i])));
            }
        });
}

// Copies the parent's pixels under the box into the buffer.
void copy_backdrop(const canvas* cv, group_canvas* g) {
    int64_t w = g->cv.width;
    for (int64_t y = g->box.y0; y < g->box.y1; y++) {
        int64_t i = y * cv->width + g->box.x0, k = g->index(g->box.x0, y);
        std::memcpy(g->cv.rgb + 3 * k, cv->rgb + 3 * i, size_t(w) * 3);
        std::memcpy(g->cv.alpha + k, cv->alpha + i, size_t(w));
    }
}

// The group's colour components as RGB in [0, 1]: 1 gray, 3 RGB, 4 CMYK
// components; black otherwise.
void backdrop_rgb(const pdf_value* bc, double* rgb) {
    rgb[0] = rgb[1] = rgb[2] = 0;
    if (!bc || bc->kind != value_kind::array) return;
    size_t n = bc->items.size();
    space_family f = n == 1 ? space_family::gray : n == 3 ? space_family::rgb : space_family::cmyk;
    if (n != 1 && n != 3 && n != 4) return;
    color_value c = cs_initial(cs_device(f));
    for (size_t k = 0; k < n; k++) c.comp[k] = bc->items[k].kind == value_kind::number ? bc->items[k].number : 0;
    cs_rgb(c, &rgb[0], &rgb[1], &rgb[2]);
}

// The 256 values of a transfer function over [0, 1]; identity when the
// entry is missing, /Identity or not a function of one input and output.
void transfer_table(const pdf_doc* doc, const pdf_value* tr, uint8_t* table) {
    for (int k = 0; k < 256; k++) table[k] = uint8_t(k);
    pdf_value holder;
    const pdf_value* v = tr ? value_resolve(doc, *tr, holder) : nullptr;
    if (!v || value_is_name(*v, "Identity")) return;
    std::unique_ptr<function_rec> f = function_load(doc, *v, 1);
    if (!f) return;
    for (int k = 0; k < 256; k++) {
        double in = k / 255.0, out[kFnMaxOut] = {};
        if (!function_eval(*f, &in, out)) return;
        double o = out[0] > 0 ? (out[0] < 1 ? out[0] : 1) : 0;
        table[k] = uint8_t(std::lround(o * 255));
    }
}

}  // namespace

bool transparency_group(const pdf_doc* doc, const pdf_value& form, group_info* out) {
    const pdf_value* gv = value_get(form, "Group");
    pdf_value holder;
    const pdf_value* g = gv ? value_resolve(doc, *gv, holder) : nullptr;
    if (!g || g->kind != value_kind::dict) return false;
    const pdf_value* s = value_get(*g, "S");
    if (!s || !value_is_name(*s, "Transparency")) return false;
    auto flag = [&](const char* key) {
        const pdf_value* f = value_get(*g, key);
        return f && f->kind == value_kind::boolean && f->number != 0;
    };
    out->isolated = flag("I");
    out->knockout = flag("K");
    return true;
}

bool group_draw(render_ctx* ctx, const obj_rec* obj, const pdf_value& form, const mat6& ctm, const group_info& info) {
    canvas* cv = ctx->canvas;
    double opacity = ctx->gs.fill_alpha;
    // A non-isolated group at full opacity under Normal without a soft mask
    // paints what its content would paint straight onto the backdrop.
    if (!info.isolated && opacity >= 1 && paints_over(cv)) return false;
    dev_box box = bbox_box(cv, form, ctm);
    if (box.x1 <= box.x0) return true;  // nothing of it is visible
    group_canvas g;
    if (!g.open(cv, box)) return false;
    // With a blend mode of its own the group's shape would be needed apart
    // from the backdrop: it is drawn isolated instead.
    bool isolated = info.isolated || cv->blend != blend_mode::normal;
    if (!isolated) copy_backdrop(cv, &g);
    run_into(ctx, obj, ctm, &g);
    clip_apply(cv, ctx->gs);
    if (isolated)
        composite_isolated(cv, g, opacity);
    else
        composite_over_backdrop(cv, g, opacity);
    return true;
}

mask_ref soft_mask_make(render_ctx* ctx, const pdf_value& d) {
    const pdf_doc* doc = ctx->doc;
    canvas* cv = ctx->canvas;
    const pdf_value* s = value_get(d, "S");
    bool luminosity = s && value_is_name(*s, "Luminosity");
    if (!luminosity && !(s && value_is_name(*s, "Alpha"))) return {};
    const pdf_value* gv = value_get(d, "G");
    // Beyond the depth of group buffers no mask is made, so that a mask
    // whose group sets masks again stops there.
    if (!gv || gv->kind != value_kind::ref || ctx->form_depth >= kMaxFormDepth || cv->group_depth >= kMaxGroupDepth)
        return {};
    pdf_value form;
    if (!value_object(doc, gv->ref, &form) || form.kind != value_kind::dict || !form.stream) return {};

    uint8_t tr[256];
    transfer_table(doc, value_get(d, "TR"), tr);
    double bc[3];
    backdrop_rgb(value_get(d, "BC"), bc);
    // Outside the group's box the mask is the backdrop's: its luminosity,
    // or no alpha at all.
    double lum_bc = 0.3 * bc[0] + 0.59 * bc[1] + 0.11 * bc[2];
    uint8_t outside = tr[luminosity ? std::lround(lum_bc * 255) : 0];

    auto plane = std::make_unique<mask_plane>();
    size_t n = size_t(cv->width) * size_t(cv->height);
    plane->width = cv->width;
    plane->height = cv->height;
    if (!charge_work(cv, int64_t(n))) return {};
    plane->values.assign(n, outside);

    mat6 m{1, 0, 0, 1, 0, 0}, ctm;
    const pdf_value* mv = value_get(form, "Matrix");
    if (mv && mv->kind == value_kind::array && mv->items.size() == 6) {
        double v[6];
        for (int k = 0; k < 6; k++) v[k] = mv->items[size_t(k)].kind == value_kind::number ? mv->items[size_t(k)].number : 0;
        m = mat6{v[0], v[1], v[2], v[3], v[4], v[5]};
    }
    mat_mult(&ctm, ctx_ctm(ctx), m);
    dev_box box = bbox_box(cv, form, ctm);
    group_canvas g;
    if (box.x1 > box.x0 && g.open(cv, box)) {
        // A luminosity group is drawn over its backdrop colour, opaque.
        if (luminosity) {
            uint8_t px[3];
            opaque_bytes(bc[0], bc[1], bc[2], px);
            for (int64_t k = 0; k < int64_t(g.cv.width) * g.cv.height; k++) {
                std::memcpy(g.cv.rgb + 3 * k, px, 3);
                g.cv.alpha[k] = 255;
            }
        }
        run_into(ctx, form.stream, ctm, &g);
        for (int64_t y = box.y0; y < box.y1; y++)
            for (int64_t x = box.x0; x < box.x1; x++) {
                int64_t k = g.index(x, y);
                const uint8_t* c = g.cv.rgb + 3 * k;
                uint8_t v = luminosity ? uint8_t(std::lround(0.3 * c[0] + 0.59 * c[1] + 0.11 * c[2])) : g.cv.alpha[k];
                plane->values[size_t(y * cv->width + x)] = tr[v];
            }
    }
    return mask_ref{std::move(plane)};
}

}  // namespace sorvane
