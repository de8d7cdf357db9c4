#include "market/quotetable.h"

#include "market/numtext.h"

#include <QHashSeed>

#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace lumo {

namespace {

// The line key of an entry without a line: a NaN pattern that lineKeyOf never yields.
constexpr quint64 noLine = 0x7ff8000000000001ULL;
constexpr quint64 canonicalNaN = 0x7ff8000000000000ULL;


// Lines are the same key exactly when their key texts are: numText gives both
// zeros one text and every NaN one text, and is one-to-one otherwise.
quint64 lineKeyOf(double line)
{
    if (line == 0)
        return 0;
    if (std::isnan(line))
        return canonicalNaN;
    return std::bit_cast<quint64>(line);
}

double lineOfKey(quint64 key)
{
    return std::bit_cast<double>(key);
}

// The line whose numText is `text`; false when no double has that text.
bool lineKeyOfText(QStringView text, quint64* key)
{
    if (text == u"NaN") {
        *key = canonicalNaN;
        return true;
    }
    if (text == u"Infinity" || text == u"-Infinity") {
        *key = lineKeyOf(text.front() == u'-' ? -std::numeric_limits<double>::infinity()
                                              : std::numeric_limits<double>::infinity());
        return true;
    }
    char buf[64];
    if (text.isEmpty() || text.size() >= qsizetype(sizeof buf))
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c > 127)
            return false;
        buf[i] = char(c);
    }
    double v = 0;
    const char* end = buf + text.size();
    const auto res = std::from_chars(buf, end, v);
    if (res.ec != std::errc() || res.ptr != end || !std::isfinite(v) || numText(v) != text)
        return false;
    *key = lineKeyOf(v);
    return true;
}

bool sameText(const QString& a, QStringView b)
{
    // An empty view may carry no pointer at all, which memcmp must not see.
    return a.size() == b.size()
        && (b.isEmpty() || a.constData() == b.data()
            || std::memcmp(a.constData(), b.data(), size_t(b.size()) * sizeof(QChar)) == 0);
}

bool hasBar(const QString& s)
{
    return s.contains(QLatin1Char('|'));
}

// A QString over `view`'s characters without copying them: valid while the
// viewed text lives, enough for a lookup.
QString borrowed(QStringView view)
{
    return QString::fromRawData(view.data(), view.size());
}

} // namespace

// ---- hashes

namespace {

std::atomic<quint64> groupWrites{0};

// Numbers are taken in blocks per thread: tables filled on several threads
// at once would otherwise all write one shared counter at every quote.
constexpr quint64 revisionBlock = 4096;

quint32 textHash(QStringView text)
{
    return quint32(qHash(text, QHashSeed::globalSeed()));
}

quint32 mixLine(quint64 lineKey)
{
    // The 64-bit finaliser of MurmurHash3: line bits differ only in their
    // high bits, and the index takes the low ones.
    quint64 x = lineKey;
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return quint32(x);
}

quint32 entryHash(QStringView market, quint64 lineKey)
{
    return textHash(market) ^ mixLine(lineKey);
}

quint8 tagOfHash(quint32 marketHash)
{
    return quint8(marketHash ^ (marketHash >> 8) ^ (marketHash >> 16) ^ (marketHash >> 24));
}

} // namespace

// ---- pieces

void* QuoteTable::Pooled::operator new(std::size_t bytes)
{
    return blockpool::allocate(bytes);
}

void* QuoteTable::Pooled::operator new(std::size_t bytes, std::align_val_t)
{
    // Pieces are whole cache lines, which the pool aligns to a line.
    return blockpool::allocate(bytes);
}

void QuoteTable::Pooled::operator delete(void* p, std::size_t bytes) noexcept
{
    blockpool::release(p, bytes);
}

void QuoteTable::Pooled::operator delete(void* p, std::size_t bytes, std::align_val_t) noexcept
{
    blockpool::release(p, bytes);
}

qsizetype QuoteTable::Leaf::find(QStringView market, quint64 lineKey, quint32 hash) const
{
    return slots.find(hash, [&](qsizetype i) {
        const Entry& e = entries[size_t(i)];
        return e.lineKey == lineKey && sameText(e.market, market);
    });
}

