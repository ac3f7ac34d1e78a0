// PNG writer: 8-bit RGBA, not interlaced, every row unfiltered, compressed
// with the library's own DEFLATE compressor. The whole file is built in one
// heap block, which is handed to the caller or written to a file.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codecs/codecs.h"

namespace sorvane {

namespace {

uint32_t s_crc_table[256];
int s_crc_ready = 0;
// s_crc_slices[k][n]: the CRC of byte n followed by k + 1 zero bytes, so
// that eight bytes are folded in per step (slicing-by-8).
uint32_t s_crc_slices[7][256];

// Byte-wise table of the CRC-32 of PNG (reflected polynomial 0xEDB88320),
// and the slices derived from it.
void crc_fill() {
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        s_crc_table[n] = c;
    }
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = s_crc_table[n];
        for (int k = 0; k < 7; k++) {
            c = s_crc_table[c & 0xff] ^ (c >> 8);
            s_crc_slices[k][n] = c;
        }
    }
    s_crc_ready = 1;
}

inline uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Runs the CRC register over n bytes; the same result as one table step
// per byte (x86-64 loads little-endian).
uint32_t crc_update(uint32_t crc, const uint8_t* p, uint64_t n) {
    const uint32_t(*t)[256] = s_crc_slices;
    for (; n >= 8; n -= 8, p += 8) {
        uint32_t lo = crc ^ load32(p), hi = load32(p + 4);
        crc = t[6][lo & 0xff] ^ t[5][(lo >> 8) & 0xff] ^ t[4][(lo >> 16) & 0xff] ^ t[3][lo >> 24] ^
              t[2][hi & 0xff] ^ t[1][(hi >> 8) & 0xff] ^ t[0][(hi >> 16) & 0xff] ^ s_crc_table[hi >> 24];
    }
    for (; n > 0; n--, p++) crc = s_crc_table[(crc ^ *p) & 0xff] ^ (crc >> 8);
    return crc;
}

void put_be32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// Appends one chunk (length, type, data, CRC of type and data) to the file
// image img of img_len bytes, enlarging it by len + 12. data may be null when
// len is 0. False when the block cannot grow; img is then still valid.
bool png_chunk(uint8_t*& img, uint64_t& img_len, const char type[4], const uint8_t* data, uint32_t len) {
    if (!s_crc_ready) crc_fill();
    uint8_t* p = static_cast<uint8_t*>(std::realloc(img, img_len + len + 12));
    if (!p) return false;
    img = p;
    uint8_t* o = img + img_len;
    put_be32(o, len);
    std::memcpy(o + 4, type, 4);
    if (len) std::memcpy(o + 8, data, len);
    uint32_t crc = crc_update(0xFFFFFFFFu, o + 4, 4);
    crc = crc_update(crc, o + 8, len);
    put_be32(o + 8 + len, ~crc);
    img_len += len + 12;
    return true;
}

}  // namespace

uint8_t* png_file_image(int width, int height, const uint8_t* zlib, uint64_t zlib_len, uint32_t idat_max,
                        size_t* out_len) {
    static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (idat_max == 0) return nullptr;
    uint8_t* img = static_cast<uint8_t*>(std::malloc(sizeof sig));
    if (!img) return nullptr;
    std::memcpy(img, sig, sizeof sig);
    uint64_t len = sizeof sig;

    uint8_t ihdr[13];
    put_be32(ihdr, static_cast<uint32_t>(width));
    put_be32(ihdr + 4, static_cast<uint32_t>(height));
    ihdr[8] = 8;   // bits per sample
    ihdr[9] = 6;   // truecolour with alpha
    ihdr[10] = 0;  // deflate
    ihdr[11] = 0;  // adaptive filtering, every row type 0
    ihdr[12] = 0;  // not interlaced
    bool ok = png_chunk(img, len, "IHDR", ihdr, sizeof ihdr);

    // PNG caps a chunk at 2^31 - 1 bytes; the decoder joins consecutive IDAT
    // chunks into one stream, so a longer stream is cut.
    uint64_t done = 0;
    do {
        uint64_t part = zlib_len - done < idat_max ? zlib_len - done : idat_max;
        ok = ok && png_chunk(img, len, "IDAT", zlib + done, static_cast<uint32_t>(part));
        done += part;
    } while (ok && done < zlib_len);

    ok = ok && png_chunk(img, len, "IEND", nullptr, 0);
    if (!ok) {
        std::free(img);
        return nullptr;
    }
    *out_len = len;
    return img;
}

uint8_t* sx_png_encode(int width, int height, const uint8_t* pixels, size_t* out_len) {
    if (height <= 0 || !pixels || width <= 0) return nullptr;
    if (!s_crc_ready) crc_fill();

    // Up to 4 GiB for a 32768 x 32768 page: every size is 64-bit.
    uint64_t row = 4 * static_cast<uint64_t>(width);
    uint64_t filtered_len = static_cast<uint64_t>(height) * (row + 1);
    uint8_t* filtered = static_cast<uint8_t*>(std::malloc(filtered_len));
    if (!filtered) return nullptr;
    for (uint64_t y = 0; y < static_cast<uint64_t>(height); y++) {
        uint8_t* o = filtered + y * (row + 1);
        o[0] = 0;  // filter type None
        std::memcpy(o + 1, pixels + y * row, row);
    }

    uint8_t* zlib = nullptr;
    uint64_t zlib_len = 0;
    int64_t rc = sx_deflate(filtered, filtered_len, &zlib, &zlib_len);
    std::free(filtered);
    if (rc != 0) return nullptr;

    uint8_t* img = png_file_image(width, height, zlib, zlib_len, INT32_MAX, out_len);
    std::free(zlib);
    return img;
}

int sx_png_write(const char* path, int width, int height, const uint8_t* pixels) {
    size_t len = 0;
    uint8_t* img = sx_png_encode(width, height, pixels, &len);
    if (!img) return 0;
    FILE* f = std::fopen(path, "wb");
    if (!f) {
        std::free(img);
        return 0;
    }
    size_t written = std::fwrite(img, 1, len, f);
    // Buffered bytes reach the file only at fclose: a full disk may show
    // there first.
    int closed = std::fclose(f);
    std::free(img);
    return written == len && closed == 0 ? 1 : 0;
}

}  // namespace sorvane
