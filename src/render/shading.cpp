// Smooth shadings (ISO 32000-1 8.7.4.5): function-based (type 1), axial
// (type 2) and radial (type 3), loaded once from their dictionaries and
// painted pixel by pixel: every device pixel the area covers (whole-pixel
// rule) takes the colour at its centre, mapped back into shading space.
// Axial and radial colours come from a table of kShadeSteps colours over
// the parametric domain, so that a page-wide gradient costs a few
// arithmetic operations per pixel and no function evaluation.
#include <algorithm>
#include <cmath>

#include "render/render.h"

namespace sorvane {
namespace {

// Colours of the axial and radial table: at 8 bits per channel, 1024 steps
// put each colour within 1/8 of a level of the exact one for a gradient
// that spans the whole range once.
constexpr int kShadeSteps = 1024;

bool finite_all(const double* v, int n) {
    for (int i = 0; i < n; i++)
        if (!std::isfinite(v[i])) return false;
    return true;
}

// Numbers of the array at key into out[0 .. n); false unless exactly n
// finite numbers are there.
bool numbers_at(const pdf_doc* doc, const pdf_value& d, const char* key, double* out, int n) {
    const pdf_value* raw = value_get(d, key);
    if (!raw) return false;
    pdf_value holder;
    const pdf_value* a = value_resolve(doc, *raw, holder);
    if (!a || a->kind != value_kind::array || a->items.size() != size_t(n)) return false;
    for (int i = 0; i < n; i++) {
        pdf_value h2;
        const pdf_value* x = value_resolve(doc, a->items[size_t(i)], h2);
        if (!x || x->kind != value_kind::number) return false;
        out[i] = x->number;
    }
    return finite_all(out, n);
}

// /Function: one function with as many outputs as the space has
// components, or an array of one single-output function per component.
bool load_functions(const pdf_doc* doc, const pdf_value& d, int n_in, shading_rec* sh) {
    const pdf_value* raw = value_get(d, "Function");
    if (!raw) return false;
    pdf_value holder;
    const pdf_value* v = value_resolve(doc, *raw, holder);
    if (!v) return false;
    int n = sh->cs->n;
    if (v->kind == value_kind::array) {
        if (v->items.size() != size_t(n)) return false;
        for (const pdf_value& item : v->items) {
            auto f = function_load(doc, item, n_in);
            if (!f || f->n_out != 1) return false;
            sh->fns.push_back(std::move(f));
        }
        return true;
    }
    auto f = function_load(doc, *v, n_in);
    if (!f || f->n_out < n) return false;
    sh->fns.push_back(std::move(f));
    return true;
}

// The colour the functions give at the inputs in, as clamped sRGB.
bool eval_color(const shading_rec& sh, const double* in, shade_rgb* out) {
    color_value c{sh.cs, {}};
    if (sh.fns.size() == 1) {
        double o[kFnMaxOut];
        function_eval(*sh.fns[0], in, o);
        for (int i = 0; i < sh.cs->n; i++) c.comp[i] = o[i];
    } else {
        for (int i = 0; i < sh.cs->n; i++) function_eval(*sh.fns[size_t(i)], in, &c.comp[i]);
    }
    double r, g, b;
    if (!cs_rgb(c, &r, &g, &b)) return false;
    *out = shade_rgb{r, g, b, {}};
    opaque_bytes(r, g, b, out->bytes);
    return true;
}

bool invert(const mat6& m, mat6* out) {
    double det = m.a * m.d - m.b * m.c;
    if (!std::isfinite(det) || std::fabs(det) < 1e-300) return false;
    double a = m.d / det, b = -m.b / det, c = -m.c / det, d = m.a / det;
    *out = mat6{a, b, c, d, -(a * m.e + c * m.f), -(b * m.e + d * m.f)};
    return finite_all(&out->a, 6);
}

// The axial parameter s of point (x, y), or false where nothing is drawn:
// beyond an end that is not extended (ISO 32000-1 8.7.4.5.3).
bool axial_s(const shading_rec& sh, double x, double y, double* s) {
    const double* k = sh.coords;
    double dx = k[2] - k[0], dy = k[3] - k[1];
    double v = ((x - k[0]) * dx + (y - k[1]) * dy) / sh.denom;
    if (!(v >= 0)) {
        if (!sh.extend[0] || v != v) return false;
        v = 0;
    } else if (v > 1) {
        if (!sh.extend[1]) return false;
        v = 1;
    }
    *s = v;
    return true;
}

// The radial parameter of point (x, y): the largest s whose circle, centre
// c0 + s (c1 - c0) and radius r0 + s (r1 - r0) >= 0, passes through the
// point, s limited to [0, 1] except towards an extended end; circles of
// larger s lie on top (ISO 32000-1 8.7.4.5.4).
bool radial_s(const shading_rec& sh, double x, double y, double* s) {
    const double* k = sh.coords;
    double cx = k[3] - k[0], cy = k[4] - k[1], dr = k[5] - k[2];
    double px = x - k[0], py = y - k[1];
    // |p - s cd|^2 = (r0 + s dr)^2  <=>  a s^2 - 2 b s + c = 0
    double a = cx * cx + cy * cy - dr * dr;
    double b = px * cx + py * cy + k[2] * dr;
    double c = px * px + py * py - k[2] * k[2];
    double roots[2];
    int n = 0;
    if (a == 0) {
        if (b == 0) return false;
        roots[n++] = c / (2 * b);
    } else {
        double disc = b * b - a * c;
        if (!(disc >= 0)) return false;
        double q = std::sqrt(disc);
        double s1 = (b + q) / a, s2 = (b - q) / a;
        roots[n++] = s1 > s2 ? s1 : s2;
        roots[n++] = s1 > s2 ? s2 : s1;
    }
    for (int i = 0; i < n; i++) {
        double v = roots[i];
        if (!(k[2] + v * dr >= 0)) continue;
        if (v > 1) {
            if (!sh.extend[1]) continue;
            v = 1;
        } else if (v < 0) {
            if (!sh.extend[0]) continue;
            v = 0;
        }
        *s = v;
        return true;
    }
    return false;
}

// Colours at kShadeSteps evenly spaced values of t over the domain.
bool build_table(shading_rec* sh) {
    sh->table.resize(kShadeSteps);
    for (int i = 0; i < kShadeSteps; i++) {
        double t = sh->domain[0] + (sh->domain[1] - sh->domain[0]) * (double(i) / (kShadeSteps - 1));
        if (!eval_color(*sh, &t, &sh->table[size_t(i)])) return false;
    }
    return true;
}

bool eval_background(const shading_rec& sh, shade_rgb* out) {
    double r, g, b;
    if (!cs_rgb(sh.background, &r, &g, &b)) return false;
    *out = shade_rgb{r, g, b, {}};
    opaque_bytes(r, g, b, out->bytes);
    return true;
}

// The stream of a mesh: an optional function of t, then its data.
bool load_mesh(const pdf_doc* doc, const pdf_value& d, shading_rec* sh) {
    if (value_get(d, "Function")) {
        if (!load_functions(doc, d, 1, sh)) return false;
        sh->ncomp = 1;
    } else {
        sh->ncomp = sh->cs->n;
    }
    owned_buf own;
    int64_t len = 0;
    const char* bytes = decoded_stream(*doc, *d.stream, own.buf, &len);
    if (!bytes || len <= 0) return false;
    std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(bytes), size_t(len));
    if (!mesh_read(d, data, sh)) return false;
    // With a function, t runs over its Decode range (set by mesh_read).
    return sh->fns.empty() || build_table(sh);
}

}  // namespace

