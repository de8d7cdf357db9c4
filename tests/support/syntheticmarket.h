#pragma once

#include "market/quote.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

namespace lumo::test {

// What the synthetic market holds.
struct SyntheticOptions
{
    int matches = 20;
    int books = 6;    // the first 13 carry well-known names, then "Book14", ...
    quint32 seed = 1; // same seed, same market and same delta streams
    // Main markets quoted by every book for every match.
    QStringList markets = {QStringLiteral("ah"),    QStringLiteral("ou"),    QStringLiteral("1x2"),
                           QStringLiteral("hh"),    QStringLiteral("ah_ht"), QStringLiteral("ou_ht"),
                           QStringLiteral("1x2_ht")};
    // Lines of the "_all" ladder of each of "ah", "ou", "ah_ht", "ou_ht" that
    // is in `markets`, centred on the main line in quarter steps; 0 none.
    int ladderLines = 5;
    double liveShare = 0.3; // matches with a score item (they kicked off already)
    double jcShare = 0.25;  // matches that also have a "jc" meta item
    qint64 baseMs = 0;      // the generator's "now"; 0 takes lumo::nowMs()
    // Extras, all off by default (drawn from a second random stream, so the
    // market above stays the same whatever they are):
    double openingShare = 0; // (match, book) pairs of the seven opening-odds books with an "open" item
    double techShare = 0;    // live matches with a "tech" item (24 numbers, now and then one missing)
    bool cardsAndCorners = false; // score items carry red and yellow cards and corners (9 numbers)
};

// A seeded, deterministic market for tests and benchmarks: match ids of the
// form "MM-DD Home v Away", meta items (some "jc"), score items for the live
// share, main quotes and ladders of every book, and delta streams that keep
// the generator's own view of the market current, so later updates follow
// earlier ones (a removed ladder line is not updated again). Items carry no
// "t", so the store stamps them with its own clock.
class SyntheticMarket
{
public:
    explicit SyntheticMarket(const SyntheticOptions& options = {});

    const SyntheticOptions& options() const { return m_opt; }
    const QStringList& matchIds() const { return m_matches; }
    const QStringList& books() const { return m_books; }
    QStringList liveMatches() const;

    // Every item of the current market: meta, scores, main quotes, ladders.
    QList<Quote> snapshotItems() const;
    QJsonArray snapshotJson() const { return toJson(snapshotItems()); }
    // {"type":"snapshot","seq":seq,"quotes":[...]}
    QJsonObject snapshotFrame(quint64 seq) const;

    // `count` price-only updates of random quotes (main and ladder).
    QList<Quote> priceUpdates(int count);
    // About `count` items: price updates, and with `lineMoveShare` a line
    // move of one book's market (the main quote moves a quarter and its
    // ladder shifts: one line removed, one added, three items); with
    // `goalShare` a goal in a live match (one score item).
    QList<Quote> mixedUpdates(int count, double lineMoveShare = 0.01, double goalShare = 0.0);

    // The item as the feed sends it: "m", "mk", "b", "l", "p", and "i"/"t"
    // when set.
    static QJsonObject toJson(const Quote& item);
    static QJsonArray toJson(const QList<Quote>& items);
    // {"type":"deltas","items":[{"s":firstSeq,"q":...}, ...]}
    static QJsonObject deltasFrame(const QList<Quote>& items, quint64 firstSeq);

private:
    struct Priced
    {
        QString match;
        QString market;
        QString book;
        double line = 0;
        QList<double> prices;
    };
    // One book's ladder of one line market.
    struct Ladder
    {
        qsizetype main = -1;  // index of the main quote in m_quotes
        QList<Priced> lines;  // ascending
    };
    struct Live
    {
        QString match;
        double minute = 0;
        int home = 0;
        int away = 0;
        int period = 1;
        QList<double> detail; // red, yellow, corners (home, away each), when asked for
    };

    QList<double> twoWay();
    QList<double> threeWay();
    void nudge(QList<double>& prices, bool allOfThem);
    Quote item(const Priced& p) const;
    void moveLine(QList<Quote>& out);
    Quote scoreItem(const Live& l) const;
    void addExtras();

    SyntheticOptions m_opt;
    QRandomGenerator m_rng;
    QStringList m_matches;
    QStringList m_books;
    QList<Quote> m_meta;
    QList<Live> m_live;
    QList<Priced> m_quotes;
    QList<Ladder> m_ladders;
    QList<Quote> m_extras; // "open" and "tech" items
};

} // namespace lumo::test
