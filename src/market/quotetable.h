#pragma once

#include "market/blockpool.h"
#include "market/hashslots.h"
#include "market/inlinelist.h"
#include "market/quote.h"

#include <QExplicitlySharedDataPointer>
#include <QHash>
#include <QSharedData>
#include <QString>
#include <QStringView>

#include <functional>
#include <vector>

namespace lumo {

// The store's quotes under their keys ("match|market|book", and "|line" for
// ladder markets), read like a QHash<QString, Quote>. Stored as a tree of
// implicitly shared pieces: one group per match, one leaf per bookmaker of
// the match, a few dozen quotes per leaf. A copy shares every piece, so
// copying the whole table costs one reference count; a later write detaches
// only the path to the leaf it touches (the group list, one group, one
// leaf). A worker may therefore read a copy while the owner keeps writing
// its own table. Writes by parts (match, market, book, line) build no key
// text.
//
// The identity of an entry is its key text, as in a hash keyed by it: the
// parts are read back from a key as "match|market|rest", the rest being
// "book|line" when the market ends in "_all". Names without '|' (every real
// one) take a short way that gives the same parts.
class QuoteTable
{
    // Pieces start on a cache line and put what a write reads first, so
    // that a walk fetches exactly the lines it will read: an entry's four,
    // a leaf's or group's first three (reference count, vector, revision,
    // slot count and the hashes of its first 32 or 36 keys).
    static constexpr size_t cacheLine = 64;
    struct alignas(cacheLine) Entry
    {
        QString market;  // the key's market part
        quint64 lineKey; // noLine, or the canonical bits of the key's line
        Quote quote;
    };
    static constexpr size_t headLines = 3;
    // Groups, leaves and entry arrays live in the block pool, on huge pages
    // where the system has them: a write's walk through them would
    // otherwise pay a page walk at nearly every level.
    struct Pooled
    {
        static void* operator new(std::size_t bytes);
        static void* operator new(std::size_t bytes, std::align_val_t);
        static void operator delete(void* p, std::size_t bytes) noexcept;
        static void operator delete(void* p, std::size_t bytes, std::align_val_t) noexcept;
    };
    // One bookmaker part of one match part.
    struct alignas(cacheLine) Leaf : QSharedData, Pooled
    {
        std::vector<Entry, blockpool::Allocator<Entry>> entries;
        HashSlots<32> slots;
        // A byte of each entry's market hash, position for position: a scan
        // for some markets reads these and touches only the entries it wants.
        InlineList<quint8, 32> tags;

        qsizetype find(QStringView market, quint64 lineKey, quint32 hash) const;
    };
    using LeafRef = QExplicitlySharedDataPointer<Leaf>;
    // One match part.
    struct Part
    {
        QString book; // the keys' book part
        LeafRef leaf;
    };
    struct alignas(cacheLine) Group : QSharedData, Pooled
    {
        std::vector<Part, blockpool::Allocator<Part>> leaves;
        quint64 revision = 0; // changes at every write, unique over all tables
        HashSlots<48> slots;

        qsizetype find(QStringView book, quint32 hash) const;
    };
    using GroupRef = QExplicitlySharedDataPointer<Group>;
    using Groups = QHash<QString, GroupRef>; // key: the key's match part

public:
    class const_iterator
    {
    public:
        const_iterator() = default;
        // The entry's key text, built on each call.
        QString key() const;
        const Quote& value() const { return entry().quote; }
        const Quote& operator*() const { return value(); }
        const Quote* operator->() const { return &value(); }
        const_iterator& operator++();
        bool operator==(const const_iterator& o) const
        {
            return m_group == o.m_group && m_leaf == o.m_leaf && m_entry == o.m_entry;
        }
        bool operator!=(const const_iterator& o) const { return !(*this == o); }

    private:
        friend class QuoteTable;
        const Leaf& leaf() const { return *m_group.value()->leaves[size_t(m_leaf)].leaf; }
        const Entry& entry() const { return leaf().entries[size_t(m_entry)]; }
        // Moves forward from the present position to the first entry there is.
        void settle();

        const Groups* m_groups = nullptr;
        Groups::const_iterator m_group;
        qsizetype m_leaf = 0;
        qsizetype m_entry = 0;
    };
    using iterator = const_iterator;
    using key_type = QString;
    using mapped_type = Quote;

    qsizetype size() const noexcept { return m_size; }
    qsizetype count() const noexcept { return m_size; }
    bool isEmpty() const noexcept { return m_size == 0; }

    bool contains(const QString& key) const { return lookup(key) != nullptr; }
    Quote value(const QString& key) const;
    Quote value(const QString& key, const Quote& fallback) const;
    // The quote under the key, or null.
    const Quote* lookup(const QString& key) const;
    const_iterator constFind(const QString& key) const;
    const_iterator find(const QString& key) const { return constFind(key); }

