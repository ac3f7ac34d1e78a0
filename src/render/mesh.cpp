// Mesh shadings (ISO 32000-1 8.7.4.5.5 to 8.7.4.5.8): free-form and
// lattice Gouraud triangle meshes (types 4, 5) and Coons and tensor-product
// patch meshes (types 6, 7). The stream's packed vertices and patches are
// read once through a bounded bit cursor into plain arrays; painting maps
// each triangle to device space and fills it with the fill rasteriser's
// whole-pixel rule, each pixel taking the colour interpolated at its
// centre. Patches are cut into a grid of bilinearly coloured triangles
// fine enough that each cell spans a few device pixels.
#include <cmath>

#include "render/render.h"

namespace sorvane {
namespace {

// Bounds of one mesh: numbers held (vertex and patch values, 64 MB) and
// the grid one patch is cut into.
constexpr size_t kMeshMaxValues = size_t(1) << 23;
constexpr int kPatchMaxGrid = 64;

// Appends n values; a loop, since vector range inserts leak a
// standard-library symbol from debug builds of the shared library.
template <class T>
void append(std::vector<T>* out, const T* v, size_t n) {
    for (size_t i = 0; i < n; i++) out->push_back(v[i]);
}

// MSB-first bits of the stream; reads past the end fail.
struct bit_cursor {
    std::span<const uint8_t> data;
    int64_t bit = 0;  // next bit to read

