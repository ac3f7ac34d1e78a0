// Page rendering driver: sizes the raster from the page box, resolution and
// rotation, paints it opaque white, runs the content interpreter once over
// the page's joined content streams, and hands out the colour and alpha
// planes (the encoders read them as they are) or their interleaved RGBA.
#include <climits>
#include <cmath>
#include <cstring>

#include "codecs/codecs.h"
#include "filters/filters.h"
#include "render/render.h"
#include "text/text.h"

namespace sorvane {
namespace {

constexpr int kMaxSide = 32768;

// Rounds a page side in pixels; sides beyond any raster count as INT_MAX
// so that they fail the size check instead of overflowing.
int64_t side_pixels(double v) {
    if (!(v < 2147483647.0)) return INT_MAX;
    return std::lround(v);
}

// Maps the page box onto (0, 0)-(W/s, H/s) in upright page units.
mat6 base_matrix(const page_rec& p, int64_t r) {
    switch (r) {
        case 90: return {0, -1, 1, 0, -p.y0, p.x0 + p.width};
        case 180: return {-1, 0, 0, -1, p.x0 + p.width, p.y0 + p.height};
        case 270: return {0, 1, -1, 0, p.y0 + p.height, -p.x0};
        default: return {1, 0, 0, 1, -p.x0, -p.y0};
    }
}

// Appends the decoded stream of object num to the joined content.
void append_content(const pdf_doc* doc, int64_t num, byte_buf& content) {
    const obj_rec* obj = obj_find(*doc, num);
    if (!obj) return;
    int64_t n = 0;
    heap_ptr<uint8_t> bytes(sor_stream_decode(doc, obj, &n));
    if (bytes) buf_bytes(content, bytes.get(), n);
}

// The page's /Contents streams joined back to back; empty when there are none.
void gather_content(const pdf_doc* doc, const page_rec& page, byte_buf& content) {
    const obj_rec* obj = obj_find(*doc, page.num);
    if (!obj) return;
    obj_window w = dict_window(doc->data, doc->size, *obj);
    if (!w.text) return;
    int64_t n = find_name(w.text, w.end, w.start, w.end, "Contents");
    if (n < 0) return;
    int64_t p = skip_ws(w.text, n + 9, w.end);
    if (p >= w.end) return;
    if (is_digit(w.text[p])) {
        append_content(doc, parse_int_at(w.text, w.end, &p), content);
        return;
    }
    if (w.text[p] != '[') return;
    for (p++; p < w.end && w.text[p] != ']';) {
        if (!is_digit(w.text[p])) {
            p++;
            continue;
        }
        int64_t num = parse_int_at(w.text, w.end, &p);
        p = skip_ws(w.text, p, w.end);
        if (p < w.end && is_digit(w.text[p])) parse_int_at(w.text, w.end, &p);
        p = skip_ws(w.text, p, w.end);
        if (p < w.end && w.text[p] == 'R') p++;
        append_content(doc, num, content);
    }
}

void init_context(render_ctx* ctx, pdf_doc* doc, canvas* cv, const mat6& ctm, char* page_resources) {
    *ctx = render_ctx{};
    ctx->doc = doc;
    ctx->canvas = cv;
    ctx->page_resources = page_resources;
    ctx->resources = ctx->page_resources;
    ctx->resources_len = ctx->resources ? int64_t(std::strlen(ctx->resources)) : 0;
    ctx->gs.ctm = ctm;
    ctx->base_ctm = ctm;
    ctx->text_matrix = ctx->line_matrix = mat6{1, 0, 0, 1, 0, 0};
}

// One block holds both planes: the colour plane, then the alpha plane. A
// spare block is taken again only by a page that needs at least half of
// it, so a small page never sits on a big page's memory.
constexpr size_t kKeepMax = size_t{64} << 20;

// A block of at least size bytes; *got receives its true size.
uint8_t* planes_alloc(render_scratch& scratch, size_t size, size_t* got) {
    if (scratch.spare && scratch.spare_size >= size && scratch.spare_size / 2 <= size) {
        uint8_t* p = scratch.spare;
        *got = scratch.spare_size;
        scratch.spare = nullptr;
        return p;
    }
    std::free(scratch.spare);
    scratch.spare = nullptr;
    *got = size;
    // A fresh block is written whole at once (painted white): on huge pages
    // that costs a few page faults instead of one per 4 KiB.
    return static_cast<uint8_t*>(large_alloc(size));
}

}  // namespace

void page_planes_release(page_planes* planes, render_scratch* scratch) {
    if (!planes->rgb) return;
    if (scratch && !scratch->spare && planes->block_size <= kKeepMax) {
        scratch->spare = planes->rgb;
        scratch->spare_size = planes->block_size;
    } else {
        std::free(planes->rgb);
    }
    planes->rgb = planes->alpha = nullptr;
}

int render_page_planes(pdf_doc* doc, int page_index, int dpi, page_planes* out, int64_t work) {
    return render_page_view(doc, page_index, page_view{double(dpi), double(dpi), page_box_kind::crop}, nullptr,
                            out, work);
}

int render_page_view(pdf_doc* doc, int page_index, const page_view& view, render_scratch* scratch,
                     page_planes* out, int64_t work) {
    if (page_index < 0 || page_index >= doc->pages.count) {
        set_error("page %d out of range (1..%d)", page_index + 1, doc->pages.count);
        return 0;
    }
    render_scratch own;
    if (!scratch) scratch = &own;
    if (!scratch->fill) {
        scratch->fill.reset(fill_scratch_new());
        if (!scratch->fill) {
            set_error("out of memory rendering page %d", page_index + 1);
            return 0;
        }
    }
    // The view's box as the page record's visible box.
    page_rec shown = doc->pages.items[page_index];
    // The crop box is the page record's own visible box; a page object that
    // went missing shows that box too.
    pdf_box box;
    page_box_of(*doc, shown, view.box, &box);
    shown.x0 = box.x0;
    shown.y0 = box.y0;
    shown.width = box.x1 - box.x0;
    shown.height = box.y1 - box.y0;
    const page_rec* page = &shown;
    int64_t r = page->rotate % 360;
    bool turned = r == 90 || r == 270;
    // Pixels per unit of default user space: /UserUnit scales the unit. The
    // page turns before it is scaled, so the across resolution applies to
    // the box's height on a page turned a quarter.
    double sx = view.dpi_x / 72.0 * page->user_unit, sy = view.dpi_y / 72.0 * page->user_unit;
    int64_t w = side_pixels(sx * (turned ? page->height : page->width));
    int64_t h = side_pixels(sy * (turned ? page->width : page->height));
    int64_t W = w > 1 ? w : 1, H = h > 1 ? h : 1;
    if (w > kMaxSide || h > kMaxSide) {
        set_error("page too large at %g dpi (%dx%d px)", view.dpi_x > view.dpi_y ? view.dpi_x : view.dpi_y, int(W),
                  int(H));
        return 0;
    }

    size_t pixels = size_t(W) * size_t(H);
    size_t block_size = 0;
    uint8_t* block = planes_alloc(*scratch, pixels * 4, &block_size);
    if (!block) {
        set_error("out of memory rendering page %d", page_index + 1);
        return 0;
    }
    // White and opaque: every byte of both planes is 255.
    std::memset(block, 255, pixels * 4);

    canvas cv;
    cv.width = int(W);
    cv.height = int(H);
    cv.rgb = block;
    cv.alpha = block + pixels * 3;
    cv.clip = {0, 0, W, H};
    form_memo forms;
    cv.forms = &forms;
    cs_cache colorspaces;
    cv.colorspaces = &colorspaces;
    oc_state oc;
    oc_load(doc, &oc);
    cv.oc = &oc;
    // Beyond the fixed budget, a big raster may be painted over many times.
    cv.work_left = work > 0 ? work : kPageWork + 32 * int64_t(pixels);
    cv.fill = scratch->fill.get();
    cv.aa_graphics = view.aa_graphics;
    cv.aa_text = view.aa_text;

    // CTM: the base matrix first, then the scale, then the flip to device y.
    mat6 t, ctm;
    mat_mult(&t, mat6{sx, 0, 0, sy, 0, 0}, base_matrix(*page, r));
    mat_mult(&ctm, mat6{1, 0, 0, -1, 0, double(H)}, t);
    heap_ptr<char> resources(pdfcore_page_resources(doc, page_index));
    render_ctx ctx;
    init_context(&ctx, doc, &cv, ctm, resources.get());

    owned_buf content;
    gather_content(doc, *page, content.buf);
    run_content(&ctx, content.buf.data, content.buf.size);
    if (view.annotations) draw_annotations(&ctx, page->num, ctm);
    if (cv.work_left <= 0) {
        set_error("page %d: too much drawing work", page_index + 1);
        page_planes planes{int(W), int(H), cv.rgb, cv.alpha, block_size};
        page_planes_release(&planes, scratch);
        return 0;
    }

    out->width = int(W);
    out->height = int(H);
    out->rgb = cv.rgb;
    out->alpha = cv.alpha;
    out->block_size = block_size;
    return 1;
}

uint8_t* render_page(pdf_doc* doc, int page_index, int dpi, int* width, int* height) {
    owned_planes p;
    if (!render_page_planes(doc, page_index, dpi, &p.planes)) return nullptr;
    size_t pixels = size_t(p.planes.width) * size_t(p.planes.height);
    auto* out = static_cast<uint8_t*>(std::malloc(pixels * 4));
    if (!out) {
        set_error("out of memory compositing page %d", page_index + 1);
        return nullptr;
    }
    sx_interleave_rgba(p.planes.rgb, p.planes.alpha, pixels, out);
    *width = p.planes.width;
    *height = p.planes.height;
    return out;
}

}  // namespace sorvane
