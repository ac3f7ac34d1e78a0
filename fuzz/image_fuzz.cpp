// Fuzz target for image decoding and drawing. The first six input bytes
// choose an image dictionary: width and height (small, or at and past the
// 20000 limit), bits per component, colour space (device families, Indexed
// with a hex or stream lookup, spaces by reference), and flags for
// DCTDecode, FlateDecode, a soft mask and /Decode [1 0]; the rest is the
// sample data (the lookup and the mask are cut from it too). The decoded
// pixels are drawn onto a small canvas under a few matrices, one of them
// made of raw input bytes, whole-pixel or filtered (anti-aliased graphics,
// bilinearly for /Interpolate) as two more flags say; with the last flag
// the samples also go through the interpreter as an inline image.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "render/render.h"
#include "text/text.h"

using namespace sorvane;

namespace {

const char* const spaces[] = {
    "",
    "/ColorSpace /DeviceGray",
    "/ColorSpace /DeviceRGB",
    "/ColorSpace /DeviceCMYK",
    "/ColorSpace /CalRGB",
    "/ColorSpace [/ICCBased 3 0 R]",
    "/ColorSpace 5 0 R",
    "/ColorSpace [/Indexed /DeviceRGB %d <%s>]",
    "/ColorSpace [/Indexed /DeviceRGB %d 2 0 R]",
    "/ColorSpace [/Indexed [/ICCBased 3 0 R] %d <%s>]",
    "/ColorSpace [/Indexed 3 0 R %d 2 0 R]",
    "/ColorSpace [/Indexed /DeviceRGB %d (abc)]",
};

int side(uint8_t b) {
    switch (b >> 5) {
    case 0: return 0;
    case 1: return 20000;
    case 2: return 20001;
    default: return 1 + (b & 63);
    }
}

std::string hex(const uint8_t* p, size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

std::string stream_obj(int num, const std::string& dict, const std::string& data) {
    return std::to_string(num) + " 0 obj\n<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" +
           data + "\nendstream\nendobj\n";
}

double raw_double(const uint8_t* p) {
    double d;
    std::memcpy(&d, p, sizeof d);
    return d;
}

void draw(const uint8_t* px, const uint8_t* mask, int w, int h, const mat6& m, double opacity, bool clip, bool aa,
          bool interpolate) {
    const int cw = 32, ch = 24;
    static uint8_t rgb[cw * ch * 3], alpha[cw * ch];
    std::memset(rgb, 255, sizeof rgb);
    std::memset(alpha, 255, sizeof alpha);
    canvas cv;
    cv.width = cw;
    cv.height = ch;
    cv.rgb = rgb;
    cv.alpha = alpha;
    cv.clip = clip ? dev_box{3, 2, 20, 30} : dev_box{0, 0, cw, ch};
    cv.aa_graphics = aa;
    render_ctx ctx{};
    ctx.canvas = &cv;
    ctx.gs.ctm = m;
    draw_pixels(&ctx, w, h, px, mask, w, h, 1, 1, opacity, interpolate);
}

void inline_run(const std::string& samples, int w, int h, int bpc) {
    const int cw = 16, ch = 16;
    static uint8_t rgb[cw * ch * 3], alpha[cw * ch];
    canvas cv;
    cv.width = cw;
    cv.height = ch;
    cv.rgb = rgb;
    cv.alpha = alpha;
    cv.clip = {0, 0, cw, ch};
    render_ctx ctx{};
    ctx.canvas = &cv;
    ctx.gs.ctm = {1, 0, 0, -1, 0, double(ch)};
    ctx.gs.font_size = 12;
    std::string content = "q 14 0 0 14 1 1 cm BI /W " + std::to_string(w) + " /H " + std::to_string(h) + " /BPC " +
                          std::to_string(bpc) + " ID\n" + samples + " EI Q 0 0 1 1 re f";
    interp_execute(&ctx, content.data(), int64_t(content.size()));
    path_free(&ctx.path);
    font_cache_free(&ctx);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8 || size > 200000) return 0;
    int w = side(data[0]), h = side(data[1]);
    // 20000 x 20000 is a valid size, but 1.6 GB a run is no use here.
    if (int64_t(w) * h > 4000000) h = 1;
    static const int bpcs[] = {1, 2, 4, 8, 16, 8, 8, 3};
    int bpc = bpcs[data[2] & 7];
    const char* space = spaces[(data[2] >> 3) % (sizeof spaces / sizeof spaces[0])];
    uint8_t flags = data[3];
    int hival = data[4];
    uint8_t ctm_pick = data[5];
    const uint8_t* body = data + 6;
    size_t n = size - 6;

    // The lookup and the mask are cut from the front of the samples.
    size_t pal_n = n < size_t(3 * (hival + 1)) ? n : size_t(3 * (hival + 1));
    char cs[512];
    std::snprintf(cs, sizeof cs, space, hival, hex(body, pal_n > 120 ? 120 : pal_n).c_str());
    std::string samples(reinterpret_cast<const char*>(body), n);
    std::string dict = "/Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " + std::to_string(h) +
                       " /BitsPerComponent " + std::to_string(bpc) + " " + cs;
    if (flags & 1) dict += " /Filter /DCTDecode";
    if (flags & 2) dict += " /Filter /FlateDecode";
    if (flags & 4) dict += " /SMask 4 0 R";
    if (flags & 8) dict += " /Decode [1 0]";
    std::string pdf = "%PDF-1.4\n" + stream_obj(1, dict, samples) + stream_obj(2, "", samples.substr(0, pal_n)) +
                      stream_obj(3, "/N 4", "") +
                      stream_obj(4, "/Width 4 /Height 4", samples.substr(n / 2)) +
                      "5 0 obj\n[/Indexed /DeviceGray 3 <00FF00FF00FF00FF00FF00FF>]\nendobj\n";

    pdf_doc doc;
    doc.data = static_cast<char*>(std::malloc(pdf.size()));
    if (!doc.data) return 0;
    std::memcpy(doc.data, pdf.data(), pdf.size());
    doc.size = int64_t(pdf.size());
    scan_pass1(doc.data, doc.size, doc.objects);
    scan_pass2(doc.data, doc.size, doc.objects);
    const obj_rec* obj = obj_find(doc, 1);
    if (obj) {
        int iw = 0, ih = 0;
        uint8_t* mask = nullptr;
        uint8_t* px = decode_image(&doc, obj, &iw, &ih, &mask, {});
        if (!px && mask) std::abort();  // a failure hands out no mask
        if (px) {
            if (iw < 1 || ih < 1 || iw > 20000 || ih > 20000) std::abort();
            const mat6 ctms[] = {
                {32, 0, 0, -24, 0, 24},
                {0, 24, -32, 0, 32, 0},
                {1e300, 0, 0, 1e300, -1e299, -1e299},
                {-7.3, 0.5, 0.2, 3.1, 20.6, 4.2},
                {raw_double(data), 0, 0, 30, 0, 0},
            };
            const mat6& m = ctms[ctm_pick % 5];
            mat6 raw = m;
            if (n >= 48) {
                double v[6];
                for (int k = 0; k < 6; k++) v[k] = raw_double(body + n - 48 + 8 * k);
                raw = {v[0], v[1], v[2], v[3], v[4], v[5]};
            }
            double opacity = (ctm_pick & 0x80) ? 0.5 : 1;
            bool aa = flags & 0x10, lerp = flags & 0x20;
            draw(px, mask, iw, ih, m, opacity, ctm_pick & 0x40, aa, lerp);
            draw(px, mask, iw, ih, raw, 1, false, aa, lerp);
        }
        std::free(px);
        std::free(mask);
    }
    pdfcore_doc_free(&doc);
    if (flags & 0x80) inline_run(samples, w, h, bpc);
    return 0;
}