qsizetype QuoteTable::Group::find(QStringView book, quint32 hash) const
{
    return slots.find(hash, [&](qsizetype i) { return sameText(leaves[size_t(i)].book, book); });
}

// ---- parts

QString QuoteTable::matchPart(const QString& match)
{
    const qsizetype bar = match.indexOf(QLatin1Char('|'));
    return bar < 0 ? match : match.left(bar);
}

void QuoteTable::partsOf(Parts& out, const QString& match, const QString& market, const QString& book, double line)
{
    const bool ladder = isAllLinesMarket(market);
    if (!hasBar(match) && !hasBar(market) && !hasBar(book)) {
        out.match = &match;
        out.market = &market;
        out.book = &book;
        out.lineKey = ladder ? lineKeyOf(line) : noLine;
        out.valid = true;
        return;
    }
    // A '|' inside a name moves the parts of the key text: read them back
    // from it, as a lookup by that text does.
    QString key = match + QLatin1Char('|') + market + QLatin1Char('|') + book;
    if (ladder)
        key += QLatin1Char('|') + numText(line);
    partsOfKey(out, key, false);
}

void QuoteTable::partsOfKey(Parts& out, QStringView key, bool borrow)
{
    out.valid = false;
    out.readBack = true;
    const qsizetype first = key.indexOf(QLatin1Char('|'));
    if (first < 0)
        return;
    const qsizetype second = key.indexOf(QLatin1Char('|'), first + 1);
    if (second < 0)
        return;
    const QStringView market = key.sliced(first + 1, second - first - 1);
    QStringView book = key.sliced(second + 1);
    out.lineKey = noLine;
    if (isAllLinesMarket(market)) {
        const qsizetype last = book.lastIndexOf(QLatin1Char('|'));
        if (last < 0 || !lineKeyOfText(book.sliced(last + 1), &out.lineKey))
            return;
        book = book.first(last);
    }
    const QStringView parts[3] = {key.first(first), market, book};
    for (int i = 0; i < 3; ++i)
        out.own[i] = borrow ? borrowed(parts[i]) : parts[i].toString();
    out.match = &out.own[0];
    out.market = &out.own[1];
    out.book = &out.own[2];
    out.valid = true;
}

// ---- reads

QuoteTable::Place QuoteTable::placeOf(const Parts& p) const
{
    Place place;
    if (!p.valid)
        return place;
    const auto g = m_groups.constFind(*p.match);
    if (g == m_groups.constEnd())
        return place;
    place.group = &g.value();
    const Group& group = **place.group;
    place.leaf = group.find(*p.book, textHash(*p.book));
    if (place.leaf < 0)
        return place;
    place.entry =
        group.leaves[size_t(place.leaf)].leaf->find(*p.market, p.lineKey, entryHash(*p.market, p.lineKey));
    return place;
}

const QuoteTable::Entry* QuoteTable::findEntry(const Parts& p) const
{
    const Place place = placeOf(p);
    if (place.entry < 0)
        return nullptr;
    return &(*place.group)->leaves[size_t(place.leaf)].leaf->entries[size_t(place.entry)];
}

const Quote* QuoteTable::lookup(const QString& key) const
{
    Parts p;
    partsOfKey(p, key, true);
    const Entry* e = findEntry(p);
    return e ? &e->quote : nullptr;
}

Quote QuoteTable::value(const QString& key) const
{
    const Quote* q = lookup(key);
    return q ? *q : Quote();
}

Quote QuoteTable::value(const QString& key, const Quote& fallback) const
{
    const Quote* q = lookup(key);
    return q ? *q : fallback;
}

const Quote* QuoteTable::find(const QString& match, const QString& market, const QString& book, double line) const
{
    Parts p;
    partsOf(p, match, market, book, line);
    const Entry* e = findEntry(p);
    return e ? &e->quote : nullptr;
}

