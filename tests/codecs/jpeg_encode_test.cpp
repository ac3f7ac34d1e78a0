// JPEG encoder against libjpeg-turbo: every file decodes, the coefficients
// in the file are those of a plain scalar DCT and quantiser kept here, and
// libjpeg-turbo, handed those coefficients and the same tables, codes the
// same scan bytes. Header bytes, debug lines, refusals and write failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <jpeglib.h>

#include "codecs/codecs.h"
#include "codecs/jpeg_internal.h"

namespace {

using sorvane::sx_jpeg_encode;
using sorvane::sx_jpeg_write;
using sorvane::ZZ;
using bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------- images

struct image {
    int w, h;
    bytes px;  // RGBA
};

image make(int w, int h, void (*fill)(int x, int y, uint8_t* p)) {
    image im{w, h, bytes(size_t(w) * h * 4)};
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t* p = &im.px[(size_t(y) * w + x) * 4];
            fill(x, y, p);
            p[3] = static_cast<uint8_t>(x * 7 + y);  // alpha is ignored; make it vary
        }
    return im;
}

uint32_t hash(int x, int y, int k) {
    uint32_t v = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ uint32_t(k) * 83492791u;
    v ^= v >> 13;
    v *= 0x5bd1e995u;
    return v ^ (v >> 15);
}

void fill_noise(int x, int y, uint8_t* p) {
    for (int k = 0; k < 3; k++) p[k] = static_cast<uint8_t>(hash(x, y, k));
}
void fill_gradient(int x, int y, uint8_t* p) {
    p[0] = static_cast<uint8_t>(x * 3);
    p[1] = static_cast<uint8_t>(y * 4);
    p[2] = static_cast<uint8_t>(200 - x - y);
}
// White paper, black strokes, a grey rule: mostly uniform blocks.
void fill_text(int x, int y, uint8_t* p) {
    bool ink = (y % 12 < 9) && (x % 7 < 2 || y % 12 == 4) && (hash(x / 7, y / 12, 9) & 3);
    uint8_t v = ink ? 0 : y == 30 ? 128 : 255;
    p[0] = p[1] = p[2] = v;
}
// Slow ramps, one level per pixel or less: what "smooth" means for a
// codec that drops high frequencies.
void fill_smooth(int x, int y, uint8_t* p) {
    p[0] = static_cast<uint8_t>(40 + x);
    p[1] = static_cast<uint8_t>(60 + y);
    p[2] = static_cast<uint8_t>(180 - (x + y) / 2);
}
void fill_black(int, int, uint8_t* p) { p[0] = p[1] = p[2] = 0; }
void fill_checker(int x, int y, uint8_t* p) { p[0] = p[1] = p[2] = (x + y) % 2 ? 255 : 0; }
void fill_orange(int, int, uint8_t* p) {
    p[0] = 250;
    p[1] = 120;
    p[2] = 10;
}
// Patches of one colour (most of them whole MCUs, some cut by the grid),
// each colour from a small set so that uniform blocks repeat, beside noise
// and grey strokes: uniform MCUs of many colours next to busy ones.
void fill_patchwork(int x, int y, uint8_t* p) {
    int cell = static_cast<int>(hash((x + 3) / 11, (y + 5) / 9, 1) % 8);
    if (cell == 0) return fill_noise(x, y, p);
    if (cell == 1) {
        p[0] = p[1] = p[2] = (x + y) % 5 ? 255 : 40;
        return;
    }
    for (int k = 0; k < 3; k++) p[k] = static_cast<uint8_t>(hash(cell, k, 2) % 4 * 85);
}

bytes encode(const image& im) {
    size_t len = 0;
    uint8_t* p = sx_jpeg_encode(im.w, im.h, im.px.data(), &len);
    EXPECT_NE(p, nullptr);
    if (!p) return {};
    bytes out(p, p + len);
    std::free(p);
    return out;
}

// ---------------------------------------------------------------- reference

// The plain form of the encoder's arithmetic: scalar loops, every sum from
// 0 in increasing index order, true division.
struct ref_coefs {
    std::vector<std::vector<int>> comp[3];  // [component][block] natural order
};

void ref_planes(const image& im, std::vector<int> plane[3]) {
    for (int c = 0; c < 3; c++) plane[c].resize(size_t(im.w) * im.h);
    auto clamp = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
    for (size_t i = 0; i < size_t(im.w) * im.h; i++) {
        double r = im.px[4 * i], g = im.px[4 * i + 1], b = im.px[4 * i + 2];
        plane[0][i] = clamp(int(0.299 * r + 0.587 * g + 0.114 * b + 0.5));
        plane[1][i] = clamp(int(-0.168736 * r - 0.331264 * g + 0.5 * b + 128));
        plane[2][i] = clamp(int(0.5 * r - 0.418688 * g - 0.081312 * b + 128));
    }
}

const int k_luma_q[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99,
};
const int k_chroma_q[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
};

