#pragma once

// How a bettor divides the money between the legs of a hedge and what each
// result then brings: the two-book dash split, the line-mismatch pair and
// the 1x2 triple, with the price helpers they share. Pure functions: they
// read numbers and rule maps and store nothing.
//
// A Hong Kong price is decimal odds minus 1; a display price is that, or the
// Malay price (negative) when the book shows Malay odds.

#include <QList>
#include <QString>
#include <QVariantMap>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace lumo {

class MarketStore;

// Halves away from zero, to two decimals.
double round2(double x);
// The Malay form (-1 / w, two decimals) when `format` is exactly "my" and
// w is above 1; otherwise w.
double displayWater(const QString& format, double w);
double displayWater(bool malay, double w);
// What a stake of 1 wins (Malay: 1) and loses (Malay: |p|) at a display price.
double winUnit(double displayPrice);
double lossUnit(double displayPrice);
// Per-unit result of the side with handicap h at goal difference (or total)
// d: w won, 0 stake back, -1 lost; quarter lines split the stake in two.
double asianResult(double h, double d, double w);
// x in steps of `unit` by `mode` ("ceil", "floor", "bankers", else halves
// away from zero); unit 0 or below, or a non-finite x, leaves x.
double roundStake(double x, double unit, const QString& mode);
// The pair total of two prices (Malay ones turned back to Hong Kong, both to
// whole hundredths): their product plus 1 for "mul", else their sum.
double pairTotal(double a, double b, const QString& mode);
double pairTotal(double a, double b, bool multiply);

// The odds format a book is shown in under a rule's display setting: "mix"
// follows the store's format for the book, "my" is Malay, anything else
// Hong Kong.
QString oddsFormatFor(const MarketStore& store, const QString& disp, const QString& book);

struct DashSplitParams
{
    double ratioA = 1;
    double ratioB = 1;
    double rebA = 0; // fraction of the unscaled stake
    double rebB = 0;
    QString fixSide; // "B" fixes B's stake, anything else A's
    double amount = 0;
    qint32 round = 0; // unit of the computed stake; 0 or below none
};

struct DashSplit
{
    double stakeA = 0;
    double stakeB = 0;
    double scaledA = 0;
    double scaledB = 0;
    double rebateA = 0;
    double rebateB = 0;
    double winA = 0; // net result when A's side wins
    double winB = 0;
};

// Stakes that make both outcomes of a two-book hedge pay alike, at display
// prices (negative = Malay).
DashSplit dashStakeSplit(double priceA, double priceB, const DashSplitParams& params);

// All zeros when the split is impossible.
struct MisSplit
{
    double stakeA = 0;
    double stakeB = 0;
    double worst = 0;
    double best = 0;
};

// Leg A is the home (over) side at lineA, leg B the away (under) side at
// lineB, both at Hong Kong prices; lines are home lines for handicaps. The
// rule's "A" keys belong to leg A.
MisSplit misStakeSplit(const QString& market, double lineA, double priceA, double lineB, double priceB,
                       const QVariantMap& rule);

// The rule's keys the mis split reads, read once for many splits.
struct MisSplitParams
{
    bool malay = false; // "disp" is "my"
    double stake = 0;
    double ratioA = 0;
    double ratioB = 0;
    double rebA = 0; // fractions
    double rebB = 0;
    bool fixedB = false;
    double roundBase = 0;
    QString roundMode;

    static MisSplitParams from(const QVariantMap& rule);
};
MisSplit misStakeSplit(bool ou, double lineA, double priceA, double lineB, double priceB, const MisSplitParams& params);

// What two lines decide of every mis split on them: the goal differences (or
// totals) where the legs settle apart and how each leg settles there.
// Worked out once for the many pairs of prices on the same two lines.
struct MisLines
{
    // One leg at one outcome: won (1), stake back (0) or lost (-1); a
    // quarter line half on each neighbour.
    struct Leg
    {
        std::int8_t low = 0;
        std::int8_t high = 0;
        bool quarter = false;
    };
    bool finite = false;
    std::size_t count = 0; // outcomes
    std::array<Leg, 8> legA{};
    std::array<Leg, 8> legB{};

    static MisLines of(bool ou, double lineA, double lineB);
    // A leg's result per unit staked when a unit wins w, as asianResult
    // gives it (before a loss is scaled to the price).
    static double unit(const Leg& leg, double w);

private:
    static Leg legAt(double h, double d);
};
MisSplit misStakeSplit(const MisLines& lines, double priceA, double priceB, const MisSplitParams& params);
// A rate (worst / total stake) that no split of the pair can beat, from its
// two whole-win outcomes; none when those are not both among the outcomes.
// Lets a scan skip pairs that cannot make its best hits.
std::optional<double> misRateCeiling(bool ou, double lineA, double priceA, double lineB, double priceB,
                                     const MisSplitParams& params);

// Empty lists: not three odds; three zeros each: the split is impossible.
struct EuSplit
{
    QList<double> stakes; // home, draw, away
    QList<double> payouts;
    QList<double> profits;
    double cost = 0; // stakes plus fees
    double worst = 0;
    double best = 0;
};

// Decimal odds home/draw/away; fees and rebates are fractions per leg (a
// missing entry counts 0).
EuSplit euStakeSplit(const QList<double>& odds, double total, const QVariantMap& rule, const QList<double>& fees,
                     const QList<double>& rebates);

} // namespace lumo
