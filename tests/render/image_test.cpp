// Image decoding and drawing: sample forms and colour families to RGBA,
// Indexed palettes, /Decode, soft masks, JPEG data resampled to the stated
// size (JPEGs made by libjpeg-turbo), the inverse mapping of any image
// matrix with block averages for reductions and masks of their own size,
// clipping, blending that matches the written-out rule pixel for pixel, and
// pages compared with MuPDF.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <random>

#include "canvas_helper.h"
#include "codecs/codecs.h"
#include "hostile_pages.h"
#include "image_reference.h"
#include "peer_page.h"
#include "libjpeg_file.h"
#include "pdfcore/pdf_builder.h"

namespace sorvane {
namespace {

struct decoded {
    heap_ptr<uint8_t> px, mask;
    int w = 0, h = 0;
    const uint8_t* at(int x, int y) const { return px.get() + (size_t(y) * w + x) * 4; }
    std::string rgb(int x, int y) const {
        char b[16];
        std::snprintf(b, sizeof b, "%02x%02x%02x", at(x, y)[0], at(x, y)[1], at(x, y)[2]);
        return b;
    }
    // Every pixel as rrggbb, space separated, row after row.
    std::string all() const {
        std::string s;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                if (!s.empty()) s += ' ';
                s += rgb(x, y);
            }
        return s;
    }
};

// Decodes object num of a document made of the given PDF text.
decoded decode_in(const text_doc& td, int64_t num = 1) {
    decoded d;
    const obj_rec* obj = obj_find(td.doc, num);
    EXPECT_NE(obj, nullptr);
    if (!obj) return d;
    uint8_t* mask = reinterpret_cast<uint8_t*>(1);
    d.px.reset(decode_image(&td.doc, obj, &d.w, &d.h, &mask, {}));
    d.mask.reset(mask);
    return d;
}

// Image object 1 with these dictionary entries and samples; extra objects
// follow it.
std::string image_pdf(const std::string& entries, const std::string& samples, const std::string& extra = "") {
    pdf_builder b;
    b.stream(1, entries, samples);
    b.raw(extra);
    return b.out;
}

decoded decode_image_pdf(const std::string& entries, const std::string& samples, const std::string& extra = "") {
    text_doc td(image_pdf(entries, samples, extra));
    return decode_in(td);
}

std::string bytes(std::initializer_list<int> v) {
    std::string s;
    for (int b : v) s += char(b);
    return s;
}

// A baseline JPEG of w x h RGB pixels from libjpeg-turbo.
std::string make_jpeg(int w, int h, const std::vector<uint8_t>& rgb, int quality = 90) {
    lj_settings s;
    s.width = w;
    s.height = h;
    s.quality = quality;
    std::vector<uint8_t> file = lj_compress(rgb.data(), s);
    return std::string(file.begin(), file.end());
}

TEST(DecodeImage, SampleForms) {
    // Bytes 0xB3 0x7F of a 10-pixel row: the last six bits carry nothing.
    std::string one_bit = bytes({0xB3, 0x7F, 0x40, 0xFF});
    struct row {
        const char* what;
        std::string entries, samples;
        std::string expect;  // every pixel, rrggbb
    } rows[] = {
        {"8-bit RGB", "/Width 2 /Height 1 /ColorSpace /DeviceRGB", bytes({255, 0, 0, 1, 2, 3}), "ff0000 010203"},
        {"8-bit gray", "/Width 3 /Height 1 /ColorSpace /DeviceGray", bytes({0, 128, 255}), "000000 808080 ffffff"},
        // (1 - c/255)(1 - k/255), truncated
        {"8-bit CMYK", "/Width 4 /Height 1 /ColorSpace /DeviceCMYK",
         bytes({0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 128, 51, 102, 153, 0}), "ffffff 00ffff 7f7f7f cc9966"},
        {"DeviceRGB is the default family for short names", "/Width 1 /Height 1 /ColorSpace /CalRGB",
         bytes({9, 8, 7}), "090807"},
        // rows of ten 1-bit samples take two bytes each
        {"1-bit rows of ten", "/Width 10 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 1", one_bit,
         "ffffff 000000 ffffff ffffff 000000 000000 ffffff ffffff 000000 ffffff "
         "000000 ffffff 000000 000000 000000 000000 000000 000000 ffffff ffffff"},
        {"1-bit Decode [1 0] inverts", "/Width 3 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 1 /Decode [1 0]",
         bytes({0xA0}), "000000 ffffff 000000"},
        {"1-bit Decode [0 1] does not", "/Width 3 /Height 1 /BitsPerComponent 1 /Decode [0 1]", bytes({0xA0}),
         "ffffff 000000 ffffff"},
        // four samples a pixel below 8 bits too: cyan, then white
        {"1-bit CMYK", "/Width 2 /Height 1 /ColorSpace /DeviceCMYK /BitsPerComponent 1", bytes({0x80}),
         "00ffff ffffff"},
        {"2-bit gray levels", "/Width 4 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 2", bytes({0x1B}),
         "000000 555555 aaaaaa ffffff"},
        // three samples a pixel; the missing ones read as zeros
        {"4-bit RGB", "/Width 3 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 4", bytes({0x0F, 0x80}),
         "00ff88 000000 000000"},
        {"4-bit Decode [1 0 0 1 1 0]", "/Width 1 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 4 /Decode [1 0 0 1 1 0]",
         bytes({0x0F, 0x80}), "ffff77"},
        {"8-bit Decode [0 0.5]", "/Width 2 /Height 1 /ColorSpace /DeviceGray /Decode [0 0.5]", bytes({255, 102}),
         "7f7f7f 333333"},
        {"16-bit CMYK", "/Width 1 /Height 1 /ColorSpace /DeviceCMYK /BitsPerComponent 16",
         bytes({0xFF, 0xFF, 0, 0, 0, 0, 0x80, 0}), "007f7f"},
        {"16-bit Indexed", "/Width 1 /Height 1 /BitsPerComponent 16 /ColorSpace [/Indexed /DeviceRGB 1 <FF0000 0000FF>]",
         bytes({0, 1}), "0000ff"},
        {"2-bit Indexed", "/Width 4 /Height 1 /BitsPerComponent 2 /ColorSpace [/Indexed /DeviceRGB 1 <FF0000 0000FF>]",
         bytes({0x1B}), "ff0000 0000ff 0000ff 0000ff"},
        // through the colour-space code: Lab samples span L* 0..100 and the
        // a*, b* ranges; tints go through their transforms
        // (L* 100 comes to a hair below 1 in sRGB, and image samples truncate)
        {"Lab white and black", "/Width 2 /Height 1 /ColorSpace [/Lab << /WhitePoint [0.9505 1 1.089] "
         "/Range [-128 127 -128 127] >>]", bytes({255, 128, 128, 0, 128, 128}), "fefefe 000000"},
        {"Separation to RGB", "/Width 2 /Height 1 /ColorSpace [/Separation /Spot /DeviceRGB << /FunctionType 2 "
         "/Domain [0 1] /C0 [1 1 1] /C1 [1 0 0] /N 1 >>]", bytes({0, 255}), "ffffff ff0000"},
        // object 7: (a, b) -> (1 - a, 0, 1)
        {"DeviceN of two to RGB", "/Width 2 /Height 1 /ColorSpace [/DeviceN [/A /B] /DeviceRGB 7 0 R]",
         bytes({255, 0, 0, 0}), "0000ff ff00ff"},
        {"Indexed over a separation", "/Width 2 /Height 1 /ColorSpace [/Indexed [/Separation /Spot /DeviceRGB "
         "<< /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [0 0 1] /N 1 >>] 1 <00FF>]", bytes({0, 1}), "ffffff 0000ff"},
        // a space that cannot be loaded (its tint transform is missing):
        // by component count, the first tint inverted
        {"Separation without its function", "/Width 2 /Height 1 /ColorSpace [/Separation /Spot /DeviceCMYK 5 0 R]",
         bytes({0, 255}), "ffffff 000000"},
        {"DeviceN without its function", "/Width 2 /Height 1 /ColorSpace [/DeviceN [/A /B] /DeviceCMYK 5 0 R]",
         bytes({0, 9, 255, 9}), "ffffff 000000"},
        {"ICCBased N 4", "/Width 1 /Height 1 /ColorSpace [/ICCBased 6 0 R]", bytes({0, 255, 0, 0}), "ff00ff"},
        {"16-bit RGB", "/Width 2 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 16",
         bytes({0xFF, 0xFF, 0x80, 0x00, 0x00, 0xFF, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}), "ff7f00 12569a"},
        {"16-bit gray", "/Width 2 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 16", bytes({0x80, 0x00, 0x01, 0x01}),
         "7f7f7f 010101"},
        // the second pixel's third sample is cut: zeros
        {"16-bit short data", "/Width 2 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 16",
         bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), "000000 000000"},
        {"16-bit CMYK is white", "/Width 1 /Height 1 /ColorSpace /DeviceCMYK /BitsPerComponent 16",
         bytes({0, 0, 0, 0, 0, 0, 0, 0}), "ffffff"},
        // no colour space: the data length decides
        {"no space, 3 bytes a pixel", "/Width 2 /Height 1", bytes({1, 2, 3, 4, 5, 6}), "010203 040506"},
        {"no space, 1 byte a pixel", "/Width 2 /Height 1", bytes({7, 9}), "070707 090909"},
        {"no space, other length", "/Width 2 /Height 1", bytes({7, 9, 1}), "ffffff ffffff"},
        // short 8-bit data reads as zeros
        {"short RGB data", "/Width 2 /Height 1 /ColorSpace /DeviceRGB", bytes({10, 20, 30, 40}), "0a141e 280000"},
        {"Flate samples", "/Width 2 /Height 1 /ColorSpace /DeviceRGB /Filter /FlateDecode",
         zlib_compress(bytes({1, 2, 3, 4, 5, 6})), "010203 040506"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        decoded d = decode_image_pdf(r.entries, r.samples,
                                     "6 0 obj\n<< /N 4 /Length 0 >>\nstream\n\nendstream\nendobj\n"
                                     "7 0 obj\n<< /FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1] /Length 22 >>\n"
                                     "stream\n{ pop 1 exch sub 0 1 }\nendstream\nendobj\n");
        ASSERT_TRUE(d.px);
        EXPECT_EQ(d.mask, nullptr);
        EXPECT_EQ(d.all(), r.expect);
        for (int i = 0; i < d.w * d.h; i++) EXPECT_EQ(d.px.get()[4 * i + 3], 255);
    }
}

TEST(DecodeImage, Refused) {
    struct row {
        const char* what;
        std::string entries;
    } rows[] = {
        {"width 20001", "/Width 20001 /Height 1"},
        {"width 0", "/Width 0 /Height 1"},
        {"height 20001", "/Width 1 /Height 20001"},
        {"no width", "/Height 1"},
        {"negative height", "/Width 1 /Height -3"},
        {"3 bits", "/Width 1 /Height 1 /BitsPerComponent 3"},
        {"unreadable bits", "/Width 1 /Height 1 /BitsPerComponent /x"},
        {"Indexed by name only", "/Width 1 /Height 1 /ColorSpace /Indexed"},
        {"Indexed with a literal lookup", "/Width 1 /Height 1 /ColorSpace [/Indexed /DeviceRGB 0 (abc)]"},
        {"damaged Flate", "/Width 1 /Height 1 /Filter /FlateDecode"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        decoded d = decode_image_pdf(r.entries, "\x01\x02\x03");
        EXPECT_EQ(d.px, nullptr);
        EXPECT_EQ(d.mask, nullptr);
    }
    // A stated size at the limit is taken.
    decoded d = decode_image_pdf("/Width 20000 /Height 1 /ColorSpace /DeviceGray", "x");
    ASSERT_TRUE(d.px);
    EXPECT_EQ(d.w, 20000);
    EXPECT_EQ(d.rgb(0, 0), "787878");
    EXPECT_EQ(d.rgb(1, 0), "000000");
}

TEST(DecodeImage, IndexedPalettes) {
    const std::string idx = bytes({0, 1, 7, 2});
    struct row {
        const char* what;
        std::string cs;
        std::string expect;
    } rows[] = {
        // indexes past hival take the last entry
        {"hex lookup", "[/Indexed /DeviceRGB 1 <FF0000 0000FF>]", "ff0000 0000ff 0000ff 0000ff"},
        // entry 3 lies past the nine lookup bytes
        {"hex with white space and odd digit", "[/Indexed /DeviceRGB 3 <FF 00 00 00 00 FF 12 34 5>]",
         "ff0000 0000ff ffffff 123450"},
        // entry 2 lies outside the lookup data
        {"short lookup", "[/Indexed /DeviceRGB 2 <FF0000 0000FF>]", "ff0000 0000ff ffffff ffffff"},
        {"lookup stream", "[/Indexed /DeviceRGB 1 2 0 R]", "aabbcc ddeeff ddeeff ddeeff"},
        {"array base", "[/Indexed [/ICCBased 3 0 R] 1 <FF0000 0000FF>]", "ff0000 0000ff 0000ff 0000ff"},
        {"base by reference", "[/Indexed 3 0 R 1 <FF0000 0000FF>]", "ff0000 0000ff 0000ff 0000ff"},
        // entries in the base's components: one byte for gray, four for CMYK
        {"gray base", "[/Indexed /DeviceGray 1 <FF0000 0000FF>]", "ffffff 000000 000000 000000"},
        {"CMYK base", "[/Indexed /DeviceCMYK 1 <FF000000 00000080>]", "00ffff 7f7f7f 7f7f7f 7f7f7f"},
        {"Separation base", "[/Indexed [/Separation /S /DeviceCMYK 3 0 R] 1 <00 FF>]", "ffffff 000000 000000 000000"},
        // no palette: four bytes for four pixels read as gray
        {"missing lookup stream", "[/Indexed /DeviceRGB 1 9 0 R]", "000000 010101 070707 020202"},
    };
    const std::string extra = "2 0 obj\n<< /Length 6 >>\nstream\n\xAA\xBB\xCC\xDD\xEE\xFF\nendstream\nendobj\n"
                              "3 0 obj\n<< /N 3 /Length 0 >>\nstream\n\nendstream\nendobj\n";
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        decoded d = decode_image_pdf("/Width 4 /Height 1 /BitsPerComponent 8 /ColorSpace " + r.cs, idx, extra);
        ASSERT_TRUE(d.px);
        EXPECT_EQ(d.all(), r.expect);
    }
}

TEST(DecodeImage, SoftMasks) {
    struct row {
        const char* what;
        std::string entries, samples;
        std::string mask_entries, mask_samples;
        std::vector<int> expect;  // the plane
    } rows[] = {
        {"8-bit", "/BitsPerComponent 8 /ColorSpace /DeviceGray", bytes({1, 2, 3, 4}), "", bytes({0, 64, 128, 255}),
         {0, 64, 128, 255}},
        // pixels past the mask data are opaque
        {"8-bit short", "/ColorSpace /DeviceGray", bytes({1, 2, 3, 4}), "", bytes({10, 20}), {10, 20, 255, 255}},
        // v * 255 / 65535, truncated; a cut sample is padded with ones
        {"16-bit", "/BitsPerComponent 16 /ColorSpace /DeviceGray", std::string(8, '\0'), "",
         bytes({0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE}), {0x12, 0x56, 0x9A, 0xDE}},
        // the image's bits stand in for the mask's; rows start on a byte, so
        // the second row is past the data: opaque
        {"1-bit", "/BitsPerComponent 1 /ColorSpace /DeviceGray", bytes({0}), "", bytes({0xA0}), {255, 0, 255, 255}},
        {"own bits and Decode", "/BitsPerComponent 8 /ColorSpace /DeviceGray", bytes({1, 2, 3, 4}),
         "/BitsPerComponent 2 /Decode [1 0]", bytes({0x1B, 0xC0}), {255, 170, 0, 255}},
        {"Flate mask", "/ColorSpace /DeviceGray", bytes({1, 2, 3, 4}), "/Filter /FlateDecode",
         zlib_compress(bytes({5, 6, 7, 8})), {5, 6, 7, 8}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        pdf_builder b;
        b.stream(2, "/Width 2 /Height 2 " + r.mask_entries, r.mask_samples);
        decoded d = decode_image_pdf("/Width 2 /Height 2 /SMask 2 0 R " + r.entries, r.samples, b.out);
        ASSERT_TRUE(d.px);
        ASSERT_TRUE(d.mask);
        std::vector<int> plane(d.mask.get(), d.mask.get() + 4);
        EXPECT_EQ(plane, r.expect);
    }
    // A mask that is missing or empty is no mask.
    for (const char* smask : {"/SMask 9 0 R", "/SMask 2 0 R", "/SMask /None"}) {
        SCOPED_TRACE(smask);
        decoded d = decode_image_pdf(std::string("/Width 1 /Height 1 /ColorSpace /DeviceGray ") + smask, "x",
                                     "2 0 obj\n<< /Length 0 >>\nstream\n\nendstream\nendobj\n");
        ASSERT_TRUE(d.px);
        EXPECT_EQ(d.mask, nullptr);
    }
}

// A 200 x 100 picture whose colour changes every pixel, so that any other
// choice of rows or columns shows.
std::vector<uint8_t> test_picture(int w, int h) {
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
            p[0] = uint8_t(x * 255 / (w - 1));
            p[1] = uint8_t(y * 255 / (h - 1));
            p[2] = uint8_t((x / 10 + y / 10) % 2 ? 255 : 0);
        }
    return rgb;
}

TEST(DecodeImage, JpegResampledToStatedSize) {
    std::string jpeg = make_jpeg(200, 100, test_picture(200, 100));
    // Our own decoder's pixels at the JPEG's size are the reference.
    int jw = 0, jh = 0;
    const char* msg = nullptr;
    heap_ptr<uint8_t> full(
        sx_jpeg_decode_impl(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size(), &jw, &jh, &msg));
    ASSERT_TRUE(full) << msg;
    ASSERT_EQ(jw, 200);
    ASSERT_EQ(jh, 100);

    struct row {
        const char* what;
        int W, H;
    } rows[] = {
        {"halved: every second row and column", 100, 50},
        {"same size: copied", 200, 100},
        {"stretched", 300, 130},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        decoded d = decode_image_pdf("/Width " + std::to_string(r.W) + " /Height " + std::to_string(r.H) +
                                         " /ColorSpace /DeviceRGB /Filter /DCTDecode",
                                     jpeg);
        ASSERT_TRUE(d.px);
        ASSERT_EQ(d.w, r.W);
        ASSERT_EQ(d.h, r.H);
        int bad = 0;
        for (int y = 0; y < r.H; y++)
            for (int x = 0; x < r.W; x++)
                bad += std::memcmp(d.at(x, y), full.get() + (size_t(y * 100 / r.H) * 200 + x * 200 / r.W) * 4, 4) != 0;
        EXPECT_EQ(bad, 0);
    }
    // The reference itself is close to what libjpeg-turbo decodes.
    jpeg_decompress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
    jpeg_read_header(&c, TRUE);
    c.out_color_space = JCS_RGB;
    // libjpeg-turbo's default triangle upsampling of chroma, as our decoder does
    jpeg_start_decompress(&c);
    std::vector<uint8_t> ref(200 * 100 * 3);
    while (c.output_scanline < c.output_height) {
        JSAMPROW row = &ref[size_t(c.output_scanline) * 200 * 3];
        jpeg_read_scanlines(&c, &row, 1);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    int worst = 0;
    for (int i = 0; i < 200 * 100; i++)
        for (int k = 0; k < 3; k++) worst = std::max(worst, std::abs(int(full.get()[4 * i + k]) - ref[3 * i + k]));
    EXPECT_LE(worst, 8);

    // Data that begins like a JPEG but is not one is read as samples.
    decoded d = decode_image_pdf("/Width 2 /Height 1 /ColorSpace /DeviceRGB", bytes({0xFF, 0xD8, 0, 1, 2, 3}));
    ASSERT_TRUE(d.px);
    EXPECT_EQ(d.all(), "ffd800 010203");
}

// ---------------------------------------------------------------- drawing

TEST(DrawPixels, FlippedUnitSquareFillsFourBlocks) {
    // red green / blue black: the first data row lands at the top.
    decoded d = decode_image_pdf("/Width 2 /Height 2 /ColorSpace /DeviceRGB",
                                 bytes({255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0}));
    ASSERT_TRUE(d.px);
    const char* R = "ff0000";
    const char* G = "00ff00";
    const char* B = "0000ff";
    const char* K = "000000";
    struct row {
        const char* what;
        mat6 ctm;
        const char* expect[2][2];  // device quadrants, top row first
    } rows[] = {
        {"flipping CTM", {100, 0, 0, -100, 0, 100}, {{R, G}, {B, K}}},
        // image rows run down the left side, the first column at the top
        {"rotated by 90 degrees", {0, 100, -100, 0, 100, 0}, {{R, B}, {G, K}}},
        // upside down and mirrored left to right
        {"mirrored", {-100, 0, 0, 100, 100, 0}, {{K, B}, {G, R}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        test_canvas tc(120, 110);
        test_ctx t(tc, r.ctm);
        draw_pixels(&t.ctx, d.w, d.h, d.px.get(), nullptr, 0, 0, 1, 1, 1);
        int bad = 0;
        for (int y = 0; y < 110; y++)
            for (int x = 0; x < 120; x++) {
                const uint8_t* p = tc.px(x, y);
                char got[8];
                std::snprintf(got, sizeof got, "%02x%02x%02x", p[0], p[1], p[2]);
                std::string want = (x < 100 && y < 100) ? r.expect[y / 50][x / 50] : "ffffff";
                bad += want != got;
            }
        EXPECT_EQ(bad, 0);
        EXPECT_EQ(tc.count(), 100 * 100);
    }
}

TEST(DrawPixels, MatchesBlendPxPixelForPixel) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> byte(0, 255);
    struct row {
        const char* what;
        mat6 ctm;
        double opacity;
        bool mask, translucent;
        dev_box clip;
        int mw = 7, mh = 5;  // the mask's size
    } rows[] = {
        {"opaque, scaled up", {37, 0, 0, -23, 5, 30}, 1, false, false, {0, 0, 64, 48}},
        {"opaque, scaled down, clipped", {50, 0, 0, 40, -7, 3}, 1, false, false, {3, 5, 40, 33}},
        {"source alpha", {30, 0, 0, 30, 10, 10}, 1, false, true, {0, 0, 64, 48}},
        {"mask", {-40, 0, 0, 35, 50, 2}, 1, true, false, {0, 0, 64, 48}},
        {"mask and fill opacity", {40, 0, 0, -35, 2, 40}, 0.6, true, true, {0, 0, 64, 48}},
        {"opacity above 1", {20, 0, 0, 20, 0, 0}, 3, true, true, {0, 0, 64, 48}},
        {"half off the canvas", {80, 0, 0, 80, -30, -20}, 0.5, false, false, {0, 0, 64, 48}},
        // the general inverse mapping: rotation, skew, mirroring
        {"rotated 30 degrees", {34.6, 20, -15, 26, 20, 5}, 1, false, false, {0, 0, 64, 48}},
        {"skewed, masked", {40, 0, 25, -30, 5, 40}, 0.8, true, true, {2, 1, 60, 45}},
        {"rotated 90, mirrored", {0, 40, 30, 0, 10, 3}, 1, true, false, {0, 0, 64, 48}},
        {"rotated 270, clipped", {0, -40, -30, 0, 50, 44}, 0.7, false, true, {4, 3, 50, 40}},
        {"rotated 90, reduced, larger mask", {0, 3, -2, 0, 30, 20}, 1, true, true, {0, 0, 64, 48}, 23, 11},
        // block averages: 7 samples over 3 pixels, 5 over 2
        {"reduced, axis-aligned", {3, 0, 0, -2, 10, 20}, 1, true, true, {0, 0, 64, 48}},
        {"reduced, rotated", {0, 3, 2, 0, 10, 20}, 0.7, false, true, {0, 0, 64, 48}},
        // masks of their own size, larger and smaller than the image
        {"larger mask", {37, 0, 0, -23, 5, 30}, 1, true, false, {0, 0, 64, 48}, 23, 11},
        {"smaller mask, rotated", {34.6, 20, -15, 26, 20, 5}, 0.9, true, true, {0, 0, 64, 48}, 3, 2},
        {"larger mask, reduced", {5, 0, 0, -4, 10, 20}, 1, true, false, {0, 0, 64, 48}, 23, 11},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        int iw = 7, ih = 5;
        std::vector<uint8_t> px(size_t(iw) * ih * 4), mask(size_t(r.mw) * r.mh);
        for (size_t i = 0; i < px.size(); i++) px[i] = uint8_t(byte(rng));
        for (auto& m : mask) m = uint8_t(byte(rng) < 60 ? 255 : byte(rng) < 60 ? 0 : byte(rng));
        for (int i = 0; i < iw * ih; i++)
            if (!r.translucent || i % 3 == 0) px[4 * i + 3] = 255;
        test_canvas got(64, 48), want(64, 48);
        for (test_canvas* tc : {&got, &want}) {
            std::mt19937 bg(3);
            for (int i = 0; i < 64 * 48 * 3; i++) tc->cv.rgb[i] = uint8_t(bg() & 255);
            for (int i = 0; i < 64 * 48; i++) tc->cv.alpha[i] = uint8_t(bg() & 255);
            tc->cv.clip = r.clip;
        }
        test_ctx t(got, r.ctm);
        draw_pixels(&t.ctx, iw, ih, px.data(), r.mask ? mask.data() : nullptr, r.mw, r.mh, 1, 1, r.opacity);
        reference_draw(&want.cv, r.ctm, iw, ih, px.data(), r.mask ? mask.data() : nullptr, r.mw, r.mh, r.opacity);
        EXPECT_TRUE(got.same_pixels(want));
    }
}

TEST(DrawPixels, HostileMatricesAndSizes) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    const uint8_t px[4 * 4] = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
    struct row {
        const char* what;
        mat6 ctm;
        double uw, uh;
        int painted;  // pixels of the 40 x 30 canvas
    } rows[] = {
        {"huge scale: the clipped part", {1e300, 0, 0, 1e300, -1e299, -1e299}, 1, 1, 40 * 30},
        {"huge offset", {10, 0, 0, 10, 1e300, 0}, 1, 1, 0},
        {"huge negative extent", {-1e300, 0, 0, -1e300, 5, 5}, 1, 1, 5 * 5},
        {"beyond int64", {1e19, 0, 0, 1e19, 0, 0}, 1, 1, 40 * 30},
        {"infinite", {inf, 0, 0, 10, 0, 0}, 1, 1, 0},
        {"overflow to infinity", {1e308, 0, 1e308, 10, 0, 0}, 1, 1, 0},
        {"not a number", {nan, 0, 0, 10, 0, 0}, 1, 1, 0},
        {"degenerate", {0, 0, 0, 10, 3, 3}, 1, 1, 0},
        {"user size not a number", {10, 0, 0, 10, 0, 0}, nan, 1, 0},
        {"tiny", {0.4, 0, 0, 0.4, 3, 3}, 1, 1, 0},
        {"rounded box", {2.6, 0, 0, 1.5, 0.4, 0.6}, 1, 1, 3 * 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        test_canvas tc(40, 30);
        test_ctx t(tc, r.ctm);
        draw_pixels(&t.ctx, 2, 2, px, nullptr, 0, 0, r.uw, r.uh, 1);
        EXPECT_EQ(tc.count(), r.painted);
    }
    // An empty clip or a zero opacity paints nothing.
    test_canvas tc(10, 10);
    test_ctx t(tc, {10, 0, 0, 10, 0, 0});
    draw_pixels(&t.ctx, 2, 2, px, nullptr, 0, 0, 1, 1, 0);
    tc.cv.clip_empty = 1;
    draw_pixels(&t.ctx, 2, 2, px, nullptr, 0, 0, 1, 1, 1);
    EXPECT_EQ(tc.count(), 0);
}

// ---------------------------------------------------------------- real documents

// An RGBA raster read with libpng.
struct raster {
    std::vector<uint8_t> px;
    int w = 0, h = 0;
    // Mean of channel k over the cell [x0, x1) x [y0, y1).
    double mean(int x0, int y0, int x1, int y1, int k) const {
        double sum = 0;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++) sum += px[(size_t(y) * w + x) * 4 + k];
        return sum / double((x1 - x0) * (y1 - y0));
    }
};

// MuPDF's rendering of page 1 at 72 dpi without anti-aliasing; false when
// mutool is not installed.
bool mutool_render(const std::string& pdf, raster* r) {
    r->px = peer_page(peer_tool::mutool, pdf, 72, "-A 0", &r->w, &r->h);
    return !r->px.empty();
}

// Pages made by real producers, compared with MuPDF cell by cell: the mean
// colour of every 20 x 20 cell must agree within a tolerance. Exactness is
// not expected: MuPDF decodes JPEG with its own IDCT and smooth chroma
// upsampling, samples scaled images at other pixel centres, and places
// image edges by its own rounding, so single pixels differ while the
// picture as a whole lies in the same place with the same colours.
TEST(RealDocuments, ImagesComeOutInPlace) {
    struct row {
        const char* file;
        double tolerance;
    } rows[] = {
        // a JPEG as it is, DCTDecode
        {"img2pdf-photo.pdf", 6},
        // a stretched JPEG under ASCII85, Flate samples with a soft mask
        {"reportlab-images.pdf", 10},
        // imshow writes its rows bottom up and mirrors them back with the CTM
        {"matplotlib-imshow.pdf", 6},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.file);
        std::string path = std::string(SORVANE_FIXTURES) + "/" + r.file;
        raster want;
        if (!mutool_render(path, &want)) GTEST_SKIP() << "mutool is not available";
        pdf_doc doc;
        ASSERT_EQ(pdfcore_load(path.c_str(), &doc), 1) << last_error();
        raster got;
        uint8_t* px = render_page(&doc, 0, 72, &got.w, &got.h);
        pdfcore_doc_free(&doc);
        ASSERT_TRUE(px);
        got.px.assign(px, px + size_t(got.w) * got.h * 4);
        std::free(px);
        ASSERT_EQ(got.w, want.w);
        ASSERT_EQ(got.h, want.h);
        double worst = 0;
        int painted = 0;
        for (int y = 0; y + 20 <= got.h; y += 20)
            for (int x = 0; x + 20 <= got.w; x += 20)
                for (int k = 0; k < 3; k++) {
                    double a = got.mean(x, y, x + 20, y + 20, k), b = want.mean(x, y, x + 20, y + 20, k);
                    worst = std::max(worst, std::fabs(a - b));
                    painted += a < 250;
                }
        EXPECT_LE(worst, r.tolerance);
        EXPECT_GT(painted, 0);
    }
}

// Hand-made pages of small asymmetric images (tests/fixtures/
// make_draw_fixtures.py) against MuPDF, pixel for pixel: turned, mirrored
// and skewed pictures; stencil masks in the fill colour with both Decode
// arrays; a colour-key mask; /Mask and /SMask planes of other sizes than
// their images; /Matte; 16-bit samples, Decode arrays, PNG and TIFF
// predictors, LZW, RunLength and 4-bit CMYK. Both sample at pixel
// centres, so the pages agree except where a centre lies on an image edge
// or a sample boundary to within rounding, which each decides by its own
// arithmetic (a few pixels along the edges of the turned images): at most
// 0.1% of the page may differ, by any amount.
TEST(RealDocuments, DrawFixturesMatchMupdf) {
    for (const char* file : {"draw-geometry.pdf", "draw-masks.pdf", "draw-samples.pdf"}) {
        SCOPED_TRACE(file);
        std::string path = std::string(SORVANE_FIXTURES) + "/" + file;
        raster want;
        if (!mutool_render(path, &want)) GTEST_SKIP() << "mutool is not available";
        pdf_doc doc;
        ASSERT_EQ(pdfcore_load(path.c_str(), &doc), 1) << last_error();
        raster got;
        heap_ptr<uint8_t> px(render_page(&doc, 0, 72, &got.w, &got.h));
        pdfcore_doc_free(&doc);
        ASSERT_TRUE(px);
        ASSERT_EQ(got.w, want.w);
        ASSERT_EQ(got.h, want.h);
        int differ = 0, painted = 0;
        for (size_t i = 0; i < size_t(got.w) * got.h; i++) {
            int worst = 0;
            for (int k = 0; k < 3; k++) worst = std::max(worst, std::abs(int(px.get()[4 * i + k]) - want.px[4 * i + k]));
            differ += worst > 2;
            painted += px.get()[4 * i] != 255 || px.get()[4 * i + 1] != 255 || px.get()[4 * i + 2] != 255;
        }
        EXPECT_LE(differ, got.w * got.h / 1000);
        EXPECT_GT(painted, got.w * got.h / 5);
    }
}

// Every file under tests/hostile/image/ (extreme matrices, sizes at the
// limit with no data, broken palettes, masks and JPEGs, recursive forms,
// absurd inline images, unterminated objects) loads or fails cleanly and
// renders without fault.
TEST(HostileImages, Replay) {
    replay_hostile_pages("image", [](const uint8_t* px) { EXPECT_TRUE(px); });
}

}  // namespace
}  // namespace sorvane
