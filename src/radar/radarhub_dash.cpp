// The dash radar: two-book hedges on one handicap or total line, their stake
// split, and the guards that limit what is issued.

#include "radar/radarhub.h"

#include "market/marketstore.h"
#include "market/numtext.h"
#include "market/quote.h"
#include "market/radarranges.h"
#include "radar/radargrouping.h"
#include "radar/radarhistorystore.h"
#include "radar/radarrules.h"
#include "radar/radarscope.h"
#include "radar/radarsplit.h"

#include <QHash>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace lumo {

using radarrec::DashHit;

namespace {

// Rules past the tenth stored one are not read. The position of a rule becomes part of its hits'
// keys and is held in a qint16 by Candidate.
constexpr qsizetype maxPairs = 10;
// The most hits a scan hands back, already live and new together. Hits the guards refuse do not
// count towards it.
constexpr qsizetype liveCap = 400;

const QString dashKind = QStringLiteral("dash");
const std::array<QString, 4> dashMarkets = {QStringLiteral("ah"), QStringLiteral("ou"), QStringLiteral("ah_ht"),
                                            QStringLiteral("ou_ht")};

// The dash market of a market key ("_all" ladders included), -1 none.
// Compared by hand: this runs for every quote of the store.
int dashMarket(const QString& market)
{
    // The suffix goes first, so "ah_ht_all" is cut from nine characters to five and gives the same
    // market as "ah_ht".
    const QChar* c = market.constData();
    qsizetype n = market.size();
    if (n >= 6 && c[n - 4] == u'_' && c[n - 3] == u'a' && c[n - 2] == u'l' && c[n - 1] == u'l')
        n -= 4;
    // The length test comes before the characters are read, which keeps c[0] to c[4] below inside
    // the text.
    if (n != 2 && n != 5)
        return -1;
    int base = -1;
    if (c[0] == u'a' && c[1] == u'h')
        base = 0;
    else if (c[0] == u'o' && c[1] == u'u')
        base = 1;
    if (base < 0)
        return -1;
    if (n == 2)
        return base;
    // The result indexes dashMarkets, so the two orders must agree: "ah" 0, "ou" 1, "ah_ht" 2, and
    // "ou_ht" 1 + 2 = 3.
    return c[2] == u'_' && c[3] == u'h' && c[4] == u't' ? base + 2 : -1;
}

// Lines group as their number texts do: both zeros and every NaN are one.
quint64 lineIdentity(double line)
{
    // 0.0 and -0.0 compare equal but differ in their bits, so both are mapped to one value by
    // hand.
    if (line == 0)
        return 0;
    // NaN is unequal even to itself. One fixed bit pattern stops each such quote from opening a
    // group of its own.
    if (std::isnan(line))
        return std::bit_cast<quint64>(std::numeric_limits<double>::quiet_NaN());
    // The match is exact to the bit, with no tolerance: lines that differ in the last digit are
    // different groups.
    return std::bit_cast<quint64>(line);
}

// One match, market and line: the newest quote of each pair book.
struct Group
{
    QString match;
    // Counts just the matches the league filter lets through. readDash uses it to look up its time
    // gate cache.
    qsizetype matchIndex = 0;
    int market = 0;
    double line = 0;
    // One place per entry of DashInput::books, null where that book has no usable quote. The
    // pointers lead into the store being scanned, so a group must not outlive the read.
    QList<const Quote*> books;
};

// Groups stand in the order they were first met. `matches` is the number of matches let in, the
// size readDash needs for its per-match cache.
struct Pool
{
    QList<Group> groups;
    qsizetype matches = 0;
};

// A pair rule as the scan reads it.
struct Pair
{
    // A rule that is off or incomplete stays in the list with this false, so that an index into
    // the list is still the rule's position in the settings.
    bool use = false;
    QVariantMap rule;
    QString a;
    QString b;
    // Positions in DashInput::books and so in Group::books. They stay 0 for a pair that is not
    // used, which is why `use` has to be tested before they are read.
    qsizetype bookA = 0;
    qsizetype bookB = 0;
    std::array<std::array<bool, 4>, 2> types{}; // [live][market]
    QString disp;
    double sideMin = 0;
    double sideMax = 0;
    double totalMin = 0;
    double totalMax = 0;
    bool multiply = false; // "sumMode" "mul"
    DashSplitParams split;
    bool notify = false;
    bool sound = true;
    QString soundId;
};

// What the worker needs besides the store, copied on the GUI thread. A rule edited during the read
// changes nothing in the running scan, and the guards here are a working copy until the result is
// applied.
struct DashInput
{
    QList<Pair> pairs; // by rule index
    QStringList books; // the books the pairs name, once each
    QVariantMap rule;  // the kind's rule
    bool mixedNoHead = false;
    qint64 now = 0;
    DashGuards guards;
    int generation = 0;
    // The hits listed when the scan was made ready. A hit whose key is in here passes without
    // asking the guards again.
    QHash<QString, DashHit> live;
};

// What the worker hands to the apply step. Nothing in it points into the store, since the hits are
// full values by then.
struct DashResult
{
    QList<DashHit> hits; // the new live table, best first
    DashGuards guards;   // with the new issues counted
    QByteArray guardFile; // their file, when something was issued
    bool issued = false;
};

// A missing key or a text that is no number reads as 0.
double number(const QVariantMap& rule, const char* key)
{
    return rule.value(QString::fromLatin1(key)).toDouble();
}

// Turns the stored rules into typed pairs once per scan, so that the loops over quotes look up no
// variant maps. `books` is filled on the way, in the order the pairs first name them.
QList<Pair> readPairs(const QVariantMap& kindRule, QStringList& books)
{
    QList<Pair> pairs;
    const QVariantList stored = kindRule.value(QStringLiteral("rules")).toList();
    for (qsizetype i = 0; i < std::min(stored.size(), maxPairs); ++i) {
        Pair p;
        p.rule = dashRuleFrom(stored.at(i).toMap());
        const QVariantMap& r = p.rule;
        p.a = r.value(QStringLiteral("A")).toString();
        p.b = r.value(QStringLiteral("B")).toString();
        // A rule without an "on" entry counts as on. Two different, non-empty books are required,
        // since a hedge needs both sides from separate books.
        p.use = r.value(QStringLiteral("on"), true).toBool() && !p.a.isEmpty() && !p.b.isEmpty() && p.a != p.b;
        if (p.use) {
            // With the pairs X/Y and Y/Z the list becomes X, Y, Z, and the pairs get the positions
            // 0, 1 and 1, 2.
            for (const QString& book : {p.a, p.b}) {
                if (!books.contains(book))
                    books.append(book);
            }
            p.bookA = books.indexOf(p.a);
            p.bookB = books.indexOf(p.b);
            const QStringList types = handicapTypeList(r);
            for (int live = 0; live < 2; ++live) {
                for (std::size_t m = 0; m < dashMarkets.size(); ++m) {
                    // The same texts that typeOf() builds for a hit, so the flag tested in the
                    // scan and the type shown on the hit agree.
                    const QString type = (live ? QStringLiteral("live_") : QStringLiteral("pre_")) + dashMarkets[m];
                    p.types[live][m] = types.contains(type);
                }
            }
        }
        p.disp = r.value(QStringLiteral("disp")).toString();
        p.sideMin = number(r, "sideMin");
        p.sideMax = number(r, "sideMax");
        p.totalMin = number(r, "totalMin");
        p.totalMax = number(r, "totalMax");
        p.multiply = r.value(QStringLiteral("sumMode")).toString() == QLatin1String("mul");
        p.split.ratioA = number(r, "ratioA");
        p.split.ratioB = number(r, "ratioB");
        // Rebates are stored in percent and used as fractions: 2.5 becomes 0.025.
        p.split.rebA = number(r, "rebA") / 100;
        p.split.rebB = number(r, "rebB") / 100;
        p.split.fixSide = r.value(QStringLiteral("fixSide")).toString();
        p.split.amount = number(r, "amount");
        // Rounding units are whole numbers: 10.9 becomes 10 and 0.5 becomes 0. NaN, infinite,
        // negative and too large values also end as 0, tested before the cast because converting a
        // double outside the integer's range is undefined.
        const double unit = std::trunc(number(r, "round"));
        p.split.round = std::isfinite(unit) && unit > 0 && unit < double(std::numeric_limits<qint32>::max())
                            ? qint32(unit)
                            : 0;
        p.notify = r.value(QStringLiteral("notify")).toBool();
        p.sound = r.value(QStringLiteral("snd"), true).toBool();
        p.soundId = r.value(QStringLiteral("sndId"), QStringLiteral("bell")).toString();
        pairs.append(std::move(p));
    }
    return pairs;
}

// The quotes of the pair books on the dash markets, grouped by match,
// market and line (main quotes first, then ladders). The tables hand out a
// match's quotes one after another and a book's together, so the match and
// book tests run when they change, not for every quote.
Pool gatherPool(const MarketStore& store, const DashInput& in)
{
    // Maps a book's name to its place in Group::books. A book that is not found here is one no
    // pair asks for.
    QHash<QString, qsizetype> bookIndex;
    for (qsizetype i = 0; i < in.books.size(); ++i)
        bookIndex.insert(in.books.at(i), i);
    const QVariant leagueOnly = in.rule.value(QStringLiteral("leagueOnly"));
    const bool byLeague = leagueOnly.typeId() == QMetaType::Bool && leagueOnly.toBool();
    QHash<QString, qsizetype> matchIndex;
    // Per match, its few dozen groups: market, line identity, group index.
    struct Slot
    {
        int market;
        quint64 line;
        qsizetype group;
    };
    // Indexed by match number. A match has few groups, so a linear search through its slots is
    // enough and no composite key has to be hashed per quote.
    std::vector<std::vector<Slot>> matchGroups;
    // Names are shared texts, so a repeat is mostly the same pointer.
    const auto same = [](const QString* last, const QString& now) {
        // A null `last`, as at the start of a table, counts as different and forces the first
        // lookup. Different pointers still lead to a text comparison, so equal names in separate
        // buffers are recognised.
        return last && (last->constData() == now.constData() ? last->size() == now.size() : *last == now);
    };
    Pool pool;

    // Runs once per table. The remembered names start afresh each time, while matchIndex,
    // matchGroups and the pool carry over, so ladder quotes join the groups the main quotes
    // opened.
    const auto take = [&](const auto& table) {
        const QString* lastMatch = nullptr;
        const QString* lastBook = nullptr;
        qsizetype match = -1; // -1: the league filter leaves the match out
        qsizetype book = -1;  // -1: no pair names it, or it is suspended
        for (auto it = table.cbegin(); it != table.cend(); ++it) {
            const Quote& q = it.value();
            // hedgeOf() reads prices 0 and 1 without a check of its own and relies on this filter.
            if (q.prices.size() != 2)
                continue;
            const int market = dashMarket(q.market);
            if (market < 0)
                continue;
            const bool newMatch = !same(lastMatch, q.match);
            if (newMatch) {
                lastMatch = &q.match;
                auto m = matchIndex.constFind(q.match);
                if (m == matchIndex.constEnd()) {
                    // The league is asked once per match, and a refusal is stored as -1, so the
                    // later quotes of that match are dropped without asking again.
                    const bool allowed = !byLeague || ruleAllowsLeague(store, in.rule, q.match);
                    m = matchIndex.insert(q.match, allowed ? qsizetype(matchGroups.size()) : -1);
                    if (allowed)
                        matchGroups.emplace_back();
                }
                match = *m;
            }
            if (match < 0)
                continue;
            // Suspension belongs to a match and book together. The same book under a new match
            // must therefore be tested again, even though its name has not changed.
            if (newMatch || !same(lastBook, q.book)) {
                lastBook = &q.book;
                book = bookIndex.value(q.book, -1);
                if (book >= 0 && store.isSuspended(q.match, q.book))
                    book = -1;
            }
            if (book < 0)
                continue;
            std::vector<Slot>& slots = matchGroups[size_t(match)];
            const quint64 line = lineIdentity(q.line);
            auto slot = std::find_if(slots.begin(), slots.end(),
                                     [&](const Slot& x) { return x.market == market && x.line == line; });
            if (slot == slots.end()) {
                slots.push_back({market, line, pool.groups.size()});
                slot = slots.end() - 1;
                // The list starts with a null for every pair book. The slot pushed just before
                // holds this group's index, which is the pool's size ahead of the append.
                pool.groups.append(Group{q.match, match, market, q.line, QList<const Quote*>(in.books.size(), nullptr)});
            }
            // Taken after the append above, which may move the groups in memory. The comparison is
            // strict, so of two quotes with the same changedAt the one met first stays.
            const Quote*& newest = pool.groups[slot->group].books[book];
            if (!newest || q.changedAt > newest->changedAt)
                newest = &q;
        }
    };
    // The order decides ties: a main quote is kept over a ladder quote of the same age on the same
    // line.
    take(store.quotes);
    take(store.allQuotes);
    pool.matches = qsizetype(matchGroups.size());
    return pool;
}

// Missing, non-finite or huge values count as 0, so a list holding just 2.0 gives "2-0". The size
// limit also keeps the cast to an integer in range.
QString scoreText(const QList<double>& values)
{
    const auto goals = [&values](qsizetype i) {
        const double v = std::round(values.value(i, 0.0));
        return std::isfinite(v) && std::fabs(v) < 1e9 ? qint64(v) : qint64(0);
    };
    return QStringLiteral("%1-%2").arg(goals(0)).arg(goals(1));
}

// A hedge that passed the bounds, as small as the walk needs to order it.
struct Candidate
{
    // Three indices are enough to build the full hit later, so hedges that are never reached cost
    // no strings. `side` is the side taken at book A; book B has the other one.
    double rate = 0;
    qint32 group = 0;
    qint16 pair = 0;
    qint16 side = 0;
};

// The figures of one hedge: prices less the stake, their total, the same prices in each book's
// display format, and the stakes worked out from those.
struct Legs
{
    double wA = 0;
    double wB = 0;
    double total = 0;
    double dA = 0;
    double dB = 0;
    DashSplit split;
};

// The pair's prices on one side of a group, when they pass its bounds.
std::optional<Legs> hedgeOf(const Pair& p, const Quote& qa, const Quote& qb, int s, bool malayA, bool malayB)
{
    Legs l;
    // Book B is read on the opposite side: with s = 0, A's first price meets B's second. Taking 1
    // off turns a decimal price of 1.95 into 0.95.
    l.wA = qa.prices.at(s) - 1;
    l.wB = qb.prices.at(1 - s) - 1;
    // Written as a negated "greater than", so NaN fails as well. The side bounds test rounded
    // values, while the total below is made from the unrounded ones.
    if (!(l.wA > 0 && l.wB > 0) || !inBounds(round2(l.wA), p.sideMin, p.sideMax)
        || !inBounds(round2(l.wB), p.sideMin, p.sideMax))
        return std::nullopt;
    l.total = pairTotal(l.wA, l.wB, p.multiply);
    if (!inBounds(l.total, p.totalMin, p.totalMax))
        return std::nullopt;
    // The bounds work on the plain prices and the split on the displayed ones, so the same pair of
    // quotes can yield other stakes under another display setting.
    l.dA = displayWater(malayA, l.wA);
    l.dB = displayWater(malayB, l.wB);
    l.split = dashStakeSplit(l.dA, l.dB, p.split);
    // Throws out splits with a zero, negative or NaN stake, and those whose sum overflows to
    // infinity.
    if (!(l.split.stakeA > 0 && l.split.stakeB > 0) || !std::isfinite(l.split.stakeA + l.split.stakeB))
        return std::nullopt;
    return l;
}

QString typeOf(bool live, int market)
{
    return (live ? QStringLiteral("live_") : QStringLiteral("pre_")) + dashMarkets[market];
}

// Works in two passes: first every pair is tried on every group and the hedges that pass are noted
// as small candidates, then the best are turned into hits and put to the guards. It touches
// nothing but its arguments, which lets it run on a worker.
DashResult readDash(const MarketStore& store, const DashInput& in)
{
    const Pool pool = gatherPool(store, in);
    const QList<Group>& groups = pool.groups;
    // Live state per group, -1 until a pair first needs it. It does not depend on the pair, so it
    // is kept for all of them.
    QList<qint8> live(groups.size(), -1);
    QList<QString> dispA(in.pairs.size());
    QList<QString> dispB(in.pairs.size());
    QList<std::pair<bool, bool>> malay(in.pairs.size());
    std::vector<Candidate> candidates;

    for (qsizetype i = 0; i < in.pairs.size(); ++i) {
        const Pair& p = in.pairs.at(i);
        if (!p.use)
            continue;
        dispA[i] = oddsFormatFor(store, p.disp, p.a);
        dispB[i] = oddsFormatFor(store, p.disp, p.b);
        malay[i] = {dispA.at(i) == QLatin1String("my"), dispB.at(i) == QLatin1String("my")};
        // The time gate depends on the pair's rule as well as the match, so this cache starts over
        // for each pair.
        QList<qint8> windowOk(pool.matches, -1); // by match
        for (qsizetype g = 0; g < groups.size(); ++g) {
            const Group& group = groups.at(g);
            const Quote* qa = group.books.at(p.bookA);
            const Quote* qb = group.books.at(p.bookB);
            if (!qa || !qb)
                continue;
            // Looked up after both books are known to quote the line, which spares the lookup for
            // groups no pair can use.
            if (live.at(g) < 0)
                live[g] = store.liveStates.contains(group.match) ? 1 : 0;
            if (!p.types[live.at(g)][group.market])
                continue;
            qint8& window = windowOk[group.matchIndex];
            if (window < 0)
                window = dashTimeGate(store, p.rule, group.match, in.now) ? 1 : 0;
            if (!window)
                continue;
            // Both directions are tried and are separate hedges: A on side 0 with B on side 1,
            // then the reverse. Each has its own key through the side at its end.
            for (int s = 0; s < 2; ++s) {
                if (const auto legs = hedgeOf(p, *qa, *qb, s, malay.at(i).first, malay.at(i).second)) {
                    const DashSplit& x = legs->split;
                    candidates.push_back({radarrec::dashReturn(x.stakeA, x.stakeB, x.winA, x.winB), qint32(g),
                                          qint16(i), qint16(s)});
                }
            }
        }
    }

    const auto hitOf = [&](const Candidate& c) {
        const Group& group = groups.at(c.group);
        const Pair& p = in.pairs.at(c.pair);
        const Quote& qa = *group.books.at(p.bookA);
        const Quote& qb = *group.books.at(p.bookB);
        // Can be dereferenced unchecked: the candidate exists because hedgeOf() accepted these
        // same arguments, and neither the quotes nor the pair have changed since.
        const Legs legs = *hedgeOf(p, qa, qb, c.side, malay.at(c.pair).first, malay.at(c.pair).second);
        DashHit h;
        h.type = typeOf(live.at(c.group), group.market);
        // The key identifies a hit from scan to scan. It holds the rule's position and the live or
        // pre type, so moving a rule in the list, or a match going live, makes a new hit that has
        // to pass the guards anew.
        h.key = QString::number(c.pair) + QLatin1Char('|') + p.a + QLatin1Char('|') + p.b + QLatin1Char('|')
                + group.match + QLatin1Char('|') + h.type + QLatin1Char('|') + numText(group.line) + QLatin1Char('|')
                + QString::number(c.side);
        h.m = group.match;
        h.mk = dashMarkets[group.market];
        if (live.at(c.group)) {
            const auto state = store.liveStates.constFind(group.match);
            if (state != store.liveStates.constEnd())
                h.score = scoreText(state->values);
        }
        h.rule = c.pair;
        h.sideA = c.side;
        h.line = qa.line;
        h.priceA = legs.dA;
        h.priceB = legs.dB;
        h.total = legs.total;
        h.dispA = dispA.at(c.pair);
        h.dispB = dispB.at(c.pair);
        h.a = radarrec::Leg::fromQuote(qa);
        h.b = radarrec::Leg::fromQuote(qb);
        h.stakeA = legs.split.stakeA;
        h.stakeB = legs.split.stakeB;
        h.scaledA = legs.split.scaledA;
        h.scaledB = legs.split.scaledB;
        h.rebateA = legs.split.rebateA;
        h.rebateB = legs.split.rebateB;
        h.winA = legs.split.winA;
        h.winB = legs.split.winB;
        h.t = in.now;
        return h;
    };

    // Best return first, equal returns by key: the candidates come off a
    // heap one run of equal returns at a time, and only the runs the walk
    // reaches are built and sorted, since the walk ends at 400 hits.
    const auto lower = [](const Candidate& x, const Candidate& y) { return x.rate < y.rate; };
    // Building a heap takes linear time, where sorting all candidates would cost more for hits
    // that are mostly beyond the cap.
    std::make_heap(candidates.begin(), candidates.end(), lower);
    auto heapEnd = candidates.end();
    DashResult out;
    out.guards = in.guards;
    QList<DashHit> run;
    while (out.hits.size() < liveCap && heapEnd != candidates.begin()) {
        const double rate = candidates.front().rate;
        run.clear();
        while (heapEnd != candidates.begin() && candidates.front().rate == rate) {
            // pop_heap moves the best candidate to the last place of the range. The end is then
            // stepped back onto it, so it can be read there and is no longer part of the heap.
            std::pop_heap(candidates.begin(), heapEnd, lower);
            --heapEnd;
            run.append(hitOf(*heapEnd));
        }
        // Candidates arrive in the order of the store's tables. Sorting by key makes it repeatable
        // which of several equal hits gets the last free place under the guards or the cap.
        std::sort(run.begin(), run.end(), [](const DashHit& x, const DashHit& y) { return x.key < y.key; });
        for (DashHit& h : run) {
            if (out.hits.size() >= liveCap)
                break;
            // A hit that is already listed is not counted again, so staying on screen over many
            // scans uses up none of its limits.
            if (in.live.contains(h.key)) {
                out.hits.append(std::move(h));
            } else if (out.guards.allows(h, in.pairs.at(h.rule).rule, in.mixedNoHead)) {
                // Counted at once, so the next hit is tested against limits that include this one.
                // Since the walk goes from the best return down, better hits use up the limits
                // first.
                out.guards.record(h);
                out.issued = true;
                out.hits.append(std::move(h));
            }
        }
    }
    // The text is prepared here on the worker, leaving the GUI thread just the writing. Without a
    // new issue the counts are unchanged and there is nothing to save.
    if (out.issued)
        out.guardFile = out.guards.fileText(in.generation);
    return out;
}

} // namespace

