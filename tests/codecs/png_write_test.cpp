// PNG writer: libpng reads every image back to the same pixels, the chunk
// layout is IHDR, IDAT..., IEND with valid CRCs, and every failure (bad
// arguments, missing directory, full device) is reported.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/codecs.h"

using namespace sorvane;

// Under AddressSanitizer an impossible allocation must come back as null, as
// it does from the C library.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

using bytes = std::vector<uint8_t>;

struct lcg {
    uint64_t s;
    uint32_t next() {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(s >> 33);
    }
};

struct image {
    int w, h;
    bytes px;
};

// An asymmetric "F" in red on blue with a half-transparent border column:
// catches flips, rotations and channel swaps.
image letter_f() {
    image im{7, 5, bytes(7 * 5 * 4)};
    for (int y = 0; y < 5; y++)
        for (int x = 0; x < 7; x++) {
            uint8_t* p = &im.px[(y * 7 + x) * 4];
            bool ink = x == 1 || (y == 0 && x < 6) || (y == 2 && x < 4);
            p[0] = ink ? 220 : 10;
            p[1] = 30;
            p[2] = ink ? 40 : 200;
            p[3] = x == 6 ? 128 : 255;
        }
    return im;
}

// Fully transparent pixels that still carry colour.
image clear_colours() {
    return {3, 2, {255, 0, 0, 0, 0, 255, 0, 0, 0, 0, 255, 0, 1, 2, 3, 0, 250, 251, 252, 1, 9, 8, 7, 255}};
}

image noise(int w, int h, uint32_t seed) {
    image im{w, h, bytes(static_cast<size_t>(w) * h * 4)};
    lcg r{seed};
    for (auto& c : im.px) c = static_cast<uint8_t>(r.next());
    return im;
}

// White page with dark runs on text lines.
image page(int w, int h) {
    image im{w, h, bytes(static_cast<size_t>(w) * h * 4, 255)};
    lcg r{5};
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            if ((y % 20) < 10 && r.next() % 4 == 0) {
                uint8_t v = static_cast<uint8_t>(r.next() % 60);
                uint8_t* p = &im.px[(static_cast<size_t>(y) * w + x) * 4];
                p[0] = p[1] = p[2] = v;
            }
    return im;
}

bytes encode(const image& im) {
    size_t len = 0;
    uint8_t* p = sx_png_encode(im.w, im.h, im.px.data(), &len);
    EXPECT_NE(p, nullptr);
    if (!p) return {};
    bytes out(p, p + len);
    std::free(p);
    return out;
}

// ---------------------------------------------------------------- libpng

struct mem_source {
    const bytes* data;
    size_t pos;
};

void read_mem(png_structp png, png_bytep out, png_size_t len) {
    auto* s = static_cast<mem_source*>(png_get_io_ptr(png));
    if (s->pos + len > s->data->size()) png_error(png, "read past the end");
    std::memcpy(out, s->data->data() + s->pos, len);
    s->pos += len;
}

// Decodes an 8-bit RGBA, non-interlaced PNG with libpng, CRCs checked, the
// file read to IEND. False on any error or on another pixel format.
bool libpng_decode(const bytes& file, image& out) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    mem_source src{&file, 0};
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &src, read_mem);
    png_read_info(png, info);
    if (png_get_bit_depth(png, info) != 8 || png_get_color_type(png, info) != PNG_COLOR_TYPE_RGBA ||
        png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    out.w = static_cast<int>(png_get_image_width(png, info));
    out.h = static_cast<int>(png_get_image_height(png, info));
    out.px.assign(static_cast<size_t>(out.w) * out.h * 4, 0);
    rows.resize(out.h);
    for (int y = 0; y < out.h; y++) rows[y] = out.px.data() + static_cast<size_t>(y) * out.w * 4;
    png_read_image(png, rows.data());
    png_read_end(png, info);
    bool whole = src.pos == file.size();
    png_destroy_read_struct(&png, &info, nullptr);
    return whole;
}

// ---------------------------------------------------------------- chunks

uint32_t be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

struct chunk {
    std::string type;
    bytes data;
};

