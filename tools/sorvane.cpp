// The sorvane command-line tool: a table of sub-commands (info, render,
// help), the help and usage texts, and `sorvane info`. It uses only the
// library's public interface in sorvane.h.
#include <cstdio>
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
    "usage: sorvane info FILE.pdf\n"
    "       sorvane render FILE.pdf [-p LIST] [-r DPI] [-f png|jpg] [-o PATH] [-j N] [-q]\n"
    "       sorvane help [COMMAND]\n"
    "       sorvane --help | --version\n";

constexpr const char* kInfoUsage = "usage: sorvane info FILE.pdf\n";

constexpr const char* kRenderUsage =
    "usage: sorvane render FILE.pdf [-p LIST] [-r DPI] [-f png|jpg] [-o PATH] [-j N] [-q]\n";

constexpr const char* kCommandsHelp =
    "Commands:\n"
    "  info FILE.pdf      print the number of pages, as \"pages: N\"\n"
    "  render FILE.pdf    render pages to PNG or JPEG files, or to standard output\n"
    "  help [COMMAND]     print this help, or the help of one command\n";

constexpr const char* kInfoHelp =
    "info prints \"pages: N\" for the PDF file on standard output; on failure it\n"
    "prints \"sorvane: reason\" on standard error and exits with status 1.\n";

constexpr const char* kRenderHelp =
    "Options of render:\n"
    "  -p, --pages LIST   pages to render: 3, 2-5, 1,4,7-9, 5- (page 5 to the end),\n"
    "                     -3 (pages 1 to 3); default: every page. A page beyond\n"
    "                     the document is an error (exit status 2)\n"
    "  -r, --dpi N        resolution in dots per inch (default 150); values outside\n"
    "                     1-2400 are clamped to that range, with a notice\n"
    "  -f, --format FMT   png, jpg or jpeg; default: the output name's extension,\n"
    "                     else png\n"
    "  -o, --output PATH  where the images go (see Output); without -o they go into\n"
    "                     the directory STEM-pages/ in the current directory, STEM\n"
    "                     being the input's file name without its extension\n"
    "  -j, --jobs N       render in N worker processes (default: one per CPU, at\n"
    "                     most one per page); the files are the same for every N\n"
    "  -q, --quiet        no progress display, no notice and no summary line;\n"
    "                     errors are still printed\n"
    "  -h, --help         print this help\n"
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
    "be read or any page failed (each failure is printed as \"sorvane: page P/N:\n"
    "reason\" and the other pages are still rendered); 2 for a wrong command line.\n"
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

constexpr option_def kInfoOptions[] = {{'h', "help", false}};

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
    if (!parsed.options.empty()) {
        std::fputs(help_text("info").c_str(), stdout);
        return kExitOk;
    }
    if (parsed.operands.empty()) return usage_error("missing FILE argument", "info");
    if (parsed.operands.size() > 1) return usage_error("unexpected argument '" + parsed.operands[1] + "'", "info");
    const std::string& path = parsed.operands[0];
    sorvane_init();
    int pages = sorvane_page_count(path.c_str());
    if (pages <= 0) {
        const char* why = sorvane_last_error();
        print_error(why[0] ? why : "cannot read " + path);
        return kExitFailed;
    }
    std::printf("pages: %d\n", pages);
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
