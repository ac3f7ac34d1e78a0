// The last-error text shared by every module: one message, replaced by each
// failure, cut to 1023 bytes and always NUL-terminated.
#include <cstdio>

#include "pdfcore/core_error.h"
#include "pdfcore/pdfcore.h"

namespace sorvane {
namespace {
char g_err[1024];
}

void pdfcore_vserror(const char* fmt, va_list args) {
    g_err[0] = 0;
    std::vsnprintf(g_err, sizeof g_err, fmt, args);
}

void pdfcore_set_error(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    pdfcore_vserror(fmt, args);
    va_end(args);
}

const char* pdfcore_last_error() { return g_err; }

namespace core {
void set_error(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(g_err, sizeof g_err, fmt, args);
    va_end(args);
}
}  // namespace core

}  // namespace sorvane
