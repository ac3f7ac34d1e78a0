// Fuzz target for the whole library path of one document: bytes -> load
// (the same code as pdfcore_load after reading the file) -> page count ->
// render page 1 at a low resolution -> encode as PNG and as JPEG.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "codecs/codecs.h"
#include "pdfcore/pdfcore.h"
#include "render/render.h"
#include "text/text.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    sorvane::load_font_files();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace sorvane;
    if (size == 0) return 0;
    char* copy = static_cast<char*>(std::malloc(size));
    std::memcpy(copy, data, size);
    pdf_doc doc;
    if (!pdfcore_load_bytes("fuzz.pdf", copy, int64_t(size), &doc)) return 0;
    // Pages of any size are legal, but a fuzzer's time is better spent on
    // content than on painting huge white rasters.
    const page_rec& p = doc.pages.items[0];
    int dpi = 9;
    if (p.width * p.height * dpi * dpi / (72.0 * 72.0) > 1 << 20) dpi = 1;
    int w = 0, h = 0;
    uint8_t* px = render_page(&doc, 0, dpi, &w, &h);
    pdfcore_doc_free(&doc);
    if (!px) return 0;
    size_t n = 0;
    std::free(sx_png_encode(w, h, px, &n));
    std::free(sx_jpeg_encode(w, h, px, &n));
    std::free(px);
    return 0;
}
