// Baseline JPEG decoder (ITU-T T.81 sequential DCT, Huffman coding, 8-bit
// samples): walks the segments up to the first scan, decodes that scan into
// one zero-filled sample plane per component, then converts the planes to
// RGBA with nearest-sample upsampling. Not reentrant: the cosine table and
// the failure message live in static storage.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codecs/codecs.h"

namespace sorvane {
namespace {

double s_costab[8][8];  // [u][x] = C(u)/2 cos((2x+1) u pi/16)
int s_costab_ready;     // 1 once s_costab is filled
char s_msg[256];        // text of the last failure

constexpr uint64_t MAX_PIXELS = 200000000;  // width x height cap
constexpr int LOOK_BITS = 9;                // code lengths resolved by one lookup

void fill_costab() {
    if (s_costab_ready) return;
    for (int u = 0; u < 8; u++) {
        double cu = u == 0 ? 0.7071067811865476 : 1.0;
        for (int x = 0; x < 8; x++) s_costab[u][x] = cu / 2 * std::cos(double((2 * x + 1) * u) * M_PI / 16);
    }
    s_costab_ready = 1;
}

// One Huffman table of a DHT entry, in the canonical form of T.81 Annex C
// (F.2.2.3): the codes of one length are consecutive values, and every
// length's values lie above those of the shorter lengths, so a code of
// length L with value v is known by v <= maxcode[L] alone. look[] resolves
// codes of up to LOOK_BITS bits from one peek and gives the same symbol as
// testing length after length.
struct huff_table {
    int32_t maxcode[17];              // largest code value of each length, -1 for none
    int32_t valptr[17];               // symbol of length L, value v: syms[valptr[L] + v]
    uint16_t look[1 << LOOK_BITS];    // next LOOK_BITS bits -> length << 8 | symbol, 0 if longer
    uint8_t syms[16 * 255];           // symbols in code order
    int defined;                      // 1 once a DHT filled it
};

struct jpeg_comp {
    int id;                  // identifier from the frame header
    int h, v;                // sampling factors, 1-15
    int tq;                  // quantisation table index, 0-3
    int in_scan;             // 1 when the scan header lists it
    int pred;                // DC predictor
    uint16_t q[64];          // quantisation values, natural order, taken at SOS
    const huff_table* dc;    // tables chosen by the scan header; nothing can
    const huff_table* ac;    //   redefine them once the scan has begun
    uint8_t* plane;          // pw x ph samples (+16 spare), 0 where no block landed
    int64_t pw, ph;
};

struct jpeg_dec {
    huff_table dc[4], ac[4];
    uint16_t qt[4][64];      // natural order
    int qt_defined[4];
    jpeg_comp comp[4];
    int nf;                  // frame components, 0 before a frame header
    int width, height;       // X and Y of the frame header
    int ri;                  // restart interval in MCUs, 0 = none
    int transform;           // Adobe colour transform
};

inline int be16(const uint8_t* p) { return p[0] << 8 | p[1]; }

// Builds a table from the 16 counts and their symbols. Refuses counts
// that hand out more codes of a length than that length has values: the
// value-indexed lookup would then name symbols of two lengths at once.
bool huff_build(huff_table* t, const uint8_t* counts, const uint8_t* syms) {
    std::memset(t->look, 0, sizeof t->look);
    int32_t code = 0;
    int k = 0;
    for (int len = 1; len <= 16; len++) {
        int n = counts[len - 1];
        if (code + n > (int32_t(1) << len)) return false;
        t->valptr[len] = k - code;
        t->maxcode[len] = n ? code + n - 1 : -1;
        for (int i = 0; i < n; i++, code++, k++) {
            t->syms[k] = syms[k];
            if (len <= LOOK_BITS) {
                int spare = LOOK_BITS - len;
                for (int f = 0; f < (1 << spare); f++)
                    t->look[(code << spare) | f] = uint16_t(len << 8 | syms[k]);
            }
        }
        code <<= 1;
    }
    t->defined = 1;
    return true;
}

// ---------------------------------------------------------------- bit reader

// Entropy-coded data are read most significant bit first. FF 00 stands for
// a data byte FF; FF followed by anything else is a marker, which ends the
// bits: the reader loads no byte past it and leaves it unread, so the
// restart and end-of-image checks find it at the reader's byte position.
// Bytes are loaded ahead into acc, but only bits that a bit-at-a-time
// reader would have taken are ever consumed, and status is set at exactly
// the bit where such a reader would have run dry.
struct jpeg_bits {
    const uint8_t* data;
    uint64_t len;
    uint64_t pos;     // next byte to load
    uint64_t start;   // first byte loaded since the scan began or the last restart
    uint64_t acc;     // loaded bits; the low nbits of them are not yet used
    int nbits;        // 0-64
    int stop;         // why loading stopped: 0 it has not, 1 end of data, 2 marker at pos
    int status;       // 0 fine, 1 end of data or invalid code, 2 a marker was met
};

void jb_fill(jpeg_bits* b) {
    while (b->nbits <= 56 && !b->stop) {
        if (b->pos >= b->len) {
            b->stop = 1;
            break;
        }
        uint8_t c = b->data[b->pos];
        if (c == 0xFF) {
            if (b->pos + 1 >= b->len) {
                b->stop = 1;
                break;
            }
            if (b->data[b->pos + 1] != 0) {
                b->stop = 2;
                break;
            }
            b->pos += 2;
        } else {
            b->pos++;
        }
        b->acc = b->acc << 8 | c;
        b->nbits += 8;
    }
}

void jb_reset(jpeg_bits* b, uint64_t pos) {
    b->pos = b->start = pos;
    b->acc = 0;
    b->nbits = 0;
    b->stop = 0;
    b->status = 0;
}

// Byte position of a bit-at-a-time reader: past the byte whose bits are
// being used, before the bytes loaded ahead. Inside the loaded run every FF
// is followed by its stuffed 00, so walking back is unambiguous.
uint64_t jb_pos(const jpeg_bits* b) {
    uint64_t p = b->pos;
    for (int i = b->nbits / 8; i > 0; i--)
        p -= (p >= b->start + 2 && b->data[p - 1] == 0 && b->data[p - 2] == 0xFF) ? 2 : 1;
    return p;
}

// One bit, or -1 with status set.
int jb_bit(jpeg_bits* b) {
    if (b->status) return -1;
    if (b->nbits == 0) {
        jb_fill(b);
        if (b->nbits == 0) {
            b->status = b->stop;
            return -1;
        }
    }
    b->nbits--;
    return int(b->acc >> b->nbits) & 1;
}

// n bits (1-16) as an unsigned value, or -1 with status set.
int jb_bits(jpeg_bits* b, int n) {
    if (b->status) return -1;
    if (b->nbits < n) jb_fill(b);
    if (b->nbits >= n) {
        b->nbits -= n;
        return int(b->acc >> b->nbits) & ((1 << n) - 1);
    }
    int v = 0;
    for (int i = 0; i < n; i++) {
        int bit = jb_bit(b);
        if (bit < 0) return -1;
        v = v << 1 | bit;
    }
    return v;
}

// One Huffman-coded symbol, or -1 with status set: 1 when no code of up to
// 16 bits matches or the data end, 2 when a marker comes first.
int jb_huff(jpeg_bits* b, const huff_table* t) {
    if (b->status) return -1;
    if (b->nbits < 16) jb_fill(b);
    if (b->nbits >= 16) {
        unsigned peek = unsigned(b->acc >> (b->nbits - 16)) & 0xFFFF;
        unsigned e = t->look[peek >> (16 - LOOK_BITS)];
        if (e) {
            b->nbits -= int(e >> 8);
            return int(e & 0xFF);
        }
        for (int len = LOOK_BITS + 1; len <= 16; len++) {
            int32_t v = int32_t(peek >> (16 - len));
            if (v <= t->maxcode[len]) {
                b->nbits -= len;
                return t->syms[t->valptr[len] + v];
            }
        }
        b->nbits -= 16;
        b->status = 1;
        return -1;
    }
    // Fewer than 16 bits before a marker or the end: one bit at a time.
    int32_t v = 0;
    for (int len = 1; len <= 16; len++) {
        int bit = jb_bit(b);
        if (bit < 0) return -1;
        v = v << 1 | bit;
        if (v <= t->maxcode[len]) return t->syms[t->valptr[len] + v];
    }
    b->status = 1;
    return -1;
}

// ---------------------------------------------------------------- blocks

// The s-bit value of a DC difference or AC coefficient (T.81 F.2.2.1):
// values below 2^(s-1) stand for negative numbers.
inline int extend(int v, int s) { return v < (1 << (s - 1)) ? v - (1 << s) + 1 : v; }

enum block_result {
    BLOCK_DONE,       // stored; an AC marker ends a block like an end-of-block
    BLOCK_DC_MARKER,  // a marker met at the DC value: the block is dropped
    BLOCK_DC_ERROR,   // bad or missing DC data: the block is dropped, the scan ends
    BLOCK_AC_ERROR,   // bad AC data: the block is stored as found, the scan ends
};

// Decodes one block's quantised coefficients into coef (natural order,
// zeroed first); rows gets bit v set for each coefficient row v that may
// hold a non-zero value.
block_result decode_block(jpeg_bits* b, jpeg_comp* c, int32_t coef[64], unsigned* rows) {
    std::memset(coef, 0, 64 * sizeof coef[0]);
    *rows = 1;
    int s = jb_huff(b, c->dc);
    if (s < 0) return b->status == 2 ? BLOCK_DC_MARKER : BLOCK_DC_ERROR;
    // A category above 16 has no meaning for 8-bit samples and its bits
    // would not fit an int: an invalid code.
    if (s > 16) {
        b->status = 1;
        return BLOCK_DC_ERROR;
    }
    int diff = 0;
    if (s) {
        int v = jb_bits(b, s);
        if (v < 0) return b->status == 2 ? BLOCK_DC_MARKER : BLOCK_DC_ERROR;
        diff = extend(v, s);
    }
    // Damaged data can push the predictor anywhere; it wraps like the
    // machine's ints instead of overflowing.
    c->pred = int(uint32_t(c->pred) + uint32_t(diff));
    coef[0] = c->pred;
    for (int k = 1; k < 64;) {
        int sym = jb_huff(b, c->ac);
        if (sym < 0) return b->status == 2 ? BLOCK_DONE : BLOCK_AC_ERROR;
        if (sym == 0) break;  // end of block
        k += sym >> 4;        // a run of zeros; F0 skips sixteen with the k++ below
        if (k > 63) return BLOCK_AC_ERROR;
        int size = sym & 15;
        if (size) {
            int v = jb_bits(b, size);
            if (v < 0) return b->status == 2 ? BLOCK_DONE : BLOCK_AC_ERROR;
            coef[ZZ[k]] = extend(v, size);
            *rows |= 1u << (ZZ[k] >> 3);
        }
        k++;
    }
    return BLOCK_DONE;
}

inline uint8_t to_sample(double f) {
    double v = f + 128;
    if (v < 0) return 0;
    if (v > 255) return 255;
    return uint8_t(int(v + 0.5));
}

// Dequantises and inverse-transforms one block (T.81 A.3.3) in double
// precision: f[y * 8 + x], before the level shift. Both passes are matrix
// products with s_costab whose sums start at 0 and add terms in increasing
// index order. The loops run across x so that the eight sums advance side
// by side (vector lanes) without reordering any sum. A zero coefficient
// adds a zero term, which leaves a sum unchanged: such terms are skipped,
// and so are the rows outside the mask (rows with non-zero coefficients
// must be in it; bit 0 always is).
inline void idct(const int32_t coef[64], const uint16_t q[64], unsigned rows, double f[64]) {
    if (rows == 1) {
        bool dc_only = true;
        for (int u = 1; u < 8; u++) dc_only &= coef[u] == 0;
        if (dc_only) {
            // s_costab[0][x] is the same for every x, so all 64 sums agree.
            double v = s_costab[0][0] * (s_costab[0][0] * (double(coef[0]) * double(q[0])));
            for (int i = 0; i < 64; i++) f[i] = v;
            return;
        }
    }
    alignas(16) double t[8][8];
    const double* tc[8];  // s_costab row of each t row
    int nt = 0;
    for (int v = 0; v < 8; v++) {
        if (!(rows >> v & 1)) continue;
        double* tv = t[nt];
        for (int x = 0; x < 8; x++) tv[x] = 0;
        for (int u = 0; u < 8; u++) {
            int32_t cf = coef[v * 8 + u];
            if (cf == 0) continue;
            // Exact: |cf| < 2^31 and q < 2^8 fit the 53-bit mantissa.
            double F = double(cf) * double(q[v * 8 + u]);
            const double* cu = s_costab[u];
            for (int x = 0; x < 8; x++) tv[x] += cu[x] * F;
        }
        tc[nt++] = s_costab[v];
    }
    for (int y = 0; y < 8; y++) {
        double* fy = f + 8 * y;
        for (int x = 0; x < 8; x++) fy[x] = 0;
        for (int i = 0; i < nt; i++) {
            double cv = tc[i][y];
            for (int x = 0; x < 8; x++) fy[x] += cv * t[i][x];
        }
    }
}

// The block's samples at out, rows stride bytes apart.
void idct_store(const int32_t coef[64], const uint16_t q[64], unsigned rows, uint8_t* out,
                int64_t stride) {
    alignas(16) double f[64];
    idct(coef, q, rows, f);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) out[y * stride + x] = to_sample(f[8 * y + x]);
}

// ---------------------------------------------------------------- segments

const char* read_sof(jpeg_dec* d, const uint8_t* p, uint64_t n) {
    if (n <= 6) return "jpeg: bad SOF";
    if (p[0] != 8) return "jpeg: only 8-bit samples supported";
    int y = be16(p + 1), x = be16(p + 3), nf = p[5];
    if (nf < 1 || nf > 4 || x == 0 || y == 0 || uint64_t(x) * uint64_t(y) > MAX_PIXELS)
        return "jpeg: unsupported SOF";
    if (n < 6 + 3 * uint64_t(nf)) return "jpeg: bad SOF";  // entries past the segment
    for (int i = 0; i < nf; i++) {
        const uint8_t* e = p + 6 + 3 * i;
        jpeg_comp* c = &d->comp[i];
        c->id = e[0];
        c->h = e[1] >> 4;
        c->v = e[1] & 15;
        c->tq = e[2];
        c->in_scan = 0;
        if (c->h == 0 || c->v == 0 || c->tq > 3) return "jpeg: bad component spec";
    }
    d->width = x;
    d->height = y;
    d->nf = nf;
    return nullptr;
}

const char* read_dqt(jpeg_dec* d, const uint8_t* p, uint64_t n) {
    for (uint64_t i = 0; i < n;) {
        int wide = p[i] >> 4;  // any precision but 0 means 16-bit values
        int id = p[i] & 15;
        if (id > 3) return "jpeg: bad quant table id";
        uint64_t need = wide ? 129 : 65;
        if (n - i < need) return "jpeg: truncated DQT";
        const uint8_t* v = p + i + 1;
        for (int k = 0; k < 64; k++) {
            int q = wide ? be16(v + 2 * k) : v[k];
            if (q == 0 || q > 255) return "jpeg: bad quant value";
            d->qt[id][ZZ[k]] = uint16_t(q);
        }
        d->qt_defined[id] = 1;
        i += need;
    }
    return nullptr;
}

const char* read_dht(jpeg_dec* d, const uint8_t* p, uint64_t n) {
    for (uint64_t i = 0; i < n;) {
        int cls = p[i] >> 4, id = p[i] & 15;
        if (cls > 1 || id > 3) return "jpeg: bad DHT";
        if (n - i < 17) return "jpeg: truncated DHT";
        uint64_t total = 0;
        for (int k = 0; k < 16; k++) total += p[i + 1 + k];
        if (n - i - 17 < total) return "jpeg: truncated DHT";
        if (!huff_build(cls ? &d->ac[id] : &d->dc[id], p + i + 1, p + i + 17)) return "jpeg: bad DHT";
        i += 17 + total;
    }
    return nullptr;
}

// The scan header names the tables of each component. Only this scan is
// decoded, and every frame component takes part in its MCUs, so a frame
// component the scan leaves out would have no tables: refused.
const char* read_sos(jpeg_dec* d, const uint8_t* p, uint64_t n) {
    if (n == 0) return "jpeg: bad SOS";
    int ns = p[0];
    if (ns > 4) return "jpeg: bad SOS count";
    if (n < 1 + 2 * uint64_t(ns)) return "jpeg: bad SOS";
    if (d->nf == 0) return "jpeg: unknown SOS component";
    for (int j = 0; j < ns; j++) {
        int id = p[1 + 2 * j], td = p[2 + 2 * j] >> 4, ta = p[2 + 2 * j] & 15;
        jpeg_comp* c = nullptr;
        for (int i = 0; i < d->nf && !c; i++)
            if (d->comp[i].id == id) c = &d->comp[i];
        if (!c) return "jpeg: unknown SOS component";
        if (!d->qt_defined[c->tq]) return "jpeg: missing quant table";
        if (td > 3 || ta > 3 || !d->dc[td].defined || !d->ac[ta].defined) return "jpeg: missing Huffman table";
        std::memcpy(c->q, d->qt[c->tq], sizeof c->q);
        c->dc = &d->dc[td];
        c->ac = &d->ac[ta];
        c->in_scan = 1;
    }
    for (int i = 0; i < d->nf; i++)
        if (!d->comp[i].in_scan) return "jpeg: missing Huffman table";
    return nullptr;
}

// Walks the segments from offset 2 up to the first SOS; *scan receives the
// offset of its entropy-coded data. Null on success, else the message.
const char* read_headers(jpeg_dec* d, const uint8_t* data, uint64_t len, uint64_t* scan) {
    if (len <= 5) return "jpeg: no scan data";
    uint64_t pos = 2;
    for (;;) {
        if (pos >= len) return "jpeg: no scan data";
        if (data[pos] != 0xFF) return "jpeg: corrupt stream";
        while (pos < len && data[pos] == 0xFF) pos++;  // fill bytes
        if (pos >= len) return "jpeg: no scan data";
        int code = data[pos];
        if (code == 0x00) continue;  // FF 00 is no marker: the 00 fails the test above
        if (code == 0x01 || (code >= 0xD0 && code <= 0xD9)) {
            pos++;  // stand-alone markers carry no length
            continue;
        }
        if (len - pos < 3) return "jpeg: no scan data";
        uint64_t seglen = uint64_t(be16(data + pos + 1));
        if (seglen < 2) return "jpeg: bad segment length";
        if (len - pos - 1 < seglen) return "jpeg: truncated segment";
        const uint8_t* p = data + pos + 3;
        uint64_t n = seglen - 2;
        uint64_t next = pos + 1 + seglen;
        const char* err = nullptr;
        switch (code) {
        case 0xC0:  // baseline
        case 0xC2:  // progressive: its first scan is read as if sequential
            err = read_sof(d, p, n);
            break;
        case 0xDB:
            err = read_dqt(d, p, n);
            break;
        case 0xC4:
            err = read_dht(d, p, n);
            break;
        case 0xDD:
            if (n >= 2) d->ri = be16(p);
            break;
        case 0xEE:
            if (n > 13 && std::memcmp(p, "Adobe", 5) == 0) d->transform = p[12];
            break;
        case 0xDA:
            err = read_sos(d, p, n);
            if (!err) *scan = next;
            return err;
        default:
            break;
        }
        if (err) return err;
        if (len - next < 4) return "jpeg: no scan data";
        pos = next;
    }
}

// ---------------------------------------------------------------- scan

// Decodes the MCUs of the scan at data[pos] into the component planes.
// Returns null, or the message when the scan ends in error away from EOI.
const char* decode_scan(jpeg_dec* d, const uint8_t* data, uint64_t len, uint64_t pos) {
    int hmax = 1, vmax = 1;
    for (int i = 0; i < d->nf; i++) {
        if (d->comp[i].h > hmax) hmax = d->comp[i].h;
        if (d->comp[i].v > vmax) vmax = d->comp[i].v;
    }
    int64_t mcux = (d->width + 8 * hmax - 1) / (8 * hmax);
    int64_t mcuy = (d->height + 8 * vmax - 1) / (8 * vmax);
    for (int i = 0; i < d->nf; i++) {
        jpeg_comp* c = &d->comp[i];
        c->pw = c->h * mcux * 8;
        c->ph = c->v * mcuy * 8;
        c->plane = static_cast<uint8_t*>(std::calloc(uint64_t(c->pw) * uint64_t(c->ph) + 16, 1));
        if (!c->plane) return "jpeg: out of memory";
        c->pred = 0;
    }
    // One component makes a non-interleaved scan (T.81 A.2.2): its MCU is a
    // single block and the blocks run in raster order over the image,
    // whatever the sampling factors say.
    int bh[4], bv[4];
    for (int i = 0; i < d->nf; i++) {
        bh[i] = d->nf == 1 ? 1 : d->comp[i].h;
        bv[i] = d->nf == 1 ? 1 : d->comp[i].v;
    }
    if (d->nf == 1) {
        mcux = (d->width + 7) / 8;
        mcuy = (d->height + 7) / 8;
    }

    jpeg_bits b;
    b.data = data;
    b.len = len;
    jb_reset(&b, pos);
    alignas(16) int32_t coef[64];
    int todo = d->ri;  // MCUs left before the next restart marker
    bool failed = false;
    for (int64_t my = 0; my < mcuy && !failed; my++) {
        for (int64_t mx = 0; mx < mcux && !failed; mx++) {
            for (int ci = 0; ci < d->nf && !failed; ci++) {
                jpeg_comp* c = &d->comp[ci];
                for (int by = 0; by < bv[ci] && !failed; by++) {
                    for (int bx = 0; bx < bh[ci]; bx++) {
                        unsigned rows;
                        block_result r = decode_block(&b, c, coef, &rows);
                        if (r == BLOCK_DC_ERROR) {
                            failed = true;
                            break;
                        }
                        // A marker at a DC value drops the rest of this block row.
                        if (r == BLOCK_DC_MARKER) break;
                        int64_t x0 = 8 * (mx * bh[ci] + bx), y0 = 8 * (my * bv[ci] + by);
                        idct_store(coef, c->q, rows, c->plane + y0 * c->pw + x0, c->pw);
                        if (r == BLOCK_AC_ERROR) {
                            failed = true;
                            break;
                        }
                    }
                }
            }
            if (failed || d->ri == 0 || --todo > 0) continue;
            // The interval is complete: RSTn must follow. After the last MCU
            // the encoder writes none, and EOI is accepted below.
            uint64_t p = jb_pos(&b);
            if (p + 1 < len && data[p] == 0xFF && data[p + 1] >= 0xD0 && data[p + 1] <= 0xD7) {
                // The reader resumes after the marker, also when a marker
                // met earlier in the interval had stopped it.
                jb_reset(&b, p + 2);
                for (int i = 0; i < d->nf; i++) d->comp[i].pred = 0;
                todo = d->ri;
            } else {
                failed = true;
            }
        }
    }
    if (!failed) return nullptr;
    uint64_t p = jb_pos(&b);
    if (p + 1 < len && data[p] == 0xFF && data[p + 1] == 0xD9) return nullptr;
    return "jpeg: decode error in scan data";
}

// ---------------------------------------------------------------- pixels

inline uint8_t clamp255(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// YCbCr to RGB of one row (JFIF), in double precision, each result
// truncated toward zero and then clamped.
void ycc_row(const uint8_t* yr, const uint8_t* cbr, const uint8_t* crr, uint8_t* out, int n) {
    for (int x = 0; x < n; x++) {
        double y = yr[x];
        double cb = cbr[x] - 128, cr = crr[x] - 128;
        int r = int(y + 1.402 * cr);
        int g = int(y - 0.344136 * cb - 0.714136 * cr);
        int b = int(y + 1.772 * cb);
        out[4 * x] = clamp255(r);
        out[4 * x + 1] = clamp255(g);
        out[4 * x + 2] = clamp255(b);
        out[4 * x + 3] = 255;
    }
}

// Converts the planes to X x Y RGBA. Component k is read at the pixel's
// position scaled by its sampling factors over the largest ones (nearest
// sample, no filtering) and limited to its plane; for component 0 at full
// resolution that is the pixel's own position.
uint8_t* to_rgba(const jpeg_dec* d) {
    const int64_t X = d->width, Y = d->height;
    int nc = d->nf;  // components that reach the pixels
    if (nc == 2) nc = 1;  // two components: component 0 as grey
    if (nc == 4 && d->transform != 2) nc = 3;
    int hmax = 1, vmax = 1;
    for (int k = 0; k < d->nf; k++) {
        if (d->comp[k].h > hmax) hmax = d->comp[k].h;
        if (d->comp[k].v > vmax) vmax = d->comp[k].v;
    }
    uint8_t* out = static_cast<uint8_t*>(std::malloc(uint64_t(X) * uint64_t(Y) * 4));
    // Column of each component's plane for every x, and one row of samples.
    int32_t* cols = static_cast<int32_t*>(std::malloc(uint64_t(X) * nc * sizeof(int32_t)));
    uint8_t* rowbuf = static_cast<uint8_t*>(std::malloc(uint64_t(X) * nc));
    if (!out || !cols || !rowbuf) {
        std::free(out);
        std::free(cols);
        std::free(rowbuf);
        return nullptr;
    }
    bool same[4];  // the plane's columns are the pixel columns
    for (int k = 0; k < nc; k++) {
        const jpeg_comp* c = &d->comp[k];
        same[k] = true;
        for (int64_t x = 0; x < X; x++) {
            int64_t cx = x * c->h / hmax;
            if (cx >= c->pw) cx = c->pw - 1;
            cols[k * X + x] = int32_t(cx);
            same[k] &= cx == x;
        }
    }
    for (int64_t y = 0; y < Y; y++) {
        const uint8_t* s[4];
        for (int k = 0; k < nc; k++) {
            const jpeg_comp* c = &d->comp[k];
            int64_t cy = y * c->v / vmax;
            if (cy >= c->ph) cy = c->ph - 1;
            const uint8_t* src = c->plane + cy * c->pw;
            const int32_t* cx = cols + k * X;
            uint8_t* dst = rowbuf + k * X;
            if (same[k]) {
                s[k] = src;
            } else {
                for (int64_t x = 0; x < X; x++) dst[x] = src[cx[x]];
                s[k] = dst;
            }
        }
        uint8_t* o = out + y * X * 4;
        if (nc == 1) {
            for (int64_t x = 0; x < X; x++) {
                o[4 * x] = o[4 * x + 1] = o[4 * x + 2] = s[0][x];
                o[4 * x + 3] = 255;
            }
        } else if (nc == 3) {
            ycc_row(s[0], s[1], s[2], o, int(X));
        } else {
            // Adobe transform 2: components 0-2 taken as C, M, Y under K.
            for (int64_t x = 0; x < X; x++) {
                int k = 255 - s[3][x];
                o[4 * x] = uint8_t((255 - s[0][x]) * k / 255);
                o[4 * x + 1] = uint8_t((255 - s[1][x]) * k / 255);
                o[4 * x + 2] = uint8_t((255 - s[2][x]) * k / 255);
                o[4 * x + 3] = 255;
            }
        }
    }
    std::free(cols);
    std::free(rowbuf);
    return out;
}

void release(jpeg_dec* d) {
    if (!d) return;
    for (int i = 0; i < 4; i++) std::free(d->comp[i].plane);
    std::free(d);
}

uint8_t* fail(jpeg_dec* d, const char* text, const char** msg) {
    release(d);
    std::snprintf(s_msg, sizeof s_msg, "%s", text);
    *msg = s_msg;
    return nullptr;
}

}  // namespace

uint8_t* sx_jpeg_decode_impl(const uint8_t* data, uint64_t len, int* width, int* height,
                             const char** msg) {
    *width = 0;
    *height = 0;
    fill_costab();
    jpeg_dec* d = static_cast<jpeg_dec*>(std::calloc(1, sizeof(jpeg_dec)));
    if (!d) return fail(d, "jpeg: out of memory", msg);
    uint64_t scan = 0;
    const char* err = read_headers(d, data, len, &scan);
    if (!err) err = decode_scan(d, data, len, scan);
    if (err) return fail(d, err, msg);
    uint8_t* pixels = to_rgba(d);
    if (!pixels) return fail(d, "jpeg: out of memory", msg);
    *width = d->width;
    *height = d->height;
    release(d);
    *msg = "";
    return pixels;
}

void sx_jpeg_idct(const int32_t coef[64], const uint16_t q[64], double out[64]) {
    fill_costab();
    unsigned rows = 1;
    for (int i = 0; i < 64; i++)
        if (coef[i]) rows |= 1u << (i >> 3);
    idct(coef, q, rows, out);
}

int jpg_read_file(const char* path, uint8_t** out, uint64_t* out_len) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return 0;
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    if (size <= 1) {
        std::fclose(f);
        return 0;
    }
    std::rewind(f);
    uint8_t* buf = static_cast<uint8_t*>(std::malloc(uint64_t(size)));
    if (!buf) {
        std::fclose(f);
        return 0;
    }
    size_t got = std::fread(buf, 1, uint64_t(size), f);
    std::fclose(f);
    if (got != uint64_t(size)) {
        std::free(buf);
        return 0;
    }
    *out = buf;
    *out_len = uint64_t(size);
    return 1;
}