    const_iterator cbegin() const;
    const_iterator cend() const;
    const_iterator begin() const { return cbegin(); }
    const_iterator end() const { return cend(); }
    const_iterator constBegin() const { return cbegin(); }
    const_iterator constEnd() const { return cend(); }

    // ---- by parts; `line` counts only when the market ends in "_all"
    const Quote* find(const QString& match, const QString& market, const QString& book, double line) const;
    // The stored quote to change in place (detached from every copy), or null.
    Quote* findForWrite(const QString& match, const QString& market, const QString& book, double line);
    // The stored quote, made (default) when absent; *created tells which.
    Quote& slot(const QString& match, const QString& market, const QString& book, double line, bool* created);
    bool remove(const QString& match, const QString& market, const QString& book, double line);

    // Visits every quote stored under a key whose match part is that of
    // `match` (so, for names without '|', every quote of the match), in no
    // particular order. f(const Quote&).
    template <typename F>
    void forEachOfMatch(const QString& match, F&& f) const
    {
        const auto g = m_groups.constFind(matchPart(match));
        if (g == m_groups.constEnd())
            return;
        for (const Part& part : (*g)->leaves) {
            for (const Entry& e : part.leaf->entries)
                f(e.quote);
        }
    }
    // The same for a match part (what matchPart() gives).
    template <typename F>
    void forEachInPart(const QString& part, F&& f) const
    {
        const auto g = m_groups.constFind(part);
        if (g == m_groups.constEnd())
            return;
        for (const Part& p : (*g)->leaves) {
            for (const Entry& e : p.leaf->entries)
                f(e.quote);
        }
    }
    // The markets a filtered visit wants, by their tag bytes.
    // Tag 0 stands for every entry whose key's market part may not be its
    // quote's market (names holding '|'), so every set holds it.
    class MarketSet
    {
    public:
        void add(QStringView market) { m_bits[tagOf(market) >> 6] |= quint64(1) << (tagOf(market) & 63); }
        bool mayHold(quint8 tag) const { return m_bits[tag >> 6] >> (tag & 63) & 1; }

    private:
        quint64 m_bits[4] = {1, 0, 0, 0};
    };
    // Visits the quotes of a match part whose key's market part is in
    // `markets`, and perhaps a few others (the caller checks the market):
    // f(const Quote&), in no particular order. Only the wanted entries are
    // read, and their lines are fetched ahead, so a row build does not pay
    // a memory round trip per quote.
    template <typename F>
    void forEachInPart(const QString& part, const MarketSet& markets, F&& f) const
    {
        const auto g = m_groups.constFind(part);
        if (g == m_groups.constEnd())
            return;
        const auto& leaves = (*g)->leaves;
        for (const Part& p : leaves)
            __builtin_prefetch(p.leaf.constData());
        std::vector<const Entry*> wanted;
        wanted.reserve(leaves.size() * 4);
        for (const Part& p : leaves) {
            const Leaf& leaf = *p.leaf;
            for (qsizetype i = 0; i < leaf.tags.size(); ++i) {
                if (!markets.mayHold(leaf.tags.at(i)))
                    continue;
                const Entry* e = &leaf.entries[size_t(i)];
                prefetchEntry(e);
                wanted.push_back(e);
            }
        }
        for (const Entry* e : wanted)
            f(e->quote);
    }
    // The match parts present, one per group.
    QList<QString> matchParts() const { return m_groups.keys(); }
    // Visits every match part with its revision: f(const QString&, quint64).
    template <typename F>
    void forEachPart(F&& f) const
    {
        for (auto g = m_groups.cbegin(); g != m_groups.cend(); ++g)
            f(g.key(), g.value()->revision);
    }
    // A number that changes whenever a quote of the match part is written,
    // and that no other table or earlier content of it had; 0 when the part
    // holds no quote. Cached results keyed by it stay right while it stays.
    quint64 partRevision(const QString& part) const;

    // ---- fetching ahead
    // A batch knows its items before it writes them, and a write waits for
    // memory at every level of the tree. A caller steps an Ahead for each of
    // the next few items, one level per step, while it writes the current
    // one, so that the levels of later items are in the cache when their
    // turn comes. Each step reads only what the step before fetched, and
    // only while the table's shape (its pieces and their places) is the one
    // the walk began with; a walk whose table changed shape starts again.
    // A walk that reached the item's stored quote hands it to resolved() and
    // resolvedForWrite(), so the write needs no lookup of its own.
    struct Ahead
    {
        int level = 0;
        const void* node = nullptr; // the group, part, leaf or entry of the level reached
        const QuoteTable* table = nullptr;
        quint64 shape = 0;
        const Group* group = nullptr;
        const Leaf* leaf = nullptr;
    };
    void fetchAhead(Ahead& ahead, const Quote& item) const;
    // The stored quote the walk reached, or null (not reached, or the table
    // changed shape since). Valid until the table's next write.
    const Quote* resolved(const Ahead& ahead) const;
    // The same to change in place: null as well while any piece on its path
    // is shared with a copy (the caller then writes through slot()).
    Quote* resolvedForWrite(const Ahead& ahead);

