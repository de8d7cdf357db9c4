/*
 * Generates a match market from a seed and then keeps changing it. The constructor draws the meta
 * items, live states, main quotes and ladders into member lists, and addExtras() adds openings and
 * statistics. priceUpdates() and mixedUpdates() change those lists in place and return the changed
 * items, so a later snapshotItems() agrees with the updates sent before it. The draws from m_rng
 * form one sequence: adding, removing or reordering one changes what follows for the same seed.
 */
#include "support/syntheticmarket.h"

#include "market/clock.h"

#include <QDateTime>
#include <QHash>
#include <QTimeZone>

#include <algorithm>
#include <cmath>

namespace lumo::test {

namespace {

// One text per ladder key, as the client's parser shares the names it reads.
QString ladderKey(const QString& market)
{
    // Returning the stored string lets the quotes of a market share one text, such as "ah_all",
    // instead of each holding a new copy.
    static QHash<QString, QString> keys;
    auto it = keys.find(market);
    if (it == keys.end())
        it = keys.insert(market, market + QStringLiteral("_all"));
    return *it;
}

} // namespace

namespace {

const QStringList knownBooks = {
    QStringLiteral("皇冠"),   QStringLiteral("澳门"),   QStringLiteral("沙巴"), QStringLiteral("马会"),
    QStringLiteral("1XBET"),  QStringLiteral("bet365"), QStringLiteral("易胜博"), QStringLiteral("韦德"),
    QStringLiteral("利记"),   QStringLiteral("188BET"), QStringLiteral("10bet"), QStringLiteral("盈丰"),
    QStringLiteral("立博"),
};
const QStringList homeNames = {
    QStringLiteral("Alder"), QStringLiteral("Brook"), QStringLiteral("Cedar"), QStringLiteral("Dunmore"),
    QStringLiteral("Elm"),   QStringLiteral("Fenwick"), QStringLiteral("Glen"), QStringLiteral("Harrow"),
};
const QStringList awayNames = {
    QStringLiteral("Rovers"), QStringLiteral("Athletic"), QStringLiteral("Wanderers"), QStringLiteral("City"),
    QStringLiteral("Albion"), QStringLiteral("United"),   QStringLiteral("Town"),      QStringLiteral("Rangers"),
};
const QStringList leagues = {
    QStringLiteral("英超"), QStringLiteral("西甲"), QStringLiteral("德甲"),   QStringLiteral("意甲"),
    QStringLiteral("法甲"), QStringLiteral("日职联"), QStringLiteral("荷甲"), QStringLiteral("葡超"),
};

double cents(double v)
{
    return std::round(v * 100.0) / 100.0;
}

// Markets whose line moves in quarters and which can have a ladder. The match is exact, so the
// ladder key "ah_all" is not one of them.
bool isLineMarket(const QString& mk)
{
    return mk == QLatin1String("ah") || mk == QLatin1String("ou") || mk == QLatin1String("ah_ht")
        || mk == QLatin1String("ou_ht");
}

} // namespace

SyntheticMarket::SyntheticMarket(const SyntheticOptions& options)
    : m_opt(options)
    , m_rng(options.seed)
{
    // Without a base time the kickoffs, and the dates in the match names, depend on when the test
    // runs, even with a fixed seed.
    if (m_opt.baseMs <= 0)
        m_opt.baseMs = lumo::nowMs();
    // Books beyond the known names are numbered from their position: index 13 becomes "Book14".
    for (int b = 0; b < m_opt.books; ++b)
        m_books << (b < knownBooks.size() ? knownBooks.at(b) : QStringLiteral("Book%1").arg(b + 1));

    const qint64 baseSec = m_opt.baseMs / 1000;
    for (int i = 0; i < m_opt.matches; ++i) {
        const bool live = m_rng.generateDouble() < m_opt.liveShare;
        Live state;
        qint64 kickoff = 0;
        if (live) {
            const int period = 1 + int(m_rng.bounded(3));
            state.period = period;
            // Period 1 gets minutes 1 to 44, period 2 stands at 45, and period 3 gets 46 to 89.
            state.minute = period == 1 ? 1 + m_rng.bounded(44) : period == 2 ? 45 : 46 + m_rng.bounded(44);
            state.home = int(m_rng.bounded(3));
            state.away = int(m_rng.bounded(3));
            // Counts back from the base time, with 15 minutes for the break once it has begun:
            // minute 60 in period 3 means a kickoff 3600 + 900 = 4500 s ago.
            kickoff = baseSec - qint64(state.minute * 60) - (period >= 2 ? 900 : 0);
        } else {
            // From 30 minutes up to 72.5 hours ahead.
            kickoff = baseSec + 1800 + qint64(m_rng.bounded(72 * 3600));
        }
        // The day changes at 04:00 UTC: a kickoff at 02:00 still carries the date of the day
        // before.
        const QString day =
            QDateTime::fromSecsSinceEpoch(kickoff - 14400, QTimeZone::utc()).toString(QStringLiteral("MM-dd"));
        // The running number keeps the names unique when the team names repeat: i = 9 gives "Brook
        // 10 v Athletic 10" after the date.
        const QString id = QStringLiteral("%1 %2 %3 v %4 %3")
                               .arg(day, homeNames.at(i % homeNames.size()), QString::number(i + 1),
                                    awayNames.at((i / homeNames.size()) % awayNames.size()));
        m_matches << id;
        const QString league = leagues.at(int(m_rng.bounded(int(leagues.size()))));

        Quote meta;
        meta.match = id;
        meta.market = QStringLiteral("meta");
        meta.book = QStringLiteral("main");
        meta.line = double(kickoff);
        meta.prices = {1};
        meta.text = league;
        m_meta << meta;
        // A second meta item for the same match, differing only in its book.
        if (m_rng.generateDouble() < m_opt.jcShare) {
            meta.book = QStringLiteral("jc");
            m_meta << meta;
        }
        if (live) {
            state.match = id;
            m_live << state;
        }

        // One strength per match keeps every book's lines close together.
        const double strength = m_rng.generateDouble() * 2.0 - 1.0;
        for (const QString& book : std::as_const(m_books)) {
            for (const QString& mk : std::as_const(m_opt.markets)) {
                Priced p{id, mk, book, 0, {}};
                const int wobble = int(m_rng.bounded(3)) - 1; // books disagree by a quarter now and then
                // The strength lies in [-1, 1), so the line is within 1.5 of zero before the
                // wobble, which counts in one case of four. Strength 0.4 gives round(2.4) / 4 =
                // 0.5, or 0.75 with a wobble of 1. The other markets scale the same strength, so
                // the lines of a match fit together.
                if (mk == QLatin1String("ah"))
                    p.line = std::round(strength * 6.0 + wobble * (m_rng.bounded(4) == 0)) / 4.0;
                else if (mk == QLatin1String("ah_ht"))
                    p.line = std::round(strength * 3.0) / 4.0;
                else if (mk == QLatin1String("ou"))
                    p.line = 2.5 + (std::round(strength * 2.0) + wobble * (m_rng.bounded(4) == 0)) / 4.0;
                else if (mk == QLatin1String("ou_ht"))
                    p.line = 1.0 + std::round(strength) / 4.0;
                else if (mk == QLatin1String("hh"))
                    p.line = strength > 0.3 ? -1 : (strength < -0.3 ? 1 : 0);
                const bool three = mk.startsWith(QLatin1String("1x2")) || mk.startsWith(QLatin1String("hh"));
                p.prices = three ? threeWay() : twoWay();
                m_quotes << p;
                if (m_opt.ladderLines > 0 && isLineMarket(mk)) {
                    Ladder ladder;
                    // An index and not a pointer, because m_quotes is still growing and may move
                    // its elements.
                    ladder.main = m_quotes.size() - 1;
                    // Five lines lie from -0.5 to +0.5 around the main one, four from -0.25 to
                    // +0.5. They are stored in rising order, which moveLine() relies on.
                    const int below = (m_opt.ladderLines - 1) / 2;
                    for (int k = 0; k < m_opt.ladderLines; ++k) {
                        const double line = p.line + (k - below) * 0.25;
                        ladder.lines << Priced{id, ladderKey(mk), book, line, twoWay()};
                    }
                    m_ladders << ladder;
                }
            }
        }
    }
    addExtras();
}

// Drawn after the market from a stream of their own, so that the options
// that ask for them leave everything else as it was.
void SyntheticMarket::addExtras()
{
    static const QStringList openingBooks = {
        QStringLiteral("澳门"), QStringLiteral("立博"), QStringLiteral("皇冠"), QStringLiteral("沙巴"),
        QStringLiteral("利记"), QStringLiteral("易胜博"), QStringLiteral("bet365"),
    };
    // The changed seed keeps this stream from repeating the draws the constructor made from m_rng.
    QRandomGenerator rng(m_opt.seed ^ 0x9e3779b9U);
    if (m_opt.cardsAndCorners) {
        for (Live& l : m_live) {
            // A braced list is evaluated from left to right, so the order of these draws is fixed.
            l.detail = {double(rng.bounded(2)),      double(rng.bounded(2)),      double(rng.bounded(4)),
                        double(rng.bounded(4)),      double(rng.bounded(9)),      double(rng.bounded(9))};
        }
    }
    if (m_opt.openingShare > 0) {
        // Looks up the current main line by match, market and book. A market that was not
        // generated falls back to 2.5 for totals and 0 for the rest.
        QHash<QString, double> lines;
        for (const Priced& p : std::as_const(m_quotes))
            lines.insert(p.match + QLatin1Char('|') + p.market + QLatin1Char('|') + p.book, p.line);
        const auto lineOf = [&lines](const QString& match, const QString& mk, const QString& book) {
            return lines.value(match + QLatin1Char('|') + mk + QLatin1Char('|') + book,
                               mk.startsWith(QLatin1String("ou")) ? 2.5 : 0.0);
        };
        for (const QString& match : std::as_const(m_matches)) {
            for (const QString& book : openingBooks) {
                // A book that is not in the market is skipped before the draw, so it uses up no
                // random number.
                if (!m_books.contains(book) || rng.generateDouble() >= m_opt.openingShare)
                    continue;
                QList<double> n;
                for (const QString& mk : {QStringLiteral("ah"), QStringLiteral("ou"), QStringLiteral("1x2"),
                                          QStringLiteral("ah_ht"), QStringLiteral("ou_ht"), QStringLiteral("hh")}) {
                    // Openings sit a quarter off the current line now and then.
                    const double drift = (int(rng.bounded(3)) - 1) * 0.25 * (rng.bounded(3) == 0);
                    const double first = cents(1.75 + 0.4 * rng.generateDouble());
                    // Three numbers per market, 18 in all, in the order of the loop. The second
                    // price makes the inverse prices add up to 1.06: 1.95 gives 1 / (1.06 - 0.513)
                    // = 1.83.
                    n << lineOf(match, mk, book) + drift << first << cents(1.0 / (1.06 - 1.0 / first));
                }
                Quote q;
                q.match = match;
                q.market = QStringLiteral("open");
                q.book = book;
                q.prices = n;
                m_extras << q;
            }
        }
    }
    if (m_opt.techShare > 0) {
        for (const Live& l : std::as_const(m_live)) {
            if (rng.generateDouble() >= m_opt.techShare)
                continue;
            const double poss = 35 + rng.bounded(31);
            QList<double> n = {poss, 100 - poss};
            // Eleven pairs after the first make 24 numbers; the first two of these pairs have
            // wider ranges than the rest.
            for (int pair = 1; pair < 12; ++pair) {
                const int scale = pair == 1 ? 60 : pair == 2 ? 35 : 12;
                n << double(rng.bounded(scale)) << double(rng.bounded(scale));
            }
            // In one case of four, one of the first twelve numbers becomes -1, a value the draws
            // above cannot give.
            if (rng.bounded(4) == 0)
                n[int(rng.bounded(12))] = -1;
            Quote q;
            q.match = l.match;
            q.market = QStringLiteral("tech");
            q.book = QStringLiteral("feed");
            q.prices = n;
            m_extras << q;
        }
    }
}

// The minute travels as the line; the prices are home goals, away goals and period, followed by
// whatever the detail list holds.
Quote SyntheticMarket::scoreItem(const Live& l) const
{
    Quote q;
    q.match = l.match;
    q.market = QStringLiteral("score");
    q.book = QStringLiteral("feed");
    q.line = l.minute;
    q.prices = {double(l.home), double(l.away), double(l.period)};
    for (double d : l.detail)
        q.prices.append(d);
    return q;
}

QStringList SyntheticMarket::liveMatches() const
{
    QStringList out;
    for (const Live& l : m_live)
        out << l.match;
    return out;
}

// The second price follows from the first so that the inverse prices add up to 1.055: 1.90 gives 1
// / (1.055 - 0.526) = 1.89.
QList<double> SyntheticMarket::twoWay()
{
    const double first = 1.70 + 0.5 * m_rng.generateDouble();
    return {cents(first), cents(1.0 / (1.055 - 1.0 / first))};
}

QList<double> SyntheticMarket::threeWay()
{
    const double fav = 1.5 + 1.5 * m_rng.generateDouble();
    const double draw = 3.0 + 0.8 * m_rng.generateDouble();
    // The third price takes what the other two leave of 1.06: 2.0 and 3.2 leave 0.2475, hence
    // 4.04. The bound of 0.05 keeps the divisor positive should the ranges above be widened; at
    // their lowest, 1.5 and 3.0, 0.06 is left.
    const double rest = std::max(1.2, 1.0 / std::max(0.05, 1.06 - 1.0 / fav - 1.0 / draw));
    return {cents(fav), cents(draw), cents(rest)};
}

// Moves one randomly chosen price by 0.01 to 0.05; with allOfThem the others move by the same step
// the other way. With a step of 0.03 upwards on the first, {1.90, 1.95} becomes {1.93, 1.92}.
void SyntheticMarket::nudge(QList<double>& prices, bool allOfThem)
{
    const double step = 0.01 * (1 + int(m_rng.bounded(5)));
    const double sign = m_rng.bounded(2) ? 1.0 : -1.0;
    const int k = int(m_rng.bounded(int(prices.size())));
    for (int i = 0; i < prices.size(); ++i) {
        if (!allOfThem && i != k)
            continue;
        const double dir = (i == k) ? sign : -sign;
        prices[i] = cents(std::max(1.01, prices.at(i) + dir * step));
        // A fall that would end on the 1.01 floor ends at 1.02: 1.04 less 0.05 gives 1.02.
        // Comparing doubles exactly works here because cents() yields the same value as the
        // literal.
        if (prices.at(i) == 1.01 && dir < 0)
            prices[i] = 1.02;
    }
}

Quote SyntheticMarket::item(const Priced& p) const
{
    Quote q;
    q.match = p.match;
    q.market = p.market;
    q.book = p.book;
    q.line = p.line;
    q.prices = p.prices;
    return q;
}

QList<Quote> SyntheticMarket::snapshotItems() const
{
    QList<Quote> out = m_meta;
    for (const Live& l : m_live)
        out << scoreItem(l);
    out << m_extras;
    for (const Priced& p : m_quotes)
        out << item(p);
    for (const Ladder& l : m_ladders) {
        for (const Priced& p : l.lines)
            out << item(p);
    }
    return out;
}

// The cast is needed because QJsonValue has no constructor for unsigned 64-bit numbers.
QJsonObject SyntheticMarket::snapshotFrame(quint64 seq) const
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("snapshot")},
                       {QStringLiteral("seq"), qint64(seq)},
                       {QStringLiteral("quotes"), snapshotJson()}};
}

