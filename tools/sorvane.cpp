// The sorvane command-line tool: a table of sub-commands (info, render,
// help), the help and usage texts, and `sorvane info`. It uses only the
// library's public interface in sorvane.h.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli.h"
#include "sorvane.h"

#ifndef SORVANE_VERSION
#define SORVANE_VERSION "unknown"
#endif

namespace cli {
namespace {

constexpr const char* kMainUsage =
    "usage: sorvane info FILE.pdf [--json] [--password PW]\n"
    "       sorvane render FILE.pdf [-p LIST] [-r DPI] [-f png|jpg] [-o PATH] [-j N] [-q]\n"
    "       sorvane help [COMMAND]\n"
    "       sorvane --help | --version\n";

constexpr const char* kInfoUsage = "usage: sorvane info FILE.pdf [--json] [--password PW]\n";

constexpr const char* kRenderUsage =
    "usage: sorvane render FILE.pdf [-p LIST] [-r DPI] [-f png|jpg] [-o PATH] [-j N] [-q]\n"
    "                      [-W PX] [-H PX] [--scale-to PX] [--gray|--rgb] [--jpeg-quality Q]\n"
    "                      [--box crop|media|trim|bleed|art] [--no-annotations]\n"
    "                      [-A none|graphics|text|all] [--password PW]\n";

constexpr const char* kCommandsHelp =
    "Commands:\n"
    "  info FILE.pdf      print the number of pages and the size of each page\n"
    "  render FILE.pdf    render pages to PNG or JPEG files, or to standard output\n"
    "  help [COMMAND]     print this help, or the help of one command\n";

constexpr const char* kInfoHelp =
    "info prints \"pages: N\" for the PDF file on standard output, then one line\n"
    "\"page P: W x H pt\" per page (the size shown: crop box, after /Rotate).\n"
    "FILE - reads the PDF from standard input.\n"
    "  --json             one JSON object instead: {\"pages\": N, \"sizes\": [[W, H], ...]}\n"
    "  --password PW      password of an encrypted PDF (else SORVANE_PASSWORD)\n"
    "Exit status: 0 on success; 1 when the document could not be read; 2 for a\n"
    "wrong command line.\n";

constexpr const char* kRenderHelp =
    "Options of render:\n"
    "  -p, --pages LIST   pages to render: 3, 2-5, 1,4,7-9, 5- (page 5 to the end),\n"
    "                     -3 (pages 1 to 3); default: every page. A page beyond\n"
    "                     the document is an error (exit status 2)\n"
    "  -r, --dpi N        resolution in dots per inch, fractions allowed (default\n"
    "                     150); values outside 1-2400 are clamped, with a notice\n"
    "  -W, --width PX     fit the page into PX pixels across, keeping its aspect\n"
    "  -H, --height PX    ... and/or PX pixels down (not with -r)\n"
    "  --scale-to PX      fit the page into PX x PX pixels (its longer side is PX)\n"
    "  --gray, --rgb      gray or RGB pixels (default: RGBA for PNG, RGB for JPEG)\n"
    "  --jpeg-quality Q   JPEG quality 1-100 (default 75)\n"
    "  --box BOX          page box shown: crop (default), media, trim, bleed, art\n"
    "  --no-annotations   leave out the page's annotations (form fields, stamps, notes)\n"
    "  -A, --antialias AA anti-aliasing: none (default; every pixel a shape touches\n"
    "                     is painted whole), graphics (paths, clips, shadings and\n"
    "                     image edges by their area, images filtered), text (glyphs\n"
    "                     by their area) or all; 0 to 3 mean the same. As the peers\n"
    "                     say it: none = mutool draw -A 0 = pdftoppm -aa no\n"
    "                     -aaVector no; graphics = pdftoppm -aa no; text = pdftoppm\n"
    "                     -aaVector no; all = the peers' default\n"
    "  --password PW      password of an encrypted PDF; without it the variable\n"
    "                     SORVANE_PASSWORD is used. It is never printed\n"
    "  -f, --format FMT   png, jpg or jpeg; default: the output name's extension,\n"
    "                     else png (another extension is an error without -f)\n"
    "  -o, --output PATH  where the images go (see Output); without -o they go into\n"
    "                     the directory STEM-pages/ in the current directory, STEM\n"
    "                     being the input's file name without its extension\n"
    "  -j, --jobs N       render in N threads over the one open document (default:\n"
    "                     one per CPU, at most one per page); the files are the\n"
    "                     same for every N\n"
    "  -q, --quiet        no progress display, no notice and no summary line;\n"
    "                     errors are still printed\n"
    "  -h, --help         print this help\n"
    "\n"
    "FILE - reads the PDF from standard input (pages go to stdin-pages/ by default).\n"
    "\n"
    "Output:\n"
    "  -o FILE.png        one page, written to FILE.png\n"
    "  -o -               one page, written to standard output and nothing else\n"
    "  -o NAME-%03d.png   a pattern: one printf-style %d for the page number, with\n"
    "                     flags - + 0 or space, width and precision; %% stands for a\n"
    "                     percent sign, and any other % conversion is an error\n"
    "  -o DIR/            a directory, created with its parents when missing, that\n"
    "                     receives page_001.png, page_002.png ... (.jpg for JPEG)\n"
    "  A name without % is a directory when it ends in '/', when it is an existing\n"
    "  directory, or when several pages are selected; otherwise it is the file.\n"
    "  Existing files are overwritten, except the input, which is never written.\n"
    "\n"
    "On a terminal, rendering several pages shows a progress line on standard\n"
    "error (pages done of total, pages per second, time left); a summary line\n"
    "(pages, seconds) ends every run unless -q is given.\n"
    "\n"
    "Exit status: 0 when every page was rendered; 1 when the document could not\n"
    "be read, an output directory could not be made, or any page failed (each\n"
    "failure is printed as \"sorvane: page P/N: reason\" and the other pages are\n"
    "still rendered); 2 for a wrong command line, a page list reaching beyond the\n"
    "document included.\n"
    "\n"
    "Examples:\n"
    "  sorvane info report.pdf\n"
    "  sorvane render report.pdf                    every page into report-pages/\n"
    "  sorvane render report.pdf -p 1 -o cover.png  the first page as cover.png\n"
    "  sorvane render report.pdf -p 3 -r 72 -o - | display -\n"
    "                                               page 3 shown by another program\n"
    "  sorvane render report.pdf -p 2-10 -j 4 -o pages/\n"
    "                                               pages 2 to 10 into pages/, four\n"
    "                                               at a time\n"
    "  sorvane render report.pdf -r 300 -o scan-%03d.jpg\n"
    "                                               scan-001.jpg ... as JPEG at 300 dpi\n";

int command_help(std::span<const std::string> args);

// The sub-commands, looked up by their first argument.
struct command {
    const char* name;
    int (*run)(std::span<const std::string> args);
};

constexpr command kCommands[] = {
    {"info", command_info},
    {"render", command_render},
    {"help", command_help},
};

const command* find_command(std::string_view name) {
    for (const command& c : kCommands)
        if (name == c.name) return &c;
    return nullptr;
}

const char* short_usage(std::string_view command) {
    if (command == "info") return kInfoUsage;
    if (command == "render") return kRenderUsage;
    return kMainUsage;
}

int command_help(std::span<const std::string> args) {
    if (args.size() > 1) return usage_error("help takes at most one command name", "");
    std::string name = args.empty() ? "" : args[0];
    if (!name.empty() && name != "info" && name != "render") return usage_error("unknown command '" + name + "'", "");
    std::fputs(help_text(name).c_str(), stdout);
    return kExitOk;
}

constexpr option_def kInfoOptions[] = {{'h', "help", false}, {0, "json", false}, {0, "password", true}};

// A size in points as info prints it: up to six significant digits.
std::string points(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

}  // namespace

void print_error(const std::string& text) { std::fprintf(stderr, "sorvane: %s\n", text.c_str()); }

int usage_error(const std::string& text, std::string_view command) {
    print_error(text);
    std::string more = command.empty() ? "sorvane --help" : "sorvane " + std::string(command) + " --help";
    std::fprintf(stderr, "%sRun '%s' for the complete usage.\n", short_usage(command), more.c_str());
    return kExitUsage;
}

std::string help_text(std::string_view command) {
    std::string head = "sorvane " SORVANE_VERSION " - render pages of PDF files to PNG or JPEG images\n\n";
    if (command == "info") return head + kInfoUsage + "\n" + kInfoHelp;
    if (command == "render") return head + kRenderUsage + "\n" + kRenderHelp;
    return head + kMainUsage + "\n" + kCommandsHelp + "\n" + kInfoHelp + "\n" + kRenderHelp;
}

int command_info(std::span<const std::string> args) {
    parsed_args parsed = parse_args(args, kInfoOptions);
    if (!parsed.error.empty()) return usage_error(parsed.error, "info");
    bool json = false;
    std::optional<std::string> password;
    for (const option_use& use : parsed.options) {
        std::string_view name = use.def->long_name;
        if (name == "help") {
            std::fputs(help_text("info").c_str(), stdout);
            return kExitOk;
        }
        if (name == "json") json = true;
        if (name == "password") password = use.value;
    }
    if (parsed.operands.empty()) return usage_error("missing FILE argument", "info");
    if (parsed.operands.size() > 1) return usage_error("unexpected argument '" + parsed.operands[1] + "'", "info");
    const std::string& path = parsed.operands[0];
    std::string error;
    sorvane_doc* doc = open_input(path, input_password(password), &error);
    if (!doc) {
        print_error(error.empty() ? "cannot read " + path : error);
        return kExitFailed;
    }
    int pages = sorvane_doc_page_count(doc);
    std::string out = json ? "{\"pages\": " + std::to_string(pages) + ", \"sizes\": [" : "pages: " + std::to_string(pages) + "\n";
    for (int p = 1; p <= pages; p++) {
        double w = 0, h = 0;
        sorvane_doc_page_size(doc, p, SORVANE_BOX_CROP, &w, &h);
        if (json)
            out += (p > 1 ? ", [" : "[") + points(w) + ", " + points(h) + "]";
        else
            out += "page " + std::to_string(p) + ": " + points(w) + " x " + points(h) + " pt\n";
    }
    if (json) out += "]}\n";
    sorvane_close(doc);
    std::fputs(out.c_str(), stdout);
    return kExitOk;
}

}  // namespace cli

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (args.empty()) return cli::usage_error("missing command", "");
    const std::string& first = args[0];
    if (first == "-h" || first == "--help") {
        std::fputs(cli::help_text("").c_str(), stdout);
        return cli::kExitOk;
    }
    if (first == "-V" || first == "--version") {
        std::printf("sorvane %s\n", SORVANE_VERSION);
        return cli::kExitOk;
    }
    const cli::command* cmd = cli::find_command(first);
    if (!cmd) {
        if (first.size() > 1 && first[0] == '-') return cli::usage_error("unknown option '" + first + "'", "");
        std::string text = "unknown command '" + first + "'";
        if (cli::extension_of(first) == "pdf") text += " (to render it: sorvane render " + first + ")";
        return cli::usage_error(text, "");
    }
    return cmd->run(std::span<const std::string>(args).subspan(1));
}