std::unique_ptr<shading_rec> shading_load(const pdf_doc* doc, const pdf_value& v) {
    pdf_value holder;
    const pdf_value* d = value_resolve(doc, v, holder);
    if (!d || d->kind != value_kind::dict) return nullptr;
    const pdf_value* type = value_get(*d, "ShadingType");
    pdf_value th;
    type = type ? value_resolve(doc, *type, th) : nullptr;
    if (!type || type->kind != value_kind::number) return nullptr;
    auto sh = std::make_unique<shading_rec>();
    double tn = type->number;
    if (!(tn >= 1 && tn <= 7) || tn != std::floor(tn)) return nullptr;
    sh->kind = static_cast<shading_kind>(int(tn) - 1);
    bool mesh = is_mesh(sh->kind);
    if (mesh && !d->stream) return nullptr;

    const pdf_value* csv = value_get(*d, "ColorSpace");
    if (!csv) return nullptr;
    sh->owned_cs = cs_load(doc, *csv);
    sh->cs = sh->owned_cs.get();
    // Patterns give no colours; Indexed spaces none a function can fill,
    // so only meshes without one take them.
    if (!sh->cs || sh->cs->family == space_family::pattern) return nullptr;
    if (sh->cs->family == space_family::indexed && (!mesh || value_get(*d, "Function"))) return nullptr;

    // /Background paints outside the shading (patterns only); /AntiAlias
    // is ignored under the whole-pixel rule.
    double bg[kMaxComps];
    if (numbers_at(doc, *d, "Background", bg, sh->cs->n)) {
        sh->has_background = true;
        sh->background = color_value{sh->cs, {}};
        for (int i = 0; i < sh->cs->n; i++) sh->background.comp[i] = bg[i];
    }
    sh->has_bbox = numbers_at(doc, *d, "BBox", sh->bbox, 4);
    if (sh->has_bbox) {
        if (sh->bbox[0] > sh->bbox[2]) std::swap(sh->bbox[0], sh->bbox[2]);
        if (sh->bbox[1] > sh->bbox[3]) std::swap(sh->bbox[1], sh->bbox[3]);
    }

    if (mesh) return load_mesh(doc, *d, sh.get()) ? std::move(sh) : nullptr;
    if (sh->kind == shading_kind::function) {
        if (!numbers_at(doc, *d, "Domain", sh->domain, 4)) {
            const double unit[4] = {0, 1, 0, 1};
            std::copy(unit, unit + 4, sh->domain);
        }
        double m[6];
        if (!numbers_at(doc, *d, "Matrix", m, 6)) {
            const double id[6] = {1, 0, 0, 1, 0, 0};
            std::copy(id, id + 6, m);
        }
        if (!invert(mat6{m[0], m[1], m[2], m[3], m[4], m[5]}, &sh->matrix_inv)) return nullptr;
        return load_functions(doc, *d, 2, sh.get()) ? std::move(sh) : nullptr;
    }

    int nc = sh->kind == shading_kind::axial ? 4 : 6;
    if (!numbers_at(doc, *d, "Coords", sh->coords, nc)) return nullptr;
    if (!numbers_at(doc, *d, "Domain", sh->domain, 2)) {
        sh->domain[0] = 0;
        sh->domain[1] = 1;
    }
    const pdf_value* ext = value_get(*d, "Extend");
    pdf_value eh;
    ext = ext ? value_resolve(doc, *ext, eh) : nullptr;
    if (ext && ext->kind == value_kind::array && ext->items.size() == 2)
        for (int i = 0; i < 2; i++) sh->extend[i] = ext->items[size_t(i)].kind == value_kind::boolean && ext->items[size_t(i)].number != 0;
    if (sh->kind == shading_kind::axial) {
        double dx = sh->coords[2] - sh->coords[0], dy = sh->coords[3] - sh->coords[1];
        sh->denom = dx * dx + dy * dy;
        // Coinciding end points: no axis, nothing drawn.
        if (!(sh->denom > 0) || !std::isfinite(sh->denom)) return nullptr;
    } else if (sh->coords[2] < 0 || sh->coords[5] < 0) {
        return nullptr;
    }
    if (!load_functions(doc, *d, 1, sh.get()) || !build_table(sh.get())) return nullptr;
    return sh;
}

