// Stroke outlines (ISO 32000-1 8.5.3.2 and 8.4.3): subpaths are flattened
// (16 chords a cubic, the fill's rule), cut into dashes, and each piece of
// line becomes its two offset chains joined by caps. On the outer side of a
// turn the join is drawn (miter within the limit, else bevel; round; bevel);
// on the inner side the chains meet where the two offset lines cross, or,
// when that point lies beyond either piece, pass through the vertex itself.
// Every polygon then winds the same way as the rectangles of its pieces,
// so the nonzero fill of the whole outline is their union.
#include "render/render.h"

#include <cmath>
#include <cstring>
#include <type_traits>

namespace sorvane {
namespace {

// Round parts leave the true circle by at most this many device pixels,
// and an arc is halved at most this many times (256 chords).
constexpr double kArcTolerance = 0.2;
constexpr int kArcDepth = 8;
// An opaque outline is painted in parts of about this many segments.
constexpr int kFlushSegments = 1 << 16;

inline pt2 add(pt2 a, pt2 b) { return {a.x + b.x, a.y + b.y}; }
inline pt2 sub(pt2 a, pt2 b) { return {a.x - b.x, a.y - b.y}; }
inline pt2 mul(pt2 a, double s) { return {a.x * s, a.y * s}; }
inline double dot(pt2 a, pt2 b) { return a.x * b.x + a.y * b.y; }
inline double cross(pt2 a, pt2 b) { return a.x * b.y - a.y * b.x; }
inline bool same(pt2 a, pt2 b) { return a.x == b.x && a.y == b.y; }

// The unit direction from a to b, and in L their distance.
inline pt2 unit(pt2 a, pt2 b, double& L) {
    pt2 d = sub(b, a);
    L = std::sqrt(dot(d, d));
    return L > 0 ? mul(d, 1 / L) : pt2{1, 0};
}
inline pt2 unit(pt2 a, pt2 b) {
    double L;
    return unit(a, b, L);
}
// The left normal of a unit direction.
inline pt2 left(pt2 d) { return {-d.y, d.x}; }

// Appends in's points last to first (a plain loop: reverse iterators would
// make the library export a standard-library symbol in debug builds).
void append_reversed(std::vector<pt2>& out, const std::vector<pt2>& in) {
    for (size_t i = in.size(); i-- > 0;) out.push_back(in[i]);
}

struct outliner {
    const stroke_style& st;
    outline_sink sink;
    int64_t* work;
    double h;         // half-width, user space
    double tol;       // kArcTolerance in user space
    bool pieces;      // parts painted one by one (see stroke_outline)
    std::vector<pt2> side_a, side_b, poly;
    std::vector<pt2> dirs;    // the unit direction of each piece
    std::vector<double> lens;  // chains: the length of each piece

    bool pay(int64_t units) {
        if (*work < units) {
            *work = 0;
            return false;
        }
        *work -= units;
        return true;
    }

    // Appends the arc around c of radius h from unit vector u to unit
    // vector v the short way (less than a half turn), the start left out,
    // the end included: halved until each chord leaves the circle by at
    // most tol (its sagitta, 1 - |u + v| / 2 of the radius). Only sqrt is
    // used, so every machine finds the same points.
    void arc(std::vector<pt2>& out, pt2 c, pt2 u, pt2 v, int depth = 0) {
        pt2 m = add(u, v);
        double L = std::sqrt(dot(m, m));
        if (halves(L, depth)) {
            m = mul(m, 1 / L);
            arc(out, c, u, m, depth + 1);
            arc(out, c, m, v, depth + 1);
            return;
        }
        out.push_back(add(c, mul(v, h)));
    }
    // Whether arc halves the arc whose end vectors sum to length L.
    bool halves(double L, int depth) const { return depth < kArcDepth && L > 0 && h * (1 - L / 2) > tol; }
    // A half turn or more, through the unit vector mid.
    void arc_via(std::vector<pt2>& out, pt2 c, pt2 u, pt2 mid, pt2 v) {
        arc(out, c, u, mid);
        arc(out, c, mid, v);
    }
    // A round join's arc from n0 to n1 around B; a turn back (c = 0) goes
    // round the end, through the direction d0.
    void join_arc(std::vector<pt2>& out, pt2 B, pt2 n0, pt2 n1, pt2 d0, double c) {
        if (c == 0)
            arc_via(out, B, n0, d0, n1);
        else
            arc(out, B, n0, n1);
    }