    bool read(int n, uint64_t* out) {
        if (int64_t(data.size()) * 8 - bit < n) return false;
        uint64_t v = 0;
        for (int i = 0; i < n; i++, bit++)
            v = (v << 1) | ((data[size_t(bit >> 3)] >> (7 - (bit & 7))) & 1);
        *out = v;
        return true;
    }
    void align() { bit = (bit + 7) & ~int64_t(7); }
};

// The dictionary's packing: bits per coordinate, component and flag, and
// the Decode ranges of x, y and each component.
struct mesh_format {
    int coord_bits = 0, comp_bits = 0, flag_bits = 0;
    double decode[4 + 2 * kMaxComps];
};

int int_of(const pdf_value& d, const char* key) {
    const pdf_value* v = value_get(d, key);
    if (!v || v->kind != value_kind::number || !(v->number >= 0 && v->number <= 1e6)) return -1;
    return int(v->number);
}

bool one_of(int v, std::initializer_list<int> allowed) {
    for (int a : allowed)
        if (v == a) return true;
    return false;
}

bool read_format(const pdf_value& d, const shading_rec& sh, mesh_format* f) {
    f->coord_bits = int_of(d, "BitsPerCoordinate");
    f->comp_bits = int_of(d, "BitsPerComponent");
    if (!one_of(f->coord_bits, {1, 2, 4, 8, 12, 16, 24, 32}) || !one_of(f->comp_bits, {1, 2, 4, 8, 12, 16}))
        return false;
    if (sh.kind != shading_kind::lattice_mesh) {
        f->flag_bits = int_of(d, "BitsPerFlag");
        if (!one_of(f->flag_bits, {2, 4, 8})) return false;
    }
    const pdf_value* dec = value_get(d, "Decode");
    size_t n = 4 + 2 * size_t(sh.ncomp);
    if (!dec || dec->kind != value_kind::array || dec->items.size() < n) return false;
    for (size_t i = 0; i < n; i++) {
        if (dec->items[i].kind != value_kind::number || !std::isfinite(dec->items[i].number)) return false;
        f->decode[i] = dec->items[i].number;
    }
    return true;
}

double decoded(uint64_t raw, int bits, const double* range) {
    double top = double((uint64_t(1) << bits) - 1);
    return range[0] + double(raw) * (range[1] - range[0]) / top;
}

// One vertex (x, y, components) appended to out; false at the end of data.
bool read_vertex(bit_cursor& in, const mesh_format& f, int ncomp, std::vector<double>* out) {
    uint64_t x, y;
    if (!in.read(f.coord_bits, &x) || !in.read(f.coord_bits, &y)) return false;
    double v[2 + kMaxComps];
    v[0] = decoded(x, f.coord_bits, f.decode);
    v[1] = decoded(y, f.coord_bits, f.decode + 2);
    for (int i = 0; i < ncomp; i++) {
        uint64_t c;
        if (!in.read(f.comp_bits, &c)) return false;
        v[2 + i] = decoded(c, f.comp_bits, f.decode + 4 + 2 * i);
    }
    append(out, v, size_t(2 + ncomp));
    return true;
}

// Type 4: each vertex starts on a byte; flag 0 starts a triangle of three
// new vertices, 1 and 2 make one of the new vertex and the last
// triangle's edge (b c) or (a c). A flag without a triangle before it
// ends the mesh.
bool read_free(bit_cursor& in, const mesh_format& f, shading_rec* sh) {
    int stride = 2 + sh->ncomp;
    uint32_t tri[3] = {0, 0, 0};
    bool have = false;
    for (;;) {
        in.align();
        uint64_t flag;
        if (!in.read(f.flag_bits, &flag) || sh->verts.size() + size_t(3 * stride) > kMeshMaxValues) break;
        flag &= 3;
        uint32_t base = uint32_t(sh->verts.size() / size_t(stride));
        if (flag == 0) {
            if (!read_vertex(in, f, sh->ncomp, &sh->verts)) break;
            uint32_t got = 1;
            for (; got < 3; got++) {
                in.align();
                uint64_t ignored;
                if (!in.read(f.flag_bits, &ignored) || !read_vertex(in, f, sh->ncomp, &sh->verts)) break;
            }
            if (got < 3) break;
            tri[0] = base, tri[1] = base + 1, tri[2] = base + 2;
        } else {
            if (!have || flag == 3 || !read_vertex(in, f, sh->ncomp, &sh->verts)) break;
            if (flag == 1)
                tri[0] = tri[1], tri[1] = tri[2], tri[2] = base;
            else
                tri[1] = tri[2], tri[2] = base;
        }
        have = true;
        append(&sh->tris, tri, 3);
    }
    return true;
}

// Type 5: rows of VerticesPerRow vertices; each cell of two rows makes two
// triangles.
bool read_lattice(bit_cursor& in, const mesh_format& f, int per_row, shading_rec* sh) {
    int stride = 2 + sh->ncomp;
    int64_t rows = 0;
    for (;;) {
        if (sh->verts.size() + size_t(per_row) * size_t(stride) > kMeshMaxValues) break;
        size_t keep = sh->verts.size();
        int k = 0;
        for (; k < per_row; k++) {
            in.align();
            if (!read_vertex(in, f, sh->ncomp, &sh->verts)) break;
        }
        if (k < per_row) {
            sh->verts.resize(keep);
            break;
        }
        rows++;
    }
    for (int64_t r = 0; r + 1 < rows; r++)
        for (int64_t c = 0; c + 1 < per_row; c++) {
            uint32_t a = uint32_t(r * per_row + c), b = a + 1, d = uint32_t(a + per_row), e = d + 1;
            const uint32_t two[6] = {a, b, d, b, e, d};
            append(&sh->tris, two, 6);
        }
    return true;
}

// Stream order of a patch's 12 boundary points and then, for a tensor
// patch, its 4 inner ones, as indices into p00 p01 .. p33 (row i = u).
constexpr int kStreamPoint[16] = {0, 1, 2, 3, 7, 11, 15, 14, 13, 12, 8, 4, 5, 6, 10, 9};

// The inner points a Coons patch implies for its tensor form (ISO
// 32000-1 8.7.4.5.8): each a fixed mix of the boundary points.
void coons_inner(double* p) {
    auto P = [&](int i, int j, int k) { return p[2 * (4 * i + j) + k]; };
    for (int k = 0; k < 2; k++) {
        double p11 = (-4 * P(0, 0, k) + 6 * (P(0, 1, k) + P(1, 0, k)) - 2 * (P(0, 3, k) + P(3, 0, k)) +
                      3 * (P(3, 1, k) + P(1, 3, k)) - P(3, 3, k)) / 9;
        double p12 = (-4 * P(0, 3, k) + 6 * (P(0, 2, k) + P(1, 3, k)) - 2 * (P(0, 0, k) + P(3, 3, k)) +
                      3 * (P(3, 2, k) + P(1, 0, k)) - P(3, 0, k)) / 9;
        double p21 = (-4 * P(3, 0, k) + 6 * (P(3, 1, k) + P(2, 0, k)) - 2 * (P(3, 3, k) + P(0, 0, k)) +
                      3 * (P(0, 1, k) + P(2, 3, k)) - P(0, 3, k)) / 9;
        double p22 = (-4 * P(3, 3, k) + 6 * (P(3, 2, k) + P(2, 3, k)) - 2 * (P(3, 0, k) + P(0, 3, k)) +
                      3 * (P(0, 2, k) + P(2, 0, k)) - P(0, 0, k)) / 9;
        p[2 * 5 + k] = p11;
        p[2 * 6 + k] = p12;
        p[2 * 9 + k] = p21;
        p[2 * 10 + k] = p22;
    }
}

// Types 6 and 7: a flag, then the patch's points and corner colours; flags
// 1 to 3 take the first four points and two colours from an edge of the
// patch before (stream points 3f .. 3f + 3, colours f and f + 1, cyclic).
bool read_patches(bit_cursor& in, const mesh_format& f, shading_rec* sh) {
    bool tensor = sh->kind == shading_kind::tensor;
    int npts = tensor ? 16 : 12, nc = sh->ncomp;
    size_t stride = 32 + 4 * size_t(nc);
    double prev_pts[32], prev_col[4][kMaxComps];
    bool have = false;
    for (;;) {
        uint64_t flag;
        if (!in.read(f.flag_bits, &flag) || sh->patches.size() + stride > kMeshMaxValues) break;
        flag &= 3;
        if (flag != 0 && !have) break;
        double sp[32];  // x, y of the points in stream order
        double col[4][kMaxComps];
        int first = 0, first_col = 0;
        if (flag != 0) {
            for (int i = 0; i < 4; i++) {
                int from = (3 * int(flag) + i) % 12;
                sp[2 * i] = prev_pts[2 * from];
                sp[2 * i + 1] = prev_pts[2 * from + 1];
            }
            for (int k = 0; k < nc; k++) {
                col[0][k] = prev_col[flag][k];
                col[1][k] = prev_col[(flag + 1) % 4][k];
            }
            first = 4;
            first_col = 2;
        }
        bool ok = true;
        for (int i = first; i < npts && ok; i++) {
            uint64_t x = 0, y = 0;
            ok = in.read(f.coord_bits, &x) && in.read(f.coord_bits, &y);
            sp[2 * i] = decoded(x, f.coord_bits, f.decode);
            sp[2 * i + 1] = decoded(y, f.coord_bits, f.decode + 2);
        }
        for (int c = first_col; c < 4 && ok; c++)
            for (int k = 0; k < nc && ok; k++) {
                uint64_t v = 0;
                ok = in.read(f.comp_bits, &v);
                col[c][k] = decoded(v, f.comp_bits, f.decode + 4 + 2 * k);
            }
        if (!ok) break;
        double grid[32];
        for (int i = 0; i < npts; i++) {
            grid[2 * kStreamPoint[i]] = sp[2 * i];
            grid[2 * kStreamPoint[i] + 1] = sp[2 * i + 1];
        }
        if (!tensor) coons_inner(grid);
        append(&sh->patches, grid, 32);
        for (int c = 0; c < 4; c++) append(&sh->patches, col[c], size_t(nc));
        std::copy(sp, sp + 2 * npts, prev_pts);
        for (int c = 0; c < 4; c++) std::copy(col[c], col[c] + nc, prev_col[c]);
        have = true;
    }
    return true;
}

// ---------------------------------------------------------------- painting

struct mesh_painter {
    canvas* cv;
    const shading_rec& sh;
    double opacity;
    path_rec tri;  // the triangle in device space, storage reused

