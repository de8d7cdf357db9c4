// Joining tables that were filled apart, and rewriting their quotes in place.

#include "market/quotetable.h"

namespace lumo {

bool QuoteTable::takePart(QuoteTable& from, const QString& part)
{
    const auto it = from.m_groups.find(part);
    if (it == from.m_groups.end() || m_groups.contains(part))
        return false;
    GroupRef group = std::move(it.value());
    from.m_groups.erase(it);
    qsizetype quotes = 0;
    if (group) {
        for (const Part& p : group->leaves)
            quotes += qsizetype(p.leaf->entries.size());
    }
    from.m_size -= quotes;
    from.m_cache = {};
    ++from.m_shape;
    m_groups.insert(part, std::move(group));
    m_size += quotes;
    m_cache = {};
    ++m_shape;
    return true;
}

void QuoteTable::forEachForWrite(const std::function<void(Quote&)>& f)
{
    m_cache = {};
    ++m_shape;
    for (auto g = m_groups.begin(); g != m_groups.end(); ++g) {
        GroupRef& ref = g.value();
        if (!ref)
            continue;
        ref.detach();
        ref->revision = freshRevision();
        for (Part& p : ref->leaves) {
            p.leaf.detach();
            for (Entry& e : p.leaf->entries)
                f(e.quote);
        }
    }
}

} // namespace lumo
