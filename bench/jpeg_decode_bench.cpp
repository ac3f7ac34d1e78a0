// Decoding speed of a 12-megapixel baseline JPEG (4000 x 3000, 4:2:0 and
// 4:4:4, quality 90) made by libjpeg-turbo from a synthetic photo-like
// image: our decoder against libjpeg-turbo in the same binary, both to
// RGBA. libjpeg-turbo runs twice: with its defaults (integer IDCT, fancy
// upsampling) and with the settings that match our output (float IDCT,
// box upsampling). Every decoder writes a fresh heap block per image.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

#include "codecs/codecs.h"

namespace {

constexpr int W = 4000, H = 3000;

// Smooth shading, a few hard edges and fine texture: roughly what a
// photograph gives the entropy coder and the transform.
std::vector<uint8_t> photo() {
    std::vector<uint8_t> px(size_t(W) * H * 3);
    uint32_t noise = 1;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            noise = noise * 1664525u + 1013904223u;
            double n = double(noise >> 24) / 255.0 * 12 - 6;
            double base = 100 + 60 * std::sin(x * 0.004) * std::cos(y * 0.006);
            bool edge = ((x / 350) + (y / 260)) % 4 == 0;
            for (int c = 0; c < 3; c++) {
                double v = base + 30 * std::sin(x * 0.02 * (c + 1) + y * 0.013) + n + (edge ? 50 : 0) - 20 * c;
                px[(size_t(y) * W + x) * 3 + c] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
            }
        }
    return px;
}

// A libjpeg-turbo JPEG of w x h RGB pixels px at the quality given, its
// first component sampled h_samp x v_samp.
std::vector<uint8_t> encode(const std::vector<uint8_t>& px, int w, int h, int quality, int h_samp, int v_samp) {
    jpeg_compress_struct c;
    jpeg_error_mgr e;
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buf, &size);
    c.image_width = JDIMENSION(w);
    c.image_height = JDIMENSION(h);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    c.comp_info[0].h_samp_factor = h_samp;
    c.comp_info[0].v_samp_factor = v_samp;
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(&px[size_t(c.next_scanline) * size_t(w) * 3]);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> out(buf, buf + size);
    std::free(buf);
    return out;
}

const std::vector<uint8_t>& file(int sub) {
    static const std::vector<uint8_t> px = photo();
    static const std::vector<uint8_t> f420 = encode(px, W, H, 90, 2, 2), f444 = encode(px, W, H, 90, 1, 1);
    return sub == 420 ? f420 : f444;
}

void report(benchmark::State& state, size_t jpeg_bytes) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(jpeg_bytes));
    state.counters["Mpixel/s"] =
        benchmark::Counter(double(state.iterations()) * W * H / 1e6, benchmark::Counter::kIsRate);
}

void BM_ours(benchmark::State& state) {
    const auto& jpg = file(int(state.range(0)));
    for (auto _ : state) {
        int w, h;
        const char* msg;
        uint8_t* px = sorvane::sx_jpeg_decode_impl(jpg.data(), jpg.size(), &w, &h, &msg);
        if (!px) state.SkipWithError(msg);
        benchmark::DoNotOptimize(px);
        std::free(px);
    }
    report(state, jpg.size());
}

void turbo(benchmark::State& state, bool matching) {
    const auto& jpg = file(int(state.range(0)));
    for (auto _ : state) {
        // A fresh block per image, as our decoder hands out.
        uint8_t* out = static_cast<uint8_t*>(std::malloc(size_t(W) * H * 4));
        jpeg_decompress_struct d;
        jpeg_error_mgr e;
        d.err = jpeg_std_error(&e);
        jpeg_create_decompress(&d);
        jpeg_mem_src(&d, jpg.data(), static_cast<unsigned long>(jpg.size()));
        jpeg_read_header(&d, TRUE);
        d.out_color_space = JCS_EXT_RGBA;
        if (matching) {
            d.do_fancy_upsampling = FALSE;
            d.dct_method = JDCT_FLOAT;
        }
        jpeg_start_decompress(&d);
        while (d.output_scanline < d.output_height) {
            JSAMPROW rows[16];
            for (int i = 0; i < 16; i++) rows[i] = out + size_t(d.output_scanline + i) % H * W * 4;
            jpeg_read_scanlines(&d, rows, std::min(16u, d.output_height - d.output_scanline));
        }
        jpeg_finish_decompress(&d);
        jpeg_destroy_decompress(&d);
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    report(state, jpg.size());
}

void BM_turbo_default(benchmark::State& state) { turbo(state, false); }
void BM_turbo_float_box(benchmark::State& state) { turbo(state, true); }

// A small image, where per-call set-up (tables, planes) weighs most.
void BM_ours_small(benchmark::State& state) {
    static const std::vector<uint8_t> jpg = [] {
        std::vector<uint8_t> px(64 * 64 * 3);
        for (size_t i = 0; i < px.size(); i++) px[i] = uint8_t((i % 192) * 3 + i / 192 * 5);
        return encode(px, 64, 64, 75, 2, 2);  // libjpeg's default quality and sampling
    }();
    for (auto _ : state) {
        int w, h;
        const char* msg;
        uint8_t* px = sorvane::sx_jpeg_decode_impl(jpg.data(), jpg.size(), &w, &h, &msg);
        benchmark::DoNotOptimize(px);
        std::free(px);
    }
}

}  // namespace

BENCHMARK(BM_ours)->Arg(420)->Arg(444)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_turbo_default)->Arg(420)->Arg(444)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_turbo_float_box)->Arg(420)->Arg(444)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ours_small)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