    ~mesh_painter() { path_free(&tri); }

    // The colour of components (or t) c.
    bool color_of(const double* c, shade_rgb* out) const {
        if (!sh.fns.empty()) {
            double span = sh.domain[1] - sh.domain[0];
            double s = span != 0 ? (c[0] - sh.domain[0]) / span : 0;
            s = !(s > 0) ? 0 : s > 1 ? 1 : s;
            *out = sh.table[size_t(s * double(sh.table.size() - 1) + 0.5)];
            return true;
        }
        color_value v{sh.cs, {}};
        for (int k = 0; k < sh.ncomp; k++) v.comp[k] = c[k];
        double r, g, b;
        if (!cs_rgb(v, &r, &g, &b)) return false;
        *out = shade_rgb{r, g, b, {}};
        opaque_bytes(r, g, b, out->bytes);
        return true;
    }

    // Device points p[3] with colours c[3] (ncomp each): every pixel the
    // triangle's fill paints takes the barycentric mix at its centre,
    // weights held to [0, 1] for edge pixels whose centre lies outside.
    void triangle(const pt2* p, const double* const* c) {
        double det = (p[1].x - p[0].x) * (p[2].y - p[0].y) - (p[2].x - p[0].x) * (p[1].y - p[0].y);
        if (!std::isfinite(det) || det == 0 || cv->work_left <= 0) return;
        path_end(&tri);
        tri.cur_x = tri.start_x = p[0].x;
        tri.cur_y = tri.start_y = p[0].y;
        tri.has_cur = 1;
        path_line(&tri, p[1].x, p[1].y);
        path_line(&tri, p[2].x, p[2].y);
        path_line(&tri, p[0].x, p[0].y);
        int nc = sh.ncomp;
        auto run = [&](int64_t y, int64_t x0, int64_t x1) {
            double yc = double(y) + 0.5;
            for (int64_t x = x0; x < x1; x++) {
                double xc = double(x) + 0.5;
                double w1 = ((xc - p[0].x) * (p[2].y - p[0].y) - (p[2].x - p[0].x) * (yc - p[0].y)) / det;
                double w2 = ((p[1].x - p[0].x) * (yc - p[0].y) - (xc - p[0].x) * (p[1].y - p[0].y)) / det;
                w1 = w1 < 0 ? 0 : w1 > 1 ? 1 : w1;
                w2 = w2 < 0 ? 0 : w2 > 1 - w1 ? 1 - w1 : w2;
                double w0 = 1 - w1 - w2;
                double mix[kMaxComps];
                for (int k = 0; k < nc; k++) mix[k] = w0 * c[0][k] + w1 * c[1][k] + w2 * c[2][k];
                shade_rgb col;
                if (!color_of(mix, &col)) continue;
                paint(x, y, col);
            }
        };
        clip_runs(cv, &tri, mat6{1, 0, 0, 1, 0, 0}, 1, run);
    }

