#pragma once

#include <QtGlobal>

#include <vector>

namespace lumo {

// The index of a large HashSlots: its hashes and an open-addressing table
// over them (-1 empty).
class HashIndex
{
public:
    std::vector<quint32> hashes;
    std::vector<qint32> slots;

    void rebuild();
    void add(quint32 hash);
    void removeAt(qsizetype i);

    template <typename Same>
    qsizetype find(quint32 hash, Same&& same) const
    {
        const size_t mask = slots.size() - 1;
        for (size_t h = hash & mask;; h = (h + 1) & mask) {
            const qint32 slot = slots[h];
            if (slot < 0)
                return -1;
            if (hashes[size_t(slot)] == hash && same(qsizetype(slot)))
                return slot;
        }
    }

private:
    size_t slotOf(qsizetype position) const;
};

// The hashes of a vector's keys, position for position: up to K of them
// inside the object (a lookup scans them where the owner's own fields are,
// so it costs no cache miss of its own), beyond that in an open-addressing
// index. A lookup compares keys only on a hash match. The owner keeps its
// elements in step: it appends with add() and removes by moving its last
// element into the gap, as removeAt() does.
template <int K>
class HashSlots
{
public:
    qsizetype size() const { return m_count; }

    // The position whose hash is `hash` and for which same(position) holds, or -1.
    template <typename Same>
    qsizetype find(quint32 hash, Same&& same) const
    {
        if (m_count > K)
            return m_large.find(hash, same);
        for (qsizetype i = 0; i < m_count; ++i) {
            if (m_small[i] == hash && same(i))
                return i;
        }
        return -1;
    }

    // Records the hash of the element just appended.
    void add(quint32 hash)
    {
        if (m_count < K) {
            m_small[m_count++] = hash;
            return;
        }
        if (m_count == K) {
            m_large.hashes.assign(m_small, m_small + K);
            m_large.hashes.push_back(hash);
            m_large.rebuild();
        } else {
            m_large.add(hash);
        }
        ++m_count;
    }

    // The element at i is gone and the last one took its place.
    void removeAt(qsizetype i)
    {
        if (m_count <= K) {
            m_small[i] = m_small[m_count - 1];
            --m_count;
            return;
        }
        m_large.removeAt(i);
        --m_count;
        if (m_count == K) {
            for (qsizetype j = 0; j < K; ++j)
                m_small[j] = m_large.hashes[size_t(j)];
            m_large = HashIndex();
        }
    }

    void clear()
    {
        m_count = 0;
        m_large = HashIndex();
    }

private:
    qsizetype m_count = 0;
    quint32 m_small[K];
    HashIndex m_large; // used while m_count > K
};

} // namespace lumo
