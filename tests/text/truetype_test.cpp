// TrueType reader tests: real fonts against FreeType (directory, character
// map, advances, outlines), then small font images built here for the rules
// of each table and for damaged or hostile data.
#include <dirent.h>
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_ADVANCES_H
#include FT_TRUETYPE_TAGS_H

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "text/text.h"

using namespace sorvane;

namespace {

using bytes = std::vector<uint8_t>;

bytes read_file(const std::string& path) {
    bytes out;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

// Outline of one glyph, released on scope exit.
struct outline {
    glyph_pt* pts = nullptr;
    uint16_t* ends = nullptr;
    int npts = 0, nends = 0, composite = 0, ok = 0;
    outline(const bytes& font, int glyph) {
        ok = tf_glyph_outline(font.data(), int64_t(font.size()), uint16_t(glyph), &pts, &npts, &ends, &nends,
                              &composite);
    }
    ~outline() {
        std::free(pts);
        std::free(ends);
    }
    outline(const outline&) = delete;
    outline& operator=(const outline&) = delete;
};

// ---------------------------------------------------------------- FreeType oracle

struct ft_font {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    explicit ft_font(const bytes& data) {
        if (FT_Init_FreeType(&lib)) return;
        if (FT_New_Memory_Face(lib, data.data(), FT_Long(data.size()), 0, &face)) face = nullptr;
    }
    ~ft_font() {
        if (face) FT_Done_Face(face);
        if (lib) FT_Done_FreeType(lib);
    }
};

std::vector<std::string> oracle_fonts() {
    std::vector<std::string> out;
    for (const char* name : {"LiberationSans-Regular.ttf", "LiberationSerif-Regular.ttf", "LiberationMono-Regular.ttf"})
        out.push_back(std::string(SORVANE_SOURCE_DIR) + "/src/text/" + name);
    for (const char* name : {"dejavu/DejaVuSans.ttf", "dejavu/DejaVuSerif-Bold.ttf", "dejavu/DejaVuSansMono.ttf",
                             "noto/NotoSansMono-Regular.ttf", "lyx/cmr10.ttf"}) {
        std::string path = std::string("/usr/share/fonts/truetype/") + name;
        if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
            std::fclose(f);
            out.push_back(path);
        }
    }
    return out;
}

// Priority of a Unicode encoding record; the reader takes the first record
// of the highest priority whose format it reads.
int record_priority(int platform, int encoding) {
    if (platform == 3 && encoding == 1) return 3;
    if (platform == 0 && encoding == 4) return 2;
    if ((platform == 3 && encoding == 10) || (platform == 0 && encoding == 3)) return 1;
    return 0;
}

// Makes FreeType use the subtable our reader chooses (FreeType itself would
// prefer a full-repertoire one over the BMP one).
bool select_same_charmap(FT_Face face) {
    int best = -1, chosen = -1;
    for (int i = 0; i < face->num_charmaps; i++) {
        FT_CharMap cm = face->charmaps[i];
        long format = FT_Get_CMap_Format(cm);
        if (format != 0 && format != 4 && format != 6 && format != 12) continue;
        int p = record_priority(cm->platform_id, cm->encoding_id);
        if (p > best) best = p, chosen = i;
    }
    return chosen >= 0 && FT_Set_Charmap(face, face->charmaps[chosen]) == 0;
}

// True when FreeType's outline of a composite is what our reader builds:
// every component, at every level, placed by a plain x/y offset. Scaled or
// transformed components and point matching are applied by FreeType only.
bool plain_offsets(FT_Face face, int glyph, int depth = 0) {
    const FT_Int32 flags = FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_RECURSE;
    if (depth > 8 || FT_Load_Glyph(face, glyph, flags)) return false;
    FT_GlyphSlot slot = face->glyph;
    if (slot->format != FT_GLYPH_FORMAT_COMPOSITE) return true;
    std::vector<int> parts;
    for (FT_UInt i = 0; i < slot->num_subglyphs; i++) {
        FT_Int index, arg1, arg2;
        FT_UInt flags;
        FT_Matrix m;
        if (FT_Get_SubGlyph_Info(slot, i, &index, &flags, &arg1, &arg2, &m)) return false;
        if (!(flags & FT_SUBGLYPH_FLAG_ARGS_ARE_XY_VALUES)) return false;
        if (flags & (FT_SUBGLYPH_FLAG_SCALE | FT_SUBGLYPH_FLAG_XY_SCALE | FT_SUBGLYPH_FLAG_2X2)) return false;
        parts.push_back(index);
    }
    for (int p : parts)
        if (!plain_offsets(face, p, depth + 1)) return false;
    return true;
}

// FreeType moves an outline so that the xMin of its glyph header lies at the
// left side bearing from 'hmtx'; our reader keeps the file's coordinates.
// Returns that move (lsb - xMin), read from FreeType's copies of the tables.
struct origin_shift {
    bytes hmtx, loca, glyf;
    int metrics = 0, long_loca = 0;
    explicit origin_shift(FT_Face face) {
        hmtx = table(face, TTAG_hmtx);
        loca = table(face, TTAG_loca);
        glyf = table(face, TTAG_glyf);
        metrics = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA))->number_Of_HMetrics;
        long_loca = static_cast<TT_Header*>(FT_Get_Sfnt_Table(face, FT_SFNT_HEAD))->Index_To_Loc_Format;
    }
    static bytes table(FT_Face face, FT_ULong tag) {
        FT_ULong n = 0;
        FT_Load_Sfnt_Table(face, tag, 0, nullptr, &n);
        bytes out(n);
        FT_Load_Sfnt_Table(face, tag, 0, out.data(), &n);
        return out;
    }
    static int s16(const bytes& b, size_t pos) { return int16_t(b.at(pos) << 8 | b.at(pos + 1)); }
    static long u32(const bytes& b, size_t pos) {
        return long(b.at(pos)) << 24 | b.at(pos + 1) << 16 | b.at(pos + 2) << 8 | b.at(pos + 3);
    }
    int operator()(int g) const {
        int lsb = g < metrics ? s16(hmtx, 4 * g + 2) : s16(hmtx, 4 * metrics + 2 * (g - metrics));
        long off = long_loca ? u32(loca, 4 * g) : 2L * uint16_t(s16(loca, 2 * g));
        return lsb - s16(glyf, off + 2);
    }
};

class RealFont : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        data = read_file(GetParam());
        ASSERT_GT(data.size(), 4096u) << GetParam();
    }
    bytes data;
};

TEST_P(RealFont, DirectoryMatchesFreeType) {
    ft_font ft(data);
    ASSERT_TRUE(ft.face);
    ttf_font font;
    ASSERT_EQ(tf_font_open(&font, data.data(), int64_t(data.size())), 1);
    FT_ULong count = 0;
    FT_Sfnt_Table_Info(ft.face, 0, nullptr, &count);
    ASSERT_EQ(font.count, count);
    for (FT_UInt i = 0; i < count; i++) {
        FT_ULong tag, length;
        ASSERT_EQ(FT_Sfnt_Table_Info(ft.face, i, &tag, &length), 0);
        const uint8_t* t = font.tables[i].tag;
        EXPECT_EQ(FT_ULong(t[0]) << 24 | t[1] << 16 | t[2] << 8 | t[3], tag) << i;
        EXPECT_EQ(font.tables[i].length, length) << i;
    }
}

