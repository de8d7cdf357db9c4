#pragma once

// The hits the radars raise, as plain values: what the hub keeps, the texts
// and history rows are made of, and the radar windows list. Prices are
// decimal odds as the feed sends them, except the dash hit's display prices.
// Times are epoch ms, 0 not set.

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

namespace lumo {

struct Quote;

namespace radarrec {

// One quote as a hit saw it.
struct Leg
{
    QString m;  // match
    QString mk; // market as stored, "_all" included
    QString b;  // book
    double l = 0;
    QList<double> p;
    qint32 i = -1; // price index the leg stands for; -1 none (only stored rows carry one)
    bool valid = false;

    static Leg fromQuote(const Quote& quote);
    QJsonObject toJson() const;
    static Leg fromJson(const QJsonObject& o);
};

// A two-book hedge.
struct DashHit
{
    QString key; // rule|bookA|bookB|match|type|line|sideA
    QString m;
    QString mk;    // without "_all"
    QString type;  // "live_ah", "pre_ou_ht", ...
    QString score; // "2-1" in play, else empty
    qint32 rule = 0;
    qint32 sideA = 0; // 0: A takes index 0 and B index 1; 1 the reverse
    double line = 0;
    double priceA = 0; // display prices
    double priceB = 0;
    double total = 0;
    QString dispA; // "hk" | "my"
    QString dispB;
    Leg a;
    Leg b;
    double stakeA = 0;
    double stakeB = 0;
    double scaledA = 0;
    double scaledB = 0;
    double rebateA = 0;
    double rebateB = 0;
    double winA = 0;
    double winB = 0;
    qint64 t = 0;
    qint64 end = 0; // record time of a log entry
    QString why;    // state text of a log entry

    QJsonObject toJson() const;
    static DashHit fromJson(const QJsonObject& o, bool* ok = nullptr);
};

// A line mismatch between two books.
struct MisHit
{
    QString key; // starts with the group index
    QString m;
    QString mk;
    Leg a; // home or over side
    Leg b; // away or under side
    double priceA = 0;
    double priceB = 0;
    double gap = 0; // at most 1e-9: both legs on one line
    double rate = 0;
    double minPnl = 0;
    double maxPnl = 0;
    qint32 dirA = 0;
    qint32 dirB = 0;
    double stakeA = 0;
    double stakeB = 0;
    QString disp = QStringLiteral("hk");
    qint64 t = 0; // first seen
    qint64 end = 0;
    QString why;

    QJsonObject toJson() const;
    static MisHit fromJson(const QJsonObject& o, bool* ok = nullptr);
};

// A 1x2 arbitrage over up to three books.
struct EuHit
{
    QString key;
    QString m;
    QString mk;      // "1x2", "1x2_ht" or "hh"
    double line = 0; // "hh" only
    double rate = 0;
    double minPnl = 0;
    Leg a; // home win
    Leg b; // draw
    Leg c; // away win
    QList<double> stakes;
    QList<double> pnl;
    qint64 t = 0;
    qint64 end = 0;
    QString why;

    QJsonObject toJson() const;
    static EuHit fromJson(const QJsonObject& o, bool* ok = nullptr);
};

// A line move of one book.
struct LineHit
{
    qint64 t = 0;
    qint64 since = 0; // when the baseline line was seen, 0 none
    QString m;
    QString mk;
    QString b;
    double line = 0;
    double base = 0;
    bool up = false;
    double steps = 0; // quarter lines
    double thr = 0;
    QList<double> prices;
    bool halfTime = false;
    Leg row;
    QString disp = QStringLiteral("mix");
    qint64 end = 0;
    QString why;

    QJsonObject toJson() const;
    static LineHit fromJson(const QJsonObject& o, bool* ok = nullptr);
};

// A price move of one book.
struct WaterHit
{
    qint64 t = 0;
    qint64 since = 0;
    QString m;
    QString mk;
    QString b;
    double line = 0;
    qint32 side = 0; // price index that moved
    double price = 0;
    double base = 0;
    double change = 0; // price - base
    double th = 0;
    Leg row;
    qint64 end = 0;
    QString why;

    QJsonObject toJson() const;
    static WaterHit fromJson(const QJsonObject& o, bool* ok = nullptr);
};

// What the history keeps about a hit's match.
struct RadarMatchInfo
{
    qint64 kick = 0; // epoch seconds
    QString league = QStringLiteral("其他");
};

// A JSON array as numbers; anything else is an empty list, a non-number
// element 0.
QList<double> jsonNumbers(const QJsonValue& value);

// A stored time: a number truncated toward zero; anything else, or a number
// outside the 64-bit range, is 0.
qint64 jsonTime(const QJsonValue& value);

// A dash hedge's worst result per unit staked; 0 without stakes.
double dashReturn(double stakeA, double stakeB, double winA, double winB);

// The dash window's order: better worst-case return first, then by key.
bool dashHitBefore(const DashHit& x, const DashHit& y);

} // namespace radarrec
} // namespace lumo
