// The sorvane tool driven as a user drives it: page lists, output patterns
// and directories, standard output into a pipe, worker processes, exit
// statuses and messages, and the progress line on a pseudo-terminal. Every
// image written is compared with what the library renders in this process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "pdfcore/pdf_builder.h"
#include "sorvane.h"

namespace fs = std::filesystem;

namespace {

// What one run of the tool left behind.
struct result {
    int status = -1;  // exit status; 128 + signal when killed
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs the tool with args in directory cwd, standard output and standard
// error each on its own pipe, standard input empty. in_child runs in the
// child just before the tool starts.
result run_tool(const std::vector<std::string>& args, const std::string& cwd,
                const std::function<void()>& in_child = {}) {
    int out_pipe[2], err_pipe[2];
    EXPECT_EQ(pipe(out_pipe), 0);
    EXPECT_EQ(pipe(err_pipe), 0);
    std::vector<char*> argv;
    std::string tool = SORVANE_CLI;
    argv.push_back(tool.data());
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int null_in = open("/dev/null", O_RDONLY);
        dup2(null_in, 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        close(out_pipe[0]);
        close(err_pipe[0]);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        if (in_child) in_child();
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    result r;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    int open_fds = 2;
    while (open_fds > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[65536];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, size_t(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                open_fds--;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

// Runs the tool on a pseudo-terminal (standard output and standard error
// both on it, 100 columns), returning everything the terminal received.
result run_on_terminal(const std::vector<std::string>& args, const std::string& cwd) {
    std::vector<char*> argv;
    std::string tool = SORVANE_CLI;
    argv.push_back(tool.data());
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    winsize ws{};
    ws.ws_col = 100;
    ws.ws_row = 24;
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    result r;
    EXPECT_GT(pid, 0);
    if (pid < 0) return r;
    char buf[4096];
    for (;;) {
        ssize_t n = read(master, buf, sizeof buf);
        if (n > 0) {
            r.err.append(buf, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;  // EIO once the last writer of the terminal has gone
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

// A scratch directory per test, removed afterwards.
struct scratch {
    fs::path dir;
    scratch() {
        dir = fs::path(testing::TempDir()) / ("cli-" + std::to_string(getpid()) + "-" +
                                              testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~scratch() { fs::remove_all(dir); }
    std::string file(const std::string& name, const std::string& bytes) const {
        std::string p = path(name);
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    std::string path(const std::string& name) const { return (dir / name).string(); }
    result run(const std::vector<std::string>& args) const { return run_tool(args, dir.string()); }
};

// n pages of 72 x 36 points, each with a rectangle of its own colour and
// place, so that a page rendered in the place of another shows. The page
// listed in huge gets a box no raster can hold.
std::string pages_pdf(int n, int huge = 0) {
    pdf_builder b;
    std::string kids;
    for (int i = 1; i <= n; i++) kids += std::to_string(100 + i) + " 0 R ";
    b.tree(kids, "/MediaBox [0 0 72 36]");
    for (int i = 1; i <= n; i++) {
        std::string box = i == huge ? " /MediaBox [0 0 99999999999999999999 1]" : "";
        b.obj(100 + i, "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(200 + i) + " 0 R" + box + " >>");
        char content[96];
        std::snprintf(content, sizeof content, "%.3f 0.2 %.3f rg %d 4 6 %d re f", (i % 7) / 7.0, (i % 3) / 3.0,
                      4 * i % 60, 4 + i % 20);
        b.stream(200 + i, "", content);
    }
    return b.trailer("/Root 1 0 R").out;
}

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// The library's own rendering of one page, in this process.
std::string rendered(const std::string& pdf, int page, int dpi, int format) {
    size_t size = 0;
    void* p = sorvane_page_memory(pdf.c_str(), page, dpi, format, &size);
    std::string bytes(static_cast<char*>(p), p ? size : 0);
    sorvane_free_buffer(p);
    return bytes;
}

// The names of the files in dir.
std::set<std::string> listing(const std::string& dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) names.insert(e.path().filename().string());
    return names;
}

std::string page_name(int page, const char* ext = "png") {
    char name[32];
    std::snprintf(name, sizeof name, "page_%03d.%s", page, ext);
    return name;
}

// Byte-for-byte equality of two files' contents, reported by size and the
// first differing offset rather than as two walls of bytes.
testing::AssertionResult same_bytes(const std::string& got, const std::string& want) {
    if (got == want) return testing::AssertionSuccess();
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) i++;
    return testing::AssertionFailure() << got.size() << " bytes where " << want.size()
                                       << " were expected; first difference at offset " << i;
}

// The first line of a text.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// The library's message for a file that fails to load.
std::string load_error(const std::string& path) {
    EXPECT_EQ(sorvane_open(path.c_str(), nullptr), nullptr);
    return sorvane_last_error();
}

class Cli : public testing::Test {
protected:
    static void SetUpTestSuite() { sorvane_init(); }
};

TEST_F(Cli, PageListsSelectThePages) {
    scratch s;
    std::string pdf = s.file("five.pdf", pages_pdf(5));
    struct row {
        const char* list;  // -p argument; null: no -p
        std::vector<int> pages;
    } rows[] = {
        {nullptr, {1, 2, 3, 4, 5}},  // every page by default
        {"3", {3}},                  // one page
        {"2-4", {2, 3, 4}},          // a closed range
        {"1,4,2-3", {1, 2, 3, 4}},   // items in any order
        {"4-", {4, 5}},              // to the end
        {"-2", {1, 2}},              // from the start
        {"5,5,1-1", {1, 5}},         // repeats render once
        {"1-5", {1, 2, 3, 4, 5}},    // the whole document, spelled out
    };
    int n = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.list ? r.list : "(all)");
        std::string out = "out" + std::to_string(n++);
        std::vector<std::string> args = {"render", pdf, "-r", "72", "-o", out + "/"};
        if (r.list) args.insert(args.end(), {"-p", r.list});
        result res = s.run(args);
        EXPECT_EQ(res.status, 0) << res.err;
        std::set<std::string> want;
        for (int p : r.pages) want.insert(page_name(p));
        EXPECT_EQ(listing(s.path(out)), want);
        for (int p : r.pages) EXPECT_TRUE(same_bytes(slurp(s.path(out + "/" + page_name(p))), rendered(pdf, p, 72, 0))) << p;
    }
}

TEST_F(Cli, BadPageListsAreUsageErrors) {
    scratch s;
    std::string pdf = s.file("five.pdf", pages_pdf(5));
    struct row {
        const char* list;
        const char* reason;  // the end of the first line
    } rows[] = {
        {"", "empty page list"},                            // nothing at all
        {"0", "pages count from 1"},                        // page zero
        {"3-1", "range '3-1' runs backwards"},              // reversed range
        {"1,,2", "empty item in page list"},                // doubled comma
        {"2,", "empty item in page list"},                  // trailing comma
        {"x", "'x' is not a page number"},                  // not a number
        {"1-2-3", "'1-2-3' is not a page range"},           // two dashes
        {"-", "'-' is not a page range"},                   // a dash alone
        {"+3", "'+3' is not a page number"},                // signs are not page numbers
        {"99999999999", "'99999999999' is not a page number"},  // beyond any int
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.list);
        result res = s.run({"render", pdf, "-p", r.list, "-o", "out/"});
        EXPECT_EQ(res.status, 2);
        EXPECT_EQ(first_line(res.err), std::string("sorvane: bad page list '") + r.list + "': " + r.reason);
        EXPECT_NE(res.err.find("usage: sorvane render"), std::string::npos);
        EXPECT_FALSE(fs::exists(s.path("out")));
    }
}

TEST_F(Cli, PagesBeyondTheDocumentNameThePageAndTheCount) {
    scratch s;
    std::string pdf = s.file("five.pdf", pages_pdf(5));
    struct row {
        const char* list;
        const char* message;
    } rows[] = {
        {"7", "sorvane: page 7 is out of range: the document has 5 pages\n"},     // a single page
        {"2,4-9", "sorvane: page 9 is out of range: the document has 5 pages\n"}, // the end of a range
        {"6-", "sorvane: page 6 is out of range: the document has 5 pages\n"},    // an open range past the end
        {"1-2000000000", "sorvane: page 2000000000 is out of range: the document has 5 pages\n"},  // no expansion
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.list);
        result res = s.run({"render", pdf, "-p", r.list, "-o", "out/"});
        EXPECT_EQ(res.status, 2);
        EXPECT_EQ(res.err, r.message);
        EXPECT_FALSE(fs::exists(s.path("out")));
    }
    result one = s.run({"render", s.file("one.pdf", pages_pdf(1)), "-p", "2", "-o", "out/"});
    EXPECT_EQ(one.err, "sorvane: page 2 is out of range: the document has 1 page\n");
}

TEST_F(Cli, PatternsFormatThePageNumberAsPrintfWould) {
    scratch s;
    std::string pdf = s.file("eight.pdf", pages_pdf(8));
    const char* patterns[] = {
        "p%d.png",       // bare
        "p%03d.png",     // zero padded
        "p%-4d.png",     // left justified
        "p%+d.png",      // explicit sign
        "p% d.png",      // blank for the sign
        "p%.3d.png",     // precision as minimum digits
        "p%5.3d.png",    // width and precision
        "p%-05d.png",    // '-' beats '0'
        "p%08.3d.png",   // a precision turns '0' off
        "100%%-%02d.png",  // a literal percent sign
        "%d",            // nothing around it
    };
    for (const char* pattern : patterns) {
        SCOPED_TRACE(pattern);
        fs::create_directories(s.path("pat"));
        result res = s.run({"render", pdf, "-p", "7", "-r", "72", "-o", std::string("pat/") + pattern});
        EXPECT_EQ(res.status, 0) << res.err;
        char want[64];
        std::snprintf(want, sizeof want, pattern, 7);
        EXPECT_EQ(listing(s.path("pat")), std::set<std::string>{want});
        EXPECT_TRUE(same_bytes(slurp(s.path(std::string("pat/") + want)), rendered(pdf, 7, 72, 0)));
        fs::remove_all(s.path("pat"));
    }
}

TEST_F(Cli, PatternsNameEveryPageAndChooseTheFormat) {
    scratch s;
    std::string pdf = s.file("five.pdf", pages_pdf(5));
    result res = s.run({"render", pdf, "-p", "2-4", "-r", "72", "-o", "x-%02d.jpg"});
    EXPECT_EQ(res.status, 0) << res.err;
    for (int p = 2; p <= 4; p++) {
        char name[16];
        std::snprintf(name, sizeof name, "x-%02d.jpg", p);
        EXPECT_TRUE(same_bytes(slurp(s.path(name)), rendered(pdf, p, 72, 1))) << name;
    }
    EXPECT_EQ(listing(s.path("")).size(), 4u);  // the PDF and three images
}

TEST_F(Cli, BadPatternsAreUsageErrors) {
    scratch s;
    std::string pdf = s.file("five.pdf", pages_pdf(5));
    struct row {
        const char* pattern;
        const char* says;  // part of the message
    } rows[] = {
        {"x%s.png", "is not %d"},              // a string conversion
        {"x%n.png", "is not %d"},              // the one that writes memory
        {"x%ld.png", "is not %d"},             // a length modifier
        {"x%*d.png", "is not %d"},             // width from an argument
        {"x%1$d.png", "is not %d"},            // positional argument
        {"x%x.png", "is not %d"},              // another integer conversion
        {"x%", "is not %d"},                   // a percent sign at the end
        {"x%999d.png", "is not %d"},           // a width beyond any file name
        {"x%d-%d.png", "more than one %d"},    // two conversions
        {"x%%.png", "has no %d"},              // no conversion at all
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.pattern);
        result res = s.run({"render", pdf, "-o", r.pattern});
        EXPECT_EQ(res.status, 2);
        std::string line = first_line(res.err);
        EXPECT_EQ(line.rfind(std::string("sorvane: output pattern '") + r.pattern + "'", 0), 0u) << line;
        EXPECT_NE(line.find(r.says), std::string::npos) << line;
        EXPECT_NE(res.err.find("usage: sorvane render"), std::string::npos);
    }
    EXPECT_EQ(listing(s.path("")), std::set<std::string>{"five.pdf"});
}

TEST_F(Cli, DirectoriesAreCreatedAndNamedLikeTheLibrarysExport) {
    scratch s;
    std::string pdf = s.file("doc.pdf", pages_pdf(3));
    // A missing directory several levels deep, named without a trailing '/'.
    result res = s.run({"render", pdf, "-r", "72", "-o", "a/b/c"});
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(listing(s.path("a/b/c")), (std::set<std::string>{page_name(1), page_name(2), page_name(3)}));
    EXPECT_EQ(res.err, first_line(res.err) + "\n");  // one summary line
    EXPECT_NE(res.err.find("rendered 3 pages to a/b/c/ in "), std::string::npos) << res.err;
    // The library's directory export is the oracle for names and bytes.
    ASSERT_EQ(sorvane_all(pdf.c_str(), s.path("lib").c_str(), 72, 0), 1);
    EXPECT_EQ(listing(s.path("lib")), listing(s.path("a/b/c")));
    for (int p = 1; p <= 3; p++)
        EXPECT_TRUE(same_bytes(slurp(s.path("a/b/c/" + page_name(p))), slurp(s.path("lib/" + page_name(p)))));
    // One page into an existing directory still goes by its page name.
    res = s.run({"render", pdf, "-p", "2", "-r", "72", "-f", "jpg", "-o", "lib"});
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_TRUE(same_bytes(slurp(s.path("lib/" + page_name(2, "jpg"))), rendered(pdf, 2, 72, 1)));
    // A regular file where the directory should be.
    s.file("plain", "x");
    res = s.run({"render", pdf, "-o", "plain/sub/"});
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.err.rfind("sorvane: cannot create directory plain/sub/: ", 0), 0u) << res.err;
}

TEST_F(Cli, WithoutOutputThePagesGoBesideNothingOfTheInput) {
    scratch s;
    fs::create_directories(s.path("in"));
    fs::create_directories(s.path("work"));
    std::string pdf = s.file("in/report.v2.pdf", pages_pdf(2));
    result res = run_tool({"render", pdf, "-r", "72"}, s.path("work"));
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(listing(s.path("work/report.v2-pages")), (std::set<std::string>{page_name(1), page_name(2)}));
    EXPECT_EQ(listing(s.path("in")), std::set<std::string>{"report.v2.pdf"});
    EXPECT_EQ(slurp(pdf), pages_pdf(2));
}

TEST_F(Cli, OnePageGoesToTheNamedFileInTheFormatOfItsName) {
    scratch s;
    std::string pdf = s.file("doc.pdf", pages_pdf(3));
    struct row {
        std::vector<std::string> options;
        const char* file;
        int format;
    } rows[] = {
        {{"-o", "one.png"}, "one.png", 0},                 // by extension
        {{"-o", "one.JPG"}, "one.JPG", 1},                 // extensions in any case
        {{"-o", "one.jpeg"}, "one.jpeg", 1},               // the long spelling
        {{"-fpng", "-o", "one.img"}, "one.img", 0},        // another extension needs -f
        {{"--format=jpeg", "-o", "two.png"}, "two.png", 1},  // -f wins over the name
        {{"-fJPG", "--output", "three"}, "three", 1},       // attached value, any case
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.file);
        std::vector<std::string> args = {"render", "-p", "2", pdf, "-r", "72"};
        args.insert(args.end(), r.options.begin(), r.options.end());
        result res = s.run(args);
        EXPECT_EQ(res.status, 0) << res.err;
        EXPECT_TRUE(same_bytes(slurp(s.path(r.file)), rendered(pdf, 2, 72, r.format)));
    }
    // Never over the input, even when asked.
    result res = s.run({"render", pdf, "-p", "1", "-f", "png", "-o", "doc.pdf"});
    EXPECT_EQ(res.status, 2);
    EXPECT_EQ(res.err, "sorvane: output doc.pdf is the input file\n");
    EXPECT_EQ(slurp(pdf), pages_pdf(3));
    // A file in a directory that does not exist.
    res = s.run({"render", pdf, "-p", "1", "-o", "nodir/one.png"});
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.err, "sorvane: cannot write nodir/one.png: no directory nodir\n");
}

TEST_F(Cli, StandardOutputCarriesTheImageAndNothingElse) {
    scratch s;
    std::string pdf = s.file("doc.pdf", pages_pdf(3));
    for (int format : {0, 1}) {
        SCOPED_TRACE(format);
        result res = s.run({"render", pdf, "-p", "3", "-r", "72", "-f", format ? "jpg" : "png", "-o", "-"});
        EXPECT_EQ(res.status, 0) << res.err;
        EXPECT_TRUE(same_bytes(res.out, rendered(pdf, 3, 72, format)));
        EXPECT_EQ(res.err.rfind("sorvane: rendered 1 page to standard output in ", 0), 0u) << res.err;
    }
    result quiet = s.run({"render", pdf, "-p", "1", "-q", "-o", "-"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_TRUE(same_bytes(quiet.out, rendered(pdf, 1, 150, 0)));
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(listing(s.path("")), std::set<std::string>{"doc.pdf"});
}

TEST_F(Cli, WorkerProcessesWriteTheSameFilesAsOne) {
    scratch s;
    std::string pdf = s.file("nine.pdf", pages_pdf(9));
    result one = s.run({"render", pdf, "-r", "100", "-j", "1", "-o", "seq/"});
    result four = s.run({"render", pdf, "-r", "100", "--jobs=4", "-o", "par/"});
    result many = s.run({"render", pdf, "-r", "100", "-j", "64", "-o", "many/"});  // more workers than pages
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_EQ(four.status, 0) << four.err;
    ASSERT_EQ(many.status, 0) << many.err;
    ASSERT_EQ(listing(s.path("seq")).size(), 9u);
    EXPECT_EQ(listing(s.path("par")), listing(s.path("seq")));
    EXPECT_EQ(listing(s.path("many")), listing(s.path("seq")));
    for (int p = 1; p <= 9; p++) {
        SCOPED_TRACE(p);
        std::string seq = slurp(s.path("seq/" + page_name(p)));
        EXPECT_TRUE(same_bytes(seq, rendered(pdf, p, 100, 0)));
        EXPECT_TRUE(same_bytes(slurp(s.path("par/" + page_name(p))), seq));
        EXPECT_TRUE(same_bytes(slurp(s.path("many/" + page_name(p))), seq));
    }
}

TEST_F(Cli, AFailingPageIsReportedAndTheOthersAreStillWritten) {
    scratch s;
    std::string pdf = s.file("bad2.pdf", pages_pdf(3, 2));
    EXPECT_EQ(rendered(pdf, 2, 72, 0).size(), 0u);
    std::string reason = sorvane_last_error();
    ASSERT_EQ(reason.rfind("page too large", 0), 0u) << reason;
    for (const char* jobs : {"1", "3"}) {
        SCOPED_TRACE(jobs);
        std::string out = std::string("out") + jobs;
        result res = s.run({"render", pdf, "-r", "72", "-j", jobs, "-o", out + "/"});
        EXPECT_EQ(res.status, 1);
        EXPECT_EQ(first_line(res.err), "sorvane: page 2/3: " + reason);
        EXPECT_NE(res.err.find("\nsorvane: rendered 2 of 3 pages to " + out + "/ in "), std::string::npos)
            << res.err;
        EXPECT_NE(res.err.find("; 1 failed\n"), std::string::npos) << res.err;
        EXPECT_EQ(listing(s.path(out)), (std::set<std::string>{page_name(1), page_name(3)}));
        EXPECT_TRUE(same_bytes(slurp(s.path(out + "/" + page_name(3))), rendered(pdf, 3, 72, 0)));
    }
    result only = s.run({"render", pdf, "-p", "2", "-r", "72", "-q", "-o", "two.png"});
    EXPECT_EQ(only.status, 1);
    EXPECT_EQ(only.err, "sorvane: page 2/3: " + reason + "\n");
    EXPECT_FALSE(fs::exists(s.path("two.png")));
}

TEST_F(Cli, AWriteBeyondTheFileSizeLimitCostsOnlyItsPage) {
    scratch s;
    // Page 2 is large and busy, so that its image outgrows a file-size
    // limit that the small pages stay under: its write fails (the tool
    // ignores SIGXFSZ) and the other pages are still written.
    pdf_builder b;
    b.tree("11 0 R 12 0 R 13 0 R 14 0 R", "/MediaBox [0 0 72 36]");
    std::string busy;
    for (int i = 0; i < 200; i++)
        busy += std::to_string(i % 5 / 4.0) + " " + std::to_string(i % 7 / 6.0) + " 0.5 rg " +
                std::to_string(i * 37 % 700) + " " + std::to_string(i * 53 % 700) + " 9 7 re f\n";
    for (int i = 1; i <= 4; i++) {
        std::string box = i == 2 ? " /MediaBox [0 0 720 720]" : "";
        b.obj(10 + i, "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(20 + i) + " 0 R" + box + " >>");
        b.stream(20 + i, "", i == 2 ? busy : "0 0 1 rg 4 4 8 8 re f");
    }
    std::string pdf = s.file("kill2.pdf", b.trailer("/Root 1 0 R").out);
    constexpr rlim_t kLimit = 4096;
    ASSERT_GT(rendered(pdf, 2, 72, 0).size(), kLimit);
    for (int p : {1, 3, 4}) ASSERT_LT(rendered(pdf, p, 72, 0).size(), kLimit);
    auto limit_files = [] {
        rlimit lim = {kLimit, kLimit};
        setrlimit(RLIMIT_FSIZE, &lim);
    };
    // One thread or two: page 2 fails, pages 3 and 4 follow.
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(jobs);
        std::string out = std::string("out") + jobs;
        result res = run_tool({"render", pdf, "-r", "72", "-j", jobs, "-o", out + "/"}, s.dir.string(), limit_files);
        EXPECT_EQ(res.status, 1);
        EXPECT_EQ(first_line(res.err),
                  "sorvane: page 2/4: cannot write " + out + "/page_002.png: " + std::string(strerror(EFBIG)));
        EXPECT_NE(res.err.find("\nsorvane: rendered 3 of 4 pages to " + out + "/ in "), std::string::npos) << res.err;
        for (int p : {1, 3, 4})
            EXPECT_TRUE(same_bytes(slurp(s.path(out + "/" + page_name(p))), rendered(pdf, p, 72, 0))) << p;
    }
}

TEST_F(Cli, AClosedStandardOutputIsAFailedPage) {
    scratch s;
    std::string pdf = s.file("doc.pdf", pages_pdf(1));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);  // nobody reads: every write fails with EPIPE
    result res = run_tool({"render", pdf, "-r", "72", "-o", "-"}, s.dir.string(), [&] { dup2(fds[1], 1); });
    close(fds[1]);
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(first_line(res.err), "sorvane: page 1/1: cannot write to standard output: " + std::string(strerror(EPIPE)));
}

TEST_F(Cli, DocumentsThatDoNotLoadFailWithTheLibrarysMessage) {
    scratch s;
    struct row {
        const char* name;
        std::string path;
    } rows[] = {
        {"missing file", s.path("nowhere.pdf")},
        {"not a PDF", s.file("notes.pdf", "just some text\n")},
        {"empty file", s.file("empty.pdf", "")},
        {"encrypted", std::string(SORVANE_FIXTURES) + "/qpdf-encrypted.pdf"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string message = "sorvane: " + load_error(r.path) + "\n";
        result info = s.run({"info", r.path});
        EXPECT_EQ(info.status, 1);
        EXPECT_EQ(info.err, message);
        EXPECT_EQ(info.out, "");
        result render = s.run({"render", r.path, "-o", "out/"});
        EXPECT_EQ(render.status, 1);
        EXPECT_EQ(render.err, message);
        EXPECT_FALSE(fs::exists(s.path("out")));
    }
}

TEST_F(Cli, InfoPrintsThePageCount) {
    scratch s;
    struct row {
        std::string path;
        const char* out;
    } rows[] = {
        {s.file("five.pdf", pages_pdf(5)),
         "pages: 5\npage 1: 72 x 36 pt\npage 2: 72 x 36 pt\npage 3: 72 x 36 pt\npage 4: 72 x 36 pt\npage 5: 72 x 36 pt\n"},
        {std::string(SORVANE_FIXTURES) + "/reportlab-3pages.pdf",
         "pages: 3\npage 1: 612 x 792 pt\npage 2: 612 x 792 pt\npage 3: 612 x 792 pt\n"},
        // A4 turned by /Rotate 90: the shown size.
        {std::string(SORVANE_FIXTURES) + "/reportlab-rotated.pdf", "pages: 1\npage 1: 841.89 x 595.276 pt\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.path);
        result res = s.run({"info", r.path});
        EXPECT_EQ(res.status, 0);
        EXPECT_EQ(res.out, r.out);
        EXPECT_EQ(res.err, "");
    }
}

TEST_F(Cli, UsageErrorsExitWithTwoAndAShortUsage) {
    scratch s;
    std::string pdf = s.file("doc.pdf", pages_pdf(3));
    struct row {
        std::vector<std::string> args;
        std::string message;  // the first line
        const char* usage;    // the usage line that follows
    } rows[] = {
        {{}, "sorvane: missing command", "usage: sorvane info FILE.pdf"},
        {{"draw", pdf}, "sorvane: unknown command 'draw'", "usage: sorvane info FILE.pdf"},
        {{"doc.pdf"}, "sorvane: unknown command 'doc.pdf' (to render it: sorvane render doc.pdf)",
         "usage: sorvane info FILE.pdf"},
        {{"--frobnicate"}, "sorvane: unknown option '--frobnicate'", "usage: sorvane info FILE.pdf"},
        {{"info"}, "sorvane: missing FILE argument", "usage: sorvane info FILE.pdf"},
        {{"info", pdf, pdf}, "sorvane: unexpected argument '" + pdf + "'", "usage: sorvane info FILE.pdf"},
        {{"render"}, "sorvane: missing FILE argument", "usage: sorvane render FILE.pdf"},
        {{"render", "-r", "300"}, "sorvane: missing FILE argument", "usage: sorvane render FILE.pdf"},
        {{"render", pdf, "extra"}, "sorvane: unexpected argument 'extra'", "usage: sorvane render FILE.pdf"},
        {{"render", pdf, "-x"}, "sorvane: unknown option '-x'", "usage: sorvane render FILE.pdf"},
        {{"render", pdf, "--page=1"}, "sorvane: unknown option '--page'", "usage: sorvane render FILE.pdf"},
        {{"render", pdf, "-p"}, "sorvane: option '-p' needs a value", "usage: sorvane render FILE.pdf"},
        {{"render", pdf, "--dpi"}, "sorvane: option '--dpi' needs a value", "usage: sorvane render FILE.pdf"},
        {{"render", pdf, "--quiet=yes"}, "sorvane: option '--quiet' takes no value",
         "usage: sorvane render FILE.pdf"},
        {{"render", pdf, "-r", "72dpi"}, "sorvane: bad resolution '72dpi' (a number of dots per inch)",
         "usage: sorvane render FILE.pdf"},
        {{"render", pdf, "-r", "7.2.1"}, "sorvane: bad resolution '7.2.1' (a number of dots per inch)",
         "usage: sorvane render FILE.pdf"},
        {{"render", pdf, "-p", "1", "-o", "one.tiff"},
         "sorvane: unknown output extension '.tiff' (png, jpg or jpeg; or give -f)", "usage: sorvane render FILE.pdf"},
        {{"render", pdf, "-r", "72", "-W", "10"},
         "sorvane: give either -r or a size to fit (-W, -H, --scale-to), not both", "usage: sorvane render FILE.pdf"},
        {{"render", pdf, "-W", "0"}, "sorvane: bad width '0' (pixels, 1 to 32768)", "usage: sorvane render FILE.pdf"},
        {{"render", pdf, "--scale-to", "x"}, "sorvane: bad size 'x' (pixels, 1 to 32768)",
         "usage: sorvane render FILE.pdf"},
        {{"render", pdf, "--jpeg-quality", "0"}, "sorvane: bad JPEG quality '0' (1 to 100)",
         "usage: sorvane render FILE.pdf"},
        {{"render", pdf, "--box", "paper"}, "sorvane: unknown box 'paper' (crop, media, trim, bleed or art)",
         "usage: sorvane render FILE.pdf"},
        {{"render", pdf, "-f", "gif"}, "sorvane: unknown format 'gif' (png, jpg or jpeg)",
         "usage: sorvane render FILE.pdf"},
        {{"render", pdf, "-A", "4"}, "sorvane: unknown anti-aliasing '4' (none, graphics, text, all, or 0 to 3)",
         "usage: sorvane render FILE.pdf"},
        {{"render", pdf, "--antialias=yes"},
         "sorvane: unknown anti-aliasing 'yes' (none, graphics, text, all, or 0 to 3)",
         "usage: sorvane render FILE.pdf"},
        {{"render", pdf, "-A"}, "sorvane: option '-A' needs a value", "usage: sorvane render FILE.pdf"},
        {{"render", pdf, "-j", "0"}, "sorvane: bad job count '0' (a whole number, at least 1)",
         "usage: sorvane render FILE.pdf"},
        {{"render", pdf, "-j", "many"}, "sorvane: bad job count 'many' (a whole number, at least 1)",
         "usage: sorvane render FILE.pdf"},
        {{"render", pdf, "-o", ""}, "sorvane: empty output name", "usage: sorvane render FILE.pdf"},
        {{"render", pdf, "-o", "-"},
         "sorvane: -o - writes one page to standard output, but 3 pages are selected (choose one with -p)",
         "usage: sorvane render FILE.pdf"},
        {{"render", pdf, "-p", "1-2", "-o", "pages.png"},
         "sorvane: -o pages.png names one file, but 2 pages are selected; give a pattern such as "
         "pages-%03d.png or a directory",
         "usage: sorvane render FILE.pdf"},
        {{"help", "draw"}, "sorvane: unknown command 'draw'", "usage: sorvane info FILE.pdf"},
    };
    for (const row& r : rows) {
        std::string joined;
        for (const std::string& a : r.args) joined += a + " ";
        SCOPED_TRACE(joined);
        result res = s.run(r.args);
        EXPECT_EQ(res.status, 2);
        EXPECT_EQ(res.out, "");
        EXPECT_EQ(first_line(res.err), r.message);
        size_t second = res.err.find('\n') + 1;
        EXPECT_EQ(res.err.compare(second, std::strlen(r.usage), r.usage), 0) << res.err;
        EXPECT_NE(res.err.find("--help' for the complete usage.\n"), std::string::npos);
    }
    EXPECT_EQ(listing(s.path("")), std::set<std::string>{"doc.pdf"});
}

TEST_F(Cli, HelpAndVersion) {
    scratch s;
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"--help"}, {"-h"}, {"help"}, {"help", "render"}, {"render", "--help"}, {"render", "x.pdf", "-h"}}) {
        SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
        result res = s.run(args);
        EXPECT_EQ(res.status, 0);
        EXPECT_EQ(res.err, "");
        for (const char* part : {"sorvane render FILE.pdf [-p LIST]", "--pages LIST", "--dpi N", "--format FMT",
                                 "--output PATH", "--jobs N", "--quiet", "STEM-pages/", "Examples:", "Exit status"})
            EXPECT_NE(res.out.find(part), std::string::npos) << part;
    }
    result info = s.run({"info", "--help"});
    EXPECT_EQ(info.status, 0);
    EXPECT_NE(info.out.find("usage: sorvane info FILE.pdf"), std::string::npos);
    for (const char* flag : {"--version", "-V"}) {
        result res = s.run({flag});
        EXPECT_EQ(res.status, 0);
        EXPECT_EQ(res.out, std::string("sorvane ") + SORVANE_VERSION + "\n");
    }
}

TEST_F(Cli, ResolutionsOutsideTheRangeAreClampedWithOneNotice) {
    scratch s;
    pdf_builder b;
    b.tree("3 0 R", "/MediaBox [0 0 9 9]");
    b.obj(3, "<< /Type /Page /Parent 2 0 R >>");
    std::string pdf = s.file("tiny.pdf", b.trailer("/Root 1 0 R").out);
    struct row {
        const char* dpi;
        int used;
        const char* notice;  // null: none
    } rows[] = {
        {"5000", 2400, "sorvane: resolution 5000 dpi is outside 1-2400; rendering at 2400 dpi\n"},
        {"0", 1, "sorvane: resolution 0 dpi is outside 1-2400; rendering at 1 dpi\n"},
        {"-5", 1, "sorvane: resolution -5 dpi is outside 1-2400; rendering at 1 dpi\n"},
        {"99999999999999999999", 2400,
         "sorvane: resolution 99999999999999999999 dpi is outside 1-2400; rendering at 2400 dpi\n"},
        {"2400", 2400, nullptr},
        {"1", 1, nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.dpi);
        result res = s.run({"render", pdf, "-r", r.dpi, "-o", "-"});
        EXPECT_EQ(res.status, 0) << res.err;
        EXPECT_TRUE(same_bytes(res.out, rendered(pdf, 1, r.used, 0)));
        std::string notice = r.notice ? r.notice : "";
        EXPECT_EQ(res.err.substr(0, notice.size()), notice);
        EXPECT_EQ(res.err.find("sorvane: rendered 1 page"), notice.size()) << res.err;
    }
    result quiet = s.run({"render", pdf, "-q", "-r", "5000", "-o", "-"});
    EXPECT_EQ(quiet.err, "");
}

TEST_F(Cli, ProgressIsDrawnOnATerminalOnly) {
    scratch s;
    std::string pdf = s.file("four.pdf", pages_pdf(4));
    result tty = run_on_terminal({"render", pdf, "-r", "72", "-j", "2", "-o", "tty/"}, s.dir.string());
    EXPECT_EQ(tty.status, 0) << tty.err;
    // Redrawn in place: carriage returns, a bar, the counts, the rate and
    // the time left, then the summary on a line of its own.
    EXPECT_NE(tty.err.find("\r["), std::string::npos) << tty.err;
    EXPECT_NE(tty.err.find("] 0/4 pages"), std::string::npos) << tty.err;
    EXPECT_NE(tty.err.find("] 4/4 pages  "), std::string::npos) << tty.err;
    EXPECT_NE(tty.err.find(" pages/s  "), std::string::npos) << tty.err;
    EXPECT_NE(tty.err.find(" left"), std::string::npos) << tty.err;
    EXPECT_NE(tty.err.find("\nsorvane: rendered 4 pages to tty/ in "), std::string::npos) << tty.err;
    for (size_t at = 0; (at = tty.err.find('\r', at)) != std::string::npos; at++) {
        size_t end = tty.err.find_first_of("\r\n", at + 1);
        if (end == std::string::npos) end = tty.err.size();
        EXPECT_LE(end - at - 1, 99u) << "a redraw wider than the terminal";
    }
    EXPECT_EQ(listing(s.path("tty")).size(), 4u);

    // On a file: no progress line, only the summary.
    result file = s.run({"render", pdf, "-r", "72", "-j", "2", "-o", "file/"});
    EXPECT_EQ(file.status, 0);
    EXPECT_EQ(file.err.find('\r'), std::string::npos);
    EXPECT_EQ(file.err.rfind("sorvane: rendered 4 pages to file/ in ", 0), 0u) << file.err;
    EXPECT_EQ(file.err, first_line(file.err) + "\n");

    // Quiet on a terminal: nothing at all.
    result quiet = run_on_terminal({"render", pdf, "-r", "72", "-q", "-o", "quiet/"}, s.dir.string());
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");

    // One page on a terminal: no bar, just the summary.
    result single = run_on_terminal({"render", pdf, "-r", "72", "-p", "1", "-o", "one.png"}, s.dir.string());
    EXPECT_EQ(single.status, 0);
    EXPECT_EQ(single.err.find('['), std::string::npos) << single.err;

    // Image bytes are not written to a terminal.
    result binary = run_on_terminal({"render", pdf, "-p", "1", "-o", "-"}, s.dir.string());
    EXPECT_EQ(binary.status, 2);
    EXPECT_NE(binary.err.find("sorvane: standard output is a terminal"), std::string::npos) << binary.err;
}

TEST_F(Cli, FailuresAppearAboveTheProgressLine) {
    scratch s;
    std::string pdf = s.file("bad3.pdf", pages_pdf(4, 3));
    result tty = run_on_terminal({"render", pdf, "-r", "72", "-j", "1", "-o", "out/"}, s.dir.string());
    EXPECT_EQ(tty.status, 1);
    // The line is blanked, the message printed on its own line, the bar redrawn.
    size_t at = tty.err.find("sorvane: page 3/4: page too large");
    ASSERT_NE(at, std::string::npos) << tty.err;
    EXPECT_EQ(tty.err[at - 1], '\r');
    EXPECT_NE(tty.err.find("\r[", at), std::string::npos);
    EXPECT_NE(tty.err.find("] 4/4 pages", at), std::string::npos);
}

}  // namespace

namespace {

// The library's file for one page of pdf under the options set() gives.
std::string rendered_with(const std::string& pdf, int page, void (*set)(sorvane_options&)) {
    sorvane_doc* d = sorvane_open(pdf.c_str(), nullptr);
    if (!d) return "";
    sorvane_options o{};
    o.size = sizeof o;
    set(o);
    size_t size = 0;
    void* p = sorvane_render(d, page, &o, &size);
    std::string bytes(static_cast<char*>(p), p ? size : 0);
    sorvane_free_buffer(p);
    sorvane_close(d);
    return bytes;
}

}  // namespace

// Each output option gives the document function's file for the same
// settings; standard input and a password option read the same document.
TEST_F(Cli, OutputOptionsGiveTheLibrarysFiles) {
    scratch s;
    std::string pdf = std::string(SORVANE_FIXTURES) + "/reportlab-3pages.pdf";
    struct row {
        const char* name;
        std::vector<std::string> args;  // after "render", before "-o out"
        const char* out;
        void (*set)(sorvane_options&);
    } rows[] = {
        {"fractional dpi, gray", {pdf, "-r", "36.5", "--gray"}, "a.png",
         [](sorvane_options& o) { o.dpi = 36.5, o.pixel = SORVANE_PIXEL_GRAY; }},
        {"fit width, rgb", {pdf, "-W", "100", "--rgb"}, "b.png",
         [](sorvane_options& o) { o.width = 100, o.pixel = SORVANE_PIXEL_RGB; }},
        {"scale-to, JPEG quality", {pdf, "--scale-to", "90", "--jpeg-quality", "40"}, "c.jpg",
         [](sorvane_options& o) { o.width = o.height = 90, o.format = SORVANE_JPEG, o.jpeg_quality = 40; }},
        {"height and media box", {pdf, "-H", "64", "--box", "MEDIA"}, "d.png",
         [](sorvane_options& o) { o.height = 64, o.box = SORVANE_BOX_MEDIA; }},
        {"standard input", {"-", "-r", "20"}, "e.png", [](sorvane_options& o) { o.dpi = 20; }},
        {"password of a plain file is ignored", {pdf, "-r", "20", "--password", "secret"}, "f.png",
         [](sorvane_options& o) { o.dpi = 20; }},
        // The names and the digits give the same bits; "none" the default files.
        {"anti-aliasing by name", {pdf, "-r", "20", "-A", "All"}, "g.png",
         [](sorvane_options& o) { o.dpi = 20, o.antialias = SORVANE_AA_ALL; }},
        {"anti-aliasing by digit", {pdf, "-r", "20", "--antialias", "1"}, "h.png",
         [](sorvane_options& o) { o.dpi = 20, o.antialias = SORVANE_AA_GRAPHICS; }},
        {"text anti-aliasing", {pdf, "-r", "20", "-Atext"}, "i.png",
         [](sorvane_options& o) { o.dpi = 20, o.antialias = SORVANE_AA_TEXT; }},
        {"no anti-aliasing", {pdf, "-r", "20", "-A", "none"}, "j.png", [](sorvane_options& o) { o.dpi = 20; }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<std::string> args = {"render"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        for (const char* a : {"-p", "2", "-q", "-o"}) args.push_back(a);
        args.push_back(r.out);
        result res = run_tool(args, s.dir.string(), [&] {
            int fd = open(pdf.c_str(), O_RDONLY);
            dup2(fd, 0);
        });
        EXPECT_EQ(res.status, 0) << res.err;
        EXPECT_EQ(res.err, "");
        EXPECT_TRUE(same_bytes(slurp(s.path(r.out)), rendered_with(pdf, 2, r.set)));
    }
}

// info reads standard input too, prints JSON on request, and names the OS
// reason or the kind of file when it cannot read one.
TEST_F(Cli, InfoJsonStandardInputAndUnreadableInputs) {
    scratch s;
    std::string pdf = std::string(SORVANE_FIXTURES) + "/reportlab-rotated.pdf";
    result json = run_tool({"info", "--json", "-"}, s.dir.string(), [&] { dup2(open(pdf.c_str(), O_RDONLY), 0); });
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(json.out, "{\"pages\": 1, \"sizes\": [[841.89, 595.276]]}\n");
    struct row {
        const char* name;
        std::string path;
        std::string err;
    } rows[] = {
        {"directory", s.dir.string(), "sorvane: cannot open " + s.dir.string() + ": is a directory\n"},
        {"no permission", s.file("locked.pdf", "%PDF"), "sorvane: cannot open " + s.path("locked.pdf") + ": " +
                                                            std::string(strerror(EACCES)) + "\n"},
    };
    chmod(s.path("locked.pdf").c_str(), 0);
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        if (geteuid() == 0 && std::string(r.name) == "no permission") continue;  // root reads anything
        result res = s.run({"info", r.path});
        EXPECT_EQ(res.status, 1);
        EXPECT_EQ(res.err, r.err);
    }
}
