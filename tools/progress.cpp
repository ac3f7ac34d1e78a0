// The progress line on a terminal: a bar, pages done of total, pages per
// second and time left, redrawn in place. Plain characters and carriage
// returns only, so it works on any terminal, TERM=dumb included.
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "cli.h"

namespace cli {
namespace {

constexpr int64_t kRedrawNs = 100'000'000;  // at most ten redraws a second

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Columns of the terminal on standard error, 80 when it will not say.
int terminal_width() {
    struct winsize ws;
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

std::string clock_text(double seconds) {
    if (!(seconds >= 0) || seconds > 359999) return "--:--";
    long s = long(seconds + 0.5);
    char t[32];
    if (s >= 3600)
        std::snprintf(t, sizeof t, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(t, sizeof t, "%ld:%02ld", s / 60, s % 60);
    return t;
}

void write_stderr(const std::string& s) {
    std::fwrite(s.data(), 1, s.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

progress_line::progress_line(int total, bool enabled)
    : total_(total), enabled_(enabled), start_ns_(now_ns()), width_(enabled ? terminal_width() : 80) {
    if (enabled_) draw(true);
}

double progress_line::seconds() const { return double(now_ns() - start_ns_) / 1e9; }

void progress_line::page_done() {
    done_++;
    if (enabled_) draw(done_ == total_);
}

void progress_line::message(const std::string& line) {
    clear();
    write_stderr(line + "\n");
    if (enabled_) draw(true);
}

void progress_line::finish() {
    if (!shown_) return;
    write_stderr("\n");
    shown_ = false;
}

void progress_line::clear() {
    if (!shown_) return;
    std::string blank(size_t(std::max(width_ - 1, 0)) + 2, ' ');
    blank.front() = blank.back() = '\r';
    write_stderr(blank);
    shown_ = false;
}

void progress_line::draw(bool force) {
    int64_t now = now_ns();
    if (!force && shown_ && now - last_draw_ns_ < kRedrawNs) return;
    last_draw_ns_ = now;
    double elapsed = double(now - start_ns_) / 1e9;
    double rate = elapsed > 0 ? done_ / elapsed : 0;
    char tail[96];
    std::snprintf(tail, sizeof tail, " %d/%d pages  %.1f pages/s  %s left", done_, total_, rate,
                  done_ > 0 ? clock_text((total_ - done_) / rate).c_str() : "--:--");
    // The bar takes what the numbers leave of the line, keeping one column
    // free so that the cursor never wraps.
    int room = width_ - 1 - int(std::strlen(tail)) - 2;
    std::string line = "\r";
    if (room >= 10) {
        int bar = std::min(room, 40);
        int filled = total_ > 0 ? int(int64_t(bar) * done_ / total_) : 0;
        line += '[';
        line.append(size_t(filled), '#');
        line.append(size_t(bar - filled), '.');
        line += ']';
    }
    line += tail;
    int visible = int(line.size()) - 1;
    if (visible < width_ - 1) line += std::string(size_t(width_ - 1 - visible), ' ');
    write_stderr(line);
    shown_ = true;
}

}  // namespace cli
