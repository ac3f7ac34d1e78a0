// Page 1 of a PDF as a peer draws it (MuPDF's mutool or poppler's
// pdftoppm), for tests that hold our pages against the peers. The tools
// are oracles only; a test skips when its tool is missing.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "png_file.h"

enum class peer_tool { mutool, pdftoppm };

inline bool have_tool(const std::string& tool) {
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Page 1 of the file at path drawn at dpi by the tool with its further
// options (e.g. "-A 0" for mutool, "-aa no" for pdftoppm; empty: its
// defaults), as RGBA rows of *w x *h; empty when the tool is missing or
// fails.
inline std::vector<uint8_t> peer_page(peer_tool tool, const std::string& path, int dpi, const std::string& options,
                                      int* w, int* h) {
    const char* name = tool == peer_tool::mutool ? "mutool" : "pdftoppm";
    if (!have_tool(name)) return {};
    const char* dir = std::getenv("SORVANE_BUILD_DIR");
    std::string base = std::string(dir ? dir : "/tmp") + "/peer_" + name + "_" + std::to_string(getpid());
    std::string r = std::to_string(dpi), cmd;
    if (tool == peer_tool::mutool)
        cmd = "mutool draw -q " + options + " -r " + r + " -o '" + base + ".png' '" + path + "' 1";
    else
        cmd = "pdftoppm " + options + " -r " + r + " -f 1 -l 1 -png -singlefile '" + path + "' '" + base + "'";
    std::vector<uint8_t> px;
    if (std::system((cmd + " >/dev/null 2>&1").c_str()) == 0) px = read_png_rgba(base + ".png", w, h);
    std::remove((base + ".png").c_str());
    return px;
}
