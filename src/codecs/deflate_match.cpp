// DEFLATE match finder: the greedy parse of one 64 KiB block over hash
// chains of at most 128 candidates of the three-byte hash, first-longest
// wins, 258 ends the walk. Long chains (a fifteen-byte hash) and shortcuts
// for short periods find the very match of that walk with fewer steps.
#include <cstring>

#include <emmintrin.h>

#include "codecs/deflate.h"

namespace sorvane {

namespace {

constexpr int MAX_CHAIN = 128;             // candidates examined per position
constexpr int LONG_MATCH = 15;             // bytes under the long hash
constexpr int LONG_STEPS = 4 * MAX_CHAIN;  // long-chain steps before the plain walk takes over

inline uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Number of equal bytes at a and b, at most max. Sixteen bytes are compared
// per step; the first difference is the lowest clear bit of the equality
// mask.
inline int match_len(const uint8_t* a, const uint8_t* b, int max) {
    int n = 0;
    while (n + 16 <= max) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + n));
        __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + n));
        unsigned eq = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)));
        if (eq != 0xFFFF) return n + __builtin_ctz(~eq);
        n += 16;
    }
    while (n < max && a[n] == b[n]) n++;
    return n;
}

inline int hash3(const uint8_t* p) { return ((p[0] * 31 + p[1]) * 31 + p[2]) & WMASK; }

// Weights of the five three-byte hashes that make up a long hash: powers
// of 31^3 modulo 2^16, so that the long hash is a polynomial in the bytes.
constexpr uint16_t LW0 = 1665, LW1 = 28959, LW2 = 15169, LW3 = 29791;

// The long hash of the fifteen bytes at p from their three-byte hashes
// (unsigned: the sums wrap, and only the low 15 bits count).
inline int long_hash_of(uint32_t h0, uint32_t h3, uint32_t h6, uint32_t h9, uint32_t h12) {
    return static_cast<int>((h0 * LW0 + h3 * LW1 + h6 * LW2 + h9 * LW3 + h12) & WMASK);
}

inline int long_hash(const uint8_t* p) {
    return long_hash_of(hash3(p), hash3(p + 3), hash3(p + 6), hash3(p + 9), hash3(p + 12));
}

// Hashes the positions from..to-1 of a block of len where three bytes
// remain, and twelve positions further, which the long hash reads.
[[gnu::always_inline]] inline void hash_range(d_match& m, const uint8_t* b, int from, int to, int len) {
    int to3 = to + LONG_MATCH - MIN_MATCH < len - 2 ? to + LONG_MATCH - MIN_MATCH : len - 2;
    const __m128i zero = _mm_setzero_si128(), k961 = _mm_set1_epi16(961), k31 = _mm_set1_epi16(31),
                  mask = _mm_set1_epi16(WMASK);
    int q = from;
    for (; q + 8 <= to3 && q + 10 <= len; q += 8) {
        __m128i b0 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + q)), zero);
        __m128i b1 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + q + 1)), zero);
        __m128i b2 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + q + 2)), zero);
        __m128i h = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(b0, k961), _mm_mullo_epi16(b1, k31)), b2);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(m.hash + q), _mm_and_si128(h, mask));
    }
    for (; q < to3; q++) m.hash[q] = static_cast<uint16_t>(hash3(b + q));
}

// Long hashes of the positions from..to-1 of a block of len where fifteen
// bytes remain, from their hash[] entries.
void long_hash_range(d_match& m, int from, int to, int len) {
    int to15 = to < len - (LONG_MATCH - 1) ? to : len - (LONG_MATCH - 1);
    const __m128i mask = _mm_set1_epi16(WMASK);
    const __m128i w0 = _mm_set1_epi16(static_cast<short>(LW0)), w1 = _mm_set1_epi16(static_cast<short>(LW1)),
                  w2 = _mm_set1_epi16(static_cast<short>(LW2)), w3 = _mm_set1_epi16(static_cast<short>(LW3));
    auto at = [&](int k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(m.hash + k)); };
    int q = from;
    for (; q + 8 <= to15; q += 8) {
        __m128i h = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(at(q), w0), _mm_mullo_epi16(at(q + 3), w1)),
                                  _mm_add_epi16(_mm_mullo_epi16(at(q + 6), w2), _mm_mullo_epi16(at(q + 9), w3)));
        h = _mm_add_epi16(h, at(q + 12));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(m.lhash + q), _mm_and_si128(h, mask));
    }
    for (; q < to15; q++)
        m.lhash[q] = static_cast<uint16_t>(long_hash_of(m.hash[q], m.hash[q + 3], m.hash[q + 6], m.hash[q + 9], m.hash[q + 12]));
}

