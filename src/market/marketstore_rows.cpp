// The read side of MarketStore for the odds grid: display rows and their
// cache, the view and scope tests of single matches, and the goal-alert
// helpers.

#include "market/marketstore.h"

#include "market/markettexts.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace lumo {

bool isOneXTwoKey(const QString& key)
{
    return key.startsWith(QLatin1String("1x2"));
}

namespace {

constexpr qint64 bucketMs = 30000;
constexpr int singleLineMax = 4; // lines shown per market in single-line mode

const QString otherLeague = QStringLiteral("其他");
const QLatin1String allSuffix("_all");

// The bookmaker order used when the server has sent no list.
const QStringList& preferredBooks()
{
    static const QStringList books = {
        QStringLiteral("皇冠"),   QStringLiteral("澳门"), QStringLiteral("沙巴"),   QStringLiteral("马会"),
        QStringLiteral("1XBET"),  QStringLiteral("bet365"), QStringLiteral("易胜博"), QStringLiteral("韦德"),
        QStringLiteral("利记"),   QStringLiteral("188BET"), QStringLiteral("10bet"),  QStringLiteral("盈丰"),
        QStringLiteral("立博"),
    };
    return books;
}

// Pointers into the store's quote tables, valid for one build.
struct Entry
{
    const QString* book;
    const Quote* quote;
};

struct LineEntries
{
    double line;
    QList<Entry> entries;
};

// What one match contributes, per market key of the selection.
struct Collected
{
    QList<QList<Entry>> main;
    QList<QList<LineEntries>> ladders;
};

struct Candidate
{
    qint64 serial;
    const Quote* quote;
    qsizetype keyIndex;
    qsizetype slot; // the match's index in the build's match list
};

// Distance between lines for ordering; a NaN line sorts after every number.
double lineDistance(double a, double b)
{
    const double d = std::fabs(a - b);
    return std::isnan(d) ? std::numeric_limits<double>::infinity() : d;
}

// Exact equality, inline: the collection compares every pair of bookmakers
// and market keys of equal length, and QString's operator== is a call.
bool sameText(const QString& a, const QString& b)
{
    return a.size() == b.size()
        && (a.constData() == b.constData()
            || std::memcmp(a.constData(), b.constData(), size_t(a.size()) * sizeof(QChar)) == 0);
}

void putEntry(QList<Entry>& list, const Quote* q)
{
    for (Entry& e : list) {
        if (sameText(*e.book, q->book)) {
            e.quote = q;
            return;
        }
    }
    list.append(Entry{&q->book, q});
}

qsizetype keyIndexOf(const QStringList& keys, const QString& market)
{
    for (qsizetype i = 0; i < keys.size(); ++i) {
        if (sameText(keys.at(i), market))
            return i;
    }
    return -1;
}

// Candidates in creation order, so that "first" means the oldest quote.
void sortBySerial(std::vector<Candidate>& list)
{
    std::stable_sort(list.begin(), list.end(),
                     [](const Candidate& a, const Candidate& b) { return a.serial < b.serial; });
}

// The grid's ordering of running matches: extra time, then the second half
// from the latest minute, half time, the first half from the latest minute.
double liveProgress(const LiveState& state, qint64 now)
{
    double p = 0;
    switch (livePeriod(state)) {
    case 1:
        p = matchClockMinutes(state, now);
        break;
    case 2:
        p = 45.5;
        break;
    case 3:
        p = 46 + std::clamp(matchClockMinutes(state, now) - 45, 0.0, 60.0);
        break;
    case 4:
        p = 120;
        break;
    default:
        break;
    }
    return std::isnan(p) ? 0 : p;
}

struct LineGroup
{
    double line;
    QList<Entry> entries; // one per bookmaker
};

RowLine makeLine(const LineGroup& g, qsizetype count, double consensus)
{
    RowLine out;
    out.line = g.line;
    out.best = QList<double>(count, 0.0);
    out.quotes.reserve(g.entries.size());
    for (const Entry& e : g.entries) {
        out.quotes.insert(*e.book, *e.quote);
        const PriceList& prices = e.quote->prices;
        const qsizetype n = std::min(count, prices.size());
        for (qsizetype i = 0; i < n; ++i) {
            if (prices.at(i) > out.best.at(i))
                out.best[i] = prices.at(i);
        }
    }
    out.main = g.line == consensus;
    return out;
}

// The group of `line` in `groups`, appended at the end when there is none.
LineGroup& groupOf(QList<LineGroup>& groups, double line)
{
    for (LineGroup& g : groups) {
        if (g.line == line)
            return g;
    }
    groups.append(LineGroup{line, {}});
    return groups.last();
}

} // namespace

