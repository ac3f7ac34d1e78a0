// Document-stream inflater against real zlib: zlib's compressor at every
// level, strategy and window size feeds our decoder, zlib's decoder judges
// damaged streams, and hand-built streams pin the edge cases of the format.
// Also the PNG row unfilter and the replay of tests/hostile/inflate/.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "filters/filters.h"

using sorvane::inflate_decompress;
using sorvane::inflate_png_unfilter;
using bytes = std::vector<uint8_t>;

namespace {

uint32_t next_rand(uint32_t& s) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

bytes random_data(size_t n, uint32_t seed) {
    bytes b(n);
    for (auto& c : b) c = uint8_t(next_rand(seed) >> 24);
    return b;
}

// Words and line breaks: dynamic blocks full of matches.
bytes text_data(size_t n, uint32_t seed) {
    static const char* words[] = {"stream", "endobj", "0 0 1 rg", "BT", "ET", "/F1 12 Tf", "re f",
                                  "q", "Q", "cm", "the", "page", "of", "content", "(Hello) Tj"};
    bytes b;
    while (b.size() < n) {
        const char* w = words[next_rand(seed) % 15];
        b.insert(b.end(), w, w + std::strlen(w));
        b.push_back(next_rand(seed) % 7 == 0 ? '\n' : ' ');
    }
    b.resize(n);
    return b;
}

// Runs of one byte, 1 to 300 long: short distances and long lengths.
bytes run_data(size_t n, uint32_t seed) {
    bytes b;
    while (b.size() < n) b.insert(b.end(), 1 + next_rand(seed) % 300, uint8_t(next_rand(seed)));
    b.resize(n);
    return b;
}

bytes zlib_compress(const bytes& in, int level, int strategy = Z_DEFAULT_STRATEGY, int window = 15) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, window, 8, strategy), Z_OK);
    bytes out(deflateBound(&z, uLong(in.size())) + 16);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = uInt(in.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Our decoder into a buffer of cap bytes. Caps above 256 MiB are only given
// with streams that produce little, and get a 1 MiB buffer.
struct decoded {
    int result;
    bytes out;
};
decoded ours(const bytes& src, int64_t cap) {
    bytes dst(size_t(cap > (int64_t(1) << 28) ? 1 << 20 : std::max<int64_t>(cap, 0)));
    int64_t n = -7;
    int r = inflate_decompress(src.data(), int64_t(src.size()), dst.data(), cap, &n);
    if (r != 0) {
        EXPECT_EQ(n, 0) << "out_len is only set on success";
    }
    EXPECT_TRUE(n >= 0 && n <= std::max<int64_t>(cap, 0));
    dst.resize(size_t(std::max<int64_t>(n, 0)));
    return {r, dst};
}

// Fixed-code blocks by hand: bits go in least-significant first, Huffman
// codes top bit first.
struct bit_writer {
    bytes out{0x78, 0x01};
    int used = 8;  // bits used in out.back()

    void put(uint32_t v, int n) {
        for (int i = 0; i < n; i++) {
            if (used == 8) {
                out.push_back(0);
                used = 0;
            }
            out.back() |= uint8_t(((v >> i) & 1) << used++);
        }
    }
    void code(uint32_t c, int n) {
        for (int i = n - 1; i >= 0; i--) put((c >> i) & 1, 1);
    }
    void fixed_symbol(int sym) {
        if (sym < 144) code(0x30 + sym, 8);
        else if (sym < 256) code(0x190 + sym - 144, 9);
        else if (sym < 280) code(sym - 256, 7);
        else code(0xc0 + sym - 280, 8);
    }
    void adler(const bytes& data) {
        uLong a = adler32(adler32(0, nullptr, 0), data.data(), uInt(data.size()));
        for (int k = 3; k >= 0; k--) out.push_back(uint8_t(a >> (8 * k)));
    }
};

TEST(inflate_zlib, levels_and_strategies) {
    const struct {
        const char* name;
        bytes data;
    } inputs[] = {
        {"random", random_data(20000, 1)},
        {"text", text_data(70000, 2)},
        {"runs", run_data(70000, 3)},
        {"empty", {}},
    };
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    for (const auto& in : inputs) {
        for (int strategy : strategies) {
            for (int level = 0; level <= 9; level++) {
                SCOPED_TRACE(std::string(in.name) + " strategy " + std::to_string(strategy) + " level " +
                             std::to_string(level));
                decoded d = ours(zlib_compress(in.data, level, strategy), int64_t(in.data.size()));
                ASSERT_EQ(d.result, 0);
                ASSERT_TRUE(d.out == in.data);
            }
        }
    }
}

TEST(inflate_zlib, window_sizes_and_large_input) {
    bytes text = text_data(200000, 4);
    for (int window = 9; window <= 15; window++) {
        for (int level : {1, 6, 9}) {
            SCOPED_TRACE("window " + std::to_string(window) + " level " + std::to_string(level));
            decoded d = ours(zlib_compress(text, level, Z_DEFAULT_STRATEGY, window), int64_t(text.size()));
            ASSERT_EQ(d.result, 0);
            ASSERT_TRUE(d.out == text);
        }
    }
    // Several megabytes of mixed data: many blocks, full 32 KiB distances,
    // and the byte-wise refill near the end of the input.
    bytes large;
    for (uint32_t k = 0; k < 12; k++) {
        bytes part = k % 3 == 0 ? random_data(100000, k + 10) : k % 3 == 1 ? text_data(300000, k) : run_data(200000, k);
        large.insert(large.end(), part.begin(), part.end());
    }
    decoded d = ours(zlib_compress(large, 6), int64_t(large.size()) + 100);
    ASSERT_EQ(d.result, 0);
    ASSERT_TRUE(d.out == large);
}

TEST(inflate_edges, table) {
    bytes text = text_data(5000, 5);
    std::string text_s(text.begin(), text.end());
    bytes z = zlib_compress(text, 6);
    bytes z_stored = zlib_compress(text, 0);
    auto with_header = [&](uint8_t a, uint8_t b) {
        bytes c = z;
        c[0] = a;
        c[1] = b;
        return c;
    };
    bytes cut(z.begin(), z.begin() + z.size() / 2);
    bytes trailer_junk = z;
    std::fill(trailer_junk.end() - 4, trailer_junk.end(), 0);
    trailer_junk.insert(trailer_junk.end(), {1, 2, 3});
    bytes raw = zlib_compress(text, 6, Z_DEFAULT_STRATEGY, -15);

    bit_writer run258;  // 'a', then length 258 at distance 1
    run258.put(1, 1);
    run258.put(1, 2);
    run258.fixed_symbol('a');
    run258.fixed_symbol(285);
    run258.code(0, 5);
    run258.fixed_symbol(256);
    run258.adler(bytes(259, 'a'));

    bit_writer too_far;  // 'a', then length 3 at distance 2
    too_far.put(1, 1);
    too_far.put(1, 2);
    too_far.fixed_symbol('a');
    too_far.fixed_symbol(257);
    too_far.code(1, 5);

    bit_writer len286;  // 'a', then the unused length symbol 286
    len286.put(1, 1);
    len286.put(1, 2);
    len286.fixed_symbol('a');
    len286.fixed_symbol(286);
    len286.put(0, 16);

    bit_writer dist30;  // 'a', length 3, then the unused distance symbol 30
    dist30.put(1, 1);
    dist30.put(1, 2);
    dist30.fixed_symbol('a');
    dist30.fixed_symbol(257);
    dist30.code(30, 5);
    bytes dist30_short = dist30.out;  // input ends inside the 15-bit search
    dist30.put(0, 16);

    const bytes stored_abc = {0x78, 0x01, 0x00, 0x03, 0x00, 0xfc, 0xff, 'a', 'b', 'c'};
    auto after_abc = [&](std::initializer_list<uint8_t> tail) {
        bytes b = stored_abc;
        b.insert(b.end(), tail);
        return b;
    };

    const struct {
        const char* name;
        bytes src;
        int64_t cap;
        int result;
        std::string out;
    } rows[] = {
        // zlib's stream of no bytes: one empty fixed block
        {"empty input", zlib_compress({}, 6), 16, 0, ""},
        // output exactly fills dst
        {"dst_cap equal to the output", z, int64_t(text.size()), 0, text_s},
        // one byte more than dst holds, through codes and through a stored block
        {"dst_cap one short", z, int64_t(text.size()) - 1, -1, ""},
        {"dst_cap one short, stored", z_stored, int64_t(text.size()) - 1, -1, ""},
        // input ends in the middle of the data
        {"truncated stream", cut, 1 << 20, -1, ""},
        // window size and check bits are not examined
        {"header 78 9C", with_header(0x78, 0x9c), 1 << 20, 0, text_s},
        {"header 08 00", with_header(0x08, 0x00), 1 << 20, 0, text_s},
        // method 9; preset dictionary
        {"header 79 9C", with_header(0x79, 0x9c), 1 << 20, -1, ""},
        {"header 78 BC", with_header(0x78, 0xbc), 1 << 20, -1, ""},
        // raw DEFLATE: a final dynamic block starts with low bits 101, no method 8
        {"raw deflate", raw, 1 << 20, -1, ""},
        {"no input", {}, 16, -1, ""},
        {"one byte", {0x78}, 16, -1, ""},
        // the largest buffer taken, and one byte more
        {"dst_cap 2^30", z, int64_t(1) << 30, 0, text_s},
        {"dst_cap 2^30 + 1", z, (int64_t(1) << 30) + 1, -1, ""},
        {"dst_cap negative", z, -1, -1, ""},
        // an overlapping copy repeats the pattern
        {"distance 1 length 258", run258.out, 300, 0, std::string(259, 'a')},
        // damage keeps the bytes decoded before it
        {"distance beyond the output", too_far.out, 300, 0, "a"},
        {"length symbol 286", len286.out, 300, 0, "a"},
        {"distance symbol 30", dist30.out, 300, 0, "a"},
        {"distance symbol 30, input ends", dist30_short, 300, -1, ""},
        {"stored NLEN mismatch", after_abc({0x01, 0x02, 0x00, 0x00, 0x00, 'x', 'y'}), 300, 0, "abc"},
        {"block type 3", after_abc({0x07}), 300, 0, "abc"},
        // stored block runs out: in its header, in its bytes, no final block
        {"stored header cut", after_abc({0x01, 0x02, 0x00}), 300, -1, ""},
        {"stored bytes cut", after_abc({0x01, 0x03, 0x00, 0xfc, 0xff, 'x'}), 300, -1, ""},
        {"no final block", stored_abc, 300, -1, ""},
        // empty final stored block
        {"stored zero length", after_abc({0x01, 0x00, 0x00, 0xff, 0xff}), 3, 0, "abc"},
        // the Adler-32 trailer and bytes after it are not read
        {"bad Adler-32 and junk", trailer_junk, 1 << 20, 0, text_s},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        decoded d = ours(row.src, row.cap);
        EXPECT_EQ(d.result, row.result);
        if (row.result == 0) {
            EXPECT_EQ(std::string(d.out.begin(), d.out.end()), row.out);
        }
    }
    // The hand-built streams that zlib finishes agree with zlib.
    bytes zout(300);
    uLongf zn = uLongf(zout.size());
    ASSERT_EQ(uncompress(zout.data(), &zn, run258.out.data(), uLong(run258.out.size())), Z_OK);
    EXPECT_EQ(std::string(zout.begin(), zout.begin() + long(zn)), std::string(259, 'a'));
}

// zlib's verdict on a stream: the bytes it produced and whether it stopped
// at invalid data.
struct zlib_result {
    int code;
    bytes out;
};
zlib_result zlib_inflate(const bytes& src, size_t cap) {
    z_stream z{};
    inflateInit(&z);
    bytes out(cap);
    z.next_in = const_cast<Bytef*>(src.data());
    z.avail_in = uInt(src.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    int code = inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    inflateEnd(&z);
    return {code, out};
}

TEST(inflate_damage, flipped_byte_in_dynamic_table) {
    // A first part flushed to a byte boundary, then a dynamic block whose
    // header and code lengths start at a known byte.
    bytes part1 = text_data(3000, 6), part2 = text_data(20000, 7);
    z_stream z{};
    ASSERT_EQ(deflateInit(&z, 6), Z_OK);
    bytes comp(65536);
    z.next_out = comp.data();
    z.avail_out = uInt(comp.size());
    z.next_in = part1.data();
    z.avail_in = uInt(part1.size());
    ASSERT_EQ(deflate(&z, Z_FULL_FLUSH), Z_OK);
    size_t table_at = z.total_out;
    z.next_in = part2.data();
    z.avail_in = uInt(part2.size());
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    comp.resize(z.total_out);
    deflateEnd(&z);
    ASSERT_EQ(comp[table_at] & 7, 5) << "final dynamic block expected";

    int damaged_rows = 0;
    for (size_t k = table_at + 1; k < table_at + 12; k++) {
        SCOPED_TRACE("byte " + std::to_string(k - table_at) + " of the block flipped");
        bytes bad = comp;
        bad[k] ^= 0xff;
        zlib_result zr = zlib_inflate(bad, 65536);
        if (zr.code != Z_DATA_ERROR || zr.out != part1) continue;  // not damage zlib sees in the table
        damaged_rows++;
        decoded d = ours(bad, 65536);
        EXPECT_EQ(d.result, 0);
        EXPECT_TRUE(d.out == part1);
        // The same stream cut right after the flipped byte runs out instead:
        // the table is not complete before the input ends.
        bad.resize(k + 1);
        if (zlib_inflate(bad, 65536).code == Z_BUF_ERROR) {
            EXPECT_EQ(ours(bad, 65536).result, -1);
        }
    }
    EXPECT_GE(damaged_rows, 3);
}

TEST(inflate_png_unfilter, filter_types) {
    // Two rows of three bytes each; expected rows worked out by hand.
    const struct {
        const char* name;
        bytes in;
        bytes out;
    } rows[] = {
        {"none", {0, 10, 20, 30, 0, 1, 2, 3}, {10, 20, 30, 1, 2, 3}},
        // left neighbour; the sum wraps at 256
        {"sub", {1, 10, 20, 30, 1, 200, 100, 3}, {10, 30, 60, 200, 44, 47}},
        // the first row's upper row is zero
        {"up", {2, 10, 20, 30, 2, 1, 2, 3}, {10, 20, 30, 11, 22, 33}},
        // floor((left + up) / 2)
        {"average", {3, 10, 20, 30, 3, 1, 2, 3}, {10, 25, 42, 6, 17, 32}},
        // second row picks up, upper-left, then left
        {"paeth", {4, 100, 100, 206, 4, 156, 5, 200}, {100, 200, 150, 0, 105, 49}},
        // each row has its own filter; a partial last row is left alone
        {"mixed and partial", {1, 5, 5, 5, 2, 1, 1, 1, 0, 9}, {5, 10, 15, 6, 11, 16}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        bytes data = row.in;
        ASSERT_EQ(inflate_png_unfilter(data.data(), int64_t(data.size()), 3), 0);
        EXPECT_TRUE(bytes(data.begin(), data.begin() + long(row.out.size())) == row.out);
    }
    bytes bad = {0, 1, 2, 3, 5, 1, 2, 3};
    EXPECT_EQ(inflate_png_unfilter(bad.data(), int64_t(bad.size()), 3), -1) << "filter type 5";
    EXPECT_EQ(inflate_png_unfilter(bad.data(), int64_t(bad.size()), 0), -1) << "row_bytes 0";
    EXPECT_EQ(inflate_png_unfilter(bad.data(), 3, 3), 0) << "no complete row";
}

// Every file under tests/hostile/inflate/, as it is and behind a zlib
// header, decodes without fault at several buffer sizes; whatever zlib
// decodes completely we decode the same.
TEST(inflate_hostile, replay) {
    namespace fs = std::filesystem;
    fs::path dir = fs::path(SORVANE_SOURCE_DIR) / "tests" / "hostile" / "inflate";
    ASSERT_TRUE(fs::is_directory(dir));
    int files = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        SCOPED_TRACE(entry.path().filename().string());
        std::ifstream f(entry.path(), std::ios::binary);
        bytes raw((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        bytes framed = {0x78, 0x9c};
        framed.insert(framed.end(), raw.begin(), raw.end());
        files++;
        for (const bytes* src : {&raw, &framed}) {
            for (int64_t cap : {0, 1, 300, 70000}) {
                decoded d = ours(*src, cap);
                zlib_result zr = zlib_inflate(*src, size_t(cap));
                if (zr.code == Z_STREAM_END) {
                    EXPECT_EQ(d.result, 0);
                    EXPECT_TRUE(d.out == zr.out);
                }
            }
        }
    }
    EXPECT_GT(files, 0);
}

}  // namespace
