// Golden outputs: every page of a set of small real documents, rendered to
// PNG and JPEG, must hash to the committed SHA-256 values. They guard
// optimisations, which must not change a single output byte. To take new
// values after a deliberate rendering fix, run the test with
// SORVANE_UPDATE_GOLDEN=1 and say why in the commit message.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "sha256.h"
#include "sorvane.h"

namespace {

const char* const kDocuments[] = {
    "examples/sample.pdf",
    "tests/fixtures/reportlab-3pages.pdf",
    "tests/fixtures/gs-1page.pdf",
    "tests/fixtures/cairo-vector.pdf",
    "tests/fixtures/reportlab-vector.pdf",
    "tests/fixtures/matplotlib-vector.pdf",
    "tests/fixtures/reportlab-rotated.pdf",
    "tests/fixtures/img2pdf-photo.pdf",
    "tests/fixtures/reportlab-images.pdf",
    "tests/fixtures/matplotlib-imshow.pdf",
    "tests/fixtures/reportlab-std-fonts.pdf",
    "tests/fixtures/reportlab-ttf.pdf",
    "tests/fixtures/matplotlib-type3.pdf",
    "tests/fixtures/matplotlib-type42.pdf",
    "tests/fixtures/cairo-text.pdf",
    "tests/fixtures/qpdf-objstm.pdf",
};
const int kDpis[] = {72, 150};

std::string hashes_path() { return std::string(SORVANE_SOURCE_DIR) + "/tests/golden/hashes.txt"; }

std::map<std::string, std::string> read_hashes() {
    std::map<std::string, std::string> m;
    std::ifstream f(hashes_path());
    std::string key, hash;
    while (f >> key >> hash) m[key] = hash;
    return m;
}

TEST(Golden, RenderedPagesKeepTheirHashes) {
    sorvane_init();
    std::map<std::string, std::string> expected = read_hashes(), actual;
    for (const char* doc : kDocuments) {
        std::string path = std::string(SORVANE_SOURCE_DIR) + "/" + doc;
        int pages = sorvane_page_count(path.c_str());
        ASSERT_GT(pages, 0) << doc << ": " << sorvane_last_error();
        for (int page = 1; page <= pages; page++)
            for (int dpi : kDpis)
                for (int format : {0, 1}) {
                    size_t size = 0;
                    void* buf = sorvane_page_memory(path.c_str(), page, dpi, format, &size);
                    ASSERT_NE(buf, nullptr) << doc << " page " << page << ": " << sorvane_last_error();
                    std::ostringstream key;
                    key << doc << ":" << page << ":" << dpi << (format ? ":jpg" : ":png");
                    actual[key.str()] = sha256_hex(static_cast<const uint8_t*>(buf), size);
                    sorvane_free_buffer(buf);
                }
    }
    if (std::getenv("SORVANE_UPDATE_GOLDEN")) {
        std::ofstream f(hashes_path());
        for (const auto& [key, hash] : actual) f << key << " " << hash << "\n";
        GTEST_SKIP() << "golden hashes rewritten";
    }
    for (const auto& [key, hash] : actual) {
        SCOPED_TRACE(key);
        auto it = expected.find(key);
        ASSERT_NE(it, expected.end()) << "no golden hash; run with SORVANE_UPDATE_GOLDEN=1";
        EXPECT_EQ(hash, it->second);
    }
}

TEST(Golden, Sha256KnownAnswer) {
    EXPECT_EQ(sha256_hex(reinterpret_cast<const uint8_t*>("abc"), 3),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