void ref_block(const std::vector<int>& plane, int w, int h, int bx, int by, const int* q, int out[64]) {
    static double ct[8][8];
    static bool init = false;
    if (!init) {
        for (int u = 0; u < 8; u++)
            for (int x = 0; x < 8; x++)
                ct[u][x] = (u == 0 ? 0.7071067811865476 : 1.0) / 2 * std::cos((2 * x + 1) * u * M_PI / 16);
        init = true;
    }
    double s[8][8], t[8][8];
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
            int r = std::min(by * 8 + y, h - 1), c = std::min(bx * 8 + x, w - 1);
            s[y][x] = plane[size_t(r) * w + c] - 128;
        }
    for (int y = 0; y < 8; y++)
        for (int u = 0; u < 8; u++) {
            double sum = 0;
            for (int x = 0; x < 8; x++) sum += ct[u][x] * s[y][x];
            t[y][u] = sum;
        }
    for (int v = 0; v < 8; v++)
        for (int u = 0; u < 8; u++) {
            double sum = 0;
            for (int y = 0; y < 8; y++) sum += ct[v][y] * t[y][u];
            double d = sum / q[v * 8 + u];
            out[v * 8 + u] = int(std::trunc(sum >= 0 ? d + 0.5 : d - 0.5));
        }
}

ref_coefs reference(const image& im, const int* luma_q = k_luma_q, const int* chroma_q = k_chroma_q) {
    std::vector<int> plane[3];
    ref_planes(im, plane);
    ref_coefs rc;
    int cols = (im.w + 7) / 8, rows = (im.h + 7) / 8;
    for (int c = 0; c < 3; c++)
        for (int by = 0; by < rows; by++)
            for (int bx = 0; bx < cols; bx++) {
                std::vector<int> b(64);
                ref_block(plane[c], im.w, im.h, bx, by, c ? chroma_q : luma_q, b.data());
                rc.comp[c].push_back(b);
            }
    return rc;
}

// ---------------------------------------------------------------- libjpeg

struct jerr_jmp {
    jpeg_error_mgr mgr;
    jmp_buf jb;
    char msg[JMSG_LENGTH_MAX];
};

void on_error(j_common_ptr ci) {
    jerr_jmp* e = reinterpret_cast<jerr_jmp*>(ci->err);
    ci->err->format_message(ci, e->msg);
    longjmp(e->jb, 1);
}

// What libjpeg-turbo reads from a file. ok is false with msg when it refuses.
struct decoded {
    bool ok = false;
    std::string msg;
    int w = 0, h = 0, comps = 0;
    bytes rgb;
    std::vector<std::vector<int>> coef[3];  // [component][block] natural order
    int qt[2][64] = {};                     // natural order
    int samp[3] = {};                       // h << 4 | v
    bytes recoded;                          // libjpeg-turbo's file of the same coefficients
};

// Decodes to RGB pixels (coefficients = false) or reads the coefficients
// and has libjpeg-turbo code them again with its standard tables.
void libjpeg_read(const bytes& file, bool coefficients, decoded* d) {
    jpeg_decompress_struct ci;
    jpeg_compress_struct co;
    jerr_jmp err;
    ci.err = jpeg_std_error(&err.mgr);
    co.err = ci.err;
    err.mgr.error_exit = on_error;
    unsigned char* out_mem = nullptr;
    unsigned long out_len = 0;
    volatile bool have_co = false;  // read after longjmp
    if (setjmp(err.jb)) {
        d->msg = err.msg;
        if (have_co) jpeg_destroy_compress(&co);
        jpeg_destroy_decompress(&ci);
        std::free(out_mem);
        return;
    }
    jpeg_create_decompress(&ci);
    jpeg_mem_src(&ci, file.data(), file.size());
    jpeg_read_header(&ci, TRUE);
    d->w = int(ci.image_width);
    d->h = int(ci.image_height);
    d->comps = ci.num_components;
    for (int t = 0; t < 2; t++)
        if (ci.quant_tbl_ptrs[t])
            for (int n = 0; n < 64; n++) d->qt[t][n] = ci.quant_tbl_ptrs[t]->quantval[n];
    for (int c = 0; c < ci.num_components && c < 3; c++)
        d->samp[c] = ci.comp_info[c].h_samp_factor << 4 | ci.comp_info[c].v_samp_factor;
    if (!coefficients) {
        ci.out_color_space = JCS_RGB;
        jpeg_start_decompress(&ci);
        d->rgb.resize(size_t(d->w) * d->h * 3);
        while (ci.output_scanline < ci.output_height) {
            JSAMPROW row = &d->rgb[size_t(ci.output_scanline) * d->w * 3];
            jpeg_read_scanlines(&ci, &row, 1);
        }
        jpeg_finish_decompress(&ci);
    } else {
        jvirt_barray_ptr* arrays = jpeg_read_coefficients(&ci);
        for (int c = 0; c < ci.num_components && c < 3; c++) {
            jpeg_component_info* comp = &ci.comp_info[c];
            for (JDIMENSION by = 0; by < comp->height_in_blocks; by++) {
                JBLOCKARRAY row = ci.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&ci), arrays[c], by, 1, FALSE);
                for (JDIMENSION bx = 0; bx < comp->width_in_blocks; bx++)
                    d->coef[c].emplace_back(row[0][bx], row[0][bx] + 64);
            }
        }
        jpeg_create_compress(&co);
        have_co = true;
        jpeg_mem_dest(&co, &out_mem, &out_len);
        jpeg_copy_critical_parameters(&ci, &co);
        co.optimize_coding = FALSE;
        jpeg_write_coefficients(&co, arrays);
        jpeg_finish_compress(&co);
        jpeg_destroy_compress(&co);
        have_co = false;
        jpeg_finish_decompress(&ci);
    }
    jpeg_destroy_decompress(&ci);
    if (out_mem) {
        d->recoded.assign(out_mem, out_mem + out_len);
        std::free(out_mem);
    }
    d->ok = true;
}

