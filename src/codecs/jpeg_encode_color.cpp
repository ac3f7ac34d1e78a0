// The JPEG encoder's colour conversion: JFIF YCbCr from RGB, one MCU of 8 x
// 8 pixels at a time. The plain form works in doubles; the AVX2 form gets
// the same bytes from exact integer sums, falling back to the doubles on
// the rare pixels where the two could disagree.
#include <cstring>

#include <immintrin.h>

#include "codecs/jpeg_internal.h"

namespace sorvane::jpeg {

namespace {

typedef double v2d __attribute__((vector_size(16)));
typedef int32_t v2i __attribute__((vector_size(8)));
typedef uint8_t v16u8 __attribute__((vector_size(16)));

int clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// The four pixels' results of one sum, as two vectors of two lanes,
// truncated and clamped to four bytes: the signed and then unsigned
// saturating packs clamp to 0-255 as clamp255 does.
uint32_t pack_bytes(const v2d* v) {
    v2i lo = __builtin_convertvector(v[0], v2i), hi = __builtin_convertvector(v[1], v2i);
    __m128i p = reinterpret_cast<__m128i>(__builtin_shufflevector(lo, hi, 0, 1, 2, 3));
    p = _mm_packs_epi32(p, p);
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(p, p)));
}

// The red, green and blue of four pixels as one vector of 32-bit words
// 0x00BBGGRR (alpha cleared), however many bytes a pixel has. Of three-byte
// pixels only their 12 bytes are read, and spread by a byte shuffle (one
// pshufb in the AVX2 build).
[[gnu::always_inline]] inline __m128i load_quad(const uint8_t* p, int bpp) {
    if (bpp == 4)
        return _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi32(0x00FFFFFF));
    uint64_t lo;
    uint32_t hi;
    std::memcpy(&lo, p, 8);
    std::memcpy(&hi, p + 8, 4);
    v16u8 v = reinterpret_cast<v16u8>(
        _mm_unpacklo_epi64(_mm_cvtsi64_si128(static_cast<long long>(lo)), _mm_cvtsi32_si128(static_cast<int>(hi))));
    v16u8 zero = {};
    v16u8 w = __builtin_shufflevector(v, zero, 0, 1, 2, 16, 3, 4, 5, 16, 6, 7, 8, 16, 9, 10, 11, 16);
    return reinterpret_cast<__m128i>(w);
}

// ---------------------------------------------------------------- exact sums (AVX2)

// The sums of convert_pixel are, in exact arithmetic, fractions of integer
// sums of the channels:
//   Y  = (299 r + 587 g + 114 b + 500) / 1000
//   Cb = (-10546 r - 20704 g + 31250 b + 8000000) / 62500
//   Cr = (31250 r - 26168 g - 5082 b + 8000000) / 62500
// (the printed constants times 10^6, over 16). The doubles stay within
// 1e-13 of these values, so wherever the fraction is not a whole number,
// at least 1/62500 from one, both truncate alike; on a whole number the
// doubles may land on either side, and those pixels take convert_pixel.
// Every sum lies in [0, 2^24): Y and Cb, Cr in [0.5, 255.5].

// Two 16-bit factors in one 32-bit word, for pmaddwd: lo x the low half of
// a lane plus hi x its high half.
constexpr int pair(int lo, int hi) {
    return static_cast<int>(static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16 |
                            static_cast<uint16_t>(lo));
}

// floor(n / d) of eight sums in [0, 2^24), as (n m) >> s with m =
// ceil(2^s / d); checked for every such n with (m, s) = (1099511628, 40)
// for 1000 and (70368745, 42) for 62500.
[[gnu::target("avx2")]] inline __m256i div_floor(__m256i n, uint32_t m, int s) {
    __m256i mv = _mm256_set1_epi64x(m);
    __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(n, mv), s);
    __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(n, 32), mv);
    return _mm256_blend_epi32(even, _mm256_slli_epi64(_mm256_srli_epi64(odd, s), 32), 0xAA);
}

// Lanes whose sum n is a whole multiple of d, q = floor(n / d).
[[gnu::target("avx2")]] inline __m256i on_whole(__m256i n, __m256i q, int d) {
    return _mm256_cmpeq_epi32(n, _mm256_mullo_epi32(q, _mm256_set1_epi32(d)));
}

// Eight pixels from p as 0x00BBGGRR words.
[[gnu::target("avx2")]] inline __m256i load_row(const uint8_t* p, int bpp) {
    if (bpp == 4)
        return _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
                                _mm256_set1_epi32(0x00FFFFFF));
    return _mm256_set_m128i(load_quad(p + 12, 3), load_quad(p, 3));
}

}  // namespace