// Answers from the hub's own store. The scan calls the free function with the store it was handed
// instead.
QString RadarHub::oddsFormatFor(const QString& disp, const QString& book) const
{
    return lumo::oddsFormatFor(*m_store, disp, book);
}

// Makes a scan ready on the GUI thread, or returns none when the radar is closed, the history
// reports an error, no scan is due or there is nothing to do. The scan it returns reads on a
// worker through readDash() and applies on the GUI thread.
std::optional<RadarTableScan> RadarHub::dashScan(qint64 now, bool playSound, bool recordHistory)
{
    // Closed when the guards could not be loaded or first saved, since nothing may be issued with
    // unknown limits. A successful resetDash() opens it again.
    if (!m_dashOpen)
        return std::nullopt;
    // Hits that cannot reach the history file are not issued either.
    if (m_history) {
        const QString error = m_history->kindError(dashKind);
        if (!error.isEmpty()) {
            // Signalled when the text differs from the one already shown, so an error that lasts
            // does not redraw the windows at every tick.
            if (m_guardError != error) {
                m_guardError = error;
                Q_EMIT changed();
            }
            return std::nullopt;
        }
    }
    if (!needsScan(dashKind, now))
        return std::nullopt;

    DashInput in;
    in.rule = m_rules.value(dashKind);
    in.pairs = readPairs(in.rule, in.books);
    // Nothing to find and nothing listed to drop: no read at all.
    if (in.books.isEmpty() && m_liveDash.isEmpty())
        return std::nullopt;
    in.mixedNoHead = in.rule.value(QStringLiteral("mixedNoHead")).toBool();
    in.now = now;
    in.guards = m_dashGuards;
    in.generation = m_guardGeneration;
    in.live = m_liveDash;
    const bool soundOn = in.rule.value(QStringLiteral("snd")).toBool();
    // Remembered now and compared at each slice, to notice a reset that happens between the read
    // and the end of the apply.
    const quint64 epoch = m_dashEpoch;

    // The outer closure runs on the worker and uses `this` just to pass it on. Members of the hub
    // are touched in the inner closure alone, back on the GUI thread.
    auto read = [this, in = std::move(in), playSound, recordHistory, soundOn, epoch](const MarketStore& store) {
        // The hits are issued a slice at a time; what the slices so far found.
        struct Issue
        {
            // Kept inside the mutable closure, so it lasts from slice to slice: `started` makes
            // the guard file be written once, and `next` is where the following slice resumes.
            DashResult result;
            bool started = false;
            qsizetype next = 0;
            QSet<QString> notifyKeys;
            QSet<QString> found;
            QString sound;
        };
        Issue issue;
        issue.result = readDash(store, in);
        return TableApply([this, pairs = in.pairs, issue = std::move(issue), playSound, recordHistory, soundOn,
                           epoch](const QDeadlineTimer& deadline) mutable {
            // Read against hits and guards that have since been replaced.
            if (epoch != m_dashEpoch)
                return TableApplyTurn{};
            DashResult& result = issue.result;
            if (!issue.started) {
                issue.started = true;
                if (result.issued) {
                    // The limits are on disk before anything is issued under them.
                    QString error;
                    // When the file cannot be written, the hub's guards and live hits stay as they
                    // were and none of the result is applied. The counts in memory are replaced
                    // after the write has succeeded.
                    if (m_history && !m_history->saveGuardFile(result.guardFile, error)) {
                        m_guardError = error;
                        return TableApplyTurn{};
                    }
                    m_dashGuards = std::move(result.guards);
                }
            }

            for (; issue.next < result.hits.size(); ++issue.next) {
                // A new hit costs its history row; a slice stops after a few dozen.
                if (issue.next % 16 == 15 && deadline.hasExpired())
                    return TableApplyTurn{false, true};
                DashHit& h = result.hits[issue.next];
                const Pair& p = pairs.at(h.rule);
                const QString notifyKey = p.a + QLatin1Char('|') + p.b + QLatin1Char('|') + h.key;
                issue.notifyKeys.insert(notifyKey);
                issue.found.insert(h.key);
                // The hook is called once for as long as the hit stays listed. While a pair's
                // "notify" is off its key is taken out, so switching it on later announces a hit
                // that is already live.
                if (p.notify) {
                    if (!m_dashState.contains(notifyKey)) {
                        m_dashState.insert(notifyKey);
                        if (dashHook)
                            dashHook(h);
                    }
                } else {
                    m_dashState.remove(notifyKey);
                }
                // A known hit gets the new prices and stakes but keeps its first issue time and
                // type. It adds no history row and makes no sound.
                const auto old = m_liveDash.find(h.key);
                if (old != m_liveDash.end()) {
                    h.t = old->t;
                    h.type = old->type;
                    *old = std::move(h);
                    continue;
                }
                // Both copies are made before the hit is moved into the live table below. With the
                // flag off a new hit is listed without entering the history or the log.
                if (recordHistory) {
                    this->recordHistory(dashKind, h.toJson(), h.m);
                    appendLog(m_issuedDash, h);
                }
                // The hits come best first, so the sound is that of the best new hit whose pair
                // has sound on, and one scan plays at most one.
                if (issue.sound.isEmpty() && p.sound)
                    issue.sound = p.soundId;
                // Copied first, because the insert moves the hit that holds the key.
                const QString key = h.key;
                m_liveDash.insert(key, std::move(h));
            }

            // This has to wait for the last slice: until then `found` is incomplete, and hits not
            // yet reached would be taken for gone.
            const QStringList gone = staleKeys(m_liveDash, issue.found);
            for (const QString& key : gone)
                m_liveDash.remove(key);
            // Forgets the announced keys of hits that are no longer found, so a hedge that
            // disappears and comes back is announced again.
            m_dashState.removeIf([&issue](const QString& key) { return !issue.notifyKeys.contains(key); });
            // Three switches must agree: the caller's, the kind's "snd", and the pair's own, which
            // was tested when the sound was chosen.
            if (playSound && soundOn && !issue.sound.isEmpty())
                this->playSound(issue.sound);
            return TableApplyTurn{!m_liveDash.isEmpty() || !gone.isEmpty(), false};
        });
    };
    return RadarTableScan{dashKind, std::move(read)};
}

