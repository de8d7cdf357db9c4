#include "sim/quoteindex.h"

namespace lumo::sim {

namespace {

const QList<int> noSlots;

// The four line markets by their keys, without building a string.
int lineMarket(const QString& mk)
{
    if (mk.size() == 2) {
        if (mk == QLatin1String("ah"))
            return QuoteIndex::Ah;
        if (mk == QLatin1String("ou"))
            return QuoteIndex::Ou;
    } else if (mk.size() == 5) {
        if (mk == QLatin1String("ah_ht"))
            return QuoteIndex::AhHt;
        if (mk == QLatin1String("ou_ht"))
            return QuoteIndex::OuHt;
    }
    return -1;
}

} // namespace

void QuoteIndex::setupMarkets(const QStringList& extraMarkets)
{
    m_markets = {QStringLiteral("ah"), QStringLiteral("ou"), QStringLiteral("ah_ht"), QStringLiteral("ou_ht")};
    for (const QString& mk : extraMarkets) {
        if (!m_markets.contains(mk))
            m_markets << mk;
    }
    m_marketCount = int(m_markets.size());
}

int QuoteIndex::marketIndex(const QString& market) const
{
    const int line = lineMarket(market);
    if (line >= 0)
        return line;
    for (int i = 4; i < m_marketCount; ++i) {
        if (m_markets.at(i) == market)
            return i;
    }
    return -1;
}

void QuoteIndex::addBook(const QString& book)
{
    if (m_bookIndex.contains(book))
        return;
    m_bookIndex.insert(book, int(m_books.size()));
    m_books << book;
}

int QuoteIndex::internMatch(const QString& id)
{
    const auto it = m_matchIndex.constFind(id);
    if (it != m_matchIndex.constEnd())
        return *it;
    const int slot = int(m_matches.size());
    m_matchIndex.insert(id, slot);
    const MarketStore& s = *m_store;
    Match m;
    m.id = id;
    const auto meta = s.meta.constFind(id);
    m.meta = meta == s.meta.constEnd() ? nullptr : &*meta;
    const auto live = s.liveStates.constFind(id);
    m.live = live == s.liveStates.constEnd() ? nullptr : &*live;
    const auto tech = s.techs.constFind(id);
    m.tech = tech == s.techs.constEnd() ? nullptr : &*tech;
    m.lottery = s.lotteryMatches.contains(id);
    m.anySuspension = s.suspensions.contains(id);
    m_matches.append(std::move(m));
    return slot;
}

QuoteIndex::QuoteIndex(const MarketStore& store, const QStringList& extraMarkets)
    : m_store(&store)
{
    setupMarkets(extraMarkets);
    for (const QString& b : store.allBooks)
        addBook(b);
    for (const QString& b : store.rowBooks)
        addBook(b);
    m_entries.reserve(size_t(store.quotes.size() / 2 + 16));
    m_matches.reserve(store.meta.size() + 16);
    m_matchIndex.reserve(store.meta.size() + 16);
    for (auto it = store.quotes.cbegin(); it != store.quotes.cend(); ++it) {
        const Quote& q = it.value();
        int market = lineMarket(q.market);
        if (market < 0 && m_marketCount > 4)
            market = marketIndex(q.market);
        if (market < 0)
            continue;
        auto b = m_bookIndex.constFind(q.book);
        if (b == m_bookIndex.constEnd()) {
            addBook(q.book);
            b = m_bookIndex.constFind(q.book);
        }
        m_entries.push_back(Entry{internMatch(q.match), market, *b, Cell{&q, &it.key()}});
    }
    finish();
}

QuoteIndex QuoteIndex::forMatch(const MarketStore& store, const QString& match, const QString& book,
                                const QStringList& extraMarkets)
{
    QuoteIndex x;
    x.m_store = &store;
    x.setupMarkets(extraMarkets);
    for (const QString& b : store.allBooks)
        x.addBook(b);
    for (const QString& b : store.rowBooks)
        x.addBook(b);
    x.addBook(book);
    const int slot = x.internMatch(match);
    for (int mk = 0; mk < x.m_marketCount; ++mk) {
        for (int b = 0; b < int(x.m_books.size()); ++b) {
            const QString key = match + QLatin1Char('|') + x.m_markets.at(mk) + QLatin1Char('|') + x.m_books.at(b);
            const auto it = store.quotes.constFind(key);
            if (it != store.quotes.constEnd())
                x.m_entries.push_back(Entry{slot, mk, b, Cell{&*it, &it.key()}});
        }
    }
    x.finish();
    return x;
}

void QuoteIndex::finish()
{
    m_bookCount = int(m_books.size());
    m_cells.assign(size_t(m_matches.size()) * size_t(m_marketCount) * size_t(m_bookCount), Cell{});
    m_slotsWith.assign(size_t(m_marketCount) * size_t(m_bookCount), QList<int>());
    for (const Entry& e : m_entries) {
        m_cells[(size_t(e.slot) * size_t(m_marketCount) + size_t(e.market)) * size_t(m_bookCount) + size_t(e.book)] =
            e.cell;
        m_slotsWith[size_t(e.market) * size_t(m_bookCount) + size_t(e.book)].append(e.slot);
    }
    std::vector<Entry>().swap(m_entries);

    const QStringList& compare = m_store->allBooks.isEmpty() ? m_store->rowBooks : m_store->allBooks;
    for (const QString& b : compare)
        m_compareBooks << bookIndex(b);
    for (const QString& b : m_store->rowBooks)
        m_shownBooks << bookIndex(b);
    m_preKeys.reserve(2 * m_bookCount);
    for (int mk = 0; mk < 2; ++mk) {
        for (const QString& b : std::as_const(m_books))
            m_preKeys << m_markets.at(mk) + QLatin1Char('|') + b;
    }
}

const QList<int>& QuoteIndex::slotsWith(int market, int book) const
{
    if (market < 0 || book < 0)
        return noSlots;
    return m_slotsWith[size_t(market) * size_t(m_bookCount) + size_t(book)];
}

const QString& QuoteIndex::preLineKey(int market, int book) const
{
    return m_preKeys.at(market * m_bookCount + book);
}

} // namespace lumo::sim