qint64 MarketStore::rowRevisionKey() const
{
    return qint64(qint32(quint32(quint64(viewRevision + dataRevision))));
}

const QList<MatchRow>& MarketStore::rows(qint64 now)
{
    if (rowKeyRevision != rowRevisionKey() || rowKeyBucket != now / bucketMs)
        rebuildRows(now);
    return rowCache;
}

void MarketStore::rebuildRows(qint64 now)
{
    rowCache = buildRows(now);
    rowKeyRevision = rowRevisionKey();
    rowKeyBucket = now / bucketMs;
}

bool MarketStore::sameRowView(const MarketStore& other) const
{
    return marketKey == other.marketKey && tab == other.tab && numLines == other.numLines
        && hiddenBooks == other.hiddenBooks && favourites == other.favourites
        && favouritesOnly == other.favouritesOnly && hiddenLeagues == other.hiddenLeagues
        && hiddenMatches == other.hiddenMatches && pickedLeagues == other.pickedLeagues
        && searchText == other.searchText && commonOnly == other.commonOnly;
}

QStringList MarketStore::booksOfRows(const QList<MatchRow>& list)
{
    QSet<QString> seen;
    for (const MatchRow& row : list) {
        for (const RowMarket& market : row.markets) {
            for (const RowLine& line : market.lines) {
                for (auto it = line.quotes.cbegin(); it != line.quotes.cend(); ++it)
                    seen.insert(it.key());
            }
        }
    }
    return QStringList(seen.cbegin(), seen.cend());
}

QStringList MarketStore::rankRowBooks(const QStringList& books) const
{
    const QStringList& preference = allBooks.isEmpty() ? preferredBooks() : allBooks;
    QList<std::pair<int, QString>> ranked;
    ranked.reserve(books.size());
    for (const QString& book : books) {
        if (!allBooks.isEmpty() && !allBooks.contains(book))
            continue;
        int rank = 999;
        const qsizetype own = bookOrder.indexOf(book);
        if (own >= 0) {
            rank = int(own);
        } else {
            const qsizetype pref = preference.indexOf(book);
            if (pref >= 0)
                rank = 500 + int(pref);
        }
        ranked.append({rank, book});
    }
    std::sort(ranked.begin(), ranked.end());
    QStringList out;
    out.reserve(ranked.size());
    for (const auto& r : std::as_const(ranked))
        out.append(r.second);
    return out;
}

