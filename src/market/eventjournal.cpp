/*
 * Appends to the last block and drops from the front by moving the head.
 */
#include "market/eventjournal.h"

namespace lumo {

void EventJournal::append(const EventRow& row)
{
    append(EventRow(row));
}

void EventJournal::append(EventRow&& row)
{
    // Head 10 with 246 rows ends exactly at slot 256, so a new block starts; an empty journal gets
    // its first one here too.
    if ((m_head + m_size) % blockRows == 0)
        m_blocks.append(BlockRef(new Block));
    BlockRef& last = m_blocks.last();
    // Copies the block if another journal shares it, whose rows must not change.
    last.detach();
    last->rows.push_back(std::move(row));
    ++m_size;
}

void EventJournal::removeFirst(qsizetype n)
{
    if (n <= 0)
        return;
    if (n >= m_size) {
        clear();
        return;
    }
    m_head += n;
    m_size -= n;
    // A head of 600 releases two blocks and becomes 88.
    const qsizetype spent = m_head / blockRows;
    if (spent > 0) {
        m_blocks.remove(0, spent);
        m_head -= spent * blockRows;
    }
}

void EventJournal::clear()
{
    m_blocks.clear();
    m_head = 0;
    m_size = 0;
}

} // namespace lumo