decoded decode_rgb(const bytes& f) {
    decoded d;
    libjpeg_read(f, false, &d);
    return d;
}

decoded decode_coefs(const bytes& f) {
    decoded d;
    libjpeg_read(f, true, &d);
    return d;
}

// The entropy-coded data of a JPEG file: from after the SOS segment up to
// the EOI marker, found by walking the segments.
bytes scan_data(const bytes& f) {
    size_t p = 2;
    while (p + 4 <= f.size() && f[p] == 0xFF) {
        int marker = f[p + 1];
        size_t len = size_t(f[p + 2]) << 8 | f[p + 3];
        p += 2 + len;
        if (marker == 0xDA) break;
    }
    if (f.size() < p + 2) return {};
    return bytes(f.begin() + long(p), f.end() - 2);
}

// ---------------------------------------------------------------- stderr

// Runs fn with standard error sent into a pipe; returns what it wrote.
template <class F>
std::string capture_stderr(F fn) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    std::fflush(stderr);
    int saved = dup(2);
    dup2(fds[1], 2);
    close(fds[1]);
    fn();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string out;
    char buf[4096];
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    close(fds[0]);
    return out;
}

// ---------------------------------------------------------------- tests

// The coefficients in the file are those of the plain reference, for every
// block of every component; libjpeg-turbo, coding the same coefficients with
// the same tables, produces the same scan bytes (DC differences, F0 runs,
// end-of-block, byte stuffing, 1-bit padding). The SSE2, AVX2 and AVX-512
// builds of the arithmetic write the same bytes (on a processor without
// AVX2 or AVX-512 the runs take the builds it has). Noise puts about one luminance block in 128 with
// its DC exactly on a half step (a sample sum of 64 mod 128), where the
// rounding of the sums decides the result: any regrouping of the additions
// shows.
TEST(JpegEncode, CoefficientsAndScanMatchReference) {
    struct row {
        const char* name;
        int w, h;
        void (*fill)(int, int, uint8_t*);
    } rows[] = {
        {"noise 300x300, output grows past 64 KiB", 300, 300, fill_noise},
        {"noise 13x11, partial blocks both ways", 13, 11, fill_noise},
        {"gradient 64x48", 64, 48, fill_gradient},
        {"text-like 90x70, uniform blocks", 90, 70, fill_text},
        {"black 16x16", 16, 16, fill_black},
        {"pixel checkerboard 16x8", 16, 8, fill_checker},
        {"uniform colour 9x9", 9, 9, fill_orange},
        {"patchwork 101x77", 101, 77, fill_patchwork},
        {"1x1", 1, 1, fill_noise},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        image im = make(r.w, r.h, r.fill);
        sorvane::g_jpeg_avx2 = 0;
        bytes f = encode(im);
        for (int build : {2, 1}) {
            sorvane::g_jpeg_avx2 = build;
            EXPECT_EQ(encode(im), f);
        }
        decoded d = decode_coefs(f);
        ASSERT_TRUE(d.ok) << d.msg;
        ref_coefs rc = reference(im);
        for (int c = 0; c < 3; c++) {
            ASSERT_EQ(d.coef[c].size(), rc.comp[c].size());
            for (size_t b = 0; b < rc.comp[c].size(); b++)
                ASSERT_EQ(d.coef[c][b], rc.comp[c][b]) << "component " << c << " block " << b;
        }
        EXPECT_EQ(scan_data(f), scan_data(d.recoded));
        if (r.w == 300) {
            EXPECT_GT(f.size(), 65536u);
        }
    }
}

// The T.81 table scaled for a quality as the encoder's DQT holds it.
void scaled_table(const int* base, int quality, int out[64]) {
    int scale = quality <= 75 ? 7500 / quality : 400 - 4 * quality;
    for (int i = 0; i < 64; i++) out[i] = std::clamp((base[i] * scale + 50) / 100, 1, 255);
}