QList<MatchRow> MarketStore::buildRows(qint64 now)
{
    const QStringList keys = marketKey.split(QLatin1Char('+'));
    const qsizetype keyCount = keys.size();
    const bool jcTab = tab == QLatin1String("jc");
    const bool liveTab = tab == QLatin1String("live");
    const bool todayTab = tab == QLatin1String("today");
    const bool earlyTab = tab == QLatin1String("early");
    const QString needle = searchText.trimmed().toLower();
    QSet<QString> leagues;

    // One slot per match met in the quote tables: its suspensions, and the
    // per-match tests made once, when its first quote is collected, so that
    // the quotes of matches outside the view are not collected at all.
    struct Slot
    {
        QString matchId;
        const QHash<QString, QString>* suspended = nullptr; // book -> kind, none when absent
        bool wholeMatchSuspended = false;
        bool judged = false;
        bool shown = false;
        QString league;
        qint64 kickoff = 0;
        bool live = false;
        double progress = 0;
        Collected collected;
    };
    QList<Slot> slots;
    QHash<QString, qsizetype> slotIndex;
    auto slotOf = [&](const QString& matchId) -> qsizetype {
        const auto it = slotIndex.constFind(matchId);
        if (it != slotIndex.constEnd())
            return *it;
        Slot slot;
        slot.matchId = matchId;
        const auto susp = suspensions.constFind(matchId);
        if (susp != suspensions.constEnd()) {
            slot.suspended = &*susp;
            for (const QString& kind : *susp)
                slot.wholeMatchSuspended = slot.wholeMatchSuspended || kind == QLatin1String("match");
        }
        slots.append(std::move(slot));
        slotIndex.insert(matchId, slots.size() - 1);
        return slots.size() - 1;
    };
    auto judge = [&](Slot& v) {
        v.judged = true;
        const QString& matchId = v.matchId;
        if (closedMatches.contains(matchId))
            return;
        const auto metaIt = meta.constFind(matchId);
        v.kickoff = metaIt == meta.constEnd() ? 0 : metaIt->kickoff;
        v.league = metaIt == meta.constEnd() || metaIt->league.isEmpty() ? otherLeague : metaIt->league;
        const auto stateIt = liveStates.constFind(matchId);
        if (stateIt != liveStates.constEnd()) {
            const int period = livePeriod(*stateIt);
            v.live = period >= 1 && period <= 4;
            // A second half left without updates for ten minutes past the
            // 110th minute has ended without the feed saying so.
            const qint64 age = now - stateIt->stamp;
            if (period == 3 && double(age) / 60000.0 + stateIt->minute >= 110 && age >= 600000)
                return;
            if (v.live)
                v.progress = liveProgress(*stateIt, now);
        }
        const int days = v.kickoff > 0 ? dayDiff(v.kickoff, now) : 0;
        if ((jcTab && !lotteryMatches.contains(matchId)) || (liveTab && !v.live)
            || (todayTab && (v.live || days > 0)) || (earlyTab && (v.live || days < 1)))
            return;
        // Listed for the league picker even when filtered out below.
        leagues.insert(v.league);
        if (hiddenLeagues.contains(v.league) || hiddenMatches.contains(matchId)
            || (!pickedLeagues.isEmpty() && !pickedLeagues.contains(v.league))
            || (favouritesOnly && !favourites.contains(matchId)))
            return;
        v.shown = needle.isEmpty() || matchId.toLower().contains(needle) || v.league.toLower().contains(needle);
        if (v.shown) {
            v.collected.main.resize(keyCount);
            v.collected.ladders.resize(keyCount);
        }
    };
    // The slot of a quote that the build collects, or -1.
    auto collect = [&](const Quote& q) -> qsizetype {
        const qsizetype i = slotOf(q.match);
        Slot& v = slots[i];
        if (v.wholeMatchSuspended || (v.suspended && v.suspended->contains(q.book)))
            return -1;
        if (!v.judged)
            judge(v);
        return v.shown ? i : -1;
    };

    std::vector<Candidate> candidates;
    for (auto it = quotes.cbegin(); it != quotes.cend(); ++it) {
        const Quote& q = it.value();
        const qsizetype k = keyIndexOf(keys, q.market);
        if (k < 0)
            continue;
        const qsizetype slot = collect(q);
        if (slot >= 0)
            candidates.push_back(Candidate{q.serial, &q, k, slot});
    }
    sortBySerial(candidates);
    for (const Candidate& c : candidates)
        putEntry(slots[c.slot].collected.main[c.keyIndex], c.quote);

    if (numLines > 1) {
        // Ladder quotes are stored under "<key>_all"; three-way markets have none.
        QStringList ladderKeys;
        for (const QString& k : keys)
            ladderKeys << (isOneXTwoKey(k) ? QString() : k + allSuffix);
        candidates.clear();
        for (auto it = allQuotes.cbegin(); it != allQuotes.cend(); ++it) {
            const Quote& q = it.value();
            const qsizetype k = q.market.isEmpty() ? -1 : keyIndexOf(ladderKeys, q.market);
            if (k < 0)
                continue;
            const qsizetype slot = collect(q);
            if (slot >= 0)
                candidates.push_back(Candidate{q.serial, &q, k, slot});
        }
        sortBySerial(candidates);
        for (const Candidate& c : candidates) {
            QList<LineEntries>& lines = slots[c.slot].collected.ladders[c.keyIndex];
            auto line = std::find_if(lines.begin(), lines.end(),
                                     [&c](const LineEntries& l) { return l.line == c.quote->line; });
            if (line == lines.end()) {
                lines.append(LineEntries{c.quote->line, {}});
                line = lines.end() - 1;
            }
            putEntry(line->entries, c.quote);
        }
    }

    // Matches that collected something, and on the "jc" tab every lottery
    // match, which gets a row even without quotes.
    QList<qsizetype> matches;
    for (qsizetype i = 0; i < slots.size(); ++i) {
        if (slots.at(i).shown)
            matches.append(i);
    }
    if (jcTab) {
        for (const QString& m : std::as_const(lotteryMatches)) {
            const qsizetype i = slotOf(m);
            Slot& v = slots[i];
            if (v.judged) // shown ones are listed already
                continue;
            judge(v);
            if (v.shown)
                matches.append(i);
        }
    }

    const QSet<QString> hidden(hiddenBooks.cbegin(), hiddenBooks.cend());
    QList<MatchRow> out;
    QList<double> progress; // per row of `out`

    for (const qsizetype slot : std::as_const(matches)) {
        const Slot& view = slots.at(slot);
        const QString& matchId = view.matchId;
        const Collected& c = view.collected;
        const QString& league = view.league;
        const qint64 kickoff = view.kickoff;
        const bool live = view.live;
        const double rowProgress = view.progress;

        bool anyVisible = false;
        for (const QList<Entry>& list : c.main) {
            for (const Entry& e : list) {
                if (!hidden.contains(*e.book)) {
                    anyVisible = true;
                    break;
                }
            }
            if (anyVisible)
                break;
        }
        if (!anyVisible && !jcTab)
            continue;

        MatchRow row;
        row.matchId = matchId;
        row.league = league;
        row.home = homeTeam(matchId);
        row.away = awayTeam(matchId);
        row.kickoff = kickoff;
        row.live = live;

        for (qsizetype k = 0; k < keyCount; ++k) {
            QList<Entry> entries;
            for (const Entry& e : c.main.at(k)) {
                if (!hidden.contains(*e.book))
                    entries.append(e);
            }
            if (entries.isEmpty())
                continue;
            const QString& key = keys.at(k);
            const qsizetype count = entries.first().quote->prices.size();

            // Lines in order of first appearance, with their entries.
            QList<LineGroup> groups;
            for (const Entry& e : std::as_const(entries))
                groupOf(groups, e.quote->line).entries.append(e);
            // The consensus: the most quoted line, the earliest on a tie.
            double consensus = groups.first().line;
            qsizetype most = 0;
            for (const LineGroup& g : std::as_const(groups)) {
                if (g.entries.size() > most) {
                    most = g.entries.size();
                    consensus = g.line;
                }
            }
            auto byDistance = [consensus](const LineGroup& a, const LineGroup& b) {
                return lineDistance(a.line, consensus) < lineDistance(b.line, consensus);
            };

            RowMarket market;
            market.key = key;
            if (isOneXTwoKey(key)) {
                RowLine line = makeLine(LineGroup{0, entries}, count, 0);
                line.main = true;
                market.lines.append(std::move(line));
            } else if (numLines <= 1) {
                std::stable_sort(groups.begin(), groups.end(), byDistance);
                for (qsizetype i = 0; i < std::min<qsizetype>(singleLineMax, groups.size()); ++i)
                    market.lines.append(makeLine(groups.at(i), count, consensus));
            } else {
                QList<LineGroup> ladder;
                for (const LineEntries& le : c.ladders.at(k)) {
                    LineGroup g{le.line, {}};
                    for (const Entry& e : le.entries) {
                        if (!hidden.contains(*e.book))
                            g.entries.append(e);
                    }
                    if (!g.entries.isEmpty())
                        ladder.append(std::move(g));
                }
                // A bookmaker's main quote takes the place of its ladder quote at that line.
                for (const Entry& e : std::as_const(entries))
                    putEntry(groupOf(ladder, e.quote->line).entries, e.quote);
                std::stable_sort(ladder.begin(), ladder.end(), byDistance);
                if (ladder.size() > numLines)
                    ladder.resize(numLines);
                std::stable_sort(ladder.begin(), ladder.end(), [](const LineGroup& a, const LineGroup& b) {
                    // NaN lines last, so the order stays strict.
                    if (std::isnan(a.line) || std::isnan(b.line))
                        return !std::isnan(a.line) && std::isnan(b.line);
                    return a.line < b.line;
                });
                for (const LineGroup& g : std::as_const(ladder))
                    market.lines.append(makeLine(g, count, consensus));
            }
            row.markets.append(std::move(market));
        }

        if (row.markets.isEmpty()) {
            if (!jcTab)
                continue;
            // A lottery match without quotes still gets its row.
            RowLine empty;
            empty.main = true;
            row.markets.append(RowMarket{keys.first(), {empty}});
        }
        out.append(std::move(row));
        progress.append(rowProgress);
    }

    std::vector<qsizetype> order(size_t(out.size()));
    for (qsizetype i = 0; i < out.size(); ++i)
        order[size_t(i)] = i;
    std::stable_sort(order.begin(), order.end(), [&](qsizetype ia, qsizetype ib) {
        const MatchRow& a = out.at(ia);
        const MatchRow& b = out.at(ib);
        if (a.live != b.live)
            return a.live;
        if (a.live && progress.at(ia) != progress.at(ib))
            return progress.at(ia) > progress.at(ib);
        if (a.kickoff != b.kickoff)
            return a.kickoff < b.kickoff;
        if (a.league != b.league)
            return a.league < b.league;
        return a.matchId < b.matchId;
    });
    QList<MatchRow> sorted;
    sorted.reserve(out.size());
    for (const qsizetype i : order)
        sorted.append(std::move(out[i]));

    leagueList = QStringList(leagues.cbegin(), leagues.cend());
    std::sort(leagueList.begin(), leagueList.end());
    rowBooks = rankRowBooks(booksOfRows(sorted));
    if (commonOnly)
        keepCommonRows(sorted, rowBooks);
    return sorted;
}