    // ---- by key text (fixtures and tests)
    void insert(const QString& key, const Quote& quote);
    Quote& operator[](const QString& key);
    bool remove(const QString& key);

    QuoteTable() = default;
    // Copies share every piece (and never the other's write cache).
    QuoteTable(const QuoteTable& other) : m_groups(other.m_groups), m_size(other.m_size) { }
    QuoteTable(QuoteTable&& other) noexcept : m_groups(std::move(other.m_groups)), m_size(other.m_size)
    {
        other.m_size = 0;
        other.m_cache = {};
        ++other.m_shape;
    }
    QuoteTable& operator=(const QuoteTable& other)
    {
        m_groups = other.m_groups;
        m_size = other.m_size;
        m_cache = {};
        ++m_shape;
        return *this;
    }
    QuoteTable& operator=(QuoteTable&& other) noexcept
    {
        swap(other);
        return *this;
    }

    void clear();
    void swap(QuoteTable& other) noexcept
    {
        m_groups.swap(other.m_groups);
        std::swap(m_size, other.m_size);
        m_cache = {};
        other.m_cache = {};
        ++m_shape;
        ++other.m_shape;
    }

    // The part of a match id that its keys are grouped by: up to its first '|'.
    static QString matchPart(const QString& match);

    // ---- a table built in pieces (quotetable_build.cpp)
    // Tables filled apart (one per thread, each holding other match parts)
    // are joined by moving whole match parts: the part's group leaves `from`
    // and joins this table, which must not hold that part. False, and
    // nothing moves, when `from` lacks it or this table has it.
    bool takePart(QuoteTable& from, const QString& part);
    // Visits every stored quote to change it in place: f(Quote&). Each
    // part's revision moves on. The callback must not change a quote's key.
    void forEachForWrite(const std::function<void(Quote&)>& f);

private:
    // A revision number no table has had (each thread takes them in blocks).
    static quint64 freshRevision();
    // A key's parts, pointing at the caller's texts or, when they were read
    // back from a key text, at texts of its own. Filled in place, never copied.
    struct Parts
    {
        Parts() = default;
        Parts(const Parts&) = delete;
        Parts& operator=(const Parts&) = delete;

        const QString* match = &own[0];
        const QString* market = &own[1];
        const QString* book = &own[2];
        quint64 lineKey = 0;
        bool valid = false;
        bool readBack = false; // read back from a key text
        QString own[3];
    };
    static quint8 tagOf(QStringView market);
    static void prefetchEntry(const Entry* e)
    {
        const char* p = reinterpret_cast<const char*>(e);
        for (size_t at = 0; at < sizeof(Entry); at += cacheLine)
            __builtin_prefetch(p + at);
    }
    static void partsOf(Parts& out, const QString& match, const QString& market, const QString& book, double line);
    // `borrow`: the parts may view the key's characters (a lookup), else they own copies.
    static void partsOfKey(Parts& out, QStringView key, bool borrow);
    const Entry* findEntry(const Parts& p) const;
    // Group, leaf and entry positions of the parts, each -1 from the first missing.
    struct Place
    {
        const GroupRef* group = nullptr;
        qsizetype leaf = -1;
        qsizetype entry = -1;
    };
    Place placeOf(const Parts& p) const;
    Quote& slotFor(const Parts& p, bool* created);
    bool removeParts(const Parts& p);
    const_iterator iteratorTo(const Parts& p) const;

    Groups m_groups;
    qsizetype m_size = 0;
    // Moves on whenever a piece is made, dropped or detached, or the whole
    // table is replaced: pointers into the pieces taken before stay good
    // exactly while it stays.
    quint64 m_shape = 0;
    // The group and leaf of the last write: a snapshot's items come in runs
    // of one match and bookmaker, and the feed's names are shared texts, so
    // the next write mostly needs neither lookup. Valid while m_groups is
    // neither detached, grown nor shrunk (every such path clears it).
    // The texts are held, so that their storage cannot be reused by
    // another text while they are compared by address.
    struct WriteCache
    {
        QString match;
        GroupRef* group = nullptr;
        QString book;
        qsizetype leaf = -1;
    };
    WriteCache m_cache;
};

} // namespace lumo
