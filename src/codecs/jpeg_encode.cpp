// Baseline JPEG encoder (ITU-T T.81 sequential DCT, Huffman coding, 8-bit
// samples) with a JFIF header. Three components at full resolution, the
// example quantisation and Huffman tables of T.81 Annex K at their printed
// values, one interleaved scan, no restart markers. No settings: the bytes
// written depend on the pixels only.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <immintrin.h>

#include "codecs/codecs.h"
#include "codecs/jpeg_internal.h"
#include "base/base.h"

namespace sorvane {

namespace {

using jpeg::convert_avx2;
using jpeg::convert_pixel;
using jpeg::convert_sse2;

// ---------------------------------------------------------------- tables

// T.81 Table K.1, luminance, row-major.
const int32_t s_luma_q[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,   //
    12, 12, 14, 19, 26,  58,  60,  55,   //
    14, 13, 16, 24, 40,  57,  69,  56,   //
    14, 17, 22, 29, 51,  87,  80,  62,   //
    18, 22, 37, 56, 68,  109, 103, 77,   //
    24, 35, 55, 64, 81,  104, 113, 92,   //
    49, 64, 78, 87, 103, 121, 120, 101,  //
    72, 92, 95, 98, 112, 100, 103, 99,   //
};

// T.81 Table K.2, chrominance, row-major.
const int32_t s_chroma_q[64] = {
    17, 18, 24, 47, 99, 99, 99, 99,  //
    18, 21, 26, 66, 99, 99, 99, 99,  //
    24, 26, 56, 99, 99, 99, 99, 99,  //
    47, 66, 99, 99, 99, 99, 99, 99,  //
    99, 99, 99, 99, 99, 99, 99, 99,  //
    99, 99, 99, 99, 99, 99, 99, 99,  //
    99, 99, 99, 99, 99, 99, 99, 99,  //
    99, 99, 99, 99, 99, 99, 99, 99,  //
};

// T.81 Tables K.3 to K.6: number of codes of each length 1..16, then the
// symbols in order of increasing code length.
const uint8_t s_luma_dc_counts[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
const uint8_t s_luma_dc_syms[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const uint8_t s_chroma_dc_counts[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
const uint8_t s_chroma_dc_syms[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

const uint8_t s_luma_ac_counts[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
const uint8_t s_luma_ac_syms[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51,
    0x61, 0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1,
    0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18,
    0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39,
    0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57,
    0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75,
    0x76, 0x77, 0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92,
    0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7,
    0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8,
    0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2,
    0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa,
};

const uint8_t s_chroma_ac_counts[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
const uint8_t s_chroma_ac_syms[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07,
    0x61, 0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09,
    0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25,
    0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38,
    0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56,
    0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74,
    0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89,
    0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5,
    0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
    0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6,
    0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2,
    0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa,
};

struct huff_def {
    const uint8_t* counts;  // codes of length 1..16
    const uint8_t* syms;    // symbols in code order
    int nsyms;              // entries in syms
};

// DHT table classes/ids 00, 10, 01, 11 in this order.
const huff_def huffdefs[4] = {
    {s_luma_dc_counts, s_luma_dc_syms, 12},
    {s_luma_ac_counts, s_luma_ac_syms, 162},
    {s_chroma_dc_counts, s_chroma_dc_syms, 12},
    {s_chroma_ac_counts, s_chroma_ac_syms, 162},
};

// Vectors of doubles (GCC's vector extension): each lane is an ordinary
// IEEE double and lane-wise operations round exactly as the same scalar
// operation would. The block arithmetic is written once for a vector of L
// lanes and built with two lanes (SSE2, the x86-64 baseline), four (AVX2)
// and, for the transform, eight (AVX-512); all give the doubles of the plain
// scalar loops.
typedef double v2d __attribute__((vector_size(16)));
typedef double v4d __attribute__((vector_size(32)));
typedef double v8d __attribute__((vector_size(64)));

template <class V>
struct lanes;
template <>
struct lanes<v2d> {
    static constexpr int n = 2;
    typedef int64_t mask __attribute__((vector_size(16)));
    typedef int32_t ints __attribute__((vector_size(8)));
};
template <>
struct lanes<v4d> {
    static constexpr int n = 4;
    typedef int64_t mask __attribute__((vector_size(32)));
    typedef int32_t ints __attribute__((vector_size(16)));
};
template <>
struct lanes<v8d> {
    static constexpr int n = 8;
    typedef int64_t mask __attribute__((vector_size(64)));
    typedef int32_t ints __attribute__((vector_size(32)));
};

// costab[u][x] = C(u)/2 cos((2x+1) u pi/16), the basis of T.81 A.3.3.
// costab_t holds the same doubles transposed, costab_t[x][u] =
// costab[u][x], so that the first pass reads the eight frequencies of one
// sample position as consecutive lanes.
double costab[8][8];
alignas(32) double costab_t[8][8];

void fill_costab() {
    for (int u = 0; u < 8; u++) {
        double cu = u == 0 ? 0.7071067811865476 : 1.0;
        for (int x = 0; x < 8; x++) {
            costab[u][x] = cu / 2 * std::cos((2 * x + 1) * u * M_PI / 16);
            costab_t[x][u] = costab[u][x];
        }
    }
}

// ---------------------------------------------------------------- output

// The whole file is assembled in one growing block; the scan data goes
// through the bit writer.
struct bit_writer {
    uint8_t* buf;   // output image (malloc block)
    size_t len;     // bytes used
    size_t cap;     // bytes allocated
    uint64_t acc;   // pending bits in the low end, most significant first
    int nbits;      // pending bits, 0-63 between calls
};

// Makes room for n more bytes, doubling the block. 0 when it cannot grow.
int bw_reserve(bit_writer* bw, size_t n) {
    if (bw->cap - bw->len >= n) return 1;
    size_t cap = bw->cap;
    while (cap - bw->len < n) {
        if (cap > SIZE_MAX / 2) return 0;
        cap *= 2;
    }
    void* p = std::realloc(bw->buf, cap);
    if (!p) return 0;
    bw->buf = static_cast<uint8_t*>(p);
    bw->cap = cap;
    return 1;
}

// Appends bytes outside the scan; the caller has reserved room.
void put_bytes(bit_writer* bw, const uint8_t* p, size_t n) {
    std::memcpy(bw->buf + bw->len, p, n);
    bw->len += n;
}

void put_byte(bit_writer* bw, int b) { bw->buf[bw->len++] = static_cast<uint8_t>(b); }

void put_u16(bit_writer* bw, int v) {
    put_byte(bw, v >> 8);
    put_byte(bw, v & 0xFF);
}

// Moves one completed byte of scan data into the image. A 0xFF byte in
// entropy-coded data is followed by a stuffed 0x00 so that it cannot be read
// as a marker.
void bw_byte(bit_writer* bw, uint8_t byte) {
    bw->buf[bw->len++] = byte;
    if (byte == 0xFF) bw->buf[bw->len++] = 0;
}

// Appends the n low bits of v (v < 2^n, n <= 32) to the scan data at o,
// most significant first, through a 64-bit accumulator of nbits pending
// bits (0-63). Completed bytes leave it eight at a time, as one store when
// none of them is 0xFF, so that the rare flush is the only branch of note.
// The caller has reserved room for the bytes this completes.
[[gnu::always_inline]] inline void put_bits(uint64_t& acc, int& nbits, uint8_t*& o, uint64_t v, int n) {
    nbits += n;
    if (nbits < 64) {
        acc = acc << n | v;
        return;
    }
    nbits -= 64;  // bits of v left over once the word is full
    uint64_t word = acc << (n - nbits) | v >> nbits;
    acc = v;
    uint64_t inv = ~word;  // a 0xFF byte of word is a zero byte of inv
    if (((inv - 0x0101010101010101ull) & ~inv & 0x8080808080808080ull) == 0) {
        uint64_t be = __builtin_bswap64(word);
        std::memcpy(o, &be, 8);
        o += 8;
        return;
    }
    for (int shift = 56; shift >= 0; shift -= 8) {
        uint8_t byte = static_cast<uint8_t>(word >> shift);
        *o++ = byte;
        if (byte == 0xFF) *o++ = 0;
    }
}

void bw_bits(bit_writer* bw, uint32_t value, int n) {
    uint8_t* o = bw->buf + bw->len;
    put_bits(bw->acc, bw->nbits, o, value, n);
    bw->len = static_cast<size_t>(o - bw->buf);
}

// Ends the scan: the pending bits go out and the last byte is completed
// with 1-bits (T.81 F.1.2.3).
void bw_flush(bit_writer* bw) {
    while (bw->nbits >= 8) {
        bw->nbits -= 8;
        bw_byte(bw, static_cast<uint8_t>(bw->acc >> bw->nbits));
    }
    if (bw->nbits > 0) {
        int pad = 8 - bw->nbits;
        bw_byte(bw, static_cast<uint8_t>(bw->acc << pad | ((1u << pad) - 1)));
        bw->nbits = 0;
    }
}

// ---------------------------------------------------------------- Huffman

// Code and length of every symbol, generated as T.81 Annex C does: lengths
// 1 to 16 in turn, codes counting up within a length and doubling when the
// length grows, symbols taking codes in list order. Each entry is the code
// already shifted past the s extra bits that follow it (s, the magnitude
// category, is the symbol's low nibble) and the total length, as
// code << s << 5 | (length + s): one load gives both halves of what a
// symbol writes. At most 16 + 11 bits, so the word holds it.
struct huff_code {
    uint32_t cs[256];
};

void build_codes(const huff_def& def, huff_code* hc) {
    std::memset(hc, 0, sizeof *hc);
    uint32_t code = 0;
    int k = 0;
    for (int len = 1; len <= 16; len++) {
        for (int i = 0; i < def.counts[len - 1] && k < def.nsyms; i++, k++) {
            int sym = def.syms[k], s = sym & 15;
            hc->cs[sym] = (code++ << s) << 5 | static_cast<uint32_t>(len + s);
        }
        code <<= 1;
    }
}

// Magnitude category: 0 for 0, else the smallest s with 2^s > |v|.
[[gnu::always_inline]] inline int category(int v) {
    unsigned m = static_cast<unsigned>(v < 0 ? -v : v);
    return m ? 32 - __builtin_clz(m) : 0;
}

// The s extra bits of a value of category s: the value itself, or for a
// negative value its s low bits after adding 2^s - 1, which are the low
// bits of v - 1.
[[gnu::always_inline]] inline uint32_t extra_bits(int v, int s) {
    return static_cast<uint32_t>(v + (v >> 31)) & ((1u << s) - 1);
}

// Writes the symbol of entry e (huff_code's form) followed by the extra bits x.
[[gnu::always_inline]] inline void put_symbol(uint64_t& acc, int& nbits, uint8_t*& o, uint32_t e, uint32_t x) {
    put_bits(acc, nbits, o, e >> 5 | x, static_cast<int>(e & 31));
}

// ---------------------------------------------------------------- blocks

// Level shift, forward DCT and quantisation of one block of samples
// (row-major); nat receives the quantised coefficients, row-major.
//
// The DCT is two passes of 8 x 8 matrix products in double precision,
//   t[y][u] = sum over x of costab[u][x] s[y][x]
//   F[v][u] = sum over y of costab[v][y] t[y][u]
// every sum starting at 0 and adding its terms in increasing index order.
// The eight sums of one output row run side by side in vectors of L lanes;
// each lane performs its own additions in the scalar order, so no sum is
// regrouped. A sum takes its first product as it is instead of adding it to
// 0: 0 + p differs from p only when p is -0, a sign that no result can
// show (a zero term leaves every later sum's value alone, and F = -0
// quantises to 0 like +0).
//
// Quantisation rounds half away from zero: trunc(F/Q + 0.5) for F >= 0,
// trunc(F/Q - 0.5) otherwise; adding -0.5 is the same IEEE operation as
// subtracting 0.5, so each lane picks its half by the sign test.
template <class V>
[[gnu::always_inline]] inline void transform_body(const uint8_t b[64], const double q[64], int32_t nat[64]) {
    constexpr int L = lanes<V>::n, H = 8 / L;  // lanes per vector, vectors per row
    typedef typename lanes<V>::mask M;
    typedef typename lanes<V>::ints I;
    double s[64];
    for (int i = 0; i < 64; i++) s[i] = b[i] - 128;
    alignas(32) double t[64];
    for (int y = 0; y < 8; y++) {
        V acc[H];
        for (int x = 0; x < 8; x++) {
            for (int h = 0; h < H; h++) {
                V c;
                std::memcpy(&c, &costab_t[x][h * L], sizeof c);
                acc[h] = x == 0 ? c * s[y * 8] : acc[h] + c * s[y * 8 + x];
            }
        }
        std::memcpy(t + y * 8, acc, sizeof acc);
    }
    const V half = V{} + 0.5, neg_half = V{} - 0.5;
    for (int v = 0; v < 8; v++) {
        V acc[H];
        for (int y = 0; y < 8; y++) {
            for (int h = 0; h < H; h++) {
                V r;
                std::memcpy(&r, t + y * 8 + h * L, sizeof r);
                acc[h] = y == 0 ? costab[v][0] * r : acc[h] + costab[v][y] * r;
            }
        }
        for (int h = 0; h < H; h++) {
            V qv;
            std::memcpy(&qv, q + v * 8 + h * L, sizeof qv);
            M ge = acc[h] >= 0;
            V add = (V)(((M)half & ge) | ((M)neg_half & ~ge));
            I i = __builtin_convertvector(acc[h] / qv + add, I);
            std::memcpy(nat + v * 8 + h * L, &i, sizeof i);
        }
    }
}

// The three builds. The bytes written are the same; AVX2 does the work in
// half the instructions and AVX-512 in a quarter.
void transform_sse2(const uint8_t b[64], const double q[64], int32_t nat[64]) { transform_body<v2d>(b, q, nat); }

[[gnu::target("avx2")]] void transform_avx2(const uint8_t b[64], const double q[64], int32_t nat[64]) {
    transform_body<v4d>(b, q, nat);
}

[[gnu::target("avx512f")]] void transform_avx512(const uint8_t b[64], const double q[64], int32_t nat[64]) {
    transform_body<v8d>(b, q, nat);
}

// Reorders quantised coefficients into zig-zag order and returns the mask of
// the non-zero ones, bit k for zig-zag position k.
uint64_t zigzag(const int32_t nat[64], int16_t out[64]) {
    for (int k = 0; k < 64; k++) out[k] = static_cast<int16_t>(nat[ZZ[k]]);
    uint64_t mask = 0;
    const __m128i zero = _mm_setzero_si128();
    for (int k = 0; k < 64; k += 16) {
        __m128i a, b;
        std::memcpy(&a, out + k, 16);
        std::memcpy(&b, out + k + 8, 16);
        __m128i z = _mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero));
        mask |= static_cast<uint64_t>(~_mm_movemask_epi8(z) & 0xFFFF) << k;
    }
    return mask;
}

// The zig-zag positions as 16-bit indices for vpermt2w: output k of the
// first half takes ZZ[k] of the 64 narrowed coefficients, output k of the
// second ZZ[32 + k].
struct zz_words {
    alignas(64) int16_t idx[64];
};

const zz_words& zz_index() {
    static const zz_words w = [] {
        zz_words z{};
        for (int k = 0; k < 64; k++) z.idx[k] = static_cast<int16_t>(ZZ[k]);
        return z;
    }();
    return w;
}

// zigzag with AVX-512: the coefficients narrowed to 16 bits (the same
// truncation as the cast), two two-source word permutes and a test for the
// mask, where the plain form moves the words one by one.
[[gnu::target("avx512f,avx512bw")]] uint64_t zigzag_avx512(const int32_t nat[64], int16_t out[64]) {
    typedef int32_t v16si __attribute__((vector_size(64)));
    typedef int16_t v16hi __attribute__((vector_size(32)));
    __m512i n[2];
    for (int h = 0; h < 2; h++) {
        v16si a, b;
        std::memcpy(&a, nat + 32 * h, sizeof a);
        std::memcpy(&b, nat + 32 * h + 16, sizeof b);
        v16hi lo = __builtin_convertvector(a, v16hi), hi = __builtin_convertvector(b, v16hi);
        n[h] = reinterpret_cast<__m512i>(__builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13,
                                                                 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26,
                                                                 27, 28, 29, 30, 31));
    }
    const zz_words& zw = zz_index();
    uint64_t mask = 0;
    for (int h = 0; h < 2; h++) {
        __m512i z = _mm512_permutex2var_epi16(n[0], _mm512_load_si512(zw.idx + 32 * h), n[1]);
        _mm512_storeu_si512(out + 32 * h, z);
        mask |= static_cast<uint64_t>(_mm512_test_epi16_mask(z, z)) << (32 * h);
    }
    return mask;
}

// One component: quantisation table, Huffman codes and DC predictor.
struct component {
    const double* q;       // quantisation table as doubles, row-major
    const huff_code* dc;   // DC codes
    const huff_code* ac;   // AC codes
    int pred;              // DC predictor
    int table;             // 0 luminance, 1 chrominance
};

// Quantised coefficients of uniform blocks, filled as blocks of each value
// are met: the transform is a function of the samples alone, so a repeated
// uniform block (white paper, grey chroma) gives the same coefficients.
struct uniform_cache {
    int16_t coef[2][256][64];  // [table][sample] zig-zag order
    uint64_t mask[2][256];     // non-zero positions
    uint8_t have[2][256];      // entry filled
};

typedef void transform_fn(const uint8_t b[64], const double q[64], int32_t nat[64]);
// Reorders quantised coefficients into zig-zag order; returns their non-zero positions.
typedef uint64_t reorder_fn(const int32_t nat[64], int16_t out[64]);
// Huffman-codes one block (zig-zag order, nz its non-zero positions).
typedef void code_fn(bit_writer* bw, component* c, const int16_t q[64], uint64_t nz);
// Converts 8 rows of 8 pixels (bpp bytes each, rows `stride` bytes apart)
// into the Y, Cb and Cr blocks of an MCU.
typedef void convert_fn(const uint8_t* px, size_t stride, int bpp, uint8_t* y, uint8_t* cb, uint8_t* cr);

// The colour of the last MCU that had one colour throughout, and what it
// codes to. A page is mostly such MCUs, one after another of the same
// colour (paper); each then repeats the previous one's DC values, and
// when its blocks have no AC coefficient its code is the same few bits.
struct uniform_mcu {
    uint32_t colour;         // 0x00BBGGRR; above 0xFFFFFF before the first
    const int16_t* coef[3];  // the blocks' coefficients, zig-zag order
    uint64_t nz[3];          // their non-zero positions
    uint32_t repeat;         // the code of the MCU when no DC changes:
    int repeat_bits;         // per block DC category 0 and end of block;
                             // 0 when a block has AC or it exceeds 32 bits
};

struct encoder {
    int width, height;       // pixels
    const uint8_t* pixels;   // rows top to bottom
    int bpp;                 // bytes per pixel: 4 (RGBA, alpha ignored), 3 (RGB) or 1 (gray, one component)
    transform_fn* transform; // transform_sse2, transform_avx2 or transform_avx512
    reorder_fn* reorder;     // zigzag or zigzag_avx512
    convert_fn* convert;     // convert_sse2 or convert_avx2
    code_fn* code;           // code_block_plain or code_block_bmi2
    bit_writer bw;           // output image
    component comp[3];       // Y, Cb, Cr
    uniform_cache* uniform;  // coefficients of uniform blocks
    uniform_mcu last;        // the last uniform MCU
};

bool is_uniform(const uint8_t b[64]) {
    uint64_t first;
    std::memcpy(&first, b, 8);
    if (first != b[0] * 0x0101010101010101ull) return false;
    for (int y = 1; y < 8; y++) {
        uint64_t row;
        std::memcpy(&row, b + y * 8, 8);
        if (row != first) return false;
    }
    return true;
}

// Transforms and quantises one block of samples into zig-zag order.
uint64_t block_coefficients(const encoder& e, const component& c, const uint8_t b[64], int16_t out[64]) {
    int32_t nat[64];
    e.transform(b, c.q, nat);
    return e.reorder(nat, out);
}

// The coefficients of a block of 64 samples v, from the cache.
const int16_t* uniform_coefficients(encoder* e, const component& c, int v, uint64_t* nz) {
    uniform_cache* uc = e->uniform;
    if (!uc->have[c.table][v]) {
        uint8_t b[64];
        std::memset(b, v, 64);
        uc->mask[c.table][v] = block_coefficients(*e, c, b, uc->coef[c.table][v]);
        uc->have[c.table][v] = 1;
    }
    *nz = uc->mask[c.table][v];
    return uc->coef[c.table][v];
}

// Huffman-codes one block of quantised coefficients (zig-zag order) with
// nz the mask of its non-zero positions. Written once and built twice: the
// AVX2 build may use BMI's and BMI2's shifts and bit counts, which give the
// same integers as the plain instructions in fewer steps.
[[gnu::always_inline]] inline void code_block_body(bit_writer* bw, component* c, const int16_t q[64], uint64_t nz) {
    // The writer's state stays in registers for the block.
    uint64_t acc = bw->acc;
    int nbits = bw->nbits;
    uint8_t* o = bw->buf + bw->len;
    int diff = q[0] - c->pred;
    c->pred = q[0];
    int s = category(diff);
    put_symbol(acc, nbits, o, c->dc->cs[s], extra_bits(diff, s));

    // Walk the non-zero AC positions; a run of 16 or more zeros before one
    // is sent as F0 symbols of sixteen zeros each. A non-zero value needs no
    // zero test for its category.
    const uint32_t* ac = c->ac->cs;
    uint64_t m = nz & ~uint64_t{1};
    int last = 0;
    while (m) {
        int k = __builtin_ctzll(m);
        m &= m - 1;
        int run = k - last - 1;
        for (; run >= 16; run -= 16) put_symbol(acc, nbits, o, ac[0xF0], 0);
        int v = q[k];
        s = 32 - __builtin_clz(static_cast<unsigned>(v < 0 ? -v : v));
        put_symbol(acc, nbits, o, ac[run * 16 + s], extra_bits(v, s));
        last = k;
    }
    // End of block unless coefficient 63 closes it.
    if (last != 63) put_symbol(acc, nbits, o, ac[0], 0);
    bw->acc = acc;
    bw->nbits = nbits;
    bw->len = static_cast<size_t>(o - bw->buf);
}

void code_block_plain(bit_writer* bw, component* c, const int16_t q[64], uint64_t nz) { code_block_body(bw, c, q, nz); }

[[gnu::target("avx2,bmi,bmi2")]] void code_block_bmi2(bit_writer* bw, component* c, const int16_t q[64], uint64_t nz) {
    code_block_body(bw, c, q, nz);
}

// Debug line for a block of the first MCU when JENC_DBG is set.
void debug_block(int ci, const int16_t q[64], uint64_t nz) {
    if (!std::getenv("JENC_DBG")) return;
    int count = 0;
    for (uint64_t m = nz; m; m &= m - 1) count++;
    std::fprintf(stderr, "ENC ci=%d q[:8]=%d %d %d %d %d %d %d %d nz=%d\n", ci, q[0], q[1], q[2], q[3], q[4], q[5],
                 q[6], q[7], count);
}

// One block of samples of component ci: the cached coefficients of a
// uniform block or a transform, then Huffman coding.
void encode_block(encoder* e, int ci, const uint8_t b[64], bool first_mcu) {
    component* c = &e->comp[ci];
    int16_t q[64];
    uint64_t nz;
    const int16_t* coef = q;
    if (is_uniform(b))
        coef = uniform_coefficients(e, *c, b[0], &nz);
    else
        nz = block_coefficients(*e, *c, b, q);
    if (first_mcu) debug_block(ci, coef, nz);
    e->code(&e->bw, c, coef, nz);
}

// ---------------------------------------------------------------- headers

void put_dqt(bit_writer* bw, int id, const uint8_t* table) {
    const uint8_t head[5] = {0xFF, 0xDB, 0x00, 0x43, static_cast<uint8_t>(id)};
    put_bytes(bw, head, 5);
    for (int k = 0; k < 64; k++) put_byte(bw, table[ZZ[k]]);
}

void put_dht(bit_writer* bw, int class_id, const huff_def& def) {
    put_byte(bw, 0xFF);
    put_byte(bw, 0xC4);
    put_u16(bw, def.nsyms + 19);
    put_byte(bw, class_id);
    put_bytes(bw, def.counts, 16);
    put_bytes(bw, def.syms, static_cast<size_t>(def.nsyms));
}

// SOI to SOS; about 620 bytes, well inside the first block. The JFIF
// density is in dots per inch; one component (gray) needs only the
// luminance tables.
void put_headers(bit_writer* bw, int width, int height, const uint8_t luma_q[64], const uint8_t chroma_q[64],
                 const jpeg_encode_params& p) {
    static const uint8_t soi_app0[14] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x01, 0x01};
    put_bytes(bw, soi_app0, sizeof soi_app0);
    put_u16(bw, p.density_x);
    put_u16(bw, p.density_y);
    put_u16(bw, 0);  // no thumbnail
    bool gray = p.components == 1;
    put_dqt(bw, 0, luma_q);
    if (!gray) put_dqt(bw, 1, chroma_q);
    static const uint8_t sof0[5] = {0xFF, 0xC0, 0x00, 0x11, 0x08};
    static const uint8_t sof0_gray[5] = {0xFF, 0xC0, 0x00, 0x0B, 0x08};
    put_bytes(bw, gray ? sof0_gray : sof0, 5);
    put_u16(bw, height);
    put_u16(bw, width);
    static const uint8_t sof0_comps[10] = {3, 1, 0x11, 0, 2, 0x11, 1, 3, 0x11, 1};
    static const uint8_t sof0_gray_comp[4] = {1, 1, 0x11, 0};
    if (gray)
        put_bytes(bw, sof0_gray_comp, sizeof sof0_gray_comp);
    else
        put_bytes(bw, sof0_comps, sizeof sof0_comps);
    static const int dht_ids[4] = {0x00, 0x10, 0x01, 0x11};
    for (int i = 0; i < (gray ? 2 : 4); i++) put_dht(bw, dht_ids[i], huffdefs[i]);
    static const uint8_t sos[14] = {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00,
                                    0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00};
    static const uint8_t sos_gray[10] = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00};
    if (gray)
        put_bytes(bw, sos_gray, sizeof sos_gray);
    else
        put_bytes(bw, sos, sizeof sos);
}

// The quantisation table for a quality: the T.81 table itself at 75, each
// entry scaled by 75 / quality below and by (400 - 4 quality) / 100 above
// (100: all ones), rounded, and held within 1..255 (8-bit DQT entries).
void scale_table(const int32_t base[64], int quality, uint8_t out[64]) {
    int scale = quality <= 75 ? 7500 / quality : 400 - 4 * quality;
    for (int i = 0; i < 64; i++) {
        int v = (base[i] * scale + 50) / 100;
        out[i] = static_cast<uint8_t>(v < 1 ? 1 : v > 255 ? 255 : v);
    }
}

// ---------------------------------------------------------------- MCUs

// Worst case for one MCU of three blocks: a block is at most 27 bits of DC,
// 63 x 26 bits of AC, three F0 and one end-of-block code, under 220 bytes,
// twice that with stuffing.
constexpr size_t k_mcu_reserve = 3 * 512;

// The red, green and blue of one pixel as 0x00BBGGRR.
inline uint32_t rgb_of(const uint8_t* p) { return p[0] | p[1] << 8 | static_cast<uint32_t>(p[2]) << 16; }

// True when the 8 x 8 pixels from px (rows `stride` bytes apart) all have
// the colour of the first; alpha does not count.
bool mcu_uniform(const uint8_t* px, size_t stride, int bpp) {
    uint32_t c = rgb_of(px);
    if (bpp == 4) {
        const __m128i mask = _mm_set1_epi32(0x00FFFFFF), want = _mm_set1_epi32(static_cast<int>(c));
        for (int y = 0; y < 8; y++) {
            const __m128i* row = reinterpret_cast<const __m128i*>(px + y * stride);
            __m128i a = _mm_and_si128(_mm_loadu_si128(row), mask), b = _mm_and_si128(_mm_loadu_si128(row + 1), mask);
            __m128i eq = _mm_and_si128(_mm_cmpeq_epi32(a, want), _mm_cmpeq_epi32(b, want));
            if (_mm_movemask_epi8(eq) != 0xFFFF) return false;
        }
        return true;
    }
    // Three bytes a pixel: a row of 24 bytes is the first pixel eight times,
    // three words that start with its red, blue and green byte in turn.
    auto spread = [](uint64_t v) { return v | v << 24 | v << 48; };
    uint64_t p0 = spread(c), p1 = spread((c >> 16 | c << 8) & 0xFFFFFF), p2 = spread((c >> 8 | c << 16) & 0xFFFFFF);
    for (int y = 0; y < 8; y++) {
        const uint8_t* row = px + y * stride;
        uint64_t r0, r1, r2;
        std::memcpy(&r0, row, 8);
        std::memcpy(&r1, row + 8, 8);
        std::memcpy(&r2, row + 16, 8);
        if (((r0 ^ p0) | (r1 ^ p1) | (r2 ^ p2)) != 0) return false;
    }
    return true;
}

// Makes the colour of the pixel at px the last uniform MCU's: the
// coefficients of its three blocks and their code when no DC changes.
void take_uniform(encoder* e, const uint8_t* px) {
    uniform_mcu& u = e->last;
    u.colour = rgb_of(px);
    uint8_t v[3];
    convert_pixel(px, &v[0], &v[1], &v[2]);
    uint64_t bits = 0;
    int n = 0;
    bool ac = false;
    for (int ci = 0; ci < 3; ci++) {
        const component& c = e->comp[ci];
        u.coef[ci] = uniform_coefficients(e, c, v[ci], &u.nz[ci]);
        ac = ac || (u.nz[ci] & ~uint64_t{1});
        for (uint32_t sym : {c.dc->cs[0], c.ac->cs[0]}) {
            bits = bits << (sym & 31) | sym >> 5;
            n += static_cast<int>(sym & 31);
        }
    }
    u.repeat = static_cast<uint32_t>(bits);
    u.repeat_bits = ac || n > 32 ? 0 : n;
}

// The MCU whose top-left pixel is (bx, by) of a block row with `rows` rows
// in the image. An MCU of one colour gives three uniform blocks without
// converting its pixels; otherwise the pixels are converted and each block
// coded. MCUs on the right and bottom edges repeat the last column and row.
void encode_mcu(encoder* e, int bx, int by, int rows) {
    size_t stride = static_cast<size_t>(e->width) * static_cast<size_t>(e->bpp);
    const uint8_t* px = e->pixels + static_cast<size_t>(by) * stride + static_cast<size_t>(bx) * e->bpp;
    uint8_t edge[8 * 8 * 4];
    if (bx + 8 > e->width || rows < 8) {
        int cols = e->width - bx < 8 ? e->width - bx : 8;
        for (int y = 0; y < 8; y++) {
            const uint8_t* row = px + static_cast<size_t>(y < rows ? y : rows - 1) * stride;
            for (int x = 0; x < 8; x++)
                std::memcpy(edge + (y * 8 + x) * e->bpp, row + (x < cols ? x : cols - 1) * e->bpp, e->bpp);
        }
        px = edge;
        stride = static_cast<size_t>(8 * e->bpp);
    }
    bool first_mcu = bx == 0 && by == 0;
    alignas(16) uint8_t b[3][64];
    if (e->bpp == 1) {
        // Gray samples are the luminance block itself.
        for (int y = 0; y < 8; y++) std::memcpy(b[0] + 8 * y, px + y * stride, 8);
        encode_block(e, 0, b[0], first_mcu);
        return;
    }
    if (mcu_uniform(px, stride, e->bpp)) {
        uniform_mcu& u = e->last;
        if (u.colour != rgb_of(px)) take_uniform(e, px);
        component* c = e->comp;
        if (u.repeat_bits && c[0].pred == u.coef[0][0] && c[1].pred == u.coef[1][0] && c[2].pred == u.coef[2][0] &&
            !first_mcu) {
            bw_bits(&e->bw, u.repeat, u.repeat_bits);
            return;
        }
        for (int ci = 0; ci < 3; ci++) {
            if (first_mcu) debug_block(ci, u.coef[ci], u.nz[ci]);
            e->code(&e->bw, &c[ci], u.coef[ci], u.nz[ci]);
        }
        return;
    }
    e->convert(px, stride, e->bpp, b[0], b[1], b[2]);
    for (int ci = 0; ci < 3; ci++) encode_block(e, ci, b[ci], first_mcu);
}

// The MCUs row by row, each converted to YCbCr just before it is coded.
uint8_t* encode_scan(encoder* e) {
    for (int by = 0; by < e->height; by += 8) {
        int rows = e->height - by < 8 ? e->height - by : 8;
        for (int bx = 0; bx < e->width; bx += 8) {
            if (!bw_reserve(&e->bw, k_mcu_reserve)) return nullptr;
            encode_mcu(e, bx, by, rows);
        }
    }
    if (!bw_reserve(&e->bw, 10)) return nullptr;
    bw_flush(&e->bw);
    put_byte(&e->bw, 0xFF);
    put_byte(&e->bw, 0xD9);
    return e->bw.buf;
}

bool use_avx2() {
    if (!g_jpeg_avx2) return false;
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

// AVX-512 for the transform and the zig-zag order, unless the switch holds
// it back (2).
bool use_avx512() {
    return g_jpeg_avx2 == 1 && use_avx2() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
}

// The bit-manipulation extensions that came with AVX2, checked each on its
// own since a few processors have one without the others.
bool use_bmi2() { return use_avx2() && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2"); }

// Encodes width x height pixels of bpp bytes (RGBA or RGB, rows top to
// bottom) as a JFIF file image in a malloc block the caller frees; *out_len
// gets its size. Null when the size is out of range (SOF0 holds 16-bit
// dimensions), pixels is null, or memory runs out.
uint8_t* encode(int width, int height, const uint8_t* pixels, int bpp, const jpeg_encode_params& params, size_t* out_len) {
    if (out_len) *out_len = 0;
    if (height <= 0 || !pixels || width <= 0) return nullptr;
    if (width > 65535 || height > 65535) return nullptr;
    heap_ptr<uniform_cache> uniform(static_cast<uniform_cache*>(std::calloc(1, sizeof(uniform_cache))));
    if (!uniform) return nullptr;
    bool avx2 = use_avx2();

    [[maybe_unused]] static const bool filled = (fill_costab(), true);  // once, before any thread reads it
    uint8_t luma_t[64], chroma_t[64];
    scale_table(s_luma_q, params.quality, luma_t);
    scale_table(s_chroma_q, params.quality, chroma_t);
    double luma_q[64], chroma_q[64];
    for (int i = 0; i < 64; i++) {
        luma_q[i] = luma_t[i];
        chroma_q[i] = chroma_t[i];
    }
    huff_code codes[4];
    for (int i = 0; i < 4; i++) build_codes(huffdefs[i], &codes[i]);

    encoder e;
    e.width = width;
    e.height = height;
    e.pixels = pixels;
    e.bpp = bpp;
    bool avx512 = use_avx512();
    e.transform = avx512 ? transform_avx512 : avx2 ? transform_avx2 : transform_sse2;
    e.reorder = avx512 ? zigzag_avx512 : zigzag;
    e.convert = avx2 ? convert_avx2 : convert_sse2;
    e.code = use_bmi2() ? code_block_bmi2 : code_block_plain;
    e.bw = bit_writer{static_cast<uint8_t*>(std::malloc(65536)), 0, 65536, 0, 0};
    if (!e.bw.buf) return nullptr;
    e.comp[0] = component{luma_q, &codes[0], &codes[1], 0, 0};
    e.comp[1] = component{chroma_q, &codes[2], &codes[3], 0, 1};
    e.comp[2] = component{chroma_q, &codes[2], &codes[3], 0, 1};
    e.uniform = uniform.get();
    e.last = uniform_mcu{};
    e.last.colour = ~0u;
    put_headers(&e.bw, width, height, luma_t, chroma_t, params);
    uint8_t* out = encode_scan(&e);
    if (!out) {
        std::free(e.bw.buf);
        return nullptr;
    }
    if (out_len) *out_len = e.bw.len;
    return out;
}

}  // namespace

std::atomic<int> g_jpeg_avx2{1};

uint8_t* sx_jpeg_encode(int width, int height, const uint8_t* pixels, size_t* out_len) {
    return encode(width, height, pixels, 4, jpeg_encode_params{}, out_len);
}

uint8_t* sx_jpeg_encode_rgb(int width, int height, const uint8_t* rgb, size_t* out_len) {
    return encode(width, height, rgb, 3, jpeg_encode_params{}, out_len);
}

uint8_t* sx_jpeg_encode_with(int width, int height, const uint8_t* pixels, const jpeg_encode_params& params,
                             size_t* out_len) {
    if (out_len) *out_len = 0;
    if (params.quality < 1 || params.quality > 100 || (params.components != 1 && params.components != 3))
        return nullptr;
    return encode(width, height, pixels, params.components, params, out_len);
}

// Writes the JFIF file; 1 only when every byte was written and the file was
// closed without error (a full disk often shows only at fclose). Nothing is
// created when encoding fails.
int sx_jpeg_write(const char* path, int width, int height, const uint8_t* pixels) {
    if (!path) return 0;
    size_t len = 0;
    heap_ptr<uint8_t> img(sx_jpeg_encode(width, height, pixels, &len));
    if (!img) return 0;
    std::FILE* f = std::fopen(path, "wb");
    if (!f) return 0;
    size_t written = std::fwrite(img.get(), 1, len, f);
    int closed = std::fclose(f);
    return written == len && closed == 0;
}

}  // namespace sorvane
