// Records and steps shared by the JPEG decoder's files (ITU-T T.81, 8-bit
// DCT, Huffman coding): the segment readers (jpeg_markers.cpp), the bit
// reader and block decoders (jpeg_huffman.cpp), the inverse transforms
// (jpeg_idct.cpp), upsampling and colour (jpeg_color.cpp) and the driver
// that joins them (jpeg_decode.cpp); and the encoder's colour conversion
// (jpeg_encode_color.cpp), which jpeg_encode.cpp calls. Nothing here is
// seen outside codecs.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "codecs/codecs.h"

namespace sorvane::jpeg {

constexpr uint64_t MAX_PIXELS = 200000000;  // width x height cap
constexpr int LOOK_BITS = 9;                // code lengths resolved by one lookup

struct free_deleter {
    void operator()(void* p) const { std::free(p); }
};
// A malloc or calloc block, released by scope.
template <class T>
using c_ptr = std::unique_ptr<T, free_deleter>;

// One Huffman table of a DHT entry, in the canonical form of T.81 Annex C
// (F.2.2.3): the codes of one length are consecutive values, and every
// length's values lie above those of the shorter lengths, so a code of
// length L with value v is known by v <= maxcode[L] alone. look[] resolves
// codes of up to LOOK_BITS bits from one peek and gives the same symbol as
// testing length after length; fast_ac[] does the same for an AC code
// together with the value bits that follow it.
struct huff_table {
    int32_t maxcode[17];              // largest code value of each length, -1 for none
    int32_t valptr[17];               // symbol of length L, value v: syms[valptr[L] + v]
    uint16_t look[1 << LOOK_BITS];    // next LOOK_BITS bits -> length << 8 | symbol, 0 if longer
    int32_t fast_ac[1 << LOOK_BITS];  // as an AC table, when the code and its value bits fit
                                      //   in LOOK_BITS: value << 16 | symbol << 4 | bits, else 0
    uint8_t syms[16 * 255];           // symbols in code order
    int defined;                      // 1 once a DHT filled it
};

struct component {
    int id;                  // identifier from the frame header
    int h, v;                // sampling factors, 1-4 (1 x 1 in a one-component frame)
    int tq;                  // quantisation table index, 0-3
    bool in_scan;            // the current scan header lists it
    bool seen;               // some scan has listed it: q holds its table
    int pred;                // DC predictor
    double q[64];            // quantisation values, natural order, taken at its first scan
    const huff_table* dc;    // tables chosen by the scan header; nothing can
    const huff_table* ac;    //   redefine them once the scan has begun
    int64_t bw, bh;          // blocks across and down, whole MCUs
    int64_t nbw, nbh;        // blocks of a non-interleaved scan (T.81 A.2.2)
    // Stored coefficients (decoding through the store only).
    c_ptr<int16_t> coef;     // bw x bh blocks of `kept` coefficients
    int kept;                // coefficients kept a block: 64, or the few that 1/4 and 1/8 scales read
    uint8_t kept_pos[64];    // their natural positions, in order
    c_ptr<uint64_t> nonzero; // with fewer than 64 kept, a mask a block: bit k set when coefficient
                             //   k is non-zero, all that later scans need of the others
    // Output geometry at the chosen scale.
    int n;                   // samples per block side after the inverse transform: 1, 2, 4, 8
    int64_t sw, sh;          // samples holding image: ceil(X h n / (8 hmax)), likewise down
    int64_t pw;              // bytes per plane row: bw x n, and 16 spare
    int64_t rows;            // plane rows per MCU row: v x n
    int64_t ring_rows;       // plane rows kept: 4 MCU rows, plane row r at r % ring_rows
    c_ptr<uint8_t> ring;     // the kept plane rows
    int hnum, hden;          // output column x reads plane column x hnum / hden
    int vnum, vden;          //   and row y plane row y vnum / vden (fancy filters aside)
    c_ptr<uint8_t> up;       // one upsampled row, output wide (+16 spare)
    c_ptr<int16_t> sums;     // sw + 2 column sums of the triangle filter
};

// How the decoded components become colour.
enum class colour_kind {
    grey,   // component 0 (two-component files too)
    rgb,    // three components as they are
    ycc,    // YCbCr to RGB (JFIF)
    cmyk,   // four components as they are
    ycck,   // YCbCr to RGB inverted, K as it is
};

struct decoder {
    huff_table dc[4], ac[4];
    uint16_t qt[4][64];      // natural order
    int qt_defined[4];
    component comp[4];
    int nf;                  // frame components, 0 before a frame header
    int width, height;       // X and Y of the frame header
    bool progressive;        // SOF2
    int ri;                  // restart interval in MCUs, 0 = none
    bool adobe;              // an Adobe APP14 segment was read
    int transform;           // its colour transform flag (0 none, 1 YCC, 2 YCCK)
    bool scanned;            // a scan has begun: the frame can no longer change
    // The current scan.
    int ns;                  // components in it
    int scan_comp[4];        // their frame indices, in scan order
    int ss, se, ah, al;      // spectral selection and successive approximation
    // Frame geometry.
    int hmax, vmax;          // largest sampling factors
    int64_t mcux, mcuy;      // MCUs across and down of an interleaved scan
    int scale_n;             // output block side: 8 full size, 4, 2, 1 for 1/2, 1/4, 1/8
    int64_t out_w, out_h;    // output size: ceil(X n / 8) x ceil(Y n / 8)
    colour_kind colour;
};

// ---------------------------------------------------------------- segments

inline int be16(const uint8_t* p) { return p[0] << 8 | p[1]; }

// What the segment walk found.
enum class segment_stop {
    scan,  // a scan header was read: its entropy-coded data start at *pos
    end,   // EOI or the end of the data
};

// Reads segments from *pos (at a marker) until a scan header or the end.
// first: this is the walk from the start, which skips stand-alone markers
// (EOI included, as the decoder has always done before the first scan).
// Null on success with *stop set, else the message.
const char* read_segments(decoder* d, const uint8_t* data, uint64_t len, uint64_t* pos, bool first,
                          segment_stop* stop);

// ---------------------------------------------------------------- entropy-coded data

// Entropy-coded data are read most significant bit first. FF 00 stands for
// a data byte FF; FF followed by anything else is a marker, which ends the
// bits: the reader loads no byte past it and leaves it unread, so the
// restart and end-of-image checks find it at the reader's byte position.
// Bytes are loaded ahead into acc, but only bits that a bit-at-a-time
// reader would have taken are ever consumed, and status is set at exactly
// the bit where such a reader would have run dry.
struct jpeg_bits {
    const uint8_t* data;
    uint64_t len;
    uint64_t pos;     // next byte to load
    uint64_t start;   // first byte loaded since the scan began or the last restart
    uint64_t acc;     // loaded bits; the low nbits of them are not yet used
    int nbits;        // 0-64
    int stop;         // why loading stopped: 0 it has not, 1 end of data, 2 marker at pos
    int status;       // 0 fine, 1 end of data or invalid code, 2 a marker was met
};

bool huff_build(huff_table* t, const uint8_t* counts, const uint8_t* syms);
void jb_reset(jpeg_bits* b, uint64_t pos);
uint64_t jb_pos(const jpeg_bits* b);

enum block_result {
    BLOCK_DONE,       // stored; an AC marker ends a block like an end-of-block
    BLOCK_DC_MARKER,  // a marker met at the DC value: the block is dropped
    BLOCK_DC_ERROR,   // bad or missing DC data: the block is dropped, the scan ends
    BLOCK_AC_ERROR,   // bad AC data: the block is stored as found, the scan ends
};

// A sequential block's quantised coefficients into coef (natural order,
// all zero on entry). rows gets bit v set for each coefficient row v that
// may hold a non-zero value; set[] receives the positions written and
// *nset their number, so the caller can clear them.
block_result decode_block(jpeg_bits* b, component* c, int32_t coef[64], unsigned* rows_out, uint8_t set[64],
                          int* nset_out);

// Progressive scans (T.81 G.1.2) on one block of stored coefficients
// (natural order). Each returns false when the data end, a code is
// invalid or a marker comes first (the reader's status says which).
bool dc_first(jpeg_bits* b, component* c, int16_t* blk, int al);
bool dc_refine(jpeg_bits* b, int16_t* blk, int al);
bool ac_first(jpeg_bits* b, const huff_table* ac, int16_t* blk, int ss, int se, int al, int* eobrun);
bool ac_refine(jpeg_bits* b, const huff_table* ac, int16_t* blk, int ss, int se, int al, int* eobrun);

// ---------------------------------------------------------------- inverse transform

// Dequantises and inverse-transforms one block into n x n samples at out,
// rows stride bytes apart (n = 8: T.81 A.3.3; n = 4, 2, 1: the n-point
// transform of the lowest n x n coefficients, which samples the full
// block's waveform at the centres of n x n groups). rows: bit v set for
// each coefficient row v that may hold a non-zero value (bit 0 always).
void idct_store(const int32_t coef[64], const double q[64], unsigned rows, int n, uint8_t* out, int64_t stride);

// ---------------------------------------------------------------- output

// The output stage: rows leave through the sink as soon as the plane rows
// they need are decoded.
struct output {
    const jpeg_sink* sink;
    bool rgba;             // RGBA rows, else the colour's samples
    int64_t next_y;        // next output row to emit
    c_ptr<uint8_t> ycc;    // three upsampled rows for a YCCK conversion to samples
};

// Plane row r of component c: where its samples go and come from.
inline uint8_t* plane_row(const component& c, int64_t r) {
    return c.ring.get() + (r % c.ring_rows) * c.pw;
}

// Allocates the planes, the row buffers and asks the sink for its form.
const char* start_output(decoder* d, const jpeg_sink& sink, output* o);
// Emits every output row whose plane rows are decoded once plane rows
// below mcu_rows_done x rows are (all of them when last).
void emit_rows(const decoder& d, output* o, int64_t mcu_rows_done, bool last);

// ---------------------------------------------------------------- encoder colour

// JFIF YCbCr of one pixel (red, green, blue at p) in doubles, each result
// truncated toward zero and clamped to 0-255. Only Y carries a rounding
// term, so grey gives Cb = Cr = 128 exactly.
void convert_pixel(const uint8_t* p, uint8_t* py, uint8_t* pcb, uint8_t* pcr);

// convert_pixel for 8 rows of 8 pixels (bpp bytes each, 3 or 4 with alpha
// ignored; rows `stride` bytes apart) into the Y, Cb and Cr blocks of an
// MCU, row-major. The two builds write the same bytes.
void convert_sse2(const uint8_t* px, size_t stride, int bpp, uint8_t* py, uint8_t* pcb, uint8_t* pcr);
void convert_avx2(const uint8_t* px, size_t stride, int bpp, uint8_t* py, uint8_t* pcb, uint8_t* pcr);

}  // namespace sorvane::jpeg