QList<Quote> SyntheticMarket::priceUpdates(int count)
{
    QList<Quote> out;
    out.reserve(count);
    // The first ladder speaks for all: they are built with the same number of lines, and
    // moveLine() adds one for each it takes away.
    const qsizetype ladderLines = m_ladders.isEmpty() ? 0 : m_ladders.first().lines.size();
    const qsizetype total = m_quotes.size() + m_ladders.size() * ladderLines;
    if (total == 0)
        return out;
    for (int i = 0; i < count; ++i) {
        const auto r = qsizetype(m_rng.bounded(quint64(total)));
        Priced& p = r < m_quotes.size() ? m_quotes[r]
                                        : m_ladders[(r - m_quotes.size()) / ladderLines]
                                              .lines[(r - m_quotes.size()) % ladderLines];
        nudge(p.prices, m_rng.bounded(2) == 0);
        out << item(p);
    }
    return out;
}

// Appends three items when there are ladders: the main quote, the dropped line and the new one.
// Without ladders it appends one, or none if no market has a movable line.
void SyntheticMarket::moveLine(QList<Quote>& out)
{
    if (m_ladders.isEmpty()) {
        // No ladders: move a main line of a two-way market, when there is one.
        QList<qsizetype> twoWays;
        for (qsizetype i = 0; i < m_quotes.size(); ++i) {
            if (isLineMarket(m_quotes.at(i).market))
                twoWays << i;
        }
        if (twoWays.isEmpty())
            return;
        Priced& p = m_quotes[twoWays.at(qsizetype(m_rng.bounded(quint64(twoWays.size()))))];
        p.line += m_rng.bounded(2) ? 0.25 : -0.25;
        p.prices = twoWay();
        out << item(p);
        return;
    }
    Ladder& ladder = m_ladders[qsizetype(m_rng.bounded(quint64(m_ladders.size())))];
    Priced& main = m_quotes[ladder.main];
    double dir = m_rng.bounded(2) ? 1.0 : -1.0;
    // Totals stay positive.
    if (main.market.startsWith(QLatin1String("ou")) && ladder.lines.first().line <= 0.5)
        dir = 1.0;
    main.line += dir * 0.25;
    main.prices = twoWay();
    out << item(main);

    // The ladder slides along with the main line. Going up from 2.0 to 3.0, it loses 2.0 and gains
    // 3.25; going down, it loses 3.0 and gains 1.75.
    Priced gone = dir > 0 ? ladder.lines.takeFirst() : ladder.lines.takeLast();
    // The dropped line is sent once more without prices; after this it is no longer in the ladder,
    // so no later item would mention it.
    gone.prices.clear();
    out << item(gone);
    // Copies the outermost line left in the direction of the move, then sets it a quarter further,
    // which keeps the ladder sorted and evenly spaced.
    Priced fresh = dir > 0 ? ladder.lines.last() : ladder.lines.first();
    fresh.line += dir * 0.25;
    fresh.prices = twoWay();
    if (dir > 0)
        ladder.lines.append(fresh);
    else
        ladder.lines.prepend(fresh);
    out << item(fresh);
}