// Splits a PNG into its chunks; CRCs checked with zlib. Empty on damage.
std::vector<chunk> chunks(const bytes& f) {
    static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<chunk> out;
    if (f.size() < 8 || std::memcmp(f.data(), sig, 8) != 0) return {};
    size_t pos = 8;
    while (pos < f.size()) {
        if (f.size() - pos < 12) return {};
        uint32_t len = be32(&f[pos]);
        if (f.size() - pos - 12 < len) return {};
        uint32_t crc = static_cast<uint32_t>(crc32(0, &f[pos + 4], len + 4));
        if (crc != be32(&f[pos + 8 + len])) return {};
        out.push_back({std::string(reinterpret_cast<const char*>(&f[pos + 4]), 4),
                       bytes(f.begin() + pos + 8, f.begin() + pos + 8 + len)});
        pos += 12 + len;
    }
    return out;
}

bytes deflate(const bytes& in) {
    uint8_t* z = nullptr;
    uint64_t len = 0;
    EXPECT_EQ(sx_deflate(in.data(), in.size(), &z, &len), 0);
    bytes out(z, z + len);
    std::free(z);
    return out;
}

// A fresh directory for files, removed with its files at the end.
struct temp_dir {
    std::string path;
    temp_dir() {
        std::string t = ::testing::TempDir() + "png_write_XXXXXX";
        path = mkdtemp(t.data()) ? t : "";
    }
    ~temp_dir() {
        if (path.empty()) return;
        std::string cmd = "rm -rf '" + path + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
};

bool exists(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

// ---------------------------------------------------------------- tests

TEST(PngWrite, LibpngReadsBackEveryImage) {
    struct row {
        const char* name;
        image im;
    } rows[] = {
        {"1x1 opaque", {1, 1, {12, 34, 56, 255}}},
        // Alpha 0 must not clear or premultiply the colour.
        {"alpha 0 keeps colour", clear_colours()},
        {"asymmetric F", letter_f()},
        {"noise 64x48", noise(64, 48, 3)},
        // Rows of 68 000 bytes: every row crosses a block boundary.
        {"wide 17000x2", noise(17000, 2, 4)},
        {"page 320x240", page(320, 240)},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        bytes f = encode(r.im);
        image back;
        ASSERT_TRUE(libpng_decode(f, back));
        EXPECT_EQ(back.w, r.im.w);
        EXPECT_EQ(back.h, r.im.h);
        EXPECT_TRUE(back.px == r.im.px);

        std::vector<chunk> c = chunks(f);
        ASSERT_EQ(c.size(), 3u);
        EXPECT_EQ(c[0].type, "IHDR");
        const bytes ihdr = {0, 0, static_cast<uint8_t>(r.im.w >> 8), static_cast<uint8_t>(r.im.w),
                            0, 0, static_cast<uint8_t>(r.im.h >> 8), static_cast<uint8_t>(r.im.h),
                            8, 6, 0, 0, 0};
        EXPECT_EQ(c[0].data, ihdr);
        EXPECT_EQ(c[1].type, "IDAT");
        EXPECT_EQ(c[2].type, "IEND");
        const bytes iend = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
        ASSERT_GE(f.size(), 12u);
        EXPECT_TRUE(std::equal(iend.begin(), iend.end(), f.end() - 12));

        // Every row is stored unfiltered.
        size_t stride = 1 + 4 * static_cast<size_t>(r.im.w);
        bytes raw(stride * r.im.h);
        uLongf raw_len = raw.size();
        ASSERT_EQ(uncompress(raw.data(), &raw_len, c[1].data.data(), c[1].data.size()), Z_OK);
        ASSERT_EQ(raw_len, raw.size());
        for (int y = 0; y < r.im.h; y++) EXPECT_EQ(raw[y * stride], 0);
    }
}

TEST(PngWrite, OneByOneImageHoldsTheStreamOfFilterByteAndPixel) {
    bytes f = encode({1, 1, {0xC0, 0xFF, 0xEE, 0x42}});
    std::vector<chunk> c = chunks(f);
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[1].data, deflate({0, 0xC0, 0xFF, 0xEE, 0x42}));
    EXPECT_EQ(f.size(), 8 + 25 + 12 + c[1].data.size() + 12);
}

TEST(PngWrite, LongStreamIsSplitOverSeveralIdatChunks) {
    image im = noise(40, 30, 9);
    bytes filtered;
    for (int y = 0; y < im.h; y++) {
        filtered.push_back(0);
        filtered.insert(filtered.end(), im.px.begin() + y * im.w * 4, im.px.begin() + (y + 1) * im.w * 4);
    }
    bytes z = deflate(filtered);
    struct row {
        const char* name;
        uint32_t idat_max;
        size_t idats;
    } rows[] = {
        {"7-byte chunks", 7, (z.size() + 6) / 7},
        // A stream of exactly the limit still fits one chunk.
        {"exact fit", static_cast<uint32_t>(z.size()), 1},
        {"one byte short", static_cast<uint32_t>(z.size() - 1), 2},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        size_t len = 0;
        uint8_t* p = png_file_image(im.w, im.h, z.data(), z.size(), r.idat_max, &len);
        ASSERT_NE(p, nullptr);
        bytes f(p, p + len);
        std::free(p);
        image back;
        ASSERT_TRUE(libpng_decode(f, back));
        EXPECT_TRUE(back.px == im.px);
        std::vector<chunk> c = chunks(f);
        ASSERT_EQ(c.size(), r.idats + 2);
        bytes joined;
        for (size_t i = 1; i + 1 < c.size(); i++) {
            EXPECT_EQ(c[i].type, "IDAT");
            EXPECT_LE(c[i].data.size(), r.idat_max);
            joined.insert(joined.end(), c[i].data.begin(), c[i].data.end());
        }
        EXPECT_EQ(joined, z);
    }
}

// The writer's plain form: the whole filtered image (a 0 filter byte before
// each row), compressed in one piece, wrapped in IHDR, one IDAT and IEND.
bytes reference_png(const image& im) {
    bytes filtered;
    for (int y = 0; y < im.h; y++) {
        filtered.push_back(0);
        filtered.insert(filtered.end(), im.px.begin() + size_t(y) * im.w * 4, im.px.begin() + size_t(y + 1) * im.w * 4);
    }
    bytes z = deflate(filtered);
    size_t len = 0;
    uint8_t* p = png_file_image(im.w, im.h, z.data(), z.size(), INT32_MAX, &len);
    EXPECT_NE(p, nullptr);
    if (!p) return {};
    bytes f(p, p + len);
    std::free(p);
    return f;
}

// Splits RGBA pixels into a colour plane and an alpha plane.
void planes_of(const image& im, bytes* rgb, bytes* alpha) {
    size_t n = size_t(im.w) * im.h;
    rgb->resize(3 * n);
    alpha->resize(n);
    for (size_t k = 0; k < n; k++) {
        for (int c = 0; c < 3; c++) (*rgb)[3 * k + c] = im.px[4 * k + c];
        (*alpha)[k] = im.px[4 * k + 3];
    }
}

// The rows reach the compressor a block at a time, from RGBA pixels or from
// planes; the file is that of the whole filtered image either way. Row
// lengths are chosen so that blocks cut rows, pixels and the filter byte.
TEST(PngWrite, RowsByBlocksAndPlanesGiveTheFileOfTheWholeImage) {
    struct row {
        const char* name;
        image im;
    } rows[] = {
        {"1x1", {1, 1, {0xC0, 0xFF, 0xEE, 0x42}}},
        {"letter F", letter_f()},
        {"transparent colours", clear_colours()},
        {"noise 13x1", noise(13, 1, 3)},
        {"noise 1x300", noise(1, 300, 4)},
        // A row of 65533 bytes: every block boundary falls inside a row.
        {"noise 16383x3", noise(16383, 3, 5)},
        // 1 + 4 * 4095 = 16381 bytes a row, blocks cut pixels at every phase.
        {"page 4095x40", page(4095, 40)},
        {"page 640x480", page(640, 480)},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        bytes want = reference_png(r.im);
        EXPECT_TRUE(encode(r.im) == want);
        bytes rgb, alpha;
        planes_of(r.im, &rgb, &alpha);
        size_t len = 0;
        uint8_t* p = sx_png_encode_planes(r.im.w, r.im.h, rgb.data(), alpha.data(), &len);
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(bytes(p, p + len) == want);
        std::free(p);
    }
    size_t len = 0;
    const uint8_t px[4] = {1, 2, 3, 4};
    EXPECT_EQ(sx_png_encode_planes(1, 1, nullptr, px, &len), nullptr);
    EXPECT_EQ(sx_png_encode_planes(1, 1, px, nullptr, &len), nullptr);
    EXPECT_EQ(sx_png_encode_planes(0, 1, px, px, &len), nullptr);
}

// Every count of pixels up to a few vector steps, from every alignment of
// the three buffers, against the plain loop.
TEST(PngWrite, InterleaveMatchesThePlainLoop) {
    lcg r{77};
    bytes rgb(3 * 200 + 16), alpha(200 + 16);
    for (auto& c : rgb) c = static_cast<uint8_t>(r.next());
    for (auto& c : alpha) c = static_cast<uint8_t>(r.next());
    for (size_t n = 0; n <= 70; n++)
        for (size_t off = 0; off < 4; off++) {
            SCOPED_TRACE(std::to_string(n) + " pixels at offset " + std::to_string(off));
            bytes out(4 * n + 8, 0x5A), want(4 * n + 8, 0x5A);
            for (size_t k = 0; k < n; k++) {
                for (int c = 0; c < 3; c++) want[off + 4 * k + c] = rgb[off + 3 * k + c];
                want[off + 4 * k + 3] = alpha[off + k];
            }
            sx_interleave_rgba(rgb.data() + off, alpha.data() + off, n, out.data() + off);
            ASSERT_EQ(out, want);
        }
}

TEST(PngWrite, FileHoldsTheEncodedImage) {
    temp_dir dir;
    ASSERT_FALSE(dir.path.empty());
    image im = page(50, 40);
    std::string path = dir.path + "/page.png";
    ASSERT_EQ(sx_png_write(path.c_str(), im.w, im.h, im.px.data()), 1);
    FILE* fp = std::fopen(path.c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    bytes f(1 << 16);
    f.resize(std::fread(f.data(), 1, f.size(), fp));
    std::fclose(fp);
    EXPECT_EQ(f, encode(im));
}

TEST(PngWrite, RefusesBadArgumentsWithoutCreatingAFile) {
    temp_dir dir;
    ASSERT_FALSE(dir.path.empty());
    const uint8_t px[16] = {0};
    struct row {
        const char* name;
        int w, h;
        const uint8_t* pixels;
    } rows[] = {
        {"width 0", 0, 1, px},   {"height 0", 1, 0, px},          {"negative width", -1, 1, px},
        {"negative height", 1, -3, px}, {"null pixels", 1, 1, nullptr},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        size_t len = 12345;
        EXPECT_EQ(sx_png_encode(r.w, r.h, r.pixels, &len), nullptr);
        std::string path = dir.path + "/refused.png";
        EXPECT_EQ(sx_png_write(path.c_str(), r.w, r.h, r.pixels), 0);
        EXPECT_FALSE(exists(path));
    }
}

TEST(PngWrite, ImageTooLargeToAllocateIsRefused) {
    temp_dir dir;
    ASSERT_FALSE(dir.path.empty());
    // INT_MAX x INT_MAX needs close to 2^64 bytes of filtered rows: the size
    // must be computed in 64 bits and its allocation checked; the pixels are
    // never read.
    const uint8_t px[4] = {0};
    size_t len = 0;
    EXPECT_EQ(sx_png_encode(INT_MAX, INT_MAX, px, &len), nullptr);
    std::string path = dir.path + "/huge.png";
    EXPECT_EQ(sx_png_write(path.c_str(), INT_MAX, INT_MAX, px), 0);
    EXPECT_FALSE(exists(path));
}

TEST(PngWrite, ReportsFilesThatCannotBeWritten) {
    image small = {1, 1, {1, 2, 3, 4}};
    // Large enough that the bytes leave the stdio buffer during fwrite.
    image large = noise(256, 256, 7);
    struct row {
        const char* name;
        std::string path;
        const image* im;
    } rows[] = {
        {"missing directory", ::testing::TempDir() + "no-such-dir-png/x/page.png", &small},
        // A full device fails at fclose for a small file ...
        {"full device, small", "/dev/full", &small},
        // ... and in fwrite for a large one.
        {"full device, large", "/dev/full", &large},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.path == "/dev/full" && access("/dev/full", W_OK) != 0) continue;
        EXPECT_EQ(sx_png_write(r.path.c_str(), r.im->w, r.im->h, r.im->px.data()), 0);
    }
}

}  // namespace
