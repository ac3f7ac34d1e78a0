// Page rendering: the page driver, the content interpreter, colour spaces,
// images and XObjects, over the drawing interface of render/raster.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "pdfcore/pdfcore.h"
#include "render/raster.h"

namespace sorvane {

// ---------------------------------------------------------------- colours

// The device family a colour space reduces to; none for a value that names
// no colour space.
enum class cs_family { none, gray, rgb, cmyk, indexed };

// Family of the colour-space value at pos (image colour spaces).
cs_family resolve_colorspace(const pdf_doc* doc, const char* text, int64_t len, int64_t pos,
                               int depth);

// The space an operand names directly (DeviceGray / G, DeviceRGB / RGB,
// DeviceCMYK / CMYK, CalGray, CalRGB, Pattern), or null.
const color_space* cs_device_name(std::string_view name);
// Loads the space v describes (a name, an array, or a reference to one);
// null when it is malformed or passes a bound.
std::unique_ptr<color_space> cs_load(const pdf_doc* doc, const pdf_value& v, int depth = 0);
// The space a cs / CS operand names: a device name, or an entry of the
// /ColorSpace dictionary of the resources text. Null when unknown.
const color_space* cs_lookup(const pdf_doc* doc, const char* resources, int64_t resources_len, const char* name,
                             cs_cache* cache);

// ---------------------------------------------------------------- strokes

// Appends to sink.out (user space, closed polygons of lines) the outline of
// path stroked with style under matrix m, which sets the device size of
// round parts and of the thinnest line; the polygons wind alike, so their
// nonzero fill is the stroke. *work is charged one unit per outline point
// and per dash; the outliner stops when it runs out. When keep_parts is
// false (an opaque stroke: parts painted apart give the pixels their union
// gives), flush(user, out) may take a part of the outline as it grows, and
// quad(user, corners) a small part by itself. fine: the stroke is
// anti-aliased, and each cubic is cut into aa_chords(m) chords instead of
// 16.
struct outline_sink {
    path_rec* out;
    bool keep_parts;
    void (*flush)(void* user, path_rec* out);
    // Optional, for opaque strokes: paints one part of four corners (user
    // space, a triangle repeats its last) at once.
    void (*quad)(void* user, const pt2* corners);
    void* user;
};
void stroke_outline(const path_rec* path, const mat6& m, const stroke_style& style, outline_sink sink,
                    int64_t* work, bool fine);

// ---------------------------------------------------------------- shadings

// Smooth shadings (ISO 32000-1 8.7.4.5), types 1 to 7 in order.
enum class shading_kind : uint8_t { function, axial, radial, free_mesh, lattice_mesh, coons, tensor };

inline bool is_mesh(shading_kind k) { return k >= shading_kind::free_mesh; }

// A colour as painted: clamped sRGB and the bytes an opaque paint writes.
struct shade_rgb {
    double r, g, b;
    uint8_t bytes[3];
};

// A loaded shading; immutable once loaded, it draws without the document.
struct shading_rec {
    shading_kind kind = shading_kind::axial;
    const color_space* cs = nullptr;          // owned_cs
    std::unique_ptr<color_space> owned_cs;
    std::vector<std::unique_ptr<function_rec>> fns;  // one for all components, or one per component
    bool has_background = false;
    color_value background{};
    bool has_bbox = false;
    double bbox[4] = {};                      // x0 y0 x1 y1 in shading space
    // function-based
    double domain[4] = {0, 1, 0, 1};          // x0 x1 y0 y1 (axial, radial: t0 t1)
    mat6 matrix_inv{1, 0, 0, 1, 0, 0};        // shading space to the domain
    // axial (x0 y0 x1 y1) and radial (x0 y0 r0 x1 y1 r1)
    double coords[6] = {};
    double denom = 1;                         // axial: squared length of the axis
    bool extend[2] = {false, false};
    std::vector<shade_rgb> table;             // axial, radial, meshes with a function: colours over t
    // meshes: vertices of stride 2 + ncomp (x, y in shading space, then
    // the colour components or t), triangles as index triples, and patches
    // as 16 tensor control points (p00 p01 .. p33, x and y) and 4 corner
    // colours (at p00, p03, p33, p30) of ncomp each
    int ncomp = 0;
    std::vector<double> verts;
    std::vector<uint32_t> tris;
    std::vector<double> patches;
};

// Loads the shading dictionary (or stream) v is or refers to; null when it
// is malformed or its functions do not fit its space.
std::unique_ptr<shading_rec> shading_load(const pdf_doc* doc, const pdf_value& v);
// Reads the vertex or patch data of a mesh shading (types 4 to 7) from its
// decoded stream bytes into sh, whose kind, cs and ncomp are set; false
// when the dictionary's bit widths or Decode are malformed or a bound is
// passed. Data that ends inside a vertex or patch ends the mesh there.
bool mesh_read(const pdf_value& d, std::span<const uint8_t> data, shading_rec* sh);
// Paints the mesh of sh (shading space to device by m) inside the clip.
void mesh_paint(canvas* cv, const shading_rec& sh, const mat6& m, double opacity);
// The colour at (x, y) of shading space; false where the shading paints
// nothing (outside its BBox, domain or non-extended ends).
bool shading_color_at(const shading_rec& sh, double x, double y, shade_rgb* out);
// Hands run(y, x0, x1) every run of pixels x0 .. x1 - 1 of row y that the
// fill of path under m (nonzero or even-odd) paints inside the clip, or,
// without a path, every run of the clip itself.
template <class Run>
void clip_runs(canvas* cv, const path_rec* path, const mat6& m, int nonzero, Run& run) {
    const clip_mask* clip = cv->clip_spans;
    auto clipped = [&](int64_t y, int64_t x0, int64_t x1) {
        if (!clip) {
            run(y, x0, x1);
            return;
        }
        size_t r = size_t(y - clip->box.y0);
        for (int32_t q = clip->row_start[r]; q < clip->row_start[r + 1]; q += 2) {
            int64_t a = std::max<int64_t>(clip->spans[size_t(q)], x0);
            int64_t e = std::min<int64_t>(clip->spans[size_t(q) + 1], x1);
            if (a < e) run(y, a, e);
        }
    };
    if (!path) {
        int64_t y0 = std::max<int64_t>(cv->clip.y0, 0), y1 = std::min<int64_t>(cv->clip.y1, cv->height);
        int64_t x0 = std::max<int64_t>(cv->clip.x0, 0), x1 = std::min<int64_t>(cv->clip.x1, cv->width);
        for (int64_t y = y0; y < y1 && x0 < x1 && cv->work_left > 0; y++) clipped(y, x0, x1);
        return;
    }
    struct sink : span_sink {
        decltype(clipped)& to;
        explicit sink(decltype(clipped)& t) : to(t) {}
        void row_span(int64_t y, int64_t x0, int64_t x1) override { to(y, x0, x1 + 1); }
    } s(clipped);
    raster_spans(cv, path, m, nonzero, &s);
}

// Paints sh, whose shading space maps to device space by m, over the clip
// with the given opacity. background: pixels the shading leaves get its
// /Background (a shading pattern does this, sh does not).
void shading_fill(canvas* cv, const shading_rec& sh, const mat6& m, double opacity, bool background);

// ---------------------------------------------------------------- patterns and sh

// Forms and tiling-pattern cells nest at most this deep: content that draws
// itself stops here.
constexpr int kMaxFormDepth = 12;
// Cells one tiling-pattern fill may draw; beyond, the fill draws nothing
// (an XStep of 1e-30 asks for more cells than any page has pixels).
constexpr int64_t kMaxPatternCells = int64_t(1) << 20;

// The sh operator: paints the named /Shading resource over the clip.
void shading_op(render_ctx* ctx, const char* name);
// Fills (or strokes, through its outline) the current path with the
// pattern colour c of the current state.
void pattern_fill(render_ctx* ctx, const color_value& c, const path_rec* path, int nonzero, double opacity);
// The entry name of the resources' category dictionary into *entry, with
// *sub holding what it points into; false when there is none.
bool resource_entry(const render_ctx* ctx, const char* category, const char* name, pdf_value* sub,
                    const pdf_value** entry);
// The object number of the named /Pattern resource, or 0.
int64_t pattern_ref(const render_ctx* ctx, const char* name);

// ---------------------------------------------------------------- optional content

// The groups the default configuration of doc's /OCProperties turns off.
void oc_load(const pdf_doc* doc, oc_state* out);
// True when v (a group or membership dictionary, by reference) is off.
bool oc_hidden(const pdf_doc* doc, const oc_state* oc, const pdf_value& v);
// BMC and BDC (tag, property name or null) and EMC.
void marked_begin(render_ctx* ctx, const char* tag, const char* property);
void marked_end(render_ctx* ctx);
inline bool oc_off(const render_ctx* ctx) { return ctx->hidden_at > 0; }

// ---------------------------------------------------------------- page driver

// Renders page_index (from 0) at dpi (1..2400) into a malloc'd RGBA buffer of
// *width x *height pixels; null with a message in the last-error text.
uint8_t* render_page(pdf_doc* doc, int page_index, int dpi, int* width, int* height);

// What one rendering call keeps from page to page, owned by it and never
// shared between threads: the fill tables, and the plane block of the
// last page, kept for the next one when it is not too big (a letter page
// at 300 dpi needs 34 MB), so that a run of pages reuses memory the
// process already has instead of faulting in fresh pages each time.
struct render_scratch {
    fill_scratch_ptr fill;
    uint8_t* spare = nullptr;
    size_t spare_size = 0;

