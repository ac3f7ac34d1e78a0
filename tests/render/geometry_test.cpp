// Page geometry as it reaches the raster: the visible box (crop box cut to
// the media box, corners normalised, boxes inherited), /Rotate of either
// sign and /UserUnit, checked by the image size and by where a marker lands,
// against expectations and against MuPDF's rendering of the same pages.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "pdfcore/pdf_builder.h"
#include "peer_page.h"
#include "render/render.h"

using namespace sorvane;

namespace {

struct image {
    int w = 0, h = 0;
    std::vector<uint8_t> px;  // RGBA
    bool red(int x, int y) const {
        const uint8_t* p = &px[(size_t(y) * w + x) * 4];
        return p[0] > 200 && p[1] < 60 && p[2] < 60;
    }
};

// Smallest box holding every red pixel: x0, y0 inclusive, x1, y1 exclusive.
struct pix_box {
    int x0, y0, x1, y1;
};
pix_box red_box(const image& im) {
    pix_box b{im.w, im.h, 0, 0};
    for (int y = 0; y < im.h; y++)
        for (int x = 0; x < im.w; x++)
            if (im.red(x, y)) {
                b.x0 = std::min(b.x0, x);
                b.y0 = std::min(b.y0, y);
                b.x1 = std::max(b.x1, x + 1);
                b.y1 = std::max(b.y1, y + 1);
            }
    return b;
}

// MuPDF's page 1 at 72 dpi without anti-aliasing; false without mutool.
bool mutool_render(const std::string& pdf_bytes, image* out) {
    const char* dir = std::getenv("SORVANE_BUILD_DIR");
    std::string path = std::string(dir ? dir : "/tmp") + "/geometry_test_" + std::to_string(getpid()) + ".pdf";
    std::ofstream(path, std::ios::binary) << pdf_bytes;
    out->px = peer_page(peer_tool::mutool, path, 72, "-A 0", &out->w, &out->h);
    std::remove(path.c_str());
    return !out->px.empty();
}

// A 10 x 20 red marker at (40, 50) in user space: its asymmetry shows
// turns and mirrors.
const char kMarker[] = "1 0 0 rg 40 50 10 20 re f";

TEST(PageGeometry, BoxesRotationAndUserUnit) {
    struct Case {
        const char* name;
        std::string page;  // the page's own entries
        std::string node;  // the root node's entries
        int w, h;          // image size at 72 dpi
        pix_box marker;    // red pixels
    } cases[] = {
        {"media box", "/MediaBox [0 0 200 100]", "", 200, 100, {40, 30, 50, 50}},
        {"corners swapped", "/MediaBox [200 100 0 0]", "", 200, 100, {40, 30, 50, 50}},
        {"crop box past the media box is cut to it", "/MediaBox [0 0 200 100] /CropBox [20 20 300 300]", "", 180, 80,
         {20, 30, 30, 50}},
        {"crop box outside the media box: the media box", "/MediaBox [0 0 200 100] /CropBox [300 300 400 400]", "",
         200, 100, {40, 30, 50, 50}},
        {"crop box inherited", "/MediaBox [0 0 200 100]", "/CropBox [20 20 300 300]", 180, 80, {20, 30, 30, 50}},
        {"rotate -90 is 270", "/MediaBox [0 0 200 100] /Rotate -90", "", 100, 200, {30, 150, 50, 160}},
        {"rotate 450 is 90", "/MediaBox [0 0 200 100] /Rotate 450", "", 100, 200, {50, 40, 70, 50}},
        {"rotate -180 over an inherited 90", "/MediaBox [0 0 200 100] /Rotate -180", "/Rotate 90", 200, 100,
         {150, 50, 160, 70}},
        {"user unit 2", "/MediaBox [0 0 200 100] /UserUnit 2", "", 400, 200, {80, 60, 100, 100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string pdf = pdf_builder()
                              .tree("3 0 R", c.node)
                              .obj(3, "<< /Type /Page " + c.page + " /Contents 4 0 R >>")
                              .stream(4, "", kMarker)
                              .trailer("/Root 1 0 R /Size 5")
                              .out;
        loaded_doc d(pdf);
        ASSERT_EQ(d.ok, 1) << d.error();
        image got;
        heap_ptr<uint8_t> px(render_page(&d.doc, 0, 72, &got.w, &got.h));
        ASSERT_TRUE(px) << last_error();
        got.px.assign(px.get(), px.get() + size_t(got.w) * got.h * 4);
        EXPECT_EQ(got.w, c.w);
        EXPECT_EQ(got.h, c.h);
        pix_box b = red_box(got);
        EXPECT_EQ(b.x0, c.marker.x0);
        EXPECT_EQ(b.y0, c.marker.y0);
        EXPECT_EQ(b.x1, c.marker.x1);
        EXPECT_EQ(b.y1, c.marker.y1);

        image peer;
        if (!mutool_render(pdf, &peer)) continue;
        // MuPDF rounds the page box outwards and paints the pixels whose
        // centres a shape covers, so sizes and marker edges may differ by
        // one pixel; a wrong box, turn or scale moves them by tens.
        EXPECT_NEAR(peer.w, got.w, 1);
        EXPECT_NEAR(peer.h, got.h, 1);
        pix_box q = red_box(peer);
        EXPECT_NEAR(q.x0, b.x0, 1);
        EXPECT_NEAR(q.y0, b.y0, 1);
        EXPECT_NEAR(q.x1, b.x1, 1);
        EXPECT_NEAR(q.y1, b.y1, 1);
    }
}

}  // namespace
