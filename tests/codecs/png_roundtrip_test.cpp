// Our PNG writer and our PNG reader agree: every pixel, alpha included,
// comes back from the file we wrote.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "codecs/codecs.h"
#include "pdfcore/pdfcore.h"

using namespace sorvane;

// Builds a repeatable RGBA pattern for each size, writes it to a temporary file, decodes that file
// and compares the bytes, with ASSERTs stopping the test before a failed result is used.
TEST(PngRoundTrip, WriterOutputDecodesToTheSamePixels) {
    struct Case {
        int w, h;
    } cases[] = {{1, 1}, {3, 7}, {257, 33}, {1275, 40}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        std::vector<uint8_t> px(size_t(c.w) * size_t(c.h) * 4);
        uint32_t x = 1;
        for (size_t i = 0; i < px.size(); i++) {
            x = x * 1664525 + 1013904223;
            // Every fifth pixel is noise in all four channels; elsewhere byte 104 holds 104 / 97 =
            // 1, and the value wraps to 0 at byte 24832.
            px[i] = (i / 4) % 5 == 0 ? uint8_t(x >> 24) : uint8_t(i / 97);  // noise and runs
        }
        std::string path = testing::TempDir() + "roundtrip.png";
        ASSERT_EQ(sx_png_write(path.c_str(), c.w, c.h, px.data()), 1);
        int w = 0, h = 0;
        const char* msg = nullptr;
        heap_ptr<uint8_t> back(sx_png_decode(path.c_str(), &w, &h, &msg));
        ASSERT_NE(back, nullptr) << msg;
        // The comparison below reads px.size() bytes from back, so both dimensions must match
        // first.
        ASSERT_EQ(w, c.w);
        ASSERT_EQ(h, c.h);
        EXPECT_EQ(std::vector<uint8_t>(back.get(), back.get() + px.size()), px);
        std::remove(path.c_str());
    }
}