// Links position q, whose three bytes hash to h, in front of its chain;
// returns the position it links to.
inline int insert(d_match& m, int h, int q) {
    int older = m.head[h];
    m.prev[q & WMASK] = static_cast<uint16_t>(older);
    m.head[h] = static_cast<uint16_t>(q);
    return older;
}

// Links position q, whose fifteen bytes hash to lh, in front of its long
// chain.
inline void insert_long(d_match& m, int lh, int q) {
    m.lprev[q & WMASK] = m.lhead[lh];
    m.lhead[lh] = static_cast<uint16_t>(q);
}

// The same, and ranks q one above older, its three-byte link. Only long
// walks read ranks, so they are kept with the long chains: a chain's count
// may start anywhere where they were not kept, and the walks wait until
// every position of the window has its rank.
inline void insert_long(d_match& m, int lh, int q, int older) {
    m.rank[q & WMASK] = static_cast<uint16_t>(m.rank[older & WMASK] + 1);
    insert_long(m, lh, q);
}

// insert_range without the long chains. Where a position hashes like the
// one before it (inside a run of equal bytes), that one is its chain link;
// the head entry of such a stretch is written once when the stretch ends,
// so the loop does not wait on its own stores. Eight positions whose hashes
// all equal their predecessors' take one vector store of their links.
[[gnu::always_inline]] inline void insert_range_plain(d_match& m, int from, int to) {
    if (from > to) return;
    int ph = m.hash[from];
    insert(m, ph, from);
    const __m128i step = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
    int q = from + 1;
    while (q <= to) {
        if (q + 7 <= to && (q & WMASK) <= WSIZE - 8) {
            __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m.hash + q));
            __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m.hash + q - 1));
            if (_mm_movemask_epi8(_mm_cmpeq_epi16(cur, before)) == 0xFFFF) {
                __m128i links = _mm_add_epi16(_mm_set1_epi16(static_cast<short>(q - 1)), step);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(m.prev + (q & WMASK)), links);
                q += 8;
                continue;
            }
        }
        for (int stop = q + 8 <= to + 1 ? q + 8 : to + 1; q < stop; q++) {
            int h = m.hash[q];
            if (h == ph) {
                m.prev[q & WMASK] = static_cast<uint16_t>(q - 1);
            } else {
                m.head[ph] = static_cast<uint16_t>(q - 1);
                m.prev[q & WMASK] = m.head[h];
                ph = h;
            }
        }
    }
    m.head[ph] = static_cast<uint16_t>(to);
}

// Inserts positions from..to in order into both kinds of chain; the long
// chains take the positions up to long_last (the last with fifteen bytes,
// -1 while they are not kept). Eight positions whose hashes (both kinds)
// all equal their predecessors' (a stretch of one hash, as in the white
// between glyphs) each link to the one before and rank one above it, in
// one vector store of links and one of ranks; any other group of eight
// goes position by position. Returns the number of positions that went
// one by one into the long chains.
int insert_range(d_match& m, int from, int to, int long_last) {
    if (from > long_last) {
        insert_range_plain(m, from, to);
        return 0;
    }
    const __m128i step = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
    auto same8 = [](const uint16_t* h, int q) {
        __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + q));
        __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + q - 1));
        return _mm_movemask_epi8(_mm_cmpeq_epi16(cur, before)) == 0xFFFF;
    };
    int q = from, single = 0;
    while (q <= to) {
        bool all_long = q + 7 <= long_last, no_long = q > long_last;
        if (q > from && q + 7 <= to && (q & WMASK) <= WSIZE - 8 && (all_long || no_long) && same8(m.hash, q) &&
            (no_long || same8(m.lhash, q))) {
            int rank = m.rank[(q - 1) & WMASK];
            __m128i links = _mm_add_epi16(_mm_set1_epi16(static_cast<short>(q - 1)), step);
            __m128i ranks = _mm_add_epi16(_mm_set1_epi16(static_cast<short>(rank + 1)), step);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(m.prev + (q & WMASK)), links);
            if (all_long) _mm_storeu_si128(reinterpret_cast<__m128i*>(m.lprev + (q & WMASK)), links);
            if (all_long) _mm_storeu_si128(reinterpret_cast<__m128i*>(m.rank + (q & WMASK)), ranks);
            m.head[m.hash[q]] = static_cast<uint16_t>(q + 7);
            if (all_long) m.lhead[m.lhash[q]] = static_cast<uint16_t>(q + 7);
            q += 8;
            continue;
        }
        for (int stop = q + 8 <= to + 1 ? q + 8 : to + 1; q < stop; q++) {
            int older = insert(m, m.hash[q], q);
            if (q > long_last) continue;
            insert_long(m, m.lhash[q], q, older);
            single++;
        }
    }
    return single;
}

