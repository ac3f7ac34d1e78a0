// Page export to memory, to a file and to a directory: results, files
// created, messages, and the failures that must not pass as success.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pdfcore/pdf_builder.h"
#include "sorvane.h"

namespace fs = std::filesystem;

namespace {

// A scratch directory per test, removed afterwards.
struct scratch {
    fs::path dir;
    scratch() {
        dir = fs::path(testing::TempDir()) / ("export-" + std::to_string(getpid()) + "-" +
                                              testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~scratch() {
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(dir);
    }
    std::string file(const std::string& name, const std::string& bytes) const {
        std::string p = (dir / name).string();
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    std::string path(const std::string& name) const { return (dir / name).string(); }
};

// n pages of 72 x 36 points; the page listed in huge gets an absurd box.
std::string pages_pdf(int n, int huge = 0) {
    pdf_builder b;
    std::string kids;
    for (int i = 0; i < n; i++) kids += std::to_string(10 + i) + " 0 R ";
    b.tree(kids, "/MediaBox [0 0 72 36]");
    for (int i = 0; i < n; i++)
        b.obj(10 + i, i + 1 == huge ? "<< /Type /Page /MediaBox [0 0 99999999999999999999 1] >>" : "<< /Type /Page >>");
    return b.trailer("/Root 1 0 R").out;
}

std::vector<unsigned char> render(const std::string& path, int page, int dpi, int format) {
    size_t size = 0;
    auto* p = static_cast<unsigned char*>(sorvane_page_memory(path.c_str(), page, dpi, format, &size));
    std::vector<unsigned char> v(p, p + (p ? size : 0));
    sorvane_free_buffer(p);
    return v;
}

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST(Export, MemoryGivesACompleteFileAndClearsTheError) {
    scratch s;
    std::string pdf = s.file("one.pdf", pages_pdf(1));
    sorvane_page_count(nullptr);
    std::vector<unsigned char> png = render(pdf, 1, 72, 0);
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8), 0);
    EXPECT_STREQ(sorvane_last_error(), "");
    std::vector<unsigned char> jpg = render(pdf, 1, 72, 1);
    ASSERT_GT(jpg.size(), 2u);
    EXPECT_EQ(jpg[0], 0xFF);
    EXPECT_EQ(jpg[1], 0xD8);
}

TEST(Export, ResolutionIsClamped) {
    scratch s;
    std::string pdf = s.file("one.pdf", pages_pdf(1));
    std::vector<unsigned char> one = render(pdf, 1, 1, 0);
    EXPECT_EQ(render(pdf, 1, 0, 0), one);
    EXPECT_EQ(render(pdf, 1, -5, 0), one);
    EXPECT_EQ(render(pdf, 1, 5000, 0), render(pdf, 1, 2400, 0));
}

// Encoding goes straight to memory: a read-only working directory does not
// matter and no file is left anywhere.
TEST(Export, MemoryNeedsNoWritableWorkingDirectory) {
    scratch s;
    std::string pdf = s.file("one.pdf", pages_pdf(1));
    fs::path ro = s.dir / "ro";
    fs::create_directory(ro);
    fs::path old = fs::current_path();
    fs::current_path(ro);
    fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec);
    std::vector<unsigned char> png = render(pdf, 1, 72, 0);
    fs::current_path(old);
    EXPECT_FALSE(png.empty()) << sorvane_last_error();
    EXPECT_TRUE(fs::is_empty(ro));
}

TEST(Export, PageOutOfRangeCreatesNothing) {
    scratch s;
    std::string pdf = s.file("three.pdf", pages_pdf(3));
    size_t size = 7;
    EXPECT_EQ(sorvane_page_memory(pdf.c_str(), 5, 72, 0, &size), nullptr);
    EXPECT_STREQ(sorvane_last_error(), "page 5 out of range (1..3)");
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(sorvane_page(pdf.c_str(), 5, s.path("p5.png").c_str(), 72, 0), 0);
    EXPECT_FALSE(fs::exists(s.path("p5.png")));
}

TEST(Export, AbsurdPageBoxIsTooLarge) {
    scratch s;
    std::string pdf = s.file("huge.pdf", pages_pdf(1, 1));
    EXPECT_TRUE(render(pdf, 1, 72, 0).empty());
    EXPECT_EQ(std::string(sorvane_last_error()).rfind("page too large at 72 dpi (", 0), 0u) << sorvane_last_error();
}

TEST(Export, PageToFile) {
    scratch s;
    std::string pdf = s.file("one.pdf", pages_pdf(1));
    std::string out = s.path("out.png");
    sorvane_page_count(nullptr);
    ASSERT_EQ(sorvane_page(pdf.c_str(), 1, out.c_str(), 72, 0), 1);
    EXPECT_STREQ(sorvane_last_error(), "");
    std::vector<unsigned char> mem = render(pdf, 1, 72, 0);
    EXPECT_EQ(slurp(out), std::string(mem.begin(), mem.end()));

    std::string missing = s.path("no/such/dir/out.png");
    EXPECT_EQ(sorvane_page(pdf.c_str(), 1, missing.c_str(), 72, 0), 0);
    EXPECT_EQ(sorvane_last_error(), "cannot write " + missing);
    // A full device: the write or the close fails, and that is a failure.
    EXPECT_EQ(sorvane_page(pdf.c_str(), 1, "/dev/full", 72, 0), 0);
    EXPECT_STREQ(sorvane_last_error(), "short write to /dev/full");
}

TEST(Export, AllPagesIntoADirectory) {
    scratch s;
    std::string pdf = s.file("three.pdf", pages_pdf(3));
    std::string dir = s.path("a/b/c");
    sorvane_page_count(nullptr);
    ASSERT_EQ(sorvane_all(pdf.c_str(), dir.c_str(), 72, 1), 1) << sorvane_last_error();
    EXPECT_STREQ(sorvane_last_error(), "");
    for (int p = 1; p <= 3; p++) {
        std::string name = dir + "/page_00" + std::to_string(p) + ".jpg";
        std::vector<unsigned char> mem = render(pdf, p, 72, 1);
        EXPECT_EQ(slurp(name), std::string(mem.begin(), mem.end())) << name;
    }
}

// Backslashes separate directories too, and the page files go into the
// directory as created.
TEST(Export, BackslashesBecomeDirectories) {
    scratch s;
    std::string pdf = s.file("one.pdf", pages_pdf(1));
    std::string dir = s.path("out") + "\\sub";
    ASSERT_EQ(sorvane_all(pdf.c_str(), dir.c_str(), 72, 0), 1) << sorvane_last_error();
    EXPECT_TRUE(fs::exists(s.path("out/sub/page_001.png")));

    s.file("plain", "a regular file");
    std::string through = s.path("plain") + "\\sub";
    EXPECT_EQ(sorvane_all(pdf.c_str(), through.c_str(), 72, 0), 0);
    EXPECT_EQ(sorvane_last_error(), "cannot create directory " + s.path("plain") + "/sub: Not a directory");
}

TEST(Export, AFailingPageStopsTheRunAndLeavesAnEmptyFile) {
    scratch s;
    std::string pdf = s.file("three.pdf", pages_pdf(3, 2));
    std::string dir = s.path("out");
    EXPECT_EQ(sorvane_all(pdf.c_str(), dir.c_str(), 72, 0), 0);
    std::string message = sorvane_last_error();
    EXPECT_EQ(message.rfind("page 2/3: page too large at 72 dpi (", 0), 0u) << message;
    EXPECT_GT(fs::file_size(dir + "/page_001.png"), 0u);
    EXPECT_EQ(fs::file_size(dir + "/page_002.png"), 0u);
    EXPECT_FALSE(fs::exists(dir + "/page_003.png"));
}

TEST(Export, AllReportsWriteFailures) {
    scratch s;
    std::string pdf = s.file("one.pdf", pages_pdf(1));
    std::string dir = s.path("out");
    fs::create_directory(dir);
    fs::create_symlink("/dev/full", dir + "/page_001.png");
    EXPECT_EQ(sorvane_all(pdf.c_str(), dir.c_str(), 72, 0), 0);
    EXPECT_EQ(sorvane_last_error(), "page 1/1: short write to " + dir + "/page_001.png");

    std::string file = s.file("file", "x");
    EXPECT_EQ(sorvane_all(pdf.c_str(), file.c_str(), 72, 0), 0);
    EXPECT_EQ(sorvane_last_error(), file + " is not a directory");
}

TEST(Export, PageNumbersFrom1000HaveFourDigits) {
    scratch s;
    std::string pdf = s.file("many.pdf", pages_pdf(1000));
    std::string dir = s.path("out");
    ASSERT_EQ(sorvane_all(pdf.c_str(), dir.c_str(), 1, 0), 1) << sorvane_last_error();
    EXPECT_TRUE(fs::exists(dir + "/page_999.png"));
    EXPECT_TRUE(fs::exists(dir + "/page_1000.png"));
}

}  // namespace