    // The closed polygon pts[0 .. n) into the outline (pointer and count:
    // std::span would make a debug library export standard-library
    // symbols).
    void emit(const pt2* pts, size_t n) {
        if (n < 2 || !pay(int64_t(n))) return;
        path_rec* out = sink.out;
        path_polygon(out, pts, n);
        if (!sink.keep_parts && out->seg_count >= kFlushSegments) {
            sink.flush(sink.user, out);
            path_end(out);
        }
    }

    // The direction and length of every piece of the polyline p[0..n)
    // (piece k runs from p[k] to p[k + 1], a closed one's last back to
    // p[0]), found once for both chains and the caps: a small circle's
    // chords are short, and a square root and a division each were most
    // of a join's cost.
    void measure(const pt2* p, int n, bool closed) {
        int segs = closed ? n : n - 1;
        dirs.resize(size_t(segs));
        lens.resize(size_t(segs));
        for (int k = 0; k < segs; k++) dirs[size_t(k)] = unit(p[k], p[k + 1 < n ? k + 1 : 0], lens[size_t(k)]);
    }

    // One offset chain of the polyline p[0..n) on one side (+1 left, -1
    // right), in the polyline's direction, from the pieces measure found.
    // A closed polyline gives a ring with a join at every vertex.
    void chain(const pt2* p, int n, bool closed, double side, std::vector<pt2>& out) {
        out.clear();
        int segs = closed ? n : n - 1;
        double t_start = 0;     // where the current piece's chain begins (0..1)
        double first_end = 1;   // closed: where the ring's last piece must end
        if (!closed) out.push_back(add(p[0], mul(left(dirs[0]), side * h)));
        for (int j = closed ? 0 : 1; j < (closed ? n : n - 1); j++) {
            int in = j > 0 ? j - 1 : segs - 1;
            pt2 d0 = dirs[size_t(in)], d1 = dirs[size_t(j)], B = p[j];
            pt2 n0 = mul(left(d0), side), n1 = mul(left(d1), side);
            double c = cross(d0, d1), co = dot(d0, d1);
            pt2 o0 = add(B, mul(n0, h)), o1 = add(B, mul(n1, h));
            if (c == 0 && co > 0) {
                out.push_back(o0);  // straight on
                t_start = 0;
                continue;
            }
            bool outer = side * c < 0 || (c == 0 && side < 0);
            if (!outer) {
                // The offset lines cross at P = o0 + d0 * s0 = o1 + d1 * s1
                // (s0 <= 0, s1 >= 0), inside both pieces when the lengths allow.
                double len0 = lens[size_t(in)], len1 = lens[size_t(j)];
                double s1 = c != 0 ? cross(sub(o0, o1), d0) / cross(d1, d0) : -1;
                pt2 P = add(o1, mul(d1, s1));
                double s0 = dot(sub(P, o0), d0);
                double t0 = 1 + s0 / len0, t1 = s1 / len1;
                double t0_min = closed && j == 0 ? 0 : t_start;
                double t1_max = closed && j == n - 1 ? first_end : 1;
                if (c != 0 && s1 >= 0 && t0 >= t0_min && t0 <= 1 && t1 <= t1_max && std::isfinite(t1)) {
                    out.push_back(P);
                    if (closed && j == 0) first_end = t0;
                    t_start = t1;
                    continue;
                }
                out.push_back(o0);
                out.push_back(B);
                out.push_back(o1);
                t_start = 0;
                continue;
            }
            out.push_back(o0);
            if (st.join == line_join::round) {
                join_arc(out, B, n0, n1, d0, c);
                t_start = 0;
                continue;
            }
            if (st.join == line_join::miter && 1 + co > 0) {
                // The miter is 1 / cos(turn / 2) = sqrt(2 / (1 + cos turn))
                // times the line width long.
                double ratio = std::sqrt(2 / (1 + co));
                if (ratio <= st.miter_limit) out.push_back(add(B, mul(add(n0, n1), h / (1 + co))));
            }
            out.push_back(o1);
            t_start = 0;
        }
        if (!closed) out.push_back(add(p[n - 1], mul(left(dirs[size_t(n - 2)]), side * h)));
    }

