// DEFLATE compressor: a zlib stream (RFC 1950) of independent 64 KiB blocks,
// each parsed greedily over hash chains of at most 128 candidates
// (deflate_match.cpp) and sent as one dynamic-Huffman block (RFC 1951). The
// parse and the codes are fixed choices, so the same input always gives the
// same bytes.
#include <array>
#include <cstdlib>
#include <cstring>

#include <emmintrin.h>

#include "base/base.h"
#include "base/rfc1951.h"
#include "codecs/codecs.h"
#include "codecs/deflate.h"

namespace sorvane {

namespace {

constexpr int L_CODES = 286;        // literal/length alphabet
constexpr int D_CODES = 30;         // distance alphabet
constexpr int BL_CODES = 19;        // code-length alphabet
constexpr int HEAP_SIZE = 575;      // heap slots, used from 1
constexpr int MAX_NODES = 2 * L_CODES + 1;

// One Huffman code and the scratch of its construction. Nodes 0..S-1 are the
// symbols, inner nodes are numbered from S upward.
struct d_tree {
    uint32_t freq[MAX_NODES];
    uint16_t len[MAX_NODES + 1];  // one more for the sentinel after 285
    uint16_t code[MAX_NODES];     // bit-reversed, ready for an LSB-first writer
    uint16_t parent[MAX_NODES];
    uint16_t depth[MAX_NODES];
    uint64_t order[MAX_NODES];    // freq << 16 | depth: the heap's sort key
    uint16_t heap[HEAP_SIZE];
    int heap_len;
    int heap_max;
    int max_code;
    uint16_t bl_count[16];
};

// Bit writer: bits leave least significant first. Every call stores the
// accumulator's eight bytes and keeps fewer than 8 bits behind, so one call
// may add up to 56 bits and none waits on a count of pending bytes; the
// caller reserves 8 bytes of slack past what it sends.
struct d_writer {
    uint64_t acc;
    int nbits;
    uint8_t* buf;
    uint64_t len;
    uint64_t cap;
};

// Makes room for `need` more bytes, doubling the capacity. 0 when the heap
// refuses.
bool ds_reserve(d_writer* w, uint64_t need) {
    if (w->cap - w->len >= need) return true;
    uint64_t cap = w->cap ? w->cap : (1u << 20);
    while (cap - w->len < need) cap *= 2;
    uint8_t* p = static_cast<uint8_t*>(std::realloc(w->buf, cap));
    if (!p) return false;
    w->buf = p;
    w->cap = cap;
    return true;
}

// Appends the low n bits of v (n 1-56, v < 2^n). Room was reserved by the
// caller for the whole block. The whole bytes leave at once: all eight are
// stored (little-endian, as x86-64 lays them out), and the next call
// overwrites the ones that were not yet complete.
inline void ds_put(d_writer* w, uint64_t v, int n) {
    w->acc |= v << w->nbits;
    w->nbits += n;
    std::memcpy(w->buf + w->len, &w->acc, 8);
    int whole = w->nbits & ~7;  // at most 56 of the 63 bits
    w->len += static_cast<uint64_t>(whole >> 3);
    w->acc >>= whole;
    w->nbits &= 7;
}

// Sift-down of slot k: nodes are ordered by frequency, then depth (one key
// holds both). On a full tie between the two children the left one is
// taken; a node stops above a child it ties with.
void d_pqdown(d_tree* t, int k) {
    int v = t->heap[k];
    uint64_t key = t->order[v];
    int j = k << 1;
    while (j <= t->heap_len) {
        if (j < t->heap_len && t->order[t->heap[j + 1]] < t->order[t->heap[j]]) j++;
        if (key <= t->order[t->heap[j]]) break;
        t->heap[k] = t->heap[j];
        k = j;
        j <<= 1;
    }
    t->heap[k] = static_cast<uint16_t>(v);
}

// Code lengths from the merge order recorded in heap[heap_max..]: each node
// one deeper than its parent, capped at limit. Leaves pushed past the limit
// are put back by moving leaves down from the deepest level below it, then
// the counts are handed out again, longest codes to the least frequent.
void d_gen_lengths(d_tree* t, int limit) {
    std::memset(t->bl_count, 0, sizeof t->bl_count);
    t->len[t->heap[t->heap_max]] = 0;
    int overflow = 0;
    for (int h = t->heap_max + 1; h < HEAP_SIZE; h++) {
        int n = t->heap[h];
        int bits = t->len[t->parent[n]] + 1;
        if (bits > limit) {
            bits = limit;
            overflow++;
        }
        t->len[n] = static_cast<uint16_t>(bits);
        if (n > t->max_code) continue;  // inner node
        t->bl_count[bits]++;
    }
    if (overflow == 0) return;

    do {
        int bits = limit - 1;
        while (bits > 0 && t->bl_count[bits] == 0) bits--;
        if (bits == 0) break;  // cannot happen with at least two leaves
        t->bl_count[bits]--;
        t->bl_count[bits + 1] += 2;
        t->bl_count[limit]--;
        overflow -= 2;
    } while (overflow > 0);

    int h = HEAP_SIZE;
    for (int bits = limit; bits != 0; bits--) {
        int n = t->bl_count[bits];
        while (n != 0) {
            int m = t->heap[--h];
            if (m > t->max_code) continue;
            t->len[m] = static_cast<uint16_t>(bits);
            n--;
        }
    }
}

// Canonical codes (RFC 1951 3.2.2), stored bit-reversed.
void d_gen_codes(d_tree* t) {
    uint16_t next[16];
    unsigned code = 0;
    for (int bits = 1; bits <= 15; bits++) {
        code = (code + (bits > 1 ? t->bl_count[bits - 1] : 0)) << 1;
        next[bits] = static_cast<uint16_t>(code);
    }
    for (int n = 0; n <= t->max_code; n++) {
        int len = t->len[n];
        if (len == 0) continue;
        unsigned c = next[len]++, r = 0;
        for (int i = 0; i < len; i++) {
            r = (r << 1) | (c & 1);
            c >>= 1;
        }
        t->code[n] = static_cast<uint16_t>(r);
    }
}

// Builds a length-limited Huffman code for symbols 0..s-1 from t->freq.
// Returns the highest symbol that has a code.
int d_build(d_tree* t, int s, int limit) {
    t->heap_len = 0;
    t->heap_max = HEAP_SIZE;
    t->max_code = -1;
    for (int n = 0; n < s; n++) {
        if (t->freq[n] != 0) {
            t->heap[++t->heap_len] = static_cast<uint16_t>(n);
            t->max_code = n;
            t->depth[n] = 0;
            t->order[n] = uint64_t{t->freq[n]} << 16;
        } else {
            t->len[n] = 0;
        }
    }
    // A code needs two codes even when fewer symbols occur; the extra one is
    // never sent.
    while (t->heap_len < 2) {
        int node = t->max_code < 2 ? ++t->max_code : 0;
        t->heap[++t->heap_len] = static_cast<uint16_t>(node);
        t->freq[node] = 1;
        t->depth[node] = 0;
        t->order[node] = uint64_t{1} << 16;
    }
    for (int k = t->heap_len / 2; k >= 1; k--) d_pqdown(t, k);

    int node = s;
    do {
        int a = t->heap[1];
        t->heap[1] = t->heap[t->heap_len--];
        d_pqdown(t, 1);
        int b = t->heap[1];
        t->heap[--t->heap_max] = static_cast<uint16_t>(a);
        t->heap[--t->heap_max] = static_cast<uint16_t>(b);
        t->freq[node] = t->freq[a] + t->freq[b];
        t->depth[node] = static_cast<uint16_t>((t->depth[a] >= t->depth[b] ? t->depth[a] : t->depth[b]) + 1);
        t->order[node] = uint64_t{t->freq[node]} << 16 | t->depth[node];
        t->parent[a] = t->parent[b] = static_cast<uint16_t>(node);
        t->heap[1] = static_cast<uint16_t>(node++);
        d_pqdown(t, 1);
    } while (t->heap_len >= 2);
    t->heap[--t->heap_max] = t->heap[1];

    d_gen_lengths(t, limit);
    d_gen_codes(t);
    return t->max_code;
}

// Walks the code lengths 0..max_code of t as runs (RFC 1951 3.2.7): short
// runs are sent as they are, repeats of a non-zero length as 16, zero runs as
// 17 or 18. With bl null the code-length symbols are counted into counts,
// otherwise they are written with the code bl.
void d_walk_tree(const d_tree* t, int max_code, d_tree* counts, const d_tree* bl, d_writer* w) {
    int prevlen = -1;
    int nextlen = t->len[0];
    int count = 0;
    int max_count = 7, min_count = 4;
    if (nextlen == 0) max_count = 138, min_count = 3;
    auto sym = [&](int s) {
        if (bl)
            ds_put(w, bl->code[s], bl->len[s]);
        else
            counts->freq[s]++;
    };
    auto extra = [&](int v, int n) {
        if (bl) ds_put(w, static_cast<uint32_t>(v), n);
    };
    for (int n = 0; n <= max_code; n++) {
        int curlen = nextlen;
        nextlen = t->len[n + 1];
        if (++count < max_count && curlen == nextlen) continue;
        if (count < min_count) {
            do sym(curlen);
            while (--count != 0);
        } else if (curlen != 0) {
            if (curlen != prevlen) {
                sym(curlen);
                count--;
            }
            sym(16);
            extra(count - 3, 2);
        } else if (count <= 10) {
            sym(17);
            extra(count - 3, 3);
        } else {
            sym(18);
            extra(count - 11, 7);
        }
        count = 0;
        prevlen = curlen;
        if (nextlen == 0)
            max_count = 138, min_count = 3;
        else if (curlen == nextlen)
            max_count = 6, min_count = 3;
        else
            max_count = 7, min_count = 4;
    }
}

void d_scan_tree(const d_tree* t, int max_code, d_tree* bl) { d_walk_tree(t, max_code, bl, nullptr, nullptr); }

void d_send_tree(d_writer* w, const d_tree* t, int max_code, const d_tree* bl) {
    d_walk_tree(t, max_code, nullptr, bl, w);
}

// One code word and its bit count, as it goes into the writer.
struct d_word {
    uint32_t bits;
    uint32_t n;
};

// Sends the parsed symbols with the codes lit and dist. Each match goes in
// one write: its length code and extra bits (at most 20 bits, looked up
// per length) with the distance code and extra bits (at most 28) above
// them. The writer's fields live in locals here, since the stores of the
// output bytes could alias them.
void d_send_symbols(d_writer* w, const d_tree* lit, const d_tree* dist, const d_sym* syms, int nsym) {
    d_word lit_word[256], len_word[MAX_MATCH + 1];
    for (int c = 0; c < 256; c++) lit_word[c] = {lit->code[c], lit->len[c]};
    for (int l = MIN_MATCH; l <= MAX_MATCH; l++) {
        int lc = d_len_code[l];
        // Codes past max_code are never sent (their length slot may hold
        // the run sentinel).
        uint32_t ln = 257 + lc <= lit->max_code ? lit->len[257 + lc] : 0;
        len_word[l] = {lit->code[257 + lc] | static_cast<uint32_t>(l - deflate_len_base[lc]) << ln, ln + deflate_len_extra[lc]};
    }
    d_writer o = *w;
    for (int i = 0; i < nsym; i++) {
        d_sym s = syms[i];
        if (s.len == 0) {
            ds_put(&o, lit_word[s.val].bits, static_cast<int>(lit_word[s.val].n));
            continue;
        }
        d_word lw = len_word[s.len];
        int dc = d_dist_code(s.val);
        uint32_t dn = dist->len[dc];
        uint64_t dw = dist->code[dc] | static_cast<uint64_t>(s.val - deflate_dist_base[dc]) << dn;
        ds_put(&o, lw.bits | dw << lw.n, static_cast<int>(lw.n + dn + deflate_dist_extra[dc]));
    }
    *w = o;
}

// Compresses one block of len bytes (0-65536) as a dynamic-Huffman block.
// syms has room for max(len, 1) entries. 0 when the output cannot grow.
int d_emit_block(d_match& m, d_writer* w, const uint8_t* b, int len, int final, d_sym* syms) {
    d_tree lit, dist, bl;
    std::memset(&lit, 0, sizeof lit);
    std::memset(&dist, 0, sizeof dist);
    std::memset(&bl, 0, sizeof bl);
    lit.freq[256] = 1;

    int nsym = d_parse(m, b, len, syms, lit.freq, dist.freq);

    int lit_max = d_build(&lit, L_CODES, 15);
    int dist_max = d_build(&dist, D_CODES, 15);
    // A length that equals none ends the last run of each sequence.
    lit.len[lit_max + 1] = 0xffff;
    dist.len[dist_max + 1] = 0xffff;
    d_scan_tree(&lit, lit_max, &bl);
    d_scan_tree(&dist, dist_max, &bl);
    d_build(&bl, BL_CODES, 7);
    int nbl = 4;
    for (int i = BL_CODES - 1; i >= 4; i--) {
        if (bl.len[deflate_cl_order[i]] != 0) {
            nbl = i + 1;
            break;
        }
    }

    // Every symbol costs at most 16 bits per input byte it covers, the
    // header at most a few hundred bytes; the slack covers the writer's
    // eight-byte stores.
    if (!ds_reserve(w, 2 * static_cast<uint64_t>(len) + 2048)) return 0;

    ds_put(w, static_cast<uint32_t>(final) | (2u << 1), 3);
    ds_put(w, static_cast<uint32_t>(lit_max - 256), 5);
    ds_put(w, static_cast<uint32_t>(dist_max), 5);
    ds_put(w, static_cast<uint32_t>(nbl - 4), 4);
    for (int i = 0; i < nbl; i++) ds_put(w, bl.len[deflate_cl_order[i]], 3);
    d_send_tree(w, &lit, lit_max, &bl);
    d_send_tree(w, &dist, dist_max, &bl);

    d_send_symbols(w, &lit, &dist, syms, nsym);
    ds_put(w, lit.code[256], lit.len[256]);
    return 1;
}

// Adler-32 (RFC 1950) carried on from a previous value: s1 is 1 plus the
// sum of the bytes, s2 the sum of the s1 after each byte, both modulo 65521.
// The value depends on the bytes alone, however they are cut. Chunks of
// 5552 bytes are the most whose sums cannot overflow 32 bits. Within a
// chunk, sixteen bytes at a time: their sum (psadbw) goes to s1, and s2
// gains 16 times s1 as it stood before them plus the bytes weighted 16 down
// to 1 (pmaddwd); the s1 values before each group are summed apart and
// multiplied by 16 at the end.
uint32_t adler32_update(uint32_t adler, const uint8_t* in, uint64_t n) {
    uint64_t s1 = adler & 0xFFFF, s2 = adler >> 16;
    const __m128i zero = _mm_setzero_si128();
    const __m128i w_lo = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
    const __m128i w_hi = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
    while (n > 0) {
        uint32_t k = n < 5552 ? static_cast<uint32_t>(n) : 5552;
        n -= k;
        uint32_t groups = k / 16;
        if (groups) {
            __m128i v1 = zero, v1_before = zero, v2 = zero;
            for (uint32_t g = 0; g < groups; g++, in += 16) {
                __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
                v1_before = _mm_add_epi32(v1_before, v1);
                v1 = _mm_add_epi32(v1, _mm_sad_epu8(v, zero));
                v2 = _mm_add_epi32(v2, _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), w_lo));
                v2 = _mm_add_epi32(v2, _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), w_hi));
            }
            alignas(16) uint32_t a1[4], ab[4], a2[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(a1), v1);
            _mm_store_si128(reinterpret_cast<__m128i*>(ab), v1_before);
            _mm_store_si128(reinterpret_cast<__m128i*>(a2), v2);
            uint64_t sum = uint64_t{a1[0]} + a1[2];  // psadbw leaves its sums in lanes 0 and 2
            uint64_t before = uint64_t{ab[0]} + ab[2];
            uint64_t weighted = uint64_t{a2[0]} + a2[1] + a2[2] + a2[3];
            s2 += 16 * (groups * s1 + before) + weighted;
            s1 += sum;
        }
        for (uint32_t i = groups * 16; i < k; i++) {
            s1 += *in++;
            s2 += s1;
        }
        s1 %= 65521;
        s2 %= 65521;
    }
    return static_cast<uint32_t>(s2 << 16 | s1);
}

