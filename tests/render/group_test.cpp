// Transparency groups and soft masks on small built pages, where the
// compositing is ours to compute: a group at half opacity over a colour
// (non-isolated, isolated, and a plain form for contrast), a blend mode
// inside an isolated and a non-isolated group, luminosity and alpha masks
// with /BC and /TR, /SMask /None, a mask of a gradient; and the hostile
// files of tests/hostile/groups/ (made by make_group_fixtures.sh).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "pdfcore/pdf_builder.h"
#include "hostile_pages.h"
#include "render/render.h"
#include "text/text.h"

namespace sorvane {
namespace {

// A 100 x 100 pt page with the given resources and content, and extra
// objects from 5 on, rendered at 72 dpi.
struct page_px {
    heap_ptr<uint8_t> px;
    int w = 0, h = 0;
    page_px(const std::string& res, const std::string& content, const std::string& extra) {
        pdf_builder b;
        b.tree("3 0 R");
        b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources " + res + " /Contents 4 0 R >>");
        b.stream(4, "", content);
        b.raw(extra);
        b.trailer("/Root 1 0 R /Size 9");
        loaded_doc d(b.out);
        EXPECT_EQ(d.ok, 1) << d.error();
        if (d.ok == 1) px.reset(render_page(&d.doc, 0, 72, &w, &h));
    }
    // Pixel at user (x, y), y up.
    const uint8_t* at(int x, int y) const { return px.get() + (size_t(h - 1 - y) * w + x) * 4; }
};

std::string form(const std::string& dict, const std::string& content) {
    return "5 0 obj\n<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] " + dict + " /Length " +
           std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream\nendobj\n";
}

TEST(Groups, CompositeOverAColour) {
    const std::string red_blue = "1 0 0 rg 0 0 60 100 re f 0 0 1 rg 40 0 60 100 re f";
    const std::string multiply = "/M gs 1 1 0 rg 0 0 100 100 re f";
    struct row {
        const char* name;
        const char* group;    // the form's /Group entry
        double ca;            // opacity the form is painted with
        const std::string& content;
        uint8_t mid[3], left[3];  // pixels at x 50 (both rectangles) and x 20
    } rows[] = {
        // C0 + 0.5 (Cn - C0), rounded: the blue over green, the red over green
        {"non-isolated half", "/Group << /S /Transparency >>", 0.5, red_blue, {0, 128, 128}, {128, 128, 0}},
        // the group's opaque pixels at 0.5 over green, truncated as every blend
        {"isolated half", "/Group << /S /Transparency /I true >>", 0.5, red_blue, {0, 127, 127}, {127, 127, 0}},
        // no group: each rectangle at 0.5, the blue over the red over green
        {"plain form half", "", 0.5, red_blue, {63, 63, 127}, {127, 127, 0}},
        {"non-isolated opaque", "/Group << /S /Transparency >>", 1, red_blue, {0, 0, 255}, {255, 0, 0}},
        // Multiply over the isolated group's transparent backdrop: the colour itself
        {"multiply isolated", "/Group << /S /Transparency /I true >>", 1, multiply, {255, 255, 0}, {255, 255, 0}},
        // over the page's green it multiplies
        {"multiply non-isolated", "/Group << /S /Transparency >>", 1, multiply, {0, 255, 0}, {0, 255, 0}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        page_px p("<< /ExtGState << /H << /ca " + std::to_string(r.ca) + " >> >> /XObject << /G 5 0 R >> >>",
                  "0 1 0 rg 0 0 100 100 re f q /H gs /G Do Q",
                  form(std::string(r.group) + " /Resources << /ExtGState << /M << /BM /Multiply >> >> >>", r.content));
        ASSERT_TRUE(p.px);
        for (int k = 0; k < 3; k++) {
            EXPECT_EQ(p.at(50, 50)[k], r.mid[k]) << k;
            EXPECT_EQ(p.at(20, 50)[k], r.left[k]) << k;
        }
        EXPECT_EQ(p.at(50, 50)[3], 255);
    }
}

// Black painted at opacity m / 255 over white, as a blend computes it.
int black_over(int m) { return m == 255 ? 0 : int((1 - m / 255.0) * 255); }

TEST(SoftMasks, LuminosityAlphaBackdropTransfer) {
    const std::string gray_left = "0.6 g 0 0 50 100 re f";
    const int lum = 153;  // 0.6 gray as a byte, and its luminosity
    struct row {
        const char* name;
        const char* mask;     // the /SMask value
        const char* group;    // the mask group's /Group and /BBox override
        const char* content;  // the page's drawing
        int left, right, top;  // masks at (20, 20), (80, 20) and (80, 80)
    } rows[] = {
        // black backdrop: nothing painted is mask 0
        {"luminosity", "<< /S /Luminosity /G 5 0 R >>", "", "q /M gs 0 g 0 0 100 100 re f Q", lum, 0, 0},
        // /BC 1 inside the box where nothing is painted, and outside the box
        {"backdrop", "<< /S /Luminosity /G 5 0 R /BC [1] >>", "/BBox [0 0 100 50]",
         "q /M gs 0 g 0 0 100 100 re f Q", lum, 255, 255},
        // an inverting transfer function over 0.6 and the black backdrop
        {"transfer", "<< /S /Luminosity /G 5 0 R /TR << /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >> >>",
         "", "q /M gs 0 g 0 0 100 100 re f Q", 102, 255, 255},
        // the group's alpha: 0.3 opacity in the group
        {"alpha", "<< /S /Alpha /G 5 0 R >>", "/Group << /S /Transparency /I true >>",
         "q /M gs 0 g 0 0 100 100 re f Q", 76, 0, 0},
        // /SMask /None ends the mask
        {"none", "<< /S /Luminosity /G 5 0 R >>", "", "q /M gs /N gs 0 g 0 0 100 100 re f Q", 255, 255, 255},
        // Q ends it too
        {"restored", "<< /S /Luminosity /G 5 0 R >>", "", "q /M gs Q 0 g 0 0 100 100 re f", 255, 255, 255},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string content = std::string(r.name) == "alpha" ? "/H gs 0 g 0 0 50 100 re f" : gray_left;
        page_px p(std::string("<< /ExtGState << /M << /SMask ") + r.mask + " >> /N << /SMask /None >> >> >>", r.content,
                  form(std::string(r.group) + " /Resources << /ExtGState << /H << /ca 0.3 >> >> >>", content));
        ASSERT_TRUE(p.px);
        EXPECT_EQ(p.at(20, 20)[0], black_over(r.left));
        EXPECT_EQ(p.at(80, 20)[0], black_over(r.right));
        EXPECT_EQ(p.at(80, 80)[0], black_over(r.top));
    }
}

TEST(SoftMasks, LuminosityOfAGradient) {
    // The ramp drawn on its own gives each column's gray byte: the mask
    // made from the same ramp lets black through by exactly that much.
    const std::string ramp =
        "6 0 obj\n<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 100 0] /Function << /FunctionType 2 "
        "/Domain [0 1] /C0 [0] /C1 [1] /N 1 >> >>\nendobj\n";
    page_px plain("<< /Shading << /S 6 0 R >> >>", "/S sh", ramp);
    page_px masked("<< /ExtGState << /M << /SMask << /S /Luminosity /G 5 0 R >> >> >> >>",
                   "q /M gs 0 g 0 0 100 100 re f Q",
                   form("/Group << /S /Transparency >> /Resources << /Shading << /S 6 0 R >> >>", "/S sh") + ramp);
    ASSERT_TRUE(plain.px);
    ASSERT_TRUE(masked.px);
    for (int x = 0; x < 100; x++) {
        SCOPED_TRACE(x);
        EXPECT_EQ(masked.at(x, 50)[0], black_over(plain.at(x, 50)[0]));
    }
}

// Every file under tests/hostile/groups/ (a group that draws itself, a
// soft mask whose group sets the mask again) renders or fails with a
// message.
// Text inside a group shown in the font the page selected before: the
// font record belongs to the page, its outlines are first kept while the
// group's canvas is drawn on, and the page's count of them must not point
// at that canvas once the group is gone (ASan's stack-use-after-return
// check caught the write when the page's fonts were released).
TEST(Groups, TextInTheFontOfTheShowingContent) {
    load_font_files_once();
    const std::string text = "BT 10 40 Td (HHHH) Tj ET";
    page_px p("<< /Font << /F1 6 0 R >> /ExtGState << /H << /ca 0.5 >> >> /XObject << /X 5 0 R >> >>",
              "/F1 40 Tf /H gs /X Do",
              form("/Group << /S /Transparency >>", text) +
                  "6 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>\nendobj\n");
    ASSERT_TRUE(p.px);
    // The glyphs' stems are painted at half opacity over white.
    int half = 0;
    for (int y = 40; y < 60; y++)
        for (int x = 10; x < 100; x++) half += p.at(x, y)[0] == 127 || p.at(x, y)[0] == 128;
    EXPECT_GT(half, 50);
}

TEST(HostileGroups, Replay) {
    replay_hostile_pages("groups", [](const uint8_t* px) {
        if (!px) EXPECT_STRNE(sorvane::last_error(), "");
    });
}

}  // namespace
}  // namespace sorvane
