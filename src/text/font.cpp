// Font records: font_get resolves a font resource name of the current
// resources into a cached font_rec — a simple font drawn from its embedded
// program or a fallback font (glyph tables in simple.cpp), a Type 3 font
// with its glyph procedures, or a composite font (cidfont.cpp).
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

#include "text/text.h"

namespace sorvane {
namespace {

constexpr int kCacheSize = 96;
constexpr size_t kNameBytes = 63;  // a cached name keeps this many bytes


// FirstChar, 32 when the key is absent (-1 when its value is no integer).
int64_t first_char(const char* dict, int64_t len) {
    int64_t k = find_name(dict, len, 0, len, "FirstChar");
    if (k < 0) return 32;
    int64_t p = k + 10;
    return parse_int_at(dict, len, &p);
}

// Widths for the codes first .. 255 in turn: a number n >= 0 gives
// n / 1000 * factor, anything else `failed`; codes past the array's end get
// `failed`, codes below first keep their value. Entries may be real numbers
// (556.5 is one entry), and the array may be an indirect object. Returns
// the codes the array covers (first .. first + n - 1), -1 when there is no
// array to read.
int read_widths(const pdf_doc* doc, const char* dict, int64_t len, int64_t first, double* out, double failed,
                 double factor) {
    int64_t k = find_name(dict, len, 0, len, "Widths");
    if (k < 0 || first < 0 || first > 255) return -1;
    const char* a;
    int64_t n;
    if (!font_array_at(doc, dict, len, skip_ws(dict, k + 7, len), &a, &n)) return -1;
    int64_t q = 0;
    int64_t c = first;
    for (; c < 256; c++) {
        q = skip_ws(a, q, n);
        if (q >= n || a[q] == ']') break;
        double v;
        out[c] = font_read_real(a, n, &q, &v) && v >= 0 ? v / 1000 * factor : failed;
    }
    int covered = int(c - first);
    for (; c < 256; c++) out[c] = failed;
    return covered;
}

// A number value of the descriptor, or dflt.
double desc_number(std::string_view desc, const char* key, double dflt) {
    int64_t n = int64_t(desc.size());
    int64_t k = find_name(desc.data(), n, 0, n, key);
    if (k < 0) return dflt;
    int64_t p = k + 1 + int64_t(std::strlen(key));
    double v;
    return font_read_real(desc.data(), n, &p, &v) ? v : dflt;
}

// ---------------------------------------------------------------- simple fonts

// Widths win whenever the font has them: codes outside the array, and
// entries that are no number, take the descriptor's MissingWidth (0 when
// absent). Without Widths every code advances by its glyph.
bool fill_simple(pdf_doc* doc, font_rec* font, const char* dict, int64_t len) {
    font->kind = font_kind::simple;
    font->units_per_em = 1000;
    font->widths = static_cast<double*>(std::calloc(256, sizeof(double)));
    if (!font->widths) return false;
    heap_ptr<char> desc(font_descriptor_text(doc, dict, len));
    std::string_view d = desc ? std::string_view(desc.get()) : std::string_view();
    double missing = desc_number(d, "MissingWidth", 0) / 1000;
    if (missing < 0) missing = 0;
    for (int c = 0; c < 256; c++) font->widths[c] = missing;
    int64_t first = first_char(dict, len);
    int covered = read_widths(doc, dict, len, first, font->widths, missing, 1.0);
    font_load_program(doc, font, dict, len);
    if (font->font_program) font->units_per_em = font_units_per_em(font->font_program, font->font_program_len);
    return simple_glyph_table(doc, font, dict, len, d, covered >= 0 ? int(first) : -1, covered);
}

// ---------------------------------------------------------------- Type 3 fonts

// A PDF name at pos ('/' included): the regular bytes after the slash.
std::string_view name_at(const char* text, int64_t len, int64_t pos) {
    int64_t q = pos + 1;
    while (q < len && !is_pdf_ws(at(text, q)) && !std::strchr("()<>[]{}/%", text[q])) q++;
    return {text + pos + 1, size_t(q - pos - 1)};
}

// Text of the dictionary value at pos: an inline "<<" (a view into text) or
// a reference (a heap copy kept in `hold`). Empty when it is neither.
std::string_view dict_value(const pdf_doc* doc, const char* text, int64_t len, int64_t pos, heap_ptr<char>& hold) {
    pos = skip_ws(text, pos, len);
    if (pos + 1 < len && text[pos] == '<' && text[pos + 1] == '<') {
        int64_t close = find_dict_close(text, len, pos, len);
        return {text + pos, size_t((close < 0 ? len : close + 2) - pos)};
    }
    if (pos >= len || !is_digit(at(text, pos))) return {};
    hold.reset(obj_dict_text(doc, parse_int_at(text, len, &pos)));
    return hold ? std::string_view(hold.get()) : std::string_view();
}

// Position past the literal string whose '(' is at pos (nesting counted, a
// backslash skipping the next byte); len when it is not closed.
int64_t skip_string(const char* text, int64_t len, int64_t pos) {
    int depth = 0;
    for (int64_t p = pos; p < len; p++) {
        if (text[p] == '\\') {
            p++;
        } else if (text[p] == '(') {
            depth++;
        } else if (text[p] == ')' && --depth == 0) {
            return p + 1;
        }
    }
    return len;
}

// Walks the entries of a CharProcs dictionary text (from its "<<") and
// calls take(key, object number) for each key whose value is a reference.
// Nested dictionaries, arrays and strings are stepped over whole, so only
// the dictionary's own keys count.
template <class F>
void each_char_proc(const char* t, int64_t n, F take) {
    std::string_view key;
    bool have_key = false;
    for (int64_t p = 2; p < n;) {
        unsigned char c = at(t, p);
        if (c == '>' && p + 1 < n && t[p + 1] == '>') return;
        if (c == '/') {
            std::string_view name = name_at(t, n, p);
            p += int64_t(name.size()) + 1;
            if (have_key) {
                have_key = false;  // a name value
            } else {
                key = name;
                have_key = true;
            }
        } else if (is_digit(c)) {
            int64_t num = parse_int_at(t, n, &p);
            if (have_key) take(key, num);
            have_key = false;
            // The generation and R of the reference.
            int64_t q = p;
            if (parse_int_at(t, n, &q) >= 0) {
                q = skip_ws(t, q, n);
                if (q < n && t[q] == 'R') p = q + 1;
            }
        } else if (c == '<' && p + 1 < n && t[p + 1] == '<') {
            int64_t close = find_dict_close(t, n, p, n);
            p = close < 0 ? n : close + 2;
            have_key = false;
        } else if (c == '[') {
            int depth = 0;
            for (; p < n; p++) {
                if (t[p] == '[') depth++;
                if (t[p] == ']' && --depth == 0) break;
            }
            p++;
            have_key = false;
        } else if (c == '(') {
            p = skip_string(t, n, p);
            have_key = false;
        } else if (c == '<') {
            while (p < n && t[p] != '>') p++;
            p++;
            have_key = false;
        } else {
            p++;
        }
    }
}

// Glyph procedures of a Type 3 font. The CharProcs dictionary may be inline
// or indirect. An entry serves every code that the Encoding's Differences
// give its name; an entry whose name Differences does not list serves the
// code of its name's last byte (so /A is 65), unless Differences already
// gave that code a procedure. The last entry for a code wins; only the
// winners' streams are decoded, at most one per code.
void load_char_procs(const pdf_doc* doc, font_rec* font, const char* dict, int64_t len) {
    int64_t k = find_name(dict, len, 0, len, "CharProcs");
    if (k < 0) return;
    heap_ptr<char> procs_hold, enc_hold;
    std::string_view procs = dict_value(doc, dict, len, k + 10, procs_hold);
    if (procs.empty()) return;
    std::string_view names[256];
    font_differences(doc, dict, len, names, enc_hold);

    int64_t winner[256] = {};
    bool by_name[256] = {};
    each_char_proc(procs.data(), int64_t(procs.size()), [&](std::string_view key, int64_t num) {
        if (key.empty()) return;
        bool listed = false;
        for (int c = 0; c < 256; c++) {
            if (names[c].size() != key.size() || names[c] != key) continue;
            winner[c] = num;
            by_name[c] = listed = true;
        }
        int last = static_cast<unsigned char>(key.back());
        if (!listed && !by_name[last]) winner[last] = num;
    });

    byte_buf buf{};
    for (int c = 0; c < 256; c++) {
        const obj_rec* obj = winner[c] > 0 ? obj_find(*doc, winner[c]) : nullptr;
        if (!obj) continue;
        buf.size = 0;
        int64_t n = 0;
        const char* s = decoded_stream(*doc, *obj, buf, &n);
        if (!s || n < 0) continue;
        auto* copy = static_cast<uint8_t*>(std::malloc(size_t(n) + 1));
        if (!copy) continue;
        std::memcpy(copy, s, size_t(n));
        font->procs[c] = copy;
        font->proc_lens[c] = n;
    }
    buf_free(buf);
}

// FontMatrix: six numbers, kept only when all six are read and not all 0.
void read_font_matrix(const pdf_doc* doc, const char* dict, int64_t len, mat6* out) {
    int64_t k = find_name(dict, len, 0, len, "FontMatrix");
    const char* a;
    int64_t n;
    if (k < 0 || !font_array_at(doc, dict, len, skip_ws(dict, k + 11, len), &a, &n)) return;
    double v[6];
    int64_t q = 0;
    for (double& x : v) {
        q = skip_ws(a, q, n);
        if (q >= n || a[q] == ']' || !font_read_real(a, n, &q, &x)) return;
    }
    if (v[0] == 0 && v[1] == 0 && v[2] == 0 && v[3] == 0 && v[4] == 0 && v[5] == 0) return;
    *out = {v[0], v[1], v[2], v[3], v[4], v[5]};
}

bool fill_type3(const pdf_doc* doc, font_rec* font, const char* dict, int64_t len) {
    font->kind = font_kind::type3;
    font->procs = static_cast<uint8_t**>(std::calloc(256, sizeof(uint8_t*)));
    font->proc_lens = static_cast<int64_t*>(std::calloc(256, sizeof(int64_t)));
    font->t3_widths = static_cast<double*>(std::calloc(256, sizeof(double)));
    if (!font->procs || !font->proc_lens || !font->t3_widths) return false;
    read_font_matrix(doc, dict, len, &font->t3_matrix);
    load_char_procs(doc, font, dict, len);
    // Widths are glyph-space units: the font matrix's x scale turns them into
    // text space. Without a matrix they are thousandths, as with the usual
    // [0.001 0 0 0.001 0 0] (for which the factor is exactly 1).
    double factor = font->t3_matrix.a != 0 ? font->t3_matrix.a * 1000 : 1.0;
    read_widths(doc, dict, len, first_char(dict, len), font->t3_widths, 1.0, factor);
    return true;
}

// ---------------------------------------------------------------- lookup

// The font dictionary text of resource `name` in the context's resources,
// or null.
char* font_dict_text(const render_ctx* ctx, const char* name) {
    if (!ctx->resources || ctx->resources_len <= 0) return nullptr;
    int kind;
    int64_t pos = res_value(ctx->resources, ctx->resources_len, "Font", &kind);
    heap_ptr<char> fonts;
    if (kind == 1) {
        fonts.reset(dict_text_at(ctx->resources, ctx->resources_len, pos));
    } else if (kind == 0) {
        fonts.reset(obj_dict_text(ctx->doc, parse_int_at(ctx->resources, ctx->resources_len, &pos)));
    }
    if (!fonts) return nullptr;
    int64_t len = int64_t(std::strlen(fonts.get()));
    int64_t k = find_name(fonts.get(), len, 0, len, name);
    if (k < 0) return nullptr;
    // A font is a reference, or (rarely, but PDF allows it) a dictionary
    // written in place.
    int64_t p = skip_ws(fonts.get(), k + 1 + int64_t(std::strlen(name)), len);
    if (p + 1 < len && at(fonts.get(), p) == '<' && at(fonts.get(), p + 1) == '<')
        return dict_text_at(fonts.get(), len, p);
    if (p >= len || !is_digit(at(fonts.get(), p))) return nullptr;
    return obj_dict_text(ctx->doc, parse_int_at(fonts.get(), len, &p));
}

}  // namespace

// ---------------------------------------------------------------- shared helpers

base_encoding font_differences(const pdf_doc* doc, const char* dict, int64_t len, std::string_view* names,
                               heap_ptr<char>& hold) {
    int64_t k = find_name(dict, len, 0, len, "Encoding");
    if (k < 0) return base_encoding::none;
    int64_t v = skip_ws(dict, k + 9, len);
    if (v < len && dict[v] == '/') return encoding_by_name(name_at(dict, len, v));
    std::string_view enc = dict_value(doc, dict, len, k + 9, hold);
    int64_t el = int64_t(enc.size());
    base_encoding base = base_encoding::none;
    int64_t b = find_name(enc.data(), el, 0, el, "BaseEncoding");
    if (b >= 0) {
        int64_t q = skip_ws(enc.data(), b + 13, el);
        if (q < el && enc[size_t(q)] == '/') base = encoding_by_name(name_at(enc.data(), el, q));
    }
    int64_t d = find_name(enc.data(), el, 0, el, "Differences");
    const char* a;
    int64_t n;
    if (d < 0 || !font_array_at(doc, enc.data(), el, skip_ws(enc.data(), d + 12, el), &a, &n)) return base;
    int64_t code = -1;  // names before the first code are not placed
    for (int64_t p = 0; p < n && a[p] != ']';) {
        if (is_digit(at(a, p))) {
            code = parse_int_at(a, n, &p);
        } else if (a[p] == '/') {
            std::string_view name = name_at(a, n, p);
            // Names past code 255 have no code; the count stops there.
            if (code >= 0 && code <= 255) names[code++] = name;
            p += int64_t(name.size()) + 1;
        } else {
            p++;
        }
    }
    return base;
}


double font_units_per_em(const uint8_t* data, int64_t len) {
    ttf_font tf;
    if (!data || len < 12 || !tf_font_open(&tf, data, len)) return 1000;
    for (int i = 0; i < tf.count; i++) {
        if (std::memcmp(tf.tables[i].tag, "head", 4) != 0) continue;
        int64_t at18 = int64_t(tf.tables[i].offset) + 18;
        if (at18 + 2 > len) return 1000;
        int upm = data[at18] << 8 | data[at18 + 1];
        return upm > 0 ? upm : 1000;
    }
    return 1000;
}

int64_t font_stream_num(const char* dict, int64_t len, const char* key) {
    int64_t k = find_name(dict, len, 0, len, key);
    if (k < 0) return -1;
    int64_t p = skip_ws(dict, k + 1 + int64_t(std::strlen(key)), len);
    if (p >= len || !is_digit(at(dict, p))) return -1;
    return parse_int_at(dict, len, &p);
}

uint8_t* stream_copy(const pdf_doc* doc, int64_t num, int64_t min_len, int64_t* out_len) {
    *out_len = 0;
    const obj_rec* obj = obj_find(*doc, num);
    if (!obj) return nullptr;
    owned_buf buf;
    int64_t n = 0;
    const char* s = decoded_stream(*doc, *obj, buf.buf, &n);
    if (!s || n <= min_len) return nullptr;
    auto* copy = static_cast<uint8_t*>(std::malloc(size_t(n)));
    if (!copy) return nullptr;
    std::memcpy(copy, s, size_t(n));
    *out_len = n;
    return copy;
}

uint8_t* font_stream_copy(const pdf_doc* doc, const char* dict, int64_t len, const char* key, int64_t min_len,
                          int64_t* out_len) {
    *out_len = 0;
    int64_t num = font_stream_num(dict, len, key);
    return num < 0 ? nullptr : stream_copy(doc, num, min_len, out_len);
}

int font_array_at(const pdf_doc* doc, const char* text, int64_t len, int64_t pos, const char** out,
                  int64_t* out_len) {
    pos = skip_ws(text, pos, len);
    if (pos >= len) return 0;
    if (text[pos] == '[') {
        *out = text + pos + 1;
        *out_len = len - pos - 1;
        return 1;
    }
    // A reference "n g R" to an array object.
    if (!doc || !is_digit(at(text, pos))) return 0;
    int64_t num = parse_int_at(text, len, &pos);
    if (parse_int_at(text, len, &pos) < 0) return 0;
    pos = skip_ws(text, pos, len);
    if (pos >= len || text[pos] != 'R') return 0;
    const obj_rec* obj = obj_find(*doc, num);
    if (!obj) return 0;
    const char* t;
    int64_t start, end;
    if (obj->in_objstm) {
        t = obj->body;
        start = 0;
        end = obj->body_len;
    } else {
        // The value follows the "obj" of the object's header.
        if (!doc->data || obj->head_pos < 0 || obj->head_pos >= doc->size) return 0;
        t = doc->data;
        end = dict_window_end(*obj, doc->size);
        if (end > doc->size) end = doc->size;
        const void* o = std::memchr(t + obj->head_pos, 'o', size_t(end > obj->head_pos ? end - obj->head_pos : 0));
        if (!o) return 0;
        start = static_cast<const char*>(o) - t + 3;
    }
    if (!t) return 0;
    start = skip_ws(t, start, end);
    if (start >= end || t[start] != '[') return 0;
    *out = t + start + 1;
    *out_len = end - start - 1;
    return 1;
}

int font_read_real(const char* text, int64_t len, int64_t* pos, double* value) {
    int64_t p = skip_ws(text, *pos, len);
    int64_t q = p;
    if (q < len && (text[q] == '+' || text[q] == '-')) q++;
    bool number = q < len && (is_digit(at(text, q)) || (text[q] == '.' && q + 1 < len && is_digit(at(text, q + 1))));
    if (!number) {
        *pos = q < len ? q + 1 : len;
        return 0;
    }
    *pos = p;
    *value = read_real_adv(text, len, pos);
    return 1;
}

// ---------------------------------------------------------------- records and cache

font_rec* font_get(render_ctx* ctx, const char* name) {
    if (!ctx || !name) return nullptr;
    for (int i = 0; i < ctx->font_count; i++)
        if (std::strcmp(ctx->font_names[i], name) == 0) return ctx->font_recs[i];
    // A full cache takes no more records: the font could not be kept, so it
    // is not resolved either.
    if (ctx->font_count >= kCacheSize) return nullptr;
    heap_ptr<char> dict(font_dict_text(ctx, name));
    if (!dict) return nullptr;
    int64_t len = int64_t(std::strlen(dict.get()));

    font_ptr font(static_cast<font_rec*>(std::calloc(1, sizeof(font_rec))));
    if (!font) return nullptr;
    font->builtin = -1;
    bool ok;
    if (find_name(dict.get(), len, 0, len, "Type3") >= 0) {
        ok = fill_type3(ctx->doc, font.get(), dict.get(), len);
    } else if (find_name(dict.get(), len, 0, len, "Type0") >= 0) {
        cid_font_fill(ctx->doc, font.get(), dict.get(), len);
        ok = true;
    } else {
        ok = fill_simple(ctx->doc, font.get(), dict.get(), len);
    }
    size_t n = std::strlen(name);
    if (n > kNameBytes) n = kNameBytes;
    heap_ptr<char> copy(static_cast<char*>(std::malloc(n + 1)));
    if (!ok || !copy) return nullptr;
    std::memcpy(copy.get(), name, n);
    copy.get()[n] = 0;
    ctx->font_names[ctx->font_count] = copy.release();
    ctx->font_recs[ctx->font_count] = font.release();
    return ctx->font_recs[ctx->font_count++];
}

void font_rec_free(font_rec* font) {
    if (!font) return;
    if (!font->program_borrowed) {
        std::free(font->font_program);
        font_prog_free(font->prog);
    }
    std::free(font->glyphs);
    if (font->procs)
        for (int i = 0; i < 256; i++) std::free(font->procs[i]);
    std::free(font->procs);
    std::free(font->proc_lens);
    std::free(font->t3_widths);
    std::free(font->widths);
    std::free(font->cid_to_gid);
    for (int i = 0; i < font->w_count; i++) std::free(font->w_ranges[i].widths);
    std::free(font->w_ranges);
    glyph_cache_free(font->outlines);
    glyph_masks_free(font->masks);
    cmap_free(font->cmap);
    vertical_metrics_free(font->vmetrics);
    std::free(font);
}

void font_cache_free(render_ctx* ctx) {
    for (int i = 0; i < ctx->font_count; i++) {
        // The outlines leave the page's count on the canvas this content
        // drew on, which a group hands back to its parent.
        int glyphs = 0;
        int64_t bytes = 0;
        glyph_cache_usage(ctx->font_recs[i] ? ctx->font_recs[i]->outlines : nullptr, &glyphs, &bytes);
        if (ctx->canvas) ctx->canvas->glyph_cache_bytes -= bytes;
        std::free(ctx->font_names[i]);
        font_rec_free(ctx->font_recs[i]);
        ctx->font_names[i] = nullptr;
        ctx->font_recs[i] = nullptr;
    }
    ctx->font_count = 0;
}

}  // namespace sorvane
