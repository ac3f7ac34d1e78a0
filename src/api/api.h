// Library interface: the error setter used by the interface, the renderer
// and the text code, and the guard every exported function runs in.
#pragma once

#include <new>

#include "pdfcore/pdfcore.h"

namespace sorvane {

// Replaces the last-error text by the formatted message.
void set_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Runs body and turns an escaping std::bad_alloc into the "out of memory"
// message and the given failure result, so that no exception crosses the
// C interface.
template <class R, class F>
R guarded(R failure, F&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        set_error("out of memory");
    } catch (...) {
        set_error("internal error");
    }
    return failure;
}

}  // namespace sorvane