uint8_t* sx_jpeg_decode(const char* path, int* width, int* height, const char** msg) {
    *width = 0;
    *height = 0;
    uint8_t* data = nullptr;
    uint64_t len = 0;
    if (!jpg_read_file(path, &data, &len)) return fail(nullptr, "jpeg: cannot read file", msg);
    uint8_t* pixels = sx_jpeg_decode_impl(data, len, width, height, msg);
    std::free(data);
    return pixels;
}

// Size and component count from the first frame header with a non-zero
// count, walking the segments as the decoder does.
int sx_jpeg_info(const char* path, int* width, int* height, int* components) {
    uint8_t* data = nullptr;
    uint64_t len = 0;
    if (!jpg_read_file(path, &data, &len)) return 0;
    int w = 0, h = 0, nc = 0;
    uint64_t pos = 2;
    while (len > 5 && pos < len && data[pos] == 0xFF) {
        while (pos < len && data[pos] == 0xFF) pos++;
        if (pos >= len) break;
        int code = data[pos];
        if (code == 0x00) continue;
        if (code == 0x01 || (code >= 0xD0 && code <= 0xD9)) {
            pos++;
            continue;
        }
        if (len - pos < 3) break;
        uint64_t seglen = uint64_t(be16(data + pos + 1));
        if (seglen < 2 || len - pos - 1 < seglen) break;
        if ((code == 0xC0 || code == 0xC2) && seglen > 8) {
            const uint8_t* m = data + pos - 1;  // the marker's FF
            h = be16(m + 5);
            w = be16(m + 7);
            nc = m[9];
            if (nc != 0) break;
        }
        pos += 1 + seglen;
    }
    std::free(data);
    if (w == 0 || h == 0 || nc < 1 || nc > 4) return 0;
    *width = w;
    *height = h;
    *components = nc;
    return 1;
}

}  // namespace sorvane
