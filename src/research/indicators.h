#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <initializer_list>
#include <utility>

namespace lumo::research {

// A sample's indicator values by key, in key order. A flat list rather than
// a tree: a mining run holds up to 400 000 samples of a few dozen values
// each, written once and read many times, and a node per value would cost
// three times the memory.
class Indicators
{
public:
    struct Entry
    {
        QString key;
        double value = 0;
        bool operator==(const Entry&) const = default;
    };

    class const_iterator
    {
    public:
        explicit const_iterator(const Entry* e = nullptr) : m_e(e) {}
        const QString& key() const { return m_e->key; }
        double value() const { return m_e->value; }
        double operator*() const { return m_e->value; }
        const_iterator& operator++()
        {
            ++m_e;
            return *this;
        }
        bool operator==(const const_iterator&) const = default;

    private:
        const Entry* m_e;
    };

    Indicators() = default;
    Indicators(std::initializer_list<std::pair<QString, double>> values);

    // Inserts or replaces; in key order the call is a cheap append.
    void insert(const QString& key, double value);
    qsizetype remove(const QString& key);
    double& operator[](const QString& key);
    double value(const QString& key, double fallback = 0) const;
    bool contains(const QString& key) const { return constFind(key) != constEnd(); }
    const_iterator constFind(const QString& key) const;
    const_iterator constBegin() const { return const_iterator(m_entries.constData()); }
    const_iterator constEnd() const { return const_iterator(m_entries.constData() + m_entries.size()); }
    const_iterator begin() const { return constBegin(); }
    const_iterator end() const { return constEnd(); }
    qsizetype size() const { return m_entries.size(); }
    bool isEmpty() const { return m_entries.isEmpty(); }
    void clear() { m_entries.clear(); }
    void reserve(qsizetype n) { m_entries.reserve(n); }
    void squeeze() { m_entries.squeeze(); }
    QStringList keys() const;

    bool operator==(const Indicators&) const = default;

private:
    // The first entry whose key is not less than `key`.
    qsizetype lowerBound(const QString& key) const;

    QList<Entry> m_entries;
};

} // namespace lumo::research

Q_DECLARE_TYPEINFO(lumo::research::Indicators::Entry, Q_RELOCATABLE_TYPE);
