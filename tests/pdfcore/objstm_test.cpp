// Object streams and stream data: extraction rules, retries with larger
// buffers, and decoded_stream's two results (inflated into a buffer, or a
// pointer into the file).
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "pdfcore/pdf_builder.h"

using namespace sorvane;

namespace {

std::string zlib(const std::string& s) {
    uLongf n = compressBound(uLong(s.size()));
    std::string out(n, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(s.data()), uLong(s.size()), 9);
    out.resize(n);
    return out;
}

// Scans one container object and extracts it into a fresh table.
struct extracted {
    std::string text;
    obj_vec objs;
    arena blocks;
    int result = 0;
    explicit extracted(const std::string& dict, const std::string& data, int64_t budget = int64_t(1) << 30) {
        text = "1 0 obj\n<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
               "\nendstream\nendobj\n";
        scan_pass1(text.data(), int64_t(text.size()), objs);
        scan_pass2(text.data(), int64_t(text.size()), objs);
        obj_rec container = objs.items[0];
        result = extract_objstm(text.data(), int64_t(text.size()), container, objs, blocks, &budget);
    }
    ~extracted() {
        vec_free(objs);
        arena_free(blocks);
    }
    std::string body(int i) const { return std::string(objs.items[i].body, size_t(objs.items[i].body_len)); }
};

TEST(ObjStm, HeaderPairsGiveObjectTexts) {
    std::string header = "10 0 11 15 12 40";  // 16 bytes, then 4 blanks
    std::string data = header + "    " + "<< /A 1 >>     " + "(eleven object text here)" + "[1 2 3]";
    extracted e("/Type /ObjStm /N 3 /First 20", data);
    ASSERT_EQ(e.result, 1);
    ASSERT_EQ(e.objs.count, 4);  // the container and three objects
    EXPECT_EQ(e.objs.items[1].num, 10);
    EXPECT_EQ(e.body(1), "<< /A 1 >>     ");
    EXPECT_EQ(e.objs.items[2].body_len, 25);
    EXPECT_EQ(e.body(3), "[1 2 3]");
    EXPECT_EQ(e.objs.items[3].in_objstm, 1);
    EXPECT_EQ(e.objs.items[3].head_pos, -1);
}

TEST(ObjStm, Refusals) {
    struct Case {
        const char* name;
        std::string dict, data;
        int appended;  // objects appended
    } cases[] = {
        {"object number 0 skipped", "/N 2 /First 8", "0 0 5 2 (a)(b)", 1},
        {"N 0", "/N 0 /First 8", "5 0 6 2 (a)(b)", 0},
        {"N 100001", "/N 100001 /First 8", "5 0 6 2 (a)(b)", 0},
        {"First beyond the data", "/N 2 /First 99", "5 0 6 2 (a)(b)", 0},
        {"header pair unreadable", "/N 3 /First 8", "5 0 6 2 (a)(b)", 0},
        {"offsets outside the data", "/N 2 /First 8", "5 0 6 900 (a)(b)", 0},
        {"both kept", "/N 2 /First 8", "5 0 6 3 (a)(b)", 2},
        {"huge N with short header", "/N 99999 /First 4", "5 0 (a)", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        extracted e("/Type /ObjStm " + c.dict, c.data);
        EXPECT_EQ(e.objs.count - 1, c.appended);
    }
}

// Decoded object streams are charged to the document's budget; one that
// does not fit is not extracted.
TEST(ObjStm, DecodedBytesAreChargedToTheBudget) {
    std::string data = "5 0 6 3 (a)(b)";
    EXPECT_EQ(extracted("/Type /ObjStm /N 2 /First 8", data, int64_t(data.size())).objs.count, 3);
    EXPECT_EQ(extracted("/Type /ObjStm /N 2 /First 8", data, int64_t(data.size()) - 1).objs.count, 1);
    std::string z = zlib(data);
    EXPECT_EQ(extracted("/Type /ObjStm /Filter /FlateDecode /N 2 /First 8", z, 13).objs.count, 1);
}

// Data inflating to between 8 and 32 times its compressed size: the first
// block (8 L + 64) is too small, the second (four times larger) suffices.
TEST(ObjStm, RetriesWithFourTimesTheRoom) {
    std::string padded = "5 0                 ";  // /First 20
    std::string body = "(";
    uint32_t x = 12345;
    while (body.size() < 20000) {
        x = x * 1103515245 + 12345;
        body += std::string(4 + (x >> 16) % 24, char('a' + (x >> 8) % 4));
    }
    body += ")";
    std::string z = zlib(padded + body);
    size_t total = padded.size() + body.size();
    ASSERT_GT(total, 8 * z.size() + 64);
    ASSERT_LE(total, 32 * z.size() + 256);
    extracted e("/Type /ObjStm /Filter /FlateDecode /N 1 /First 20", z);
    ASSERT_EQ(e.result, 1);
    EXPECT_EQ(e.body(1), body);
    EXPECT_EQ(e.blocks.count, 1);  // failed attempts are not kept
}

TEST(StreamData, DecodedStream) {
    std::string flate_data = zlib("q 1 0 0 1 0 0 cm Q");
    std::string big = zlib(std::string(30 * 1000, 'a'));
    pdf_builder b;
    b.stream(1, "", "BT ET").stream(2, "/Filter /FlateDecode", flate_data).stream(3, "/Filter /FlateDecode", big);
    obj_vec objs;
    std::string& text = b.out;
    scan_pass1(text.data(), int64_t(text.size()), objs);
    scan_pass2(text.data(), int64_t(text.size()), objs);
    ASSERT_EQ(objs.count, 3);

    byte_buf buf;
    int64_t n = 0;
    const char* raw = decoded_stream(objs.items[0], text.data(), int64_t(text.size()), buf, &n);
    EXPECT_EQ(std::string(raw, size_t(n)), "BT ET");
    EXPECT_EQ(raw, text.data() + objs.items[0].data_start);  // a pointer into the file
    EXPECT_EQ(buf.data, nullptr);                             // buf untouched

    const char* inflated = decoded_stream(objs.items[1], text.data(), int64_t(text.size()), buf, &n);
    EXPECT_EQ(std::string(inflated, size_t(n)), "q 1 0 0 1 0 0 cm Q");
    EXPECT_EQ(buf.size, n);

    // 30 000 bytes from a few dozen: more than 20 L + 4096, so no result.
    ASSERT_GT(30000, int(20 * big.size() + 4096));
    EXPECT_EQ(decoded_stream(objs.items[2], text.data(), int64_t(text.size()), buf, &n), nullptr);
    EXPECT_EQ(buf.size, int64_t(18));
    buf_free(buf);
    vec_free(objs);
}

}  // namespace
