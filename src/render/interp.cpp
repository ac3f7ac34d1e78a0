// Content stream interpreter: one pass over the bytes with a built-in lexer,
// a 256-entry operand stack and a dispatch on the operator's name. Paths,
// painting, clipping and q / Q are handled here; the other graphics-state
// and colour operators go to exec_state_op, text operators to
// exec_text_op, Do and BI to the XObject code.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "render/render.h"

namespace sorvane {
namespace {

inline bool is_hex(unsigned char c) { return is_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
inline int hex_val(unsigned char c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }
inline bool is_name_byte(unsigned char c) {
    return is_alnum(c) || c == '*' || c == '+' || c == '-' || c == '.' || c == '_';
}

// ---------------------------------------------------------------- lexer

// Heap bytes of a string token: 64 bytes first, doubling. A block that
// cannot grow keeps what it has and ignores the rest.
struct str_block {
    uint8_t* data = nullptr;
    int64_t size = 0, cap = 0;
    bool full = false;

    bool open() {
        data = static_cast<uint8_t*>(std::malloc(64));
        cap = data ? 64 : 0;
        return data != nullptr;
    }
    void put(uint8_t c) {
        if (full) return;
        if (size == cap) {
            void* p = cap <= INT64_MAX / 4 ? std::realloc(data, size_t(cap) * 2) : nullptr;
            if (!p) {
                full = true;
                return;
            }
            data = static_cast<uint8_t*>(p);
            cap *= 2;
        }
        data[size++] = c;
    }
    void to(operand* tok) const {
        tok->kind = operand_kind::string;
        tok->str = data;
        tok->str_len = size;
        tok->owned = data;
    }
};

// A literal string whose '(' is at p; returns the position after it. The
// ')' that balances the opening one ends it; an unclosed string ends with
// the data.
int64_t lex_literal(const char* bytes, int64_t len, int64_t p, str_block& s) {
    int depth = 1;
    int64_t q = p + 1;
    while (q < len) {
        unsigned char c = at(bytes, q++);
        if (c == '(') {
            depth++;
        } else if (c == ')') {
            if (--depth == 0) break;
        } else if (c == '\\') {
            if (q >= len) break;
            unsigned char e = at(bytes, q++);
            switch (e) {
            case 'n': c = '\n'; break;
            case 'r': c = '\r'; break;
            case 't': c = '\t'; break;
            case 'b': c = '\b'; break;
            case 'f': c = '\f'; break;
            case '\n':
                continue;  // a line continuation: both bytes vanish
            case '\r':
                if (q < len && at(bytes, q) == '\n') q++;
                continue;
            default:
                if (e >= '0' && e <= '7') {
                    // One to three octal digits; the value wraps at 256.
                    int v = e - '0';
                    for (int k = 1; k < 3 && q < len && at(bytes, q) >= '0' && at(bytes, q) <= '7'; k++)
                        v = v * 8 + (at(bytes, q++) - '0');
                    c = uint8_t(v & 255);
                } else {
                    c = e;  // \( \) \\ and any other byte stand for themselves
                }
                break;
            }
        }
        s.put(c);
    }
    return q;
}

// A hex string whose '<' is at p. A digit not directly followed by a
// second one makes a byte by itself (<41 4> is 0x41 0x40); the first byte
// that is neither a digit nor white space ends it and is consumed.
int64_t lex_hex(const char* bytes, int64_t len, int64_t p, str_block& s) {
    int64_t q = p + 1;
    while (q < len) {
        unsigned char c = at(bytes, q);
        if (is_pdf_ws(c)) {
            q++;
        } else if (is_hex(c)) {
            int v = hex_val(c) << 4;
            if (q + 1 < len && is_hex(at(bytes, q + 1))) {
                v |= hex_val(at(bytes, q + 1));
                q++;
            }
            q++;
            s.put(uint8_t(v));
        } else {
            return q + 1;
        }
    }
    return q;
}

// A dictionary whose "<<" is at p: skipped whole, nesting counted, strings
// not recognised.
int64_t skip_dict(const char* bytes, int64_t len, int64_t p) {
    int depth = 1;
    int64_t q = p + 2;
    while (q < len) {
        if (at(bytes, q) == '<' && q + 1 < len && at(bytes, q + 1) == '<') {
            depth++;
            q += 2;
        } else if (at(bytes, q) == '>' && q + 1 < len && at(bytes, q + 1) == '>') {
            q += 2;
            if (--depth == 0) break;
        } else {
            q++;
        }
    }
    return q;
}

// Does a number start at q: a digit, or a '.' followed by a digit?
bool number_at(const char* bytes, int64_t len, int64_t q) {
    if (q >= len) return false;
    if (is_digit(at(bytes, q))) return true;
    return at(bytes, q) == '.' && q + 1 < len && is_digit(at(bytes, q + 1));
}

// Digits, an optional '.' and more digits, then an optional exponent that
// counts only with at least one digit (5e is 5 and the operator e).
int64_t lex_number(const char* bytes, int64_t len, int64_t q, double* out) {
    double v = 0;
    while (q < len && is_digit(at(bytes, q))) v = v * 10 + (at(bytes, q++) - '0');
    bool digit_last = true;
    if (q < len && at(bytes, q) == '.') {
        q++;
        digit_last = false;  // 12. is 12
        double w = 1;
        while (q < len && is_digit(at(bytes, q))) {
            w /= 10;
            v += (at(bytes, q++) - '0') * w;
            digit_last = true;
        }
    }
    if (digit_last && q < len && (at(bytes, q) | 0x20) == 'e') {
        int64_t e = q + 1;
        bool neg = false;
        if (e < len && (at(bytes, e) == '+' || at(bytes, e) == '-')) neg = at(bytes, e++) == '-';
        if (e < len && is_digit(at(bytes, e))) {
            // The exponent saturates: beyond a few hundred the power is 0 or
            // infinite anyway.
            int64_t x = 0;
            while (e < len && is_digit(at(bytes, e))) {
                if (x < 100000) x = x * 10 + (at(bytes, e) - '0');
                e++;
            }
            v *= std::pow(10.0, double(neg ? -x : x));
            q = e;
        }
    }
    *out = v;
    return q;
}

// ---------------------------------------------------------------- operand stack

struct op_stack {
    operand e[256];
    int n = 0;
};

void stack_clear(op_stack& st) {
    for (int i = 0; i < st.n; i++) operand_release(&st.e[i]);
    st.n = 0;
}

// A full stack is emptied and the new entry becomes its only element.
void stack_push(op_stack& st, const operand& tok) {
    if (st.n == 256) stack_clear(st);
    st.e[st.n++] = tok;
}

// ---------------------------------------------------------------- operators

// Operator names of up to three bytes packed into one integer, so that the
// dispatch is a single switch.
constexpr uint32_t op_key(const char* s, int64_t n) {
    uint32_t k = 0;
    for (int64_t i = 0; i < n; i++) k |= uint32_t(static_cast<unsigned char>(s[i])) << (8 * i);
    return k;
}
constexpr uint32_t K(const char* s) {
    int64_t n = 0;
    while (s[n]) n++;
    return op_key(s, n);
}

inline mat6& ctm(render_ctx* ctx) { return ctx->gs.ctm; }

void fill_path(render_ctx* ctx, int nonzero) {
    if (oc_off(ctx)) return;
    if (ctx->gs.fill.cs->family == space_family::pattern) {
        pattern_fill(ctx, ctx->gs.fill, &ctx->path, nonzero, ctx->gs.fill_alpha);
        return;
    }
    double r, g, b;
    if (cs_rgb(ctx->gs.fill, &r, &g, &b))
        raster_fill(ctx->canvas, &ctx->path, ctm(ctx), nonzero, r, g, b, ctx->gs.fill_alpha);
}

// A stroke in a pattern colour fills its outline with the pattern.
void stroke_path(render_ctx* ctx) {
    if (oc_off(ctx)) return;
    if (ctx->gs.stroke.cs->family == space_family::pattern) {
        if (ctx->canvas->clip_empty || ctx->gs.stroke.pattern <= 0) return;
        path_rec outline;
        stroke_outline(&ctx->path, ctm(ctx), ctx->gs.line, outline_sink{&outline, true, nullptr, nullptr, nullptr},
                       &ctx->canvas->work_left, aa_paths(ctx->canvas));
        pattern_fill(ctx, ctx->gs.stroke, &outline, 1, ctx->gs.stroke_alpha);
        path_free(&outline);
        return;
    }
    double r, g, b;
    if (cs_rgb(ctx->gs.stroke, &r, &g, &b))
        raster_stroke(ctx->canvas, &ctx->path, ctm(ctx), ctx->gs.line, r, g, b, ctx->gs.stroke_alpha);
}

// The end of every path-painting operator: a W or W* before it clips to
// the path now, after the painting (ISO 32000-1 8.5.4).
void end_path(render_ctx* ctx) {
    if (ctx->clip_pending) clip_path(ctx->canvas, &ctx->gs, &ctx->path, ctm(ctx), ctx->clip_pending == 1);
    ctx->clip_pending = 0;
    path_end(&ctx->path);
}

void save_state(render_ctx* ctx) {
    if (ctx->saved.size() < size_t(kMaxSaves))
        ctx->saved.push_back(ctx->gs);
    else
        ctx->unsaved++;
}

// Q without a q of its own does nothing.
void restore_state(render_ctx* ctx) {
    if (ctx->unsaved > 0) {
        ctx->unsaved--;
        return;
    }
    if (ctx->saved.empty()) return;
    ctx->gs = std::move(ctx->saved.back());
    ctx->saved.pop_back();
    clip_apply(ctx->canvas, ctx->gs);
}

// h: a line back to the subpath start unless the current point is already
// there; the current point becomes the start in any case. The last
// segment is marked as closing its subpath, so that strokes join there.
void close_subpath(path_rec* path) {
    if (path->has_cur && (path->cur_x != path->start_x || path->cur_y != path->start_y))
        path_line(path, path->start_x, path->start_y);
    if (path->has_cur && path->seg_count > 0) {
        path_seg& last = path->segs[path->seg_count - 1];
        if (last.p3.x == path->start_x && last.p3.y == path->start_y) last.closes = 1;
    }
    path->cur_x = path->start_x;
    path->cur_y = path->start_y;
}

void move_to(path_rec* path, double x, double y) {
    path->cur_x = path->start_x = x;
    path->cur_y = path->start_y = y;
    path->has_cur = 1;
}

// Text shown inside optional content that is off is passed over.
void text(render_ctx* ctx, text_op op, const op_stack& st) {
    bool shows = op == text_op::Tj || op == text_op::TJ || op == text_op::quote || op == text_op::dquote;
    if (!(shows && oc_off(ctx))) exec_text_op(ctx, op, st.e, st.n);
}
void state(render_ctx* ctx, state_op op, const op_stack& st) { exec_state_op(ctx, op, st.e, st.n); }

// Runs one operator against the stack (the caller empties it afterwards).
// An operator with fewer operands than it needs does nothing; names outside
// the table are ignored and leave the path alone. Returns the position
// where lexing resumes (only BI moves it).
int64_t execute(render_ctx* ctx, const op_stack& st, const operand& op, const char* bytes,
                int64_t length, int64_t pos) {
    const int n = st.n;
    // The top k operands, in the order they were pushed.
    auto num = [&](int k, int i) { return st.e[n - k + i].number; };
    path_rec* path = &ctx->path;
    uint32_t key = op.str_len <= 3 ? op_key(reinterpret_cast<const char*>(op.str), op.str_len) : 0;

    switch (key) {
    // ------------------------------------------------ graphics state
    case K("q"): save_state(ctx); break;
    case K("Q"): restore_state(ctx); break;
    case K("cm"):
        if (n >= 6) {
            mat6 M{num(6, 0), num(6, 1), num(6, 2), num(6, 3), num(6, 4), num(6, 5)};
            mat_mult(&ctm(ctx), ctm(ctx), M);
        }
        break;
    case K("w"): state(ctx, state_op::w, st); break;
    case K("J"): state(ctx, state_op::J, st); break;
    case K("j"): state(ctx, state_op::j, st); break;
    case K("M"): state(ctx, state_op::M, st); break;
    case K("d"): state(ctx, state_op::d, st); break;
    case K("gs"): state(ctx, state_op::gs, st); break;

    // ------------------------------------------------ path construction
    case K("m"):
        if (n >= 2) move_to(path, num(2, 0), num(2, 1));
        break;
    case K("l"):
        if (n >= 2) path_line(path, num(2, 0), num(2, 1));
        break;
    case K("c"):
        if (n >= 6) path_cubic(path, num(6, 0), num(6, 1), num(6, 2), num(6, 3), num(6, 4), num(6, 5));
        break;
    case K("v"):
        // The first control point is the current point, which survives the
        // end of a path ((0, 0) before any).
        if (n >= 4) path_cubic(path, path->cur_x, path->cur_y, num(4, 0), num(4, 1), num(4, 2), num(4, 3));
        break;
    case K("y"):
        if (n >= 4) path_cubic(path, num(4, 0), num(4, 1), num(4, 2), num(4, 3), num(4, 2), num(4, 3));
        break;
    case K("h"):
        close_subpath(path);
        break;
    case K("re"):
        if (n >= 4) {
            double x = num(4, 0), y = num(4, 1), w = num(4, 2), h = num(4, 3);
            move_to(path, x, y);
            path_line(path, x + w, y);
            path_line(path, x + w, y + h);
            path_line(path, x, y + h);
            close_subpath(path);
        }
        break;

    // ------------------------------------------------ painting and clipping
    case K("s"):
        close_subpath(path);
        [[fallthrough]];
    case K("S"):
        stroke_path(ctx);
        end_path(ctx);
        break;
    case K("f"):
    case K("F"):
    case K("f*"):
        fill_path(ctx, key != K("f*"));
        end_path(ctx);
        break;
    case K("b"):
    case K("b*"):
        close_subpath(path);
        [[fallthrough]];
    case K("B"):
    case K("B*"):
        fill_path(ctx, key == K("B") || key == K("b"));
        stroke_path(ctx);
        end_path(ctx);
        break;
    case K("n"):
        end_path(ctx);
        break;
    case K("W"):
        ctx->clip_pending = 1;
        break;
    case K("W*"):
        ctx->clip_pending = 2;
        break;

    // ------------------------------------------------ colour
    case K("CS"): state(ctx, state_op::CS, st); break;
    case K("cs"): state(ctx, state_op::cs, st); break;
    case K("SC"): state(ctx, state_op::SC, st); break;
    case K("SCN"): state(ctx, state_op::SCN, st); break;
    case K("sc"): state(ctx, state_op::sc, st); break;
    case K("scn"): state(ctx, state_op::scn, st); break;
    case K("G"): state(ctx, state_op::G, st); break;
    case K("g"): state(ctx, state_op::g, st); break;
    case K("RG"):
    case K("R"): state(ctx, state_op::RG, st); break;
    case K("rg"):
    case K("r"): state(ctx, state_op::rg, st); break;
    case K("K"): state(ctx, state_op::K, st); break;
    case K("k"): state(ctx, state_op::k, st); break;

    // ------------------------------------------------ text
    case K("BT"): text(ctx, text_op::BT, st); break;
    case K("ET"): text(ctx, text_op::ET, st); break;
    case K("Tf"): text(ctx, text_op::Tf, st); break;
    case K("Td"): text(ctx, text_op::Td, st); break;
    case K("TD"): text(ctx, text_op::TD, st); break;
    case K("Tm"): text(ctx, text_op::Tm, st); break;
    case K("T*"): text(ctx, text_op::Tstar, st); break;
    case K("TL"): text(ctx, text_op::TL, st); break;
    case K("Tw"): text(ctx, text_op::Tw, st); break;
    case K("Tc"): text(ctx, text_op::Tc, st); break;
    case K("Tz"): text(ctx, text_op::Tz, st); break;
    case K("Ts"): text(ctx, text_op::Ts, st); break;
    case K("Tr"): text(ctx, text_op::Tr, st); break;
    case K("Tj"): text(ctx, text_op::Tj, st); break;
    case K("TJ"): text(ctx, text_op::TJ, st); break;
    case K("'"): text(ctx, text_op::quote, st); break;
    case K("\""): text(ctx, text_op::dquote, st); break;

    // ------------------------------------------------ XObjects and inline images
    case K("Do"):
        if (n >= 1 && st.e[n - 1].kind == operand_kind::name && !oc_off(ctx)) xobject_do(ctx, st.e[n - 1].name);
        break;
    case K("sh"):
        if (n >= 1 && st.e[n - 1].kind == operand_kind::name && !oc_off(ctx)) shading_op(ctx, st.e[n - 1].name);
        break;
    // ------------------------------------------------ marked content
    case K("BMC"):
        marked_begin(ctx, nullptr, nullptr);
        break;
    case K("BDC"):
        // /Tag /Name, or /Tag << ... >> (an inline dictionary names no group)
        if (n >= 2 && st.e[n - 2].kind == operand_kind::name && st.e[n - 1].kind == operand_kind::name)
            marked_begin(ctx, st.e[n - 2].name, st.e[n - 1].name);
        else
            marked_begin(ctx, nullptr, nullptr);
        break;
    case K("EMC"):
        marked_end(ctx);
        break;
    case K("BI"): {
        // Interpretation resumes where the image code says, never backwards.
        int64_t resume = inline_image(ctx, bytes, length, pos);
        if (resume > pos) pos = resume > length ? length : resume;
        break;
    }

    // ------------------------------------------------ Type 3 glyph procedures
    // d0 leaves the procedure its own colours; d1 makes it uncoloured.
    case K("d1"):
        ctx->colour_fixed = true;
        break;
    default:
        break;
    }
    return pos;
}

}  // namespace

void operand_release(operand* op) {
    std::free(op->owned);
    op->owned = nullptr;
}

int content_token(const char* bytes, int64_t len, int64_t* pos, operand* tok) {
    int64_t p = *pos < 0 ? 0 : *pos;
    while (p < len) {
        *tok = operand{};
        unsigned char c = at(bytes, p);
        switch (c) {
        case '%':
            while (p < len && at(bytes, p) != '\r' && at(bytes, p) != '\n') p++;
            continue;
        case 0: case '\t': case '\n': case '\f': case '\r': case ' ':
        case ')': case ']': case '>': case '}': case '+':
            p++;
            continue;
        case '(':
        case '<': {
            if (c == '<' && p + 1 < len && at(bytes, p + 1) == '<') {
                tok->kind = operand_kind::dict;
                *pos = skip_dict(bytes, len, p);
                return 1;
            }
            str_block s;
            if (!s.open()) {
                p++;  // no storage for the token: skip one byte
                continue;
            }
            *pos = c == '(' ? lex_literal(bytes, len, p, s) : lex_hex(bytes, len, p, s);
            s.to(tok);
            return 1;
        }
        case '/': {
            int64_t q = p + 1;
            while (q < len && is_name_byte(at(bytes, q))) q++;
            char* name = static_cast<char*>(std::malloc(size_t(q - p)));
            if (!name) {
                p++;
                continue;
            }
            std::memcpy(name, bytes + p + 1, size_t(q - p - 1));
            name[q - p - 1] = 0;
            tok->kind = operand_kind::name;
            tok->name = name;
            tok->owned = name;
            *pos = q;
            return 1;
        }
        case '[':
            tok->kind = operand_kind::array_mark;
            *pos = p + 1;
            return 1;
        case '\'':
        case '"':
            tok->kind = operand_kind::op;
            tok->str = reinterpret_cast<const uint8_t*>(bytes + p);
            tok->str_len = 1;
            *pos = p + 1;
            return 1;
        default:
            break;
        }
        if (c == '-' || c == '.' || is_digit(c)) {
            // A '-' that starts no number is skipped alone.
            int64_t q = c == '-' ? p + 1 : p;
            if (!number_at(bytes, len, q)) {
                p++;
                continue;
            }
            double v;
            *pos = lex_number(bytes, len, q, &v);
            tok->number = c == '-' ? -v : v;
            return 1;
        }
        if (is_alpha(c)) {
            // Digits belong to an operator after its first letter (d0, d1).
            int64_t q = p;
            while (q < len && (is_alpha(at(bytes, q)) || is_digit(at(bytes, q)))) q++;
            if (q < len && at(bytes, q) == '*') q++;
            tok->kind = operand_kind::op;
            tok->str = reinterpret_cast<const uint8_t*>(bytes + p);
            tok->str_len = q - p;
            *pos = q;
            return 1;
        }
        p++;  // a byte that begins no token
    }
    *pos = p;
    return 0;
}

void interp_execute(render_ctx* ctx, const char* bytes, int64_t length) {
    if (!ctx || !bytes || length <= 0) return;
    if (!ctx->run_glyph_proc) ctx->run_glyph_proc = run_glyph_procedure;
    op_stack st;
    int64_t p = 0;
    operand tok;
    while (content_token(bytes, length, &p, &tok)) {
        if (tok.kind != operand_kind::op) {
            stack_push(st, tok);
            continue;
        }
        p = execute(ctx, st, tok, bytes, length, p);
        stack_clear(st);
    }
    stack_clear(st);
}

}  // namespace sorvane