bool shading_color_at(const shading_rec& sh, double x, double y, shade_rgb* out) {
    if (sh.has_bbox && !(x >= sh.bbox[0] && x <= sh.bbox[2] && y >= sh.bbox[1] && y <= sh.bbox[3])) return false;
    double s = 0;
    switch (sh.kind) {
    case shading_kind::function: {
        pt2 p = mat_apply(sh.matrix_inv, pt2{x, y});
        // Outside its domain a function-based shading paints nothing.
        if (!(p.x >= sh.domain[0] && p.x <= sh.domain[1] && p.y >= sh.domain[2] && p.y <= sh.domain[3]))
            return false;
        double in[2] = {p.x, p.y};
        return eval_color(sh, in, out);
    }
    case shading_kind::axial:
        if (!axial_s(sh, x, y, &s)) return false;
        break;
    case shading_kind::radial:
        if (!radial_s(sh, x, y, &s)) return false;
        break;
    default:
        return false;  // meshes paint triangle by triangle
    }
    *out = sh.table[size_t(s * (kShadeSteps - 1) + 0.5)];
    return true;
}

namespace {

// An opaque axial shading without a BBox, the common gradient: the table
// position is linear along a row, so each pixel costs one multiply-add
// and a table read.
void axial_runs(canvas* cv, const shading_rec& sh, const mat6& inv, const shade_rgb* bg) {
    const double* k = sh.coords;
    double dx = k[2] - k[0], dy = k[3] - k[1], top = kShadeSteps - 1;
    // Table position of device point (xc, yc): yc's part per row, xc's per pixel.
    double per_x = (inv.a * dx + inv.b * dy) / sh.denom * top;
    auto run = [&](int64_t y, int64_t x0, int64_t x1) {
        if (!charge_work(cv, (x1 - x0) / 16 + 1)) return;
        double yc = double(y) + 0.5;
        double row = ((inv.c * yc + inv.e - k[0]) * dx + (inv.d * yc + inv.f - k[1]) * dy) / sh.denom * top;
        uint8_t* rgb = cv->rgb + (y * cv->width) * 3;
        uint8_t* alpha = cv->alpha + y * cv->width;
        const uint8_t* soft = clip_cover_row(cv, y);
        for (int64_t x = x0; x < x1; x++) {
            double pos = row + (double(x) + 0.5) * per_x;
            const shade_rgb* c;
            if (pos >= 0 && pos <= top)
                c = &sh.table[size_t(pos + 0.5)];
            else if (pos < 0 && sh.extend[0])
                c = &sh.table[0];
            else if (pos > top && sh.extend[1])
                c = &sh.table[size_t(top)];
            else if (bg)
                c = bg;
            else
                continue;  // beyond an end not extended, or NaN
            if (soft && soft[x - cv->clip.x0] < 255) {
                blend_px(cv, x, y, c->r, c->g, c->b, times_cover(1, soft[x - cv->clip.x0]));
                continue;
            }
            rgb[3 * x] = c->bytes[0];
            rgb[3 * x + 1] = c->bytes[1];
            rgb[3 * x + 2] = c->bytes[2];
            alpha[x] = 255;
        }
    };
    clip_runs(cv, nullptr, inv, 1, run);
}

}  // namespace