void convert_pixel(const uint8_t* p, uint8_t* py, uint8_t* pcb, uint8_t* pcr) {
    double r = p[0], g = p[1], b = p[2];
    *py = static_cast<uint8_t>(clamp255(static_cast<int>(0.299 * r + 0.587 * g + 0.114 * b + 0.5)));
    *pcb = static_cast<uint8_t>(clamp255(static_cast<int>(-0.168736 * r - 0.331264 * g + 0.5 * b + 128)));
    *pcr = static_cast<uint8_t>(clamp255(static_cast<int>(0.5 * r - 0.418688 * g - 0.081312 * b + 128)));
}

// convert_pixel for the 64 pixels of an MCU, four at a time with its
// arithmetic in each lane. Four pixels equal to the four before (white
// paper, the inside of a glyph) reuse their results. A grey pixel v (black
// text, rules, scans) converts to Y = v, Cb = Cr = 128 exactly: the
// constants of each sum add up so that no rounding reaches the integer part
// for any v (the tests hold every grey to the plain conversion), so four
// grey pixels skip the arithmetic.
void convert_sse2(const uint8_t* px, size_t stride, int bpp, uint8_t* py, uint8_t* pcb, uint8_t* pcr) {
    const __m128i low = _mm_set1_epi32(0xFF);
    __m128i prev = _mm_set1_epi32(-1);  // no pixel with alpha cleared matches
    uint32_t oy = 0, ocb = 0, ocr = 0;
    for (int i = 0; i < 64; i += 4) {
        __m128i w = load_quad(px + (i / 8) * stride + (i % 8) * bpp, bpp);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(w, prev)) != 0xFFFF) {
            prev = w;
            // Grey when red = green = blue: w and w >> 8 agree in the low
            // two bytes of each lane.
            __m128i rg = _mm_and_si128(_mm_xor_si128(w, _mm_srli_epi32(w, 8)), _mm_set1_epi32(0xFFFF));
            if (_mm_movemask_epi8(_mm_cmpeq_epi32(rg, _mm_setzero_si128())) == 0xFFFF) {
                __m128i v = _mm_and_si128(w, low);
                v = _mm_packs_epi32(v, v);
                oy = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(v, v)));
                ocb = ocr = 0x80808080u;
                std::memcpy(py + i, &oy, 4);
                std::memcpy(pcb + i, &ocb, 4);
                std::memcpy(pcr + i, &ocr, 4);
                continue;
            }
            alignas(16) int32_t ch[3][4];  // R, G, B of the four pixels
            _mm_store_si128(reinterpret_cast<__m128i*>(ch[0]), _mm_and_si128(w, low));
            _mm_store_si128(reinterpret_cast<__m128i*>(ch[1]), _mm_and_si128(_mm_srli_epi32(w, 8), low));
            _mm_store_si128(reinterpret_cast<__m128i*>(ch[2]), _mm_srli_epi32(w, 16));
            v2d y[2], cb[2], cr[2];
            for (int h = 0; h < 2; h++) {
                v2i ri, gi, bi;
                std::memcpy(&ri, ch[0] + h * 2, sizeof ri);
                std::memcpy(&gi, ch[1] + h * 2, sizeof gi);
                std::memcpy(&bi, ch[2] + h * 2, sizeof bi);
                v2d r = __builtin_convertvector(ri, v2d), g = __builtin_convertvector(gi, v2d),
                    b = __builtin_convertvector(bi, v2d);
                y[h] = 0.299 * r + 0.587 * g + 0.114 * b + 0.5;
                cb[h] = -0.168736 * r - 0.331264 * g + 0.5 * b + 128.0;
                cr[h] = 0.5 * r - 0.418688 * g - 0.081312 * b + 128.0;
            }
            oy = pack_bytes(y);
            ocb = pack_bytes(cb);
            ocr = pack_bytes(cr);
        }
        std::memcpy(py + i, &oy, 4);
        std::memcpy(pcb + i, &ocb, 4);
        std::memcpy(pcr + i, &ocr, 4);
    }
}

