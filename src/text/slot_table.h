// The open-addressing tables of a font record's caches (glyph outlines,
// coverage masks): linear probing in a power-of-two array kept at least
// twice as large as its count. An entry type tells a free slot by
// free_slot(e); hash(e) places it.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace sorvane {

// The first free slot at or after hash in slots[0..cap).
template <class E, class IsFree>
int free_slot_from(const E* slots, int cap, uint32_t hash, IsFree is_free) {
    int i = int(hash) & (cap - 1);
    while (!is_free(slots[i])) i = (i + 1) & (cap - 1);
    return i;
}

// A table of cap slots (every one `empty`) holding the entries of
// old[0..old_cap); null when memory is short.
template <class E, class Hash, class IsFree>
E* regrown(const E* old, int old_cap, int cap, const E& empty, Hash hash, IsFree is_free) {
    auto* slots = static_cast<E*>(std::malloc(size_t(cap) * sizeof(E)));
    if (!slots) return nullptr;
    for (int i = 0; i < cap; i++) slots[i] = empty;
    for (int i = 0; i < old_cap; i++)
        if (!is_free(old[i])) slots[free_slot_from(slots, cap, hash(old[i]), is_free)] = old[i];
    return slots;
}

}  // namespace sorvane