TEST_P(RealFont, CmapMatchesFreeTypeForEveryBmpCode) {
    ft_font ft(data);
    ASSERT_TRUE(ft.face && select_same_charmap(ft.face));
    std::vector<uint16_t> map(65536, 0xAAAA);
    int ok = -1;
    tf_build_cmap(data.data(), int64_t(data.size()), map.data(), &ok);
    ASSERT_EQ(ok, 1);
    int mapped = 0;
    for (FT_ULong c = 0; c < 65536; c++) {
        FT_UInt want = FT_Get_Char_Index(ft.face, c);
        ASSERT_EQ(map[c], want) << "code " << c;
        mapped += want != 0;
    }
    EXPECT_GT(mapped, 100);
}

TEST_P(RealFont, AdvancesMatchFreeType) {
    ft_font ft(data);
    ASSERT_TRUE(ft.face);
    for (int g = 0; g < ft.face->num_glyphs; g++) {
        FT_Fixed want = 0;
        ASSERT_EQ(FT_Get_Advance(ft.face, g, FT_LOAD_NO_SCALE, &want), 0);
        int advance = -1;
        ASSERT_EQ(tf_hmtx(data.data(), int64_t(data.size()), uint16_t(g), &advance), 1) << g;
        ASSERT_EQ(advance, want) << "glyph " << g;
    }
    int advance = -1;
    EXPECT_EQ(tf_hmtx(data.data(), int64_t(data.size()), uint16_t(ft.face->num_glyphs), &advance), 0);
    EXPECT_EQ(advance, 0);
}

TEST_P(RealFont, OutlinesMatchFreeType) {
    ft_font ft(data);
    ASSERT_TRUE(ft.face);
    origin_shift shift(ft.face);
    int simple = 0, composite = 0, skipped = 0;
    for (int g = 0; g < ft.face->num_glyphs; g++) {
        SCOPED_TRACE("glyph " + std::to_string(g));
        outline ours(data, g);
        bool plain = plain_offsets(ft.face, g);
        ASSERT_EQ(FT_Load_Glyph(ft.face, g, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING), 0);
        const FT_Outline& o = ft.face->glyph->outline;
        if (!plain) {
            skipped++;
            continue;
        }
        if (o.n_points == 0) {
            EXPECT_EQ(ours.ok, 0);  // an empty glyph has no outline
            EXPECT_EQ(ours.npts, 0);
            continue;
        }
        ASSERT_EQ(ours.ok, 1);
        (ours.composite ? composite : simple)++;
        ASSERT_EQ(ours.npts, o.n_points);
        ASSERT_EQ(ours.nends, o.n_contours);
        for (int i = 0; i < o.n_contours; i++) ASSERT_EQ(ours.ends[i], o.contours[i]) << "contour " << i;
        int dx = shift(g);
        for (int i = 0; i < o.n_points; i++) {
            ASSERT_EQ(ours.pts[i].x + dx, o.points[i].x) << "point " << i;
            ASSERT_EQ(ours.pts[i].y, o.points[i].y) << "point " << i;
            ASSERT_EQ(ours.pts[i].on_curve, FT_CURVE_TAG(o.tags[i]) == FT_CURVE_TAG_ON) << "point " << i;
        }
    }
    EXPECT_GT(simple, 100);
    // The Liberation fonts build their accented letters from plain offsets.
    if (GetParam().find("Liberation") != std::string::npos) {
        EXPECT_GT(composite, 200);
    }
    RecordProperty("composites_compared", composite);
    RecordProperty("composites_transformed", skipped);
}

INSTANTIATE_TEST_SUITE_P(Fonts, RealFont, testing::ValuesIn(oracle_fonts()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param.substr(info.param.rfind('/') + 1);
                             name = name.substr(0, name.find('.'));
                             for (char& ch : name)
                                 if (!isalnum(uint8_t(ch))) ch = '_';
                             return name;
                         });

// ---------------------------------------------------------------- font images

// Big-endian writer for building font tables.
struct be {
    bytes b;
    be& u8(int v) { return b.push_back(uint8_t(v)), *this; }
    be& u16(int v) { return u8(v >> 8).u8(v); }
    be& u32(uint32_t v) { return u16(int(v >> 16)).u16(int(v & 0xFFFF)); }
    be& raw(const bytes& v) { return b.insert(b.end(), v.begin(), v.end()), *this; }
};

struct table {
    std::string tag;
    bytes data;
};

// A font file: the directory, then each table on a 4-byte boundary.
bytes sfnt(const std::vector<table>& tables, uint32_t signature = 0x00010000) {
    be out;
    out.u32(signature).u16(int(tables.size())).u16(0).u16(0).u16(0);
    uint32_t pos = 12 + 16 * uint32_t(tables.size());
    for (const table& t : tables) {
        for (char c : t.tag) out.u8(c);
        out.u32(0).u32(pos).u32(uint32_t(t.data.size()));
        pos += (uint32_t(t.data.size()) + 3) & ~3u;
    }
    for (const table& t : tables) {
        out.raw(t.data);
        while (out.b.size() % 4) out.u8(0);
    }
    return out.b;
}

struct pt {
    int x, y;
    bool on;
};
using contour = std::vector<pt>;

// A simple glyph with 16-bit deltas and one flag per point.
bytes simple_glyph(const std::vector<contour>& contours) {
    be g;
    g.u16(int(contours.size())).u16(0).u16(0).u16(0).u16(0);
    int end = -1;
    for (const contour& c : contours) g.u16(end += int(c.size()));
    g.u16(0);  // no instructions
    for (const contour& c : contours)
        for (const pt& p : c) g.u8(p.on ? 1 : 0);
    for (int axis = 0, last = 0; axis < 2; axis++, last = 0)
        for (const contour& c : contours)
            for (const pt& p : c) {
                int v = axis ? p.y : p.x;
                g.u16(v - last);
                last = v;
            }
    return g.b;
}

struct component {
    int glyph;
    int dx, dy;
    bool words = true;  // 16-bit arguments
    int transform = 0;  // 8 scale, 64 x/y scales, 128 2x2 matrix
    bool more = true;   // more components follow (set false to end early)
};

bytes composite_glyph(const std::vector<component>& parts, int contours = -1) {
    be g;
    g.u16(contours).u16(0).u16(0).u16(0).u16(0);
    for (size_t i = 0; i < parts.size(); i++) {
        const component& c = parts[i];
        bool more = c.more && i + 1 < parts.size();
        g.u16((c.words ? 1 : 0) | 2 | (more ? 32 : 0) | c.transform).u16(c.glyph);
        if (c.words)
            g.u16(c.dx).u16(c.dy);
        else
            g.u8(c.dx).u8(c.dy);
        int skip = c.transform & 8 ? 2 : c.transform & 64 ? 4 : c.transform & 128 ? 8 : 0;
        for (int k = 0; k < skip; k += 2) g.u16(0x4000);  // 1.0 in 2.14, not applied
    }
    return g.b;
}

