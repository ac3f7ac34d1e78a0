// Fonts and text: the fallback font table, the TrueType reader, font records
// (simple, Type 3 and composite fonts) and glyph drawing. Outline glyphs come
// from the embedded program (TrueType, Type 1 or CFF: fontprog.h), else from
// one of the twelve fallback fonts (Liberation Sans, Serif, Mono in four
// styles).
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "pdfcore/pdfcore.h"
#include "render/raster.h"
#include "text/fontprog.h"

namespace sorvane {

// ---------------------------------------------------------------- fallback fonts

// Liberation Sans, Serif and Mono (family 0, 1, 2) regular, then bold,
// italic and bold italic: index = family + 3 * style.
constexpr int kFallbackFonts = 12;
extern const char* const g_font_names[kFallbackFonts];
extern const uint8_t* g_font_files[kFallbackFonts];
extern int64_t g_font_lens[kFallbackFonts];
void load_font_files();
// load_font_files the first time it is called in the process, nothing after:
// the entry points call it, so the table is written once, before any
// thread reads it.
void load_font_files_once();

// ---------------------------------------------------------------- TrueType reader

struct ttf_table {
    uint8_t tag[4];
    uint32_t offset;
    uint32_t length;
};
struct ttf_font {
    uint16_t count;
    ttf_table tables[64];
};
struct glyph_pt {
    int16_t x, y;
    uint8_t on_curve;
};

int tf_font_open(ttf_font* font, const uint8_t* data, int64_t len);
void tf_build_cmap(const uint8_t* data, int64_t len, uint16_t* glyph_map, int* ok);
// The subtable of one platform and encoding into glyph_map (65536
// entries, zeroed first); 0 when the font has none of a known format.
int tf_cmap_subtable(const uint8_t* data, int64_t len, int platform, int encoding, uint16_t* glyph_map);
// The glyph a 'post' table (format 2) names `name`; 0 when none does.
int tf_post_glyph(const uint8_t* data, int64_t len, std::string_view name);
int tf_hmtx(const uint8_t* data, int64_t len, uint16_t glyph, int* advance);
// On success *points / *ends are malloc'd arrays the caller frees.
int tf_glyph_outline(const uint8_t* data, int64_t len, uint16_t glyph, glyph_pt** points,
                     int* npoints, uint16_t** ends, int* ncontours, int* composite);
int tf_outline_segs(const glyph_pt* points, int npoints, const uint16_t* ends, int ncontours,
                    path_seg* segs);

// ---------------------------------------------------------------- font records

struct glyph_entry {
    int gid;        // 0: the code has no glyph
    double width;   // text space units per unit font size
    double hscale;  // a fallback glyph's horizontal scale to the document's width; 1 otherwise
};

// Vertical metrics of a composite font (ISO 32000-1, 9.7.4.3): per CID the
// vertical advance w1 and the position vector (vx, vy) from the horizontal
// origin to the vertical one, in text space per unit size.
struct w2_entry {
    int64_t first, last;
    double w1, vx, vy;
};
struct vertical_metrics {
    double vy = 0.88, w1 = -1.0;  // DW2
    std::vector<w2_entry> entries;  // sorted by first
};

// The kind of a record's embedded program.
enum class program_kind { truetype, type1, cff };

// A parsed Type 1 or CFF program (TrueType bytes stay in font_program).
struct font_prog {
    program_kind kind = program_kind::type1;
    type1_font t1;
    cff_font cff;
};
void font_prog_free(font_prog* prog);
int prog_glyph_by_name(const font_prog& prog, std::string_view name);  // -1 when absent
int prog_builtin(const font_prog& prog, int code);  // the program's own encoding; -1 none
// Glyph gid's outline and advance in thousandths of text space per unit
// font size (the FontMatrix applied), y up.
bool prog_outline(const font_prog& prog, int gid, glyph_outline* out);

struct w_range {
    int64_t first;
    int64_t last;
    double* widths;  // owned, or null
};

// Glyph outlines of one font record, kept while the record lives: the
// segments and flattened cubics of each glyph drawn (text/glyph.cpp).
struct glyph_cache;
void glyph_cache_free(glyph_cache* cache);
// Glyphs kept and bytes of outline storage they take (0 and 0 for null).
void glyph_cache_usage(const glyph_cache* cache, int* glyphs, int64_t* bytes);

// Coverage masks of one font record's anti-aliased glyphs, kept while the
// record lives (text/glyph_mask.cpp).
struct glyph_masks;
void glyph_masks_free(glyph_masks* masks);
// Masks kept and bytes of storage they take (0 and 0 for null).
void glyph_masks_usage(const glyph_masks* masks, int* count, int64_t* bytes);

// Simple fonts (TrueType or a fallback), composite (Type 0 over a CIDFont)
// and Type 3 fonts; a record zeroed and not yet filled has none of them.
enum class font_kind { simple = 1, composite = 2, type3 = 3 };

struct font_rec {
    font_kind kind;
    uint8_t* font_program;
    int64_t font_program_len;
    double units_per_em;
    glyph_entry* glyphs;
    uint8_t** procs;
    int64_t* proc_lens;
    double* t3_widths;
    double* widths;
    int builtin;  // fallback font index, -1 none
    uint8_t* cid_to_gid;
    int64_t cid_to_gid_len;
    double default_width;
    w_range* w_ranges;
    int w_count;
    mat6 t3_matrix;  // Type 3: FontMatrix, all zeros when the font gives none
    glyph_cache* outlines;  // outlines drawn so far, owned; null until the first
    glyph_masks* masks;     // coverage masks of glyphs filled so far, owned; null until the first
    font_prog* prog;        // parsed Type 1 / CFF program, owned; null otherwise
    bool program_borrowed;  // font_program and prog belong to the document's cache
    cmap_rec* cmap;         // composite: the encoding CMap, owned; null: Identity-H
    vertical_metrics* vmetrics;  // composite with a vertical CMap: DW2 and W2, owned
};

// Fills glyph gid's outline, flat under m (glyph space to device pixels),
// by the nonzero rule in a colour and opacity. With anti-aliasing the
// record's mask of the glyph at m's linear part and quarter-pixel phase
// is painted (made and kept the first time, within the masks' bounds);
// else, or past the bounds, the outline is filled as it is.
void fill_glyph(canvas* cv, font_rec* font, int gid, const flat_path& flat, const mat6& m, double r, double g,
                double b, double opacity);

font_rec* font_get(render_ctx* ctx, const char* name);
void font_cache_free(render_ctx* ctx);
void font_rec_free(font_rec* font);
// Owner of a font record, released with everything it holds.
struct font_rec_deleter {
    void operator()(font_rec* font) const noexcept { font_rec_free(font); }
};
using font_ptr = std::unique_ptr<font_rec, font_rec_deleter>;
void cid_parse_w(font_rec* font, const char* text, int64_t len, int64_t pos);
w_range* cid_new_range(font_rec* font, int64_t first, int64_t last);

// Shared by the simple and composite paths of font_get.
// The composite part of a record: descendant CIDFont, DW, W, CIDToGIDMap,
// FontFile2 and units per em, read from the Type 0 font dictionary text.
void cid_font_fill(pdf_doc* doc, font_rec* font, const char* dict, int64_t len);
// FontDescriptor -> FontFile2, FontFile3 or FontFile of a font (or CIDFont)
// dictionary text: TrueType bytes into font_program, Type 1 and CFF
// programs parsed into prog, both borrowed from the document's cache when
// it holds them (see doc_program), else the record's own.
void font_load_program(pdf_doc* doc, font_rec* font, const char* dict, int64_t len);

// A font program as read from its stream: the TrueType bytes, or a parsed
// Type 1 or CFF program (neither when it could not be parsed).
struct loaded_program {
    heap_ptr<uint8_t> truetype;
    int64_t truetype_len = 0;
    std::unique_ptr<font_prog> prog;
    int64_t source_len = 0;  // decoded bytes of the stream
};
// Reads and parses the program of stream object num; false when there is
// no such stream or it decodes to 4 bytes or fewer.
bool program_read(const pdf_doc* doc, int64_t num, loaded_program* out);
// The document's copy of the program of stream object num, read and parsed
// at its first request and kept until the document is freed, so that the
// pages of a document parse each program once; *found is program_read's
// result. Null when the document's cache is full or memory is short: the
// caller then reads a copy of its own. One caller at a time per document.
const loaded_program* doc_program(pdf_doc* doc, int64_t num, bool* found);
// The object number of the stream /key of a dictionary text refers to
// ("n 0 R"), or -1.
int64_t font_stream_num(const char* dict, int64_t len, const char* key);
// A copy of the decoded stream num when it decodes to more than min_len
// bytes: a heap block the caller frees, *out_len bytes; null (and *out_len
// 0) otherwise.
uint8_t* stream_copy(const pdf_doc* doc, int64_t num, int64_t min_len, int64_t* out_len);
// A copy of the decoded stream that /key of a dictionary text refers to
// ("n 0 R"), when it decodes to more than min_len bytes: a heap block the
// caller frees, *out_len bytes; null (and *out_len 0) otherwise.
uint8_t* font_stream_copy(const pdf_doc* doc, const char* dict, int64_t len, const char* key, int64_t min_len,
                          int64_t* out_len);
// The glyph names /Encoding's Differences give codes 0..255 (empty views
// elsewhere; the views point into `hold` or the document), and the base
// encoding /Encoding names or its /BaseEncoding gives (none when neither).
base_encoding font_differences(const pdf_doc* doc, const char* dict, int64_t len, std::string_view* names,
                               heap_ptr<char>& hold);
// The FontDescriptor dictionary text of a font dictionary, or null.
char* font_descriptor_text(const pdf_doc* doc, const char* dict, int64_t len);
void cmap_free(cmap_rec* cmap);
// The glyph table of a simple font (font->glyphs, 256 entries): each code's
// glyph through the encoding and the program's rules, and its advance — the
// document's widths (font->widths) when the font has a Widths array
// (widths_first >= 0, covering `covered` codes from there), else the
// glyph's own. desc is the FontDescriptor text (may be empty). False when
// memory is short.
bool simple_glyph_table(const pdf_doc* doc, font_rec* font, const char* dict, int64_t len, std::string_view desc,
                        int widths_first, int covered);
// unitsPerEm of a TrueType file, 1000 when it cannot be read or is 0.
double font_units_per_em(const uint8_t* data, int64_t len);
// The elements of the array value at pos: an inline '[' or a reference to an
// array object. *out points just past the '[' (into text or the document),
// *out_len runs to the end of the enclosing text. 0 when there is no array.
int font_array_at(const pdf_doc* doc, const char* text, int64_t len, int64_t pos, const char** out,
                  int64_t* out_len);
// One number (integer or real) at *pos after white space: 1 and the value,
// *pos past it; 0 when none stands there, *pos past the offending byte.
int font_read_real(const char* text, int64_t len, int64_t* pos, double* value);

// ---------------------------------------------------------------- text showing

// Draws the codes of a string from offset x along the writing direction.
void text_show_at(render_ctx* ctx, const uint8_t* codes, int64_t len, double x);
// Draws one code with its origin at offset x along the writing direction.
void draw_glyph(render_ctx* ctx, int code, double x);
// Horizontal advance of a code in text space per unit size.
double glyph_advance(const font_rec* font, int code);
// The next code of a shown string from pos: a composite font splits the
// string by its CMap (two bytes a code without one), a simple font takes
// one byte. Returns the bytes taken (at least 1); *code is -1 for bytes
// that show nothing (a trailing odd byte).
int font_next_code(const font_rec* font, const uint8_t* s, int64_t len, int64_t pos, int* code);
// Whether the font writes top to bottom (a composite font, WMode 1).
bool font_vertical(const font_rec* font);
// The advance of a code along the writing direction: glyph_advance, or
// the vertical advance w1 (negative: downwards).
double glyph_advance_along(const font_rec* font, int code);
void vertical_metrics_free(vertical_metrics* v);

}  // namespace sorvane
