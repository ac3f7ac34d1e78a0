// The document core's own error setter, private to this module.
#pragma once

namespace sorvane::core {
// Replaces the last-error text by the formatted message.
void set_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
}  // namespace sorvane::core