QuoteTable::const_iterator QuoteTable::iteratorTo(const Parts& p) const
{
    if (!p.valid)
        return cend();
    const_iterator it;
    it.m_groups = &m_groups;
    it.m_group = m_groups.constFind(*p.match);
    if (it.m_group == m_groups.constEnd())
        return cend();
    const Group& group = *it.m_group.value();
    it.m_leaf = group.find(*p.book, textHash(*p.book));
    if (it.m_leaf < 0)
        return cend();
    it.m_entry =
        group.leaves[size_t(it.m_leaf)].leaf->find(*p.market, p.lineKey, entryHash(*p.market, p.lineKey));
    return it.m_entry < 0 ? cend() : it;
}

QuoteTable::const_iterator QuoteTable::constFind(const QString& key) const
{
    Parts p;
    partsOfKey(p, key, true);
    return iteratorTo(p);
}

QuoteTable::const_iterator QuoteTable::cbegin() const
{
    const_iterator it;
    it.m_groups = &m_groups;
    it.m_group = m_groups.constBegin();
    it.settle();
    return it;
}

QuoteTable::const_iterator QuoteTable::cend() const
{
    const_iterator it;
    it.m_groups = &m_groups;
    it.m_group = m_groups.constEnd();
    return it;
}

void QuoteTable::const_iterator::settle()
{
    while (m_group != m_groups->constEnd()) {
        const Group& group = *m_group.value();
        if (m_leaf >= qsizetype(group.leaves.size())) {
            ++m_group;
            m_leaf = 0;
            m_entry = 0;
            continue;
        }
        if (m_entry < qsizetype(group.leaves[size_t(m_leaf)].leaf->entries.size()))
            return;
        ++m_leaf;
        m_entry = 0;
    }
    m_leaf = 0;
    m_entry = 0;
}

QuoteTable::const_iterator& QuoteTable::const_iterator::operator++()
{
    ++m_entry;
    settle();
    return *this;
}

QString QuoteTable::const_iterator::key() const
{
    const Entry& e = entry();
    QString k = m_group.key() + QLatin1Char('|') + e.market + QLatin1Char('|')
        + m_group.value()->leaves[size_t(m_leaf)].book;
    if (e.lineKey != noLine)
        k += QLatin1Char('|') + numText(lineOfKey(e.lineKey));
    return k;
}

quint8 QuoteTable::tagOf(QStringView market)
{
    // The process's seed is one for every table, so one text has one tag
    // everywhere; a collision only costs a visit.
    return tagOfHash(textHash(market));
}

namespace {

// The levels of an Ahead past the entry: the stored quote reached, or a walk
// that ended without it (a piece missing, or not the one its hash promised).
// The quote's history is fetched a step after it is reached.
constexpr int reachedLevel = 5;
constexpr int fetchedLevel = 6;
constexpr int endedLevel = 7;

} // namespace