const uint8_t* fetch_array(void* ctx, uint64_t pos, uint64_t) { return static_cast<const uint8_t*>(ctx) + pos; }

}  // namespace

int64_t sx_deflate_blocks(uint64_t n, sx_deflate_fetch* fetch, void* ctx, uint64_t head, uint64_t tail,
                          uint8_t** out, uint64_t* out_len) {
    *out = nullptr;
    *out_len = 0;
    d_writer w{0, 0, nullptr, 0, 0};
    if (!ds_reserve(&w, head + 2)) return -1;
    uint64_t sym_cap = n < BLOCK ? (n ? n : 1) : BLOCK;
    heap_ptr<d_sym> syms(static_cast<d_sym*>(std::malloc(sym_cap * sizeof(d_sym))));
    heap_ptr<d_match> match(static_cast<d_match*>(std::calloc(1, sizeof(d_match))));
    if (!syms || !match) {
        std::free(w.buf);
        return -1;
    }
    w.len = head;
    w.buf[w.len++] = 0x78;  // deflate, 32 KiB window
    w.buf[w.len++] = 0x01;  // fastest level, no dictionary; 0x7801 % 31 == 0

    // Blocks are compressed independently, so each one needs only its own
    // bytes; the source may hand them out one block at a time.
    uint32_t a = 1;
    uint64_t pos = 0;
    do {
        uint64_t len = n - pos < BLOCK ? n - pos : BLOCK;
        int final = pos + len == n;
        const uint8_t* block = len ? fetch(ctx, pos, len) : nullptr;
        if ((len && !block) || !d_emit_block(*match, &w, block, static_cast<int>(len), final, syms.get())) {
            std::free(w.buf);
            return -1;
        }
        a = adler32_update(a, block, len);
        pos += len;
    } while (pos < n);
    syms.reset();

    if (w.nbits > 0) w.buf[w.len++] = static_cast<uint8_t>(w.acc);  // pad the last byte with zeros

    if (!ds_reserve(&w, 4 + tail)) {
        std::free(w.buf);
        return -1;
    }
    w.buf[w.len++] = static_cast<uint8_t>(a >> 24);
    w.buf[w.len++] = static_cast<uint8_t>(a >> 16);
    w.buf[w.len++] = static_cast<uint8_t>(a >> 8);
    w.buf[w.len++] = static_cast<uint8_t>(a);
    *out = w.buf;
    *out_len = w.len - head;
    return 0;
}

int64_t sx_deflate(const uint8_t* in, uint64_t n, uint8_t** out, uint64_t* out_len) {
    return sx_deflate_blocks(n, fetch_array, const_cast<uint8_t*>(in), 0, 0, out, out_len);
}

}  // namespace sorvane
