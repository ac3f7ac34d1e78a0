// Document-stream inflater against zlib's uncompress on the same level-6
// streams: text like a content stream, and samples like an RGB image with
// smooth gradients and some noise. Throughput counts decompressed bytes.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "filters/filters.h"

namespace {

using bytes = std::vector<uint8_t>;

uint32_t next_rand(uint32_t& s) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

// Content-stream operators with varying numbers, about 4 MB.
bytes text_like() {
    static const char* ops[] = {" m\n", " l\n", " c\n", " re f\n", " Tf\n", " Td\n", " rg\n", " cm\n"};
    bytes b;
    uint32_t s = 12345;
    char num[32];
    while (b.size() < (4u << 20)) {
        for (int k = 0; k < 2 + int(next_rand(s) % 3); k++) {
            int n = std::snprintf(num, sizeof num, "%s%u.%u", k ? " " : "", next_rand(s) % 600, next_rand(s) % 100);
            b.insert(b.end(), num, num + n);
        }
        const char* op = ops[next_rand(s) % 8];
        b.insert(b.end(), op, op + std::strlen(op));
        if (next_rand(s) % 40 == 0) {
            static const char tj[] = "BT /F1 11 Tf (The quick brown fox jumps over the lazy dog) Tj ET\n";
            b.insert(b.end(), tj, tj + sizeof tj - 1);
        }
    }
    return b;
}

// 1200 x 1000 RGB: gradients with low noise, about 3.6 MB.
bytes image_like() {
    const int w = 1200, h = 1000;
    bytes b(size_t(w) * h * 3);
    uint32_t s = 777;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t* p = &b[(size_t(y) * w + x) * 3];
            int noise = int(next_rand(s) % 4);
            p[0] = uint8_t((x / 5 + noise) & 0xff);
            p[1] = uint8_t((y / 4) & 0xff);
            p[2] = uint8_t(((x + y) / 8 + (noise >> 1)) & 0xff);
        }
    return b;
}

struct sample {
    bytes plain, packed;
};

const sample& get(int which) {
    static sample s[2];
    sample& r = s[which];
    if (r.plain.empty()) {
        r.plain = which == 0 ? text_like() : image_like();
        uLongf n = compressBound(uLong(r.plain.size()));
        r.packed.resize(n);
        compress2(r.packed.data(), &n, r.plain.data(), uLong(r.plain.size()), 6);
        r.packed.resize(n);
    }
    return r;
}

void bm_ours(benchmark::State& state) {
    const sample& s = get(int(state.range(0)));
    bytes out(s.plain.size());
    for (auto _ : state) {
        int64_t n = 0;
        int r = sorvane::inflate_decompress(s.packed.data(), int64_t(s.packed.size()), out.data(),
                                            int64_t(out.size()), &n);
        if (r != 0 || n != int64_t(s.plain.size())) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.plain.size()));
    state.counters["ratio"] = double(s.plain.size()) / double(s.packed.size());
}

void bm_zlib(benchmark::State& state) {
    const sample& s = get(int(state.range(0)));
    bytes out(s.plain.size());
    for (auto _ : state) {
        uLongf n = uLongf(out.size());
        if (uncompress(out.data(), &n, s.packed.data(), uLong(s.packed.size())) != Z_OK) state.SkipWithError("zlib failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.plain.size()));
    state.counters["ratio"] = double(s.plain.size()) / double(s.packed.size());
}

}  // namespace

// Argument 0: text-like, 1: image-like.
BENCHMARK(bm_ours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(bm_zlib)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
