/*
 * Keeps key and value pairs in one list sorted by key, so that a lookup is a binary search and two
 * sets with the same contents compare equal however they were filled. Insertions go to the place
 * lowerBound finds, or to the end, which keeps the keys unique and ascending.
 */
#include "research/indicators.h"

#include <algorithm>

namespace lumo::research {

Indicators::Indicators(std::initializer_list<std::pair<QString, double>> values)
{
    m_entries.reserve(qsizetype(values.size()));
    // The pairs may come in any order; of a repeated key the last value stays.
    for (const auto& [key, value] : values)
        insert(key, value);
}

qsizetype Indicators::lowerBound(const QString& key) const
{
    const auto it = std::lower_bound(m_entries.cbegin(), m_entries.cend(), key,
                                     [](const Entry& e, const QString& k) { return e.key < k; });
    return it - m_entries.cbegin();
}

void Indicators::insert(const QString& key, double value)
{
    // Strictly less, so a key equal to the last one goes on to the search and is replaced, not
    // doubled.
    if (m_entries.isEmpty() || m_entries.constLast().key < key) {
        m_entries.append({key, value});
        return;
    }
    const qsizetype at = lowerBound(key);
    if (at < m_entries.size() && m_entries[at].key == key)
        m_entries[at].value = value;
    else
        m_entries.insert(at, {key, value});
}

qsizetype Indicators::remove(const QString& key)
{
    const qsizetype at = lowerBound(key);
    if (at == m_entries.size() || m_entries[at].key != key)
        return 0;
    m_entries.removeAt(at);
    return 1;
}

double& Indicators::operator[](const QString& key)
{
    qsizetype at = lowerBound(key);
    // A missing key is created with 0. The returned reference is good only until the list next
    // changes.
    if (at == m_entries.size() || m_entries[at].key != key)
        m_entries.insert(at, {key, 0});
    return m_entries[at].value;
}

double Indicators::value(const QString& key, double fallback) const
{
    const const_iterator it = constFind(key);
    return it == constEnd() ? fallback : it.value();
}

Indicators::const_iterator Indicators::constFind(const QString& key) const
{
    const qsizetype at = lowerBound(key);
    if (at == m_entries.size() || m_entries[at].key != key)
        return constEnd();
    return const_iterator(m_entries.constData() + at);
}

QStringList Indicators::keys() const
{
    QStringList out;
    out.reserve(m_entries.size());
    for (const Entry& e : m_entries)
        out << e.key;
    return out;
}

} // namespace lumo::research