// Short periods: stretches whose bytes repeat every d bytes (d 1 to
// MAX_PERIOD: runs of one byte, of one RGBA pixel, of two pixels).
constexpr int MAX_PERIOD = 8;

// True when the d positions p-d .. p-1 hash to d different values. Then in
// a stretch of period d every position's newest older position of the same
// hash is the one d before it.
bool distinct_hashes(const uint8_t* b, int p, int d) {
    int h[MAX_PERIOD];
    for (int i = 0; i < d; i++) {
        h[i] = hash3(b + p - d + i);
        for (int j = 0; j < i; j++)
            if (h[j] == h[i]) return false;
    }
    return true;
}

// Writes the first k lanes (k 1-8) of v to the slots of positions q, q+1,
// ..., wrapping at the window's end.
inline void put_slots(uint16_t* t, int q, __m128i v, int k) {
    int slot = q & WMASK;
    if (k == 8 && slot <= WSIZE - 8) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(t + slot), v);
        return;
    }
    alignas(16) uint16_t lane[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(lane), v);
    for (int i = 0; i < k; i++) t[(q + i) & WMASK] = lane[i];
}

// The last d positions of a stretch of period d ending before end (n
// positions long) become the heads of their chains.
inline void periodic_heads(d_match& m, const uint8_t* b, int end, int n, int d) {
    for (int q = end - (n < d ? n : d); q < end; q++) m.head[hash3(b + q)] = static_cast<uint16_t>(q);
}

// insert_periodic without the long chains: links only, in runs up to the
// window's end, eight a store.
void insert_periodic_plain(d_match& m, const uint8_t* b, int p, int n, int d) {
    int end = p + n, from = n > WSIZE ? end - WSIZE : p;
    while (from < end) {
        int slot = from & WMASK;
        int k = end - from < WSIZE - slot ? end - from : WSIZE - slot;
        uint16_t* o = m.prev + slot;
        __m128i v = _mm_add_epi16(_mm_set1_epi16(static_cast<short>(from - d)), _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7));
        int i = 0;
        for (; i + 8 <= k; i += 8) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i), v);
            v = _mm_add_epi16(v, _mm_set1_epi16(8));
        }
        for (; i < k; i++) o[i] = static_cast<uint16_t>(from + i - d);
        from += k;
    }
    periodic_heads(m, b, end, n, d);
}

