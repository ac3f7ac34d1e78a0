// Dictionary lookups: a resource entry's value and kind, an object's
// dictionary text by number, and the numbers of a /Matrix-style array.
#include <gtest/gtest.h>

#include <cstring>

#include "canvas_helper.h"

namespace sorvane {
namespace {

TEST(ResValue, KindsAndPositions) {
    struct row {
        const char* what;
        const char* text;
        const char* name;
        int64_t pos;
        int kind;
    } rows[] = {
        // a reference: the position of the object number's first digit
        {"reference", "<< /Font 12 0 R >>", "Font", 9, 0},
        // a generation of two digits is not accepted
        {"two-digit generation", "<< /Font 12 10 R >>", "Font", -1, -1},
        {"no generation", "<< /Font 12 R >>", "Font", 9, 0},
        {"no R", "<< /Font 12 0 obj >>", "Font", -1, -1},
        {"object 0", "<< /Font 0 0 R >>", "Font", -1, -1},
        {"inline dictionary", "<< /XObject << /Im1 7 0 R >> >>", "XObject", 12, 1},
        {"array", "<< /ProcSet [/PDF] >>", "ProcSet", 12, 2},
        {"no blank", "<</XObject<</A 1 0 R>>>>", "XObject", 10, 1},
        {"name value", "<< /Font /F1 >>", "Font", -1, -1},
        // a single '<' is a hex string, not a dictionary
        {"hex string", "<< /Font <41> >>", "Font", -1, -1},
        {"absent", "<< /Fonts 1 0 R >>", "Font", -1, -1},
        {"at the end", "<< /Font", "Font", -1, -1},
        {"reference cut short", "<< /Font 12 0", "Font", -1, -1},
        {"reference without R at end", "<< /Font 12", "Font", -1, -1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        int kind = 99;
        EXPECT_EQ(res_value(r.text, int64_t(std::strlen(r.text)), r.name, &kind), r.pos);
        if (r.pos >= 0) {
            EXPECT_EQ(kind, r.kind);
        }
    }
    int kind;
    EXPECT_EQ(res_value(nullptr, 10, "Font", &kind), -1);
}

TEST(ReadRealAdv, Numbers) {
    struct row {
        const char* what;
        const char* text;
        int64_t start;
        double value;
        int64_t end;
    } rows[] = {
        {"integer", "[ 1 -2.5 3e2 ]", 1, 1, 3},
        {"negative fraction", "[ 1 -2.5 3e2 ]", 3, -2.5, 8},
        {"exponent", "[ 1 -2.5 3e2 ]", 8, 300, 12},
        // nothing numeric: step over the byte that stopped the read
        {"closing bracket", "[ 1 -2.5 3e2 ]", 12, 0, 14},
        {"plus", "+4", 0, 4, 2},
        {"leading dot", "-.5]", 0, -0.5, 3},
        {"trailing dot", "12.]", 0, 12, 3},
        {"negative exponent", "25E-1 ", 0, 2.5, 5},
        // an exponent without digits is not part of the number
        {"bare e", "5e]", 0, 5, 1},
        {"e then sign", "5e-]", 0, 5, 1},
        // an exponent of 400 or more is read but not applied
        {"huge exponent", "7e400 1", 0, 7, 5},
        {"end of text", "   ", 0, 0, 3},
        // a sign as the last byte: the position stops at the end
        {"lone sign", " -", 0, 0, 2},
        {"sign then junk", "-x", 0, 0, 2},
        {"dot alone", ". 1", 0, 0, 2},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        int64_t pos = r.start;
        EXPECT_DOUBLE_EQ(read_real_adv(r.text, int64_t(std::strlen(r.text)), &pos), r.value);
        EXPECT_EQ(pos, r.end);
    }
    // Walking an array always makes progress and reads every number.
    const char* m = "[2 0 0 -2 10.5 +7]";
    int64_t pos = 1, len = int64_t(std::strlen(m));
    double v[6];
    for (double& x : v) x = read_real_adv(m, len, &pos);
    EXPECT_EQ(v[0], 2);
    EXPECT_EQ(v[3], -2);
    EXPECT_EQ(v[4], 10.5);
    EXPECT_EQ(v[5], 7);
}

TEST(ObjDictText, InFileAndObjectStream) {
    text_doc td(
        "1 0 obj << /Type /XObject /Sub << /A 1 >> >> endobj\n"
        "2 0 obj [1 2 3] endobj\n"
        "3 0 obj << /Length 4 >> stream\nabcd\nendstream endobj\n"
        "4 0 obj << /Broken 1 endobj\n");
    td.add_objstm(20, "  << /Kind /Stm >> ");
    td.add_objstm(21, "42");
    td.add_objstm(22, "[<41> << /X 1 >>]");
    struct row {
        const char* what;
        int64_t num;
        const char* expect;
    } rows[] = {
        {"in file", 1, "<< /Type /XObject /Sub << /A 1 >> >>"},
        {"not a dictionary", 2, nullptr},
        {"stream dictionary", 3, "<< /Length 4 >>"},
        {"unclosed", 4, nullptr},
        {"missing", 9, nullptr},
        {"object stream", 20, "<< /Kind /Stm >>"},
        {"object stream number", 21, nullptr},
        // the first '<' begins a hex string, not "<<"
        {"object stream hex first", 22, nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        char* got = obj_dict_text(&td.doc, r.num);
        if (!r.expect)
            EXPECT_EQ(got, nullptr);
        else
            EXPECT_STREQ(got, r.expect);
        std::free(got);
    }
}

}  // namespace
}  // namespace sorvane
