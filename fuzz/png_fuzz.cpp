// Feeds arbitrary bytes to the PNG reader through its in-memory entry point:
// every input must decode or fail with a message, never crash or leak.
// Inputs that start with the PNG signature go in as they are; any other input
// describes an image (size, type, depth, palette and tRNS lengths, then
// sample bytes) that is wrapped here in stored DEFLATE blocks with a correct
// Adler-32, so that the row filters and the pixel conversion see arbitrary
// data too.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codecs/codecs.h"

namespace {

using bytes = std::vector<uint8_t>;

void put32(bytes& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}

void chunk(bytes& f, const char* type, const bytes& data) {
    put32(f, uint32_t(data.size()));
    f.insert(f.end(), type, type + 4);
    f.insert(f.end(), data.begin(), data.end());
    put32(f, 0);  // the reader ignores CRCs
}

// n bytes cycling through src (zeros when src is empty).
bytes cycle(const uint8_t* src, size_t len, size_t n, size_t* at) {
    bytes out(n, 0);
    if (len)
        for (size_t i = 0; i < n; i++) out[i] = src[(*at)++ % len];
    return out;
}

bytes synthesize(const uint8_t* d, size_t size) {
    static const int kDepths[5] = {1, 2, 4, 8, 16};
    static const int kTypes[5] = {0, 2, 3, 4, 6};
    uint32_t w = 1 + d[0] % 64, h = 1 + d[1] % 64;
    int depth = kDepths[d[2] % 5], ct = kTypes[d[3] % 5];
    size_t plte_n = d[4], trns_n = d[5];
    const uint8_t* src = d + 6;
    size_t len = size - 6, at = 0;

    bytes f = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
    bytes hdr;
    put32(hdr, w);
    put32(hdr, h);
    hdr.insert(hdr.end(), {uint8_t(depth), uint8_t(ct), 0, 0, 0});
    chunk(f, "IHDR", hdr);
    if (ct == 3 || d[4] & 1) chunk(f, "PLTE", cycle(src, len, plte_n * 3, &at));
    if (d[5] & 1) chunk(f, "tRNS", cycle(src, len, trns_n, &at));

    int ch = ct == 2 ? 3 : ct == 4 ? 2 : ct == 6 ? 4 : 1;
    size_t filtered = h * (1 + (size_t(w) * ch * depth + 7) / 8);
    bytes raw = cycle(src, len, filtered, &at);
    bytes z = {0x78, 0x01};
    for (size_t pos = 0; pos < raw.size() || pos == 0;) {
        size_t n = raw.size() - pos < 65535 ? raw.size() - pos : 65535;
        z.push_back(pos + n == raw.size() ? 1 : 0);
        z.insert(z.end(), {uint8_t(n), uint8_t(n >> 8), uint8_t(~n), uint8_t(~n >> 8)});
        z.insert(z.end(), raw.begin() + long(pos), raw.begin() + long(pos + n));
        pos += n;
        if (n == 0) break;
    }
    uint32_t a = 1, b = 0;
    for (uint8_t c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    put32(z, b << 16 | a);
    chunk(f, "IDAT", z);
    chunk(f, "IEND", {});
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    bytes made;
    if (size >= 6 && std::memcmp(data, "\x89PNG", 4) != 0) {
        made = synthesize(data, size);
        data = made.data();
        size = made.size();
    }
    int w = 0, h = 0;
    const char* msg = nullptr;
    uint8_t* px = sorvane::sx_png_decode_mem(data, size, &w, &h, &msg);
    if (px) {
        // Touch the first and last pixel so a short block shows up.
        volatile uint8_t sink = px[0];
        sink = px[uint64_t(w) * uint64_t(h) * 4 - 1];
        (void)sink;
        std::free(px);
    }
    if (!msg) std::abort();
    return 0;
}