// Inserts positions p .. p+n-1 of a stretch of period d whose d positions
// before p hash to different values, and whose bytes keep the period two
// bytes past the last position: each links to the position d before it
// and ranks one above it, and the last d become the heads of their chains,
// as one insertion after another would leave the tables. Positions more
// than a window apart share a slot; only the newer one's link survives.
// The long chains link the same way while a position's fifteen bytes lie
// in the stretch (all but the last twelve) and the d long hashes of a
// period differ; the rest go one by one.
void insert_periodic(d_match& m, const uint8_t* b, int p, int n, int d, int long_last) {
    if (long_last < 0) {
        insert_periodic_plain(m, b, p, n, d);
        return;
    }
    int end = p + n, from = n > WSIZE ? end - WSIZE : p;
    const __m128i eight = _mm_set1_epi16(8);
    __m128i links = _mm_add_epi16(_mm_set1_epi16(static_cast<short>(from - d)), _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7));
    // Position p + k d + j ranks k + 1 above position p - d + j.
    // ranks[i] holds the lanes of from + 8i ..., which gain 8 every d
    // vectors.
    __m128i ranks[MAX_PERIOD];
    for (int i = 0; i < d; i++) {
        alignas(16) uint16_t lane[8];
        for (int t = 0; t < 8; t++) {
            int k = from + 8 * i + t - p;
            lane[t] = static_cast<uint16_t>(m.rank[(p - d + k % d) & WMASK] + k / d + 1);
        }
        ranks[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(lane));
    }
    __m128i gain = _mm_setzero_si128();
    for (int q = from, r = 0; q < end; q += 8) {
        int k = end - q < 8 ? end - q : 8;
        put_slots(m.prev, q, links, k);
        put_slots(m.lprev, q, links, k);
        put_slots(m.rank, q, _mm_add_epi16(ranks[r], gain), k);
        if (++r == d) {
            r = 0;
            gain = _mm_add_epi16(gain, eight);
        }
        links = _mm_add_epi16(links, eight);
    }
    periodic_heads(m, b, end, n, d);
    int lend = p;  // positions from lend on go into the long chains one by one
    if (n >= d + LONG_MATCH - MIN_MATCH) {
        int lh[MAX_PERIOD];
        bool distinct = true;
        for (int j = 0; j < d && distinct; j++) {
            lh[j] = long_hash(b + p + j);
            for (int i = 0; i < j; i++) distinct = distinct && lh[i] != lh[j];
        }
        if (distinct) {
            lend = end - (LONG_MATCH - MIN_MATCH);
            for (int q = lend - d; q < lend; q++) m.lhead[lh[(q - p) % d]] = static_cast<uint16_t>(q);
        }
    }
    for (int q = lend > from ? lend : from; q < end && q <= long_last; q++)
        insert_long(m, long_hash(b + q), q);  // ranked above
}

// The shortest period d (1 to MAX_PERIOD) such that the n bytes from p on
// each repeat the byte d before them and the d positions before p hash to
// different values; 0 when there is none.
int short_period(const uint8_t* b, int p, int n) {
    for (int d = 1; d <= MAX_PERIOD && d <= p; d++) {
        if (b[p] != b[p - d] || b[p + n - 1] != b[p + n - 1 - d]) continue;
        if (match_len(b + p - d, b + p, n) == n && distinct_hashes(b, p, d)) return d;
    }
    return 0;
}

// Per-block parse state: the symbols so far and their frequencies.
struct d_parse_state {
    d_match* m;
    const uint8_t* b;
    int len;
    d_sym* syms;
    int nsym;
    uint32_t* lit_freq;
    uint32_t* dist_freq;
    int long_last;  // the last position that goes into the long chains, -1 while they are not kept
    int long_single;  // positions that went one by one into the long chains
};

inline void put_literal(d_parse_state* s, int p) {
    s->syms[s->nsym++] = {0, s->b[p]};
    s->lit_freq[s->b[p]]++;
}

inline void put_match(d_parse_state* s, int len, int dist, int times = 1) {
    for (int i = 0; i < times; i++) s->syms[s->nsym++] = {static_cast<uint16_t>(len), static_cast<uint16_t>(dist)};
    s->lit_freq[257 + d_len_code[len]] += static_cast<uint32_t>(times);
    s->dist_freq[d_dist_code(dist)] += static_cast<uint32_t>(times);
}

// A stretch of short period d that starts before p and runs on for at least
// MAX_MATCH + 2 more bytes: the chain's first candidate is then p - d (the
// d hashes of a period differ), its match has the full 258 bytes, and the
// walk ends there. So the parse takes match after match of (258, d) for as
// long as 258 + 2 bytes of the stretch remain, and the tables end as the
// one-by-one insertion of those positions leaves them. Returns the number
// of bytes covered, 0 when the stretch does not qualify.
[[gnu::always_inline]] inline int take_periodic_run(d_parse_state* s, int p, int cand) {
    int d = p - cand;
    if (d > MAX_PERIOD || s->len - p < MAX_MATCH + 2) return 0;
    const uint8_t* b = s->b;
    // The cheap tests first; the stretch is measured only when it will be
    // taken, so no byte is scanned twice.
    if (match_len(b + cand, b + p, 16) < 16 || !distinct_hashes(b, p, d)) return 0;
    int end = p + match_len(b + cand, b + p, s->len - p);  // first byte that breaks the period
    if (end - p < MAX_MATCH + 2) return 0;
    int k = (end - 2 - p) / MAX_MATCH;
    put_match(s, MAX_MATCH, d, k);
    insert_periodic(*s->m, b, p, k * MAX_MATCH, d, s->long_last);
    return k * MAX_MATCH;
}

