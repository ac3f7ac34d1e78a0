// Image codecs: PNG writer with its own DEFLATE compressor, baseline JPEG
// encoder, JPEG decoder (sequential and progressive, DCT-domain scaling),
// a PNG reader with its own inflater and a JPEG 2000 decoder. Pixels are
// 8-bit RGBA (JPEG 2000: 8-bit channels), rows top to bottom, no padding,
// unless a function says otherwise.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace sorvane {

// ---------------------------------------------------------------- DEFLATE

// Compresses n bytes into a zlib stream: *out receives a malloc block the
// caller frees, *out_len its size. 0 on success, -1 on allocation failure.
int64_t sx_deflate(const uint8_t* in, uint64_t n, uint8_t** out, uint64_t* out_len);
// Hands the compressor the input bytes [pos, pos + len), len 1 to 65536:
// a pointer that stays valid until the next call, or null on failure.
typedef const uint8_t* sx_deflate_fetch(void* ctx, uint64_t pos, uint64_t len);
// sx_deflate of n bytes that fetch supplies one 64 KiB block after another:
// the same stream, byte for byte. The output block keeps `head` free bytes
// before the stream and room for `tail` bytes after it; *out_len counts
// the stream alone. 0 on success, -1 on allocation or fetch failure.
int64_t sx_deflate_blocks(uint64_t n, sx_deflate_fetch* fetch, void* ctx, uint64_t head, uint64_t tail,
                          uint8_t** out, uint64_t* out_len);

// ---------------------------------------------------------------- PNG writer

// Encodes width x height RGBA pixels as an 8-bit RGBA PNG in memory: a malloc
// block the caller frees, its size in *out_len; null on failure.
uint8_t* sx_png_encode(int width, int height, const uint8_t* pixels, size_t* out_len);
// The same from a colour plane (3 bytes per pixel) and an alpha plane (1
// byte per pixel), as the renderer keeps a page: the same file as for their
// interleaved RGBA pixels.
uint8_t* sx_png_encode_planes(int width, int height, const uint8_t* rgb, const uint8_t* alpha, size_t* out_len);
// The same, written to a file. 1 when the whole file was written and closed.
int sx_png_write(const char* path, int width, int height, const uint8_t* pixels);
// PNG colour types of 8-bit samples.
enum class png_color : uint8_t { gray = 0, rgb = 2, rgba = 6 };
// What sx_png_encode_with writes: packed pixels of 1, 3 or 4 bytes (by
// colour type), or for RGBA the renderer's colour and alpha planes; a pHYs
// chunk of the given pixels per metre unless they are 0.
struct png_frame {
    int width, height;
    png_color color;
    const uint8_t* pixels;  // packed; null for planes
    const uint8_t* rgb;     // planes, RGBA only
    const uint8_t* alpha;
    uint32_t ppm_x, ppm_y;
};
// sx_png_encode's file for the image's colour type; an RGBA image with no
// pHYs gives the very bytes of sx_png_encode (and of the planes form).
uint8_t* sx_png_encode_with(const png_frame& image, size_t* out_len);
// The PNG file image around an already compressed zlib stream, split into
// IDAT chunks of at most idat_max bytes (PNG allows 2^31 - 1). Null on failure.
uint8_t* png_file_image(int width, int height, const uint8_t* zlib, uint64_t zlib_len, uint32_t idat_max,
                        size_t* out_len);

// RGBA pixels out[4k..4k+3] from rgb[3k..3k+2] and alpha[k], for n pixels.
void sx_interleave_rgba(const uint8_t* rgb, const uint8_t* alpha, uint64_t n, uint8_t* out);

// ---------------------------------------------------------------- JPEG encoder

// Baseline JFIF JPEG of width x height RGBA pixels (alpha ignored) in memory:
// a malloc block the caller frees; null on failure.
uint8_t* sx_jpeg_encode(int width, int height, const uint8_t* pixels, size_t* out_len);
// The same from RGB pixels (3 bytes each), such as a page's colour plane:
// the same file as for RGBA pixels of those colours.
uint8_t* sx_jpeg_encode_rgb(int width, int height, const uint8_t* rgb, size_t* out_len);
int sx_jpeg_write(const char* path, int width, int height, const uint8_t* pixels);
// Settings of sx_jpeg_encode_with; the defaults give sx_jpeg_encode's file.
struct jpeg_encode_params {
    int quality = 75;         // 1..100; 75 uses the T.81 Annex K tables as printed
    int components = 3;       // 3: YCbCr from RGB pixels; 1: gray samples, one byte each
    uint16_t density_x = 48;  // JFIF density in dots per inch
    uint16_t density_y = 48;
};
// A JFIF file of width x height pixels: RGB (3 bytes each) for three
// components, gray samples (1 byte each) for one. Null on a bad setting, a
// size out of range or a lack of memory.
uint8_t* sx_jpeg_encode_with(int width, int height, const uint8_t* pixels, const jpeg_encode_params& params,
                             size_t* out_len);
