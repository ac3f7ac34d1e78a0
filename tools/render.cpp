// `sorvane render FILE.pdf [options]`: reads the options, opens the
// document once, resolves the page list against it, decides where every
// page goes, prepares the directories, and hands the pages to the threads.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "cli.h"
#include "sorvane.h"

namespace cli {
namespace {

constexpr double kDefaultDpi = 150;
constexpr double kMinDpi = 1;
constexpr double kMaxDpi = 2400;

// Options without a short form have short name 0.
constexpr option_def kRenderOptions[] = {
    {'p', "pages", true},      {'r', "dpi", true},          {'f', "format", true}, {'o', "output", true},
    {'j', "jobs", true},       {'q', "quiet", false},       {'h', "help", false},  {'W', "width", true},
    {'H', "height", true},     {0, "scale-to", true},       {0, "gray", false},    {0, "rgb", false},
    {0, "jpeg-quality", true}, {0, "box", true},            {0, "password", true},
    {0, "no-annotations", false}, {'A', "antialias", true},
};

// The render command line, read but not yet checked against the document.
struct render_request {
    std::string input;
    std::vector<page_range> ranges;  // empty: every page
    double dpi = kDefaultDpi;        // as given; clamped later
    std::string dpi_text;            // -r as written, for the notice
    int format = -1;                 // -1: from the output name
    std::string output;              // empty: the default directory
    int jobs = 0;                    // 0: one per CPU
    int width = 0, height = 0;       // fit into this many pixels; 0: not set
    int pixel = SORVANE_PIXEL_DEFAULT;
    int quality = 0;                 // 0: the library's default
    int box = SORVANE_BOX_CROP;
    bool annotations = true;
    int antialias = SORVANE_AA_NONE;
    std::optional<std::string> password;
    bool quiet = false;
    bool help = false;
};

constexpr const char* kBoxNames[] = {"crop", "media", "trim", "bleed", "art"};
// -A values by name, their index being the SORVANE_AA_* bits; the digits
// 0 to 3 stand for the same bits.
constexpr const char* kAntialiasNames[] = {"none", "graphics", "text", "all"};

// A pixel count for -W, -H and --scale-to: 1 .. 32768.
std::string read_pixels(const std::string& v, const char* what, int* out) {
    std::optional<int64_t> n = parse_integer(v);
    if (!n || *n < 1 || *n > 32768) return "bad " + std::string(what) + " '" + v + "' (pixels, 1 to 32768)";
    *out = int(*n);
    return "";
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// Options that have no short form; the usage error, or "".
std::string apply_long_option(const option_use& use, render_request* rq) {
    const std::string& v = use.value;
    std::string_view name = use.def->long_name;
    if (name == "scale-to") {
        std::string e = read_pixels(v, "size", &rq->width);
        rq->height = rq->width;
        return e;
    }
    if (name == "gray") rq->pixel = SORVANE_PIXEL_GRAY;
    if (name == "rgb") rq->pixel = SORVANE_PIXEL_RGB;
    if (name == "no-annotations") rq->annotations = false;
    if (name == "password") rq->password = v;
    if (name == "jpeg-quality") {
        std::optional<int64_t> q = parse_integer(v);
        if (!q || *q < 1 || *q > 100) return "bad JPEG quality '" + v + "' (1 to 100)";
        rq->quality = int(*q);
    }
    if (name == "box") {
        auto it = std::find(std::begin(kBoxNames), std::end(kBoxNames), lower(v));
        if (it == std::end(kBoxNames)) return "unknown box '" + v + "' (crop, media, trim, bleed or art)";
        rq->box = int(it - std::begin(kBoxNames));
    }
    return "";
}

// Applies one option to the request; the usage error, or "".
std::string apply_option(const option_use& use, render_request* rq) {
    const std::string& v = use.value;
    switch (use.def->short_name) {
        case 0: return apply_long_option(use, rq);
        case 'W': return read_pixels(v, "width", &rq->width);
        case 'H': return read_pixels(v, "height", &rq->height);
        case 'p': {
            std::string why;
            rq->ranges = parse_page_list(v, &why);
            return rq->ranges.empty() ? "bad page list '" + v + "': " + why : "";
        }
        case 'r': {
            std::optional<double> dpi = parse_decimal(v);
            if (!dpi) return "bad resolution '" + v + "' (a number of dots per inch)";
            rq->dpi = *dpi;
            rq->dpi_text = v;
            return "";
        }
        case 'f': {
            std::string f = lower(v);
            if (f == "png") rq->format = SORVANE_PNG;
            else if (f == "jpg" || f == "jpeg") rq->format = SORVANE_JPEG;
            else return "unknown format '" + v + "' (png, jpg or jpeg)";
            return "";
        }
        case 'o':
            if (v.empty()) return "empty output name";
            rq->output = v;
            return "";
        case 'j': {
            std::optional<int64_t> n = parse_integer(v);
            if (!n || *n < 1) return "bad job count '" + v + "' (a whole number, at least 1)";
            rq->jobs = int(std::min<int64_t>(*n, INT_MAX));
            return "";
        }
        case 'A': {
            std::string a = lower(v);
            auto it = std::find(std::begin(kAntialiasNames), std::end(kAntialiasNames), a);
            if (a.size() == 1 && a[0] >= '0' && a[0] <= '3') rq->antialias = a[0] - '0';
            else if (it != std::end(kAntialiasNames)) rq->antialias = int(it - std::begin(kAntialiasNames));
            else return "unknown anti-aliasing '" + v + "' (none, graphics, text, all, or 0 to 3)";
            return "";
        }
        case 'q': rq->quiet = true; return "";
        case 'h': rq->help = true; return "";
    }
    return "unknown option";
}

// The command line as a request; the usage error in *error.
std::optional<render_request> read_request(std::span<const std::string> args, std::string* error) {
    parsed_args parsed = parse_args(args, kRenderOptions);
    if (!parsed.error.empty()) {
        *error = parsed.error;
        return std::nullopt;
    }
    render_request rq;
    for (const option_use& use : parsed.options) {
        *error = apply_option(use, &rq);
        if (!error->empty()) return std::nullopt;
    }
    if (rq.help) return rq;
    if (parsed.operands.empty()) {
        *error = "missing FILE argument";
        return std::nullopt;
    }
    if (parsed.operands.size() > 1) {
        *error = "unexpected argument '" + parsed.operands[1] + "'";
        return std::nullopt;
    }
    rq.input = parsed.operands[0];
    // A bad pattern is a usage error whatever the document holds.
    if (rq.output.find('%') != std::string::npos && !parse_name_pattern(rq.output, error)) return std::nullopt;
    return rq;
}

// PNG or JPEG: the -f choice, else the extension of the output name; -1
// with the usage error when the name has an extension that is neither and
// no -f says what to write.
int choose_format(const render_request& rq, const output_plan& plan, std::string* error) {
    if (rq.format >= 0) return rq.format;
    std::string ext;
    if (plan.kind == output_kind::file) ext = extension_of(plan.path);
    if (plan.kind == output_kind::pattern) ext = extension_of(format_name(plan.pattern, 1));
    if (ext == "jpg" || ext == "jpeg") return SORVANE_JPEG;
    if (ext.empty() || ext == "png") return SORVANE_PNG;
    *error = "unknown output extension '." + ext + "' (png, jpg or jpeg; or give -f)";
    return -1;
}

// Refuses any output name that is the input file itself.
bool check_not_input(const render_job& job, std::string* error) {
    struct stat in;
    if (job.input == "-" || stat(job.input.c_str(), &in) != 0) return true;
    for (const std::string& name : job.names) {
        struct stat out;
        if (!name.empty() && stat(name.c_str(), &out) == 0 && out.st_dev == in.st_dev && out.st_ino == in.st_ino) {
            *error = "output " + name + " is the input file";
            return false;
        }
    }
    return true;
}

std::string parent_of(const std::string& name) {
    size_t slash = name.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : name.substr(0, slash);
}

// Creates the output directory (like mkdir -p), or checks that the
// directory of every named file exists. The message in *error.
bool prepare_directories(const output_plan& plan, const render_job& job, std::string* error) {
    if (plan.kind == output_kind::standard_output) return true;
    if (plan.kind == output_kind::directory) {
        std::error_code ec;
        std::filesystem::create_directories(plan.path, ec);
        if (ec) {
            *error = "cannot create directory " + plan.path + ": " + ec.message();
            return false;
        }
        if (!std::filesystem::is_directory(plan.path, ec)) {
            *error = plan.path + " is not a directory";
            return false;
        }
        return true;
    }
    std::string checked;
    for (const std::string& name : job.names) {
        std::string dir = parent_of(name);
        if (dir == checked) continue;
        struct stat st;
        if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            *error = "cannot write " + name + ": no directory " + dir;
            return false;
        }
        checked = dir;
    }
    return true;
}

std::string destination_text(const output_plan& plan) {
    switch (plan.kind) {
        case output_kind::standard_output: return "standard output";
        case output_kind::directory: return plan.path.back() == '/' ? plan.path : plan.path + "/";
        default: return plan.path;
    }
}

void print_summary(const render_job& job, int failures, const output_plan& plan, double seconds) {
    int total = int(job.pages.size());
    int done = total - failures;
    std::string text = "rendered " + (failures ? std::to_string(done) + " of " : "") + std::to_string(total) +
                       (total == 1 ? " page" : " pages");
    if (done > 0) text += " to " + destination_text(plan);
    char tail[96];
    if (failures)
        std::snprintf(tail, sizeof tail, " in %.2f s; %d failed", seconds, failures);
    else
        std::snprintf(tail, sizeof tail, " in %.2f s (%.1f pages/s)", seconds, seconds > 0 ? total / seconds : 0.0);
    std::fprintf(stderr, "sorvane: %s%s\n", text.c_str(), tail);
}

// Reads the document's page count, resolves the pages, names every output
// and prepares the directories. The exit status of a failure, or -1 when
// the job is ready to run.
int prepare_job(render_request& rq, render_job* job, output_plan* plan) {
    std::string error;
    job->doc = open_input(job->input, input_password(rq.password), &error);
    if (!job->doc) {
        print_error(error.empty() ? "cannot read " + job->input : error);
        return kExitFailed;
    }
    job->document_pages = sorvane_doc_page_count(job->doc);
    if (rq.ranges.empty()) rq.ranges.push_back({1, 0});
    job->pages = resolve_pages(rq.ranges, job->document_pages, &error);
    if (job->pages.empty()) {
        print_error(error);
        return kExitUsage;
    }
    // Pages from standard input go to stdin-pages/ unless -o says otherwise.
    std::string named = job->input == "-" ? "stdin" : job->input;
    std::optional<output_plan> chosen = plan_output(rq.output, named, job->pages.size(), &error);
    if (!chosen) return usage_error(error, "render");
    *plan = *chosen;
    if (plan->kind == output_kind::standard_output && isatty(STDOUT_FILENO)) {
        print_error("standard output is a terminal; redirect it, or write a file with -o FILE");
        return kExitUsage;
    }
    job->options.format = choose_format(rq, *plan, &error);
    if (job->options.format < 0) return usage_error(error, "render");
    std::string_view ext = job->options.format == SORVANE_JPEG ? "jpg" : "png";
    for (int page : job->pages) job->names.push_back(output_name(*plan, page, ext));
    if (!check_not_input(*job, &error)) {
        print_error(error);
        return kExitUsage;
    }
    if (!prepare_directories(*plan, *job, &error)) {
        print_error(error);
        return kExitFailed;
    }
    return -1;
}

}  // namespace

int command_render(std::span<const std::string> args) {
    std::string error;
    std::optional<render_request> rq = read_request(args, &error);
    if (!rq) return usage_error(error, "render");
    if (rq->help) {
        std::fputs(help_text("render").c_str(), stdout);
        return kExitOk;
    }
    if ((rq->width || rq->height) && !rq->dpi_text.empty())
        return usage_error("give either -r or a size to fit (-W, -H, --scale-to), not both", "render");
    render_job job;
    job.input = rq->input;
    sorvane_options& o = job.options;
    o.size = sizeof o;
    o.width = rq->width;
    o.height = rq->height;
    if (!rq->width && !rq->height) {
        o.dpi = std::clamp(rq->dpi, kMinDpi, kMaxDpi);
        if (o.dpi != rq->dpi && !rq->quiet)
            std::fprintf(stderr, "sorvane: resolution %s dpi is outside %g-%g; rendering at %g dpi\n",
                         rq->dpi_text.c_str(), kMinDpi, kMaxDpi, o.dpi);
    }
    o.pixel = rq->pixel;
    o.jpeg_quality = rq->quality;
    o.box = rq->box;
    o.no_annotations = rq->annotations ? 0 : 1;
    o.antialias = rq->antialias;
    // A full disk or a file-size limit fails the page being written, not
    // the whole process; so does a closed standard output.
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    output_plan plan;
    int status = prepare_job(*rq, &job, &plan);
    if (status >= 0) {
        sorvane_close(job.doc);
        return status;
    }

    int total = int(job.pages.size());
    int jobs = std::min(rq->jobs > 0 ? rq->jobs : available_cpus(), total);
    progress_line progress(total, !rq->quiet && total > 1 && isatty(STDERR_FILENO));
    int failures = render_pages(job, jobs, progress);
    progress.finish();
    if (!rq->quiet) print_summary(job, failures, plan, progress.seconds());
    sorvane_close(job.doc);
    return failures ? kExitFailed : kExitOk;
}

}  // namespace cli