// Number of candidates after the first that the chain walk may pass over
// without looking. The first candidate p - d matched best < maxlen bytes; if
// the bytes before p keep the period d back to some start, the chain goes
// on p - 2d, p - 3d, ... down to that start (d different hashes per
// period), and each of those candidates matches exactly best bytes too: the
// byte that ends p's match breaks the period, so it differs from the byte
// at the same offset in every earlier period. None is longer, so none can
// replace the first. `room` bounds the count (chain budget and window).
int skippable_candidates(const uint8_t* b, int p, int d, int room) {
    if (room <= 0 || d > MAX_PERIOD) return 0;
    // back: consecutive positions q = p-1, p-2, ... with b[q] == b[q - d].
    int most = room * d;  // enough to reach the last candidate the room allows
    if (most > p - d) most = p - d;
    int back = 0;
    while (back + 16 <= most) {  // sixteen bytes a step, from p backwards
        const uint8_t* at = b + p - back - 16;
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at - d));
        unsigned eq = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)));
        if (eq != 0xFFFF) {
            back += __builtin_clz(~eq << 16);
            most = back;  // the stretch ends here
            break;
        }
        back += 16;
    }
    while (back < most && b[p - 1 - back] == b[p - 1 - back - d]) back++;
    int n = back / d;  // candidates p - 2d ... p - (n+1)d lie in the stretch
    if (n > room) n = room;
    if (n == 0 || !distinct_hashes(b, p, d)) return 0;
    return n;
}

// A candidate c of p's chain whose link is c - 1 may end a run of one
// byte elsewhere in the window (white between glyphs, a blank stretch of
// an earlier row). The chain then goes on down the run: q_j = c - j,
// every one with the run's three bytes. The lengths of those candidates
// follow from two counts: k, the bytes from p on that equal the run's
// byte (run, counted once per walk), and t_j, the run's bytes from q_j on
// (t0 + j, t0 from c). Where q_j's run ends first, the byte there differs
// from p's, so q_j matches t_j bytes; where p's ends first it matches k;
// where both end at once only measuring tells (at least k). The lengths
// rise with j, so the walk's result over q_1 .. q_n is the first longest
// of them. Takes it into best and dist when it is longer and returns n,
// the candidates passed (room bounds n: chain budget and window). The two
// bytes after c equal c's.
int take_run(const uint8_t* b, int p, int c, int room, int maxlen, int run, int* best, int* dist) {
    const uint8_t* at = b + c;
    // n: how many of the positions c - 1, c - 2, ... (room at most) hold
    // c's byte, sixteen a step.
    const __m128i v = _mm_set1_epi8(static_cast<char>(at[0]));
    int n = 0;
    while (n < room) {
        if (n + 16 > c || n + 16 > room) {
            while (n < room && at[-1 - n] == at[0]) n++;
            break;
        }
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at - n - 16));
        unsigned eq = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, v)));
        if (eq != 0xFFFF) {
            n += __builtin_clz(~eq << 16);
            break;
        }
        n += 16;
    }
    if (n == 0) return 0;
    int k = b[p] == at[0] ? run : 0;
    // t0, counted no further than k + 1: beyond k only "longer" matters.
    int t0 = 1 + match_len(at + 1, at, k);
    // Where c's run does not end before p's, c matches k bytes at least
    // and every q_j k: none is longer than c.
    if (t0 >= k) return n;
    int j, l;
    if (k - t0 <= n) {
        j = k - t0;  // both end at once
        l = match_len(at - j, b + p, maxlen);
    } else {
        j = n, l = t0 + n;  // every one ends first
    }
    if (l > *best) {
        *best = l;
        *dist = p - (c - j);
    }
    return n;
}

// Chain steps taken by long walks and the steps of the plain walk that
// they stood in for (the three-byte ranks they covered), which decide
// whether the long chains are worth keeping.
struct walk_cost {
    int walks;
    int steps;
    int span;
    int span_end;  // rank of the last candidate looked at
};

