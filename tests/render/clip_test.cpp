// Rectangular clipping: the box a clip path gives, the 64-deep save stack,
// the empty flag, and how W and Q pair up in content.
#include <gtest/gtest.h>

#include <limits>

#include "canvas_helper.h"

namespace sorvane {
namespace {

const mat6 kIdentity{1, 0, 0, 1, 0, 0};

// Fills the whole canvas and reports the painted rectangle as "x0,y0-x1,y1"
// (inclusive), or "" when nothing was painted.
std::string paintable(test_canvas& tc) {
    path_rec p;
    add_polygon(&p, {{-1, -1}, {1000, -1}, {1000, 1000}, {-1, 1000}});
    raster_fill(&tc.cv, &p, kIdentity, 1, 0, 0, 0, 1);
    path_free(&p);
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
    for (int y = 0; y < tc.cv.height; y++)
        for (int x = 0; x < tc.cv.width; x++)
            if (tc.painted(x, y)) {
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
            }
    if (x1 < 0) return "";
    // The painted pixels must form exactly that rectangle.
    EXPECT_EQ(tc.count(), (x1 - x0 + 1) * (y1 - y0 + 1));
    return std::to_string(x0) + "," + std::to_string(y0) + "-" + std::to_string(x1) + "," + std::to_string(y1);
}

TEST(Clip, ContentSequences) {
    struct row {
        const char* what;
        const char* content;
        const char* paintable;
        int depth;
    } rows[] = {
        // the box reaches one pixel past the maximum: 11 columns and rows
        {"square", "10 10 10 10 re W n", "10,10-20,20", 1},
        // a triangle clips to its bounding rectangle
        {"triangle", "5 5 m 30 8 l 12 25 l h W* n", "5,5-30,25", 1},
        // Q undoes the clip made since q
        {"restored", "q 0 0 10 10 re W n Q", "0,0-39,39", 0},
        // disjoint clips leave nothing paintable
        {"disjoint", "0 0 5 5 re W n 20 20 5 5 re W n", "", 2},
        // ... until a Q restores the rectangle before the second one
        {"disjoint then Q", "0 0 5 5 re W n 20 20 5 5 re W n Q", "0,0-5,5", 1},
        // an empty path saves the clip without narrowing it
        {"empty path", "n W n", "0,0-39,39", 1},
        // W outside q .. Q is undone by the next Q, whichever q it closes
        {"W before q", "2 2 5 5 re W n q Q", "0,0-39,39", 0},
        // q does not save the clip: two W inside one q .. Q need two Q
        {"two W one Q", "q 2 2 30 30 re W n 4 4 10 10 re W n Q", "2,2-32,32", 1},
        // the CTM maps the clip path like any other
        {"through the CTM", "2 0 0 2 0 0 cm 5 5 5 5 re W n", "10,10-20,20", 1},
        // W consumes the path: the following f finds nothing to fill
        {"W f", "0 0 5 5 re W f", "0,0-5,5", 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        test_canvas tc(40, 40);
        test_ctx t(tc);
        t.run(r.content);
        EXPECT_EQ(tc.count(), 0);
        EXPECT_EQ(tc.cv.clip_depth, r.depth);
        EXPECT_EQ(paintable(tc), r.paintable);
    }
}

TEST(Clip, StackHoldsSixtyFour) {
    test_canvas tc(100, 100);
    path_rec p;
    for (int i = 0; i < 70; i++) {
        path_end(&p);
        add_polygon(&p, {{double(i), 0}, {99, 0}, {99, 99}, {double(i), 99}});
        clip_push(&tc.cv, &p, kIdentity);
    }
    // Past 64 nothing is saved, but the clip still narrows.
    EXPECT_EQ(tc.cv.clip_depth, 64);
    EXPECT_EQ(tc.cv.clip.x0, 69);
    EXPECT_EQ(tc.cv.clip_stack[63].x0, 62);
    for (int i = 0; i < 64; i++) clip_pop(&tc.cv);
    EXPECT_EQ(tc.cv.clip_depth, 0);
    EXPECT_EQ(tc.cv.clip.x0, 0);
    EXPECT_EQ(tc.cv.clip.x1, 100);
    clip_pop(&tc.cv);  // an empty stack: nothing happens
    EXPECT_EQ(tc.cv.clip.x1, 100);
    path_free(&p);
}

TEST(Clip, EmptyFlagFollowsTheRectangle) {
    test_canvas tc(50, 50);
    path_rec p;
    // A clip wholly off the canvas: the box is empty at (-4, -4).
    add_polygon(&p, {{-10, -10}, {-5, -10}, {-5, -5}});
    clip_push(&tc.cv, &p, kIdentity);
    EXPECT_EQ(tc.cv.clip_empty, 1);
    EXPECT_EQ(tc.cv.clip.x1, -4);
    // Popping restores a non-empty rectangle and clears the flag.
    clip_pop(&tc.cv);
    EXPECT_EQ(tc.cv.clip_empty, 0);
    // Popping onto a saved empty rectangle sets it again.
    tc.cv.clip_stack[0] = {5, 5, 5, 9};
    tc.cv.clip_depth = 1;
    clip_pop(&tc.cv);
    EXPECT_EQ(tc.cv.clip_empty, 1);
    // Coordinates that are not numbers narrow the clip to nothing, safely.
    tc.cv.clip = {0, 0, 50, 50};
    tc.cv.clip_empty = 0;
    path_end(&p);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    add_polygon(&p, {{nan, nan}, {nan, 3}, {4, nan}});
    clip_push(&tc.cv, &p, kIdentity);
    EXPECT_EQ(tc.cv.clip_empty, 1);
    path_free(&p);
}

}  // namespace
}  // namespace sorvane