struct font_opts {
    bool long_loca = true;
    int hmetrics = -1;  // numberOfHMetrics; -1: one per glyph
    bool hhea = true, loca = true, head = true, maxp = true;
    int num_glyphs = -1;  // as stored in 'maxp'; -1: the real count
};

// A font of the given glyphs; glyph i has advance 100 * (i + 1).
bytes glyph_font(const std::vector<bytes>& glyphs, const font_opts& o = {}) {
    be loca, glyf, hmtx;
    for (const bytes& g : glyphs) {
        o.long_loca ? loca.u32(uint32_t(glyf.b.size())) : loca.u16(int(glyf.b.size() / 2));
        glyf.raw(g);
        if (!o.long_loca && glyf.b.size() % 2) glyf.u8(0);
    }
    o.long_loca ? loca.u32(uint32_t(glyf.b.size())) : loca.u16(int(glyf.b.size() / 2));
    for (size_t i = 0; i < glyphs.size(); i++) hmtx.u16(int(100 * (i + 1))).u16(0);
    be head;
    for (int i = 0; i < 54; i += 2) head.u16(i == 18 ? 2048 : i == 50 ? (o.long_loca ? 1 : 0) : 0);
    be maxp;
    maxp.u32(0x00005000).u16(o.num_glyphs >= 0 ? o.num_glyphs : int(glyphs.size()));
    be hhea;
    for (int i = 0; i < 36; i += 2) hhea.u16(i == 34 ? (o.hmetrics >= 0 ? o.hmetrics : int(glyphs.size())) : 0);
    std::vector<table> t;
    t.push_back({"glyf", glyf.b});
    if (o.head) t.push_back({"head", head.b});
    if (o.hhea) t.push_back({"hhea", hhea.b});
    t.push_back({"hmtx", hmtx.b});
    if (o.loca) t.push_back({"loca", loca.b});
    if (o.maxp) t.push_back({"maxp", maxp.b});
    return sfnt(t);
}

const contour kSquare = {{0, 0, true}, {500, 0, true}, {500, 700, true}, {0, 700, true}};
const contour kAccent = {{100, 800, true}, {300, 800, true}, {200, 950, false}};

// ---------------------------------------------------------------- cmap

struct cmap_record {
    int platform, encoding;
    bytes subtable;
    bool past_end = false;  // subtable offset at the table's length
};

bytes cmap_table(const std::vector<cmap_record>& records) {
    be t;
    t.u16(0).u16(int(records.size()));
    uint32_t pos = 4 + 8 * uint32_t(records.size());
    size_t total = pos;
    for (const cmap_record& r : records) total += r.subtable.size();
    for (const cmap_record& r : records) {
        t.u16(r.platform).u16(r.encoding).u32(r.past_end ? uint32_t(total) : pos);
        pos += uint32_t(r.subtable.size());
    }
    for (const cmap_record& r : records) t.raw(r.subtable);
    return t.b;
}

bytes format0(int code, int glyph) {
    be t;
    t.u16(0).u16(262).u16(0);
    for (int c = 0; c < 256; c++) t.u8(c == code ? glyph : 0);
    return t.b;
}

struct seg4 {
    int start, end, delta;
    std::vector<int> ids = {};  // glyph array entries; empty: idRangeOffset 0
    int range_offset = -1;      // explicit idRangeOffset instead of the ids
};

bytes format4(const std::vector<seg4>& segs, int seg_count_x2 = -1) {
    int n = int(segs.size());
    be t;
    t.u16(4).u16(0).u16(0).u16(seg_count_x2 >= 0 ? seg_count_x2 : 2 * n).u16(0).u16(0).u16(0);
    for (const seg4& s : segs) t.u16(s.end);
    t.u16(0);
    for (const seg4& s : segs) t.u16(s.start);
    for (const seg4& s : segs) t.u16(s.delta);
    int array_pos = 0;
    for (int i = 0; i < n; i++) {
        const seg4& s = segs[i];
        if (s.range_offset >= 0)
            t.u16(s.range_offset);
        else
            t.u16(s.ids.empty() ? 0 : 2 * (n - i) + 2 * array_pos);
        array_pos += int(s.ids.size());
    }
    for (const seg4& s : segs)
        for (int id : s.ids) t.u16(id);
    return t.b;
}

bytes format6(int first, const std::vector<int>& ids) {
    be t;
    t.u16(6).u16(int(10 + 2 * ids.size())).u16(0).u16(first).u16(int(ids.size()));
    for (int id : ids) t.u16(id);
    return t.b;
}

struct group12 {
    uint32_t start, end, glyph;
};

bytes format12(const std::vector<group12>& groups, int claimed = -1) {
    be t;
    t.u16(12).u16(0).u32(uint32_t(16 + 12 * groups.size())).u32(0);
    t.u32(claimed >= 0 ? uint32_t(claimed) : uint32_t(groups.size()));
    for (const group12& g : groups) t.u32(g.start).u32(g.end).u32(g.glyph);
    return t.b;
}

// A subtable of the given format mapping 'A' to glyph.
bytes maps_a(int format, int glyph) {
    switch (format) {
    case 0: return format0('A', glyph);
    case 4: return format4({{'A', 'A', glyph - 'A'}, {0xFFFF, 0xFFFF, 1}});
    case 6: return format6('A', {glyph});
    case 12: return format12({{'A', 'A', uint32_t(glyph)}});
    default: return be().u16(format).u16(0).u16(0).b;  // a format the reader skips
    }
}

std::vector<uint16_t> build_map(const bytes& font, int* ok) {
    std::vector<uint16_t> map(65536, 0xAAAA);
    tf_build_cmap(font.data(), int64_t(font.size()), map.data(), ok);
    return map;
}

bytes cmap_font(const bytes& cmap) { return sfnt({{"cmap", cmap}}); }