// The longest match of at least LONG_MATCH bytes for position p among the
// candidates the plain chain walk would examine (the first 128 of p's
// three-byte chain above limit, first-longest wins), found on p's long
// chain: a candidate that is not on it shares fewer than fifteen bytes, so
// it cannot beat one that shares fifteen. A long-chain position with p's
// first three bytes is on p's three-byte chain, rank[first] - rank[it]
// steps down it; the first beyond the budget ends the walk. Positions with
// other bytes are hash collisions and are passed over. Returns the length
// (dist its distance), or 0 when no candidate shares fifteen bytes or the
// long chain runs on too long, so that the plain walk has to decide.
int long_walk(const d_match& m, const uint8_t* b, int p, int first, int limit, int maxlen, int* dist, walk_cost* cost) {
    const uint8_t* cur = b + p;
    const uint32_t want = load32(cur) & 0xFFFFFF;
    const int top = m.rank[first & WMASK];
    int best = 0, best_dist = 0;
    int cand = m.lhead[m.lhash[p]];
    int steps = 0;
    cost->walks++;
    cost->span_end = 0;
    for (; cand > limit; steps++) {
        if (steps == LONG_STEPS) {
            cost->steps += steps;
            return 0;
        }
        const uint8_t* c = b + cand;
        if ((load32(c) & 0xFFFFFF) == want) {
            int rank = static_cast<uint16_t>(top - m.rank[cand & WMASK]);
            if (rank >= MAX_CHAIN) break;
            cost->span_end = rank;
            if (best == 0 || load32(c + best - 3) == load32(cur + best - 3)) {
                int l = match_len(c, cur, maxlen);
                if (l > best) {
                    best = l;
                    best_dist = p - cand;
                    if (l == maxlen) break;
                    // The chain's first candidate at a short period d: its
                    // earlier periods cannot win (skippable_candidates), and
                    // sharing best >= 15 bytes they lie on the long chain too.
                    int d = best_dist;
                    if (cand == first && l >= LONG_MATCH && d <= MAX_PERIOD) {
                        int room = (p - limit - 1) / d - 1;
                        int n = skippable_candidates(b, p, d, room < MAX_CHAIN - 1 ? room : MAX_CHAIN - 1);
                        if (n) cand = p - (n + 1) * d;
                        cost->span -= n;  // the plain walk passes over them too
                    }
                }
            }
        }
        cand = m.lprev[cand & WMASK];
    }
    cost->steps += steps;
    if (best < LONG_MATCH) return 0;
    cost->span += cand > limit && best < maxlen ? MAX_CHAIN : cost->span_end + 1;
    *dist = best_dist;
    return best;
}

// The plain chain walk on from cand, chain candidates left, after its first
// match (best bytes at best_dist): only a longer candidate replaces it, and
// a longer one agrees on the four bytes that end at offset best, a test
// that rejects most candidates without measuring them. Nothing beats
// maxlen (258 included), which ends the walk. With Runs a link one byte
// down takes the run below whole (take_run), once it is worth the
// counting: five bytes behind the candidate and two ahead hold its byte.
template <bool Runs>
[[gnu::always_inline]] inline void walk_on(const d_match& m, const uint8_t* b, int p, int cand, int chain, int limit,
                                           int maxlen, int& best, int& best_dist) {
    const uint8_t* cur = b + p;
    int run = -1;  // bytes from p on that equal p's first, once needed
    for (; cand > limit && chain > 0; chain--) {
        const uint8_t* c = b + cand;
        if (load32(c + best - 3) == load32(cur + best - 3)) {
            int l = match_len(c, cur, maxlen);
            if (l > best) {
                best = l;
                best_dist = p - cand;
                if (l == maxlen) break;
            }
        }
        int next = m.prev[cand & WMASK];
        if (Runs && next == cand - 1 && next > limit && cand >= 5 &&
            load64(c - 5) == c[0] * uint64_t{0x0101010101010101}) {
            if (run < 0) run = 1 + match_len(cur + 1, cur, maxlen - 1);
            int room = chain - 1 < cand - limit - 1 ? chain - 1 : cand - limit - 1;
            int n = take_run(b, p, cand, room, maxlen, run, &best, &best_dist);
            if (n) {
                chain -= n;
                if (best == maxlen) break;
                next = m.prev[(cand - n) & WMASK];
            }
        }
        cand = next;
    }
}

