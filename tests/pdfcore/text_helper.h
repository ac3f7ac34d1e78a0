// Test texts held in heap blocks of exactly their length, so that
// AddressSanitizer reports any read at or past the end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct exact_text {
    std::vector<char> bytes;
    explicit exact_text(const std::string& s) : bytes(s.begin(), s.end()) {}
    const char* p() const { return bytes.data(); }
    int64_t n() const { return int64_t(bytes.size()); }
};
