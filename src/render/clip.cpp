// Exact clipping: W and W* narrow the clip to the pixels a fill of the
// path would paint (its own fill rule), intersected with the clip before.
// A clip is kept as runs of pixels per row, or as a bare box when it is a
// rectangle, which is what nearly every clip is: a rectangle within a
// rectangle stays a box and costs no per-pixel work anywhere. With
// anti-aliasing a clip also keeps each pixel's coverage (soft edges).
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "render/render.h"
#include "render/sweep.h"

namespace sorvane {
namespace {

// The runs of a clip path as the fill hands them over: rows increasing,
// runs in a row increasing but possibly touching or overlapping, which
// are merged here.
struct run_collector : span_sink {
    std::vector<int32_t> ys;     // row of each run
    std::vector<int32_t> runs;   // x0, x1 (half-open) of each run
    void row_span(int64_t y, int64_t x0, int64_t x1) override {
        if (!ys.empty() && ys.back() == y && x0 <= runs.back()) {
            runs.back() = std::max(runs.back(), int32_t(x1 + 1));
            return;
        }
        ys.push_back(int32_t(y));
        runs.push_back(int32_t(x0));
        runs.push_back(int32_t(x1 + 1));
    }
};

// The runs of row y of a clip (a box gives one run).
struct row_view {
    const int32_t* p;
    int n;  // number of values (two per run)
    int32_t box_run[2];
};
row_view row_of(const clip_mask& c, int64_t y) {
    row_view v{nullptr, 0, {0, 0}};
    if (y < c.box.y0 || y >= c.box.y1 || c.box.x0 >= c.box.x1) return v;
    if (c.rect) {
        v.box_run[0] = int32_t(c.box.x0);
        v.box_run[1] = int32_t(c.box.x1);
        v.p = v.box_run;
        v.n = 2;
        return v;
    }
    size_t r = size_t(y - c.box.y0);
    v.p = c.spans.data() + c.row_start[r];
    v.n = c.row_start[r + 1] - c.row_start[r];
    return v;
}

// The intersection of the old clip and the path's runs, its box shrunk to
// the runs, and marked a rectangle when every row of the box holds the
// same single run.
// The coverage of a clip path over the clip's box (within the canvas), as
// raster_coverage hands it over: one byte per pixel, 0 where nothing came.
struct cover_collector : coverage_sink {
    dev_box box;
    std::vector<uint8_t> plane;  // box width * height
    void row_cover(int64_t y, int64_t x0, int64_t n, const uint8_t* cover) override {
        int64_t w = box.x1 - box.x0;
        std::memcpy(plane.data() + (y - box.y0) * w + (x0 - box.x0), cover, size_t(n));
    }
};

std::unique_ptr<clip_mask> from_runs(const std::vector<int32_t>& ys, std::vector<int32_t>& runs, bool soft);
std::unique_ptr<clip_mask> intersect_cover(canvas* cv, const clip_mask& old, cover_collector& in);

std::unique_ptr<clip_mask> intersect(canvas* cv, const clip_mask& old, const run_collector& in) {
    if (!old.cover.empty()) {
        // A soft clip keeps its coverage where the whole-pixel runs let it
        // through: the runs as coverage 255 over the old clip's box.
        cover_collector whole;
        whole.box = old.box;
        int64_t w = old.box.x1 - old.box.x0;
        whole.plane.assign(size_t(w * (old.box.y1 - old.box.y0)), 0);
        for (size_t i = 0; i < in.ys.size(); i++) {
            int64_t y = in.ys[i];
            int64_t x0 = std::max<int64_t>(in.runs[2 * i], old.box.x0);
            int64_t x1 = std::min<int64_t>(in.runs[2 * i + 1], old.box.x1);
            if (y < old.box.y0 || y >= old.box.y1 || x0 >= x1) continue;
            std::memset(whole.plane.data() + (y - old.box.y0) * w + (x0 - old.box.x0), 255, size_t(x1 - x0));
        }
        return intersect_cover(cv, old, whole);
    }
    std::vector<int32_t> ys, runs;
    size_t k = 0;
    while (k < in.ys.size()) {
        int32_t y = in.ys[k];
        size_t e = k;
        while (e < in.ys.size() && in.ys[e] == y) e++;
        row_view o = row_of(old, y);
        // Two sorted lists of disjoint runs: walk both.
        size_t a = k;
        int b = 0;
        while (a < e && b < o.n) {
            int32_t x0 = std::max(in.runs[2 * a], o.p[b]), x1 = std::min(in.runs[2 * a + 1], o.p[b + 1]);
            if (x0 < x1) {
                ys.push_back(y);
                runs.push_back(x0);
                runs.push_back(x1);
            }
            if (in.runs[2 * a + 1] < o.p[b + 1])
                a++;
            else
                b += 2;
        }
        k = e;
    }
    return from_runs(ys, runs, false);
}

// The mask of the runs (ys, runs), its box shrunk to them; a rectangle when
// every row of the box holds the same single run, unless soft (the runs
// then go with a coverage plane, which needs them).
std::unique_ptr<clip_mask> from_runs(const std::vector<int32_t>& ys, std::vector<int32_t>& runs, bool soft) {
    auto out = std::make_unique<clip_mask>();
    out->rect = false;
    if (ys.empty()) {
        out->rect = true;
        out->box = {0, 0, 0, 0};
        return out;
    }
    int32_t y0 = ys.front(), y1 = ys.back() + 1;
    int32_t x0 = runs[0], x1 = runs[1];
    bool rect = int64_t(ys.size()) == int64_t(y1 - y0);
    for (size_t i = 0; i < ys.size(); i++) {
        x0 = std::min(x0, runs[2 * i]);
        x1 = std::max(x1, runs[2 * i + 1]);
        rect = rect && runs[2 * i] == runs[0] && runs[2 * i + 1] == runs[1];
    }
    out->box = {x0, y0, x1, y1};
    out->rect = rect && !soft;
    if (out->rect) return out;
    out->row_start.assign(size_t(y1 - y0) + 1, 0);
    for (int32_t y : ys) out->row_start[size_t(y - y0) + 1] += 2;
    for (size_t r = 1; r < out->row_start.size(); r++) out->row_start[r] += out->row_start[r - 1];
    out->spans = std::move(runs);
    return out;
}

// The intersection of the old clip and an anti-aliased clip path's
// coverage: each pixel inside the old runs keeps the product of the two
// coverages, every other pixel none. Its runs are the pixels it lets
// through at all, its plane is dropped when it lets each of them through
// whole (a path on pixel bounds), and its box is shrunk to the runs.
// Takes n bytes of soft-clip coverage from the canvas; false when they
// are not left.
bool take_cover_bytes(canvas* cv, int64_t n) {
    if (cv->cover_bytes_left < 0) cv->cover_bytes_left = int64_t(cv->width) * cv->height * 4;
    if (n > cv->cover_bytes_left) return false;
    cv->cover_bytes_left -= n;
    return true;
}

std::unique_ptr<clip_mask> intersect_cover(canvas* cv, const clip_mask& old, cover_collector& in) {
    const dev_box& b = in.box;
    int64_t w = b.x1 - b.x0;
    std::vector<int32_t> ys, runs;
    bool soft = false;
    for (int64_t y = b.y0; y < b.y1; y++) {
        uint8_t* p = in.plane.data() + (y - b.y0) * w;
        row_view o = row_of(old, y);
        const uint8_t* oc =
            old.cover.empty() ? nullptr : old.cover.data() + (y - old.box.y0) * (old.box.x1 - old.box.x0);
        int64_t x = b.x0;
        for (int i = 0; i < o.n; i += 2) {
            int64_t r0 = std::max<int64_t>(o.p[i], b.x0), r1 = std::min<int64_t>(o.p[i + 1], b.x1);
            if (r0 >= r1) continue;
            std::fill(p + (x - b.x0), p + (r0 - b.x0), uint8_t(0));
            if (oc)
                for (int64_t k = r0; k < r1; k++) p[k - b.x0] = uint8_t(cover_mul(p[k - b.x0], oc[k - old.box.x0]));
            x = r1;
        }
        std::fill(p + (x - b.x0), p + w, uint8_t(0));
        for (int64_t k = 0; k < w;) {
            if (!p[k]) {
                k++;
                continue;
            }
            int64_t e = k;
            for (; e < w && p[e]; e++) soft = soft || p[e] < 255;
            ys.push_back(int32_t(y));
            runs.push_back(int32_t(b.x0 + k));
            runs.push_back(int32_t(b.x0 + e));
            k = e;
        }
    }
    // Without room for its coverage, a clip keeps the pixels it lets
    // through at all, whole.
    int64_t tw = 0, th = 0;
    if (soft && !ys.empty()) {
        int32_t x0 = runs[0], x1 = runs[1];
        for (size_t i = 0; i < ys.size(); i++) {
            x0 = std::min(x0, runs[2 * i]);
            x1 = std::max(x1, runs[2 * i + 1]);
        }
        tw = x1 - x0;
        th = int64_t(ys.back()) + 1 - ys.front();
        soft = take_cover_bytes(cv, tw * th);
    }
    auto out = from_runs(ys, runs, soft);
    if (!soft || out->box.x0 >= out->box.x1) return out;
    const dev_box& t = out->box;
    out->cover.resize(size_t(tw * (t.y1 - t.y0)));
    for (int64_t y = t.y0; y < t.y1; y++) {
        std::memcpy(out->cover.data() + (y - t.y0) * tw, in.plane.data() + (y - b.y0) * w + (t.x0 - b.x0), size_t(tw));
    }
    return out;
}

}  // namespace

void clip_apply(canvas* cv, const gstate& gs) {
    if (!gs.clip) {
        cv->clip = {0, 0, cv->width, cv->height};
        cv->clip_spans = nullptr;
    } else {
        cv->clip = gs.clip->box;
        cv->clip_spans = gs.clip->rect ? nullptr : gs.clip.get();
    }
    const dev_box& c = cv->clip;
    cv->clip_empty = c.x0 >= c.x1 || c.y0 >= c.y1;
    cv->blend = gs.blend;
    // A mask made for another canvas (a group's buffer) does not apply.
    const mask_plane* m = gs.soft_mask.get();
    cv->soft_mask = m && m->width == cv->width && m->height == cv->height ? m->values.data() : nullptr;
}

namespace {

// The clip in force: gs's, or the whole canvas.
const clip_mask& clip_or_whole(const canvas* cv, const gstate& gs, clip_mask* whole) {
    whole->box = {0, 0, cv->width, cv->height};
    return gs.clip ? *gs.clip : *whole;
}

// The runs a nonzero or even-odd fill of path under m paints, limited to
// the clip's box but not to its runs.
void collect_spans(canvas* cv, const path_rec* path, const mat6& m, int nonzero, run_collector* runs) {
    const clip_mask* spans = cv->clip_spans;
    cv->clip_spans = nullptr;
    if (path && path->segs && path->seg_count > 0) raster_spans(cv, path, m, nonzero, runs);
    cv->clip_spans = spans;
    charge_work(cv, int64_t(runs->ys.size()));
}

// Runs a pending text clip may hold (12 bytes each); glyphs past it add
// nothing, so a page of clip-mode text cannot hold unbounded memory.
constexpr size_t kTextClipRuns = size_t(1) << 22;

// Coverage bytes a pending text clip may hold: 64 MiB, as many as its runs.
constexpr size_t kTextClipCover = size_t(1) << 26;

// An anti-aliased glyph's coverage as runs of covered pixels with their
// bytes, added to a pending text clip.
struct glyph_cover_collector : coverage_sink {
    text_clip* tc;
    explicit glyph_cover_collector(text_clip* t) : tc(t) {}
    void row_cover(int64_t y, int64_t x0, int64_t n, const uint8_t* cover) override {
        for (int64_t k = 0; k < n;) {
            if (!cover[k]) {
                k++;
                continue;
            }
            int64_t e = k;
            while (e < n && cover[e]) e++;
            tc->ys.push_back(int32_t(y));
            tc->runs.push_back(int32_t(x0 + k));
            tc->runs.push_back(int32_t(x0 + e));
            size_t at = tc->cover.size();
            tc->cover.resize(at + size_t(e - k));
            std::memcpy(tc->cover.data() + at, cover + k, size_t(e - k));
            k = e;
        }
    }
};

struct glyph_run {
    int32_t y, x0, x1;
};
int glyph_run_cmp(const void* a, const void* b) {
    const auto* p = static_cast<const glyph_run*>(a);
    const auto* q = static_cast<const glyph_run*>(b);
    if (p->y != q->y) return p->y < q->y ? -1 : 1;
    return p->x0 < q->x0 ? -1 : p->x0 > q->x0 ? 1 : 0;
}

// Paths of more segments are not memoised: they seldom come again.
constexpr int kMemoSegments = 1024;

bool memo_matches(const clip_memo& c, const canvas* cv, const gstate& gs, const path_rec* path, const mat6& m,
                  int nonzero) {
    return c.result && c.from.get() == gs.clip.get() && c.width == cv->width && c.height == cv->height &&
           c.nonzero == nonzero && std::memcmp(&c.m, &m, sizeof m) == 0 && path && path->seg_count > 0 &&
           c.segs.size() == size_t(path->seg_count) &&
           std::memcmp(c.segs.data(), path->segs, c.segs.size() * sizeof(path_seg)) == 0;
}

}  // namespace

void clip_path(canvas* cv, gstate* gs, const path_rec* path, const mat6& m, int nonzero) {
    if (cv->clip_empty) return;
    clip_mask whole;
    const clip_mask& old = clip_or_whole(cv, *gs, &whole);
    if (aa_paths(cv)) {
        clip_memo* memo = scratch_clip_memo(cv->fill);
        if (memo && memo_matches(*memo, cv, *gs, path, m, nonzero)) {
            if (!charge_work(cv, path->seg_count)) return;
            gs->clip = memo->result;
            clip_apply(cv, *gs);
            return;
        }
        // A soft clip: the coverage over the clip's box, a byte a pixel.
        cover_collector cover;
        cover.box = {std::max<int64_t>(cv->clip.x0, 0), std::max<int64_t>(cv->clip.y0, 0),
                     std::min<int64_t>(cv->clip.x1, cv->width), std::min<int64_t>(cv->clip.y1, cv->height)};
        if (cover.box.x0 >= cover.box.x1 || cover.box.y0 >= cover.box.y1) return;
        int64_t area = (cover.box.x1 - cover.box.x0) * (cover.box.y1 - cover.box.y0);
        if (!charge_work(cv, area / 16)) return;
        cover.plane.assign(size_t(area), 0);
        if (path && path->segs && path->seg_count > 0) raster_coverage_runs(cv, path, m, nonzero, &cover);
        clip_ref made(intersect_cover(cv, old, cover));
        if (memo && path && path->segs && path->seg_count > 0 && path->seg_count <= kMemoSegments) {
            memo->from = gs->clip;
            memo->width = cv->width;
            memo->height = cv->height;
            memo->m = m;
            memo->nonzero = nonzero;
            memo->segs.assign(path->segs, path->segs + path->seg_count);
            memo->result = made;
        }
        gs->clip = made;
    } else {
        run_collector runs;
        collect_spans(cv, path, m, nonzero, &runs);
        gs->clip = clip_ref(intersect(cv, old, runs));
    }
    clip_apply(cv, *gs);
}

void text_clip_add(canvas* cv, text_clip* tc, const path_rec* path, const mat6& m) {
    if (cv->clip_empty || tc->ys.size() >= kTextClipRuns || tc->cover.size() >= kTextClipCover) return;
    if (aa_paths(cv)) {
        glyph_cover_collector glyph{tc};
        if (path && path->segs && path->seg_count > 0) raster_coverage_runs(cv, path, m, 1, &glyph);
        return;
    }
    run_collector runs;
    collect_spans(cv, path, m, 1, &runs);
    for (size_t i = 0; i < runs.ys.size(); i++) {
        tc->ys.push_back(runs.ys[i]);
        tc->runs.push_back(runs.runs[2 * i]);
        tc->runs.push_back(runs.runs[2 * i + 1]);
    }
}

void text_clip_end(canvas* cv, gstate* gs, text_clip* tc) {
    if (tc->pending && !cv->clip_empty && !tc->cover.empty()) {
        // Anti-aliased glyphs: their coverages add up (glyphs that touch
        // share an edge pixel between them), held to a whole pixel.
        cover_collector cover;
        cover.box = {std::max<int64_t>(cv->clip.x0, 0), std::max<int64_t>(cv->clip.y0, 0),
                     std::min<int64_t>(cv->clip.x1, cv->width), std::min<int64_t>(cv->clip.y1, cv->height)};
        int64_t w = cover.box.x1 - cover.box.x0;
        if (w > 0 && cover.box.y1 > cover.box.y0 &&
            charge_work(cv, w * (cover.box.y1 - cover.box.y0) / 16 + int64_t(tc->cover.size()))) {
            cover.plane.assign(size_t(w * (cover.box.y1 - cover.box.y0)), 0);
            const uint8_t* c = tc->cover.data();
            for (size_t i = 0; i < tc->ys.size(); i++) {
                int64_t y = tc->ys[i], x0 = tc->runs[2 * i], x1 = tc->runs[2 * i + 1];
                bool inside = y >= cover.box.y0 && y < cover.box.y1;
                for (int64_t x = x0; x < x1; x++, c++) {
                    if (!inside || x < cover.box.x0 || x >= cover.box.x1) continue;
                    uint8_t& p = cover.plane[size_t((y - cover.box.y0) * w + (x - cover.box.x0))];
                    p = uint8_t(std::min(255, p + *c));
                }
            }
            clip_mask whole;
            gs->clip = clip_ref(intersect_cover(cv, clip_or_whole(cv, *gs, &whole), cover));
            clip_apply(cv, *gs);
        }
    } else if (tc->pending && !cv->clip_empty) {
        // The glyphs' runs sorted by row and start: the collector then
        // merges the overlapping ones into their union, whatever order
        // runs of equal start come in.
        std::vector<glyph_run> sorted(tc->ys.size());
        for (size_t i = 0; i < sorted.size(); i++) sorted[i] = {tc->ys[i], tc->runs[2 * i], tc->runs[2 * i + 1]};
        if (!sorted.empty()) std::qsort(sorted.data(), sorted.size(), sizeof(glyph_run), glyph_run_cmp);
        run_collector runs;
        for (const glyph_run& r : sorted) runs.row_span(r.y, r.x0, int64_t(r.x1) - 1);
        clip_mask whole;
        const clip_mask& old = clip_or_whole(cv, *gs, &whole);
        gs->clip = clip_ref(intersect(cv, old, runs));
        clip_apply(cv, *gs);
    }
    *tc = text_clip{};
}

}  // namespace sorvane
