// Fuzz target for the TrueType reader: opens the input as a font, builds its
// character map, and outlines, converts and measures every glyph it claims.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "text/text.h"

using namespace sorvane;

namespace {

// numGlyphs from 'maxp' as the reader would find it, or 0.
int claimed_glyphs(const ttf_font& font, const uint8_t* data, size_t size) {
    for (int i = 0; i < font.count; i++) {
        if (std::memcmp(font.tables[i].tag, "maxp", 4) != 0) continue;
        uint64_t pos = uint64_t(font.tables[i].offset) + 4;
        return pos + 2 <= size ? data[pos] << 8 | data[pos + 1] : 0;
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static uint16_t map[65536];
    static path_seg segs[512];
    ttf_font font;
    if (!tf_font_open(&font, data, int64_t(size))) return 0;
    int ok = 0;
    tf_build_cmap(data, int64_t(size), map, &ok);
    // Every glyph the font claims, and one more; a mutated numGlyphs in the
    // tens of thousands names glyphs that 'loca' cannot hold, so the loop
    // stops at 4096 to keep the runs fast.
    int glyphs = claimed_glyphs(font, data, size);
    for (int g = 0; g <= glyphs && g <= 4096; g++) {
        int advance = 0;
        tf_hmtx(data, int64_t(size), uint16_t(g), &advance);
        glyph_pt* pts = nullptr;
        uint16_t* ends = nullptr;
        int npts = 0, nends = 0, composite = 0;
        if (tf_glyph_outline(data, int64_t(size), uint16_t(g), &pts, &npts, &ends, &nends, &composite)) {
            if (npts <= 0 || nends <= 0 || !pts || !ends) std::abort();
            int n = tf_outline_segs(pts, npts, ends, nends, segs);
            if (n < 0 || n > 512) std::abort();
        } else if (pts || ends || npts || nends || composite) {
            std::abort();
        }
        std::free(pts);
        std::free(ends);
    }
    return 0;
}