    // Triangles stay whole pixels, so that neighbours meet without a seam;
    // the mesh's edge is soft where the clip is.
    void paint(int64_t x, int64_t y, const shade_rgb& c) {
        unsigned k = clip_cover(cv, x, y);
        if (opacity < 1 || !paints_over(cv) || k < 255) {
            blend_px(cv, x, y, c.r, c.g, c.b, times_cover(opacity, k));
            return;
        }
        uint8_t* px = cv->rgb + (y * cv->width + x) * 3;
        px[0] = c.bytes[0];
        px[1] = c.bytes[1];
        px[2] = c.bytes[2];
        cv->alpha[y * cv->width + x] = 255;
    }
};

// Bernstein weights of degree 3 at t.
void bernstein(double t, double* w) {
    double s = 1 - t;
    w[0] = s * s * s;
    w[1] = 3 * t * s * s;
    w[2] = 3 * t * t * s;
    w[3] = t * t * t;
}

// The tensor patch g (control points p_ij at g[2 (4 i + j)]) at (u, v).
pt2 patch_point(const double* g, double u, double v) {
    double bu[4], bv[4];
    bernstein(u, bu);
    bernstein(v, bv);
    pt2 p{0, 0};
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) {
            double w = bu[i] * bv[j];
            p.x += w * g[2 * (4 * i + j)];
            p.y += w * g[2 * (4 * i + j) + 1];
        }
    return p;
}

// Cuts a patch into an n x n grid of cells, two triangles each, painted in
// order of increasing v, then u, so that the parts of larger v and u lie
// on top where the patch folds over itself.
void paint_patch(mesh_painter& mp, const double* rec, const mat6& m) {
    int nc = mp.sh.ncomp;
    double g[32];
    double lo_x = 1e300, lo_y = 1e300, hi_x = -1e300, hi_y = -1e300;
    for (int i = 0; i < 16; i++) {
        pt2 d = mat_apply(m, pt2{rec[2 * i], rec[2 * i + 1]});
        g[2 * i] = d.x;
        g[2 * i + 1] = d.y;
        lo_x = std::min(lo_x, d.x), hi_x = std::max(hi_x, d.x);
        lo_y = std::min(lo_y, d.y), hi_y = std::max(hi_y, d.y);
    }
    double extent = std::max(hi_x - lo_x, hi_y - lo_y);
    if (!std::isfinite(extent)) return;
    int n = int(std::min(double(kPatchMaxGrid), std::ceil(extent / 4)));
    if (n < 1) n = 1;
    if (!charge_work(mp.cv, int64_t(n) * n * 8)) return;
    const double* col = rec + 32;  // corners at p00, p03, p33, p30
    auto color_at = [&](double u, double v, double* out) {
        for (int k = 0; k < nc; k++)
            out[k] = (1 - u) * (1 - v) * col[k] + (1 - u) * v * col[nc + k] + u * v * col[2 * nc + k] +
                     u * (1 - v) * col[3 * nc + k];
    };
    std::vector<pt2> pts(size_t(n + 1) * size_t(n + 1));
    std::vector<double> cols(pts.size() * size_t(nc));
    for (int j = 0; j <= n; j++)
        for (int i = 0; i <= n; i++) {
            double u = double(i) / n, v = double(j) / n;
            size_t k = size_t(j) * size_t(n + 1) + size_t(i);
            pts[k] = patch_point(g, u, v);
            color_at(u, v, &cols[k * size_t(nc)]);
        }
    for (int j = 0; j < n; j++)
        for (int i = 0; i < n; i++) {
            size_t a = size_t(j) * size_t(n + 1) + size_t(i), b = a + 1, d = a + size_t(n + 1), e = d + 1;
            const size_t two[2][3] = {{a, b, d}, {b, e, d}};
            for (const auto& t : two) {
                pt2 p[3] = {pts[t[0]], pts[t[1]], pts[t[2]]};
                const double* c[3] = {&cols[t[0] * size_t(nc)], &cols[t[1] * size_t(nc)], &cols[t[2] * size_t(nc)]};
                mp.triangle(p, c);
            }
        }
}

}  // namespace