// May return up to two items more than asked for, because a line move is not split: with 9 of 10
// items collected, one adds three and makes 12.
QList<Quote> SyntheticMarket::mixedUpdates(int count, double lineMoveShare, double goalShare)
{
    QList<Quote> out;
    out.reserve(count + 3);
    while (out.size() < count) {
        // A single draw decides: with shares 0.1 and 0.05, values below 0.1 move a line, those
        // below 0.15 score a goal and the rest change a price. Without live matches the share of
        // the goals goes to price changes.
        const double r = m_rng.generateDouble();
        if (r < lineMoveShare) {
            moveLine(out);
        } else if (r < lineMoveShare + goalShare && !m_live.isEmpty()) {
            Live& l = m_live[qsizetype(m_rng.bounded(quint64(m_live.size())))];
            // No goal falls during the break, so a match in period 2 enters period 3 first.
            if (l.period == 2)
                l.period = 3;
            // The clock advances by 1 to 5 minutes but stays within its half: 88 plus 4 in period
            // 3 gives 90.
            l.minute = std::min(l.minute + 1 + m_rng.bounded(5), l.period == 1 ? 45.0 : 90.0);
            (m_rng.bounded(2) ? l.home : l.away) += 1;
            out << scoreItem(l);
        } else {
            out << priceUpdates(1);
        }
    }
    return out;
}

