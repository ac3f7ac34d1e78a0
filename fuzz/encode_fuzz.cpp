// Feeds arbitrary pixels to the page encoders: the PNG of a colour plane and
// an alpha plane must be the PNG of their interleaved RGBA pixels, the JPEG
// of RGB pixels the JPEG of the same colours as RGBA, and both must decode
// again (the PNG to the very pixels). The bytes are also compressed alone and
// inflated back. Inputs whose first byte is odd are expanded as (count, byte)
// pairs first, so that runs and repeated pixels, which the compressor takes
// whole, are common.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codecs/codecs.h"

namespace {

using bytes = std::vector<uint8_t>;

void check(bool ok) {
    if (!ok) std::abort();
}

// Runs: each pair of input bytes is a count (1 to 256) and a byte.
bytes expand(const uint8_t* d, size_t n) {
    bytes out;
    for (size_t i = 0; i + 1 < n && out.size() < (1u << 20); i += 2) out.insert(out.end(), size_t(d[i]) + 1, d[i + 1]);
    return out;
}

void deflate_round_trip(const bytes& in) {
    uint8_t* z = nullptr;
    uint64_t zlen = 0;
    check(sorvane::sx_deflate(in.data(), in.size(), &z, &zlen) == 0);
    bytes back(in.size() + 1);
    int64_t got = sorvane::sx_inflate(z + 2, zlen - 6, back.data(), back.size());
    check(got == int64_t(in.size()) && (in.empty() || std::memcmp(back.data(), in.data(), in.size()) == 0));
    std::free(z);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    bytes src = data[0] & 1 ? expand(data + 3, size - 3) : bytes(data + 3, data + size);
    deflate_round_trip(src);
    if (src.empty()) return 0;

    int w = 1 + data[1] % 200, h = 1 + data[2] % 200;
    size_t n = size_t(w) * h;
    bytes rgba(4 * n), rgb(3 * n), alpha(n);
    for (size_t k = 0; k < 4 * n; k++) rgba[k] = src[k % src.size()];
    for (size_t k = 0; k < n; k++) {
        std::memcpy(&rgb[3 * k], &rgba[4 * k], 3);
        alpha[k] = rgba[4 * k + 3];
    }

    size_t a_len = 0, b_len = 0;
    uint8_t* a = sorvane::sx_png_encode(w, h, rgba.data(), &a_len);
    uint8_t* b = sorvane::sx_png_encode_planes(w, h, rgb.data(), alpha.data(), &b_len);
    check(a && b && a_len == b_len && std::memcmp(a, b, a_len) == 0);
    int dw = 0, dh = 0;
    const char* msg = nullptr;
    uint8_t* px = sorvane::sx_png_decode_mem(a, a_len, &dw, &dh, &msg);
    check(px && dw == w && dh == h && std::memcmp(px, rgba.data(), 4 * n) == 0);
    std::free(px);
    std::free(a);
    std::free(b);

    a = sorvane::sx_jpeg_encode(w, h, rgba.data(), &a_len);
    b = sorvane::sx_jpeg_encode_rgb(w, h, rgb.data(), &b_len);
    check(a && b && a_len == b_len && std::memcmp(a, b, a_len) == 0);
    px = sorvane::sx_jpeg_decode_impl(a, a_len, &dw, &dh, &msg);
    check(px && dw == w && dh == h);
    std::free(px);
    std::free(a);
    std::free(b);
    return 0;
}