bool mesh_read(const pdf_value& d, std::span<const uint8_t> data, shading_rec* sh) {
    mesh_format f;
    if (sh->ncomp < 1 || sh->ncomp > kMaxComps || !read_format(d, *sh, &f)) return false;
    if (!sh->fns.empty()) {
        sh->domain[0] = f.decode[4];
        sh->domain[1] = f.decode[5];
    }
    bit_cursor in{data};
    switch (sh->kind) {
    case shading_kind::free_mesh: return read_free(in, f, sh);
    case shading_kind::lattice_mesh: {
        int per_row = int_of(d, "VerticesPerRow");
        return per_row >= 2 && read_lattice(in, f, per_row, sh);
    }
    case shading_kind::coons:
    case shading_kind::tensor: return read_patches(in, f, sh);
    default: return false;
    }
}

void mesh_paint(canvas* cv, const shading_rec& sh, const mat6& m, double opacity) {
    mesh_painter mp{cv, sh, opacity > 1 ? 1 : opacity, {}};
    int nc = sh.ncomp;
    if (sh.kind == shading_kind::coons || sh.kind == shading_kind::tensor) {
        size_t stride = 32 + 4 * size_t(nc);
        for (size_t i = 0; i + stride <= sh.patches.size() && cv->work_left > 0; i += stride)
            paint_patch(mp, &sh.patches[i], m);
        return;
    }
    size_t stride = 2 + size_t(nc);
    for (size_t t = 0; t + 3 <= sh.tris.size() && cv->work_left > 0; t += 3) {
        pt2 p[3];
        const double* c[3];
        for (int k = 0; k < 3; k++) {
            const double* v = &sh.verts[size_t(sh.tris[t + size_t(k)]) * stride];
            p[k] = mat_apply(m, pt2{v[0], v[1]});
            c[k] = v + 2;
        }
        mp.triangle(p, c);
    }
}

}  // namespace sorvane