void QuoteTable::fetchAhead(Ahead& ahead, const Quote& item) const
{
    auto fetchHead = [](const void* at) {
        const char* p = static_cast<const char*>(at);
        for (size_t i = 0; i < headLines; ++i)
            __builtin_prefetch(p + i * cacheLine);
    };
    // A walk of another shape starts again, also one that had ended: the
    // piece it missed may have been made since (a new quote met twice).
    if (ahead.level > 0 && (ahead.table != this || ahead.shape != m_shape))
        ahead = Ahead();
    if (ahead.level >= fetchedLevel)
        return;
    // Candidates are taken by hash alone and checked one step later, once
    // their memory is in: a step never waits for memory it did not fetch.
    const auto anyCandidate = [](qsizetype) { return true; };
    switch (ahead.level) {
    case 0: {
        ahead.table = this;
        ahead.shape = m_shape;
        // No name test for '|' is needed: a key's match and market parts
        // never hold one, so a walk by names holding one either finds
        // nothing or reaches the entry whose key text the names make.
        // The group list is small and stays in the cache; the group is not.
        const auto g = m_groups.constFind(item.match);
        if (g == m_groups.constEnd() || !g->constData())
            break;
        ahead.group = g->constData();
        fetchHead(ahead.group);
        ahead.level = 1;
        return;
    }
    case 1: {
        const Group& group = *ahead.group;
        const qsizetype li = group.slots.find(textHash(item.book), anyCandidate);
        if (li < 0)
            break;
        ahead.node = &group.leaves[size_t(li)];
        // A part may straddle two lines.
        __builtin_prefetch(ahead.node);
        __builtin_prefetch(reinterpret_cast<const char*>(ahead.node) + sizeof(Part) - 1);
        ahead.level = 2;
        return;
    }
    case 2: {
        const Part& part = *static_cast<const Part*>(ahead.node);
        // A part whose leaf is not built yet has nothing to fetch.
        if (!sameText(part.book, item.book) || !part.leaf.constData())
            break;
        ahead.leaf = part.leaf.constData();
        fetchHead(ahead.leaf);
        ahead.level = 3;
        return;
    }
    case 3: {
        const Leaf& leaf = *ahead.leaf;
        const quint64 lineKey = isAllLinesMarket(item.market) ? lineKeyOf(item.line) : noLine;
        const qsizetype i = leaf.slots.find(entryHash(item.market, lineKey), anyCandidate);
        if (i < 0)
            break;
        ahead.node = &leaf.entries[size_t(i)];
        prefetchEntry(static_cast<const Entry*>(ahead.node));
        ahead.level = 4;
        return;
    }
    case 4: {
        const Entry& e = *static_cast<const Entry*>(ahead.node);
        const quint64 lineKey = isAllLinesMarket(item.market) ? lineKeyOf(item.line) : noLine;
        if (e.lineKey != lineKey || !sameText(e.market, item.market))
            break;
        e.quote.history.prefetchHead();
        // A ladder quote's trail is copied when a batch brings its line.
        e.quote.lineTrail.prefetchHead();
        ahead.level = reachedLevel;
        return;
    }
    case reachedLevel:
        // The history's header is in: its oldest and next points are known.
        static_cast<const Entry*>(ahead.node)->quote.history.prefetchEnds();
        ahead.level = fetchedLevel;
        return;
    default:
        break;
    }
    ahead.level = endedLevel;
}

const Quote* QuoteTable::resolved(const Ahead& ahead) const
{
    if ((ahead.level != reachedLevel && ahead.level != fetchedLevel) || ahead.table != this
        || ahead.shape != m_shape)
        return nullptr;
    return &static_cast<const Entry*>(ahead.node)->quote;
}

Quote* QuoteTable::resolvedForWrite(const Ahead& ahead)
{
    if (!resolved(ahead) || !m_groups.isDetached() || ahead.group->ref.loadRelaxed() != 1
        || ahead.leaf->ref.loadRelaxed() != 1)
        return nullptr;
    // Nothing on the path is shared, so this table owns every piece of it.
    Group* group = const_cast<Group*>(ahead.group);
    group->revision = freshRevision();
    return &const_cast<Entry*>(static_cast<const Entry*>(ahead.node))->quote;
}

quint64 QuoteTable::freshRevision()
{
    thread_local quint64 next = 0;
    thread_local quint64 end = 0;
    if (next == end) {
        next = groupWrites.fetch_add(revisionBlock, std::memory_order_relaxed) + 1;
        end = next + revisionBlock;
    }
    return next++;
}

quint64 QuoteTable::partRevision(const QString& part) const
{
    const auto g = m_groups.constFind(part);
    return g == m_groups.constEnd() ? 0 : g.value()->revision;
}

// ---- writes

