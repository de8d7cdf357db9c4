/*
 * Keeps an open-addressing table of positions in step with a vector of hashes. A probe ends at an
 * empty slot, so add() and removeAt() keep the table at most half full: the 17th hash turns 32
 * slots into 64.
 */
#include "market/hashslots.h"

namespace lumo {

void HashIndex::rebuild()
{
    size_t n = 32;
    while (n < hashes.size() * 2)
        n *= 2;
    slots.assign(n, -1);
    const size_t mask = n - 1;
    for (size_t i = 0; i < hashes.size(); ++i) {
        size_t h = hashes[i] & mask;
        while (slots[h] >= 0)
            h = (h + 1) & mask;
        slots[h] = qint32(i);
    }
}

size_t HashIndex::slotOf(qsizetype position) const
{
    const size_t mask = slots.size() - 1;
    size_t h = hashes[size_t(position)] & mask;
    while (slots[h] != position)
        h = (h + 1) & mask;
    return h;
}

void HashIndex::add(quint32 hash)
{
    hashes.push_back(hash);
    const size_t n = hashes.size();
    if (n * 2 > slots.size()) {
        rebuild();
        return;
    }
    const size_t mask = slots.size() - 1;
    size_t h = hash & mask;
    while (slots[h] >= 0)
        h = (h + 1) & mask;
    slots[h] = qint32(n - 1);
}

void HashIndex::removeAt(qsizetype i)
{
    const qsizetype last = qsizetype(hashes.size()) - 1;
    const size_t mask = slots.size() - 1;
    // Linear probing without tombstones: close the gap by moving back the
    // later slots of the run whose home is not between the gap and them.
    size_t gap = slotOf(i);
    for (size_t k = (gap + 1) & mask; slots[k] >= 0; k = (k + 1) & mask) {
        const size_t home = hashes[size_t(slots[k])] & mask;
        // A slot stays only when its home lies after the gap. With the gap at 5 and k at 7, home 6
        // gives 1 against 2 and stays; home 5 gives 2 and moves.
        if (((k - home) & mask) >= ((k - gap) & mask)) {
            slots[gap] = slots[k];
            gap = k;
        }
    }
    slots[gap] = -1;
    // Must come before the hashes change, since slotOf() starts probing from the hash of last.
    if (i != last)
        slots[slotOf(last)] = qint32(i);
    hashes[size_t(i)] = hashes[size_t(last)];
    hashes.pop_back();
    if (hashes.size() * 8 < slots.size() && slots.size() > 32)
        rebuild();
}

} // namespace lumo