void MarketStore::keepCommonRows(QList<MatchRow>& list, const QStringList& columns)
{
    // A match counts as quoted by a bookmaker when any of its shown lines,
    // in any market of the selection, holds that bookmaker's quote.
    list.removeIf([&columns](const MatchRow& row) {
        QSet<QString> quoted;
        for (const RowMarket& market : row.markets)
            for (const RowLine& line : market.lines)
                for (auto it = line.quotes.cbegin(); it != line.quotes.cend(); ++it)
                    quoted.insert(it.key());
        return std::any_of(columns.cbegin(), columns.cend(),
                           [&quoted](const QString& book) { return !quoted.contains(book); });
    });
}

bool MarketStore::isVisibleInView(const QString& matchId) const
{
    const MatchMeta m = meta.value(matchId);
    const QString league = m.league.isEmpty() ? otherLeague : m.league;
    if (hiddenLeagues.contains(league) || hiddenMatches.contains(matchId)
        || (!pickedLeagues.isEmpty() && !pickedLeagues.contains(league)))
        return false;
    const int d = m.kickoff > 0 ? dayDiff(m.kickoff, nowMs()) : 0;
    if (tab == QLatin1String("jc"))
        return lotteryMatches.contains(matchId);
    if (tab == QLatin1String("today"))
        return d <= 0;
    if (tab == QLatin1String("early"))
        return d > 0;
    return true;
}