// Restores the issue counts from their file or, when there is none, from the history rows. A
// failure closes the radar and leaves its text in m_guardError; without a history store the guards
// stay as they are.
void RadarHub::loadDashGuards()
{
    if (!m_history)
        return;
    const QString historyError = m_history->kindError(dashKind);
    if (!historyError.isEmpty()) {
        m_guardError = historyError;
        m_dashOpen = false;
        return;
    }
    DashGuards guards;
    int generation = 0;
    QString error;
    if (!m_history->loadGuards(guards, generation, error)) {
        m_guardError = error;
        m_dashOpen = false;
        return;
    }
    // A successful load alone does not tell whether a file was there, so this is asked separately.
    // With a file its counts and generation are taken over as they stand.
    if (m_history->guardsFileExists()) {
        m_dashGuards = std::move(guards);
        m_guardGeneration = generation;
        return;
    }

    // No file yet (a first run, or an older client's folder): count what the
    // history holds. The rows, not the capped log, so that nothing is missed.
    const QHash<QString, radarrec::RadarMatchInfo> matches = m_history->matches();
    guards = DashGuards{};
    for (const QJsonObject& row : m_history->rows(dashKind)) {
        bool ok = false;
        DashHit hit = DashHit::fromJson(row, &ok);
        if (!ok)
            continue;
        // Rows without a type get one from the kick-off: a hit on "ou" at or after it becomes
        // "live_ou", an earlier one "pre_ou". When the kick-off is unknown (0) it counts as
        // "pre_".
        if (hit.type.isEmpty()) {
            const qint64 kick = matches.value(hit.m).kick;
            const bool live = kick > 0 && hit.t >= kickoffMs(kick);
            hit.type = (live ? QStringLiteral("live_") : QStringLiteral("pre_")) + hit.mk;
        }
        guards.record(hit);
    }
    // The rebuilt counts are put to use once they are on disk. The next load then finds the file
    // and does not go through the rows again.
    if (m_history->saveGuards(guards, m_guardGeneration, error)) {
        m_dashGuards = std::move(guards);
    } else {
        m_guardError = error;
        m_dashOpen = false;
    }
}

// Empties the history and writes empty guards before anything in memory changes, so a failure at
// either step returns with the live hits, the counts and the generation still in place.
void RadarHub::resetDash()
{
    if (m_history && !m_history->clearKind(dashKind))
        return;
    // The new generation tells a reader that the limits started over.
    const int generation = m_guardGeneration + 1;
    QString error;
    if (m_history && !m_history->saveGuards(DashGuards{}, generation, error)) {
        m_guardError = error;
        return;
    }
    m_guardGeneration = generation;
    // Makes a scan that was read before the reset apply nothing. Otherwise it would bring back the
    // old hits and counts.
    ++m_dashEpoch;
    m_dashGuards = DashGuards{};
    m_liveDash.clear();
    m_issuedDash.clear();
    m_dashState.clear();
    // Drops the record of the last scan together with the hits, so the schedule does not compare
    // against a scan whose results are gone.
    m_scanState.remove(dashKind);
    // Also lifts a closure caused by guards that could not be loaded, since a fresh set has just
    // been written.
    m_dashOpen = true;
    m_guardError.clear();
}

} // namespace lumo
