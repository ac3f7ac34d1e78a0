// Fuzz target for font records and glyph drawing. The first input byte
// picks the page built around the rest: even, the rest is the FontFile2
// program of a simple TrueType font and of a composite font, each showing
// many codes; odd, the rest is the content of a page whose Type 3 font runs
// that same content as its glyph procedures. The page is rendered at 36 dpi.
// tests/text/glyph_test.cpp builds the same pages to replay the finds kept
// in tests/hostile/text (.ttf and .content, without the first byte).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../tests/pdfcore/pdf_builder.h"
#include "render/render.h"
#include "text/text.h"

namespace {

std::string page_pdf(const std::string& content, const std::string& resources, const pdf_builder& extra, int w,
                     int h) {
    pdf_builder b;
    b.tree("3 0 R", "/Count 1");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(w) + " " + std::to_string(h) +
                 "] /Contents 4 0 R /Resources " + resources + " >>");
    b.stream(4, "", content);
    b.raw(extra.out.substr(std::strlen("%PDF-1.7\n")));
    b.trailer("/Root 1 0 R");
    return b.out;
}

std::string hex(const std::string& s) {
    std::string h = "<";
    for (unsigned char c : s) {
        char t[3];
        std::snprintf(t, sizeof t, "%02X", c);
        h += t;
    }
    return h + ">";
}

std::string font_page(const std::string& program) {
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
    return page_pdf("BT /F1 9 Tf 0 40 Td " + hex(codes) + " Tj /F2 9 Tf 0 -20 Td " + hex(wide) + " Tj ET",
                    "<< /Font << /F1 5 0 R /F2 8 0 R >> >>", b, 200, 60);
}

std::string type3_page(const std::string& content) {
    pdf_builder b;
    b.obj(5, "<< /Type /Font /Subtype /Type3 /FontMatrix [0.01 0 0 0.01 0 0] /FirstChar 32 /Widths [50 60 70] "
             "/CharProcs << /space 10 0 R /A 10 0 R /B 10 0 R >> >>");
    b.stream(10, "", content);
    return page_pdf("BT /T3 12 Tf 10 20 Td (AB A) Tj ET\n" + content, "<< /Font << /T3 5 0 R /F1 5 0 R >> >>", b,
                    100, 60);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool fonts = (sorvane::load_font_files(), true);
    (void)fonts;
    if (size == 0 || size > 200000) return 0;
    std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string pdf = data[0] & 1 ? type3_page(rest) : font_page(rest);
    char* bytes = static_cast<char*>(std::malloc(pdf.size()));
    if (!bytes) return 0;
    std::memcpy(bytes, pdf.data(), pdf.size());
    sorvane::pdf_doc doc;
    if (sorvane::pdfcore_load_bytes("fuzz.pdf", bytes, int64_t(pdf.size()), &doc)) {
        int w, h;
        std::free(sorvane::render_page(&doc, 0, 36, &w, &h));
    }
    sorvane::pdfcore_doc_free(&doc);
    return 0;
}
