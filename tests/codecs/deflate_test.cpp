// DEFLATE compressor: zlib restores every stream we write; a small decoder
// of our own reads back the block structure and the symbol sequence, which
// must equal a plain greedy parse; golden checksums pin the output bytes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "codecs/codecs.h"

using sorvane::sx_deflate;

namespace {

using bytes = std::vector<uint8_t>;

bytes deflate(const bytes& in) {
    uint8_t* out = nullptr;
    uint64_t len = 0;
    EXPECT_EQ(sx_deflate(in.data(), in.size(), &out, &len), 0);
    bytes z(out, out + len);
    std::free(out);
    return z;
}

// ---------------------------------------------------------------- corpora

struct lcg {
    uint64_t s;
    uint32_t next() {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(s >> 33);
    }
};

bytes random_bytes(size_t n, uint32_t seed) {
    lcg r{seed};
    bytes b(n);
    for (auto& c : b) c = static_cast<uint8_t>(r.next());
    return b;
}

bytes text(size_t n) {
    static const char* words[] = {"the ", "page ", "of ", "a ", "document ", "renders ", "into ",
                                  "pixels ", "and ", "glyphs, ", "with ", "text.\n", "PDF ", "stream "};
    lcg r{7};
    bytes b;
    while (b.size() < n) {
        const char* w = words[r.next() % 14];
        b.insert(b.end(), w, w + std::strlen(w));
    }
    b.resize(n);
    return b;
}

bytes runs(size_t n) {
    lcg r{11};
    bytes b;
    while (b.size() < n) b.insert(b.end(), 1 + r.next() % 700, static_cast<uint8_t>(r.next()));
    b.resize(n);
    return b;
}

// Random letters from a two-letter alphabet: every hash chain is long, so
// the 128-candidate cap decides the parse.
bytes two_letters(size_t n) {
    lcg r{13};
    bytes b(n);
    for (auto& c : b) c = "ab"[r.next() & 1];
    return b;
}

// Byte k with probability about 2^-(k+1): a steep literal alphabet whose
// rarest symbols get the longest codes.
bytes skewed(size_t n) {
    lcg r{17};
    bytes b(n);
    for (auto& c : b) c = static_cast<uint8_t>(__builtin_ctz(r.next() | (1u << 30)));
    return b;
}

// Filtered RGBA rows (a 0 filter byte before each row) of a white page with
// dark glyph-like runs on text lines.
bytes page(int w, int h) {
    lcg r{19};
    bytes b;
    for (int y = 0; y < h; y++) {
        b.push_back(0);
        bool line = (y % 24) < 12;
        for (int x = 0; x < w;) {
            int run = 1 + static_cast<int>(r.next() % 9);
            bool ink = line && (r.next() % 3 == 0);
            for (int k = 0; k < run && x < w; k++, x++) {
                uint8_t v = ink ? static_cast<uint8_t>(20 + r.next() % 40) : 255;
                b.insert(b.end(), {v, v, v, 255});
            }
        }
    }
    return b;
}

// Smooth gradients with a little noise, as in a photograph.
bytes photo(int w, int h) {
    lcg r{23};
    bytes b;
    for (int y = 0; y < h; y++) {
        b.push_back(0);
        for (int x = 0; x < w; x++) {
            int n = static_cast<int>(r.next() % 7) - 3;
            b.push_back(static_cast<uint8_t>((x * 255 / w + n) & 255));
            b.push_back(static_cast<uint8_t>((y * 255 / h + n) & 255));
            b.push_back(static_cast<uint8_t>(((x + y) * 127 / (w + h) + 64 + n) & 255));
            b.push_back(255);
        }
    }
    return b;
}

// Random bytes with a copy at distance 32768 (out of reach) and one at
// distance 32767 (the farthest a match may reach).
bytes window_edges() {
    bytes b = random_bytes(65536, 29);
    std::memcpy(&b[1000 + 32768], &b[1000], 24);
    std::memcpy(&b[5000 + 32767], &b[5000], 24);
    return b;
}

// Repeats unit until n bytes are made.
bytes repeat(const bytes& unit, size_t n) {
    bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = unit[i % unit.size()];
    return b;
}

void append(bytes& b, const bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// Stretches of every period from 1 to 300, of random lengths around and
// well past a 258-byte match, each broken by a stray byte: the compressor
// takes stretches of short period whole and passes over their earlier
// periods in a chain walk.
bytes periods() {
    lcg r{31};
    bytes b;
    for (int d = 1; d <= 300; d++) {
        bytes unit(d);
        for (auto& c : unit) c = static_cast<uint8_t>(r.next());
        append(b, repeat(unit, 3 + r.next() % 1100));
        b.push_back(static_cast<uint8_t>(r.next()));
    }
    return b;
}

// Periods of 3 to 8 bytes whose first two positions hash alike (01 00 20
// and 00 20 01 both hash to 993), so that a chain holds two positions of
// each period; then the same with the stretches cut short at lengths that
// straddle 258 + 2.
bytes colliding_periods() {
    lcg r{37};
    bytes b;
    for (int round = 0; round < 2; round++)
        for (int d = 3; d <= 8; d++) {
            bytes unit = {1, 0, 32, 1, 0, 32, 1, 0};
            unit.resize(d);
            for (int k = 4; k < d; k++) unit[k] = static_cast<uint8_t>(r.next());
            append(b, repeat(unit, round ? 255 + r.next() % 10 : 2000 + r.next() % 700));
            b.push_back(static_cast<uint8_t>(r.next()));
        }
    return b;
}

// Runs of one byte whose lengths step through the cases of a run taken
// whole: shorter than a match, 258 + 1, + 2, + 3 and multiples of 258 near
// them, with the run before each one the same byte or another.
bytes run_lengths() {
    lcg r{41};
    bytes b = {7, 7};
    const int lens[] = {1, 2, 3, 4, 257, 258, 259, 260, 261, 262, 515, 516, 517, 518, 519, 774, 775, 776, 1000};
    for (int round = 0; round < 4; round++)
        for (int len : lens) {
            uint8_t v = round % 2 ? 0xFF : static_cast<uint8_t>(r.next() % 3);
            append(b, bytes(static_cast<size_t>(len), v));
        }
    return b;
}

// A block of random bytes, then one stretch of period d reaching back past
// the 32 KiB window and broken near the end of the block.
bytes long_stretch(int d) {
    bytes b = random_bytes(30000, static_cast<uint32_t>(43 + d));
    bytes unit(static_cast<size_t>(d));
    for (int i = 0; i < d; i++) unit[static_cast<size_t>(i)] = static_cast<uint8_t>(0x40 + i);
    append(b, repeat(unit, 34500));
    append(b, random_bytes(1036, 47));
    return b;
}

// Rows of a white page (a 0 filter byte and 4 * w bytes of 0xFF), some
// with black pixels or a grey bar: the common content of a page raster.
bytes white_rows(int w, int h) {
    lcg r{53};
    bytes b;
    for (int y = 0; y < h; y++) {
        b.push_back(0);
        bytes row(static_cast<size_t>(4 * w), 0xFF);
        if (y % 5 == 1) {
            for (int k = 0; k < 12; k++) {
                size_t x = r.next() % static_cast<uint32_t>(w);
                row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = 0;
            }
        } else if (y % 5 == 3) {
            for (size_t x = static_cast<size_t>(w / 4); x < static_cast<size_t>(w / 2); x++) row[4 * x] = row[4 * x + 1] = 0x80;
        }
        append(b, row);
    }
    return b;
}

struct corpus_row {
    const char* name;
    bytes data;
};

std::vector<corpus_row> corpus() {
    return {
        {"empty", {}},
        {"one byte", {0x42}},
        {"two bytes", {1, 2}},
        {"three equal bytes", {7, 7, 7}},
        {"text 65535", text(65535)},
        {"text 65536", text(65536)},
        {"text 65537", text(65537)},
        {"random 100000", random_bytes(100000, 3)},
        {"text 150000", text(150000)},
        // Its code-length code is cut down to 7 bits.
        {"runs 200000", runs(200000)},
        {"two letters 40000", two_letters(40000)},
        {"skewed 70000", skewed(70000)},
        {"page 400x300", page(400, 300)},
        {"photo 200x150", photo(200, 150)},
        {"window edges", window_edges()},
        {"600 equal bytes", bytes(600, 0xAB)},
        {"periods 1 to 300", periods()},
        {"periods with colliding hashes", colliding_periods()},
        {"run lengths around 258", run_lengths()},
        // Longer than the window: positions a window apart share a slot.
        {"run of 65536", bytes(65536, 0xFF)},
        {"period 4 over 60000", repeat({0x10, 0x20, 0x30, 0xFF}, 60000)},
        {"period 1 stretch past the window", long_stretch(1)},
        {"period 5 stretch past the window", long_stretch(5)},
        {"period 8 stretch past the window", long_stretch(8)},
        {"white rows 1275x60", white_rows(1275, 60)},
    };
}

// ---------------------------------------------------------------- reading our blocks

struct bit_reader {
    const uint8_t* p;
    size_t n;
    size_t pos = 0;
    uint64_t buf = 0;
    int cnt = 0;
    bool bad = false;
    int bits(int need) {
        while (cnt < need) {
            if (pos >= n) {
                bad = true;
                return 0;
            }
            buf |= static_cast<uint64_t>(p[pos++]) << cnt;
            cnt += 8;
        }
        int v = static_cast<int>(buf & ((1u << need) - 1));
        buf >>= need;
        cnt -= need;
        return v;
    }
};

// Canonical Huffman decoding table, as in puff.
struct huffman {
    int count[16];
    int symbol[320];
};

// False unless the lengths form a complete prefix code.
bool construct(huffman& h, const int* len, int n) {
    std::memset(h.count, 0, sizeof h.count);
    for (int i = 0; i < n; i++) h.count[len[i]]++;
    int left = 1;
    for (int l = 1; l < 16; l++) {
        left = 2 * left - h.count[l];
        if (left < 0) return false;
    }
    int offs[16] = {0};
    for (int l = 1; l < 15; l++) offs[l + 1] = offs[l] + h.count[l];
    for (int i = 0; i < n; i++)
        if (len[i]) h.symbol[offs[len[i]]++] = i;
    return left == 0;
}

int decode(bit_reader& s, const huffman& h) {
    int code = 0, first = 0, index = 0;
    for (int l = 1; l < 16; l++) {
        code |= s.bits(1);
        int count = h.count[l];
        if (code - count < first) return h.symbol[index + (code - first)];
        index += count;
        first += count;
        first <<= 1;
        code <<= 1;
    }
    return -1;
}

const int LBASE[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const int LEXT[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const int DBASE[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                       193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const int DEXT[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

struct sym {
    int len;  // 0: literal
    int val;  // the byte, or the distance
    bool operator==(const sym&) const = default;
};

struct block_info {
    int final = 0, type = 0, hlit = 0, hdist = 0, hclen = 0;
    std::vector<int> dist_lens;
    std::vector<sym> syms;
    size_t out_len = 0;  // bytes this block produces
};

// Reads a zlib stream made only of dynamic blocks. False on anything else.
bool read_blocks(const bytes& z, std::vector<block_info>& blocks) {
    if (z.size() < 6 || z[0] != 0x78 || z[1] != 0x01) return false;
    bit_reader s{z.data() + 2, z.size() - 6};
    static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    block_info b;
    do {
        b = block_info{};
        b.final = s.bits(1);
        b.type = s.bits(2);
        if (b.type != 2) return false;
        b.hlit = s.bits(5);
        b.hdist = s.bits(5);
        b.hclen = s.bits(4);
        int nlen = b.hlit + 257, ndist = b.hdist + 1;
        int lengths[320] = {0};
        for (int i = 0; i < b.hclen + 4; i++) lengths[order[i]] = s.bits(3);
        huffman lencode, distcode;
        if (!construct(lencode, lengths, 19)) return false;
        int idx = 0;
        std::memset(lengths, 0, sizeof lengths);
        while (idx < nlen + ndist) {
            int c = decode(s, lencode);
            if (c < 0 || s.bad) return false;
            if (c < 16) {
                lengths[idx++] = c;
                continue;
            }
            int rep = 0, val = 0;
            if (c == 16) {
                if (idx == 0) return false;
                val = lengths[idx - 1];
                rep = 3 + s.bits(2);
            } else if (c == 17) {
                rep = 3 + s.bits(3);
            } else {
                rep = 11 + s.bits(7);
            }
            if (idx + rep > nlen + ndist) return false;
            while (rep--) lengths[idx++] = val;
        }
        b.dist_lens.assign(lengths + nlen, lengths + nlen + ndist);
        if (!construct(lencode, lengths, nlen) || !construct(distcode, lengths + nlen, ndist)) return false;
        for (;;) {
            int c = decode(s, lencode);
            if (c < 0 || s.bad) return false;
            if (c < 256) {
                b.syms.push_back({0, c});
                b.out_len++;
            } else if (c == 256) {
                break;
            } else {
                c -= 257;
                if (c >= 29) return false;
                int len = LBASE[c] + s.bits(LEXT[c]);
                int d = decode(s, distcode);
                if (d < 0 || d >= 30) return false;
                b.syms.push_back({len, DBASE[d] + s.bits(DEXT[d])});
                b.out_len += len;
            }
        }
        blocks.push_back(b);
    } while (!b.final && !s.bad);
    // The trailer starts on the next byte boundary and ends the stream.
    return !s.bad && s.pos == s.n;
}

// The greedy parse written out plainly: hash chains of at most 128
// candidates within the block, byte-by-byte match lengths.
std::vector<sym> reference_parse(const uint8_t* b, int len) {
    std::vector<int> head(32768, 0), prev(32768, 0);
    std::vector<sym> out;
    int p = 0;
    while (p < len) {
        int step = 1;
        if (p + 3 > len) {
            out.push_back({0, b[p]});
        } else {
            int h = ((b[p] * 31 + b[p + 1]) * 31 + b[p + 2]) % 32768;
            int limit = p <= 32767 ? 0 : p - 32768;
            int best = 0, dist = 0;
            int cand = head[h];
            for (int tries = 0; tries < 128 && cand > limit; tries++) {
                if (b[cand] == b[p] && b[cand + 1] == b[p + 1] && b[cand + 2] == b[p + 2]) {
                    int max = len - p < 258 ? len - p : 258;
                    int l = 0;
                    while (l < max && b[cand + l] == b[p + l]) l++;
                    if (l > best && l > 2) {
                        best = l;
                        dist = p - cand;
                        if (l == 258) break;
                    }
                }
                cand = prev[cand % 32768];
            }
            if (best >= 3) {
                out.push_back({best, dist});
                step = best;
            } else {
                out.push_back({0, b[p]});
            }
        }
        for (int q = p; q < p + step; q++) {
            if (q + 3 > len) break;
            int h = ((b[q] * 31 + b[q + 1]) * 31 + b[q + 2]) % 32768;
            prev[q % 32768] = head[h];
            head[h] = q;
        }
        p += step;
    }
    return out;
}

uint32_t be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

// ---------------------------------------------------------------- tests

TEST(Deflate, EmptyInputIsOneBlockWithOnlyEndOfBlock) {
    const bytes want = {0x78, 0x01, 0x05, 0xC1, 0x81, 0x00, 0x00, 0x00, 0x00,
                        0x00, 0x10, 0xFF, 0xD5, 0x08, 0x00, 0x00, 0x00, 0x01};
    EXPECT_EQ(deflate({}), want);
}

TEST(Deflate, ZlibRestoresEveryInputAndItsAdler32) {
    for (const auto& row : corpus()) {
        SCOPED_TRACE(row.name);
        bytes z = deflate(row.data);
        ASSERT_GE(z.size(), 6u);
        EXPECT_EQ(z[0], 0x78);
        EXPECT_EQ(z[1], 0x01);
        bytes back(row.data.size() + 1);
        uLongf back_len = back.size();
        uLong src_len = z.size();
        ASSERT_EQ(uncompress2(back.data(), &back_len, z.data(), &src_len), Z_OK);
        EXPECT_EQ(src_len, z.size());  // nothing after the trailer
        ASSERT_EQ(back_len, row.data.size());
        EXPECT_TRUE(std::equal(row.data.begin(), row.data.end(), back.begin()));
        uint32_t a = static_cast<uint32_t>(adler32(1, row.data.data(), static_cast<uInt>(row.data.size())));
        EXPECT_EQ(be32(&z[z.size() - 4]), a);
    }
}

TEST(Deflate, InputIsCutInto64KiBBlocks) {
    struct row {
        const char* name;
        size_t size;
        std::vector<size_t> blocks;  // bytes produced by each block
    } rows[] = {
        // An empty input still has its one final block.
        {"empty", 0, {0}},
        {"65535 bytes", 65535, {65535}},
        // Exactly one full block, final.
        {"65536 bytes", 65536, {65536}},
        // One byte over: a second block holding one literal.
        {"65537 bytes", 65537, {65536, 1}},
        {"three blocks and a bit", 3 * 65536 + 5, {65536, 65536, 65536, 5}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<block_info> blocks;
        ASSERT_TRUE(read_blocks(deflate(text(r.size)), blocks));
        ASSERT_EQ(blocks.size(), r.blocks.size());
        for (size_t i = 0; i < blocks.size(); i++) {
            EXPECT_EQ(blocks[i].out_len, r.blocks[i]);
            EXPECT_EQ(blocks[i].final, i + 1 == blocks.size());
        }
        if (r.size == 65537) {
            EXPECT_EQ(blocks[1].syms, (std::vector<sym>{{0, text(65537)[65536]}}));
        }
    }
}

TEST(Deflate, RunOf600EqualBytesIsTwoLiteralsThenMatchesAtDistanceOne) {
    std::vector<block_info> blocks;
    ASSERT_TRUE(read_blocks(deflate(bytes(600, 0xAB)), blocks));
    ASSERT_EQ(blocks.size(), 1u);
    // Position 0 is no match source, so position 1 finds no candidate.
    std::vector<sym> want = {{0, 0xAB}, {0, 0xAB}, {258, 1}, {258, 1}, {82, 1}};
    EXPECT_EQ(blocks[0].syms, want);
}

TEST(Deflate, BlockWithoutMatchesStillHasTwoDistanceCodes) {
    bytes in;
    for (int i = 0; i < 256; i++) in.push_back(static_cast<uint8_t>(i));
    std::vector<block_info> blocks;
    ASSERT_TRUE(read_blocks(deflate(in), blocks));
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].hdist, 1);
    EXPECT_EQ(blocks[0].dist_lens, (std::vector<int>{1, 1}));
    EXPECT_EQ(blocks[0].syms.size(), 256u);
    for (const auto& s : blocks[0].syms) EXPECT_EQ(s.len, 0);
}

TEST(Deflate, MatchesReachBack32767BytesAtMost) {
    std::vector<block_info> blocks;
    ASSERT_TRUE(read_blocks(deflate(window_edges()), blocks));
    ASSERT_EQ(blocks.size(), 1u);
    bool reached = false;
    for (const auto& s : blocks[0].syms) {
        EXPECT_LE(s.val, s.len ? 32767 : 255);
        if (s.len == 24 && s.val == 32767) reached = true;
    }
    EXPECT_TRUE(reached);
}

// Every block of our stream carries the plain greedy parse of its bytes.
void expect_reference_parse(const bytes& in) {
    std::vector<block_info> blocks;
    ASSERT_TRUE(read_blocks(deflate(in), blocks));
    size_t pos = 0;
    for (size_t i = 0; i < blocks.size(); i++) {
        SCOPED_TRACE("block " + std::to_string(i));
        int len = static_cast<int>(blocks[i].out_len);
        ASSERT_LE(pos + len, in.size());
        EXPECT_TRUE(blocks[i].syms == reference_parse(in.data() + pos, len));
        pos += len;
    }
    EXPECT_EQ(pos, in.size());
}

TEST(Deflate, ParseEqualsPlainGreedyParseOfEachBlock) {
    for (const auto& row : corpus()) {
        SCOPED_TRACE(row.name);
        expect_reference_parse(row.data);
    }
}

// A random page plane: filtered RGBA rows built from pieces a renderer
// makes (white, flat colours, glyph-like ink, pixel patterns of period 1 to
// 8 bytes, copies of the row above, noise) in random lengths, so that runs
// of one hash, short periods and long matches meet at every offset, also
// across the 32 KiB window and the 64 KiB block edges.
bytes random_plane(uint32_t seed) {
    lcg r{seed};
    int w = 40 + static_cast<int>(r.next() % 400), h = 20 + static_cast<int>(r.next() % 200);
    size_t stride = 1 + 4 * static_cast<size_t>(w);
    bytes b;
    for (int y = 0; y < h; y++) {
        size_t row = b.size();
        b.push_back(0);
        while (b.size() < row + stride) {
            size_t n = 1 + r.next() % (r.next() % 4 == 0 ? 600 : 24);
            uint32_t kind = r.next() % 6;
            uint8_t unit[8];
            int d = 1 + static_cast<int>(r.next() % 8);
            for (auto& u : unit) u = r.next() % 3 == 0 ? 255 : static_cast<uint8_t>(r.next());
            for (size_t k = 0; k < n && b.size() < row + stride; k++) {
                size_t at = b.size();
                uint8_t v = kind == 0   ? 255                                               // white
                            : kind == 1 ? ((at - row) % 4 == 0 ? 255 : 0)                    // ink
                            : kind == 2 ? unit[k % d]                                        // period d
                            : kind == 3 && y > 0 ? b[at - stride]                            // row above
                            : kind == 4 ? unit[0]                                            // flat
                                        : static_cast<uint8_t>(r.next());                    // noise
                b.push_back(v);
            }
        }
        b.resize(row + stride);
    }
    return b;
}

// Each plane alone, and after rows of text, which make the compressor
// take up its long chains for the plane's blocks (glyph_rows, below).
bytes glyph_rows(int rows, uint32_t seed);

TEST(Deflate, ParseEqualsPlainGreedyParseOnRandomPlanes) {
    for (uint32_t seed = 1; seed <= 24; seed++) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        expect_reference_parse(random_plane(seed));
        bytes after_text = glyph_rows(16, seed);
        append(after_text, random_plane(seed));
        expect_reference_parse(after_text);
    }
}

// Rows of a text page at 150 dpi (1275 RGBA pixels after a 0 filter byte):
// white, with lines of black glyphs from a small font of random strokes,
// so that most positions have many candidates sharing fifteen bytes and
// more (the matches the long chains find).
bytes glyph_rows(int rows, uint32_t seed) {
    constexpr int W = 1275, GW = 11, GH = 15, NG = 40;
    lcg r{seed};
    std::vector<std::array<uint16_t, GH>> font(NG);  // one bit per glyph column
    for (auto& g : font)
        for (auto& row : g) row = static_cast<uint16_t>(r.next() % 3 == 0 ? r.next() & 0x7FF : 0);
    bytes b;
    for (int y = 0; y < rows; y++) {
        b.push_back(0);
        bytes row(4 * W, 0xFF);
        int gy = y % 26;
        lcg line{seed * 977 + static_cast<uint32_t>(y / 26)};  // the glyphs of this text line
        for (int x = 40; gy < GH && x + GW < W - 40; x += GW + (line.next() % 5 == 0 ? 7 : 0)) {
            uint16_t bits = font[line.next() % NG][gy];
            for (int gx = 0; gx < GW; gx++)
                if (bits >> gx & 1) row[4 * (x + gx)] = row[4 * (x + gx) + 1] = row[4 * (x + gx) + 2] = 0;
        }
        append(b, row);
    }
    return b;
}

// Stretches of fifteen bytes that all share one fifteen-byte hash (the
// compressor's polynomial in 31 modulo 2^15: three bytes in the middle are
// solved for) and start with n different three-byte prefixes, then
// probes: stretches with the same hash and an earlier prefix. A probe's
// long chain is crowded with positions that share the hash but not the
// bytes, which the long walk passes over.
bytes long_hash_collisions(int n, int probes) {
    lcg r{59};
    uint32_t inv = 1;  // the inverse of 31^6 modulo 2^15, the weight of bytes 6-8
    for (uint32_t pw = 1, k = 0; k < 6; k++) pw = pw * 31 % 32768, inv = k == 5 ? pw : inv;
    for (uint32_t x = 1; x < 32768; x += 2)
        if (x * inv % 32768 == 1) {
            inv = x;
            break;
        }
    bytes b;
    for (int i = 0; i < n + probes; i++) {
        uint8_t c[15];
        int id = i < n ? i : static_cast<int>(r.next() % static_cast<uint32_t>(n));
        c[0] = static_cast<uint8_t>(0xA0 + id / 256);
        c[1] = static_cast<uint8_t>(id % 256);
        c[2] = 0x5C;
        for (int k = 3; k < 15; k++) c[k] = static_cast<uint8_t>(r.next());
        uint32_t sum = 0, pw = 1;
        for (int k = 14; k >= 0; k--, pw = pw * 31 % 32768)
            if (k < 6 || k > 8) sum = (sum + c[k] * pw) % 32768;
        // c6 * 961 + c7 * 31 + c8, plus a random multiple of 2^15
        uint32_t rest = (0x1234 + 32768 - sum) % 32768 * inv % 32768 + 32768 * (r.next() % 7);
        c[6] = static_cast<uint8_t>(rest / 961);
        c[7] = static_cast<uint8_t>(rest % 961 / 31);
        c[8] = static_cast<uint8_t>(rest % 31);
        b.insert(b.end(), c, c + 15);
    }
    return b;
}

// The parse on the inputs the long chains meet: text rows, text beside
// photograph-like rows within one block (the long chains are dropped and
// taken up again), crowded long chains, and stretches of short period whose
// phases share a fifteen-byte hash (they go into the long chains one by
// one).
TEST(Deflate, ParseEqualsPlainGreedyParseWhereLongChainsWork) {
    auto mixed = [](uint32_t seed) {
        bytes b = glyph_rows(6, seed);
        append(b, photo(300, 20));
        append(b, glyph_rows(12, seed + 1));
        append(b, random_bytes(3000, seed));
        append(b, glyph_rows(20, seed + 2));
        return b;
    };
    bytes periodic;
    const std::vector<bytes> units = {
        {129, 250, 162, 196}, {100, 136, 222, 55, 186}, {114, 9, 17, 152, 97, 13}, {110, 122, 14, 200, 106, 223, 104, 113}};
    for (int len : {20, 40, 300, 900})
        for (const bytes& u : units) {
            append(periodic, glyph_rows(1, 5));
            append(periodic, repeat(u, static_cast<size_t>(len)));
        }
    bytes crowded = long_hash_collisions(700, 20);
    append(crowded, glyph_rows(8, 3));
    struct row {
        const char* name;
        bytes data;
    } rows[] = {
        {"text rows", glyph_rows(60, 1)},
        // Text, photograph, text, noise, text: the chains go and come back.
        {"mixed rows, seed 1", mixed(1)},
        {"mixed rows, seed 2", mixed(2)},
        {"crowded long chains", crowded},
        {"periods whose phases share a long hash", periodic},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        expect_reference_parse(r.data);
    }
}

// Rows of an anti-aliased text page at 150 dpi: glyphs of random strokes
// whose pixels beside the ink take a grey level of their glyph (coverage
// in sixteenths), so that runs of white end in greys of every level and
// most matches are a few pixels long.
bytes grey_edge_rows(int rows, uint32_t seed) {
    constexpr int W = 1275, GW = 11, GH = 15, NG = 40;
    lcg r{seed};
    struct glyph {
        std::array<uint16_t, GH> ink;  // one bit per glyph column
        uint8_t edge;                  // the grey beside the ink
    };
    std::vector<glyph> font(NG);
    for (auto& g : font) {
        for (auto& row : g.ink) row = static_cast<uint16_t>(r.next() % 3 == 0 ? r.next() & 0x3FE : 0);
        g.edge = static_cast<uint8_t>(255 - (1 + r.next() % 15) * 255 / 16);
    }
    bytes b;
    for (int y = 0; y < rows; y++) {
        b.push_back(0);
        bytes row(4 * W, 0xFF);
        int gy = y % 26;
        lcg line{seed * 977 + static_cast<uint32_t>(y / 26)};  // the glyphs of this text line
        for (int x = 40; gy < GH && x + GW < W - 40; x += GW + (line.next() % 5 == 0 ? 7 : 0)) {
            const glyph& g = font[line.next() % NG];
            uint16_t bits = g.ink[gy], edge = static_cast<uint16_t>((bits << 1 | bits >> 1) & ~bits);
            for (int gx = 0; gx < GW; gx++) {
                uint8_t v = bits >> gx & 1 ? 0 : edge >> gx & 1 ? g.edge : 0xFF;
                row[4 * (x + gx)] = row[4 * (x + gx) + 1] = row[4 * (x + gx) + 2] = v;
            }
        }
        append(b, row);
    }
    return b;
}

// Runs of one byte (white or black) of lengths around the cases of a run
// met down a chain: shorter than, as long as and longer than the run at
// the parse position, up to 258 and past it; each ends in the start of one
// of three tails, two of which share four bytes, so that runs that end
// together go on matching.
bytes one_byte_runs(uint32_t seed) {
    lcg r{seed};
    const bytes tails[] = {{0x80, 0x80, 0x80, 0xFF, 0x10}, {0x80, 0x80, 0x80, 0xFF, 0x11}, {0x81, 0x00, 0x00, 0xFF, 0xFE}};
    const int lens[] = {1, 2, 3, 4, 5, 8, 12, 13, 40, 127, 128, 129, 255, 256, 257, 258, 259, 300};
    bytes b;
    while (b.size() < 150000) {
        uint8_t v = r.next() % 4 == 0 ? 0x00 : 0xFF;
        b.insert(b.end(), static_cast<size_t>(lens[r.next() % std::size(lens)]), v);
        const bytes& t = tails[r.next() % std::size(tails)];
        b.insert(b.end(), t.begin(), t.begin() + 1 + r.next() % t.size());
    }
    return b;
}

// The parse where chains run down runs of one byte elsewhere in the
// window, which the walk takes whole: anti-aliased text and runs of
// chosen lengths.
TEST(Deflate, ParseEqualsPlainGreedyParseWhereChainsCrossRuns) {
    bytes text_then_grey = glyph_rows(30, 4);
    append(text_then_grey, grey_edge_rows(60, 4));
    struct row {
        const char* name;
        bytes data;
    } rows[] = {
        {"grey-edged text rows, seed 1", grey_edge_rows(80, 1)},
        {"grey-edged text rows, seed 2", grey_edge_rows(80, 2)},
        // The long chains are kept from the text into the grey rows.
        {"text rows, then grey-edged ones", text_then_grey},
        {"runs of one byte, seed 1", one_byte_runs(1)},
        {"runs of one byte, seed 2", one_byte_runs(2)},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        expect_reference_parse(r.data);
    }
}

// Hands out copies of an input one block at a time, into a buffer that
// the next request overwrites, and records the requests.
struct block_source {
    const bytes* in;
    int fail_at;  // request number that fails, -1 for none
    std::vector<std::pair<uint64_t, uint64_t>> calls;
    bytes buf = bytes(65536);
};

const uint8_t* fetch_copy(void* ctx, uint64_t pos, uint64_t len) {
    auto* s = static_cast<block_source*>(ctx);
    if (static_cast<int>(s->calls.size()) == s->fail_at) return nullptr;
    s->calls.push_back({pos, len});
    std::fill(s->buf.begin(), s->buf.end(), 0xA5);
    std::copy(s->in->begin() + static_cast<ptrdiff_t>(pos), s->in->begin() + static_cast<ptrdiff_t>(pos + len),
              s->buf.begin());
    return s->buf.data();
}

TEST(Deflate, BlockSourceGivesTheSameStream) {
    struct row {
        const char* name;
        bytes data;
        uint64_t head, tail;
    } rows[] = {
        // An empty input asks for nothing.
        {"empty", {}, 0, 0},
        {"one byte", {0x42}, 41, 16},
        {"text 65536", text(65536), 0, 0},
        {"text 150000 with room around", text(150000), 41, 16},
        {"runs 200000, odd room", runs(200000), 3, 1000},
        {"white rows", white_rows(700, 90), 41, 16},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        block_source src{&r.data, -1, {}};
        uint8_t* out = nullptr;
        uint64_t len = 0;
        ASSERT_EQ(sorvane::sx_deflate_blocks(r.data.size(), fetch_copy, &src, r.head, r.tail, &out, &len), 0);
        bytes got(out + r.head, out + r.head + len);
        // The room behind the stream is there to be written.
        std::memset(out + r.head + len, 0, r.tail);
        std::memset(out, 0, r.head);
        std::free(out);
        EXPECT_EQ(got, deflate(r.data));
        uint64_t pos = 0;
        for (const auto& [at, n] : src.calls) {
            EXPECT_EQ(at, pos);
            EXPECT_EQ(n, std::min<uint64_t>(65536, r.data.size() - pos));
            pos += n;
        }
        EXPECT_EQ(pos, r.data.size());
    }
}

TEST(Deflate, FailingBlockSourceFailsTheStream) {
    bytes in = text(150000);
    for (int fail_at : {0, 1, 2}) {
        SCOPED_TRACE(fail_at);
        block_source src{&in, fail_at, {}};
        uint8_t* out = reinterpret_cast<uint8_t*>(&src);
        uint64_t len = 99;
        EXPECT_EQ(sorvane::sx_deflate_blocks(in.size(), fetch_copy, &src, 8, 8, &out, &len), -1);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(len, 0u);
    }
}

// The Adler-32 trailer at every length up to 100 and around the 16-byte
// steps and 5552-byte chunks of its sums, on the bytes that make its sums
// largest.
TEST(Deflate, Adler32AtEveryCut) {
    std::vector<size_t> lens;
    for (size_t n = 0; n <= 100; n++) lens.push_back(n);
    for (size_t n : {5551, 5552, 5553, 5552 * 2 - 1, 5552 * 2, 5552 * 2 + 17, 65536 + 5552, 200001}) lens.push_back(n);
    for (uint8_t fill : {0x00, 0xFF}) {
        for (size_t n : lens) {
            SCOPED_TRACE(std::to_string(n) + " bytes of " + std::to_string(fill));
            bytes in = fill ? bytes(n, 0xFF) : random_bytes(n, static_cast<uint32_t>(n));
            bytes z = deflate(in);
            ASSERT_GE(z.size(), 6u);
            uint32_t want = static_cast<uint32_t>(adler32(1, in.data(), static_cast<uInt>(in.size())));
            EXPECT_EQ(be32(&z[z.size() - 4]), want);
        }
    }
}

// Checksums of the output of the plain implementation: any speed-up must
// leave every byte as it was.
TEST(Deflate, OutputBytesAreStable) {
    struct golden {
        const char* name;
        uint64_t len;
        uint32_t crc;
    } want[] = {
        {"empty", 18, 0x8c2f3036},
        {"one byte", 19, 0x769cb374},
        {"two bytes", 20, 0x9bb1a01c},
        {"three equal bytes", 19, 0x4337a5e6},
        {"text 65535", 10486, 0xbb6fbd31},
        {"text 65536", 10486, 0x09259f7d},
        {"text 65537", 10499, 0x4abd9f70},
        {"random 100000", 100135, 0xd24d2f48},
        {"text 150000", 24183, 0x2a37a411},
        {"runs 200000", 2084, 0x24848886},
        {"two letters 40000", 6384, 0x1919762d},
        {"skewed 70000", 23268, 0x0176d16b},
        {"page 400x300", 35687, 0x904f78f3},
        {"photo 200x150", 85153, 0x27f28ccf},
        {"window edges", 65598, 0xc78504fd},
        {"600 equal bytes", 24, 0x762e95a1},
        {"periods 1 to 300", 43836, 0x9685d555},
        {"periods with colliding hashes", 148, 0x9ca824e8},
        {"run lengths around 258", 139, 0x1177e78a},
        {"run of 65536", 84, 0xe9cb539a},
        {"period 4 over 60000", 88, 0xecd8f24a},
        {"period 1 stretch past the window", 31280, 0xfcdb5089},
        {"period 5 stretch past the window", 31300, 0xff8e694e},
        {"period 8 stretch past the window", 31300, 0x86f6a210},
        {"white rows 1275x60", 1064, 0x81743d4f},
    };
    std::vector<corpus_row> rows = corpus();
    ASSERT_EQ(std::size(want), rows.size());
    for (size_t i = 0; i < rows.size(); i++) {
        SCOPED_TRACE(rows[i].name);
        bytes z = deflate(rows[i].data);
        uint32_t crc = static_cast<uint32_t>(crc32(0, z.data(), static_cast<uInt>(z.size())));
        EXPECT_STREQ(want[i].name, rows[i].name);
        EXPECT_EQ(z.size(), want[i].len);
        EXPECT_EQ(crc, want[i].crc) << std::hex << crc;
    }
}

}  // namespace
