// Fuzz target for the content interpreter: the input is a content stream run
// on a small canvas against a fixed document whose resources hold a
// standard font, a Type 3 font, an image, a form XObject, a transparency
// group that draws itself, two colour spaces and graphics-state
// dictionaries (one with a luminosity soft mask of that group, one with an
// alpha mask, one ending the mask), so that every operator has something
// to work on. Each input runs twice: whole-pixel and anti-aliased.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "pdfcore/pdfcore.h"
#include "render/render.h"
#include "text/text.h"

namespace {

const char kDoc[] =
    "%PDF-1.7\n"
    "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
    "2 0 obj << /Type /Pages /Kids [3 0 R] >> endobj\n"
    "3 0 obj << /Type /Page /MediaBox [0 0 48 48] /Resources 4 0 R >> endobj\n"
    "4 0 obj << /Font << /F1 5 0 R /F3 6 0 R >> /XObject << /Im1 8 0 R /Fm1 9 0 R /Gr1 10 0 R >>\n"
    "/ColorSpace << /CS0 [/Separation /S /DeviceRGB << /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [1 0 0] /N 1 >>]\n"
    "/CS1 [/Indexed /DeviceRGB 1 <ff000000ff00>] >>\n"
    "/ExtGState << /G0 << /CA 0.5 /ca 0.5 /LW 3 /LC 1 /LJ 2 /D [[2 1] 0] >>\n"
    "/S1 << /SMask << /S /Luminosity /G 10 0 R /BC [0.5] /TR << /FunctionType 2 /Domain [0 1] /N 2 >> >> >>\n"
    "/S2 << /SMask << /S /Alpha /G 10 0 R >> /BM /Screen >> /S0 << /SMask /None >> >> >> endobj\n"
    "5 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> endobj\n"
    "6 0 obj << /Type /Font /Subtype /Type3 /CharProcs << /a 7 0 R >> /FirstChar 97 /Widths [500] >> endobj\n"
    "7 0 obj << /Length 18 >>\nstream\n0 0 500 500 re f \nendstream\nendobj\n"
    "8 0 obj << /Type /XObject /Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceRGB "
    "/Length 12 >>\nstream\n\xff\x00\x00\x00\xff\x00\x00\x00\xff\xff\xff\xff\nendstream\nendobj\n"
    "9 0 obj << /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources 4 0 R /Length 20 >>\nstream\n"
    "/F3 8 Tf (a) Tj /Fm1 Do\nendstream\nendobj\n"
    "10 0 obj << /Type /XObject /Subtype /Form /BBox [4 4 40 40] /Group << /S /Transparency /I true >>\n"
    "/Resources 4 0 R /Length 36 >>\nstream\n/G0 gs 0 0 20 20 re f /S1 gs /Gr1 Do\nendstream\nendobj\n"
    "trailer << /Root 1 0 R >>\n";

sorvane::pdf_doc g_doc;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    sorvane::load_font_files();
    char* copy = static_cast<char*>(std::malloc(sizeof kDoc - 1));
    std::memcpy(copy, kDoc, sizeof kDoc - 1);
    if (!sorvane::pdfcore_load_bytes("content.pdf", copy, int64_t(sizeof kDoc - 1), &g_doc)) std::abort();
    return 0;
}

namespace {

// Runs the content on a fresh 48 x 48 canvas, whole-pixel or anti-aliased.
void run_content_once(const char* copy, size_t size, bool aa) {
    using namespace sorvane;
    canvas cv;
    cv.width = cv.height = 48;
    cv.rgb = static_cast<uint8_t*>(std::malloc(48 * 48 * 3));
    cv.alpha = static_cast<uint8_t*>(std::malloc(48 * 48));
    std::memset(cv.rgb, 255, 48 * 48 * 3);
    std::memset(cv.alpha, 255, 48 * 48);
    cv.clip = {0, 0, 48, 48};
    cv.aa_graphics = cv.aa_text = aa;
    cs_cache colorspaces;
    cv.colorspaces = &colorspaces;
    cv.work_left = int64_t(1) << 24;  // a small page's share, so that each run is quick
    render_ctx ctx{};
    ctx.doc = &g_doc;
    ctx.canvas = &cv;
    ctx.page_resources = pdfcore_page_resources(&g_doc, 0);
    ctx.resources = ctx.page_resources;
    ctx.resources_len = ctx.resources ? int64_t(std::strlen(ctx.resources)) : 0;
    ctx.gs.ctm = {1, 0, 0, -1, 0, 48};
    ctx.text_matrix = ctx.line_matrix = {1, 0, 0, 1, 0, 0};
    ctx.gs.font_size = 12;
    interp_execute(&ctx, copy, int64_t(size));
    path_free(&ctx.path);
    font_cache_free(&ctx);
    std::free(ctx.page_resources);
    std::free(cv.rgb);
    std::free(cv.alpha);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The input in a block of exactly its size, so reads past it are caught.
    char* copy = static_cast<char*>(std::malloc(size ? size : 1));
    std::memcpy(copy, data, size);
    run_content_once(copy, size, false);
    run_content_once(copy, size, true);
    std::free(copy);
    return 0;
}