// One 8 x 8 block of a fuzzed image, of a kind chosen to reach one branch
// of the block coder or of the quantiser.
enum class block_kind {
    noise,      // every coefficient busy; at quality 100 the largest categories
    uniform,    // DC only, from the cache of uniform blocks
    impulse,    // one odd pixel: small values spread with runs of zeros
    ramp,       // low frequencies only: one long run of zeros to the end
    checker,    // the last zig-zag coefficient non-zero: no end of block
    half_step,  // two halves whose DC quotient lies on a half step at some qualities
    lone_high,  // a faint pattern of the highest frequency: runs of 16+ zeros (F0)
    grey_243,   // at quality 15 its luminance DC is 919.9999999999999 over Q = 80, where
                // F/Q + 0.5 stays below 12 but F * (1/80) + 0.5 rounds up to 12.0
    grey_ramp,  // 64 grey levels; four such blocks in a row hold all 256, for the
                // converter's path that takes Y = v, Cb = Cr = 128 for grey v
};
constexpr int kKinds = 9;

void fill_block(image& im, int bx, int by, block_kind kind, uint32_t seed) {
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
            uint8_t* p = &im.px[(size_t(by * 8 + y) * im.w + bx * 8 + x) * 4];
            uint32_t h = hash(bx * 8 + x, by * 8 + y, int(seed));
            for (int k = 0; k < 3; k++) {
                int base = int(hash(bx, by, int(seed) + k) & 255), v = base;
                switch (kind) {
                    case block_kind::noise: v = int(hash(bx * 8 + x, by * 8 + y, int(seed) + k) & 255); break;
                    case block_kind::uniform: break;
                    case block_kind::impulse: v = x == int(h % 3) + 3 && y == 5 ? 255 - base : base; break;
                    case block_kind::ramp: v = std::clamp(base + (x + y) * 2 - 14, 0, 255); break;
                    case block_kind::checker: v = (x + y) % 2 ? 255 : 0; break;
                    case block_kind::half_step: v = x < 4 ? 130 : 128; break;
                    case block_kind::lone_high: v = std::clamp(base + ((x + y) % 2 ? 3 : -3), 0, 255); break;
                    case block_kind::grey_243: v = 243; break;
                    case block_kind::grey_ramp: v = (y * 8 + x + bx * 64) & 255; break;
                }
                p[k] = uint8_t(v);
            }
            p[3] = uint8_t(h);
        }
}

// Random images of blocks of every kind, at qualities from 1 to 100: the
// SSE2 build with the plain block coder, the AVX2 build with the BMI2 one
// and the same with the AVX-512 transform write the same file; its
// coefficients are the plain reference's (true division: a quantiser that
// multiplied by 1/Q would fail on the grey block); libjpeg-turbo codes
// those coefficients to the same scan bytes. Some files must contain a
// stuffed 0xFF.
TEST(JpegEncode, BuildsAgreeOnFuzzedBlocks) {
    const int qualities[] = {1, 9, 15, 50, 75, 92, 100};
    bool stuffed = false;
    for (uint32_t seed = 1; seed <= 6; seed++) {
        image im{72, 56, bytes(size_t(72) * 56 * 4)};
        for (int by = 0; by < 7; by++)
            for (int bx = 0; bx < 9; bx++) {
                // The top left block, then four grey ramps; the rest drawn at random.
                block_kind kind = block_kind(hash(bx, by, int(seed) + 99) % kKinds);
                if (by == 0 && bx < 5) kind = bx == 0 ? block_kind::grey_243 : block_kind::grey_ramp;
                fill_block(im, bx, by, kind, seed);
            }
        for (int quality : qualities) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " quality " + std::to_string(quality));
            bytes rgb(size_t(im.w) * im.h * 3);
            for (size_t k = 0; k < size_t(im.w) * im.h; k++)
                for (int c = 0; c < 3; c++) rgb[3 * k + c] = im.px[4 * k + c];
            sorvane::jpeg_encode_params params;
            params.quality = quality;
            bytes files[3];  // by the switch: SSE2, every extension, all but AVX-512
            for (int build : {0, 1, 2}) {
                sorvane::g_jpeg_avx2 = build;
                size_t len = 0;
                uint8_t* p = sorvane::sx_jpeg_encode_with(im.w, im.h, rgb.data(), params, &len);
                ASSERT_NE(p, nullptr);
                files[build].assign(p, p + len);
                std::free(p);
            }
            sorvane::g_jpeg_avx2 = 1;
            ASSERT_TRUE(files[0] == files[1]);
            ASSERT_TRUE(files[0] == files[2]);
            decoded d = decode_coefs(files[1]);
            ASSERT_TRUE(d.ok) << d.msg;
            int luma[64], chroma[64];
            scaled_table(k_luma_q, quality, luma);
            scaled_table(k_chroma_q, quality, chroma);
            ref_coefs rc = reference(im, luma, chroma);
            for (int c = 0; c < 3; c++)
                for (size_t b = 0; b < rc.comp[c].size(); b++)
                    ASSERT_EQ(d.coef[c][b], rc.comp[c][b]) << "component " << c << " block " << b;
            bytes scan = scan_data(files[1]);
            EXPECT_TRUE(scan == scan_data(d.recoded));
            for (size_t i = 0; i + 1 < scan.size(); i++) stuffed = stuffed || (scan[i] == 0xFF && scan[i + 1] == 0);
        }
    }
    EXPECT_TRUE(stuffed);
}

