// Fuzz target for the document-stream inflater. Each input is decoded as it
// is and behind a valid zlib header, at several output capacities, and
// every result is checked against a plain bit-at-a-time decoder written
// straight from RFC 1951 with the same damage rules: the result, the byte
// count and the bytes must agree.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "filters/filters.h"

namespace {

// Reference decoder: no tables beyond canonical counts, one bit at a time.
struct ref {
    const uint8_t* in;
    int64_t inlen, incnt = 0;
    uint32_t bitbuf = 0;
    int bitcnt = 0;
    uint8_t* out;
    int64_t outlen, outcnt = 0;
    bool eof = false;  // input ran out: the call fails

    int bits(int need) {
        while (bitcnt < need) {
            if (incnt == inlen) {
                eof = true;
                return 0;
            }
            bitbuf |= uint32_t(in[incnt++]) << bitcnt;
            bitcnt += 8;
        }
        int v = int(bitbuf & ((1u << need) - 1));
        bitbuf >>= need;
        bitcnt -= need;
        return v;
    }
};

struct table {
    short count[16];
    short symbol[288];
};

// -1: over-subscribed; 0 complete (or empty); 1 incomplete.
int build(table& t, const short* len, int n) {
    std::memset(t.count, 0, sizeof t.count);
    for (int i = 0; i < n; i++) t.count[len[i]]++;
    if (t.count[0] == n) return 0;
    int left = 1;
    for (int l = 1; l <= 15; l++) {
        left = left * 2 - t.count[l];
        if (left < 0) return -1;
    }
    short offs[16];
    offs[1] = 0;
    for (int l = 1; l < 15; l++) offs[l + 1] = short(offs[l] + t.count[l]);
    for (int i = 0; i < n; i++)
        if (len[i]) t.symbol[offs[len[i]]++] = short(i);
    return left > 0 ? 1 : 0;
}

// Symbol, -2 for no code within 15 bits, -1 with r.eof set.
int decode(ref& r, const table& t) {
    int code = 0, first = 0, index = 0;
    for (int l = 1; l <= 15; l++) {
        code |= r.bits(1);
        if (r.eof) return -1;
        if (code - t.count[l] < first) return t.symbol[index + code - first];
        index += t.count[l];
        first = (first + t.count[l]) * 2;
        code *= 2;
    }
    return -2;
}

const short lbase[29] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const short lextra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const int dbase[30] = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const short dextra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Block results: 0 go on, 1 damaged, -1 fail.
int codes(ref& r, const table& lt, const table& dt) {
    for (;;) {
        int sym = decode(r, lt);
        if (sym == -1) return -1;
        if (sym == -2) return 1;
        if (sym < 256) {
            if (r.outcnt == r.outlen) return -1;
            r.out[r.outcnt++] = uint8_t(sym);
        } else if (sym == 256) {
            return 0;
        } else {
            sym -= 257;
            if (sym >= 29) return 1;
            int len = lbase[sym] + r.bits(lextra[sym]);
            if (r.eof) return -1;
            int d = decode(r, dt);
            if (d == -1) return -1;
            if (d == -2) return 1;
            int dist = dbase[d] + r.bits(dextra[d]);
            if (r.eof) return -1;
            if (dist > r.outcnt) return 1;
            if (r.outcnt + len > r.outlen) return -1;
            for (int k = 0; k < len; k++, r.outcnt++) r.out[r.outcnt] = r.out[r.outcnt - dist];
        }
    }
}

int block(ref& r, int type) {
    if (type == 0) {
        r.bitbuf = 0;
        r.bitcnt = 0;
        if (r.inlen - r.incnt < 4) return -1;
        int len = r.in[r.incnt] | r.in[r.incnt + 1] << 8;
        int nlen = r.in[r.incnt + 2] | r.in[r.incnt + 3] << 8;
        r.incnt += 4;
        if (nlen != (~len & 0xffff)) return 1;
        if (r.inlen - r.incnt < len || r.outlen - r.outcnt < len) return -1;
        std::memcpy(r.out + r.outcnt, r.in + r.incnt, size_t(len));
        r.incnt += len;
        r.outcnt += len;
        return 0;
    }
    table lt, dt;
    short len[320];
    if (type == 1) {
        for (int i = 0; i < 288; i++) len[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
        build(lt, len, 288);
        for (int i = 0; i < 30; i++) len[i] = 5;
        build(dt, len, 30);
        return codes(r, lt, dt);
    }
    if (type == 3) return 1;
    int nlen = r.bits(5) + 257, ndist = r.bits(5) + 1, ncode = r.bits(4) + 4;
    if (r.eof) return -1;
    if (nlen > 286 || ndist > 30) return 1;
    static const short ord[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    for (int i = 0; i < 19; i++) len[ord[i]] = 0;
    for (int i = 0; i < ncode; i++) {
        len[ord[i]] = short(r.bits(3));
        if (r.eof) return -1;
    }
    if (build(lt, len, 19) != 0) return 1;
    int n = 0;
    while (n < nlen + ndist) {
        int sym = decode(r, lt);
        if (sym == -1) return -1;
        if (sym == -2) return 1;
        if (sym < 16) {
            len[n++] = short(sym);
            continue;
        }
        short v = 0;
        int times;
        if (sym == 16) {
            if (n == 0) return 1;
            v = len[n - 1];
            times = 3 + r.bits(2);
        } else if (sym == 17) {
            times = 3 + r.bits(3);
        } else {
            times = 11 + r.bits(7);
        }
        if (r.eof) return -1;
        if (n + times > nlen + ndist) return 1;
        while (times--) len[n++] = v;
    }
    if (len[256] == 0) return 1;
    int e = build(lt, len, nlen);
    if (e < 0 || (e > 0 && nlen != lt.count[0] + lt.count[1])) return 1;
    e = build(dt, len + nlen, ndist);
    if (e < 0 || (e > 0 && ndist != dt.count[0] + dt.count[1])) return 1;
    return codes(r, lt, dt);
}

int ref_inflate(const uint8_t* src, int64_t n, uint8_t* dst, int64_t cap, int64_t* out_len) {
    *out_len = 0;
    if (n < 2 || cap > (int64_t(1) << 30) || (src[0] & 15) != 8 || (src[1] & 0x20)) return -1;
    ref r{src + 2, n - 2};
    r.out = dst;
    r.outlen = cap;
    for (;;) {
        int last = r.bits(1), type = r.bits(2);
        if (r.eof) return -1;
        int e = block(r, type);
        if (e < 0) return -1;
        if (e > 0 || last) break;
    }
    *out_len = r.outcnt;
    return 0;
}

void check(const uint8_t* src, int64_t n, int64_t cap) {
    std::vector<uint8_t> a(size_t(cap) + 1), b(size_t(cap) + 1);
    int64_t na = -3, nb = -3;
    int ra = sorvane::inflate_decompress(src, n, a.data(), cap, &na);
    int rb = ref_inflate(src, n, b.data(), cap, &nb);
    if (ra != rb || na != nb || std::memcmp(a.data(), b.data(), size_t(na > 0 ? na : 0)) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 100000) return 0;
    std::vector<uint8_t> framed(size + 2);
    framed[0] = 0x78;
    framed[1] = 0x9c;
    if (size) std::memcpy(framed.data() + 2, data, size);
    for (int64_t cap : {0, 1, 300, 70000}) {
        check(data, int64_t(size), cap);
        check(framed.data(), int64_t(framed.size()), cap);
    }
    return 0;
}