    render_scratch() = default;
    ~render_scratch() { std::free(spare); }
    render_scratch(const render_scratch&) = delete;
    render_scratch& operator=(const render_scratch&) = delete;
};

// How a page becomes pixels: the resolution across and down the upright
// page (dots per inch, > 0; each side is rounded to whole pixels) and the
// page box that is shown.
struct page_view {
    double dpi_x, dpi_y;
    page_box_kind box;
    bool annotations = true;  // false: the page's annotations are left out
    bool aa_graphics = false, aa_text = false;  // see canvas
};

// A rendered page as the canvas holds it: width * height * 3 colour bytes
// and width * height alpha bytes, rows top to bottom.
struct page_planes {
    int width, height;
    uint8_t* rgb;       // start of the block holding both planes
    uint8_t* alpha;
    size_t block_size;  // bytes of that block, at least width * height * 4
};
// render_page without the interleaving: 1 with the planes in *out, which
// the caller gives back with page_planes_release; 0 with a message.
// work is the page's raster work budget (see canvas::work_left); 0 gives
// the default, kPageWork plus 32 units per pixel.
int render_page_planes(pdf_doc* doc, int page_index, int dpi, page_planes* out, int64_t work = 0);
// The same for any view, with the call's scratch (null: scratch for this
// page alone). The document is only read, so threads may render pages of
// one document at once, each with its own scratch.
int render_page_view(pdf_doc* doc, int page_index, const page_view& view, render_scratch* scratch,
                     page_planes* out, int64_t work = 0);
// Releases the planes, or keeps their block as the scratch's spare.
void page_planes_release(page_planes* planes, render_scratch* scratch = nullptr);
// Page planes given back when they go out of scope.
struct owned_planes {
    page_planes planes{};
    render_scratch* scratch = nullptr;
    owned_planes() = default;
    explicit owned_planes(render_scratch* s) : scratch(s) {}
    ~owned_planes() { page_planes_release(&planes, scratch); }
    owned_planes(const owned_planes&) = delete;
    owned_planes& operator=(const owned_planes&) = delete;
};

// ---------------------------------------------------------------- interpreter

// What a content token is. A dictionary is skipped whole and stands on
// the stack only as its kind.
enum class operand_kind { number, name, string, op, array_mark, dict };

// One entry of the operand stack. A non-number has number 0.
struct operand {
    operand_kind kind;
    double number;
    const char* name;  // NUL-terminated, without the '/'
    const uint8_t* str;
    int64_t str_len;
    void* owned;  // heap block released when the entry is dropped
};

// Runs a content stream in ctx. Puts run_glyph_procedure into the context
// when it has no Type 3 runner yet.
void interp_execute(render_ctx* ctx, const char* bytes, int64_t length);
// The content lexer: reads the next token at or after *pos into *tok and
// moves *pos past it; 0 at the end of the data. An operator comes back as
// operand_kind::op with str/str_len pointing into bytes (not owned); names and strings
// own their storage, released with operand_release.
int content_token(const char* bytes, int64_t length, int64_t* pos, operand* tok);
void operand_release(operand* op);

// Text operators, executed by the interpreter with the operands on its
// stack (ops[0] pushed first, n entries).
enum class text_op { BT, ET, Tf, Td, TD, Tm, Tstar, TL, Tw, Tc, Tz, Ts, Tr, Tj, TJ, quote, dquote };
void exec_text_op(render_ctx* ctx, text_op op, const operand* ops, int n);
// Graphics-state operators other than q, Q and cm, run the same way; the
// colour operators come last, from CS on.
enum class state_op { w, J, j, M, d, gs, CS, cs, SC, SCN, sc, scn, G, g, RG, rg, K, k };
void exec_state_op(render_ctx* ctx, state_op op, const operand* ops, int n);

// ---------------------------------------------------------------- images and XObjects

// The device pixels an image's width and height will span when drawn,
// from the CTM at Do or BI; 0 = unknown. A decoder may return an image
// smaller than the stated size but not smaller than this (rounded up to
// its scale step); the drawing code scales it like any image.
struct image_want {
    int width = 0, height = 0;
};

// RGBA pixels of an image object as a malloc block, *width x *height: the
// size its dictionary states, or a smaller one no smaller than want where
// the decoder can scale (never for an image with a mask); in *mask (when
// asked) a plane from its /SMask or /Mask stream, or null: of the mask's
// own size in *mask_w x *mask_h when those are given, else brought to the
// image's. Null when the image cannot be decoded.
uint8_t* decode_image(const pdf_doc* doc, const obj_rec* obj, int* width, int* height, uint8_t** mask,
                      const image_want& want = {}, int* mask_w = nullptr, int* mask_h = nullptr);
// The coverage of an /ImageMask stencil, 255 where it paints, as a malloc
// block of *width x *height; null when it cannot be decoded.
uint8_t* decode_stencil(const pdf_doc* doc, const obj_rec* obj, int* width, int* height);
// JPX data for decode_image: 8-bit samples of `colours` channels (0: as
// the JP2 header says) and the opacity channel, if any, as a plane.
struct jpx_samples {
    heap_ptr<uint8_t> data;
    int64_t n = 0;
    int64_t w = 0, h = 0;
    int colours = 0;
    heap_ptr<uint8_t> alpha;
};
bool is_jpx_data(const uint8_t* d, int64_t n);
bool decode_jpx(const uint8_t* d, int64_t n, int colours, const image_want& want, jpx_samples* out);
// RGBA pixels (iw x ih) and an optional mask plane of its own size (mw x
// mh) over the user rectangle [0, uw] x [0, uh] under the CTM, the first
// row at the top (user y = uh). interpolate: the image's /Interpolate,
// which images drawn anti-aliased honour (image_filter.cpp).
void draw_pixels(render_ctx* ctx, int iw, int ih, const uint8_t* pixels, const uint8_t* mask, int mw, int mh,
                 double uw, double uh, double opacity, bool interpolate = false);
// Content nested in other content: a form XObject, or a Type 3 glyph
// procedure, which sees the resources of the content that shows it.
enum class nested_kind { form, glyph };
// A context for content nested in parent's: the same document, canvas and
// resources, and the parent's graphics state with ctm as its CTM. A form
// also keeps the parent's text matrix and counts one form level deeper; a
// glyph procedure starts its own form count, strokes one unit wide with the
// fill opacity and has no font until it selects one.
render_ctx nested_context(const render_ctx& parent, const mat6& ctm, nested_kind kind);
// Runs form obj's content in nested, a context made for it: the form's
// own resources, its decoded stream (from the canvas's memo when it can),
// paid from the nested budget.
void form_run(render_ctx* nested, const obj_rec* obj);

// Transparency groups and soft masks (group.cpp). Groups drawn into
// buffers of their own nest at most this deep; deeper ones paint straight
// onto the buffer below, and a soft mask there is not made.
constexpr int kMaxGroupDepth = 4;
struct group_info {
    bool isolated = false;  // /I true: drawn over a transparent backdrop
    bool knockout = false;  // /K true: drawn as a non-knockout group
};
// Whether the form's dictionary has /Group << /S /Transparency >>, and its flags.
bool transparency_group(const pdf_doc* doc, const pdf_value& form, group_info* out);
// Draws form obj (dictionary form) under ctm as a transparency group with
// the opacity, blend mode and soft mask of ctx's state; false when it is
// to be drawn as a plain form instead (nothing then was drawn).
bool group_draw(render_ctx* ctx, const obj_rec* obj, const pdf_value& form, const mat6& ctm, const group_info& info);
// The soft mask of an /SMask dictionary d, its group drawn under ctx's
// CTM on ctx's canvas; null for a dictionary that makes none.
mask_ref soft_mask_make(render_ctx* ctx, const pdf_value& d);
// Runs content in a context (the page's or a nested one) and releases what
// the context gathered: its path and font records.
void run_content(render_ctx* nested, const char* bytes, int64_t len);
// The interpreter's glyph_proc_runner.
void run_glyph_procedure(render_ctx* ctx, const mat6& glyph_ctm, const char* bytes, int64_t len);

// ---------------------------------------------------------------- image samples

struct stream_bytes;
// The decoded bytes of an image, mask or stencil stream, for every image
// reader: DCT and JPX data come back still encoded (*dct true for DCT) for
// their decoders; CCITT fax and JBIG2 data come back decoded, as packed
// 1-bit rows of the stated size.
bool image_stream(const pdf_doc* doc, const obj_rec* obj, stream_bytes* s, bool* dct);

// An image colour space as the sample readers see it. Lab, ICCBased and
// calibrated spaces count by their components (1 gray, 3 RGB, 4 CMYK);
// Separation and DeviceN show the first tint as gray, inverted, until
// colour spaces are read in full.
enum class image_family { none, gray, rgb, cmyk, indexed, separation, devicen };
struct image_space {
    image_family fam = image_family::none;
    int comps = 1;  // samples per pixel, 1..32
};
// The space of the value at text[pos]: a name, an array or a reference.
image_space read_image_space(const pdf_doc* doc, const char* text, int64_t len, int64_t pos, int depth);

// How one image's samples become RGBA.
struct sample_format {
    int64_t W = 0, H = 0;
    int B = 8;  // bits per sample: 1, 2, 4, 8 or 16
    image_space space;
    double dmin[kMaxComps], dmax[kMaxComps];  // /Decode
    bool key = false;                          // a colour-key /Mask array
    int key_lo[kMaxComps], key_hi[kMaxComps];  // its ranges of raw samples
    const uint8_t* pal = nullptr;              // Indexed: RGB triples
    int64_t pal_len = 0, pal_entries = 0;
    // Lab, Separation and DeviceN (also as an ICCBased alternate): samples
    // go through the colour-space code, tint transforms included.
    const color_space* cs = nullptr;
};
// The space of an image's /ColorSpace value at text[pos] when samples need
// the colour-space code (see sample_format::cs), else null.
std::unique_ptr<color_space> image_full_space(const pdf_doc* doc, const char* text, int64_t len, int64_t pos);
// Fills in /Decode (default [0 1], Indexed [0 2^B-1]) and a colour-key
// /Mask array; true when either differs from no entry at all.
bool read_sample_entries(const obj_window& w, sample_format* f);
// Samples of any depth and space (rows start on a byte; data past n reads
// as zeros) into W x H RGBA; colour-keyed pixels get alpha 0.
void samples_any(const uint8_t* d, int64_t n, const sample_format& f, uint8_t* out);
// One pixel's decoded components (x[0 .. comps)) as RGB bytes.
// False when the colour paints nothing (a /None separation).
bool comps_to_rgb(const sample_format& f, const double* x, uint8_t out[3]);

// The /SMask (or else a /Mask stream) of an image as a plane of its own
// size, a malloc block; null when there is none or it cannot be read.
// image_bits stands in for a soft mask's missing BitsPerComponent. *matte
// is set when the soft mask has /Matte, its components in matte_comps.
uint8_t* image_mask_plane(const pdf_doc* doc, const obj_window& w, int image_bits, int* mw, int* mh, bool* matte,
                          double* matte_comps);
// Undoes /Matte premultiplication of RGBA px (count pixels) against mask.
void unmatte(uint8_t* px, const uint8_t* mask, int64_t count, const uint8_t matte_rgb[3]);
// The mask plane (mw x mh) brought to w x h by nearest neighbour; null
// without memory.
uint8_t* fit_mask(const uint8_t* mask, int mw, int mh, int w, int h);

// Writes the colour space at text[pos] (a value from the resources, direct
// or by reference) as a value that needs no other object: the device
// space of its family, a stand-in Separation or DeviceN of as many
// components, or an Indexed space with its lookup as a hex string. For
// inline images, whose stream lives outside the document. False when the
// space cannot be read.
bool self_contained_space(const pdf_doc* doc, const char* text, int64_t len, int64_t pos, byte_buf& out);

// The Do and BI operators. BI returns the position where interpretation
// resumes (length when the stream has no ID).
void xobject_do(render_ctx* ctx, const char* name);
// Draws XObject num (an image or a form) under the current state.
void xobject_draw(render_ctx* ctx, int64_t num);
// Draws the normal appearances of the page's annotations over its content;
// page_ctm maps default user space to device space.
void draw_annotations(render_ctx* ctx, int64_t page_num, const mat6& page_ctm);
int64_t inline_image(render_ctx* ctx, const char* bytes, int64_t length, int64_t pos);

}  // namespace sorvane
