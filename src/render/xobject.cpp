// Placeholder XObjects until the image code lands: Do draws nothing and an
// inline image skips the rest of the stream.
#include "render/render.h"

namespace sorvane {

void xobject_do(render_ctx*, const char*) {}
int64_t inline_image(render_ctx*, const char*, int64_t length, int64_t) { return length; }

}  // namespace sorvane
