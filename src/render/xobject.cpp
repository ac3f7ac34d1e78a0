// The Do and BI operators and nested content. Do draws a named XObject of
// the resources: an image over the unit square of user space, or a form,
// whose content runs in a nested context with its own resources and matrix.
// BI ... ID ... EI draws an image whose samples sit in the content stream
// itself. Type 3 glyph procedures run in nested contexts made the same way.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "filters/filters.h"
#include "render/render.h"
#include "text/text.h"

namespace sorvane {
namespace {

// /Matrix [a b c d e f] of the window into *m; false when there is none.
bool read_matrix(const obj_window& w, mat6* m) {
    int64_t k = find_name(w.text, w.end, w.start, w.end, "Matrix");
    if (k < 0) return false;
    int64_t p = skip_ws(w.text, k + 7, w.end);
    if (p >= w.end || at(w.text, p) != '[') return false;
    p++;
    double v[6];
    for (double& x : v) x = read_real_adv(w.text, w.end, &p);
    *m = mat6{v[0], v[1], v[2], v[3], v[4], v[5]};
    return true;
}

// Object number of /name in the resources' XObject subdictionary (inline
// or by reference), or -1.
int64_t xobject_ref(const render_ctx* ctx, const char* name) {
    int kind = -1;
    int64_t p = res_value(ctx->resources, ctx->resources_len, "XObject", &kind);
    if (p < 0) return -1;
    char* sub = nullptr;
    if (kind == 1) {
        sub = dict_text_at(ctx->resources, ctx->resources_len, p);
    } else if (kind == 0) {
        sub = obj_dict_text(ctx->doc, parse_int_at(ctx->resources, ctx->resources_len, &p));
    }
    if (!sub) return -1;
    heap_ptr<char> owned(sub);
    int64_t len = int64_t(std::strlen(sub));
    int64_t k = find_name(sub, len, 0, len, name);
    if (k < 0) return -1;
    int64_t q = skip_ws(sub, k + 1 + int64_t(std::strlen(name)), len);
    if (q >= len || !is_digit(at(sub, q))) return -1;
    return parse_int_at(sub, len, &q);
}

// Whether the image dictionary says /key true (/ImageMask, /Interpolate).
bool flag_true(const pdf_doc* doc, const obj_rec* obj, const char* key) {
    obj_window w = dict_window(doc->data, doc->size, *obj);
    if (!w.text) return false;
    if (!obj->in_objstm && w.end > doc->size) w.end = doc->size;
    int64_t k = find_name(w.text, w.end, w.start, w.end, key);
    if (k < 0) return false;
    int64_t p = skip_ws(w.text, k + 1 + int64_t(std::strlen(key)), w.end);
    return w.end - p >= 4 && std::memcmp(w.text + p, "true", 4) == 0;
}

// /Interpolate true, looked up only where a drawer honours it (images
// drawn anti-aliased).
bool interpolates(const render_ctx* ctx, const pdf_doc* doc, const obj_rec* obj) {
    return ctx->canvas && aa_paths(ctx->canvas) && flag_true(doc, obj, "Interpolate");
}

// A stencil mask paints the current fill colour where it covers: one
// pixel of that colour under the coverage as its mask plane.
void draw_stencil(render_ctx* ctx, const pdf_doc* doc, const obj_rec* obj) {
    int w = 0, h = 0;
    heap_ptr<uint8_t> cover(decode_stencil(doc, obj, &w, &h));
    if (!cover) return;
    double r, g, b;
    if (!cs_rgb(ctx->gs.fill, &r, &g, &b)) return;
    uint8_t px[4] = {0, 0, 0, 255};
    opaque_bytes(r, g, b, px);
    draw_pixels(ctx, 1, 1, px, cover.get(), w, h, 1, 1, ctx->gs.fill_alpha, interpolates(ctx, doc, obj));
}

// The device pixels the unit square's sides span under m, rounded as
// the drawing rounds corners; 0 when not a finite size of at most 2^30.
image_want want_of(const mat6& m) {
    auto side = [](double x, double y) {
        double l = std::hypot(x, y);
        return std::isfinite(l) && l < 1073741824.0 ? int(std::lround(l)) : 0;
    };
    image_want want{side(m.a, m.b), side(m.c, m.d)};
    if (want.width <= 0 || want.height <= 0) return {};
    return want;
}

// Decodes the image, at no more than the size it is drawn at where the
// decoder can scale, and draws it over the unit square under the current CTM.
void draw_image(render_ctx* ctx, const pdf_doc* doc, const obj_rec* obj) {
    if (flag_true(doc, obj, "ImageMask")) {
        draw_stencil(ctx, doc, obj);
        return;
    }
    int w = 0, h = 0, mw = 0, mh = 0;
    uint8_t* mask = nullptr;
    heap_ptr<uint8_t> pixels(decode_image(doc, obj, &w, &h, &mask, want_of(ctx_ctm(ctx)), &mw, &mh));
    heap_ptr<uint8_t> owned_mask(mask);
    if (pixels)
        draw_pixels(ctx, w, h, pixels.get(), mask, mw, mh, 1, 1, ctx->gs.fill_alpha, interpolates(ctx, doc, obj));
}

void image_xobject(render_ctx* ctx, const obj_rec* obj, const obj_window& w) {
    mat6& ctm = ctx->gs.ctm;
    mat6 saved = ctm, m;
    if (read_matrix(w, &m)) mat_mult(&ctm, saved, m);
    draw_image(ctx, ctx->doc, obj);
    ctx->gs.ctm = saved;
}

// The form's content in a fresh context on this frame, starting from the
// invoking content's graphics state with the form matrix applied; nothing
// it changes, its clips included, reaches the invoking content. /BBox does
// not clip a plain form; a transparency group is composited within it.
void form_xobject(render_ctx* ctx, const obj_rec* obj, const obj_window& w) {
    mat6 m{1, 0, 0, 1, 0, 0}, ctm;
    read_matrix(w, &m);
    mat_mult(&ctm, ctx_ctm(ctx), m);
    // Only forms that name a group parse their dictionary for it.
    if (find_name(w.text, w.end, w.start, w.end, "Group") >= 0) {
        pdf_value form;
        group_info info;
        if (value_object(ctx->doc, obj->num, &form) && transparency_group(ctx->doc, form, &info) &&
            group_draw(ctx, obj, form, ctm, info))
            return;
    }
    render_ctx nested = nested_context(*ctx, ctm, nested_kind::form);
    form_run(&nested, obj);
    // The form's clips end with it.
    clip_apply(ctx->canvas, ctx->gs);
}

// The full names of the abbreviated keys of inline images (ISO 32000-1
// Table 93) and of the abbreviated colour spaces (Table 94). Filter names
// are left as they are: the filter reader takes both forms.
const char* full_key(const char* n, size_t len) {
    static const char* const keys[][2] = {{"BPC", "BitsPerComponent"}, {"CS", "ColorSpace"}, {"D", "Decode"},
                                          {"DP", "DecodeParms"},       {"F", "Filter"},      {"H", "Height"},
                                          {"IM", "ImageMask"},         {"I", "Interpolate"}, {"W", "Width"},
                                          {"L", "Length"}};
    for (const auto& k : keys)
        if (std::strlen(k[0]) == len && std::memcmp(n, k[0], len) == 0) return k[1];
    return nullptr;
}
const char* full_space(const char* n, size_t len) {
    static const char* const spaces[][2] = {
        {"G", "DeviceGray"}, {"RGB", "DeviceRGB"}, {"CMYK", "DeviceCMYK"}, {"I", "Indexed"}};
    for (const auto& k : spaces)
        if (std::strlen(k[0]) == len && std::memcmp(n, k[0], len) == 0) return k[1];
    return nullptr;
}

// One past the literal string whose '(' is at p (nested parentheses and
// escapes counted), or end.
int64_t string_end(const char* t, int64_t p, int64_t end) {
    int depth = 0;
    for (; p < end; p++) {
        unsigned char c = at(t, p);
        if (c == '\\') {
            p++;
        } else if (c == '(') {
            depth++;
        } else if (c == ')' && --depth == 0) {
            return p + 1;
        }
    }
    return end;
}

// A colour space named in the resources' /ColorSpace, written out in a
// form that needs no other object; false when there is no such entry.
bool resource_space(const render_ctx* ctx, const char* name, size_t len, byte_buf& out) {
    if (!ctx->resources || !ctx->doc) return false;
    int kind = -1;
    int64_t p = res_value(ctx->resources, ctx->resources_len, "ColorSpace", &kind);
    if (p < 0) return false;
    char* sub = nullptr;
    if (kind == 1) sub = dict_text_at(ctx->resources, ctx->resources_len, p);
    if (kind == 0) sub = obj_dict_text(ctx->doc, parse_int_at(ctx->resources, ctx->resources_len, &p));
    if (!sub) return false;
    heap_ptr<char> owned(sub);
    std::string key(name, len);
    int64_t sl = int64_t(std::strlen(sub));
    int64_t k = find_name(sub, sl, 0, sl, key.c_str());
    return k >= 0 && self_contained_space(ctx->doc, sub, sl, k + 1 + int64_t(len), out);
}

// The inline-image dictionary text[start, end) written out with full key
// names, and full colour-space names in the value of /ColorSpace (a name
// from the resources as the space it stands for). Keys are the names at
// the top level where a key is due; everything else is copied as it is.
void expand_inline_dict(const render_ctx* ctx, const char* t, int64_t start, int64_t end, byte_buf& out) {
    int nest = 0;           // depth in arrays and dictionaries
    bool want_key = true;   // at the top level: the next name is a key
    bool in_space = false;  // inside the value of /ColorSpace
    auto value_done = [&] {
        want_key = true;
        in_space = false;
    };
    for (int64_t p = start; p < end;) {
        unsigned char c = at(t, p);
        int64_t q = p + 1;
        if (is_pdf_ws(c)) {
            buf_bytes(out, t + p, 1);
            p = q;
            continue;
        }
        if (c == '/') {
            while (q < end && !ends_name(at(t, q))) q++;
            const char* name = t + p + 1;
            size_t len = size_t(q - p - 1);
            const char* full = nullptr;
            if (nest == 0 && want_key) {
                full = full_key(name, len);
                const char* key = full ? full : "";
                in_space = !std::strcmp(key, "ColorSpace") || (len == 10 && !std::memcmp(name, "ColorSpace", 10));
                want_key = false;
            } else {
                if (in_space) full = full_space(name, len);
                bool named = nest == 0 && in_space && !full && resource_space(ctx, name, len, out);
                if (nest == 0) value_done();
                if (named) {
                    p = q;
                    continue;
                }
            }
            buf_str(out, "/");
            if (full)
                buf_str(out, full);
            else
                buf_bytes(out, name, int64_t(len));
            p = q;
            continue;
        }
        bool opens = false, closes = false;
        if (c == '(') {
            q = string_end(t, p, end);
        } else if (c == '<' && p + 1 < end && at(t, p + 1) == '<') {
            opens = true;
            q = p + 2;
        } else if (c == '>' && p + 1 < end && at(t, p + 1) == '>') {
            closes = true;
            q = p + 2;
        } else if (c == '<') {
            while (q < end && at(t, q) != '>') q++;
            q = q < end ? q + 1 : end;
        } else if (c == '[') {
            opens = true;
        } else if (c == ']') {
            closes = true;
        } else {
            while (q < end && !ends_name(at(t, q))) q++;  // a number or a keyword
        }
        buf_bytes(out, t + p, q - p);
        if (opens) nest++;
        if (closes && nest > 0) nest--;
        if (nest == 0 && !opens) value_done();
        p = q;
    }
}

}  // namespace

render_ctx nested_context(const render_ctx& parent, const mat6& ctm, nested_kind kind) {
    render_ctx nested{};
    nested.doc = parent.doc;
    nested.canvas = parent.canvas;
    nested.page_resources = parent.page_resources;
    nested.resources = parent.resources;
    nested.resources_len = parent.resources_len;
    nested.gs = parent.gs;
    nested.gs.ctm = ctm;
    nested.run_glyph_proc = parent.run_glyph_proc;
    // A form is the content its patterns belong to; a glyph's are the
    // showing content's.
    nested.base_ctm = kind == nested_kind::form ? ctm : parent.base_ctm;
    nested.colour_fixed = parent.colour_fixed;
    if (kind == nested_kind::form) {
        nested.text_matrix = parent.text_matrix;
        nested.form_depth = parent.form_depth + 1;
        nested.colour_fixed = parent.colour_fixed;
    } else {
        // A glyph procedure strokes one unit wide with the fill opacity, and
        // shows text only in fonts it selects itself.
        nested.gs.line.width = 1.0;
        nested.gs.stroke_alpha = parent.gs.fill_alpha;
        nested.gs.font = nullptr;
        nested.gs.leading = 0;
    }
    return nested;
}

void form_run(render_ctx* nested, const obj_rec* obj) {
    heap_ptr<char> own_res(pdfcore_obj_resources(nested->doc, obj->num));
    if (own_res) {
        nested->resources = own_res.get();
        nested->resources_len = int64_t(std::strlen(own_res.get()));
    }
    owned_buf own;
    int64_t len = 0;
    const char* bytes = nullptr;
    canvas* cv = nested->canvas;
    form_memo* memo = cv->forms;
    if (memo && memo->obj != obj && memo->running) memo = nullptr;  // in use by an outer form
    if (!memo) {
        bytes = decoded_stream(*nested->doc, *obj, own.buf, &len);
    } else {
        if (memo->obj != obj) {
            buf_free(memo->buf);
            memo->len = 0;
            memo->bytes = decoded_stream(*nested->doc, *obj, memo->buf, &memo->len);
            memo->obj = obj;
        }
        bytes = memo->bytes;
        len = memo->len;
        memo->running++;
    }
    int64_t raw = obj->data_end - obj->data_start;
    if (bytes && len > 0 && take_nested_budget(cv, len > raw ? len : raw)) run_content(nested, bytes, len);
    if (memo) memo->running--;
}

void run_content(render_ctx* ctx, const char* bytes, int64_t len) {
    interp_execute(ctx, bytes, len);
    path_free(&ctx->path);
    font_cache_free(ctx);
}

void run_glyph_procedure(render_ctx* ctx, const mat6& glyph_ctm, const char* bytes, int64_t len) {
    render_ctx nested = nested_context(*ctx, glyph_ctm, nested_kind::glyph);
    run_content(&nested, bytes, len);
    clip_apply(ctx->canvas, ctx->gs);
}

void xobject_do(render_ctx* ctx, const char* name) {
    if (ctx->form_depth >= kMaxFormDepth || !ctx->resources || !ctx->doc || !name) return;
    int64_t num = xobject_ref(ctx, name);
    if (num >= 0) xobject_draw(ctx, num);
}

void xobject_draw(render_ctx* ctx, int64_t num) {
    if (ctx->form_depth >= kMaxFormDepth) return;
    const obj_rec* obj = obj_find(*ctx->doc, num);
    if (!obj) return;
    obj_window w = dict_window(ctx->doc->data, ctx->doc->size, *obj);
    if (!w.text) return;
    if (!obj->in_objstm && w.end > ctx->doc->size) w.end = ctx->doc->size;
    // An XObject in optional content that is off is not drawn; documents
    // without such content never parse the dictionary for it.
    if (ctx->canvas->oc && !ctx->canvas->oc->off.empty()) {
        pdf_value d;
        const pdf_value* oc = value_object(ctx->doc, num, &d) ? value_get(d, "OC") : nullptr;
        if (oc && oc_hidden(ctx->doc, ctx->canvas->oc, *oc)) return;
    }
    if (find_name(w.text, w.end, w.start, w.end, "Image") >= 0)
        image_xobject(ctx, obj, w);
    else if (find_name(w.text, w.end, w.start, w.end, "Form") >= 0)
        form_xobject(ctx, obj, w);
}

// The dictionary, its keys and colour spaces written out in full, and the
// samples become one synthetic stream object drawn like an image XObject.
// Returns the position after EI, or the end when there is none.
int64_t inline_image(render_ctx* ctx, const char* bytes, int64_t length, int64_t pos) {
    int64_t id = find_kw(bytes, length, pos, "ID");
    if (id < 0) return length;

    // One white-space byte separates ID from the samples.
    int64_t start = id + 2;
    if (start < length && is_pdf_ws(at(bytes, start))) start++;
    int64_t ei = find_kw(bytes, length, start, "EI");
    int64_t end = ei < 0 ? length : ei;
    int64_t resume = ei < 0 ? length : ei + 2;
    // The white space that sets EI apart is not part of the samples.
    if (ei > start && is_pdf_ws(at(bytes, ei - 1))) end--;
    if (end <= start) return resume;

    owned_buf ibuf;
    buf_init(ibuf.buf);
    buf_str(ibuf.buf, "<< ");
    expand_inline_dict(ctx, bytes, pos, id, ibuf.buf);
    buf_str(ibuf.buf, " >>\n");
    int64_t dn = ibuf.buf.size;
    buf_bytes(ibuf.buf, bytes + start, end - start);
    if (!ibuf.buf.data) return resume;

    // The dictionary window ends where the samples begin, so that keys are
    // never looked for in the sample bytes.
    obj_rec io{};
    io.has_stream = 1;
    io.dict_pos = 0;
    io.stream_kw_pos = dn;
    io.data_start = dn;
    io.data_end = io.endobj_pos = ibuf.buf.size;
    pdf_doc view;
    view.data = ibuf.buf.data;
    view.size = ibuf.buf.size;
    draw_image(ctx, &view, &io);
    return resume;
}

}  // namespace sorvane
