// Fuzz target for font records and glyph drawing. The first input byte
// picks the page built around the rest: even, the rest is the FontFile2
// program of a simple TrueType font and of a composite font, each showing
// many codes; odd, the rest is the content of a page whose Type 3 font runs
// that same content as its glyph procedures. The page is rendered at 36 dpi.
// The pages come from tests/text/font_pages.h, through which
// tests/text/glyph_test.cpp replays the finds kept in tests/hostile/text
// (.ttf and .content, without the first byte).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../tests/text/font_pages.h"
#include "render/render.h"
#include "text/text.h"

using sorvane::fuzz_font_page;
using sorvane::fuzz_type3_page;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool fonts = (sorvane::load_font_files(), true);
    (void)fonts;
    if (size == 0 || size > 200000) return 0;
    std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string pdf = data[0] & 1 ? fuzz_type3_page(rest) : fuzz_font_page(rest);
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
