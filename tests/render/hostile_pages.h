// Replays every PDF under tests/hostile/<dir>/: each file either fails to
// load or has each of its pages rendered at 72 dpi, whole-pixel and then
// anti-aliased; check(px) judges one page's result (the pixels, or null
// with the message in last_error()).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "render/render.h"

template <class Check>
void replay_hostile_pages(const char* dir_name, Check&& check) {
    namespace fs = std::filesystem;
    fs::path dir = fs::path(SORVANE_SOURCE_DIR) / "tests" / "hostile" / dir_name;
    ASSERT_TRUE(fs::is_directory(dir));
    int files = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        SCOPED_TRACE(entry.path().filename().string());
        files++;
        sorvane::pdf_doc doc;
        if (sorvane::pdfcore_load(entry.path().c_str(), &doc) != 1) continue;
        for (int i = 0; i < doc.pages.count; i++) {
            int w = 0, h = 0;
            sorvane::heap_ptr<uint8_t> px(sorvane::render_page(&doc, i, 72, &w, &h));
            check(px.get());
            // Anti-aliased, every path, clip and glyph takes the coverage
            // rasteriser; the page must fail or render the same way.
            SCOPED_TRACE("anti-aliased");
            sorvane::page_view view{72, 72, sorvane::page_box_kind::crop};
            view.aa_graphics = view.aa_text = true;
            sorvane::owned_planes aa;
            int ok = sorvane::render_page_view(&doc, i, view, nullptr, &aa.planes);
            check(ok ? aa.planes.rgb : nullptr);
        }
        sorvane::pdfcore_doc_free(&doc);
    }
    EXPECT_GT(files, 0);
}
