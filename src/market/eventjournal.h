#pragma once

#include "market/indexiterator.h"
#include "market/marketrecords.h"

#include <QExplicitlySharedDataPointer>
#include <QList>
#include <QSharedData>

#include <vector>

namespace lumo {

// The change journal: rows oldest first, read like a QList<EventRow>. Kept
// in implicitly shared blocks of 256 rows, so that dropping the oldest rows
// is a step of the head (and the release of whole blocks), and a copy of the
// journal shares every block: the owner's next append copies at most the
// last block.
class EventJournal
{
    static constexpr qsizetype blockRows = 256;
    struct Block : QSharedData
    {
        Block() { rows.reserve(size_t(blockRows)); }
        // A detached copy keeps room for the rest of the block.
        Block(const Block& other) : QSharedData(other)
        {
            rows.reserve(size_t(blockRows));
            rows = other.rows;
        }
        std::vector<EventRow> rows; // at most blockRows
    };
    using BlockRef = QExplicitlySharedDataPointer<Block>;

public:
    using const_iterator = IndexIterator<EventJournal>;
    using iterator = const_iterator;
    using value_type = EventRow;

    qsizetype size() const noexcept { return m_size; }
    qsizetype count() const noexcept { return m_size; }
    bool isEmpty() const noexcept { return m_size == 0; }
    const EventRow& at(qsizetype i) const
    {
        Q_ASSERT(i >= 0 && i < m_size);
        const qsizetype j = m_head + i;
        return m_blocks.at(j / blockRows)->rows[size_t(j % blockRows)];
    }
    const EventRow& operator[](qsizetype i) const { return at(i); }
    const EventRow& first() const { return at(0); }
    const EventRow& last() const { return at(m_size - 1); }

    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, m_size); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }
    const_iterator constBegin() const { return begin(); }
    const_iterator constEnd() const { return end(); }

    void append(const EventRow& row);
    void append(EventRow&& row);
    // Drops the oldest n rows (all of them when n is larger).
    void removeFirst(qsizetype n);
    void clear();
    void swap(EventJournal& other) noexcept
    {
        m_blocks.swap(other.m_blocks);
        std::swap(m_head, other.m_head);
        std::swap(m_size, other.m_size);
    }

private:
    QList<BlockRef> m_blocks;
    qsizetype m_head = 0; // index of the oldest row in the first block
    qsizetype m_size = 0;
};

} // namespace lumo
