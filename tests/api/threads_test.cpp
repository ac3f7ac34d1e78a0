// Threads: the committed documents rendered by 8 threads at once, through
// the path functions and through one shared document handle per file, each
// output byte-identical to the single-thread one (whole-pixel and
// anti-aliased); the last-error text is each thread's own. Run under
// ThreadSanitizer by `make test-tsan`.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "sorvane.h"

namespace {

constexpr int kThreads = 8;
constexpr int kMaxPages = 3;  // pages per document: enough to mix page kinds
constexpr int kDpi = 72;

struct job {
    std::string path;
    int page;
    int format;
    std::string expected;  // the single-thread file
};

std::string take(void* buf, size_t size) {
    std::string s(static_cast<const char*>(buf), size);
    sorvane_free_buffer(buf);
    return s;
}

// Every page (up to kMaxPages) of every committed document that opens, as
// PNG and JPEG, with its single-thread output.
std::vector<job> jobs() {
    std::vector<std::string> files;
    for (const char* dir : {SORVANE_FIXTURES, SORVANE_SOURCE_DIR "/examples"})
        for (const auto& e : std::filesystem::directory_iterator(dir))
            if (e.path().extension() == ".pdf") files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    std::vector<job> out;
    for (const std::string& f : files) {
        int n = std::min(sorvane_page_count(f.c_str()), kMaxPages);
        for (int p = 1; p <= n; p++) {
            for (int format : {SORVANE_PNG, SORVANE_JPEG}) {
                size_t size = 0;
                void* buf = sorvane_page_memory(f.c_str(), p, kDpi, format, &size);
                if (buf) out.push_back({f, p, format, take(buf, size)});
            }
        }
    }
    return out;
}

// Runs body(thread, job) for every job in each of kThreads threads, each
// thread starting at a different job; the number of wrong outputs.
template <class Body>
int run_all(const std::vector<job>& all, Body body) {
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            for (size_t i = 0; i < all.size(); i++) {
                const job& j = all[(i + size_t(t) * all.size() / kThreads) % all.size()];
                if (body(t, j) != j.expected) wrong++;
            }
        });
    }
    for (std::thread& th : threads) th.join();
    return wrong.load();
}

TEST(Threads, PathFunctionsGiveTheSingleThreadBytes) {
    sorvane_init();
    std::vector<job> all = jobs();
    ASSERT_GT(all.size(), 40u);
    int wrong = run_all(all, [](int, const job& j) {
        size_t size = 0;
        void* buf = sorvane_page_memory(j.path.c_str(), j.page, kDpi, j.format, &size);
        return buf ? take(buf, size) : std::string("failed: ") + sorvane_last_error();
    });
    EXPECT_EQ(wrong, 0);
}

// Page j of doc through sorvane_render at kDpi, anti-aliased as aa says.
std::string render_job(sorvane_doc* doc, const job& j, int aa) {
    sorvane_options o{};
    o.size = sizeof o;
    o.dpi = kDpi;
    o.format = j.format;
    o.antialias = aa;
    size_t size = 0;
    void* buf = sorvane_render(doc, j.page, &o, &size);
    return buf ? take(buf, size) : std::string("failed: ") + sorvane_last_error();
}

TEST(Threads, OneSharedHandlePerDocumentGivesTheSingleThreadBytes) {
    sorvane_init();
    std::vector<job> all = jobs();
    ASSERT_FALSE(all.empty());
    std::vector<std::pair<std::string, sorvane_doc*>> docs;
    for (const job& j : all) {
        if (!docs.empty() && docs.back().first == j.path) continue;
        sorvane_doc* d = sorvane_open(j.path.c_str(), nullptr);
        ASSERT_NE(d, nullptr) << sorvane_last_error();
        docs.emplace_back(j.path, d);
    }
    auto handle = [&](const std::string& path) {
        for (auto& d : docs)
            if (d.first == path) return d.second;
        return static_cast<sorvane_doc*>(nullptr);
    };
    int wrong = run_all(all, [&](int, const job& j) { return render_job(handle(j.path), j, 0); });
    EXPECT_EQ(wrong, 0);
    // Anti-aliased, against the anti-aliased single-thread bytes.
    for (job& j : all) j.expected = render_job(handle(j.path), j, SORVANE_AA_ALL);
    wrong = run_all(all, [&](int, const job& j) { return render_job(handle(j.path), j, SORVANE_AA_ALL); });
    EXPECT_EQ(wrong, 0);
    for (auto& d : docs) sorvane_close(d.second);
}

// Threads that fail and threads that succeed at once: each reads its own
// message, never another thread's.
TEST(Threads, LastErrorIsPerThread) {
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            std::string missing = "/no/such-" + std::to_string(t) + ".pdf";
            for (int i = 0; i < 200; i++) {
                if (t % 2) {
                    sorvane_page_count(missing.c_str());
                    if (sorvane_last_error() != "cannot open " + missing) wrong++;
                } else {
                    sorvane_cleanup();
                    if (sorvane_last_error()[0]) wrong++;
                }
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
