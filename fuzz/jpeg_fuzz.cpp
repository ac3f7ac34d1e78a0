// libFuzzer target for the baseline JPEG decoder: any input must return
// with pixels of the stated size and an empty message, or null with a
// "jpeg: " message and zero size. Frames above 1 megapixel are passed
// over: they are legal, but decoding them only costs time and memory.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "codecs/codecs.h"

namespace {

bool too_big(const uint8_t* data, size_t size) {
    for (size_t i = 0; i + 9 <= size; i++)
        if (data[i] == 0xFF && (data[i + 1] == 0xC0 || data[i + 1] == 0xC2)) {
            uint64_t h = uint64_t(data[i + 5]) << 8 | data[i + 6];
            uint64_t w = uint64_t(data[i + 7]) << 8 | data[i + 8];
            if (w * h > (uint64_t(1) << 20)) return true;
        }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (too_big(data, size)) return 0;
    int w = -1, h = -1;
    const char* msg = nullptr;
    uint8_t* px = sorvane::sx_jpeg_decode_impl(data, size, &w, &h, &msg);
    if (px) {
        if (w <= 0 || h <= 0 || !msg || msg[0] != 0) std::abort();
        // Every byte of the image is defined: touch them all.
        unsigned sum = 0;
        for (size_t i = 0; i < size_t(w) * size_t(h) * 4; i++) sum += px[i];
        if (sum == 1) std::abort();  // unreachable in practice; keeps the reads
        std::free(px);
    } else {
        if (w != 0 || h != 0 || !msg || std::strncmp(msg, "jpeg: ", 6) != 0) std::abort();
    }
    return 0;
}