// The colour conversion of both builds against the plain doubles of
// ref_planes, for every one of the 2^24 colours (an MCU of 64 of them at a
// time, as RGBA and as RGB rows inside wider planes), then for MCUs that
// reach its other paths: rows repeating the row above, grey rows, grey
// pixels among colours, and colours whose exact YCbCr is a whole number
// (the AVX2 build's integer sums hand those to the doubles).
TEST(JpegEncode, ColourConversionMatchesDoubles) {
    using sorvane::jpeg::convert_avx2;
    using sorvane::jpeg::convert_sse2;
    __builtin_cpu_init();
    bool avx2 = __builtin_cpu_supports("avx2");
    auto check = [&](const uint8_t* px, size_t stride, int bpp, const char* what) {
        uint8_t want[3][64];
        for (int i = 0; i < 64; i++) {
            const uint8_t* p = px + (i / 8) * stride + (i % 8) * bpp;
            double r = p[0], g = p[1], b = p[2];
            auto clamp = [](int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
            want[0][i] = clamp(int(0.299 * r + 0.587 * g + 0.114 * b + 0.5));
            want[1][i] = clamp(int(-0.168736 * r - 0.331264 * g + 0.5 * b + 128));
            want[2][i] = clamp(int(0.5 * r - 0.418688 * g - 0.081312 * b + 128));
        }
        for (int build = 0; build < (avx2 ? 2 : 1); build++) {
            uint8_t got[3][64];
            (build ? convert_avx2 : convert_sse2)(px, stride, bpp, got[0], got[1], got[2]);
            if (std::memcmp(got, want, sizeof got) != 0) {
                ADD_FAILURE() << what << (build ? " AVX2" : " SSE2") << " at colour "
                              << (px[0] | px[1] << 8 | px[2] << 16);
                return false;
            }
        }
        return true;
    };
    // Every colour: MCU m holds colours 64 m to 64 m + 63, row-major.
    const int k_cols = 16;  // MCUs side by side in one band of the plane
    for (int bpp : {4, 3}) {
        SCOPED_TRACE(bpp == 4 ? "RGBA" : "RGB");
        size_t stride = size_t(k_cols) * 8 * bpp + bpp;  // a spare pixel at the end of each row
        bytes band(stride * 8);
        for (uint32_t first = 0; first < (1u << 24); first += 64 * k_cols) {
            for (int m = 0; m < k_cols; m++)
                for (int i = 0; i < 64; i++) {
                    uint32_t c = first + uint32_t(m * 64 + i);
                    uint8_t* p = &band[(i / 8) * stride + (m * 8 + i % 8) * size_t(bpp)];
                    p[0] = uint8_t(c), p[1] = uint8_t(c >> 8), p[2] = uint8_t(c >> 16);
                    if (bpp == 4) p[3] = uint8_t(c * 7);
                }
            for (int m = 0; m < k_cols; m++)
                ASSERT_TRUE(check(&band[size_t(m) * 8 * bpp], stride, bpp, "sweep"));
        }
    }
    // Rows built from a few kinds of pixel. Whole numbers: (r, g, b) = (0, 0,
    // 250) has Y exactly 29, (0, 0, 2) Cb exactly 129, (0, 2, 2) Cr exactly 127.
    struct row {
        const char* name;  // what the MCU holds
        uint32_t colour[8][2];  // per row: the colour of pixels 0-3 and 4-7, 0x00BBGGRR
    } rows[] = {
        {"one colour", {{0x204060, 0x204060}, {0x204060, 0x204060}, {0x204060, 0x204060}, {0x204060, 0x204060},
                        {0x204060, 0x204060}, {0x204060, 0x204060}, {0x204060, 0x204060}, {0x204060, 0x204060}}},
        {"grey rows and repeats", {{0, 0}, {0, 0}, {0x808080, 0xFFFFFF}, {0x0000FF, 0}, {0x0000FF, 0},
                                   {0x111111, 0x111111}, {0x123456, 0x123456}, {0x808080, 0x808080}}},
        {"grey among colours", {{0x7F7F7F, 0x3080F0}, {0xFFFFFF, 0x00FF00}, {0x000000, 0xFF0000},
                                {0x3080F0, 0x7F7F7F}, {0x010101, 0x020202}, {0xFE0000, 0xFEFEFE},
                                {0x00FF00, 0xFF00FF}, {0x808080, 0x010203}}},
        {"whole-number colours", {{0xFA0000, 0x020000}, {0x020200, 0xFA0000}, {0xFA0000, 0xFA0000},
                                  {0x020000, 0x020200}, {0xFA0000, 0x555555}, {0x555555, 0x020200},
                                  {0x020000, 0x3080F0}, {0x3080F0, 0xFA0000}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        for (int bpp : {4, 3}) {
            uint8_t px[8 * 8 * 4];
            for (int i = 0; i < 64; i++) {
                uint32_t c = r.colour[i / 8][i % 8 / 4];
                uint8_t* p = px + i * bpp;
                p[0] = uint8_t(c), p[1] = uint8_t(c >> 8), p[2] = uint8_t(c >> 16);
                if (bpp == 4) p[3] = uint8_t(i);
            }
            EXPECT_TRUE(check(px, size_t(8 * bpp), bpp, "rows"));
        }
    }
}

// A page's colour plane (three bytes a pixel) gives the file of the RGBA
// pixels of the same colours, whatever their alpha.
TEST(JpegEncode, RgbPixelsGiveTheFileOfRgba) {
    struct row {
        const char* name;
        int w, h;
        void (*fill)(int, int, uint8_t*);
    } rows[] = {
        {"noise 45x29", 45, 29, fill_noise},
        {"text-like 90x70", 90, 70, fill_text},
        {"patchwork 203x61", 203, 61, fill_patchwork},
        {"uniform colour 9x9", 9, 9, fill_orange},
        {"1x1", 1, 1, fill_noise},
        {"8x8", 8, 8, fill_gradient},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        image im = make(r.w, r.h, r.fill);
        bytes rgb(size_t(r.w) * r.h * 3);
        for (size_t k = 0; k < size_t(r.w) * r.h; k++)
            for (int c = 0; c < 3; c++) rgb[3 * k + c] = im.px[4 * k + c];
        for (int avx2 : {0, 1}) {
            SCOPED_TRACE(avx2 ? "AVX2" : "SSE2");
            sorvane::g_jpeg_avx2 = avx2;
            bytes want = encode(im);
            size_t len = 0;
            uint8_t* p = sorvane::sx_jpeg_encode_rgb(r.w, r.h, rgb.data(), &len);
            ASSERT_NE(p, nullptr);
            EXPECT_TRUE(bytes(p, p + len) == want);
            std::free(p);
        }
        sorvane::g_jpeg_avx2 = 1;
    }
    size_t len = 0;
    EXPECT_EQ(sorvane::sx_jpeg_encode_rgb(1, 1, nullptr, &len), nullptr);
    const uint8_t px[3] = {1, 2, 3};
    EXPECT_EQ(sorvane::sx_jpeg_encode_rgb(0, 1, px, &len), nullptr);
    EXPECT_EQ(sorvane::sx_jpeg_encode_rgb(1, 65536, px, &len), nullptr);
}

// SOI, APP0, the two DQT, SOF0, four DHT and SOS, byte for byte, for an
// image whose size is not a multiple of 8.
TEST(JpegEncode, HeaderBytes) {
    image im = make(17, 33, fill_gradient);
    bytes f = encode(im);
    ASSERT_GT(f.size(), 623u);
    const uint8_t soi_app0[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J',  'F',  'I',  'F',
                                0x00, 0x01, 0x01, 0x01, 0x00, 0x30, 0x00, 0x30, 0x00, 0x00};
    EXPECT_EQ(bytes(f.begin(), f.begin() + 20), bytes(soi_app0, soi_app0 + 20));
    size_t p = 20;
    for (int t = 0; t < 2; t++) {
        SCOPED_TRACE(t ? "DQT chrominance" : "DQT luminance");
        const uint8_t head[] = {0xFF, 0xDB, 0x00, 0x43, uint8_t(t)};
        EXPECT_EQ(bytes(f.begin() + long(p), f.begin() + long(p) + 5), bytes(head, head + 5));
        for (int k = 0; k < 64; k++) EXPECT_EQ(f[p + 5 + k], (t ? k_chroma_q : k_luma_q)[ZZ[k]]) << k;
        p += 69;
    }
    const uint8_t sof0[] = {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 33, 0x00, 17, 0x03,
                            0x01, 0x11, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01};
    EXPECT_EQ(bytes(f.begin() + long(p), f.begin() + long(p) + 19), bytes(sof0, sof0 + 19));
    p += 19;

    // DHT contents against libjpeg-turbo's copy of the T.81 Annex K tables.
    jpeg_compress_struct co;
    jpeg_error_mgr jerr;
    co.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&co);
    co.in_color_space = JCS_RGB;
    co.input_components = 3;
    jpeg_set_defaults(&co);
    struct dht {
        const char* name;
        int id;
        JHUFF_TBL* tbl;
        int nsyms;
    } dhts[] = {
        {"luminance DC", 0x00, co.dc_huff_tbl_ptrs[0], 12},
        {"luminance AC", 0x10, co.ac_huff_tbl_ptrs[0], 162},
        {"chrominance DC", 0x01, co.dc_huff_tbl_ptrs[1], 12},
        {"chrominance AC", 0x11, co.ac_huff_tbl_ptrs[1], 162},
    };
    for (const dht& t : dhts) {
        SCOPED_TRACE(t.name);
        const uint8_t head[] = {0xFF, 0xC4, 0x00, uint8_t(t.nsyms + 19), uint8_t(t.id)};
        EXPECT_EQ(bytes(f.begin() + long(p), f.begin() + long(p) + 5), bytes(head, head + 5));
        EXPECT_EQ(bytes(f.begin() + long(p) + 5, f.begin() + long(p) + 21), bytes(t.tbl->bits + 1, t.tbl->bits + 17));
        EXPECT_EQ(bytes(f.begin() + long(p) + 21, f.begin() + long(p) + 21 + t.nsyms),
                  bytes(t.tbl->huffval, t.tbl->huffval + t.nsyms));
        p += 21 + size_t(t.nsyms);
    }
    jpeg_destroy_compress(&co);
    const uint8_t sos[] = {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00};
    EXPECT_EQ(bytes(f.begin() + long(p), f.begin() + long(p) + 14), bytes(sos, sos + 14));
    EXPECT_EQ(p + 14, 623u);
    EXPECT_EQ(f[f.size() - 2], 0xFF);
    EXPECT_EQ(f[f.size() - 1], 0xD9);

    // And as libjpeg-turbo reads them: T.81 Tables K.1 and K.2, 4:4:4.
    decoded d = decode_rgb(f);
    ASSERT_TRUE(d.ok) << d.msg;
    for (int n = 0; n < 64; n++) {
        EXPECT_EQ(d.qt[0][n], k_luma_q[n]);
        EXPECT_EQ(d.qt[1][n], k_chroma_q[n]);
    }
    for (int c = 0; c < 3; c++) EXPECT_EQ(d.samp[c], 0x11);
}

// libjpeg-turbo decodes every size, SOF0 carries the true size, and smooth
// images come back close to the input. Exact equality is impossible for a
// lossy codec: the Annex K tables (about quality 50) quantise even slow
// ramps, Cb and Cr are truncated rather than rounded (a bias below one level
// that the decoder's conversion to R and B multiplies by up to 1.77), and
// libjpeg-turbo's integer IDCT and colour conversion round again. Uniform
// colour loses only the conversion rounding.
TEST(JpegEncode, DecodesToTrueSizeAndCloseToInput) {
    struct row {
        const char* name;
        int w, h;
        void (*fill)(int, int, uint8_t*);
        int tol;  // largest difference per channel allowed
    } rows[] = {
        {"1x1", 1, 1, fill_orange, 3},
        {"7x9", 7, 9, fill_smooth, 8},
        {"17x33", 17, 33, fill_smooth, 8},
        {"8x8", 8, 8, fill_smooth, 8},
        {"65x3", 65, 3, fill_smooth, 8},
        {"80x64", 80, 64, fill_smooth, 8},
        {"uniform 40x24", 40, 24, fill_orange, 3},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        image im = make(r.w, r.h, r.fill);
        decoded d = decode_rgb(encode(im));
        ASSERT_TRUE(d.ok) << d.msg;
        EXPECT_EQ(d.w, r.w);
        EXPECT_EQ(d.h, r.h);
        EXPECT_EQ(d.comps, 3);
        int worst = 0;
        for (size_t i = 0; i < size_t(r.w) * r.h; i++)
            for (int k = 0; k < 3; k++) worst = std::max(worst, std::abs(int(d.rgb[i * 3 + k]) - int(im.px[i * 4 + k])));
        EXPECT_LE(worst, r.tol);
    }
}

// An all-black page: every Y block has DC -1024, quantised to -64, all AC
// zero; Cb and Cr are all zero. The first MCU codes a DC difference of -64,
// the next ones 0, each block its end-of-block code right after the DC.
// From Tables K.3-K.5: Y DC category 7 = 11110, then -64 + 127 = 0111111,
// EOB 1010; chroma DC category 0 = 00, EOB 00. The second MCU: 00 1010,
// 00 00, 00 00. 38 bits, padded with two 1-bits.
TEST(JpegEncode, BlackPage) {
    image im = make(16, 8, fill_black);
    bytes f = encode(im);
    const uint8_t scan[] = {0xF3, 0xFA, 0x00, 0x28, 0x03};
    // 11110011 11111010 00000000 00101000 000000|11
    EXPECT_EQ(scan_data(f), bytes(scan, scan + 5));
    decoded d = decode_coefs(f);
    ASSERT_TRUE(d.ok) << d.msg;
    for (int c = 0; c < 3; c++)
        for (const std::vector<int>& b : d.coef[c])
            for (int n = 0; n < 64; n++) EXPECT_EQ(b[n], c == 0 && n == 0 ? -64 : 0);
}

// A pixel checkerboard puts its energy in the highest frequencies: the last
// coefficient in zig-zag order is non-zero in every Y block, so no block
// ends with an end-of-block code (libjpeg-turbo, recoding the blocks, agrees
// on the scan bytes in CoefficientsAndScanMatchReference).
TEST(JpegEncode, CheckerboardEndsWithoutEob) {
    image im = make(16, 16, fill_checker);
    decoded d = decode_coefs(encode(im));
    ASSERT_TRUE(d.ok) << d.msg;
    ASSERT_EQ(d.coef[0].size(), 4u);
    for (const std::vector<int>& b : d.coef[0]) EXPECT_NE(b[63], 0);
}

// With JENC_DBG set, one line per component of the first MCU; without it,
// nothing.
TEST(JpegEncode, DebugLines) {
    image im = make(24, 16, fill_black);
    setenv("JENC_DBG", "", 1);
    std::string on = capture_stderr([&] { encode(im); });
    unsetenv("JENC_DBG");
    EXPECT_EQ(on,
              "ENC ci=0 q[:8]=-64 0 0 0 0 0 0 0 nz=1\n"
              "ENC ci=1 q[:8]=0 0 0 0 0 0 0 0 nz=0\n"
              "ENC ci=2 q[:8]=0 0 0 0 0 0 0 0 nz=0\n");
    std::string off = capture_stderr([&] { encode(im); });
    EXPECT_EQ(off, "");

    image g = make(16, 16, fill_gradient);
    setenv("JENC_DBG", "1", 1);
    std::string lines = capture_stderr([&] { encode(g); });
    unsetenv("JENC_DBG");
    ref_coefs rc = reference(g);
    std::string want;
    for (int c = 0; c < 3; c++) {
        const std::vector<int>& b = rc.comp[c][0];
        int nz = 0;
        for (int n = 0; n < 64; n++) nz += b[n] != 0;
        char buf[128];
        std::snprintf(buf, sizeof buf, "ENC ci=%d q[:8]=%d %d %d %d %d %d %d %d nz=%d\n", c, b[ZZ[0]], b[ZZ[1]], b[ZZ[2]],
                      b[ZZ[3]], b[ZZ[4]], b[ZZ[5]], b[ZZ[6]], b[ZZ[7]], nz);
        want += buf;
    }
    EXPECT_EQ(lines, want);
}

std::string temp_path(const char* name) {
    return std::string(::testing::TempDir()) + "jpegenc-" + std::to_string(getpid()) + "-" + name;
}

bool exists(const std::string& p) { return access(p.c_str(), F_OK) == 0; }

// Sizes the format cannot hold or that hold nothing, and a null buffer:
// no image, no file.
TEST(JpegEncode, Refusals) {
    uint8_t px[16] = {};
    struct row {
        const char* name;
        int w, h;
        const uint8_t* pixels;
    } rows[] = {
        {"width 0", 0, 1, px},
        {"height 0", 1, 0, px},
        {"negative width", -3, 1, px},
        {"negative height", 1, -3, px},
        {"null pixels", 1, 1, nullptr},
        {"width 65536 (SOF0 holds 16 bits)", 65536, 1, px},
        {"height 65536", 1, 65536, px},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        size_t len = 123;
        EXPECT_EQ(sx_jpeg_encode(r.w, r.h, r.pixels, &len), nullptr);
        EXPECT_EQ(len, 0u);
        std::string path = temp_path("refused.jpg");
        std::remove(path.c_str());
        EXPECT_EQ(sx_jpeg_write(path.c_str(), r.w, r.h, r.pixels), 0);
        EXPECT_FALSE(exists(path));
    }
}

// The file holds exactly the encoded image; a full device or a directory
// that does not exist fails.
TEST(JpegEncode, WriteFile) {
    image im = make(40, 30, fill_noise);
    bytes want = encode(im);
    std::string path = temp_path("out.jpg");
    ASSERT_EQ(sx_jpeg_write(path.c_str(), im.w, im.h, im.px.data()), 1);
    std::FILE* fp = std::fopen(path.c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    bytes got(want.size() + 16);
    got.resize(std::fread(got.data(), 1, got.size(), fp));
    std::fclose(fp);
    std::remove(path.c_str());
    EXPECT_EQ(got, want);

    if (exists("/dev/full")) {
        EXPECT_EQ(sx_jpeg_write("/dev/full", im.w, im.h, im.px.data()), 0);
    }
    EXPECT_EQ(sx_jpeg_write(temp_path("no-such-dir/out.jpg").c_str(), im.w, im.h, im.px.data()), 0);
    EXPECT_EQ(sx_jpeg_write(nullptr, im.w, im.h, im.px.data()), 0);
}

}  // namespace