TEST(Cmap, ChoosesSubtableByPriorityThenOrder) {
    struct rec {
        int platform, encoding, format;
        bool past_end;
    };
    struct row {
        const char* name;
        std::vector<rec> records;  // record i maps 'A' to glyph 10 + i
        int ok, glyph;
    } rows[] = {
        // Windows Unicode BMP outranks a Macintosh Roman table listed first
        {"mac-then-windows", {{1, 0, 0, false}, {3, 1, 4, false}}, 1, 11},
        // two priority-0 records: the first one is read
        {"two-unranked", {{1, 0, 0, false}, {2, 1, 4, false}}, 1, 10},
        // (0,3) and (3,10) rank equal: the first one is read
        {"equal-rank", {{0, 3, 4, false}, {3, 10, 12, false}}, 1, 10},
        // Unicode full repertoire outranks Windows full repertoire
        {"full-repertoire", {{3, 10, 12, false}, {0, 4, 12, false}}, 1, 11},
        // a (3,1) record of an unread format is no candidate
        {"unread-format", {{3, 1, 2, false}, {0, 3, 4, false}}, 1, 11},
        // format 6 is read
        {"format6", {{3, 1, 6, false}, {0, 4, 4, false}}, 1, 10},
        // a subtable offset at the end of 'cmap' is no candidate
        {"offset-past-table", {{3, 1, 4, true}, {1, 0, 0, false}}, 1, 11},
        // no candidate at all: nothing is read
        {"none", {{3, 1, 2, false}, {3, 1, 4, true}}, 0, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<cmap_record> recs;
        for (size_t i = 0; i < r.records.size(); i++) {
            const rec& x = r.records[i];
            recs.push_back({x.platform, x.encoding, maps_a(x.format, int(10 + i)), x.past_end});
        }
        int ok = -1;
        auto map = build_map(cmap_font(cmap_table(recs)), &ok);
        EXPECT_EQ(ok, r.ok);
        EXPECT_EQ(map['A'], r.glyph);
        EXPECT_EQ(map['B'], 0);
    }
}

struct probe {
    int code, glyph;
};

void expect_map(const bytes& subtable, const std::vector<probe>& probes, int ok_want = 1) {
    int ok = -1;
    auto map = build_map(cmap_font(cmap_table({{3, 1, subtable}})), &ok);
    EXPECT_EQ(ok, ok_want);
    for (const probe& p : probes) EXPECT_EQ(map[p.code], p.glyph) << "code " << p.code;
}

TEST(Cmap, Format4Segments) {
    std::vector<seg4> many(4097, seg4{2, 1, 0});  // start above end: skipped
    many.back() = {'A', 'A', 1};
    std::vector<seg4> fewer(many.begin() + 1, many.end());
    struct row {
        const char* name;
        bytes sub;
        std::vector<probe> probes;
    } rows[] = {
        // idDelta -29 over 0x20..0x7E: 'A' is glyph 36
        {"delta", format4({{0x20, 0x7E, -29}, {0xFFFF, 0xFFFF, 1}}), {{'A', 36}, {0x20, 3}, {0x7F, 0}, {0x1F, 0}}},
        // a segment of 4097 codes is read, one of 4098 codes is skipped whole
        {"4096-rule", format4({{0x1000, 0x2000, 1}, {0x3000, 0x4001, 1}, {0xFFFF, 0xFFFF, 1}}),
         {{0x1000, 0x1001}, {0x2000, 0x2001}, {0x3000, 0}, {0x4001, 0}}},
        // a segment whose start exceeds its end is skipped; the next is read
        {"start-above-end", format4({{0x50, 0x40, 1}, {0x60, 0x60, 1}, {0xFFFF, 0xFFFF, 1}}),
         {{0x40, 0}, {0x50, 0}, {0x60, 0x61}}},
        // glyph array entries take idDelta; an entry of 0 stays unmapped
        {"glyph-array", format4({{'A', 'C', 2, {5, 0, 7}}, {0xFFFF, 0xFFFF, 1}}), {{'A', 7}, {'B', 0}, {'C', 9}}},
        // an idRangeOffset pointing past the table maps nothing
        {"array-past-table", format4({{'A', 'C', 0, {}, 0xFFFE}, {0xFFFF, 0xFFFF, 1}}), {{'A', 0}, {'C', 0}}},
        // glyph ids wrap modulo 65536
        {"delta-wraps", format4({{0x10, 0x10, 0xFFF5}, {0xFFFF, 0xFFFF, 1}}), {{0x10, 5}}},
        // later segments overwrite earlier ones
        {"overlap", format4({{'A', 'B', 1}, {'B', 'B', 10}, {0xFFFF, 0xFFFF, 1}}), {{'A', 'B'}, {'B', 'L'}}},
        // nothing after the segment that ends at 0xFFFF is read
        {"ends-at-ffff", format4({{0xFFFF, 0xFFFF, 2}, {'A', 'A', 1}}), {{0xFFFF, 1}, {'A', 0}}},
        // no segments: an empty map that counts as read
        {"no-segments", format4({}), {{0, 0}, {'A', 0}}},
        // segCountX2 above 8193: only the first 4096 segments are examined
        {"4097-segments", format4(many), {{'A', 0}}},
        {"4096-segments", format4(fewer), {{'A', 'B'}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        expect_map(r.sub, r.probes);
    }
}

TEST(Cmap, Format12Format6Format0) {
    std::vector<group12> many(16385, group12{2, 1, 0});  // end below start: skipped
    many.back() = {'A', 'A', 7};
    bytes cut = format0('A', 9);
    cut.resize(6 + 'A');  // the table ends before 'A'
    struct row {
        const char* name;
        bytes sub;
        std::vector<probe> probes;
    } rows[] = {
        // a group reaching past 0xFFFF fills the map up to 0xFFFF only
        {"past-bmp", format12({{0xFFF0, 0x10005, 100}}), {{0xFFF0, 100}, {0xFFFF, 115}, {0, 0}}},
        // a group of 4098 codes is skipped, one of 4097 is read
        {"4096-rule", format12({{0x100, 0x1101, 1}, {0x2000, 0x3000, 1}}),
         {{0x100, 0}, {0x1101, 0}, {0x2000, 1}, {0x3000, 0x1001}}},
        // glyph ids wrap modulo 65536
        {"glyph-wraps", format12({{'A', 'B', 0xFFFF}}), {{'A', 0xFFFF}, {'B', 0}}},
        // groups claimed but past the end of the table are not read
        {"claimed-past-end", format12({{'A', 'A', 5}}, 3), {{'A', 5}}},
        // at most 16384 groups are read
        {"16385-groups", format12(many), {{'A', 0}}},
        // format 6: a glyph array from firstCode
        {"format6", format6('A', {5, 0, 7}), {{'@', 0}, {'A', 5}, {'B', 0}, {'C', 7}, {'D', 0}}},
        // format 6 codes stop at 0xFFFF
        {"format6-top", format6(0xFFFE, {3, 4, 5, 6}), {{0xFFFE, 3}, {0xFFFF, 4}, {0, 0}, {1, 0}}},
        // format 0: one byte per code below 256
        {"format0", format0('A', 9), {{'A', 9}, {'B', 0}}},
        // format 0 entries past the table are dropped
        {"format0-cut", cut, {{'A', 0}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        expect_map(r.sub, r.probes);
    }
}

TEST(Cmap, DamagedTables) {
    bytes good = cmap_font(cmap_table({{3, 1, maps_a(4, 36)}}));
    bytes past_end = good;
    past_end[12 + 12 + 3] += 1;  // 'cmap' length one byte past the data
    bytes no_records = cmap_font(be().u16(0).u16(0).b);
    struct row {
        const char* name;
        bytes font;
        int ok;
    } rows[] = {
        {"good", good, 1},                       // control
        {"table-past-end", past_end, 0},         // offset + length beyond the data
        {"no-records", no_records, 0},           // numTables 0
        {"no-cmap", sfnt({{"head", bytes(54)}}), 0},  // no 'cmap' table
        {"too-short", bytes(good.begin(), good.begin() + 11), 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        int ok = -1;
        auto map = build_map(r.font, &ok);
        EXPECT_EQ(ok, r.ok);
        EXPECT_EQ(map['A'], r.ok ? 36 : 0);
        EXPECT_EQ(map[0xFFFF], 0);
    }
}

// ---------------------------------------------------------------- directory

TEST(Directory, SignaturesAndBounds) {
    bytes font = glyph_font({simple_glyph({kSquare})});
    bytes many;  // 70 entries: only the first 64 are read
    {
        std::vector<table> t;
        for (int i = 0; i < 70; i++) t.push_back({"xx" + std::to_string(10 + i), bytes(4)});
        many = sfnt(t);
    }
    auto with_sig = [&](uint32_t sig) {
        bytes b = font;
        b[0] = uint8_t(sig >> 24), b[1] = uint8_t(sig >> 16), b[2] = uint8_t(sig >> 8), b[3] = uint8_t(sig);
        return b;
    };
    struct row {
        const char* name;
        bytes data;
        int ok, count;
    } rows[] = {
        {"truetype", font, 1, 6},                       // 00 01 00 00
        {"true", with_sig(0x74727565), 1, 6},           // Apple 'true'
        {"otto", with_sig(0x4F54544F), 0, 0},           // CFF outlines are not read
        {"short", bytes(font.begin(), font.begin() + 11), 0, 0},
        {"directory-cut", bytes(font.begin(), font.begin() + 12 + 16 * 6 - 1), 0, 0},
        {"count-limited", many, 1, 64},
        {"count-limited-cut", bytes(many.begin(), many.begin() + 12 + 16 * 64), 1, 64},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        ttf_font f;
        f.count = 999;
        EXPECT_EQ(tf_font_open(&f, r.data.data(), int64_t(r.data.size())), r.ok);
        if (r.ok) {
            EXPECT_EQ(f.count, r.count);
        }
    }
    ttf_font f;
    ASSERT_EQ(tf_font_open(&f, font.data(), int64_t(font.size())), 1);
    EXPECT_EQ(std::memcmp(f.tables[0].tag, "glyf", 4), 0);
    EXPECT_EQ(f.tables[0].offset, 12u + 16 * 6);
    EXPECT_EQ(f.tables[0].length, 2u * 5 + 2 + 2 + 4 + 16);
}

// A collection header read as a directory names no table the reader uses.
TEST(Directory, CollectionHasNoUsableTables) {
    bytes font = read_file(std::string(SORVANE_SOURCE_DIR) + "/src/text/LiberationSans-Regular.ttf");
    ASSERT_GT(font.size(), 4096u);
    int count = font[4] << 8 | font[5];
    for (int i = 0; i < count; i++) {  // table offsets move by the 16-byte header
        uint8_t* e = font.data() + 12 + 16 * i + 8;
        uint32_t off = uint32_t(e[0]) << 24 | e[1] << 16 | e[2] << 8 | e[3];
        off += 16;
        e[0] = uint8_t(off >> 24), e[1] = uint8_t(off >> 16), e[2] = uint8_t(off >> 8), e[3] = uint8_t(off);
    }
    bytes ttc = be().u32(0x74746366).u32(0x00010000).u32(1).u32(16).raw(font).b;
    ft_font ft(ttc);
    ASSERT_TRUE(ft.face);  // a real collection
    EXPECT_GT(FT_Get_Char_Index(ft.face, 'A'), 0u);

    ttf_font f;
    EXPECT_EQ(tf_font_open(&f, ttc.data(), int64_t(ttc.size())), 1);
    int ok = -1;
    auto map = build_map(ttc, &ok);
    EXPECT_EQ(ok, 0);
    int advance = -1;
    EXPECT_EQ(tf_hmtx(ttc.data(), int64_t(ttc.size()), 36, &advance), 0);
    EXPECT_EQ(outline(ttc, 36).ok, 0);
}

// ---------------------------------------------------------------- hmtx

TEST(Hmtx, Advances) {
    std::vector<bytes> glyphs(6, simple_glyph({kSquare}));
    struct row {
        const char* name;
        font_opts opts;
        int glyph, ok, advance;
    } rows[] = {
        {"own-metric", {}, 2, 1, 300},
        // glyphs past numberOfHMetrics share the last full metric
        {"shared", {.hmetrics = 2}, 4, 1, 200},
        {"shared-first", {.hmetrics = 1}, 5, 1, 100},
        // numberOfHMetrics 0, or no 'hhea': the glyph id is the index
        {"no-hmetrics", {.hmetrics = 0}, 4, 1, 500},
        {"no-hhea", {.hhea = false}, 4, 1, 500},
        // glyph ids from numGlyphs on have no advance
        {"past-num-glyphs", {.num_glyphs = 3}, 3, 0, 0},
        // 'loca' and 'head' are required though not read
        {"no-loca", {.loca = false}, 1, 0, 0},
        {"no-head", {.head = false}, 1, 0, 0},
        {"no-maxp", {.maxp = false}, 1, 0, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        bytes font = glyph_font(glyphs, r.opts);
        int advance = -1;
        EXPECT_EQ(tf_hmtx(font.data(), int64_t(font.size()), uint16_t(r.glyph), &advance), r.ok);
        EXPECT_EQ(advance, r.advance);
    }
    // An entry running past the end of the data: 'hmtx' made the last table.
    bytes head54(54), maxp = be().u32(0x5000).u16(4).b, hmtx = be().u16(100).u16(0).u16(200).u16(0).b;
    bytes font = sfnt({{"head", head54}, {"loca", bytes(4)}, {"maxp", maxp}, {"hmtx", hmtx}});
    int advance = -1;
    EXPECT_EQ(tf_hmtx(font.data(), int64_t(font.size()), 1, &advance), 1);
    EXPECT_EQ(advance, 200);
    EXPECT_EQ(tf_hmtx(font.data(), int64_t(font.size()), 2, &advance), 0);
    EXPECT_EQ(tf_hmtx(font.data(), int64_t(font.size()) - 1, 1, &advance), 0);
    EXPECT_EQ(advance, 0);
}

// Liberation Mono keeps four full metrics; every later glyph has the fourth.
TEST(Hmtx, MonoSharesItsLastMetric) {
    bytes font = read_file(std::string(SORVANE_SOURCE_DIR) + "/src/text/LiberationMono-Regular.ttf");
    ft_font ft(font);
    ASSERT_TRUE(ft.face);
    auto* hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(ft.face, FT_SFNT_HHEA));
    ASSERT_EQ(hhea->number_Of_HMetrics, 4);
    int last = -1;
    ASSERT_EQ(tf_hmtx(font.data(), int64_t(font.size()), 3, &last), 1);
    EXPECT_GT(last, 0);
    for (int g = 4; g < ft.face->num_glyphs; g++) {
        int advance = -1;
        ASSERT_EQ(tf_hmtx(font.data(), int64_t(font.size()), uint16_t(g), &advance), 1);
        ASSERT_EQ(advance, last) << g;
    }
}

// The space has equal 'loca' entries: no outline, a normal advance.
TEST(Glyf, SpaceHasAdvanceButNoOutline) {
    bytes font = read_file(std::string(SORVANE_SOURCE_DIR) + "/src/text/LiberationSans-Regular.ttf");
    int ok = 0;
    auto map = build_map(font, &ok);
    ASSERT_NE(map[' '], 0);
    outline o(font, map[' ']);
    EXPECT_EQ(o.ok, 0);
    EXPECT_EQ(o.pts, nullptr);
    EXPECT_EQ(o.ends, nullptr);
    int advance = 0;
    EXPECT_EQ(tf_hmtx(font.data(), int64_t(font.size()), map[' '], &advance), 1);
    EXPECT_EQ(advance, 569);
}

// ---------------------------------------------------------------- glyf

void expect_points(const outline& o, const std::vector<contour>& want) {
    size_t i = 0, c = 0;
    for (const contour& k : want) {
        for (const pt& p : k) {
            ASSERT_LT(int(i), o.npts);
            EXPECT_EQ(o.pts[i].x, p.x) << "point " << i;
            EXPECT_EQ(o.pts[i].y, p.y) << "point " << i;
            EXPECT_EQ(o.pts[i].on_curve, p.on ? 1 : 0) << "point " << i;
            i++;
        }
        ASSERT_LT(int(c), o.nends);
        EXPECT_EQ(o.ends[c], i - 1) << "contour " << c;
        c++;
    }
    EXPECT_EQ(o.npts, int(i));
    EXPECT_EQ(o.nends, int(c));
}

contour shifted(const contour& k, int dx, int dy) {
    contour out = k;
    for (pt& p : out) p.x += dx, p.y += dy;
    return out;
}

// A glyph whose flags use repeats and one-byte deltas of both signs:
// (10, 20) on, (5, 20) off, (0, 20) off, (0, -280) on.
const bytes kPackedGlyph = be()
                               .u16(1).u16(0).u16(0).u16(0).u16(0)
                               .u16(3)         // one contour, points 0..3
                               .u16(2).u8(0).u8(0)  // two bytes of instructions
                               .u8(0x37)       // on, x and y one positive byte
                               .u8(0x2A).u8(1) // twice: off, x one negative byte, y same
                               .u8(0x11)       // on, x same, y a 16-bit delta
                               .u8(10).u8(5).u8(5)  // x bytes
                               .u8(20).u16(-300)    // y bytes
                               .b;

TEST(Glyf, SimpleAndCompositeOutlines) {
    struct row {
        const char* name;
        std::vector<bytes> glyphs;  // the last glyph is outlined
        font_opts opts;
        int composite;
        std::vector<contour> want;
    } rows[] = {
        {"simple", {simple_glyph({kSquare, kAccent})}, {}, 0, {kSquare, kAccent}},
        {"short-loca", {bytes(6), simple_glyph({kAccent})}, {.long_loca = false}, 0, {kAccent}},
        {"packed-flags", {kPackedGlyph}, {}, 0, {{{10, 20, true}, {5, 20, false}, {0, 20, false}, {0, -280, true}}}},
        // base letter and accent: the accent's points move by its offset
        {"accent",
         {simple_glyph({kSquare}), simple_glyph({kAccent}), composite_glyph({{0, 0, 0}, {1, 120, -300}})},
         {},
         1,
         {kSquare, shifted(kAccent, 120, -300)}},
        // byte arguments are signed; a scale and a matrix are skipped, not applied
        {"byte-args-and-transforms",
         {simple_glyph({kSquare}), simple_glyph({kAccent}),
          composite_glyph({{0, 5, -7, false, 8}, {1, -128, 127, false, 128}, {0, 1, 1, true, 64}})},
         {},
         1,
         {shifted(kSquare, 5, -7), shifted(kAccent, -128, 127), shifted(kSquare, 1, 1)}},
        // offsets of nested composites add up
        {"nested",
         {simple_glyph({kAccent}), composite_glyph({{0, 10, 20}}), composite_glyph({{1, 100, 200}, {0, 0, 0}})},
         {},
         1,
         {shifted(kAccent, 110, 220), kAccent}},
        // the list ends with a component whose "more" flag is clear
        {"more-clear",
         {simple_glyph({kSquare}), simple_glyph({kAccent}),
          composite_glyph({{0, 0, 0, true, 0, false}, {1, 0, 0}})},
         {},
         1,
         {kSquare}},
        // components that are empty or past numGlyphs add nothing
        {"failed-components",
         {simple_glyph({kSquare}), bytes(), composite_glyph({{1, 0, 0}, {7, 0, 0}, {0, 3, 4}})},
         {},
         1,
         {shifted(kSquare, 3, 4)}},
        // numberOfContours 0xFFFF is negative: a composite
        {"contours-ffff", {simple_glyph({kAccent}), composite_glyph({{0, 1, 2}}, 0xFFFF)}, {}, 1,
         {shifted(kAccent, 1, 2)}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        bytes font = glyph_font(r.glyphs, r.opts);
        outline o(font, int(r.glyphs.size()) - 1);
        ASSERT_EQ(o.ok, 1);
        EXPECT_EQ(o.composite, r.composite);
        expect_points(o, r.want);
    }
}

// FreeType places plain-offset components the same way.
TEST(Glyf, AccentCompositeMatchesFreeType) {
    bytes font = glyph_font(
        {simple_glyph({kSquare}), simple_glyph({kAccent}), composite_glyph({{0, 0, 0}, {1, 120, -300, false}})});
    ft_font ft(font);
    ASSERT_TRUE(ft.face);
    ASSERT_EQ(FT_Load_Glyph(ft.face, 2, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING), 0);
    const FT_Outline& want = ft.face->glyph->outline;
    outline o(font, 2);
    ASSERT_EQ(o.ok, 1);
    ASSERT_EQ(o.npts, want.n_points);
    ASSERT_EQ(o.nends, want.n_contours);
    for (int i = 0; i < o.npts; i++) {
        EXPECT_EQ(o.pts[i].x, want.points[i].x) << i;
        EXPECT_EQ(o.pts[i].y, want.points[i].y) << i;
    }
}

// Patches the 16-bit value at pos of a glyph.
bytes patch16(bytes g, size_t pos, int v) {
    g.at(pos) = uint8_t(v >> 8);
    g.at(pos + 1) = uint8_t(v);
    return g;
}

TEST(Glyf, DamagedGlyphsFail) {
    bytes square = simple_glyph({kSquare});  // 10 + 2 + 2 + 4 flags + 16 coordinates
    bytes triangle = simple_glyph({kAccent});
    bytes repeat_cut = square;  // flags: on, on, on repeated, then the glyph ends
    repeat_cut.resize(17);
    repeat_cut[14] = repeat_cut[15] = 1;
    repeat_cut[16] = 9;
    struct row {
        const char* name;
        bytes glyph;
    } rows[] = {
        {"15-bytes", bytes(square.begin(), square.begin() + 15)},
        {"no-contours", patch16(square, 0, 0)},
        {"instructions-32768", patch16(square, 12, 0x8000)},
        {"instructions-past-glyph", patch16(square, 12, 21)},
        {"flags-run-out", patch16(square, 10, 40)},             // 41 points claimed
        {"repeat-count-missing", repeat_cut},
        {"coordinates-cut", bytes(square.begin(), square.end() - 1)},
        {"composite-of-nothing", composite_glyph({{5, 0, 0}, {6, 0, 0}})},
        {"composite-args-cut", be().u16(-1).u16(0).u16(0).u16(0).u16(0).u16(1).u16(0).u16(0).b},  // words need 8 bytes
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        bytes font = glyph_font({triangle, r.glyph});
        outline o(font, 1);
        EXPECT_EQ(o.ok, 0);
        EXPECT_EQ(o.pts, nullptr);
        EXPECT_EQ(o.ends, nullptr);
        EXPECT_EQ(o.npts + o.nends + o.composite, 0);
    }
}

// Edits the 32-bit word at pos of a font file.
bytes patch32(bytes b, size_t pos, uint32_t v) {
    for (int i = 0; i < 4; i++) b.at(pos + i) = uint8_t(v >> (24 - 8 * i));
    return b;
}

// Position of a table's directory entry in a glyph_font without 'cmap'.
size_t entry(const char* tag) {
    static const char* order[] = {"glyf", "head", "hhea", "hmtx", "loca", "maxp"};
    for (size_t i = 0; i < 6; i++)
        if (!std::strcmp(order[i], tag)) return 12 + 16 * i;
    return 0;
}

uint32_t offset_of(const bytes& font, const char* tag) {
    const uint8_t* e = font.data() + entry(tag) + 8;
    return uint32_t(e[0]) << 24 | e[1] << 16 | e[2] << 8 | e[3];
}

TEST(Glyf, DamagedFontsFail) {
    bytes font = glyph_font({simple_glyph({kSquare}), simple_glyph({kAccent})});
    uint32_t loca = offset_of(font, "loca");
    bytes short_loca = glyph_font({simple_glyph({kSquare}), simple_glyph({kAccent})}, {.long_loca = false});
    struct row {
        const char* name;
        bytes font;
        int glyph;
    } rows[] = {
        {"glyph-past-num-glyphs", font, 2},
        {"num-glyphs-0", glyph_font({simple_glyph({kSquare})}, {.num_glyphs = 0}), 0},
        {"no-head", glyph_font({simple_glyph({kSquare})}, {.head = false}), 0},
        {"no-maxp", glyph_font({simple_glyph({kSquare})}, {.maxp = false}), 0},
        {"no-loca", glyph_font({simple_glyph({kSquare})}, {.loca = false}), 0},
        // 'glyf' offset far past the end of the data
        {"glyf-past-end", patch32(font, entry("glyf") + 8, 0xFFFFFF00), 0},
        // 'loca' offset past the end: its entries are out of the data
        {"loca-past-end", patch32(font, entry("loca") + 8, uint32_t(font.size()) - 4), 1},
        // loca going backwards: entry 1 below entry 0
        {"loca-backwards", patch32(font, loca + 8, 4), 1},
        // the glyph's end entry past the end of the data
        {"glyph-past-end", patch32(font, loca + 8, 0x7FFFFFF0), 1},
        // short loca entries are doubled: an end entry of 0xFFFF lies past the data
        {"short-loca-past-end", patch16(short_loca, offset_of(short_loca, "loca") + 4, 0xFFFF), 1},
        {"directory-cut", bytes(font.begin(), font.begin() + 40), 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        outline o(r.font, r.glyph);
        EXPECT_EQ(o.ok, 0);
        EXPECT_EQ(o.pts, nullptr);
        EXPECT_EQ(o.npts + o.nends, 0);
    }
    EXPECT_EQ(outline(font, 1).ok, 1);  // the undamaged font
    EXPECT_EQ(outline(short_loca, 1).ok, 1);
}

// A contour whose last end index is 0xFFFF: 65536 points, all at the origin,
// from 256 repeated flags.
bytes ffff_points_glyph() {
    be g;
    g.u16(1).u16(0).u16(0).u16(0).u16(0).u16(0xFFFF).u16(0);
    for (int i = 0; i < 256; i++) g.u8(0x31 | 8).u8(255);  // on, x and y same
    return g.b;
}

TEST(Glyf, HostileComposites) {
    bytes square = simple_glyph({kSquare}), triangle = simple_glyph({kAccent});
    std::vector<component> bomb(2000, component{2, 1, 1});
    bytes many_contours = be().u16(30000).u16(0).u16(0).u16(0).u16(0).raw(bytes(60000, 0)).u16(0).u8(0x31).b;
    struct row {
        const char* name;
        std::vector<bytes> glyphs;  // the last glyph is outlined
        int ok, npts, nends;
    } rows[] = {
        // a composite that includes itself stops 16 levels down: the square
        // is added once per level
        {"includes-itself", {square, triangle, composite_glyph({{2, 0, 0}, {0, 0, 0}})}, 1, 16 * 4, 16},
        // two composites including each other
        {"mutual", {square, triangle, composite_glyph({{3, 0, 0}, {0, 0, 0}}), composite_glyph({{2, 0, 0}, {1, 0, 0}})},
         1, 16 * 4 / 2 + 16 * 3 / 2, 16},
        // nothing but itself: no points at any level
        {"only-itself", {square, triangle, composite_glyph({{2, 0, 0}})}, 0, 0, 0},
        // 2000 references to itself at every level end within the component budget
        {"fan-out", {square, triangle, composite_glyph(bomb)}, 0, 0, 0},
        // 65536 points in one glyph are an outline
        {"ffff-end-index", {ffff_points_glyph()}, 1, 65536, 1},
        // a composite holds at most 65536 points: the triangle no longer fits
        {"point-cap", {ffff_points_glyph(), triangle, composite_glyph({{0, 0, 0}, {1, 0, 0}})}, 1, 65536, 1},
        {"point-cap-after",
         {ffff_points_glyph(), triangle, composite_glyph({{1, 0, 0}, {0, 0, 0}, {1, 5, 5}})},
         1, 6, 2},
        // and at most 65536 contours
        {"contour-cap", {many_contours, composite_glyph({{0, 0, 0}, {0, 0, 0}, {0, 0, 0}})}, 1, 2, 60000},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        bytes font = glyph_font(r.glyphs);
        outline o(font, int(r.glyphs.size()) - 1);
        EXPECT_EQ(o.ok, r.ok);
        EXPECT_EQ(o.npts, r.npts);
        EXPECT_EQ(o.nends, r.nends);
        for (int i = 1; i < o.nends; i++) ASSERT_GE(o.ends[i], o.ends[i - 1]) << "end index wrapped";
    }
}

// ---------------------------------------------------------------- segments

struct seg_want {
    double x0, y0, x3, y3;
    bool curve;
    pt2 c = {0, 0};  // quadratic control point of a curve
};

TEST(Segments, QuadraticsBecomeExactCubics) {
    const double k = 0.6666666666666666;
    struct row {
        const char* name;
        std::vector<glyph_pt> pts;
        std::vector<uint16_t> ends;
        std::vector<seg_want> want;
    } rows[] = {
        // four corners: four lines, the last closing the contour
        {"square", {{0, 0, 1}, {10, 0, 1}, {10, 10, 1}, {0, 10, 1}}, {3},
         {{0, 0, 10, 0, false}, {10, 0, 10, 10, false}, {10, 10, 0, 10, false}, {0, 10, 0, 0, false}}},
        // only control points: the walk starts at the midpoint of the last and
        // first points and passes through the midpoints of neighbours
        {"four-off-curve", {{0, 0, 0}, {100, 0, 0}, {100, 100, 0}, {0, 100, 0}}, {3},
         {{0, 50, 50, 0, true, {0, 0}},
          {50, 0, 100, 50, true, {100, 0}},
          {100, 50, 50, 100, true, {100, 100}},
          {50, 100, 0, 50, true, {0, 100}}}},
        // the walk starts at the first on-curve point
        {"off-first", {{0, 10, 0}, {0, 0, 1}, {10, 0, 1}}, {2},
         {{0, 0, 10, 0, false}, {10, 0, 0, 0, true, {0, 10}}}},
        // repeated points emit nothing, a lone point emits nothing
        {"repeats", {{0, 0, 1}, {0, 0, 1}, {5, 0, 1}, {5, 0, 1}, {7, 7, 1}}, {3, 4},
         {{0, 0, 5, 0, false}, {5, 0, 0, 0, false}}},
        // a curve back to its own start is dropped with its control point
        {"loop", {{0, 0, 1}, {9, 9, 0}}, {1}, {}},
        // an end index going backwards takes no points; one past the points is cut
        {"ends", {{0, 0, 1}, {4, 0, 1}, {4, 4, 1}, {8, 8, 1}, {9, 8, 1}}, {2, 1, 900},
         {{0, 0, 4, 0, false}, {4, 0, 4, 4, false}, {4, 4, 0, 0, false}, {8, 8, 9, 8, false}, {9, 8, 8, 8, false}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        path_seg segs[512];
        int n = tf_outline_segs(r.pts.data(), int(r.pts.size()), r.ends.data(), int(r.ends.size()), segs);
        ASSERT_EQ(n, int(r.want.size()));
        for (int i = 0; i < n; i++) {
            SCOPED_TRACE("segment " + std::to_string(i));
            const seg_want& w = r.want[i];
            const path_seg& s = segs[i];
            EXPECT_EQ(s.p0.x, w.x0);
            EXPECT_EQ(s.p0.y, w.y0);
            EXPECT_EQ(s.p3.x, w.x3);
            EXPECT_EQ(s.p3.y, w.y3);
            EXPECT_EQ(s.is_curve, w.curve ? 1 : 0);
            pt2 c1 = w.curve ? pt2{w.x0 + k * (w.c.x - w.x0), w.y0 + k * (w.c.y - w.y0)} : pt2{0, 0};
            pt2 c2 = w.curve ? pt2{w.x3 + k * (w.c.x - w.x3), w.y3 + k * (w.c.y - w.y3)} : pt2{0, 0};
            EXPECT_EQ(s.p1.x, c1.x);
            EXPECT_EQ(s.p1.y, c1.y);
            EXPECT_EQ(s.p2.x, c2.x);
            EXPECT_EQ(s.p2.y, c2.y);
        }
    }
    EXPECT_EQ(k, 2.0 / 3.0);
    path_seg segs[512];
    glyph_pt p{0, 0, 1};
    uint16_t e = 0;
    EXPECT_EQ(tf_outline_segs(&p, 0, &e, 1, segs), 0);
    EXPECT_EQ(tf_outline_segs(&p, 1, &e, 0, segs), 0);
}

// A zigzag of 600 points is cut after the 512th segment.
TEST(Segments, CutAfter512) {
    std::vector<glyph_pt> pts;
    for (int i = 0; i < 600; i++) pts.push_back({int16_t(i), int16_t(i % 2 ? 10 : 0), 1});
    std::vector<uint16_t> ends = {299, 599};
    path_seg segs[513];
    segs[512].is_curve = 77;
    EXPECT_EQ(tf_outline_segs(pts.data(), 600, ends.data(), 2, segs), 512);
    EXPECT_EQ(segs[512].is_curve, 77);
    EXPECT_EQ(segs[299].p3.x, 0);    // first contour closed by its 300th segment
    EXPECT_EQ(segs[300].p0.x, 300);  // second contour starts at point 300
    EXPECT_EQ(segs[511].p3.x, 512);
}

// A real glyph converts into closed contours: each segment starts where the
// previous one ended, and each contour ends where it began.
TEST(Segments, RealGlyphContoursClose) {
    bytes font = read_file(std::string(SORVANE_SOURCE_DIR) + "/src/text/LiberationSerif-Regular.ttf");
    int ok = 0;
    auto map = build_map(font, &ok);
    for (int code : {int('O'), int('g'), int('&'), 0xE9}) {
        SCOPED_TRACE(code);
        outline o(font, map[code]);
        ASSERT_EQ(o.ok, 1);
        path_seg segs[512];
        int n = tf_outline_segs(o.pts, o.npts, o.ends, o.nends, segs);
        ASSERT_GT(n, 4);
        pt2 first = segs[0].p0;
        int closed = 0;
        for (int i = 1; i <= n; i++) {
            pt2 end = segs[i - 1].p3;
            if (end.x == first.x && end.y == first.y) {
                closed++;
                if (i < n) first = segs[i].p0;
                continue;
            }
            ASSERT_LT(i, n) << "last contour not closed";
            EXPECT_EQ(segs[i].p0.x, end.x);
            EXPECT_EQ(segs[i].p0.y, end.y);
        }
        EXPECT_EQ(closed, o.nends);
    }
}

// ---------------------------------------------------------------- hostile files

// Every file under tests/hostile/truetype is a damaged or hostile font
// (self-including composites, 65536-point glyphs, tables near 4 GiB, fuzzed
// data); each must pass through every operation without a fault.
TEST(Hostile, EveryFileIsHandled) {
    std::string dir = std::string(SORVANE_SOURCE_DIR) + "/tests/hostile/truetype";
    DIR* d = opendir(dir.c_str());
    ASSERT_NE(d, nullptr) << dir;
    int files = 0;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        SCOPED_TRACE(e->d_name);
        bytes data = read_file(dir + "/" + e->d_name);
        files++;
        ttf_font font;
        tf_font_open(&font, data.data(), int64_t(data.size()));
        int ok;
        auto map = build_map(data, &ok);
        for (int g = 0; g < 65536; g++) {
            int advance;
            tf_hmtx(data.data(), int64_t(data.size()), uint16_t(g), &advance);
            outline o(data, g);
            if (!o.ok) continue;
            ASSERT_GT(o.npts, 0);
            ASSERT_GT(o.nends, 0);
            path_seg segs[512];
            int n = tf_outline_segs(o.pts, o.npts, o.ends, o.nends, segs);
            ASSERT_LE(n, 512);
        }
    }
    closedir(d);
    EXPECT_GT(files, 0);
}

}  // namespace