void shading_fill(canvas* cv, const shading_rec& sh, const mat6& m, double opacity, bool background) {
    if (cv->clip_empty || !(opacity > 0) || cv->work_left <= 0) return;
    mat6 inv;
    if (!invert(m, &inv)) return;
    shade_rgb bg{};
    bool paint_bg = background && sh.has_background && eval_background(sh, &bg);
    if (opacity > 1) opacity = 1;
    bool mesh = is_mesh(sh.kind);
    bool copies = opacity >= 1 && paints_over(cv);  // an opaque pixel replaces what is there

    // Pixel x0 .. x1 - 1 of row y, already inside the clip and the canvas.
    auto run = [&](int64_t y, int64_t x0, int64_t x1) {
        if (!charge_work(cv, (x1 - x0) * (sh.kind == shading_kind::function ? 16 : 1) / 16 + 1)) return;
        double yc = double(y) + 0.5;
        uint8_t* rgb = cv->rgb + (y * cv->width) * 3;
        uint8_t* alpha = cv->alpha + y * cv->width;
        const uint8_t* soft = clip_cover_row(cv, y);
        for (int64_t x = x0; x < x1; x++) {
            double xc = double(x) + 0.5;
            shade_rgb c;
            if (!shading_color_at(sh, inv.a * xc + inv.c * yc + inv.e, inv.b * xc + inv.d * yc + inv.f, &c)) {
                if (!paint_bg) continue;
                c = bg;
            }
            // A soft clip's edge lets part of the pixel through.
            unsigned k = soft ? soft[x - cv->clip.x0] : 255;
            if (!copies || k < 255) {
                blend_px(cv, x, y, c.r, c.g, c.b, times_cover(opacity, k));
                continue;
            }
            rgb[3 * x] = c.bytes[0];
            rgb[3 * x + 1] = c.bytes[1];
            rgb[3 * x + 2] = c.bytes[2];
            alpha[x] = 255;
        }
    };
    // A mesh's pattern background lies under its triangles.
    if (sh.kind == shading_kind::axial && !sh.has_bbox && copies)
        axial_runs(cv, sh, inv, paint_bg ? &bg : nullptr);
    else if (!mesh || paint_bg)
        clip_runs(cv, nullptr, m, 1, run);
    if (mesh) mesh_paint(cv, sh, m, opacity);
}

}  // namespace sorvane