// The same bytes a row of eight pixels at a time from the exact sums above:
// two byte shuffles set out (r, g) and (b, 1) or (b, 256) as 16-bit pairs,
// pmaddwd forms the sums, a multiply-high divides. A row equal to the row
// above reuses its results, and a grey row skips the arithmetic as in
// convert_sse2.
[[gnu::target("avx2")]] void convert_avx2(const uint8_t* px, size_t stride, int bpp, uint8_t* py, uint8_t* pcb,
                                          uint8_t* pcr) {
    const __m256i take_rg = _mm256_setr_epi8(0, -1, 1, -1, 4, -1, 5, -1, 8, -1, 9, -1, 12, -1, 13, -1,  //
                                             0, -1, 1, -1, 4, -1, 5, -1, 8, -1, 9, -1, 12, -1, 13, -1);
    const __m256i take_b = _mm256_setr_epi8(2, -1, -1, -1, 6, -1, -1, -1, 10, -1, -1, -1, 14, -1, -1, -1,  //
                                            2, -1, -1, -1, 6, -1, -1, -1, 10, -1, -1, -1, 14, -1, -1, -1);
    // Y, Cb and Cr as the bytes of dwords 0, 1 | 2, 3 | 4, 5 after the packs.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    __m256i prev = _mm256_set1_epi32(-1);  // no pixel with alpha cleared matches
    for (int y = 0; y < 8; y++) {
        const uint8_t* row = px + static_cast<size_t>(y) * stride;
        uint8_t *oy = py + 8 * y, *ocb = pcb + 8 * y, *ocr = pcr + 8 * y;
        __m256i w = load_row(row, bpp);
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(w, prev)) == -1) {
            std::memcpy(oy, oy - 8, 8);
            std::memcpy(ocb, ocb - 8, 8);
            std::memcpy(ocr, ocr - 8, 8);
            continue;
        }
        prev = w;
        __m256i grey = _mm256_cmpeq_epi32(
            _mm256_and_si256(_mm256_xor_si256(w, _mm256_srli_epi32(w, 8)), _mm256_set1_epi32(0xFFFF)),
            _mm256_setzero_si256());
        if (_mm256_movemask_epi8(grey) == -1) {
            __m256i v = _mm256_and_si256(w, _mm256_set1_epi32(0xFF));
            v = _mm256_packs_epi32(v, v);
            v = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(v, v), order);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(oy), _mm256_castsi256_si128(v));
            std::memset(ocb, 128, 8);
            std::memset(ocr, 128, 8);
            continue;
        }
        __m256i rg = _mm256_shuffle_epi8(w, take_rg), b = _mm256_shuffle_epi8(w, take_b);
        __m256i b1 = _mm256_or_si256(b, _mm256_set1_epi32(1 << 16));
        __m256i b256 = _mm256_or_si256(b, _mm256_set1_epi32(256 << 16));
        __m256i ny = _mm256_add_epi32(_mm256_madd_epi16(rg, _mm256_set1_epi32(pair(299, 587))),
                                      _mm256_madd_epi16(b1, _mm256_set1_epi32(pair(114, 500))));
        __m256i ncb = _mm256_add_epi32(_mm256_madd_epi16(rg, _mm256_set1_epi32(pair(-10546, -20704))),
                                       _mm256_madd_epi16(b256, _mm256_set1_epi32(pair(31250, 31250))));
        __m256i ncr = _mm256_add_epi32(_mm256_madd_epi16(rg, _mm256_set1_epi32(pair(31250, -26168))),
                                       _mm256_madd_epi16(b256, _mm256_set1_epi32(pair(-5082, 31250))));
        __m256i qy = div_floor(ny, 1099511628u, 40), qcb = div_floor(ncb, 70368745u, 42),
                qcr = div_floor(ncr, 70368745u, 42);
        __m256i whole = _mm256_or_si256(on_whole(ny, qy, 1000),
                                        _mm256_or_si256(on_whole(ncb, qcb, 62500), on_whole(ncr, qcr, 62500)));
        // Grey gives Cb = Cr = 128 whole, which the doubles reach exactly.
        int redo = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_andnot_si256(grey, whole)));
        __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(qy, qcb), _mm256_packs_epi32(qcr, qcr));
        packed = _mm256_permutevar8x32_epi32(packed, order);
        __m128i ycb = _mm256_castsi256_si128(packed);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(oy), ycb);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(ocb), _mm_unpackhi_epi64(ycb, ycb));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(ocr), _mm256_extracti128_si256(packed, 1));
        for (; redo; redo &= redo - 1) {
            int x = __builtin_ctz(static_cast<unsigned>(redo));
            convert_pixel(row + x * bpp, oy + x, ocb + x, ocr + x);
        }
    }
}

}  // namespace sorvane::jpeg