bool MarketStore::inScope(const QString& scope, const QString& matchId) const
{
    const bool running = liveStates.contains(matchId);
    const qint64 kickoff = meta.value(matchId).kickoff;
    const int d = kickoff > 0 ? dayDiff(kickoff, nowMs()) : 0;
    if (scope == QLatin1String("live"))
        return running;
    if (scope == QLatin1String("today"))
        return !running && d <= 0;
    if (scope == QLatin1String("early"))
        return !running && d >= 1;
    if (scope == QLatin1String("jc"))
        return lotteryMatches.contains(matchId);
    return true;
}

QString MarketStore::goalScorer(const GoalEvent& goal) const
{
    const auto it = events.constFind(goal.match);
    if (it == events.constEnd())
        return {};
    for (auto e = it->crbegin(); e != it->crend(); ++e) {
        if ((e->kind == 1 || e->kind == 7 || e->kind == 8) && e->side == goal.side) {
            // Penalty and own-goal marks come as a bracketed note, ASCII or full-width.
            static const QRegularExpression note(QStringLiteral("\\s*[（(].*$"));
            QString text = e->text;
            return text.remove(note);
        }
    }
    return {};
}

bool MarketStore::wantsGoalAlert(const QString& matchId) const
{
    if (favouritesOnly && !favourites.contains(matchId))
        return false;
    if (!isVisibleInView(matchId))
        return false;
    return alertCard || alertSound;
}

} // namespace lumo
