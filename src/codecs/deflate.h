// The DEFLATE compressor's two halves: the match finder (deflate_match.cpp),
// which parses a block greedily into literals and matches, and the block
// writer (deflate.cpp), which codes them. What they share: the block and
// window sizes, the parsed symbols, the match tables and the code tables.
#pragma once

#include <array>
#include <cstdint>

#include "base/rfc1951.h"

namespace sorvane {

constexpr int WSIZE = 32768;        // window and hash-table size
constexpr int WMASK = WSIZE - 1;
constexpr uint64_t BLOCK = 65536;   // input bytes per block
constexpr int MIN_MATCH = 3;
constexpr int MAX_MATCH = 258;

// Match tables of one compression, owned by its call: head, the newest
// position of each hash, and prev, each position's older link. Position 0
// doubles as "no position", so it is never a match source. Positions count
// from the start of the 64 KiB block, so 16 bits hold them and both tables
// stay in the second-level cache. hash[q]: the hash of the three bytes at
// position q of the block being parsed. It is made ahead of the parse in
// stretches, eight positions a step ((961 b0 + 31 b1 + b2) mod 2^16 in
// 16-bit lanes, whose low 15 bits are the hash), and read only at and after
// the parse position; stretches that a run taken whole jumps over are never
// hashed. Elsewhere hash3 is used.
//
// A second set of chains links the positions by a hash of their fifteen
// bytes (lhead, lprev, lhash[q], made with hash[q]; long_hash gives the same
// value from the bytes), so that a search for a match of fifteen bytes or
// more visits only positions that may have one. rank[q] numbers the
// positions of q's three-byte chain, one more than the position it links
// to: the difference of two ranks is how many chain steps lie between them,
// which keeps the 128-candidate budget exact while the long chain skips.
// Ranks are only compared along one chain inside the window, so a chain's
// count may start anywhere: at a position that has left the window, or
// where the long chains (and ranks with them) were not kept. Where long
// matches are scarce the long tables are left alone (long_kept, long_drops:
// the match finder's choice, carried from block to block).
struct d_match {
    uint16_t head[WSIZE];
    uint16_t prev[WSIZE];
    uint16_t hash[BLOCK];
    uint16_t lhead[WSIZE];
    uint16_t lprev[WSIZE];
    uint16_t lhash[BLOCK];
    uint16_t rank[WSIZE];
    bool long_kept;   // the block before ended with long chains (none at first)
    int long_drops;   // times the long chains were given up in this compression
};

// Length code index (code - 257) of every match length: the last base not
// above the length. 258 lands on its own base, code 285.
constexpr std::array<uint8_t, MAX_MATCH + 1> make_len_code() {
    std::array<uint8_t, MAX_MATCH + 1> t{};
    int k = 0;
    for (int len = MIN_MATCH; len <= MAX_MATCH; len++) {
        while (k < 28 && deflate_len_base[k + 1] <= len) k++;
        t[len] = static_cast<uint8_t>(k);
    }
    return t;
}
constexpr auto d_len_code = make_len_code();

// Distance code of every distance: entries 0-255 for distances 1-256, then
// one entry per 128 distances, since every base above 256 is 1 + a multiple
// of 128.
constexpr int dist_code_of(int dist) {
    int k = 0;
    while (k < 29 && deflate_dist_base[k + 1] <= dist) k++;
    return k;
}
constexpr std::array<uint8_t, 512> make_dist_code() {
    std::array<uint8_t, 512> t{};
    for (int d = 1; d <= 256; d++) t[d - 1] = static_cast<uint8_t>(dist_code_of(d));
    for (int i = 2; i < 256; i++) t[256 + i] = static_cast<uint8_t>(dist_code_of(i * 128 + 1));
    return t;
}
constexpr auto d_dist_lut = make_dist_code();

inline int d_dist_code(int dist) {
    return dist <= 256 ? d_dist_lut[dist - 1] : d_dist_lut[256 + ((dist - 1) >> 7)];
}

// One parsed symbol: a literal (len 0, val the byte) or a match (len 3-258,
// val the distance 1-32767).
struct d_sym {
    uint16_t len;
    uint16_t val;
};

// Greedy parse of one block of len bytes (0-65536) into syms (room for
// max(len, 1)); clears the tables first, since blocks are independent, and
// adds the symbols' counts to lit_freq (286 entries) and dist_freq (30).
// Returns the number of symbols.
int d_parse(d_match& m, const uint8_t* b, int len, d_sym* syms, uint32_t* lit_freq, uint32_t* dist_freq);

}  // namespace sorvane