    // The points a cap at e adds between e + h n and e - h n (both left
    // out), for a line leaving e in direction d (n its left normal).
    void cap(std::vector<pt2>& out, pt2 e, pt2 d, line_cap kind) {
        pt2 n = left(d);
        switch (kind) {
        case line_cap::butt:
            break;
        case line_cap::square:
            out.push_back(add(e, mul(add(n, d), h)));
            out.push_back(add(e, mul(sub(d, n), h)));
            break;
        case line_cap::round:
            arc_via(out, e, n, d, mul(n, -1));
            out.pop_back();
            break;
        }
    }

    // A piece of no length: a round dot or a square turned along d.
    void dot_at(pt2 p, pt2 d) {
        poly.clear();
        pt2 n = left(d);
        if (st.cap == line_cap::round) {
            poly.push_back(add(p, mul(n, h)));
            arc_via(poly, p, n, d, mul(n, -1));
            arc_via(poly, p, mul(n, -1), mul(d, -1), n);
            poly.pop_back();
        } else if (st.cap == line_cap::square) {
            poly.push_back(add(p, mul(sub(n, d), h)));
            poly.push_back(add(p, mul(add(n, d), h)));
            poly.push_back(add(p, mul(sub(d, n), h)));
            poly.push_back(add(p, mul(add(n, d), -h)));
        }
        emit(poly.data(), poly.size());
    }

    // A polygon painted at once: a narrow opaque stroke's parts are small,
    // and a fill of each costs less than sorting the crossings of their
    // union row by row.
    void emit_now(const pt2* pts, size_t n) {
        if (sink.quad && n >= 3 && n <= 4) {
            if (!pay(4)) return;
            pt2 c[4] = {pts[0], pts[1], pts[2], pts[n - 1]};
            sink.quad(sink.user, c);
            return;
        }
        emit(pts, n);
        if (sink.out->seg_count > 0) {
            sink.flush(sink.user, sink.out);
            path_end(sink.out);
        }
    }

    // The polyline as separate polygons: a rectangle per piece, the outer
    // wedge of every join, the caps. Their union is the outline's. A thin
    // curve's pieces cover a pixel or two each, so each piece's direction
    // is found once for its rectangle and both its joins.
    void piecewise(const pt2* p, int n, bool closed, bool cut_start, bool cut_end) {
        int segs = closed ? n : n - 1;
        dirs.resize(size_t(segs));
        // (Indices wrap by a test: a division per piece would cost more
        // than the piece's own arithmetic.)
        for (int k = 0; k < segs; k++) {
            pt2 a = p[k], b = p[k + 1 < n ? k + 1 : 0], d = unit(a, b), nr = mul(left(d), h);
            dirs[size_t(k)] = d;
            const pt2 rect[4] = {add(a, nr), add(b, nr), sub(b, nr), sub(a, nr)};
            emit_now(rect, 4);
        }
        for (int j = closed ? 0 : 1; j < (closed ? n : n - 1); j++) {
            pt2 d0 = dirs[size_t(j > 0 ? j - 1 : n - 1)], d1 = dirs[size_t(j)], B = p[j];
            double c = cross(d0, d1), co = dot(d0, d1);
            if (c == 0 && co > 0) continue;
            double side = c < 0 ? 1 : -1;  // the outer side
            pt2 n0 = mul(left(d0), side), n1 = mul(left(d1), side);
            pt2 o0 = add(B, mul(n0, h)), o1 = add(B, mul(n1, h));
            // The wedge B, o0, (miter,) o1 without a vector; a round join
            // whose arc is one chord is the same wedge, and ends at o1
            // as arc's would.
            pt2 wedge[4] = {B, o0, o1, o1};
            size_t corners = 3;
            if (st.join == line_join::round) {
                pt2 m = add(n0, n1);
                if (c == 0 || halves(std::sqrt(dot(m, m)), 0)) {
                    poly.assign({B, o0});
                    join_arc(poly, B, n0, n1, d0, c);
                    emit_now(poly.data(), poly.size());
                    continue;
                }
            } else if (st.join == line_join::miter && 1 + co > 0 && std::sqrt(2 / (1 + co)) <= st.miter_limit) {
                wedge[2] = add(B, mul(add(n0, n1), h / (1 + co)));
                corners = 4;
            }
            emit_now(wedge, corners);
        }
        if (closed || st.cap == line_cap::butt) return;
        for (int end = 0; end < 2; end++) {
            if (end == 0 ? cut_start : cut_end) continue;
            pt2 e = end == 0 ? p[0] : p[n - 1];
            pt2 d = end == 0 ? unit(p[1], p[0]) : unit(p[n - 2], p[n - 1]);
            pt2 nr = mul(left(d), h);
            poly.assign({add(e, nr)});
            cap(poly, e, d, st.cap);
            poly.push_back(sub(e, nr));
            emit_now(poly.data(), poly.size());
        }
    }

