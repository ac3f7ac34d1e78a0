// Parallel rendering by processes. The library serves one caller at a time
// per process, so each worker is a forked copy of the tool that takes page
// indices from a counter in shared memory, renders them one by one, and
// reports on a pipe. A worker that crashes costs its one page; the others
// carry on, and if none is left a fresh round of workers takes the rest.
#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "cli.h"
#include "sorvane.h"

namespace cli {
namespace {

// One record on the result pipe. Records are smaller than PIPE_BUF, so each
// write() lands whole and records from different workers never interleave.
struct report {
    int32_t kind;    // kStarted or kFinished
    int32_t worker;  // slot of the worker in its round
    int32_t index;   // index into render_job::pages
    int32_t ok;      // kFinished: 1 when the page was written
    char message[1024];
};
static_assert(sizeof(report) <= PIPE_BUF);

constexpr int32_t kStarted = 0;
constexpr int32_t kFinished = 1;

// The queue all workers share: the next page index to hand out.
struct shared_queue {
    std::atomic<int> next;
};
static_assert(std::atomic<int>::is_always_lock_free);

enum class page_state : char { pending, done, failed };

struct worker {
    pid_t pid;
    int current;  // page index being rendered, -1 between pages
};

// Per-run bookkeeping in the parent.
struct run_state {
    const render_job& job;
    progress_line& progress;
    shared_queue* queue;
    std::vector<page_state> state;
    int failures = 0;
};

bool write_all(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

// Reads exactly size bytes; false at end of file (or on an error).
bool read_all(int fd, void* data, size_t size) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        ssize_t n = read(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

// Renders one page into its file or onto standard output; false with the
// library's message.
bool render_one(const render_job& job, int index, std::string* error) {
    int page = job.pages[size_t(index)];
    const std::string& name = job.names[size_t(index)];
    if (!name.empty()) {
        if (sorvane_page(job.input.c_str(), page, name.c_str(), job.dpi, job.format)) return true;
        *error = sorvane_last_error();
        return false;
    }
    size_t size = 0;
    void* image = sorvane_page_memory(job.input.c_str(), page, job.dpi, job.format, &size);
    if (!image) {
        *error = sorvane_last_error();
        return false;
    }
    bool ok = write_all(STDOUT_FILENO, image, size);
    int saved = errno;
    sorvane_free_buffer(image);
    if (!ok) *error = std::string("cannot write to standard output: ") + std::strerror(saved);
    return ok;
}

void send(int fd, int32_t kind, int slot, int index, bool ok, const std::string& message) {
    report r{};
    r.kind = kind;
    r.worker = slot;
    r.index = index;
    r.ok = ok;
    std::snprintf(r.message, sizeof r.message, "%s", message.c_str());
    // The parent is gone when the pipe is: nothing is left to report to.
    if (!write_all(fd, &r, sizeof r)) _exit(1);
}

// The life of one worker process. It leaves by _exit so that nothing the
// parent buffered or registered runs twice.
[[noreturn]] void worker_main(const render_job& job, shared_queue* queue, int slot, int fd, pid_t parent) {
    signal(SIGPIPE, SIG_IGN);  // a closed standard output is a page failure, not a silent death
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(1);
    int total = int(job.pages.size());
    for (;;) {
        int index = queue->next.fetch_add(1);
        if (index >= total) break;
        send(fd, kStarted, slot, index, false, "");
        std::string error;
        bool ok = render_one(job, index, &error);
        if (!ok && error.empty()) error = "rendering failed";
        send(fd, kFinished, slot, index, ok, error);
    }
    _exit(0);
}

void page_failed(run_state& st, int index, const std::string& reason) {
    st.state[size_t(index)] = page_state::failed;
    st.failures++;
    st.progress.message("sorvane: page " + std::to_string(st.job.pages[size_t(index)]) + "/" +
                        std::to_string(st.job.document_pages) + ": " + reason);
    st.progress.page_done();
}

// Why a worker ended in the middle of a page.
std::string lost_worker_text(int status) {
    if (WIFSIGNALED(status)) {
        int sig = WTERMSIG(status);
        const char* name = strsignal(sig);
        return "worker process killed by signal " + std::to_string(sig) + (name ? std::string(" (") + name + ")" : "");
    }
    if (WIFEXITED(status)) return "worker process exited with status " + std::to_string(WEXITSTATUS(status));
    return "worker process lost";
}

void take_report(run_state& st, std::vector<worker>& workers, const report& r, int* started) {
    if (r.worker < 0 || size_t(r.worker) >= workers.size()) return;
    if (r.index < 0 || size_t(r.index) >= st.state.size()) return;
    if (r.kind == kStarted) {
        workers[size_t(r.worker)].current = r.index;
        ++*started;
        return;
    }
    workers[size_t(r.worker)].current = -1;
    if (r.ok) {
        st.state[size_t(r.index)] = page_state::done;
        st.progress.page_done();
    } else {
        page_failed(st, r.index, std::string(r.message, strnlen(r.message, sizeof r.message)));
    }
}

// Forks up to `jobs` workers over the shared queue and collects their
// reports until every one of them has exited. Returns the number of pages
// the round started, or -1 with *error when not one worker could be forked.
int run_round(run_state& st, int jobs, std::string* error) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        *error = std::string("cannot create a pipe: ") + std::strerror(errno);
        return -1;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t parent = getpid();
    std::vector<worker> workers;
    for (int slot = 0; slot < jobs; slot++) {
        pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            worker_main(st.job, st.queue, slot, fds[1], parent);
        }
        if (pid < 0) {
            // Fewer workers than asked for still finish the job.
            if (workers.empty()) *error = std::string("cannot start a worker process: ") + std::strerror(errno);
            break;
        }
        workers.push_back({pid, -1});
    }
    close(fds[1]);
    int started = 0;
    report r;
    while (read_all(fds[0], &r, sizeof r)) take_report(st, workers, r, &started);
    close(fds[0]);
    for (const worker& w : workers) {
        int status = 0;
        while (waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (w.current >= 0 && st.state[size_t(w.current)] == page_state::pending)
            page_failed(st, w.current, lost_worker_text(status));
    }
    return workers.empty() ? -1 : started;
}

}  // namespace

int available_cpus() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? int(n) : 1;
}

int render_pages(const render_job& job, int jobs, progress_line& progress) {
    int total = int(job.pages.size());
    void* shared = mmap(nullptr, sizeof(shared_queue), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    run_state st{job, progress, nullptr, std::vector<page_state>(size_t(total), page_state::pending)};
    if (shared == MAP_FAILED) {
        for (int i = 0; i < total; i++) page_failed(st, i, std::string("cannot share memory: ") + std::strerror(errno));
        return st.failures;
    }
    st.queue = new (shared) shared_queue{};
    st.queue->next.store(0);
    std::string error;
    // Each round either finishes the queue or loses every worker on pages
    // it started; a round that starts nothing ends the run.
    while (st.queue->next.load() < total) {
        int started = run_round(st, std::min(jobs, total - st.queue->next.load()), &error);
        if (started <= 0) break;
    }
    if (error.empty()) error = "not rendered: the worker processes ended early";
    for (int i = 0; i < total; i++)
        if (st.state[size_t(i)] == page_state::pending) page_failed(st, i, error);
    munmap(shared, sizeof(shared_queue));
    return st.failures;
}

}  // namespace cli