Quote& QuoteTable::slotFor(const Parts& p, bool* created)
{
    const QString& match = *p.match;
    const QString& book = *p.book;
    const QString& market = *p.market;
    GroupRef* groupRef = m_cache.group;
    if (!groupRef || match.constData() != m_cache.match.constData() || match.size() != m_cache.match.size()
        || !m_groups.isDetached()) {
        groupRef = &m_groups[match];
        m_cache = WriteCache{match, groupRef, QString(), -1};
    }
    if (!*groupRef) {
        *groupRef = GroupRef(new Group);
    } else if ((*groupRef)->ref.loadRelaxed() != 1) {
        groupRef->detach();
        ++m_shape;
    }
    Group& group = **groupRef;
    group.revision = freshRevision();

    qsizetype li = m_cache.leaf;
    if (li < 0 || book.constData() != m_cache.book.constData() || book.size() != m_cache.book.size()
        || li >= qsizetype(group.leaves.size()) || !sameText(group.leaves[size_t(li)].book, book)) {
        const quint32 bookHash = textHash(book);
        li = group.find(book, bookHash);
        if (li < 0) {
            // The bookmakers of a match mostly quote the same markets: a new
            // leaf gets room for as many quotes as the one made before it, so
            // that a snapshot fills it without growing it.
            LeafRef fresh(new Leaf);
            if (!group.leaves.empty() && group.leaves.back().leaf)
                fresh->entries.reserve(group.leaves.back().leaf->entries.size());
            group.leaves.push_back(Part{book, std::move(fresh)});
            group.slots.add(bookHash);
            ++m_shape;
            li = qsizetype(group.leaves.size()) - 1;
        }
        m_cache.book = book;
        m_cache.leaf = li;
    }
    LeafRef& leafRef = group.leaves[size_t(li)].leaf;
    if (leafRef->ref.loadRelaxed() != 1) {
        leafRef.detach();
        ++m_shape;
    }
    Leaf& leaf = *leafRef;
    const quint32 marketHash = textHash(market);
    const quint32 hash = marketHash ^ mixLine(p.lineKey);
    const qsizetype i = leaf.find(market, p.lineKey, hash);
    if (i >= 0) {
        if (created)
            *created = false;
        return leaf.entries[size_t(i)].quote;
    }
    if (leaf.entries.empty())
        leaf.entries.reserve(8);
    leaf.entries.push_back(Entry{market, p.lineKey, Quote()});
    leaf.slots.add(hash);
    leaf.tags.append(p.readBack ? quint8(0) : tagOfHash(marketHash));
    ++m_size;
    ++m_shape;
    if (created)
        *created = true;
    return leaf.entries.back().quote;
}

Quote& QuoteTable::slot(const QString& match, const QString& market, const QString& book, double line, bool* created)
{
    Parts p;
    partsOf(p, match, market, book, line);
    return slotFor(p, created);
}

Quote* QuoteTable::findForWrite(const QString& match, const QString& market, const QString& book, double line)
{
    Parts p;
    partsOf(p, match, market, book, line);
    if (!findEntry(p))
        return nullptr;
    return &slotFor(p, nullptr);
}

bool QuoteTable::removeParts(const Parts& p)
{
    const Place place = placeOf(p);
    if (place.entry < 0)
        return false;
    m_cache = {};
    ++m_shape;
    const auto g = m_groups.find(*p.match);
    g->detach();
    Group& group = **g;
    group.revision = freshRevision();
    LeafRef& leafRef = group.leaves[size_t(place.leaf)].leaf;
    leafRef.detach();
    Leaf& leaf = *leafRef;
    const size_t last = leaf.entries.size() - 1;
    if (size_t(place.entry) != last)
        leaf.entries[size_t(place.entry)] = std::move(leaf.entries[last]);
    leaf.entries.pop_back();
    leaf.slots.removeAt(place.entry);
    leaf.tags[place.entry] = leaf.tags.last();
    leaf.tags.resize(leaf.tags.size() - 1);
    --m_size;
    if (leaf.entries.empty()) {
        const size_t lastLeaf = group.leaves.size() - 1;
        if (size_t(place.leaf) != lastLeaf)
            group.leaves[size_t(place.leaf)] = std::move(group.leaves[lastLeaf]);
        group.leaves.pop_back();
        group.slots.removeAt(place.leaf);
        if (group.leaves.empty())
            m_groups.erase(g);
    }
    return true;
}

bool QuoteTable::remove(const QString& match, const QString& market, const QString& book, double line)
{
    Parts p;
    partsOf(p, match, market, book, line);
    return removeParts(p);
}

void QuoteTable::insert(const QString& key, const Quote& quote)
{
    (*this)[key] = quote;
}

Quote& QuoteTable::operator[](const QString& key)
{
    Parts p;
    partsOfKey(p, key, false);
    // A text that no quoteKey can give has no place here.
    Q_ASSERT(p.valid);
    return slotFor(p, nullptr);
}

bool QuoteTable::remove(const QString& key)
{
    Parts p;
    partsOfKey(p, key, true);
    return removeParts(p);
}

void QuoteTable::clear()
{
    m_groups.clear();
    m_size = 0;
    m_cache = {};
    ++m_shape;
}

} // namespace lumo
