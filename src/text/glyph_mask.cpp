// Coverage masks of anti-aliased glyphs: a font record keeps, for each
// glyph it fills with coverage, the mask of that fill under the glyph
// matrix's linear part at a quarter-pixel phase of the origin, and paints
// it again at the whole-pixel offset of every later show. Text repeats a
// few dozen glyphs at one size, and painting a kept mask costs a fraction
// of sweeping the outline's four sample lines a row again.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "text/slot_table.h"
#include "text/text.h"

namespace sorvane {
namespace {

// The origin of a glyph is rounded to the nearest quarter pixel in x and
// in y (halves upwards), so a glyph lies at most 1/8 pixel from where it
// would be drawn each way; a quarter in y is also the spacing of the
// coverage fill's sample lines. A glyph at a quarter-pixel origin paints
// what the fill of its outline paints there.
constexpr double kPhases = 4;
// Origins beyond this many pixels are filled directly (the rounding must
// stay exact in a double).
constexpr double kMaxOrigin = 1e12;

constexpr int kMaskGlyphs = 8192;               // entries per font record
constexpr int64_t kMaskBytes = 8 << 20;         // storage per font record, table included
constexpr int64_t kPageMaskBytes = 32 << 20;    // masks made on one page, all records together
constexpr int64_t kMaskPixels = 256 * 256;      // the largest mask kept

// What makes two shows of a glyph paint the same mask: the glyph, the
// linear part of its matrix (exact doubles) and the origin's phase.
struct mask_key {
    int gid;    // -1: a free slot
    int phase;  // x quarter + 4 * y quarter
    double a, b, c, d;
};

struct kept_mask {
    mask_key key;
    dev_box box;     // pixels covered, relative to the whole-pixel origin; empty: none
    uint8_t* cover;  // box's coverage row by row, owned; null when empty
};

bool same_key(const mask_key& p, const mask_key& q) {
    return p.gid == q.gid && p.phase == q.phase && std::memcmp(&p.a, &q.a, 4 * sizeof(double)) == 0;
}

uint32_t hash_of(const mask_key& k) {
    uint64_t h = uint64_t(uint32_t(k.gid)) * 0x9E3779B97F4A7C15ull ^ uint64_t(k.phase);
    for (double v : {k.a, k.b, k.c, k.d}) {
        uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        h = (h ^ bits) * 0xBF58476D1CE4E5B9ull;
        h ^= h >> 31;
    }
    return uint32_t(h >> 32);
}

bool free_entry(const kept_mask& e) { return e.key.gid < 0; }
uint32_t entry_hash(const kept_mask& e) { return hash_of(e.key); }

}  // namespace

struct glyph_masks {
    kept_mask* slots;  // open addressing, linear probing
    int cap;           // a power of two, at least twice count
    int count;
    int64_t bytes;     // storage held: masks and the slot table
};

void glyph_masks_free(glyph_masks* masks) {
    if (!masks) return;
    for (int i = 0; i < masks->cap; i++) std::free(masks->slots[i].cover);
    std::free(masks->slots);
    std::free(masks);
}

void glyph_masks_usage(const glyph_masks* masks, int* count, int64_t* bytes) {
    *count = masks ? masks->count : 0;
    *bytes = masks ? masks->bytes : 0;
}

namespace {

const kept_mask* mask_find(const glyph_masks* masks, const mask_key& k) {
    if (!masks) return nullptr;
    for (int i = int(hash_of(k)) & (masks->cap - 1);; i = (i + 1) & (masks->cap - 1)) {
        const kept_mask& e = masks->slots[i];
        if (e.key.gid < 0) return nullptr;
        if (same_key(e.key, k)) return &e;
    }
}

// Whether bytes more storage stay within the record's and the page's bounds.
bool mask_fits(const canvas* cv, const glyph_masks* masks, int64_t bytes) {
    return masks->bytes + bytes <= kMaskBytes && cv->glyph_mask_bytes + bytes <= kPageMaskBytes;
}

// Counts bytes of storage taken against the record and the page.
void mask_take(canvas* cv, glyph_masks* masks, int64_t bytes) {
    masks->bytes += bytes;
    cv->glyph_mask_bytes += bytes;
}

// Room for one more entry of `bytes` mask storage: the table is made or
// doubled as needed. False when a bound is reached or memory is short.
bool mask_room(canvas* cv, font_rec* font, int64_t bytes) {
    glyph_masks* masks = font->masks;
    if (!masks) {
        masks = static_cast<glyph_masks*>(std::calloc(1, sizeof(glyph_masks)));
        if (!masks) return false;
        font->masks = masks;
    }
    if (masks->count >= kMaskGlyphs || !mask_fits(cv, masks, bytes)) return false;
    if (2 * (masks->count + 1) <= masks->cap) return true;
    int cap = masks->cap ? 2 * masks->cap : 64;
    int64_t grown = int64_t(cap - masks->cap) * int64_t(sizeof(kept_mask));
    if (!mask_fits(cv, masks, bytes + grown)) return false;
    kept_mask* slots = regrown(masks->slots, masks->cap, cap, kept_mask{{-1, 0, 0, 0, 0, 0}, {0, 0, 0, 0}, nullptr},
                               entry_hash, free_entry);
    if (!slots) return false;
    std::free(masks->slots);
    masks->slots = slots;
    masks->cap = cap;
    mask_take(cv, masks, grown);
    return true;
}

// Rasterises the mask of key (flat under the linear part, moved by the
// phase) and keeps it; null when it is too large, past the bounds, or the
// page's work ran out while it was made.
const kept_mask* mask_add(canvas* cv, font_rec* font, const mask_key& key, const flat_path& flat) {
    const mat6 m{key.a, key.b, key.c, key.d, (key.phase & 3) / kPhases, (key.phase >> 2) / kPhases};
    dev_box box;
    if (!cover_mask_box(flat, m, &box)) return nullptr;
    int64_t pixels = (box.x1 - box.x0) * (box.y1 - box.y0);
    if (pixels > kMaskPixels || !mask_room(cv, font, pixels)) return nullptr;
    auto* cover = static_cast<uint8_t*>(std::malloc(size_t(pixels)));
    if (!cover) return nullptr;
    raster_cover_mask(cv, flat, m, &box, cover);
    if (cv->work_left <= 0) {
        std::free(cover);
        return nullptr;
    }
    int64_t kept = (box.x1 - box.x0) * (box.y1 - box.y0);
    if (kept == 0) {
        std::free(cover);
        cover = nullptr;
    } else if (void* cut = std::realloc(cover, size_t(kept))) {
        cover = static_cast<uint8_t*>(cut);
    }
    glyph_masks* masks = font->masks;
    int i = free_slot_from(masks->slots, masks->cap, hash_of(key), free_entry);
    masks->slots[i] = kept_mask{key, box, cover};
    masks->count++;
    mask_take(cv, masks, kept);
    return &masks->slots[i];
}

// The key of glyph gid under m and the whole-pixel part of its rounded
// origin; false when the matrix is not finite or the origin too far out.
bool key_of(int gid, const mat6& m, mask_key* key, int64_t* ix, int64_t* iy) {
    double qx = std::floor(m.e * kPhases + 0.5), qy = std::floor(m.f * kPhases + 0.5);
    if (!(std::fabs(qx) < kMaxOrigin) || !(std::fabs(qy) < kMaxOrigin)) return false;
    for (double v : {m.a, m.b, m.c, m.d})
        if (!std::isfinite(v)) return false;
    int64_t x = int64_t(qx), y = int64_t(qy);
    *ix = x >> 2;
    *iy = y >> 2;
    *key = mask_key{gid, int(x & 3) + 4 * int(y & 3), m.a, m.b, m.c, m.d};
    return true;
}

}  // namespace

void fill_glyph(canvas* cv, font_rec* font, int gid, const flat_path& flat, const mat6& m, double r, double g,
                double b, double opacity) {
    mask_key key;
    int64_t ix, iy;
    if (!aa_paths(cv) || !(opacity > 0) || !key_of(gid, m, &key, &ix, &iy)) {
        raster_fill_flat(cv, flat, m, 1, r, g, b, opacity);
        return;
    }
    const kept_mask* e = mask_find(font->masks, key);
    if (!e) e = mask_add(cv, font, key, flat);
    if (!e) {
        raster_fill_flat(cv, flat, m, 1, r, g, b, opacity);
        return;
    }
    if (!e->cover) return;
    dev_box at{e->box.x0 + ix, e->box.y0 + iy, e->box.x1 + ix, e->box.y1 + iy};
    paint_cover_mask(cv, e->cover, at, r, g, b, opacity);
}

}  // namespace sorvane