QJsonObject SyntheticMarket::toJson(const Quote& q)
{
    QJsonArray prices;
    for (double p : q.prices)
        prices.append(p);
    QJsonObject o{{QStringLiteral("m"), q.match}, {QStringLiteral("mk"), q.market}, {QStringLiteral("b"), q.book},
                  {QStringLiteral("l"), q.line},  {QStringLiteral("p"), prices}};
    // Text and time are left out when unset, so plain price items stay short.
    if (!q.text.isEmpty())
        o.insert(QStringLiteral("i"), q.text);
    if (q.time > 0)
        o.insert(QStringLiteral("t"), q.time);
    return o;
}

QJsonArray SyntheticMarket::toJson(const QList<Quote>& items)
{
    QJsonArray out;
    for (const Quote& q : items)
        out.append(toJson(q));
    return out;
}

// Numbers the items consecutively, so the next frame has to start at firstSeq plus the number of
// items.
QJsonObject SyntheticMarket::deltasFrame(const QList<Quote>& items, quint64 firstSeq)
{
    QJsonArray entries;
    quint64 s = firstSeq;
    for (const Quote& q : items)
        entries.append(QJsonObject{{QStringLiteral("s"), qint64(s++)}, {QStringLiteral("q"), toJson(q)}});
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("deltas")}, {QStringLiteral("items"), entries}};
}

} // namespace lumo::test
