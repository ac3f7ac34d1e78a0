// PNG reader and its inflater. libpng writes every legal colour type and bit
// depth with each row filter, tRNS and many IDAT chunks; the decoded pixels
// must equal the RGBA values derived from the samples written. zlib checks the
// inflater on raw DEFLATE streams; damaged files fail with their messages.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codecs/codecs.h"

namespace fs = std::filesystem;
using bytes = std::vector<uint8_t>;

namespace {

// ---------------------------------------------------------------- helpers

// A fresh temporary directory per test, removed with everything in it.
class PngRead : public ::testing::Test {
protected:
    void SetUp() override {
        std::string templ = (fs::temp_directory_path() / "sorvane-png-XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        dir_ = templ;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string write_file(const std::string& name, const bytes& data) {
        std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
        return path;
    }
    // Decodes data through a file; returns the pixels (empty on failure).
    bytes decode(const bytes& data, int* w, int* h, std::string* msg) {
        const char* m = nullptr;
        uint8_t* px = sorvane::sx_png_decode(write_file("in.png", data).c_str(), w, h, &m);
        *msg = m ? m : "(null)";
        bytes out;
        if (px) out.assign(px, px + size_t(*w) * size_t(*h) * 4);
        std::free(px);
        return out;
    }
    fs::path dir_;
};

void put32(bytes& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}

bytes chunk(const char* type, const bytes& data) {
    bytes c;
    put32(c, uint32_t(data.size()));
    c.insert(c.end(), type, type + 4);
    c.insert(c.end(), data.begin(), data.end());
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
    crc = crc32(crc, data.data(), uInt(data.size()));
    put32(c, uint32_t(crc));
    return c;
}

bytes ihdr(uint32_t w, uint32_t h, int depth, int ct, int interlace = 0) {
    bytes d;
    put32(d, w);
    put32(d, h);
    d.insert(d.end(), {uint8_t(depth), uint8_t(ct), 0, 0, uint8_t(interlace)});
    return chunk("IHDR", d);
}

bytes zlib_of(const bytes& raw) {
    uLongf n = compressBound(uLong(raw.size()));
    bytes z(n);
    EXPECT_EQ(compress2(z.data(), &n, raw.data(), uLong(raw.size()), 9), Z_OK);
    z.resize(n);
    return z;
}

bytes png_of(std::initializer_list<bytes> chunks) {
    bytes f = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
    for (const bytes& c : chunks) f.insert(f.end(), c.begin(), c.end());
    return f;
}

const bytes kIend = chunk("IEND", {});

// ---------------------------------------------------------------- libpng side

// Source samples of one image: per pixel, per channel, at the image's depth.
struct image {
    int w = 13, h = 9;  // odd width: sub-byte rows end inside a byte
    int ct = 0, depth = 8;
    std::vector<unsigned> samples;
    std::vector<png_color> plte;
    bytes trns_alpha;           // palette images
    png_color_16 trns_color{};  // grey and RGB images
    bool trns = false;
};

int channels(int ct) { return ct == 2 ? 3 : ct == 4 ? 2 : ct == 6 ? 4 : 1; }

image make_image(int ct, int depth, bool trns, unsigned seed) {
    image im;
    im.ct = ct;
    im.depth = depth;
    im.trns = trns;
    unsigned maxval = (1u << depth) - 1;
    if (ct == 3) {
        int entries = 1 << depth;
        for (int i = 0; i < entries; i++)
            im.plte.push_back({uint8_t(i * 37 + 5), uint8_t(255 - i * 11), uint8_t(i * 101)});
        maxval = unsigned(entries - 1);
        // Shorter than the palette: the entries past it stay opaque.
        if (trns)
            for (int i = 0; i < entries / 2 + 1 && i < entries - 1; i++)
                im.trns_alpha.push_back(uint8_t(i * 53 + 7));
    }
    size_t n = size_t(im.w) * im.h * channels(ct);
    for (size_t i = 0; i < n; i++) {
        seed = seed * 1103515245u + 12345u;
        im.samples.push_back((seed >> 8) % (maxval + 1));
    }
    if (trns && ct == 0) im.trns_color.gray = png_uint_16(im.samples[0]);
    if (trns && ct == 2) {
        im.trns_color.red = png_uint_16(im.samples[0]);
        im.trns_color.green = png_uint_16(im.samples[1]);
        im.trns_color.blue = png_uint_16(im.samples[2]);
    }
    return im;
}

// One row in PNG layout: sub-byte samples packed most significant first,
// 16-bit samples big-endian.
bytes pack_row(const image& im, int y) {
    int per_row = im.w * channels(im.ct);
    bytes row(size_t(per_row * im.depth + 7) / 8);
    for (int i = 0; i < per_row; i++) {
        unsigned v = im.samples[size_t(y) * per_row + i];
        if (im.depth == 16) {
            row[2 * i] = uint8_t(v >> 8);
            row[2 * i + 1] = uint8_t(v);
        } else {
            int bit = i * im.depth;
            row[bit / 8] |= uint8_t(v << (8 - im.depth - bit % 8));
        }
    }
    return row;
}

struct write_opts {
    int filter = -1;   // forced filter type 0..4, -1 for libpng's choice
    size_t zbuf = 16;  // compression buffer: one IDAT chunk per buffer
    int level = 6;
    int strategy = Z_DEFAULT_STRATEGY;
};

bytes libpng_write(const image& im, const write_opts& o) {
    bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng write failed";
        return {};
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep d, size_t n) {
            auto* v = static_cast<bytes*>(png_get_io_ptr(p));
            v->insert(v->end(), d, d + n);
        },
        [](png_structp) {});
    png_set_IHDR(png, info, png_uint_32(im.w), png_uint_32(im.h), im.depth, im.ct,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (im.ct == 3) png_set_PLTE(png, info, im.plte.data(), int(im.plte.size()));
    if (im.trns && im.ct == 3)
        png_set_tRNS(png, info, im.trns_alpha.data(), int(im.trns_alpha.size()), nullptr);
    if (im.trns && (im.ct == 0 || im.ct == 2))
        png_set_tRNS(png, info, nullptr, 0, const_cast<png_color_16*>(&im.trns_color));
    static const int kFlags[5] = {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG,
                                  PNG_FILTER_PAETH};
    if (o.filter >= 0) png_set_filter(png, PNG_FILTER_TYPE_BASE, kFlags[o.filter]);
    png_set_compression_buffer_size(png, o.zbuf);
    png_set_compression_level(png, o.level);
    png_set_compression_strategy(png, o.strategy);
    png_write_info(png, info);
    for (int y = 0; y < im.h; y++) {
        bytes row = pack_row(im, y);
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// libpng's own reading, expanded to 8-bit RGBA.
bytes libpng_read_rgba(const bytes& file) {
    struct cursor {
        const bytes* f;
        size_t pos;
    } cur{&file, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    bytes out;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        ADD_FAILURE() << "libpng read failed";
        return {};
    }
    png_set_read_fn(png, &cur, [](png_structp p, png_bytep d, size_t n) {
        auto* c = static_cast<cursor*>(png_get_io_ptr(p));
        if (c->f->size() - c->pos < n) png_error(p, "short read");
        std::memcpy(d, c->f->data() + c->pos, n);
        c->pos += n;
    });
    png_read_info(png, info);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    png_read_update_info(png, info);
    png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    out.resize(size_t(w) * h * 4);
    for (png_uint_32 y = 0; y < h; y++) png_read_row(png, out.data() + size_t(y) * w * 4, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return out;
}

// The RGBA the decoder must produce from the source samples: scaled grey,
// 16-bit samples by their high byte, tRNS only for palette and grey up to 8
// bits.
bytes expected_rgba(const image& im) {
    bytes out;
    int ch = channels(im.ct);
    unsigned maxval = (1u << im.depth) - 1;
    auto byte8 = [&](unsigned v) { return uint8_t(im.depth == 16 ? v >> 8 : v); };
    for (int p = 0; p < im.w * im.h; p++) {
        const unsigned* s = &im.samples[size_t(p) * ch];
        switch (im.ct) {
            case 0: {
                uint8_t g = im.depth == 16 ? uint8_t(s[0] >> 8) : uint8_t(s[0] * 255 / maxval);
                bool clear = im.trns && im.depth <= 8 && s[0] == im.trns_color.gray;
                out.insert(out.end(), {g, g, g, uint8_t(clear ? 0 : 255)});
                break;
            }
            case 2:
                out.insert(out.end(), {byte8(s[0]), byte8(s[1]), byte8(s[2]), 255});
                break;
            case 3: {
                const png_color& c = im.plte[s[0]];
                uint8_t a = s[0] < im.trns_alpha.size() ? im.trns_alpha[s[0]] : 255;
                out.insert(out.end(), {c.red, c.green, c.blue, a});
                break;
            }
            case 4:
                out.insert(out.end(), {byte8(s[0]), byte8(s[0]), byte8(s[0]), byte8(s[1])});
                break;
            default:
                out.insert(out.end(), {byte8(s[0]), byte8(s[1]), byte8(s[2]), byte8(s[3])});
                break;
        }
    }
    return out;
}

// Number of IDAT chunks, and the filter type byte of each row (inflated
// with zlib).
void idat_layout(const bytes& file, const image& im, int* n_idat, bytes* filters) {
    bytes z;
    *n_idat = 0;
    for (size_t pos = 8; pos + 12 <= file.size();) {
        uint32_t len =
            uint32_t(file[pos]) << 24 | file[pos + 1] << 16 | file[pos + 2] << 8 | file[pos + 3];
        if (!std::memcmp(&file[pos + 4], "IDAT", 4)) {
            ++*n_idat;
            z.insert(z.end(), &file[pos + 8], &file[pos + 8] + len);
        }
        pos += 12 + len;
    }
    size_t stride = 1 + (size_t(im.w) * channels(im.ct) * im.depth + 7) / 8;
    bytes raw(stride * im.h);
    uLongf n = uLongf(raw.size());
    ASSERT_EQ(uncompress(raw.data(), &n, z.data(), uLong(z.size())), Z_OK);
    ASSERT_EQ(n, raw.size());
    filters->clear();
    for (int y = 0; y < im.h; y++) filters->push_back(raw[y * stride]);
}

// ---------------------------------------------------------------- libpng-written images

TEST_F(PngRead, EveryColourTypeDepthFilterAndTrns) {
    struct combo {
        int ct, depth;
    };
    const combo combos[] = {
        {0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16},  // grey
        {2, 8}, {2, 16},                          // RGB
        {3, 1}, {3, 2}, {3, 4}, {3, 8},           // palette
        {4, 8}, {4, 16},                          // grey + alpha
        {6, 8}, {6, 16},                          // RGBA
    };
    unsigned seed = 1;
    for (const combo& c : combos) {
        for (int trns = 0; trns < 2; trns++) {
            if (trns && (c.ct == 4 || c.ct == 6)) continue;  // alpha types have no tRNS
            for (int filter = 0; filter <= 4; filter++) {
                SCOPED_TRACE("color type " + std::to_string(c.ct) + " depth " +
                             std::to_string(c.depth) + " filter " + std::to_string(filter) +
                             (trns ? " tRNS" : ""));
                image im = make_image(c.ct, c.depth, trns, seed++);
                write_opts o;
                o.filter = filter;
                bytes file = libpng_write(im, o);
                int n_idat = 0;
                bytes filters;
                idat_layout(file, im, &n_idat, &filters);
                EXPECT_GT(n_idat, 1);
                EXPECT_EQ(filters, bytes(size_t(im.h), uint8_t(filter)));

                int w = -1, h = -1;
                std::string msg;
                bytes px = decode(file, &w, &h, &msg);
                ASSERT_EQ(msg, "");
                ASSERT_EQ(w, im.w);
                ASSERT_EQ(h, im.h);
                EXPECT_EQ(px, expected_rgba(im));

                // libpng turns every tRNS into alpha; ours keeps RGB and
                // 16-bit grey opaque, so there only the colours compare.
                bytes ref = libpng_read_rgba(file);
                ASSERT_EQ(ref.size(), px.size());
                bool alpha_differs = trns && (c.ct == 2 || (c.ct == 0 && c.depth == 16));
                for (size_t i = 0; i < px.size(); i++) {
                    if (alpha_differs && i % 4 == 3) continue;
                    if (px[i] != ref[i]) {
                        ADD_FAILURE() << "differs from libpng at byte " << i;
                        break;
                    }
                }
            }
        }
    }
}

// zlib's stored, fixed, dynamic, Huffman-only and RLE blocks, in one IDAT
// or many, with libpng's adaptive filtering.
TEST_F(PngRead, EveryCompressionStrategy) {
    struct row {
        const char* what;
        int level, strategy;
        size_t zbuf;
    };
    const row rows[] = {
        {"stored blocks", 0, Z_DEFAULT_STRATEGY, 8192},
        {"stored blocks over small IDATs", 0, Z_DEFAULT_STRATEGY, 100},
        {"fixed codes", 6, Z_FIXED, 8192},
        {"dynamic codes", 9, Z_DEFAULT_STRATEGY, 1 << 20},
        {"Huffman only", 6, Z_HUFFMAN_ONLY, 8192},
        {"run lengths", 6, Z_RLE, 8192},
    };
    image im = make_image(6, 8, false, 7);
    im.w = 150;
    im.h = 120;
    im.samples.clear();
    for (int y = 0; y < im.h; y++)
        for (int x = 0; x < im.w; x++)
            im.samples.insert(im.samples.end(), {unsigned(x * 255 / 149), unsigned(y * 2),
                                                 unsigned((x ^ y) & 255), unsigned(x + y) & 255});
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        write_opts o;
        o.level = r.level;
        o.strategy = r.strategy;
        o.zbuf = r.zbuf;
        int w, h;
        std::string msg;
        EXPECT_EQ(decode(libpng_write(im, o), &w, &h, &msg), expected_rgba(im));
        EXPECT_EQ(msg, "");
    }
}

// ---------------------------------------------------------------- damaged files

TEST_F(PngRead, FailureMessages) {
    // A valid 2 x 2 grey image: filter byte and two samples per row.
    const bytes raw = {0, 10, 20, 0, 30, 40};
    const bytes good_z = zlib_of(raw);
    const bytes hdr = ihdr(2, 2, 8, 0);
    const bytes idat = chunk("IDAT", good_z);
    bytes bad_sig = png_of({hdr, idat, kIend});
    bad_sig[1] = 'Q';
    bytes lying = png_of({hdr});
    put32(lying, 0x7fffffff);
    lying.insert(lying.end(), {'I', 'D', 'A', 'T', 0x78, 0x9c, 0, 0});
    bytes short_ihdr = ihdr(2, 2, 8, 0);
    short_ihdr.erase(short_ihdr.begin() + 8);
    short_ihdr[3] = 12;
    // Stored block whose NLEN is not the complement of LEN.
    bytes nlen_z = {0x78, 0x01, 0x01, 0x06, 0x00, 0x00, 0x00};
    nlen_z.insert(nlen_z.end(), raw.begin(), raw.end());
    put32(nlen_z, uint32_t(adler32(adler32(0, nullptr, 0), raw.data(), uInt(raw.size()))));
    bytes bad_adler = good_z;
    bad_adler.back() ^= 1;
    bytes no_zlib = good_z;
    no_zlib[0] = 0x88;  // window of 64 KiB
    const bytes plte = chunk("PLTE", {1, 2, 3, 4, 5, 6});

    struct row {
        const char* what;
        bytes file;  // empty: a path that does not exist
        const char* msg;
    };
    const row rows[] = {
        {"missing file", {}, "png: cannot read file"},
        {"wrong signature", bad_sig, "png: not a PNG file (bad signature)"},
        {"no IDAT", png_of({hdr, kIend}), "png: missing IHDR or IDAT"},
        {"chunk length past the end", lying, "png: truncated chunk"},
        {"IHDR of 12 bytes", png_of({short_ihdr, idat, kIend}), "png: bad IHDR length"},
        {"width 2^31", png_of({ihdr(0x80000000u, 1, 8, 0), idat}), "png: image too large"},
        {"PLTE of 7 bytes", png_of({hdr, chunk("PLTE", {1, 2, 3, 4, 5, 6, 7}), idat}),
         "png: bad PLTE"},
        {"interlaced", png_of({ihdr(2, 2, 8, 0, 1), idat}), "png: interlaced PNG not supported"},
        {"colour type 5", png_of({ihdr(2, 2, 8, 5), idat}), "png: unsupported color type"},
        {"palette without PLTE", png_of({ihdr(2, 2, 8, 3), idat}), "png: palette PNG without PLTE"},
        {"16-bit palette", png_of({ihdr(2, 2, 16, 3), plte, idat}),
         "png: 16-bit palette not supported"},
        {"grey of 3 bits", png_of({ihdr(2, 2, 3, 0), idat}), "png: unsupported bit depth"},
        {"deflate without zlib header", png_of({hdr, chunk("IDAT", no_zlib), kIend}),
         "png: bad zlib header in IDAT"},
        {"stored block NLEN", png_of({hdr, chunk("IDAT", nlen_z), kIend}),
         "png: inflate failed (corrupt or truncated stream)"},
        {"one byte short",
         png_of({hdr, chunk("IDAT", zlib_of(bytes(raw.begin(), raw.end() - 1))), kIend}),
         "png: inflate failed (corrupt or truncated stream)"},
        {"adler-32 trailer", png_of({hdr, chunk("IDAT", bad_adler), kIend}),
         "png: adler-32 checksum mismatch"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        int w = -1, h = -1;
        const char* msg = nullptr;
        uint8_t* px;
        if (r.file.empty())
            px = sorvane::sx_png_decode((dir_ / "absent.png").c_str(), &w, &h, &msg);
        else
            px = sorvane::sx_png_decode(write_file("bad.png", r.file).c_str(), &w, &h, &msg);
        EXPECT_EQ(px, nullptr);
        std::free(px);
        ASSERT_NE(msg, nullptr);
        EXPECT_STREQ(msg, r.msg);
        EXPECT_EQ(w, 0);
        EXPECT_EQ(h, 0);
    }
    // The same bytes through memory, once decoded, give the same pixels.
    bytes good = png_of({hdr, idat, kIend});
    int w, h;
    const char* msg = nullptr;
    uint8_t* px = sorvane::sx_png_decode_mem(good.data(), good.size(), &w, &h, &msg);
    ASSERT_NE(px, nullptr);
    EXPECT_STREQ(msg, "");
    const bytes want = {10, 10, 10, 255, 20, 20, 20, 255, 30, 30, 30, 255, 40, 40, 40, 255};
    EXPECT_EQ(bytes(px, px + 16), want);
    std::free(px);
}

// Sizes: the header alone must not make the decoder allocate what the data
// cannot fill.
TEST_F(PngRead, HugeHeadersFailWithoutTheirBuffers) {
    const bytes tiny_z = zlib_of({0, 0, 0, 0});
    struct row {
        const char* what;
        bytes file;
        const char* msg;
    };
    const row rows[] = {
        // 2^30 pixels of 64 bits: 8 GiB claimed by a few bytes of zlib.
        {"2^15 x 2^15 RGBA16",
         png_of({ihdr(1u << 15, 1u << 15, 16, 6), chunk("IDAT", tiny_z), kIend}),
         "png: inflate failed (corrupt or truncated stream)"},
        {"one row past 2^30 pixels",
         png_of({ihdr(1u << 15, (1u << 15) + 1, 1, 0), chunk("IDAT", tiny_z)}),
         "png: image too large"},
        {"height 2^31", png_of({ihdr(1, 0x80000000u, 1, 0), chunk("IDAT", tiny_z)}),
         "png: image too large"},
        {"chunk length 2^32-1",
         png_of({ihdr(1, 1, 8, 0), bytes{0xff, 0xff, 0xff, 0xff, 't', 'E', 'X', 't'}}),
         "png: truncated chunk"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        int w, h;
        std::string msg;
        EXPECT_TRUE(decode(r.file, &w, &h, &msg).empty());
        EXPECT_EQ(msg, r.msg);
    }
}

// Rules of the chunk walk and the pixel conversion not reached by
// libpng-written files.
TEST_F(PngRead, EdgeCases) {
    struct row {
        const char* what;
        bytes file;
        const char* msg;
        bytes rgba;
    };
    // 3 x 1 palette image, indices 0, 1 and 5 of a 2-entry palette; tRNS
    // has an entry for index 5 too.
    const bytes pal = png_of({ihdr(3, 1, 8, 3), chunk("PLTE", {10, 20, 30, 40, 50, 60}),
                              chunk("tRNS", {100, 110, 120, 130, 140, 150}),
                              chunk("IDAT", zlib_of({0, 0, 1, 5})), kIend});
    const bytes grey2 = zlib_of({0, 7, 9});
    const bytes no_iend = png_of({ihdr(2, 1, 8, 0), chunk("IDAT", grey2)});
    bytes tail = no_iend;
    tail.insert(tail.end(), {0, 0, 0, 5, 'I', 'D', 'A'});  // 7 bytes: no chunk header fits
    const row rows[] = {
        {"palette index past PLTE is opaque black",
         pal,
         "",
         {10, 20, 30, 100, 40, 50, 60, 110, 0, 0, 0, 255}},
        {"no IEND", no_iend, "", {7, 7, 7, 255, 9, 9, 9, 255}},
        {"no IEND, a partial chunk header after", tail, "", {7, 7, 7, 255, 9, 9, 9, 255}},
        {"IDAT split around an unknown chunk; IDAT after IEND ignored",
         png_of({ihdr(2, 1, 8, 0), chunk("IDAT", bytes(grey2.begin(), grey2.begin() + 3)),
                 chunk("zzZz", {1, 2, 3}), chunk("IDAT", bytes(grey2.begin() + 3, grey2.end())),
                 kIend, chunk("IDAT", {1, 2, 3, 4})}),
         "",
         {7, 7, 7, 255, 9, 9, 9, 255}},
        {"grey tRNS of one byte marks nothing",
         png_of({ihdr(2, 1, 8, 0), chunk("tRNS", {7}), chunk("IDAT", grey2)}),
         "",
         {7, 7, 7, 255, 9, 9, 9, 255}},
        {"grey tRNS of two bytes",
         png_of({ihdr(2, 1, 8, 0), chunk("tRNS", {0, 9}), chunk("IDAT", grey2)}),
         "",
         {7, 7, 7, 255, 9, 9, 9, 0}},
        {"filter type 5 leaves the row as it is",
         png_of({ihdr(2, 1, 8, 0), chunk("IDAT", zlib_of({5, 7, 9}))}),
         "",
         {7, 7, 7, 255, 9, 9, 9, 255}},
        {"RGB of 4 bits",
         png_of({ihdr(1, 1, 4, 2), chunk("IDAT", zlib_of({0, 0x12, 0x30}))}),
         "png: unsupported bit depth",
         {}},
        {"RGBA of 1 bit",
         png_of({ihdr(2, 1, 1, 6), chunk("IDAT", zlib_of({0, 0x5a}))}),
         "png: unsupported bit depth",
         {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        int w, h;
        std::string msg;
        EXPECT_EQ(decode(r.file, &w, &h, &msg), r.rgba);
        EXPECT_EQ(msg, r.msg);
    }
}

// Every hostile file (fuzzing finds, bombs, lying sizes) fails with a
// message, without crashing or leaking; the sanitizer build replays them too.
TEST_F(PngRead, HostileFilesFailCleanly) {
    fs::path dir = fs::path(SORVANE_SOURCE_DIR) / "tests/hostile/png";
    int n = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        SCOPED_TRACE(e.path().filename().string());
        int w = -1, h = -1;
        const char* msg = nullptr;
        uint8_t* px = sorvane::sx_png_decode(e.path().c_str(), &w, &h, &msg);
        EXPECT_EQ(px, nullptr);
        std::free(px);
        ASSERT_NE(msg, nullptr);
        EXPECT_EQ(std::string(msg).rfind("png: ", 0), 0u) << msg;
        EXPECT_EQ(w, 0);
        EXPECT_EQ(h, 0);
        n++;
    }
    EXPECT_GT(n, 0);
}

// ---------------------------------------------------------------- inflater

// Raw DEFLATE from zlib at every level and strategy decodes to the input,
// needs exactly its size and fails with one byte less room.
TEST(PngInflate, MatchesZlib) {
    bytes text, noise(40000), zeros(70000, 0);
    for (int i = 0; text.size() < 150000; i++) {
        std::string line = "row " + std::to_string(i % 97) + ": the quick brown fox " +
                           std::to_string(i * 7 % 13) + "\n";
        text.insert(text.end(), line.begin(), line.end());
    }
    unsigned s = 9;
    for (uint8_t& b : noise) b = uint8_t((s = s * 1103515245u + 12345u) >> 16);
    struct input {
        const char* what;
        const bytes* data;
    };
    const bytes empty, one = {42};
    const input inputs[] = {{"empty", &empty},
                            {"one byte", &one},
                            {"text", &text},
                            {"noise", &noise},
                            {"zeros", &zeros}};
    const int levels[] = {0, 1, 6, 9};
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE};
    for (const input& in : inputs) {
        for (int level : levels) {
            for (int strategy : strategies) {
                SCOPED_TRACE(std::string(in.what) + " level " + std::to_string(level) +
                             " strategy " + std::to_string(strategy));
                z_stream z{};
                ASSERT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
                bytes comp(deflateBound(&z, uLong(in.data->size())) + 16);
                z.next_in = const_cast<Bytef*>(in.data->data());
                z.avail_in = uInt(in.data->size());
                z.next_out = comp.data();
                z.avail_out = uInt(comp.size());
                ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
                comp.resize(z.total_out);
                deflateEnd(&z);

                bytes out(in.data->size() + 1);
                EXPECT_EQ(
                    sorvane::sx_inflate(comp.data(), comp.size(), out.data(), in.data->size()),
                    int64_t(in.data->size()));
                out.resize(in.data->size());
                EXPECT_TRUE(out == *in.data);
                if (!in.data->empty()) {
                    EXPECT_EQ(sorvane::sx_inflate(comp.data(), comp.size(), out.data(),
                                                  in.data->size() - 1),
                              -1);
                }
            }
        }
    }
}

// Writes DEFLATE bits: values least significant bit first, Huffman codes
// most significant bit first.
struct bit_writer {
    bytes out;
    int nbits = 0;
    bit_writer& bits(unsigned v, int n) {
        for (int i = 0; i < n; i++, nbits++) {
            if (nbits % 8 == 0) out.push_back(0);
            out.back() |= uint8_t(((v >> i) & 1) << (nbits % 8));
        }
        return *this;
    }
    bit_writer& code(unsigned c, int len) {
        for (int i = len - 1; i >= 0; i--) bits((c >> i) & 1, 1);
        return *this;
    }
    // A symbol of the fixed literal/length code.
    bit_writer& fixed(int sym) {
        if (sym < 144) return code(0x30 + sym, 8);
        if (sym < 256) return code(0x190 + sym - 144, 9);
        if (sym < 280) return code(sym - 256, 7);
        return code(0xc0 + sym - 280, 8);
    }
    bit_writer& bytes_raw(std::initializer_list<uint8_t> b) {
        out.insert(out.end(), b);
        nbits = int(out.size()) * 8;
        return *this;
    }
    // A dynamic block header whose code-length code gives all 19 symbols 5
    // bits (an incomplete code), so symbol k is written as k in 5 bits.
    bit_writer& dynamic(bool last, int nlit, int ndist) {
        bits(last, 1)
            .bits(2, 2)
            .bits(unsigned(nlit - 257), 5)
            .bits(unsigned(ndist - 1), 5)
            .bits(15, 4);
        for (int i = 0; i < 19; i++) bits(5, 3);
        return *this;
    }
    bit_writer& len_sym(int sym) { return code(unsigned(sym), 5); }
};

// Canonical codes for a set of code lengths (RFC 1951 3.2.2).
std::vector<unsigned> canonical(const std::vector<int>& lens) {
    int count[16] = {0}, next[16] = {0};
    for (int l : lens) count[l]++;
    count[0] = 0;
    for (int len = 1, code = 0; len < 16; len++) next[len] = code = (code + count[len - 1]) << 1;
    std::vector<unsigned> codes(lens.size());
    for (size_t i = 0; i < lens.size(); i++)
        if (lens[i]) codes[i] = unsigned(next[lens[i]]++);
    return codes;
}

TEST(PngInflate, BlockRulesAndErrors) {
    // Dynamic block with incomplete codes: 'a' 1 bit, end-of-block 2 bits,
    // no distance code at all.
    std::vector<int> lens(258, 0);
    lens[97] = 1;
    lens[256] = 2;
    std::vector<unsigned> codes = canonical(lens);
    bit_writer incomplete;
    incomplete.dynamic(true, 257, 1);
    for (int l : lens) incomplete.len_sym(l);
    incomplete.code(codes[97], 1).code(codes[97], 1).code(codes[256], 2);

    // Code lengths 1..14 for 'a'..'n', 15 for end-of-block and 'z': a
    // complete code whose longest codes take all 15 bits.
    std::vector<int> deep(258, 0);
    for (int k = 0; k < 14; k++) deep['a' + k] = k + 1;
    deep[256] = deep['z'] = 15;
    std::vector<unsigned> deep_codes = canonical(deep);
    bit_writer longest;
    longest.dynamic(true, 257, 1);
    for (int l : deep) longest.len_sym(l);
    longest.code(deep_codes['z'], 15).code(deep_codes['n'], 14).code(deep_codes[256], 15);

    // A repeat as the very first length; the rest would make a valid block.
    bit_writer repeat_first;
    repeat_first.dynamic(true, 257, 1).len_sym(16).bits(0, 2);
    for (int i = 3; i < 258; i++) repeat_first.len_sym(i == 'a' || i == 256 ? 1 : 0);
    repeat_first.code(0, 1).code(1, 1);

    bit_writer oversub_lit;
    oversub_lit.dynamic(true, 257, 1).len_sym(1).len_sym(1).len_sym(1);
    for (int i = 3; i < 258; i++) oversub_lit.len_sym(0);

    bit_writer oversub_cl;
    oversub_cl.bits(1, 1).bits(2, 2).bits(0, 5).bits(0, 5).bits(15, 4);
    for (int i = 0; i < 19; i++) oversub_cl.bits(1, 3);

    struct row {
        const char* what;
        bytes in;
        uint64_t cap;
        int64_t want;
    };
    const row rows[] = {
        {"empty input", {}, 10, -1},
        {"block type 3", bit_writer().bits(1, 1).bits(3, 2).out, 10, -1},
        {"stored, zero length", {0x01, 0x00, 0x00, 0xff, 0xff}, 0, 0},
        {"stored, exact fit", {0x01, 0x03, 0x00, 0xfc, 0xff, 'a', 'b', 'c'}, 3, 3},
        {"stored, NLEN not the complement", {0x01, 0x03, 0x00, 0x00, 0x00, 'a', 'b', 'c'}, 3, -1},
        {"stored, past the input", {0x01, 0x05, 0x00, 0xfa, 0xff, 'a', 'b'}, 10, -1},
        {"stored, past the output", {0x01, 0x03, 0x00, 0xfc, 0xff, 'a', 'b', 'c'}, 2, -1},
        {"stored after a fixed block, mid-byte",
         bit_writer()
             .bits(0, 1)
             .bits(1, 2)
             .fixed('x')
             .fixed(256)
             .bits(1, 1)
             .bits(0, 2)
             .bytes_raw({0x02, 0x00, 0xfd, 0xff, 'y', 'z'})
             .out,
         3, 3},
        {"fixed, overlapping copy repeats",
         bit_writer().bits(1, 1).bits(1, 2).fixed('a').fixed(264).code(0, 5).fixed(256).out, 11,
         11},
        {"fixed, literal into a full output",
         bit_writer().bits(1, 1).bits(1, 2).fixed('a').fixed('b').fixed(256).out, 1, -1},
        {"fixed, copy past the output",
         bit_writer().bits(1, 1).bits(1, 2).fixed('a').fixed(264).code(0, 5).fixed(256).out, 5, -1},
        {"fixed, distance before the start",
         bit_writer().bits(1, 1).bits(1, 2).fixed('a').fixed(257).code(1, 5).fixed(256).out, 10,
         -1},
        {"fixed, length symbol 286",
         bit_writer().bits(1, 1).bits(1, 2).fixed('a').fixed(286).code(0, 5).out, 10, -1},
        {"fixed, distance symbol 30",
         bit_writer().bits(1, 1).bits(1, 2).fixed('a').fixed(257).code(30, 5).out, 10, -1},
        {"no final block", bit_writer().bits(0, 1).bits(1, 2).fixed('a').fixed(256).out, 10, -1},
        {"input ends inside a block", bit_writer().bits(1, 1).bits(1, 2).fixed('a').out, 10, -1},
        {"input after the final block is ignored",
         bit_writer().bits(1, 1).bits(1, 2).fixed('a').fixed(256).bytes_raw({0xff, 0xff}).out, 10,
         1},
        {"dynamic, incomplete codes", incomplete.out, 2, 2},
        {"dynamic, 287 literal/length codes",
         bit_writer().bits(1, 1).bits(2, 2).bits(30, 5).bits(0, 5).bits(15, 4).out, 10, -1},
        {"dynamic, 31 distance codes",
         bit_writer().bits(1, 1).bits(2, 2).bits(0, 5).bits(30, 5).bits(15, 4).out, 10, -1},
        {"dynamic, over-subscribed code-length code", oversub_cl.out, 10, -1},
        {"dynamic, 15-bit codes", longest.out, 2, 2},
        {"dynamic, repeat with nothing before", repeat_first.out, 10, -1},
        {"dynamic, zero run past the end",
         bit_writer().dynamic(true, 257, 1).len_sym(18).bits(127, 7).len_sym(18).bits(127, 7).out,
         10, -1},
        {"dynamic, over-subscribed literal code", oversub_lit.out, 10, -1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        bytes out(r.cap + 1, 0xee);
        EXPECT_EQ(sorvane::sx_inflate(r.in.data(), r.in.size(), out.data(), r.cap), r.want);
        EXPECT_EQ(out[r.cap], 0xee) << "wrote past the output area";
    }
    // The decoded bytes of the good rows.
    bytes out(16);
    bytes mixed = rows[7].in;
    ASSERT_EQ(sorvane::sx_inflate(mixed.data(), mixed.size(), out.data(), 3), 3);
    EXPECT_EQ(bytes(out.begin(), out.begin() + 3), (bytes{'x', 'y', 'z'}));
    ASSERT_EQ(sorvane::sx_inflate(rows[8].in.data(), rows[8].in.size(), out.data(), 11), 11);
    EXPECT_EQ(bytes(out.begin(), out.begin() + 11), bytes(11, 'a'));
    ASSERT_EQ(sorvane::sx_inflate(incomplete.out.data(), incomplete.out.size(), out.data(), 2), 2);
    EXPECT_EQ(bytes(out.begin(), out.begin() + 2), (bytes{'a', 'a'}));
    ASSERT_EQ(sorvane::sx_inflate(longest.out.data(), longest.out.size(), out.data(), 2), 2);
    EXPECT_EQ(bytes(out.begin(), out.begin() + 2), (bytes{'z', 'n'}));
}

}  // namespace
