// Anti-aliased pages held against the peers' default anti-aliasing:
// `mutool draw -r R` and `pdftoppm -r R` on text, vector and chart
// fixtures, by the mean absolute difference per channel. Each test skips
// when its peer is not installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "peer_page.h"
#include "render/render.h"

namespace sorvane {
namespace {

// Page 1 of pdf at dpi, anti-aliased or not, as RGB rows.
std::vector<uint8_t> ours(const std::string& pdf, int dpi, bool aa, int* w, int* h) {
    pdf_doc doc;
    if (pdfcore_load(pdf.c_str(), &doc) != 1) return {};
    page_view view{double(dpi), double(dpi), page_box_kind::crop};
    view.aa_graphics = view.aa_text = aa;
    owned_planes out;
    std::vector<uint8_t> rgb;
    if (render_page_view(&doc, 0, view, nullptr, &out.planes)) {
        *w = out.planes.width;
        *h = out.planes.height;
        rgb.assign(out.planes.rgb, out.planes.rgb + size_t(*w) * size_t(*h) * 3);
    }
    pdfcore_doc_free(&doc);
    return rgb;
}

// Mean of |a - b| over the three channels of the pixels both images have
// (the peers round the page size their own way, a pixel at most).
double mean_diff(const std::vector<uint8_t>& rgb, int w, int h, const std::vector<uint8_t>& rgba, int pw, int ph) {
    int cw = std::min(w, pw), ch = std::min(h, ph);
    double sum = 0;
    for (int y = 0; y < ch; y++)
        for (int x = 0; x < cw; x++)
            for (int c = 0; c < 3; c++)
                sum += std::abs(int(rgb[(size_t(y) * w + x) * 3 + c]) - int(rgba[(size_t(y) * pw + x) * 4 + c]));
    return sum / (double(cw) * ch * 3);
}

// Our RGB rows from a peer's RGBA.
std::vector<uint8_t> rgb_of(const std::vector<uint8_t>& rgba) {
    std::vector<uint8_t> rgb;
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) rgb.insert(rgb.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
    return rgb;
}

// The bound: two anti-aliasing rasterisers differ at the edges of shapes
// by their sample grids, pixel-centre rules, stem darkening and line
// width rules, and MuPDF and Poppler differ from each other that way. So
// our page may lie no farther from either peer than the other peer lies,
// plus half a level, and at most 3/4 of our whole-pixel page's difference
// (whole pixels miss by up to 255 on every edge pixel), unless the peers
// differ more than that themselves (Poppler draws hatch patterns without
// anti-aliasing). Pictures are left out: their filtering is not the
// rasteriser's.
TEST(CoveragePeers, MeanDifferenceAgainstMuPDFAndPoppler) {
    struct row {
        const char* fixture;
        int dpi;
    } rows[] = {
        {"tests/fixtures/cairo-text.pdf", 72},         // TrueType text
        {"tests/fixtures/tex-type1.pdf", 100},         // Type 1 text
        {"tests/fixtures/matplotlib-type42.pdf", 72},  // a chart with embedded TrueType labels
        {"tests/fixtures/cairo-vector.pdf", 72},       // fills, holes, a curve
        {"tests/fixtures/reportlab-vector.pdf", 72},   // strokes, dashes, joins
        {"tests/fixtures/matplotlib-vector.pdf", 72},  // a chart: axes, ticks, lines, labels
        {"tests/fixtures/matplotlib-vector.pdf", 150},
        {"tests/fixtures/matplotlib-hatch.pdf", 72},   // hatched bars: tiling pattern cells
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.fixture) + " at " + std::to_string(r.dpi));
        std::string pdf = std::string(SORVANE_SOURCE_DIR) + "/" + r.fixture;
        int mw = 0, mh = 0, pw = 0, ph = 0;
        std::vector<uint8_t> mu = peer_page(peer_tool::mutool, pdf, r.dpi, "", &mw, &mh),
                             pp = peer_page(peer_tool::pdftoppm, pdf, r.dpi, "", &pw, &ph);
        if (mu.empty() || pp.empty()) GTEST_SKIP() << "mutool and pdftoppm are both needed";
        double peers = mean_diff(rgb_of(mu), mw, mh, pp, pw, ph);
        int w = 0, h = 0, w0 = 0, h0 = 0;
        std::vector<uint8_t> aa = ours(pdf, r.dpi, true, &w, &h), whole = ours(pdf, r.dpi, false, &w0, &h0);
        ASSERT_FALSE(aa.empty());
        struct {
            const char* name;
            const std::vector<uint8_t>& px;
            int w, h;
        } peers_px[] = {{"mutool", mu, mw, mh}, {"pdftoppm", pp, pw, ph}};
        for (const auto& p : peers_px) {
            ASSERT_LE(std::abs(p.w - w), 1);
            ASSERT_LE(std::abs(p.h - h), 1);
            double d = mean_diff(aa, w, h, p.px, p.w, p.h), d0 = mean_diff(whole, w0, h0, p.px, p.w, p.h);
            std::printf("%-38s %4d dpi %-8s anti-aliased %.3f  whole pixels %.3f  peers %.3f\n", r.fixture, r.dpi,
                        p.name, d, d0, peers);
            EXPECT_LT(d, peers + 0.5) << p.name;
            EXPECT_LT(d, std::max(d0 * 0.75, peers)) << p.name;
        }
    }
}

}  // namespace
}  // namespace sorvane
