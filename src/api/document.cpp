// Open documents: loading from bytes, page sizes, the checks that turn
// sorvane_options into a render plan, and rendering a page of a shared
// document into an encoded file. A document is only read once loaded, so
// threads render it at once; each render takes scratch of its own from
// the document's idle list (under its lock) and gives it back afterwards.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <utility>

#include "api/document.h"
#include "codecs/codecs.h"

namespace sorvane {
namespace {

constexpr double kMaxDpi = 2400;
constexpr double kDefaultDpi = 150;
constexpr size_t kIdleScratch = 8;  // scratch records a document keeps for later renders

const page_box_kind kBoxes[] = {page_box_kind::crop, page_box_kind::media, page_box_kind::trim,
                                page_box_kind::bleed, page_box_kind::art};

// The options as this library knows them: a smaller size is no version of
// the struct, a larger one (a later header) must leave its tail zero.
bool read_options(const sorvane_options* in, sorvane_options* out) {
    *out = sorvane_options{};
    out->size = sizeof(sorvane_options);
    if (!in) return true;
    // The 0.2 struct ended before antialias: its callers keep working.
    constexpr size_t oldest = offsetof(sorvane_options, antialias);
    if (in->size < oldest) {
        set_error("options size %zu is not a version of sorvane_options: set size = sizeof(sorvane_options) (%zu)",
                  in->size, sizeof(sorvane_options));
        return false;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(in);
    for (size_t i = sizeof(sorvane_options); i < in->size; i++) {
        if (bytes[i]) {
            set_error("options of size %zu set fields this library does not know (byte %zu is not zero)", in->size,
                      i);
            return false;
        }
    }
    std::memcpy(out, in, std::min(in->size, sizeof(sorvane_options)));
    out->size = sizeof(sorvane_options);
    return true;
}

// A resolution field: 0 (unset) or a number in (0, 2400].
bool valid_dpi(double v, const char* field) {
    if (v == 0 || (v > 0 && v <= kMaxDpi)) return true;
    set_error("%s must be in (0, %g] dpi, got %g", field, kMaxDpi, v);
    return false;
}

// The resolution that fits the page (w x h points) into width x height
// pixels (0: no bound on that side), keeping its aspect ratio.
double fit_dpi(double w, double h, int width, int height) {
    double dpi = HUGE_VAL;
    if (width > 0) dpi = 72.0 * width / w;
    if (height > 0) dpi = std::fmin(dpi, 72.0 * height / h);
    return dpi;
}

bool check_fields(const sorvane_options& o) {
    if (!valid_dpi(o.dpi, "dpi") || !valid_dpi(o.dpi_y, "dpi_y")) return false;
    if (o.width < 0 || o.height < 0) {
        set_error("width and height must be >= 0 (0: not set), got %d x %d", o.width, o.height);
        return false;
    }
    if ((o.width || o.height) && (o.dpi || o.dpi_y)) {
        set_error("give either dpi or a width/height to fit the page into, not both");
        return false;
    }
    if (o.format != SORVANE_PNG && o.format != SORVANE_JPEG) {
        set_error("format must be 0 (PNG) or 1 (JPG), got %d", o.format);
        return false;
    }
    if (o.pixel < SORVANE_PIXEL_DEFAULT || o.pixel > SORVANE_PIXEL_GRAY) {
        set_error("pixel must be 0 (default), 1 (RGBA), 2 (RGB) or 3 (gray), got %d", o.pixel);
        return false;
    }
    if (o.format == SORVANE_JPEG && o.pixel == SORVANE_PIXEL_RGBA) {
        set_error("JPEG has no alpha channel: pixel must be RGB or gray");
        return false;
    }
    if (o.jpeg_quality < 0 || o.jpeg_quality > 100) {
        set_error("jpeg_quality must be 1..100 (0: 75), got %d", o.jpeg_quality);
        return false;
    }
    if (o.box < SORVANE_BOX_CROP || o.box > SORVANE_BOX_ART) {
        set_error("box must be 0 (crop), 1 (media), 2 (trim), 3 (bleed) or 4 (art), got %d", o.box);
        return false;
    }
    if (o.density != 0 && o.density != 1) {
        set_error("density must be 0 or 1, got %d", o.density);
        return false;
    }
    if (o.no_annotations != 0 && o.no_annotations != 1) {
        set_error("no_annotations must be 0 or 1, got %d", o.no_annotations);
        return false;
    }
    if (o.antialias < SORVANE_AA_NONE || o.antialias > SORVANE_AA_ALL) {
        set_error("antialias must be 0 (none), 1 (graphics), 2 (text) or 3 (both), got %d", o.antialias);
        return false;
    }
    return true;
}

// BT.601 luma of each pixel of the colour plane, in integers, written over
// the alpha plane: a gray image has no alpha, and a block is painted white
// whole before it serves another page, so the gray pixels need no block of
// their own (a fresh one would cost a page fault per 4 KiB of it).
uint8_t* gray_over_alpha(const page_planes& pl, size_t pixels) {
    for (size_t k = 0; k < pixels; k++) {
        const uint8_t* p = pl.rgb + 3 * k;
        pl.alpha[k] = uint8_t((19595u * p[0] + 38470u * p[1] + 7471u * p[2] + 32768u) >> 16);
    }
    return pl.alpha;
}

// Scratch for one render: an idle one of the document's, else a new one.
std::unique_ptr<render_scratch> take_scratch(sorvane_doc& doc) {
    {
        std::lock_guard<std::mutex> hold(doc.idle_lock);
        if (!doc.idle.empty()) {
            std::unique_ptr<render_scratch> s = std::move(doc.idle.back());
            doc.idle.pop_back();
            return s;
        }
    }
    return std::unique_ptr<render_scratch>(new (std::nothrow) render_scratch);
}

void give_back(sorvane_doc& doc, std::unique_ptr<render_scratch> s) {
    std::lock_guard<std::mutex> hold(doc.idle_lock);
    if (doc.idle.size() < kIdleScratch) doc.idle.push_back(std::move(s));
}

// The planes encoded as planned. A gray image takes the place of the
// alpha plane.
uint8_t* encode_planes(const page_planes& pl, const render_plan& plan, size_t* size) {
    size_t pixels = size_t(pl.width) * size_t(pl.height);
    const uint8_t* gray = plan.pixel == SORVANE_PIXEL_GRAY ? gray_over_alpha(pl, pixels) : nullptr;
    if (plan.format == SORVANE_JPEG) {
        jpeg_encode_params p;
        p.quality = plan.quality;
        p.components = gray ? 1 : 3;
        if (plan.density) {
            auto d = [](double dpi) { return uint16_t(std::lround(std::fmin(std::fmax(dpi, 1), 65535))); };
            p.density_x = d(plan.view.dpi_x);
            p.density_y = d(plan.view.dpi_y);
        }
        return sx_jpeg_encode_with(pl.width, pl.height, gray ? gray : pl.rgb, p, size);
    }
    png_frame f{pl.width, pl.height, png_color::rgba, nullptr, pl.rgb, pl.alpha, 0, 0};
    if (plan.pixel == SORVANE_PIXEL_RGB) {
        f.color = png_color::rgb;
        f.pixels = pl.rgb;  // the colour plane is the packed RGB image
    } else if (gray) {
        f.color = png_color::gray;
        f.pixels = gray;
    }
    if (plan.density) {
        // pHYs counts pixels per metre: 1 inch = 0.0254 m.
        f.ppm_x = uint32_t(std::lround(plan.view.dpi_x / 0.0254));
        f.ppm_y = uint32_t(std::lround(plan.view.dpi_y / 0.0254));
    }
    return sx_png_encode_with(f, size);
}

}  // namespace

sorvane_doc* doc_from_bytes(char* data, int64_t size, std::string name, const char* password) {
    std::unique_ptr<sorvane_doc> doc(new (std::nothrow) sorvane_doc);
    if (!doc) {
        std::free(data);
        set_error("out of memory");
        return nullptr;
    }
    doc->name = std::move(name);
    set_error("");
    if (!pdfcore_load_bytes(doc->name.c_str(), data, size, &doc->d.doc, password)) {
        if (!last_error()[0]) set_error("cannot open %s", doc->name.c_str());
        return nullptr;
    }
    return doc.release();
}

void shown_size(const sorvane_doc& doc, int page, page_box_kind box, double* width, double* height) {
    const page_rec& p = doc.d.doc.pages.items[page - 1];
    pdf_box b;
    page_box_of(doc.d.doc, p, box, &b);
    double w = (b.x1 - b.x0) * p.user_unit, h = (b.y1 - b.y0) * p.user_unit;
    int64_t r = p.rotate % 360;
    if (r == 90 || r == 270) std::swap(w, h);
    *width = w;
    *height = h;
}

bool plan_render(const sorvane_doc& doc, int page, const sorvane_options* options, render_plan* plan) {
    sorvane_options o;
    if (!read_options(options, &o) || !check_fields(o)) return false;
    int count = doc.d.doc.pages.count;
    if (page < 1 || page > count) {
        set_error("page %d out of range (1..%d)", page, count);
        return false;
    }
    page_box_kind box = kBoxes[o.box];
    double dx = o.dpi ? o.dpi : kDefaultDpi;
    double dy = o.dpi_y ? o.dpi_y : dx;
    if (o.width || o.height) {
        double w, h;
        shown_size(doc, page, box, &w, &h);
        dx = dy = fit_dpi(w, h, o.width, o.height);
    }
    plan->view = page_view{dx, dy, box, o.no_annotations == 0, (o.antialias & SORVANE_AA_GRAPHICS) != 0,
                           (o.antialias & SORVANE_AA_TEXT) != 0};
    plan->format = o.format;
    plan->pixel = o.pixel ? o.pixel : (o.format == SORVANE_JPEG ? SORVANE_PIXEL_RGB : SORVANE_PIXEL_RGBA);
    plan->quality = o.jpeg_quality ? o.jpeg_quality : 75;
    plan->density = o.density != 0;
    return true;
}

void* render_planned(sorvane_doc& doc, int page, const render_plan& plan, size_t* size) {
    std::unique_ptr<render_scratch> scratch = take_scratch(doc);
    if (!scratch) {
        set_error("out of memory rendering page %d", page);
        return nullptr;
    }
    uint8_t* file = nullptr;
    bool rendered;
    {
        owned_planes p(scratch.get());
        rendered = render_page_view(&doc.d.doc, page - 1, plan.view, scratch.get(), &p.planes);
        if (rendered) file = encode_planes(p.planes, plan, size);
    }
    give_back(doc, std::move(scratch));
    if (rendered && !file) set_error("failed to encode %s", plan.format == SORVANE_JPEG ? "JPG" : "PNG");
    return file;
}

}  // namespace sorvane