// The plain chain walk: the first 128 candidates of p's three-byte chain
// from first on, above limit; the first that shares three bytes is the
// first match, and only a longer one replaces it. Returns the length (0
// when none shares three bytes), dist its distance.
[[gnu::always_inline]] inline int chain_walk(const d_match& m, const uint8_t* b, int p, int first, int limit, int maxlen, int* dist) {
    const uint8_t* cur = b + p;
    int cand = first;
    int best = 0, best_dist = 0;
    int chain = MAX_CHAIN;
    // The first candidate that shares three bytes is the first match;
    // hash collisions are passed over.
    for (; cand > limit && chain > 0; chain--) {
        const uint8_t* c = b + cand;
        if (c[0] == cur[0] && c[1] == cur[1] && c[2] == cur[2]) {
            best = match_len(c, cur, maxlen);
            best_dist = p - cand;
            cand = m.prev[cand & WMASK];
            chain--;
            break;
        }
        cand = m.prev[cand & WMASK];
    }
    if (best < maxlen) {
        if (best && p - best_dist == first) {
            // Earlier periods of a short period cannot win either.
            int d = best_dist;
            int room = chain < (p - limit - 1) / d - 1 ? chain : (p - limit - 1) / d - 1;
            int n = skippable_candidates(b, p, d, room);
            if (n) {
                chain -= n;
                cand = m.prev[(p - (n + 1) * d) & WMASK];
            }
        }
        // Runs of one byte lie on the chain only where p starts with
        // three equal bytes (elsewhere as hash collisions, which the plain
        // steps pass): only that walk looks for them.
        if (cur[1] == cur[0] && cur[2] == cur[0])
            walk_on<true>(m, b, p, cand, chain, limit, maxlen, best, best_dist);
        else
            walk_on<false>(m, b, p, cand, chain, limit, maxlen, best, best_dist);
    }
    *dist = best_dist;
    return best;
}

// Where the parse of a block stands, and the bookkeeping that decides
// whether the long chains are kept (see d_parse).
struct parse_pos {
    int p;
    int hashed;         // m.hash holds the positions from p up to here
    walk_cost long_cost;
    int long_from;      // the long chains hold every position from here on
    int long_streak;    // plain walks in a row that found fifteen bytes or more
};