    // One polyline of distinct consecutive points; d is the direction a
    // single point takes. An end that is cut (where repeated pieces were
    // left out) has no cap: the pieces next to it carry its shape.
    void polyline(const pt2* p, int n, bool closed, pt2 d, bool cut_start = false, bool cut_end = false) {
        if (n == 1) {
            dot_at(p[0], d);
            return;
        }
        if (pieces) {
            piecewise(p, n, closed && n >= 3, cut_start, cut_end);
            return;
        }
        measure(p, n, closed && n >= 3);
        if (closed && n >= 3) {
            chain(p, n, true, 1, side_a);
            chain(p, n, true, -1, side_b);
            // Both rings room at once: growing for the second would copy the
            // first. (A growth refused here is tried again point by point.)
            path_rec* out = sink.out;
            path_reserve(out, int64_t(out->seg_count) + int64_t(side_a.size() + side_b.size()));
            emit(side_a.data(), side_a.size());
            poly.clear();
            append_reversed(poly, side_b);
            emit(poly.data(), poly.size());
            return;
        }
        chain(p, n, false, 1, side_a);
        chain(p, n, false, -1, side_b);
        poly.assign(side_a.begin(), side_a.end());
        // The end cap joins the left chain's end to the right chain's end,
        // the start cap the right chain's start to the left chain's.
        cap(poly, p[n - 1], dirs[size_t(n - 2)], cut_end ? line_cap::butt : st.cap);
        append_reversed(poly, side_b);
        cap(poly, p[0], mul(dirs[0], -1), cut_start ? line_cap::butt : st.cap);
        emit(poly.data(), poly.size());
    }
};

// The dashes of one polyline, each handed to the outliner as an open
// polyline; the pattern starts afresh, phase applied, on every subpath.
struct dasher {
    outliner& o;
    std::vector<pt2> piece;

