// Anti-aliased pages through the document API: the whole-pixel default
// stays the path functions' file byte for byte, anti-aliasing changes the
// pages it applies to, and anti-aliased pages come closer to MuPDF's and
// poppler's default (anti-aliased) renderings than whole pixels do.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "peer_page.h"
#include "sorvane.h"

namespace {

const std::string kFixtures = SORVANE_FIXTURES;

// An RGB raster; empty when it could not be made.
struct raster {
    std::vector<uint8_t> rgba;
    int w = 0, h = 0;
};

// Page 1 of pdf at dpi through sorvane_render with the anti-aliasing bits.
std::string render_bytes(const std::string& pdf, int dpi, int antialias) {
    sorvane_doc* doc = sorvane_open(pdf.c_str(), nullptr);
    if (!doc) return "";
    sorvane_options o{};
    o.size = sizeof o;
    o.dpi = dpi;
    o.antialias = antialias;
    size_t size = 0;
    void* buf = sorvane_render(doc, 1, &o, &size);
    std::string bytes(static_cast<char*>(buf), buf ? size : 0);
    sorvane_free_buffer(buf);
    sorvane_close(doc);
    return bytes;
}

raster decode(const std::string& png) {
    raster r;
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, png.data(), png.size())) return r;
    img.format = PNG_FORMAT_RGBA;
    r.rgba.resize(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, r.rgba.data(), 0, nullptr)) return {};
    r.w = int(img.width), r.h = int(img.height);
    return r;
}

// Mean absolute difference per channel (R, G, B) over the part both
// rasters cover: the peers round the page size their own way, by a pixel
// at most. Pixels are composited over white first (ours carry alpha).
double mean_difference(const raster& a, const raster& b) {
    int w = std::min(a.w, b.w), h = std::min(a.h, b.h);
    auto on_white = [](const uint8_t* p, int k) { return p[k] * p[3] / 255.0 + 255.0 - p[3]; };
    double sum = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const uint8_t* p = &a.rgba[(size_t(y) * a.w + x) * 4];
            const uint8_t* q = &b.rgba[(size_t(y) * b.w + x) * 4];
            for (int k = 0; k < 3; k++) sum += std::abs(on_white(p, k) - on_white(q, k));
        }
    return w > 0 && h > 0 ? sum / (double(w) * h * 3) : 1e9;
}

// The pages anti-aliasing is tried on: text, vector, chart and image
// pages. Those with bounds are also held against the peers here, with the
// mean differences per channel measured when the bounds were set plus
// about a quarter of headroom, MuPDF's first; whole pixels give the
// figures in the comments (MuPDF, poppler). The text, vector and chart
// pages are held against the peers by tests/render/coverage_peers_test.cpp.
// Poppler stays further off where it draws differently whatever the
// anti-aliasing: the JPEG decoding of the photograph (its whole-pixel
// figure there is no better).
struct fixture {
    const char* name;  // under tests/fixtures
    int dpi;
    double bound[2];   // MuPDF, poppler; 0: not compared here
};
const fixture kPages[] = {
    {"cairo-text.pdf", 72, {}},                   // text, TrueType subset
    {"tex-type1.pdf", 100, {}},                   // text, Type 1
    {"cairo-vector.pdf", 72, {}},                 // fills and strokes
    {"reportlab-vector.pdf", 72, {}},             // lines of many widths
    {"matplotlib-vector.pdf", 72, {}},            // a chart
    {"reportlab-images.pdf", 40, {0.45, 1.4}},    // images reduced, a soft mask (4.04, 4.00)
    {"img2pdf-photo.pdf", 30, {0.9, 5.2}},        // a photograph reduced (2.59, 5.76)
    {"../../examples/sample.pdf", 72, {0.85, 2.8}},  // text, vectors, shadings, groups (1.85, 3.33)
};

std::string path_of(const fixture& f) { return kFixtures + "/" + f.name; }

TEST(Antialias, TheDefaultStaysWholePixelsAndAntialiasingChangesPages) {
    for (const fixture& f : kPages) {
        SCOPED_TRACE(f.name);
        std::string pdf = path_of(f);
        size_t size = 0;
        void* classic = sorvane_page_memory(pdf.c_str(), 1, f.dpi, SORVANE_PNG, &size);
        ASSERT_NE(classic, nullptr);
        std::string classic_bytes(static_cast<char*>(classic), size);
        sorvane_free_buffer(classic);
        EXPECT_EQ(render_bytes(pdf, f.dpi, SORVANE_AA_NONE), classic_bytes);
        std::string all = render_bytes(pdf, f.dpi, SORVANE_AA_ALL);
        EXPECT_FALSE(all.empty());
        EXPECT_TRUE(all != classic_bytes) << "anti-aliasing changed nothing";
    }
}

// The peers' default renderings: MuPDF and poppler both anti-alias text,
// vectors and images unless told not to.
struct peer {
    const char* name;
    peer_tool tool;
};
const peer kPeers[] = {{"mutool draw", peer_tool::mutool}, {"pdftoppm", peer_tool::pdftoppm}};

TEST(Antialias, PagesComeCloserToThePeersDefaults) {
    for (int peer_index = 0; peer_index < 2; peer_index++) {
        const peer& t = kPeers[peer_index];
        if (!have_tool(t.tool == peer_tool::mutool ? "mutool" : "pdftoppm")) {
            std::printf("%s is not installed; its comparison is skipped\n", t.name);
            continue;
        }
        for (const fixture& f : kPages) {
            if (f.bound[peer_index] == 0) continue;
            std::string trace = std::string(t.name) + ": " + f.name;
            SCOPED_TRACE(trace);
            raster theirs;
            theirs.rgba = peer_page(t.tool, path_of(f), f.dpi, "", &theirs.w, &theirs.h);
            ASSERT_GT(theirs.w, 0);
            raster whole = decode(render_bytes(path_of(f), f.dpi, SORVANE_AA_NONE));
            raster aa = decode(render_bytes(path_of(f), f.dpi, SORVANE_AA_ALL));
            double d0 = mean_difference(whole, theirs), d1 = mean_difference(aa, theirs);
            std::printf("%-12s %-28s whole pixels %6.3f  anti-aliased %6.3f\n", t.name, f.name, d0, d1);
            EXPECT_LT(d1, d0);
            EXPECT_LT(d1, f.bound[peer_index]);
        }
    }
}

}  // namespace
