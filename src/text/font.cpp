// Placeholder font records until the font code lands: no font resolves, so
// text is neither drawn nor advanced.
#include "text/text.h"

namespace sorvane {

font_rec* font_get(render_ctx*, const char*) { return nullptr; }
void font_cache_free(render_ctx* ctx) { ctx->font_count = 0; }
void text_show_at(render_ctx*, const uint8_t*, int64_t, double) {}
double glyph_advance(const font_rec*, int) { return 0.5; }

}  // namespace sorvane
