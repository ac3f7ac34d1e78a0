// Output naming: file-name patterns with one %d, the directory layout the
// library's own directory export uses (page_001.png ...), the default
// directory beside nothing the user owns, and the choice between them.
#include <sys/stat.h>

#include <cstdio>

#include "cli.h"

namespace cli {
namespace {

constexpr int kMaxField = 255;  // no file name is longer than this

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads a field width or precision at text[*i]; false beyond kMaxField.
bool read_field(std::string_view text, size_t* i, int* value) {
    int v = 0;
    while (*i < text.size() && is_digit(text[*i])) {
        v = v * 10 + (text[*i] - '0');
        if (v > kMaxField) return false;
        ++*i;
    }
    *value = v;
    return true;
}

// Parses the conversion that starts at text[*i] == '%' (one past it on
// return) into *p. False when it is not [flags][width][.precision]d.
bool read_conversion(std::string_view text, size_t* i, name_pattern* p) {
    size_t k = *i + 1;
    for (; k < text.size(); k++) {
        char c = text[k];
        if (c == '-') p->left = true;
        else if (c == '0') p->zero = true;
        else if (c == '+') p->plus = true;
        else if (c == ' ') p->space = true;
        else break;
    }
    if (!read_field(text, &k, &p->width)) return false;
    if (k < text.size() && text[k] == '.') {
        k++;
        if (!read_field(text, &k, &p->precision)) return false;
    }
    if (k >= text.size() || text[k] != 'd') return false;
    *i = k + 1;
    return true;
}

bool is_image_extension(std::string_view ext) { return ext == "png" || ext == "jpg" || ext == "jpeg"; }

bool is_directory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::optional<name_pattern> parse_name_pattern(std::string_view text, std::string* error) {
    name_pattern p;
    int conversions = 0;
    std::string* part = &p.prefix;
    for (size_t i = 0; i < text.size();) {
        if (text[i] != '%') {
            *part += text[i++];
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '%') {
            *part += '%';
            i += 2;
            continue;
        }
        size_t at = i;
        if (!read_conversion(text, &i, &p)) {
            *error = "output pattern '" + std::string(text) + "': the conversion at '" + std::string(text.substr(at)) +
                     "' is not %d (a page number, flags '-+ 0', width and precision up to 255); write %% for a "
                     "percent sign";
            return std::nullopt;
        }
        if (++conversions > 1) {
            *error = "output pattern '" + std::string(text) + "' has more than one %d";
            return std::nullopt;
        }
        part = &p.suffix;
    }
    if (conversions == 0) {
        *error = "output pattern '" + std::string(text) + "' has no %d for the page number";
        return std::nullopt;
    }
    return p;
}

std::string format_name(const name_pattern& p, int page) {
    std::string digits = std::to_string(page);
    if (p.precision >= 0 && int(digits.size()) < p.precision) digits.insert(0, size_t(p.precision) - digits.size(), '0');
    std::string sign = p.plus ? "+" : (p.space ? " " : "");
    size_t body = sign.size() + digits.size();
    size_t pad = size_t(p.width) > body ? size_t(p.width) - body : 0;
    std::string field;
    if (p.left)  // '-' wins over '0', and a precision turns '0' off, as in printf
        field = sign + digits + std::string(pad, ' ');
    else if (p.zero && p.precision < 0)
        field = sign + std::string(pad, '0') + digits;
    else
        field = std::string(pad, ' ') + sign + digits;
    return p.prefix + field + p.suffix;
}

std::string extension_of(std::string_view name) {
    size_t slash = name.rfind('/');
    std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
    size_t dot = base.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return "";
    std::string ext(base.substr(dot + 1));
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return ext;
}

std::string default_directory(std::string_view input_path) {
    size_t slash = input_path.rfind('/');
    std::string_view base = slash == std::string_view::npos ? input_path : input_path.substr(slash + 1);
    size_t dot = base.rfind('.');
    std::string_view stem = dot == std::string_view::npos || dot == 0 ? base : base.substr(0, dot);
    if (stem.empty()) stem = "document";
    return std::string(stem) + "-pages";
}

std::optional<output_plan> plan_output(const std::string& output_arg, std::string_view input_path,
                                       size_t page_total, std::string* error) {
    output_plan plan;
    if (output_arg.empty()) {
        plan.kind = output_kind::directory;
        plan.path = default_directory(input_path);
        return plan;
    }
    plan.path = output_arg;
    if (output_arg == "-") {
        if (page_total != 1) {
            *error = "-o - writes one page to standard output, but " + std::to_string(page_total) +
                     " pages are selected (choose one with -p)";
            return std::nullopt;
        }
        plan.kind = output_kind::standard_output;
        return plan;
    }
    if (output_arg.find('%') != std::string::npos) {
        std::optional<name_pattern> p = parse_name_pattern(output_arg, error);
        if (!p) return std::nullopt;
        plan.kind = output_kind::pattern;
        plan.pattern = *p;
        return plan;
    }
    if (output_arg.back() == '/' || is_directory(output_arg)) {
        plan.kind = output_kind::directory;
        return plan;
    }
    if (page_total == 1) {
        plan.kind = output_kind::file;
        return plan;
    }
    // Several pages and a name that reads as one image file: a directory of
    // that name is surely not what was meant.
    if (is_image_extension(extension_of(output_arg))) {
        std::string ext = extension_of(output_arg);
        std::string stem = output_arg.substr(0, output_arg.size() - ext.size() - 1);
        *error = "-o " + output_arg + " names one file, but " + std::to_string(page_total) +
                 " pages are selected; give a pattern such as " + stem + "-%03d." + ext + " or a directory";
        return std::nullopt;
    }
    plan.kind = output_kind::directory;
    return plan;
}

std::string output_name(const output_plan& plan, int page, std::string_view extension) {
    switch (plan.kind) {
        case output_kind::standard_output: return "";
        case output_kind::file: return plan.path;
        case output_kind::pattern: return format_name(plan.pattern, page);
        case output_kind::directory: break;
    }
    std::string dir = plan.path;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    char name[32];
    std::snprintf(name, sizeof name, "page_%03d.", page);
    return (dir == "/" ? dir : dir + "/") + name + std::string(extension);
}

}  // namespace cli
