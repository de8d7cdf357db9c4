/*
 * Runs betting plans over an index of current quotes and yields bets, trial statistics or research
 * hits. scan() walks the matches quoted in the plan's market by its bookmaker, drops most
 * unsuitable ones through cheap gates, and only then works out indicator values and tests
 * conditions. The values come in two parts: snapshot() fills those that hold for both sides, and
 * sideValues() adds those that depend on the side backed. Both are remembered for one value of
 * `now`, so plans that share market, bookmaker and look-back reuse them. Facts about a match are
 * kept for the scanner's lifetime and point into the source tables, which must stay unchanged
 * meanwhile.
 */
#include "sim/planscanner.h"

#include "market/lines.h"
#include "market/markettexts.h"
#include "sim/rounding.h"

#include <QDateTime>
#include <QJsonArray>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>

namespace lumo::sim {

using namespace lumo::plan;

namespace {

// For two minutes after the last recorded goal, a match in play is skipped by real and research
// scans; trial scans ignore the pause.
constexpr qint64 goalPauseMs = 120000;
// The bookmaker whose recorded handicap line names the strong team when the plan's own bookmaker
// has none.
const QString crownBook = QStringLiteral("皇冠");
// Stands in for a missing or empty league name, also in the league filter, so a plan can include
// or exclude such matches by this word.
const QString otherLeague = QStringLiteral("其他");

// snapshot() reads positions 0 and 1 as goals, 3 and 4 as red cards, 5 and 6 as yellow cards and 7
// and 8 as corners, home first. A list too short for a position counts as 0 there, not as unknown.
int liveNumber(const LiveState& live, int i)
{
    return i < live.values.size() ? roundInt(live.values.at(i)) : 0;
}

const QHash<QString, QString>& reversedSides()
{
    static const QHash<QString, QString> t = {
        {QStringLiteral("home"), QStringLiteral("away")},     {QStringLiteral("away"), QStringLiteral("home")},
        {QStringLiteral("strong"), QStringLiteral("weak")},   {QStringLiteral("weak"), QStringLiteral("strong")},
        {QStringLiteral("over"), QStringLiteral("under")},    {QStringLiteral("under"), QStringLiteral("over")},
    };
    return t;
}

// Holds only sides that can end up on a bet: scan() has turned "strong" and "weak" into home or
// away before it looks up a label.
const QHash<QString, QString>& sideLabels()
{
    static const QHash<QString, QString> t = {
        {QStringLiteral("home"), QStringLiteral("主队")},
        {QStringLiteral("away"), QStringLiteral("客队")},
        {QStringLiteral("over"), QStringLiteral("大球")},
        {QStringLiteral("under"), QStringLiteral("小球")},
    };
    return t;
}

// Loose words match anywhere in the league and team names; a part led by
// "=" is one whole league name, blanks included, that matches only itself.
struct LeagueWords
{
    QStringList loose;
    QStringList whole;
    bool isEmpty() const { return loose.isEmpty() && whole.isEmpty(); }
};

// Splits at commas and semicolons, ASCII or full-width, then sorts each part by its first
// character. "=A League, cup u19; =" gives the whole name "A League" and the loose words "cup" and
// "u19"; the lone "=" adds nothing.
LeagueWords leagueWordList(const QString& words)
{
    static const QRegularExpression parts(QStringLiteral("[,，;；]+"));
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    LeagueWords out;
    for (const QString& part : words.split(parts, Qt::SkipEmptyParts)) {
        const QString t = part.trimmed();
        if (t.startsWith(QLatin1Char('='))) {
            const QString name = t.mid(1).trimmed();
            if (!name.isEmpty())
                out.whole.append(name);
        } else {
            out.loose.append(t.split(blanks, Qt::SkipEmptyParts));
        }
    }
    return out;
}

// The zeros remain when a time cannot be converted; weekday 0 lies outside Qt's range of 1 to 7.
struct LocalKick
{
    int weekday = 0;
    int hour = 0;
    int minuteOfDay = 0;
};

// Local time costs a time-zone lookup (a file check in the C library) per
// conversion; kick-off times repeat, so each thread keeps what it worked out.
// Dropped every hour, so a change of the zone shows within one.
LocalKick localKick(qint64 kick)
{
    // One cache per thread needs no lock.
    thread_local QHash<qint64, LocalKick> cache;
    thread_local qint64 filledSince = 0;
    const qint64 wall = QDateTime::currentSecsSinceEpoch();
    // The size limit bounds memory, and the last test catches a system clock that was set back,
    // which would otherwise keep old entries beyond the hour. On a thread's first call filledSince
    // is 0, so it is set here.
    if (cache.size() > 20000 || wall - filledSince > 3600 || wall < filledSince) {
        cache.clear();
        filledSince = wall;
    }
    const auto it = cache.constFind(kick);
    if (it != cache.constEnd())
        return *it;
    LocalKick k;
    const QDateTime local = QDateTime::fromSecsSinceEpoch(kick);
    if (local.isValid()) {
        k.weekday = local.date().dayOfWeek();
        k.hour = local.time().hour();
        k.minuteOfDay = k.hour * 60 + local.time().minute();
    }
    cache.insert(kick, k);
    return k;
}

// NaN marks a line that is absent. Requiring two prices lets callers index both sides without a
// further check.
bool counts(const OpenLine& o)
{
    return !std::isnan(o.line) && o.prices.size() >= 2;
}

bool counts(const QuoteIndex::Cell& c)
{
    return c.quote && c.prices >= 2;
}

// Keys of the values that depend on the side backed.
constexpr quint64 sideMask = (quint64(1) << SideWaterMove) | (quint64(1) << OpenSideWater)
                             | (quint64(1) << SideWaterVsOpen) | (quint64(1) << BookCount)
                             | (quint64(1) << PriceVsBest) | (quint64(1) << DashRate);

// Strong team's and weak team's number of a home/away pair.
struct StrongWeak
{
    // When this is false there is no favourite, and values for the strong or weak team are left
    // unset rather than guessed.
    bool known;
    bool home;
    double strong(double h, double a) const { return home ? h : a; }
    double weak(double h, double a) const { return home ? a : h; }
};

// With the away team strong and a score of 1-2, the strong key gets 2 and the weak key 1.
void setPair(MetricValues& v, const StrongWeak& sw, int homeAway0, int homeAway1, int strongKey, int weakKey)
{
    if (!sw.known)
        return;
    v.set(strongKey, sw.strong(homeAway0, homeAway1));
    v.set(weakKey, sw.weak(homeAway0, homeAway1));
}

// One pair of the technical record; -1 marks a missing number.
void setTechPair(MetricValues& v, const QList<double>& t, int pair, const StrongWeak& sw, int strongKey, int weakKey,
                 int totalKey, int diffKey)
{
    // Pair n sits at positions 2n and 2n + 1, home first, so the list must reach that far;
    // snapshot() checks its length before calling.
    const double h = t.at(2 * pair);
    const double a = t.at(2 * pair + 1);
    const bool hasH = h >= 0;
    const bool hasA = a >= 0;
    if (sw.known) {
        const double s = sw.home ? h : a;
        const double w = sw.home ? a : h;
        // Each team's value needs only its own number. With the home team strong, home -1 and away
        // 40, the weak key becomes 40 and the strong key, the difference and the total stay unset.
        if ((sw.home ? hasH : hasA))
            v.set(strongKey, s);
        if ((sw.home ? hasA : hasH))
            v.set(weakKey, w);
        if (diffKey >= 0 && hasH && hasA)
            v.set(diffKey, s - w);
    }
    // The total needs no favourite, so it stands outside the block above. A negative key means
    // that the indicator is not wanted.
    if (totalKey >= 0 && hasH && hasA)
        v.set(totalKey, h + a);
}

} // namespace

// QHash finds this overload by argument-dependent lookup, for example when scan() reads the bet
// counts.
size_t qHash(const BetKey& key, size_t seed) noexcept
{
    return qHashMulti(seed, key.plan, key.m, key.mk);
}

size_t qHash(const TrackKey& key, size_t seed) noexcept
{
    return qHashMulti(seed, key.m, key.mk, key.book);
}

// "12|ah|X" splits into match, market and bookmaker. Later separators stay in the bookmaker's
// name; with fewer than two, the whole text becomes the match and the other parts stay empty.
TrackKey TrackKey::parse(const QString& key)
{
    const qsizetype first = key.indexOf(QLatin1Char('|'));
    const qsizetype second = first < 0 ? -1 : key.indexOf(QLatin1Char('|'), first + 1);
    if (second < 0)
        return TrackKey{key, {}, {}};
    return TrackKey{key.left(first), key.mid(first + 1, second - first - 1), key.mid(second + 1)};
}

// Indicators without a value are left out, so a reader must treat a missing key as "no data".
QMap<QString, double> MetricValues::toMap() const
{
    QMap<QString, double> out;
    const QList<MetricInfo>& cat = metricCatalogue();
    for (int i = 0; i < MetricCount; ++i) {
        if (has(i))
            out.insert(cat.at(i).key, v[size_t(i)]);
    }
    return out;
}

// Unlike toMap(), this writes every catalogue key and gives null where there is no value, so a
// stored bet shows which indicators had no data.
QJsonObject MetricValues::toJson() const
{
    QJsonObject out;
    const QList<MetricInfo>& cat = metricCatalogue();
    for (int i = 0; i < MetricCount; ++i)
        out.insert(cat.at(i).key, has(i) ? QJsonValue(v[size_t(i)]) : QJsonValue(QJsonValue::Null));
    return out;
}

// Bit i of the mask tells whether v[i] holds a value. Six entries match the six bits of sideMask;
// a new side-dependent indicator has to be added to the mask, to the keys and to the loops here.
void PlanScanner::SideSet::take(const MetricValues& values)
{
    for (int i = 0; i < 6; ++i) {
        if (const double* x = values.get(keys[i])) {
            v[i] = *x;
            mask |= quint8(1U << i);
        }
    }
}

// Null means either that the indicator is not one of the six or that it has no value. The pointer
// leads into this set and lives as long as it does.
const double* PlanScanner::SideSet::get(int metric) const
{
    for (int i = 0; i < 6; ++i) {
        if (keys[i] == metric)
            return (mask >> i) & 1U ? &v[i] : nullptr;
    }
    return nullptr;
}

void PlanScanner::SideSet::addTo(MetricValues& values) const
{
    for (int i = 0; i < 6; ++i) {
        if ((mask >> i) & 1U)
            values.set(keys[i], v[i]);
    }
}

// The facts table is sized once from the index and addressed by slot, so the index must not gain
// matches while the scanner is in use.
PlanScanner::PlanScanner(const ScanSources& sources)
    : m_src(sources)
    , m_crown(sources.index->bookIndex(crownBook))
    , m_facts(size_t(sources.index->matchCount()))
{
}

// value() yields 0 for a price the quote lacks, so an incomplete quote does not break the
// construction.
PlanScanner::Own PlanScanner::ownOf(const Quote& q)
{
    return Own{q.market, q.line, q.prices.value(0), q.prices.value(1), TrackKey{q.match, q.market, q.book}};
}

// The key packs the look-back into the upper 32 bits, then 16 bits each for market and bookmaker;
// the unsigned casts keep a sign from spilling into other fields. These are the only plan settings
// that snapshot() and sideValues() depend on, so a value that comes to use another plan field
// needs it in the key. The reference holds only until the hash is next changed.
std::vector<PlanScanner::Memo>& PlanScanner::memoFor(int market, int book, int lookBack)
{
    const quint64 key = (quint64(quint32(lookBack)) << 32) | (quint64(quint16(market)) << 16) | quint16(book);
    auto it = m_memo.find(key);
    if (it == m_memo.end())
        it = m_memo.insert(key, std::vector<Memo>(size_t(m_src.index->matchCount())));
    return *it;
}

PlanScanner::MatchFacts& PlanScanner::facts(int slot)
{
    return m_facts[size_t(slot)];
}

// The flag is set once per match, so plans scanned later reuse the weekday and time.
void PlanScanner::readKick(MatchFacts& f, qint64 kick)
{
    if (f.kickRead)
        return;
    f.kickRead = true;
    const LocalKick k = localKick(kick);
    f.weekday = k.weekday;
    f.hour = k.hour;
    f.minuteOfDay = k.minuteOfDay;
}

void PlanScanner::readRecords(int slot, MatchFacts& f)
{
    if (f.recordsRead)
        return;
    // Set before the lookups, so a match without records is not searched for again. The pointers
    // stored below lead into the source tables.
    f.recordsRead = true;
    const QString& m = m_src.index->match(slot).id;
    // Only matches in play read their live track.
    if (m_src.liveTracks && m_src.index->match(slot).live) {
        const auto t = m_src.liveTracks->constFind(m);
        if (t != m_src.liveTracks->constEnd())
            f.track = &*t;
    }
    if (m_src.preLines) {
        const auto p = m_src.preLines->constFind(m);
        if (p != m_src.preLines->constEnd())
            f.pre = &*p;
    }
}

// A recorded pre-match line of "ah" or "ou"; `book` is the index of
// `bookName`, or -1 when the index does not know it.
std::optional<double> PlanScanner::preLine(int slot, int market, int book, const QString& bookName)
{
    MatchFacts& f = facts(slot);
    readRecords(slot, f);
    if (!f.pre)
        return std::nullopt;
    // A known bookmaker uses the index's own key; for an unknown one the same kind of key is built
    // from its name. A market other than Ah is read as "ou".
    const auto it = book >= 0 ? f.pre->constFind(m_src.index->preLineKey(market, book))
                              : f.pre->constFind((market == QuoteIndex::Ah ? QStringLiteral("ah|")
                                                                           : QStringLiteral("ou|"))
                                                 + bookName);
    if (it == f.pre->constEnd())
        return std::nullopt;
    return *it;
}

std::optional<double> PlanScanner::recordedLine(const PreLines& lines, const QString& match, const QString& key)
{
    const auto m = lines.constFind(match);
    if (m == lines.constEnd())
        return std::nullopt;
    const auto it = m->constFind(key);
    if (it == m->constEnd())
        return std::nullopt;
    return *it;
}

// Finds the newest point that is at least `minutes` old, or null. With points 8, 4 and 1 minutes
// old and a look-back of 5, it returns the one 8 minutes old. The result points into the track or
// the pending visit, so both must outlive its use.
const PriceTrackPoint* PlanScanner::pointAgo(const PriceTracks& tracks, const TrackVisits* visits,
                                             const TrackKey& key, int minutes, qint64 now)
{
    const QList<PriceTrackPoint>* stored = nullptr;
    const auto it = tracks.constFind(key);
    // A track whose last point is older than the keeping time is ignored as a whole.
    if (it != tracks.constEnd() && !it->isEmpty() && it->constLast().t >= now - trackKeepMs)
        stored = &*it;
    const TrackVisit* visit = nullptr;
    if (visits) {
        const auto v = visits->constFind(key);
        if (v != visits->constEnd())
            visit = &*v;
    }
    const qsizetype kept = stored ? stored->size() : 0;
    // A visit that will append its point is counted as if it already had, so the answer does not
    // depend on whether the track has been updated yet.
    const qsizetype n = kept + (visit && visit->append ? 1 : 0);
    // Index `kept`, one past the stored points, stands for the pending point.
    const auto at = [&](qsizetype i) -> const PriceTrackPoint& { return i < kept ? stored->at(i) : visit->point; };
    qsizetype first = 0;
    if (visit) {
        // As the visit's trimming will leave the track.
        while (n - first > 2 && at(first).t < now - trackKeepMs)
            ++first;
    }
    // A single point shows no movement, so two are required even if that one is old enough.
    if (n - first < 2)
        return nullptr;
    // The points are in time order, so the first match from the end is the newest. Widening before
    // the multiplication keeps a large look-back from overflowing 32 bits.
    const qint64 before = now - qint64(minutes) * 60000;
    for (qsizetype i = n - 1; i >= first; --i) {
        if (at(i).t <= before)
            return &at(i);
    }
    return nullptr;
}

// Fetches the openings and the earlier price point once per Lookups. Both results are pointers
// into the sources and are null when nothing is found.
void PlanScanner::look(Lookups& l, int slot, const Plan& plan, const Own& own, qint64 now)
{
    if (l.read)
        return;
    l.read = true;
    const MarketStore& store = m_src.index->store();
    const auto list = store.openings.constFind(m_src.index->match(slot).id + QLatin1Char('|') + plan.book);
    l.openings = list == store.openings.constEnd() ? nullptr : &*list;
    if (m_src.priceTracks)
        l.point = pointAgo(*m_src.priceTracks, m_src.trackVisits, own.key, plan.waterMoveMin, now);
}

// For a caller without a memo: the lookups are made afresh and dropped afterwards.
void PlanScanner::snapshot(int slot, const Plan& plan, const Own& own, const LiveState* live, qint64 now,
                           MetricValues& v, bool& strongKnown, bool& strongHome)
{
    Lookups l;
    snapshot(slot, plan, own, live, now, l, v, strongKnown, strongHome);
}

void PlanScanner::sideValues(int slot, const Plan& plan, const Own& own, int side, qint64 now, MetricValues& v)
{
    Lookups l;
    // The overload called next uses the lookups without filling them, so they must be read first;
    // snapshot() does that by itself.
    look(l, slot, plan, own, now);
    sideValues(slot, plan, own, side, l, v);
}

// Fills the values that are the same for both sides and reports the strong team. A value whose
// inputs are missing is not set, which is how conditions and stored bets can tell "no data" from
// 0. A null `live` means a match before kick-off, and the values that need play in progress are
// then left out.
void PlanScanner::snapshot(int slot, const Plan& plan, const Own& own, const LiveState* live, qint64 now,
                           Lookups& l, MetricValues& v, bool& strongKnown, bool& strongHome)
{
    look(l, slot, plan, own, now);
    static const QList<double> noOpenings;
    const QList<double>& opening = l.openings ? *l.openings : noOpenings;
    const QuoteIndex& ix = *m_src.index;
    const QuoteIndex::Match& mt = ix.match(slot);
    const QString& K = own.market;
    const int book = ix.bookIndex(plan.book);
    static const QuoteIndex::Cell none;
    // An unknown bookmaker gets an empty cell, so the code below needs no further index check.
    const QuoteIndex::Cell& ah = book >= 0 ? ix.cell(slot, QuoteIndex::Ah, book) : none;
    const QuoteIndex::Cell& ou = book >= 0 ? ix.cell(slot, QuoteIndex::Ou, book) : none;

    // Strong side: the first source that exists decides, a line of 0 included.
    const std::optional<double> recordedAh = preLine(slot, QuoteIndex::Ah, book, plan.book);
    // The order is the plan bookmaker's recorded line, the line of crownBook, the current handicap
    // quote and last the opening line.
    std::optional<double> side = recordedAh;
    if (!side)
        side = preLine(slot, QuoteIndex::Ah, m_crown, crownBook);
    if (!side && ah.quote)
        side = ah.line;
    const OpenLine openAh = MarketStore::openLineOf(opening, QStringLiteral("ah"));
    if (!side && !std::isnan(openAh.line))
        side = openAh.line;
    // A negative handicap marks the home team as strong: -0.5 means home, 0.25 away. A line of 0
    // names no favourite, and strongHome then has no meaning.
    strongKnown = side && *side != 0;
    strongHome = side && *side < 0;
    const StrongWeak sw{strongKnown, strongHome};

    const double L = own.line;
    // Water is the decimal price minus 1, so prices of 1.95 and 1.90 give 1.85.
    const double totalWater = (own.p0 - 1) + (own.p1 - 1);
    v.set(TotalWater, totalWater);

    const bool ahCounts = counts(ah);
    const bool ouCounts = counts(ou);
    const OpenLine openOu = MarketStore::openLineOf(opening, QStringLiteral("ou"));
    const bool isAh = K == QLatin1String("ah");
    const bool isOu = K == QLatin1String("ou");
    // The two full-match openings are already parsed; only another market needs a parse of its
    // own.
    const OpenLine openK = isAh ? openAh : isOu ? openOu : MarketStore::openLineOf(opening, K);

    std::optional<double> preAh;
    std::optional<double> preOu;
    if (live) {
        if (recordedAh) {
            // Handicap lines are kept by size, because their sign only tells which team is the
            // favourite.
            preAh = std::fabs(*recordedAh);
            v.set(PreAh, *preAh);
        }
        preOu = preLine(slot, QuoteIndex::Ou, book, plan.book);
        if (preOu)
            v.set(PreOu, *preOu);
        if (ahCounts)
            v.set(LiveAh, std::fabs(ah.line));
        if (ouCounts)
            v.set(LiveOu, ou.line);
    }
    if (counts(openAh))
        v.set(OpenAh, std::fabs(openAh.line));
    if (counts(openOu))
        v.set(OpenOu, openOu.line);
    if (counts(openK))
        v.set(NowVsOpen, signedLine(K, L) - signedLine(K, openK.line));
    if (live && preAh && counts(openAh))
        v.set(PreVsOpenAh, *preAh - std::fabs(openAh.line));
    if (live && preOu && counts(openOu))
        v.set(PreVsOpenOu, *preOu - openOu.line);
    // The sizes are compared: a recorded -0.5 that now stands at -0.75 gives 0.25, a deeper
    // handicap.
    if (isAh && recordedAh)
        v.set(LineDiff, std::fabs(L) - std::fabs(*recordedAh));
    if (isOu) {
        // Before kick-off preOu was never filled, since the block above runs only in play, so the
        // recorded line is read here.
        const std::optional<double> kick = live ? preOu : preLine(slot, QuoteIndex::Ou, book, plan.book);
        if (kick)
            v.set(LineDiff, L - *kick);
    }
    // The gaps compare water, so the 1s cancel out. Strong 1.90 against weak 2.00 gives -0.10, and
    // an over price of 1.85 against that strong price gives -0.05.
    if (ahCounts && strongKnown) {
        const double st = sw.strong(ah.p0, ah.p1);
        const double wk = sw.weak(ah.p0, ah.p1);
        v.set(XAhGap, (st - 1) - (wk - 1));
        if (ouCounts) {
            v.set(XOverAh, (ou.p0 - 1) - (st - 1));
            v.set(XUnderAh, (ou.p1 - 1) - (st - 1));
        }
    }
    if (ouCounts)
        v.set(XOuGap, ou.p0 - ou.p1);

    if (live) {
        v.set(Minute, matchClockMinutes(*live, now));
        const int hg = liveNumber(*live, 0);
        const int ag = liveNumber(*live, 1);
        v.set(GoalsTotal, hg + ag);
        setPair(v, sw, hg, ag, GoalsStrong, GoalsWeak);
        if (strongKnown)
            v.set(GoalDiff, sw.strong(hg, ag) - sw.weak(hg, ag));
        v.set(GoalsSame, hg == ag ? 1 : 0);
        // The goals still needed to reach the line: 2.5 at a score of 1-0 leaves 1.5.
        if (K.startsWith(QLatin1String("ou")))
            v.set(LineGap, L - (hg + ag));
        setPair(v, sw, liveNumber(*live, 3), liveNumber(*live, 4), RedStrong, RedWeak);
        v.set(YellowTotal, liveNumber(*live, 5) + liveNumber(*live, 6));
        setPair(v, sw, liveNumber(*live, 5), liveNumber(*live, 6), YellowStrong, YellowWeak);
        v.set(CornerTotal, liveNumber(*live, 7) + liveNumber(*live, 8));
        setPair(v, sw, liveNumber(*live, 7), liveNumber(*live, 8), CornerStrong, CornerWeak);
        MatchFacts& f = facts(slot);
        readRecords(slot, f);
        // The half-time score comes from the recorded live track, and stays unset until the track
        // knows it.
        if (f.track && f.track->htKnown) {
            v.set(HtTotal, f.track->htHome + f.track->htAway);
            setPair(v, sw, f.track->htHome, f.track->htAway, HtStrong, HtWeak);
        }
    }

    // A shorter record is skipped as a whole. Only the first twelve numbers, six home and away
    // pairs, are read below.
    if (mt.tech && mt.tech->size() >= 24) {
        const QList<double>& t = *mt.tech;
        // The -1 arguments switch off sums the catalogue has no indicator for: Poss has no total,
        // Att and Off have no difference.
        setTechPair(v, t, 0, sw, PossStrong, PossWeak, -1, PossDiff);
        setTechPair(v, t, 1, sw, AttStrong, AttWeak, AttTotal, -1);
        setTechPair(v, t, 2, sw, DangStrong, DangWeak, DangTotal, DangDiff);
        setTechPair(v, t, 3, sw, ShotStrong, ShotWeak, ShotTotal, ShotDiff);
        setTechPair(v, t, 4, sw, OnStrong, OnWeak, OnTotal, OnDiff);
        setTechPair(v, t, 5, sw, OffStrong, OffWeak, OffTotal, -1);
    }

    // Changes are now minus then, measured from the point look() found waterMoveMin minutes back
    // or earlier. Without such a point both stay unset.
    if (const PriceTrackPoint* p = l.point) {
        v.set(WaterMove, totalWater - ((p->p1 - 1) + (p->p0 - 1)));
        v.set(LineMove, signedLine(K, L) - signedLine(K, p->line));
    }
}

// Adds the values for one side, 0 for home or over and 1 for away or under. The lookups must have
// been filled by look() already.
void PlanScanner::sideValues(int slot, const Plan& plan, const Own& own, int side, Lookups& l, MetricValues& v)
{
    const QuoteIndex& ix = *m_src.index;
    const MarketStore& store = ix.store();
    const QuoteIndex::Match& mt = ix.match(slot);
    const QString& K = own.market;
    const double L = own.line;
    const double h = side == 0 ? own.p0 : own.p1;

    if (const PriceTrackPoint* p = l.point)
        v.set(SideWaterMove, h - (side == 0 ? p->p0 : p->p1));
    const OpenLine open = l.openings ? MarketStore::openLineOf(*l.openings, K) : OpenLine();
    if (counts(open)) {
        v.set(OpenSideWater, open.prices.at(side) - 1);
        // Prices are comparable only on the same line, so this one is left unset once the line has
        // moved. Both are decimal prices, and the difference equals that of the waters.
        if (std::fabs(open.line - L) <= 1e-9)
            v.set(SideWaterVsOpen, h - open.prices.at(side));
    }

    const int market = ix.marketIndex(K);
    const int ownBook = ix.bookIndex(plan.book);
    // The plan's own quote counts as the first, so the result is at least 1.
    int count = 1;
    bool anyCounted = false;
    double best = 0;
    bool anyReturn = false;
    double bestReturn = 0;
    for (int b : ix.compareBooks()) {
        // Names index one to one: the plan's own bookmaker is its index.
        if (b < 0 || market < 0 || b == ownBook)
            continue;
        const QuoteIndex::Cell& q = ix.cell(slot, market, b);
        // Another bookmaker's quote on a different line is another bet and is neither counted nor
        // compared.
        if (!counts(q) || std::fabs(q.line - L) > 1e-9)
            continue;
        // The flag on the match spares a lookup per bookmaker when nothing is suspended.
        if (mt.anySuspension && store.isSuspended(mt.id, ix.bookName(b)))
            continue;
        const double mine = side == 0 ? q.p0 : q.p1;
        best = anyCounted ? std::max(best, mine) : mine;
        anyCounted = true;
        ++count;
        const double other = side == 0 ? q.p1 : q.p0;
        if (other > 1 && h > 1) {
            // The percentage return of backing this side here and the opposite side at the other
            // bookmaker, with stakes split for an equal payout. Prices of 2.10 and 2.00 give 1 /
            // (0.4762 + 0.5) = 1.0244, so about 2.44. Below break-even it is negative.
            const double r = (1.0 / (1.0 / other + 1.0 / h) - 1.0) * 100.0;
            // The flag, not a starting value of 0, marks the first result; otherwise negative
            // returns would be lost.
            bestReturn = anyReturn ? std::max(bestReturn, r) : r;
            anyReturn = true;
        }
    }
    v.set(BookCount, count);
    // Positive when the plan's price beats every other one counted, and unset when there is no
    // other to compare with.
    if (anyCounted)
        v.set(PriceVsBest, h - best);
    if (anyReturn)
        v.set(DashRate, bestReturn);
}

// Freezes what was known when the bet was made: indicators, plan settings and the quotes of the
// shown bookmakers in this market, whatever their line. strongHome is null, not false, when there
// was no favourite.
QJsonObject PlanScanner::betSnapshot(int slot, const QJsonObject& planCfg, const Plan& plan, int market,
                                     const MetricValues& values, bool strongKnown, bool strongHome, qint64 kick)
{
    const QuoteIndex& ix = *m_src.index;
    QJsonObject books;
    for (int b : ix.shownBooks()) {
        const Quote* q = ix.quote(slot, market, b);
        if (!q)
            continue;
        QJsonArray prices;
        for (double p : q->prices)
            prices.append(p);
        books.insert(ix.bookName(b), QJsonObject{{QStringLiteral("l"), q->line}, {QStringLiteral("p"), prices}});
    }
    QJsonObject snap{
        {QStringLiteral("ind"), values.toJson()},
        {QStringLiteral("strongHome"), strongKnown ? QJsonValue(strongHome) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("plan"), plan.id},
        {QStringLiteral("planCfg"), planCfg},
        {QStringLiteral("reverse"), plan.reverse},
        {QStringLiteral("books"), books},
    };
    // Without a kick-off time the weekday and hour are left out, so they cannot be mistaken for
    // real ones.
    if (kick > 0) {
        MatchFacts& f = facts(slot);
        readKick(f, kick);
        snap.insert(QStringLiteral("weekday"), f.weekday);
        snap.insert(QStringLiteral("kickHour"), f.hour);
    }
    return snap;
}

// All three kinds share the gates and the indicator values and part ways at the end: Research
// calls `hit`, Trial updates `trial`, and the remaining path appends to `bets`. The result is true
// only if a bet was appended, so research and trial scans return false even when they found
// something.
bool PlanScanner::scan(const Plan& plan, qint64 now, Kind kind, const AcceptFilter* accept, const HitCallback* hit,
                       TrialResult* trial, QList<BetRecord>* bets)
{
    if (!plan.sideFitsMarket())
        return false;
    const QuoteIndex& ix = *m_src.index;
    const MarketStore& store = ix.store();
    const int market = ix.marketIndex(plan.market);
    const int book = ix.bookIndex(plan.book);
    if (market < 0 || book < 0)
        return false;

    const bool livePlan = plan.mode == QLatin1String("live");
    const bool ouMarket = plan.market.startsWith(QLatin1String("ou"));
    const bool halfMarket = plan.market.endsWith(QLatin1String("_ht"));
    // Half-time markets stop after minute 40 for every kind; full-match markets stop after 80 for
    // research and 85 otherwise. The limit itself still passes.
    const double latestMinute = halfMarket ? 40.0 : kind == Kind::Research ? 80.0 : 85.0;
    const bool rangeJc = plan.range == QLatin1String("jc");
    const bool rangeToday = plan.range == QLatin1String("today");
    const bool rangeEarly = plan.range == QLatin1String("early");
    // Words that are only separators filter nothing, in either mode.
    const LeagueWords words = plan.leagueMode != QLatin1String("off") && !plan.leagueWords.trimmed().isEmpty()
                                  ? leagueWordList(plan.leagueWords)
                                  : LeagueWords();
    const bool include = plan.leagueMode == QLatin1String("include");
    const bool exclude = plan.leagueMode == QLatin1String("exclude");
    const bool wordsOn = !words.isEmpty() && (include || exclude);
    const int windowFrom = parseHhMm(plan.kickFrom);
    const int windowTo = parseHhMm(plan.kickTo);
    // With one end missing or unreadable there is no time filter at all.
    const bool window = windowFrom >= 0 && windowTo >= 0;
    QString side = plan.side;
    // Reversing swaps the side before any values are read, so side-dependent conditions are tested
    // on the side really backed.
    if (plan.reverse)
        side = reversedSides().value(side, side);
    const bool bySide = side == QLatin1String("strong") || side == QLatin1String("weak");
    const bool strongSide = side == QLatin1String("strong");

    // A condition prepared once for the whole scan. `cond` points into the plan, and `stat` stays
    // -1 until a trial meets its first candidate.
    struct Test
    {
        QString key;
        int index;
        bool directional;
        const Condition* cond;
        qsizetype stat;
    };
    QList<Test> tests;
    // Research reports every candidate, so it takes no conditions.
    if (kind != Kind::Research) {
        for (auto it = plan.cond.cbegin(); it != plan.cond.cend(); ++it) {
            if (it.value().on)
                tests.append(Test{it.key(), metricIndex(it.key()), isDirectionalMetric(it.key()), &it.value(), -1});
        }
    }
    QJsonObject planCfg;
    // Built once and shared by all bets of this scan; the other kinds store no configuration.
    if (kind == Kind::Real)
        planCfg = plan.toConfigJson();
    // The values hold for one moment.
    if (now != m_memoNow) {
        // Price movements and the match clock depend on `now`, so nothing may be carried over to
        // another moment.
        m_memo.clear();
        m_memoNow = now;
    }
    std::vector<Memo>& memos = memoFor(market, book, plan.waterMoveMin);

    bool placed = false;
    for (int slot : ix.slotsWith(market, book)) {
        const QuoteIndex::Cell& cell = ix.cell(slot, market, book);
        const QuoteIndex::Match& mt = ix.match(slot);
        const QString& m = mt.id;

        // Cheap gates first: prices, suspension, in play.
        if (cell.prices < 2)
            continue;
        if (mt.anySuspension && store.isSuspended(m, plan.book))
            continue;
        const LiveState* live = mt.live;
        // A live plan takes only matches in play, any other plan only matches that are not.
        if (livePlan != (live != nullptr))
            continue;
        const qint64 kick = mt.meta ? mt.meta->kickoff : 0;
        // Kick-off is in seconds and `now` in milliseconds. Before play a known, future kick-off
        // is required.
        if (!livePlan && (kick <= 0 || kick <= now / 1000))
            continue;
        if (rangeJc && !mt.lottery)
            continue;
        // An unknown kick-off passes the "today" range but fails "early", which needs proof that
        // the match is on a later day.
        if (rangeToday && kick > 0 && dayDiff(kick, m_src.wallMs) > 0)
            continue;
        if (rangeEarly && (kick <= 0 || dayDiff(kick, m_src.wallMs) < 1))
            continue;
        const QString& league = mt.meta && !mt.meta->league.isEmpty() ? mt.meta->league : otherLeague;
        if (wordsOn) {
            MatchFacts& f = facts(slot);
            if (!f.textRead) {
                f.textRead = true;
                f.leagueText = league + QLatin1Char(' ') + homeTeam(m) + QLatin1Char(' ') + awayTeam(m);
            }
            // Loose words contain no blanks, so one can never match across the join between league
            // and team names. A single hit is enough; include keeps hits and exclude keeps the
            // rest.
            const bool hitWord = words.whole.contains(league)
                                 || std::any_of(words.loose.cbegin(), words.loose.cend(),
                                                [&f](const QString& w) { return f.leagueText.contains(w); });
            if (include != hitWord)
                continue;
        }
        // Weekday and time window cannot be judged without a kick-off time, so such a match skips
        // both tests.
        if (kick > 0) {
            MatchFacts& f = facts(slot);
            readKick(f, kick);
            if (!plan.days.contains(f.weekday))
                continue;
            if (window) {
                const int t = f.minuteOfDay;
                // A window may run over midnight. From 22:00 to 02:00 is 1320 to 120: 23:30 (1410)
                // and 01:00 (60) pass, 12:00 (720) does not. Both ends belong to the window.
                const bool inside = windowFrom <= windowTo ? (windowFrom <= t && t <= windowTo)
                                                           : (t >= windowFrom || t <= windowTo);
                if (!inside)
                    continue;
            }
        }
        if (live) {
            const qsizetype n = live->values.size();
            const int period = n > 2 ? roundInt(live->values.at(2)) : 0;
            // Period 2 is the break: it passes only if the plan includes it, and never for a
            // half-time market, which is otherwise limited to periods below 2.
            if (n > 2 && period == 2) {
                if (!plan.includeHT || halfMarket)
                    continue;
            } else if (halfMarket && !(n > 2 && period < 2)) {
                continue;
            }
            // Periods 1 to 3 only: a code for a finished match clocks 0 minutes.
            if (!(n > 2 && period >= 1 && period <= 3))
                continue;
            if (matchClockMinutes(*live, now) > latestMinute)
                continue;
            if (kind != Kind::Trial) {
                MatchFacts& f = facts(slot);
                readRecords(slot, f);
                if (f.track && f.track->lastGoalMs > 0 && now - f.track->lastGoalMs < goalPauseMs)
                    continue;
            }
        }
        if (accept && *accept) {
            // The key carries the plan's side as configured, before any reversal. The filter runs
            // after the gates above but before the conditions, so accepting a key does not mean
            // that a bet follows.
            const QString key = m + QLatin1Char('|') + plan.market + QLatin1Char('|') + plan.book + QLatin1Char('|')
                                + plan.side;
            if (!(*accept)(key))
                continue;
        }
        // The counts are read as the caller gave them; bets appended during this scan do not raise
        // them.
        if (kind == Kind::Real && m_src.betCounts
            && m_src.betCounts->value(BetKey{plan.id, m, plan.market}, 0) >= plan.maxPerMatch)
            continue;

        const Own own{plan.market, cell.line, cell.p0, cell.p1, TrackKey{m, plan.market, plan.book}};
        Memo& memo = memos[size_t(slot)];
        // The first plan to reach this match at this moment pays for the values; later ones with
        // the same memo key reuse them.
        if (!memo.done) {
            memo.done = true;
            snapshot(slot, plan, own, live, now, memo.lookups, memo.base, memo.strongKnown, memo.strongHome);
        }

        QString pick;
        if (ouMarket) {
            pick = side == QLatin1String("under") ? QStringLiteral("under") : QStringLiteral("over");
        } else if (bySide) {
            // A plan on the strong or weak team cannot choose a side without a favourite.
            if (!memo.strongKnown)
                continue;
            // Equal flags mean home: strong wanted and home strong, or weak wanted and away
            // strong.
            pick = memo.strongHome == strongSide ? QStringLiteral("home") : QStringLiteral("away");
        } else {
            pick = side == QLatin1String("away") ? QStringLiteral("away") : QStringLiteral("home");
        }
        const int sideIndex = pick == QLatin1String("home") || pick == QLatin1String("over") ? 0 : 1;
        // Must follow snapshot(), which fills the memo's lookups used here. Each side is worked
        // out only when some plan backs it.
        if (!memo.sideDone[sideIndex]) {
            memo.sideDone[sideIndex] = true;
            MetricValues sideOnly;
            sideValues(slot, plan, own, sideIndex, memo.lookups, sideOnly);
            memo.side[sideIndex].take(sideOnly);
        }
        const double price = sideIndex == 0 ? cell.p0 : cell.p1;
        const double water = price - 1;
        const SideSet& sideSet = memo.side[sideIndex];
        // Finds an indicator where it is kept: price from this cell, side-dependent ones in the
        // side set, the rest in the shared base. An unknown key has index -1 and yields null.
        const auto valueOf = [&](int index) -> const double* {
            if (index < 0)
                return nullptr;
            if (index == Price)
                return &water;
            // The shift needs an index below 64; the catalogue has 63 entries.
            return ((sideMask >> index) & 1U) ? sideSet.get(index) : memo.base.get(index);
        };
        const auto allValues = [&] {
            // Works on a copy, because the base is shared with plans that may back the other side.
            MetricValues all = memo.base;
            sideSet.addTo(all);
            all.set(Price, water);
            return all;
        };

        if (kind == Kind::Research) {
            if (!hit || !*hit)
                continue;
            ResearchHit r;
            r.m = m;
            r.side = pick;
            r.line = cell.line;
            r.price = price;
            r.ind = allValues().toMap();
            // An extra key beside the catalogue's own: 1 for a strong home team, 0 for a strong
            // away team, absent without a favourite.
            if (memo.strongKnown)
                r.ind.insert(QStringLiteral("_sh"), memo.strongHome ? 1.0 : 0.0);
            r.kick = kick;
            r.live = live != nullptr;
            (*hit)(r);
            continue;
        }

        if (kind == Kind::Trial) {
            if (!trial)
                continue;
            ++trial->candidates;
            bool failed = false;
            // No early exit here: each condition is counted on its own, so the statistics show
            // which one turns candidates away.
            for (Test& t : tests) {
                // The entry is found by key, since `trial` may already hold results. An index is
                // kept instead of a pointer because append() can move the list's elements.
                if (t.stat < 0) {
                    const auto found = std::find_if(trial->conditionStats.cbegin(), trial->conditionStats.cend(),
                                                    [&t](const TrialConditionStat& st) { return st.key == t.key; });
                    if (found == trial->conditionStats.cend()) {
                        const MetricInfo* info = t.index >= 0 ? &metricCatalogue().at(t.index) : nullptr;
                        trial->conditionStats.append(TrialConditionStat{t.key, info ? info->label : t.key, 0, 0});
                        t.stat = trial->conditionStats.size() - 1;
                    } else {
                        t.stat = found - trial->conditionStats.cbegin();
                    }
                }
                TrialConditionStat& stat = trial->conditionStats[t.stat];
                const double* x = valueOf(t.index);
                if (x)
                    ++stat.withData;
                if (t.cond->matches(x, t.directional))
                    ++stat.passed;
                else
                    failed = true;
            }
            if (!failed) {
                ++trial->matched;
                // A few examples are enough, while `matched` goes on counting.
                if (trial->sampleMatches.size() < 5)
                    trial->sampleMatches.append(m);
            }
            continue;
        }

        // With no condition switched on this is true, so every match that passed the gates becomes
        // a bet.
        const bool pass = std::all_of(tests.cbegin(), tests.cend(),
                                      [&](const Test& t) { return t.cond->matches(valueOf(t.index), t.directional); });
        if (!pass || !bets)
            continue;
        // The side stored is the one really backed, after reversal. `ts` is in milliseconds,
        // `kick` in seconds with 0 for unknown.
        BetRecord bet;
        bet.plan = plan.id;
        bet.m = m;
        bet.league = league;
        bet.mk = plan.market;
        bet.book = plan.book;
        bet.sk = pick;
        bet.sl = sideLabels().value(pick);
        bet.line = cell.line;
        bet.price = price;
        bet.stake = plan.stake;
        bet.ts = now;
        bet.kick = kick;
        // Clock and score exist only in play; otherwise the record keeps its defaults.
        if (live) {
            bet.minute = roundInt(matchClockMinutes(*live, now));
            bet.h = liveNumber(*live, 0);
            bet.a = liveNumber(*live, 1);
        }
        bet.snap = betSnapshot(slot, planCfg, plan, market, allValues(), memo.strongKnown, memo.strongHome, kick);
        bets->append(std::move(bet));
        placed = true;
    }
    return placed;
}

} // namespace lumo::sim