// Parses from s.p on while the long chains stay as Long says (kept or not),
// up to the block's end or the position after the one where they were taken
// up or given up. Instantiated twice, so that the parse without long chains
// carries none of their work. The walk, hashing, run and plain insertion
// helpers are forced inline: called from two instances, they were kept
// apart, which cost the plain parse a tenth more instructions.
template <bool Long>
void parse_while(d_parse_state& state, parse_pos& at) {
    // Kept in locals while the loop runs: the stores to the tables and
    // counts might otherwise alias them.
    d_parse_state st = state;
    parse_pos s = at;
    d_match& m = *st.m;
    const uint8_t* b = st.b;
    const int len = st.len;
    constexpr int STRETCH = 512;
    int p = s.p;
    // Only a long match takes the long chains up, so the plain instance
    // looks for the change there.
    while (p < len && (!Long || st.long_last >= 0)) {
        // Fewer than three bytes left: nothing to hash, a literal (unless a
        // match already ran to the end of the block).
        if (p + MIN_MATCH > len) {
            put_literal(&st, p);
            p++;
            continue;
        }
        // Candidates must lie above limit: that keeps distances at 32767 or
        // less and leaves out position 0, the empty chain's mark.
        int limit = p > WSIZE - 1 ? p - WSIZE : 0;
        int maxlen = len - p < MAX_MATCH ? len - p : MAX_MATCH;
        if (p + MAX_MATCH >= s.hashed) {
            int from = p > s.hashed ? p : s.hashed;
            s.hashed = from + STRETCH;
            hash_range(m, b, from, s.hashed, len);
            if (Long) long_hash_range(m, from, s.hashed, len);
        }
        int h = m.hash[p];
        int cand = m.head[h];
        if (cand > limit) {
            int run = take_periodic_run(&st, p, cand);
            if (run) {
                p += run;
                continue;
            }
        }
        // A match of fifteen bytes or more is found on the long chain; the
        // plain walk decides the rest.
        int first = cand;
        int best_dist = 0;
        int best = 0;
        if (Long && s.long_from <= limit + 1 && maxlen >= LONG_MATCH && first > limit) {
            best = long_walk(m, b, p, first, limit, maxlen, &best_dist, &s.long_cost);
            if (s.long_cost.walks == 256) {
                if (2 * (s.long_cost.span - s.long_cost.steps) < st.long_single) {
                    st.long_last = -1;
                    if (m.long_drops < 6) m.long_drops++;
                    s.long_streak = 0;
                }
                s.long_cost = walk_cost{};
                st.long_single = 0;
            }
        }
        if (!best) {
            best = chain_walk(m, b, p, first, limit, maxlen, &best_dist);
            if (!Long && best >= LONG_MATCH && ++s.long_streak == 64 << m.long_drops) {
                // Heads left from an earlier block or stretch would lead
                // to links that were not kept.
                std::memset(m.lhead, 0, sizeof m.lhead);
                long_hash_range(m, p, s.hashed, len);
                st.long_last = len - LONG_MATCH;
                st.long_single = 0;
                s.long_from = p;
            }
        }
        if (best >= MIN_MATCH) {
            if (best < LONG_MATCH) s.long_streak = 0;
            put_match(&st, best, best_dist);
            int end = p + best;
            int last = len - MIN_MATCH;  // last position with three bytes
            int stop = end - 1 < last ? end - 1 : last;
            // A long match whose bytes keep a short period from p - d on
            // (a run, a flat colour, whatever distance it was found at) is
            // inserted as a stretch of that period: its first best - 2
            // positions; the last two reach past the match.
            int d = best >= 16 ? short_period(b, p, best) : 0;
            int from = p;
            if (d) {
                if (Long)
                    insert_periodic(m, b, p, best - 2, d, st.long_last);
                else
                    insert_periodic_plain(m, b, p, best - 2, d);
                from = p + best - 2;
            }
            if (!Long && st.long_last < 0)
                insert_range_plain(m, from, stop);
            else
                st.long_single += insert_range(m, from, stop, st.long_last);
            p = end;
            if (!Long && st.long_last >= 0) break;
        } else {
            s.long_streak = 0;
            put_literal(&st, p);
            // The long chains change only after a match, so here they are
            // as Long says.
            int older = insert(m, h, p);
            if (Long && p <= st.long_last) {
                insert_long(m, m.lhash[p], p, older);
                st.long_single++;
            }
            p++;
        }
    }
    s.p = p;
    at = s;
    state = st;
}

}  // namespace

int d_parse(d_match& m, const uint8_t* b, int len, d_sym* syms, uint32_t* lit_freq, uint32_t* dist_freq) {
    // Every chain starts in a head entry, so clearing them empties them all
    // (the long ones when they are taken up). A link is read only from a
    // position inserted in this block, which wrote it, so the links need no
    // clearing.
    std::memset(m.head, 0, sizeof m.head);
    if (m.long_kept) std::memset(m.lhead, 0, sizeof m.lhead);
    d_parse_state st{&m, b, len, syms, 0, lit_freq, dist_freq, m.long_kept ? len - LONG_MATCH : -1, 0};
    // The long chains are kept while they pay. Every 256 long walks the
    // plain-walk steps they saved (the three-byte ranks they covered less
    // their own steps) are weighed against the positions that went one by
    // one into the long chains meanwhile; where fewer than half as many
    // were saved (flat colours, photographs) the chains are no longer
    // filled. Once 64 plain walks in a row (twice as many after each time
    // the chains were given up, up to 4096) have found matches of fifteen
    // bytes or more (text), the chains are filled again from there, and
    // long walks resume once they hold every position of the window. A
    // block starts as the one before ended, the first one without long
    // chains (a blank page or a photograph never takes them up). Either
    // walk gives the same match.
    parse_pos s{0, 0, walk_cost{}, 0, 0};
    while (s.p < len) {
        if (st.long_last >= 0)
            parse_while<true>(st, s);
        else
            parse_while<false>(st, s);
    }
    m.long_kept = st.long_last >= 0;
    return st.nsym;
}

}  // namespace sorvane