// 1 (the default): the encoder's arithmetic uses AVX-512 and AVX2, and its
// block coder BMI2, where the processor has them; 2: the same without
// AVX-512; 0: SSE2 and plain integer code only. The bytes written are the
// same in every case. A switch for tests and benchmarks, atomic so that a
// flip never races with a render.
extern std::atomic<int> g_jpeg_avx2;

// ---------------------------------------------------------------- JPEG decoder

// What a caller asks of a JPEG decode. want_width x want_height: the
// device pixels the image will cover; when both are known the decoder
// scales in the DCT domain (1/2, 1/4, 1/8) as far as the result stays at
// least that large (0: full size). color_transform: PDF's /ColorTransform,
// -1 when absent; an Adobe APP14 segment overrides it.
struct jpeg_params {
    int want_width = 0, want_height = 0;
    int color_transform = -1;
};

// The form of the rows a jpeg_sink takes.
enum class jpeg_rows {
    stop,     // none: decoding ends (out of memory)
    rgba,     // RGBA, 4 bytes a pixel, converted by the decoder
    samples,  // the colour's samples as decoded, `components` bytes a pixel
};

// Where decoded rows go. begin is called once, before any row, with the
// output size, the samples of each pixel (1 grey, 3 RGB, 4 CMYK as the
// file holds them: an Adobe file stores CMYK inverted) and whether the
// file had an Adobe segment; it returns the form it wants. row gives the
// place for row y (rows come in order, 0 first); row_done, when set, is
// told that row y is complete.
struct jpeg_sink {
    void* ctx;
    jpeg_rows (*begin)(void* ctx, int width, int height, int components, bool adobe);
    uint8_t* (*row)(void* ctx, int y);
    void (*row_done)(void* ctx, int y);
};

// Decodes a JPEG held in memory (baseline, extended sequential or
// progressive, Huffman-coded, 8-bit) into the sink. Null on success, else
// a static "jpeg: " message.
const char* sx_jpeg_decode_rows(const uint8_t* data, uint64_t len, const jpeg_params& params,
                                const jpeg_sink& sink);
// The same into a malloc'd RGBA block, at the size the parameters allow.
// On failure returns null and points *msg at a static message. Adobe CMYK
// files are taken as storing inverted values, as Adobe's writers do.
uint8_t* sx_jpeg_decode_impl(const uint8_t* data, uint64_t len, int* width, int* height,
                             const char** msg, const jpeg_params& params = {});
uint8_t* sx_jpeg_decode(const char* path, int* width, int* height, const char** msg);
int sx_jpeg_info(const char* path, int* width, int* height, int* components);
int jpg_read_file(const char* path, uint8_t** out, uint64_t* out_len);
// The decoder's inverse DCT of one block of quantised coefficients (natural
// order) and its quantisation table: out[y * 8 + x] before the level shift.
void sx_jpeg_idct(const int32_t coef[64], const uint16_t q[64], double out[64]);

// ---------------------------------------------------------------- PNG reader

uint8_t* sx_png_decode(const char* path, int* width, int* height, const char** msg);
// sx_png_decode for PNG bytes held in memory; sx_png_decode reads the file
// whole and calls it.
uint8_t* sx_png_decode_mem(const uint8_t* data, uint64_t len, int* width, int* height,
                           const char** msg);
// Raw DEFLATE (no zlib header) into out; bytes produced, or -1 on any error.
int64_t sx_inflate(const uint8_t* in, uint64_t in_len, uint8_t* out, uint64_t out_cap);

// ---------------------------------------------------------------- JPEG 2000 decoder

// The colour space a JP2 header names; sYCC comes back converted to RGB.
enum class jpx_space { unknown, gray, rgb, ycc, cmyk };

struct jpx_image {
    int width = 0, height = 0;     // of the decoded grid, smaller than the image when levels were dropped
    int channels = 0;              // interleaved 8-bit channels per pixel, at most five
    int opacity = -1;              // the channel the JP2 header calls opacity, or -1
    jpx_space space = jpx_space::unknown;
    std::vector<uint8_t> samples;  // width x height x channels, rows top to bottom
};

// Decodes a JP2 file or a bare JPEG 2000 codestream held in memory. With
// want_w and want_h both above 0, whole resolution levels are dropped while
// the result stays at least that large. Null on success, else a static
// "jpx: " message and an empty image.
const char* jpx_decode(std::span<const uint8_t> data, int want_w, int want_h, jpx_image* out);

// Zig-zag order shared by the JPEG encoder and decoder: entry k is the
// row-major index of the k-th coefficient.
extern const uint8_t ZZ[64];

}  // namespace sorvane
