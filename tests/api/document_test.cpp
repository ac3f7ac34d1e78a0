// The document functions: every option read back by libpng and libjpeg
// (size, colour type, components, pHYs and JFIF density), fitting a page
// into a size, page boxes and sizes, memory input against file input, and
// bad options, handles and inputs with their messages.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "sorvane.h"

namespace {

const std::string kLetter = std::string(SORVANE_FIXTURES) + "/reportlab-3pages.pdf";   // 612 x 792 pt
const std::string kRotated = std::string(SORVANE_FIXTURES) + "/reportlab-rotated.pdf";  // A4, /Rotate 90

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A page of 200 x 100 pt with distinct crop, trim and art boxes, then the
// same page turned by /Rotate 90. The loader finds objects without an xref.
const char kBoxes[] =
    "%PDF-1.4\n"
    "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
    "2 0 obj << /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >> endobj\n"
    "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /CropBox [10 10 110 60]"
    " /TrimBox [20 20 80 50] /ArtBox [0 0 300 300] >> endobj\n"
    "4 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Rotate 90 >> endobj\n"
    "trailer << /Root 1 0 R >>\n%%EOF\n";

struct doc_handle {
    sorvane_doc* d;
    explicit doc_handle(sorvane_doc* doc) : d(doc) {}
    ~doc_handle() { sorvane_close(d); }
};

sorvane_options options() {
    sorvane_options o{};
    o.size = sizeof o;
    return o;
}

std::string render(sorvane_doc* d, int page, const sorvane_options* o) {
    size_t size = 0;
    void* buf = sorvane_render(d, page, o, &size);
    if (!buf) return "";
    std::string s(static_cast<const char*>(buf), size);
    sorvane_free_buffer(buf);
    return s;
}

// What a decoder reports about a file.
struct decoded {
    bool ok = false;
    int width = 0, height = 0;
    int png_color = -1;                   // PNG colour type
    uint32_t ppm_x = 0, ppm_y = 0;        // pHYs, 0 when absent
    int components = 0;                   // JPEG
    int density_unit = -1, density_x = 0, density_y = 0;
    std::vector<uint8_t> pixels;          // as stored: 1, 3 or 4 bytes each
};

struct png_mem {
    const std::string* data;
    size_t pos;
};

void png_mem_read(png_structp png, png_bytep out, png_size_t n) {
    auto* m = static_cast<png_mem*>(png_get_io_ptr(png));
    if (m->pos + n > m->data->size()) png_error(png, "short");
    std::memcpy(out, m->data->data() + m->pos, n);
    m->pos += n;
}

decoded decode_png(const std::string& file) {
    decoded r;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_mem mem{&file, 0};
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return decoded{};
    }
    png_set_read_fn(png, &mem, png_mem_read);
    png_read_info(png, info);
    r.width = int(png_get_image_width(png, info));
    r.height = int(png_get_image_height(png, info));
    r.png_color = png_get_color_type(png, info);
    png_uint_32 x, y;
    int unit;
    if (png_get_pHYs(png, info, &x, &y, &unit) && unit == PNG_RESOLUTION_METER) {
        r.ppm_x = x;
        r.ppm_y = y;
    }
    size_t row = png_get_rowbytes(png, info);
    r.pixels.resize(row * size_t(r.height));
    for (int i = 0; i < r.height; i++) png_read_row(png, r.pixels.data() + row * size_t(i), nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    r.ok = true;
    return r;
}

struct jpeg_fail {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

decoded decode_jpeg(const std::string& file) {
    decoded r;
    jpeg_decompress_struct c;
    jpeg_fail err;
    c.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = [](j_common_ptr p) { std::longjmp(reinterpret_cast<jpeg_fail*>(p->err)->jump, 1); };
    jpeg_create_decompress(&c);
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&c);
        return decoded{};
    }
    jpeg_mem_src(&c, reinterpret_cast<const unsigned char*>(file.data()), file.size());
    jpeg_read_header(&c, TRUE);
    r.components = c.num_components;
    r.density_unit = c.density_unit;
    r.density_x = c.X_density;
    r.density_y = c.Y_density;
    jpeg_start_decompress(&c);
    r.width = int(c.output_width);
    r.height = int(c.output_height);
    size_t row = size_t(c.output_width) * size_t(c.output_components);
    r.pixels.resize(row * size_t(r.height));
    while (c.output_scanline < c.output_height) {
        JSAMPROW p = r.pixels.data() + row * c.output_scanline;
        jpeg_read_scanlines(&c, &p, 1);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    r.ok = true;
    return r;
}

decoded decode(const std::string& file) {
    if (file.size() > 2 && uint8_t(file[0]) == 0xFF && uint8_t(file[1]) == 0xD8) return decode_jpeg(file);
    return decode_png(file);
}

TEST(Document, EveryOptionAsTheDecodersReadIt) {
    doc_handle d(sorvane_open(kLetter.c_str(), nullptr));
    ASSERT_NE(d.d, nullptr) << sorvane_last_error();
    struct Case {
        const char* name;
        double dpi, dpi_y;
        int format, pixel, density;
        int width, height, png_color, components;
        uint32_t ppm_x, ppm_y;     // PNG pHYs
        int density_x, density_y;  // JFIF, in dots per inch
    } cases[] = {
        // Defaults: 150 dpi RGBA PNG without pHYs.
        {"png defaults", 0, 0, SORVANE_PNG, 0, 0, 1275, 1650, 6, 0, 0, 0, 0, 0},
        // pHYs in pixels per metre: 72 / 0.0254 = 2834.6.
        {"png rgb 72 pHYs", 72, 0, SORVANE_PNG, SORVANE_PIXEL_RGB, 1, 612, 792, 2, 0, 2835, 2835, 0, 0},
        // Fractional and separate resolutions: 612 * 36.5 / 72 = 310.25.
        {"png gray 36.5 x 18", 36.5, 18, SORVANE_PNG, SORVANE_PIXEL_GRAY, 1, 310, 198, 0, 0, 1437, 709, 0, 0},
        {"png rgba explicit", 50, 0, SORVANE_PNG, SORVANE_PIXEL_RGBA, 0, 425, 550, 6, 0, 0, 0, 0, 0},
        // JPEG defaults keep the 48 dpi header of the path functions.
        {"jpeg defaults", 0, 0, SORVANE_JPEG, 0, 0, 1275, 1650, -1, 3, 0, 0, 48, 48},
        {"jpeg gray 100 density", 100, 0, SORVANE_JPEG, SORVANE_PIXEL_GRAY, 1, 850, 1100, -1, 1, 0, 0, 100, 100},
        // The JFIF density is rounded to whole dots per inch.
        {"jpeg rgb 72.6 x 30", 72.6, 30, SORVANE_JPEG, SORVANE_PIXEL_RGB, 1, 617, 330, -1, 3, 0, 0, 73, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sorvane_options o = options();
        o.dpi = c.dpi;
        o.dpi_y = c.dpi_y;
        o.format = c.format;
        o.pixel = c.pixel;
        o.density = c.density;
        decoded r = decode(render(d.d, 1, &o));
        ASSERT_TRUE(r.ok) << sorvane_last_error();
        EXPECT_EQ(r.width, c.width);
        EXPECT_EQ(r.height, c.height);
        if (c.format == SORVANE_PNG) {
            EXPECT_EQ(r.png_color, c.png_color);
            EXPECT_EQ(r.ppm_x, c.ppm_x);
            EXPECT_EQ(r.ppm_y, c.ppm_y);
        } else {
            EXPECT_EQ(r.components, c.components);
            EXPECT_EQ(r.density_unit, 1);  // dots per inch
            EXPECT_EQ(r.density_x, c.density_x);
            EXPECT_EQ(r.density_y, c.density_y);
        }
    }
}

// Zeroed options give the path functions' bytes at 150 dpi, for both
// formats; RGB and gray PNGs hold the RGBA file's colours and their
// BT.601 luma.
TEST(Document, DefaultsAreThePathFunctionsFilesAndPixelTypesAgree) {
    doc_handle d(sorvane_open(kLetter.c_str(), nullptr));
    ASSERT_NE(d.d, nullptr);
    for (int format : {SORVANE_PNG, SORVANE_JPEG}) {
        SCOPED_TRACE(format);
        size_t size = 0;
        void* buf = sorvane_page_memory(kLetter.c_str(), 2, 150, format, &size);
        ASSERT_NE(buf, nullptr);
        std::string path_file(static_cast<const char*>(buf), size);
        sorvane_free_buffer(buf);
        sorvane_options o = options();
        o.format = format;
        EXPECT_EQ(render(d.d, 2, &o), path_file);
        if (format == SORVANE_PNG) {
            EXPECT_EQ(render(d.d, 2, nullptr), path_file);  // null options: the defaults
        }
    }
    sorvane_options o = options();
    o.dpi = 40;
    o.pixel = SORVANE_PIXEL_RGBA;
    decoded rgba = decode(render(d.d, 1, &o));
    o.pixel = SORVANE_PIXEL_RGB;
    decoded rgb = decode(render(d.d, 1, &o));
    o.pixel = SORVANE_PIXEL_GRAY;
    decoded gray = decode(render(d.d, 1, &o));
    ASSERT_TRUE(rgba.ok && rgb.ok && gray.ok);
    // The gray pixels are written over the alpha plane of the block that
    // the next render of the document takes again: its RGBA must not show them.
    o.pixel = SORVANE_PIXEL_RGBA;
    decoded again = decode(render(d.d, 1, &o));
    EXPECT_EQ(again.pixels, rgba.pixels);
    size_t n = size_t(rgba.width) * size_t(rgba.height);
    ASSERT_EQ(rgb.pixels.size(), 3 * n);
    ASSERT_EQ(gray.pixels.size(), n);
    int dark = 0;
    for (size_t k = 0; k < n; k++) {
        const uint8_t* p = &rgba.pixels[4 * k];
        ASSERT_EQ(std::memcmp(p, &rgb.pixels[3 * k], 3), 0);
        uint32_t luma = (19595u * p[0] + 38470u * p[1] + 7471u * p[2] + 32768u) >> 16;
        ASSERT_EQ(gray.pixels[k], luma);
        dark += gray.pixels[k] < 128;
    }
    EXPECT_GT(dark, 50);  // the page has text
}

// Lower qualities give smaller files, 75 is the default's bytes, and every
// quality decodes.
TEST(Document, JpegQuality) {
    doc_handle d(sorvane_open(kLetter.c_str(), nullptr));
    ASSERT_NE(d.d, nullptr);
    sorvane_options o = options();
    o.format = SORVANE_JPEG;
    o.dpi = 60;
    std::string def = render(d.d, 1, &o);
    size_t last = 0;
    for (int q : {1, 10, 50, 75, 90, 100}) {
        SCOPED_TRACE(q);
        o.jpeg_quality = q;
        std::string f = render(d.d, 1, &o);
        EXPECT_TRUE(decode(f).ok);
        EXPECT_GT(f.size(), last);
        last = f.size();
        if (q == 75) {
            EXPECT_EQ(f, def);
        }
    }
}

// Fitting: the page (612 x 792 pt, or A4 turned a quarter) goes into the
// bound keeping its aspect ratio; the other side is rounded.
TEST(Document, FitToSize) {
    doc_handle letter(sorvane_open(kLetter.c_str(), nullptr));
    doc_handle turned(sorvane_open(kRotated.c_str(), nullptr));
    ASSERT_TRUE(letter.d && turned.d);
    struct Case {
        const char* name;
        sorvane_doc* doc;
        int width, height;
        int out_w, out_h;
    } cases[] = {
        {"width only", letter.d, 300, 0, 300, 388},         // 792 * 300 / 612 = 388.2
        {"height only", letter.d, 0, 100, 77, 100},         // 612 * 100 / 792 = 77.3
        {"width binds", letter.d, 200, 1000, 200, 259},     // 258.8
        {"height binds", letter.d, 1000, 200, 155, 200},    // 154.5
        {"exact box", letter.d, 612, 792, 612, 792},
        {"turned page", turned.d, 421, 0, 421, 298},        // 841.89 x 595.28 shown: 297.6
        {"one pixel", letter.d, 1, 0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sorvane_options o = options();
        o.width = c.width;
        o.height = c.height;
        decoded r = decode(render(c.doc, 1, &o));
        ASSERT_TRUE(r.ok) << sorvane_last_error();
        EXPECT_EQ(r.width, c.out_w);
        EXPECT_EQ(r.height, c.out_h);
    }
}

// Page sizes in points and pixel sizes at 72 dpi for each box, on a page
// with distinct boxes and on a turned one.
TEST(Document, BoxesAndPageSizes) {
    doc_handle d(sorvane_open_memory(kBoxes, sizeof kBoxes - 1, nullptr));
    ASSERT_NE(d.d, nullptr) << sorvane_last_error();
    EXPECT_EQ(sorvane_doc_page_count(d.d), 2);
    struct Case {
        const char* name;
        int page, box;
        double w, h;
    } cases[] = {
        {"crop", 1, SORVANE_BOX_CROP, 100, 50},
        {"media", 1, SORVANE_BOX_MEDIA, 200, 100},
        {"trim", 1, SORVANE_BOX_TRIM, 60, 30},
        {"bleed absent: the crop box", 1, SORVANE_BOX_BLEED, 100, 50},
        {"art cut to the media box", 1, SORVANE_BOX_ART, 200, 100},
        {"turned page", 2, SORVANE_BOX_CROP, 100, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double w = 0, h = 0;
        ASSERT_EQ(sorvane_doc_page_size(d.d, c.page, c.box, &w, &h), 1);
        EXPECT_DOUBLE_EQ(w, c.w);
        EXPECT_DOUBLE_EQ(h, c.h);
        sorvane_options o = options();
        o.dpi = 72;
        o.box = c.box;
        decoded r = decode(render(d.d, c.page, &o));
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.width, int(c.w));
        EXPECT_EQ(r.height, int(c.h));
    }
}

TEST(Document, MemoryInputRendersAsFileInput) {
    std::string bytes = read_file(kLetter);
    doc_handle file(sorvane_open(kLetter.c_str(), "ignored: not encrypted"));
    doc_handle mem(sorvane_open_memory(bytes.data(), bytes.size(), nullptr));
    ASSERT_TRUE(file.d && mem.d);
    bytes.assign(bytes.size(), 'x');  // the document keeps its own copy
    ASSERT_EQ(sorvane_doc_page_count(mem.d), 3);
    sorvane_options o = options();
    o.dpi = 50;
    for (int page = 1; page <= 3; page++) EXPECT_EQ(render(file.d, page, &o), render(mem.d, page, &o)) << page;
}

// A white page with one square annotation whose appearance is solid red:
// drawn by default (as the eight functions draw it), left out on request.
TEST(Document, AnnotationsOnOrOff) {
    const std::string pdf =
        "%PDF-1.4\n"
        "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
        "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
        "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 40 40] /Annots [4 0 R] >> endobj\n"
        "4 0 obj << /Type /Annot /Subtype /Square /Rect [10 10 30 30] /AP << /N 5 0 R >> >> endobj\n"
        "5 0 obj << /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Length 19 >>\nstream\n"
        "1 0 0 rg 0 0 1 1 re f\nendstream endobj\n"
        "trailer << /Root 1 0 R >>\n%%EOF\n";
    doc_handle d(sorvane_open_memory(pdf.data(), pdf.size(), nullptr));
    ASSERT_NE(d.d, nullptr) << sorvane_last_error();
    sorvane_options o = options();
    o.dpi = 72;
    std::string with = render(d.d, 1, &o);
    o.no_annotations = 1;
    std::string without = render(d.d, 1, &o);
    ASSERT_NE(with, "");
    EXPECT_NE(with, without);
    // Left out, the page is the page without /Annots.
    const std::string bare = pdf.substr(0, pdf.find(" /Annots")) + pdf.substr(pdf.find(" >> endobj\n4 0 obj"));
    doc_handle e(sorvane_open_memory(bare.data(), bare.size(), nullptr));
    ASSERT_NE(e.d, nullptr) << sorvane_last_error();
    sorvane_options plain = options();
    plain.dpi = 72;
    EXPECT_EQ(render(e.d, 1, &plain), without);
    EXPECT_EQ(render(d.d, 1, &plain), with);  // zeroed: drawn, as the eight functions draw them
    o.no_annotations = 2;
    EXPECT_EQ(render(d.d, 1, &o), "");
    EXPECT_STREQ(sorvane_last_error(), "no_annotations must be 0 or 1, got 2");
}

TEST(Document, BadOptionsAndHandles) {
    doc_handle d(sorvane_open(kLetter.c_str(), nullptr));
    ASSERT_NE(d.d, nullptr);
    struct Case {
        const char* name;
        void (*set)(sorvane_options&);
        const char* message;
    } cases[] = {
        {"size 0", [](sorvane_options& o) { o.size = 0; },
         "options size 0 is not a version of sorvane_options: set size = sizeof(sorvane_options) (64)"},
        {"NaN dpi", [](sorvane_options& o) { o.dpi = NAN; }, "dpi must be in (0, 2400] dpi, got nan"},
        {"negative dpi_y", [](sorvane_options& o) { o.dpi_y = -1; }, "dpi_y must be in (0, 2400] dpi, got -1"},
        {"dpi too high", [](sorvane_options& o) { o.dpi = 2400.5; }, "dpi must be in (0, 2400] dpi, got 2400.5"},
        {"negative width", [](sorvane_options& o) { o.width = -3; },
         "width and height must be >= 0 (0: not set), got -3 x 0"},
        {"dpi and width", [](sorvane_options& o) { o.dpi = 72, o.width = 10; },
         "give either dpi or a width/height to fit the page into, not both"},
        {"unknown format", [](sorvane_options& o) { o.format = 2; }, "format must be 0 (PNG) or 1 (JPG), got 2"},
        {"unknown pixel", [](sorvane_options& o) { o.pixel = 4; },
         "pixel must be 0 (default), 1 (RGBA), 2 (RGB) or 3 (gray), got 4"},
        {"JPEG with alpha", [](sorvane_options& o) { o.format = 1, o.pixel = SORVANE_PIXEL_RGBA; },
         "JPEG has no alpha channel: pixel must be RGB or gray"},
        {"quality 101", [](sorvane_options& o) { o.jpeg_quality = 101; }, "jpeg_quality must be 1..100 (0: 75), got 101"},
        {"unknown box", [](sorvane_options& o) { o.box = 5; },
         "box must be 0 (crop), 1 (media), 2 (trim), 3 (bleed) or 4 (art), got 5"},
        {"density 2", [](sorvane_options& o) { o.density = 2; }, "density must be 0 or 1, got 2"},
        {"antialias 4", [](sorvane_options& o) { o.antialias = 4; },
         "antialias must be 0 (none), 1 (graphics), 2 (text) or 3 (both), got 4"},
        {"page too large", [](sorvane_options& o) { o.width = 40000; }, "page too large at 4705.88 dpi (40000x51765 px)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sorvane_options o = options();
        c.set(o);
        size_t size = 7;
        EXPECT_EQ(sorvane_render(d.d, 1, &o, &size), nullptr);
        EXPECT_EQ(size, 0u);
        EXPECT_STREQ(sorvane_last_error(), c.message);
    }
    // A later header's larger struct: its tail must be zero.
    struct {
        sorvane_options o;
        int later_field;
    } newer{};
    newer.o = options();
    newer.o.size = sizeof newer;
    newer.o.dpi = 10;
    EXPECT_NE(render(d.d, 1, &newer.o), "");
    newer.later_field = 1;
    EXPECT_EQ(render(d.d, 1, &newer.o), "");
    EXPECT_STREQ(sorvane_last_error(), "options of size 72 set fields this library does not know (byte 64 is not zero)");
    // A 0.2 caller's struct ends before antialias; it renders without it.
    sorvane_options old = options();
    old.size = offsetof(sorvane_options, antialias);
    old.dpi = 10;
    old.antialias = 3;  // beyond the size given: never read
    newer.later_field = 0;
    EXPECT_EQ(render(d.d, 1, &old), render(d.d, 1, &newer.o));

    struct Call {
        const char* message;
        std::function<bool()> call;  // true when the call failed
    } calls[] = {
        {"page 4 out of range (1..3)", [&] { return !sorvane_render(d.d, 4, nullptr, nullptr); }},
        {"page 0 out of range (1..3)", [&] { return !sorvane_doc_page_size(d.d, 0, 0, nullptr, nullptr); }},
        {"box must be 0 (crop), 1 (media), 2 (trim), 3 (bleed) or 4 (art), got -1",
         [&] { return !sorvane_doc_page_size(d.d, 1, -1, nullptr, nullptr); }},
        {"NULL document", [] { return !sorvane_render(nullptr, 1, nullptr, nullptr); }},
        {"NULL document", [] { return !sorvane_doc_page_count(nullptr); }},
        {"NULL document", [] { return !sorvane_doc_page_size(nullptr, 1, 0, nullptr, nullptr); }},
        {"NULL output_path", [&] { return !sorvane_render_file(d.d, 1, nullptr, nullptr); }},
        {"NULL data", [] { return !sorvane_open_memory(nullptr, 10, nullptr); }},
        {"empty input: size 0", [] { return !sorvane_open_memory("x", 0, nullptr); }},
        {"out of memory copying 18446744073709551615 bytes of input",
         [] { return !sorvane_open_memory("x", SIZE_MAX, nullptr); }},
        {"no PDF objects found \u2014 not a PDF: <memory>", [] { return !sorvane_open_memory("hello", 5, nullptr); }},
        {"NULL path", [] { return !sorvane_open(nullptr, nullptr); }},
    };
    for (const Call& c : calls) {
        SCOPED_TRACE(c.message);
        EXPECT_TRUE(c.call());
        EXPECT_STREQ(sorvane_last_error(), c.message);
    }
    sorvane_close(nullptr);
}

// Inputs and outputs that are not regular files fail at once with the
// reason (a FIFO without a writer or a reader would block); control bytes
// of a path are escaped so the message stays one line.
TEST(Document, FilesThatAreNotRegular) {
    char tmpl[] = "/tmp/sorvane-doc-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl, fifo = dir + "/fifo", nl = dir + "/two\nlines.pdf", empty = dir + "/empty.pdf";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::ofstream(empty).close();
    doc_handle d(sorvane_open(kLetter.c_str(), nullptr));
    ASSERT_NE(d.d, nullptr);
    std::string missing = dir + "/no/x.png";
    struct Case {
        const char* name;
        std::string message;
        std::function<bool()> call;  // true when the call failed
    } cases[] = {
        {"directory", "cannot open " + dir + ": is a directory", [&] { return !sorvane_open(dir.c_str(), nullptr); }},
        {"FIFO input", "cannot open " + fifo + ": is a FIFO", [&] { return !sorvane_open(fifo.c_str(), nullptr); }},
        {"newline in a path", "cannot open " + dir + "/two\\x0Alines.pdf: No such file or directory",
         [&] { return !sorvane_open(nl.c_str(), nullptr); }},
        {"empty", "empty input file: " + empty, [&] { return !sorvane_open(empty.c_str(), nullptr); }},
        {"FIFO output", "cannot write " + fifo + ": is a FIFO",
         [&] { return !sorvane_render_file(d.d, 1, fifo.c_str(), nullptr); }},
        {"directory output", "cannot write " + dir + ": Is a directory",
         [&] { return !sorvane_render_file(d.d, 1, dir.c_str(), nullptr); }},
        {"no such directory", "cannot write " + missing + ": No such file or directory",
         [&] { return !sorvane_render_file(d.d, 1, missing.c_str(), nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.call());
        EXPECT_EQ(sorvane_last_error(), c.message);
    }

    std::string out = dir + "/page.png";
    sorvane_options o = options();
    o.dpi = 30;
    ASSERT_EQ(sorvane_render_file(d.d, 1, out.c_str(), &o), 1) << sorvane_last_error();
    EXPECT_EQ(read_file(out), render(d.d, 1, &o));
    unlink(out.c_str());
    unlink(fifo.c_str());
    unlink(empty.c_str());
    rmdir(dir.c_str());
}

}  // namespace