    void run(const std::vector<pt2>& p, bool closed) {
        const stroke_style& st = o.st;
        double period = 0;
        for (int i = 0; i < st.dash_count; i++) period += st.dash[i];
        int k = 0;
        double phase = std::fmod(st.dash_phase, period);
        if (phase < 0) phase += period;
        // A phase at the end of a dash starts the next one, unless that dash
        // has no length (a dot of a round-capped dotted line).
        while (phase > st.dash[k] || (phase == st.dash[k] && st.dash[k] > 0)) {
            phase -= st.dash[k];
            k = (k + 1) % st.dash_count;
        }
        double left = st.dash[k] - phase;
        bool on = k % 2 == 0;
        piece.clear();
        size_t n = p.size(), segs = closed ? n : n - 1;
        if (on) piece.push_back(p[0]);
        for (size_t s = 0; s < segs; s++) {
            pt2 a = p[s], b = p[(s + 1) % n];
            pt2 d = unit(a, b);
            double len = std::sqrt(dot(sub(b, a), sub(b, a))), at = 0;
            while (len - at > left) {
                if (!o.pay(1)) return;
                at += left;
                pt2 q = add(a, mul(d, at));
                if (on) {
                    push(q);
                    flush(d);
                } else {
                    piece.push_back(q);
                }
                on = !on;
                k = (k + 1) % st.dash_count;
                left = st.dash[k];
            }
            left -= len - at;
            if (on) push(b);
        }
        if (on) flush(unit(p[segs - 1], p[segs % n]));
    }
    void push(pt2 q) {
        if (piece.empty() || !same(piece.back(), q)) piece.push_back(q);
    }
    void flush(pt2 d) {
        if (!piece.empty()) o.polyline(piece.data(), int(piece.size()), false, d);
        piece.clear();
    }
};

// Pieces already in a wide stroke's outline. A piece drawn again with the
// same join before it (the same three points) adds nothing to the union,
// so a path that runs over itself again and again, the way a small file
// holds thousands of curves, costs what one pass costs. Keys are the
// points' bits; the table holds indices into the kept points.
struct seen_pieces {
    std::vector<pt2> keys;  // three points per piece: before (or a mark), from, to
    std::vector<int64_t> slots;
    int64_t count = 0;

