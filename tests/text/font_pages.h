// One-page documents for the text tests and the font fuzzer: a page of a
// given size, content and resources, and the two pages the font fuzzer
// builds around its input. tests/text/glyph_test.cpp replays the fuzzer's
// finds (tests/hostile/text) through the same pages.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

#include "../pdfcore/pdf_builder.h"

namespace sorvane {

// Objects 5 and up are the caller's.
inline std::string page_pdf(const std::string& content, const std::string& resources, const pdf_builder& extra,
                            int w = 100, int h = 100) {
    pdf_builder b;
    b.tree("3 0 R", "/Count 1");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(w) + " " + std::to_string(h) +
                 "] /Contents 4 0 R /Resources " + resources + " >>");
    b.stream(4, "", content);
    b.raw(extra.out.substr(std::strlen("%PDF-1.7\n")));
    b.trailer("/Root 1 0 R");
    return b.out;
}

// The bytes of s as a PDF hex string.
inline std::string hex_string(const std::string& s) {
    std::string h = "<";
    for (unsigned char c : s) {
        char t[3];
        std::snprintf(t, sizeof t, "%02X", c);
        h += t;
    }
    return h + ">";
}

// program as the FontFile2 of a simple TrueType font and of a composite
// font, each showing many codes.
inline std::string fuzz_font_page(const std::string& program) {
    std::string codes, wide;
    for (int c = 0; c < 256; c++) codes += char(c);
    for (int c = 0; c < 600; c += 3) wide += char(c >> 8), wide += char(c & 0xFF);
    wide += "\xFF\xFF";
    pdf_builder b;
    b.obj(5, "<< /Type /Font /Subtype /TrueType /FirstChar 0 /FontDescriptor 6 0 R >>");
    b.obj(6, "<< /Type /FontDescriptor /FontFile2 7 0 R >>");
    b.stream(7, "", program);
    b.obj(8, "<< /Type /Font /Subtype /Type0 /DescendantFonts [9 0 R] >>");
    b.obj(9, "<< /Type /Font /Subtype /CIDFontType2 /FontDescriptor 6 0 R >>");
    return page_pdf("BT /F1 9 Tf 0 40 Td " + hex_string(codes) + " Tj /F2 9 Tf 0 -20 Td " + hex_string(wide) + " Tj ET",
                    "<< /Font << /F1 5 0 R /F2 8 0 R >> >>", b, 200, 60);
}

// content as the content of a page whose Type 3 font runs that same
// content as its glyph procedures.
inline std::string fuzz_type3_page(const std::string& content) {
    pdf_builder b;
    b.obj(5, "<< /Type /Font /Subtype /Type3 /FontMatrix [0.01 0 0 0.01 0 0] /FirstChar 32 /Widths [50 60 70] "
             "/CharProcs << /space 10 0 R /A 10 0 R /B 10 0 R >> >>");
    b.stream(10, "", content);
    return page_pdf("BT /T3 12 Tf 10 20 Td (AB A) Tj ET\n" + content, "<< /Font << /T3 5 0 R /F1 5 0 R >> >>", b,
                    100, 60);
}

}  // namespace sorvane