    static uint64_t bits(double v) {
        uint64_t u;
        std::memcpy(&u, &v, sizeof u);
        return u;
    }
    static uint64_t hash(const pt2* k) {
        uint64_t h = 0x9e3779b97f4a7c15u;
        for (int i = 0; i < 3; i++)
            for (double v : {k[i].x, k[i].y}) h = (h ^ bits(v)) * 0xff51afd7ed558ccdu;
        return h ^ (h >> 29);
    }
    bool equal(const pt2* a, const pt2* b) const { return std::memcmp(a, b, 3 * sizeof(pt2)) == 0; }
    // True when the piece was seen; records it otherwise.
    bool check(const pt2 k[3]) {
        if (count * 2 >= int64_t(slots.size())) grow();
        size_t mask = slots.size() - 1;
        for (size_t i = hash(k) & mask;; i = (i + 1) & mask) {
            if (slots[i] < 0) {
                slots[i] = int64_t(keys.size());
                for (int q = 0; q < 3; q++) keys.push_back(k[q]);
                count++;
                return false;
            }
            if (equal(&keys[size_t(slots[i])], k)) return true;
        }
    }
    void grow() {
        std::vector<int64_t> old = std::move(slots);
        slots.assign(old.empty() ? 1024 : old.size() * 2, -1);
        size_t mask = slots.size() - 1;
        for (int64_t at : old) {
            if (at < 0) continue;
            size_t i = hash(&keys[size_t(at)]) & mask;
            while (slots[i] >= 0) i = (i + 1) & mask;
            slots[i] = at;
        }
    }
};

// Device half-widths from which repeated pieces are looked for and the
// outline is made as one: below it a piece's rectangle is cheap to fill by
// itself, and the lookup is not worth it.
constexpr double kWideHalf = 8;

// A dash array draws dashes when its lengths are finite, none negative,
// and their sum positive; any other array strokes solid.
bool dashed(const stroke_style& st) {
    if (st.dash_count <= 0 || st.dash_count > kMaxDash) return false;
    double sum = 0;
    for (int i = 0; i < st.dash_count; i++) {
        if (!(st.dash[i] >= 0) || !std::isfinite(st.dash[i])) return false;
        sum += st.dash[i];
    }
    return sum > 0 && std::isfinite(sum);
}

}  // namespace

void stroke_outline(const path_rec* path, const mat6& m, const stroke_style& style, outline_sink sink,
                    int64_t* work, bool fine) {
    if (!path || !path->segs || path->seg_count <= 0) return;
    double det = std::fabs(m.a * m.d - m.b * m.c);
    double scale = std::sqrt(det);
    double smax = std::fmax(std::sqrt(m.a * m.a + m.b * m.b), std::sqrt(m.c * m.c + m.d * m.d));
    if (!(scale > 0) || !std::isfinite(smax)) return;
    double w = style.width;
    // The thinnest line is one device pixel wide.
    if (!(w * scale >= 1)) w = 1 / scale;
    if (!std::isfinite(w)) return;
    outliner o{style, sink, work, w / 2, kArcTolerance / smax, false, {}, {}, {}, {}, {}};
    double r = o.h * smax;
    bool dash = dashed(style);
    dasher ds{o, {}};

    std::vector<pt2> pts;
    // A subpath of one point has no direction: its square dot lies along
    // x. (Longer polylines take theirs from their pieces.)
    const pt2 along_x{1, 0};
    auto put = [&](pt2 q) {
        if (pts.empty() || !same(pts.back(), q)) pts.push_back(q);
    };
    bool wide = r >= kWideHalf && !dash;
    // A narrow opaque stroke is painted part by part: its parts cover few
    // pixels each, while the outline of a chart line crosses a row many
    // times in no order, which costs a sort per row.
    o.pieces = !wide && !sink.keep_parts;
    seen_pieces seen;
    // An open polyline of a wide stroke without the pieces it repeats: the
    // runs of new pieces are outlined apart, each starting one piece early
    // so that the join before its first new piece is drawn.
    auto fresh_runs = [&]() {
        const pt2 mark{NAN, 0};
        size_t n = pts.size(), run = 0;  // run: first point of the current run
        bool in_run = false;
        for (size_t i = 0; i + 1 < n; i++) {
            pt2 key[3] = {i == 0 ? mark : pts[i - 1], pts[i], pts[i + 1]};
            // The last piece ends in a cap, which an earlier pass may not have.
            bool repeat = seen.check(key) && (i + 2 < n || style.cap == line_cap::butt);
            if (!repeat && !in_run) {
                run = i == 0 ? 0 : i - 1;
                in_run = true;
            } else if (repeat && in_run) {
                o.polyline(&pts[run], int(i + 1 - run), false, along_x, run > 0, true);
                in_run = false;
            }
        }
        if (in_run) o.polyline(&pts[run], int(n - run), false, along_x, run > 0, false);
    };
    auto finish = [&](bool closed) {
        if (pts.empty()) return;
        if (closed && pts.size() > 1 && same(pts.front(), pts.back())) pts.pop_back();
        if (dash && pts.size() > 1)
            ds.run(pts, closed);
        else if (wide && !(closed && pts.size() > 2) && pts.size() > 1)
            fresh_runs();
        else
            o.polyline(pts.data(), int(pts.size()), closed && pts.size() > 2, along_x);
        pts.clear();
    };
    // The walk is made twice over, for fine (anti-aliased) cubics and for
    // the whole-pixel rule, so that the latter tests nothing more a cubic.
    auto walk = [&](auto fine_cubics) {
        for (int i = 0; i < path->seg_count && *work > 0; i++) {
            const path_seg& s = path->segs[i];
            if (i > 0 && (!same(s.p0, path->segs[i - 1].p3) || path->segs[i - 1].closes))
                finish(path->segs[i - 1].closes);
            if (!std::isfinite(s.p0.x + s.p0.y + s.p3.x + s.p3.y)) continue;
            put(s.p0);
            if (!s.is_curve) {
                put(s.p3);
                continue;
            }
            int n = decltype(fine_cubics)::value ? aa_chords(s, m) : 16;
            if (n > 16) {
                for (int k = 1; k <= n; k++) put(curve_point(s, k, n));
            } else {
                alignas(16) double x[18], y[18];
                chord_points(s, x, y);
                for (int k = 1; k <= 16; k++) put({x[k], y[k]});
            }
            if (!o.pay(n)) return false;
        }
        return true;
    };
    bool fine_walk = fine && !bends_little(path_bend(path), m);
    if (fine_walk ? walk(std::true_type{}) : walk(std::false_type{})) finish(path->segs[path->seg_count - 1].closes);
}

}  // namespace sorvane
