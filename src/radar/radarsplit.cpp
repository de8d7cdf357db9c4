/*
 * Works out how to divide stakes over the legs of a hedge and what each result then pays. Two-way
 * hedges turn prices into a win and a loss per unit staked, through winUnit() and lossUnit(), and
 * balance the legs with those. The misStakeSplit() overloads all end in the one taking MisLines, a
 * table of settlements that does not depend on prices and so can serve many price pairs.
 * misRateCeiling() bounds the result without that table, and euStakeSplit() works directly on
 * three decimal odds.
 */
#include "radar/radarsplit.h"

#include "market/marketstore.h"

#include <QVariant>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace lumo {

namespace {

// Quarter lines are odd multiples of 0.25. Beyond 2^53 every double is an
// even integer, so the cast below never overflows.
bool isQuarterLine(double h)
{
    // 0.75 gives 3, odd, so a quarter line; 0.5 gives 2, so not. Infinity and NaN fail the
    // comparison and never reach the cast.
    const double q = std::round(std::fabs(h) * 4);
    return q < 9e15 && (static_cast<long long>(q) & 1) != 0;
}

// A missing key or a text that is no number reads as 0, so rules should be completed with their
// defaults before they get here.
double number(const QVariantMap& rule, const char* key)
{
    return rule.value(QString::fromLatin1(key)).toDouble();
}

QString text(const QVariantMap& rule, const char* key)
{
    return rule.value(QString::fromLatin1(key)).toString();
}

bool positiveFinite(double x)
{
    return std::isfinite(x) && x > 0;
}

} // namespace

double round2(double x)
{
    return std::round(x * 100) / 100;
}

double displayWater(const QString& format, double w)
{
    return displayWater(format == QLatin1String("my"), w);
}

// Only prices above 1 change sign: 1.25 becomes -0.8, while 0.9 stays. The result is rounded, so
// 1.5 becomes -0.67 and later profits follow the rounded price, not the exact one.
double displayWater(bool malay, double w)
{
    return malay && w > 1 ? round2(-1 / w) : w;
}

// A negative price wins 1 and loses its absolute value per unit; a positive one wins the price and
// loses 1. So -0.8 is win 1, loss 0.8, and 0.9 is win 0.9, loss 1. For finite prices the two units
// add up to at least 1, which keeps the divisions by their sum below well defined.
double winUnit(double displayPrice)
{
    return displayPrice < 0 ? 1 : displayPrice;
}

double lossUnit(double displayPrice)
{
    return displayPrice < 0 ? std::fabs(displayPrice) : 1;
}

namespace {

// A whole or half line at d: 1 won, 0 stake back, -1 lost.
int settleWhole(double h, double d)
{
    // d is the margin from this side's view. The tolerance keeps rounding noise in a stored line
    // from turning a returned stake into a win or a loss.
    if (h + d > 1e-9)
        return 1;
    if (std::fabs(h + d) < 1e-9)
        return 0;
    return -1;
}

// A loss is -1 whatever the price. Where a negative price risks less than the whole stake, the
// caller scales it by lossUnit().
double settledUnit(int settled, double w)
{
    return settled > 0 ? w : settled == 0 ? 0 : -1;
}

} // namespace

// A quarter line is half on each neighbour, settled as a whole or half line:
// asking whether a neighbour is a quarter line again never ended for an
// eighth (0.125 is one, its neighbour -0.125 too).
double asianResult(double h, double d, double w)
{
    // For h = -0.75, d = 1, w = 0.9 the halves are -1 (stake back) and -0.5 (won), together 0.45.
    if (isQuarterLine(h))
        return 0.5 * settledUnit(settleWhole(h - 0.25, d), w) + 0.5 * settledUnit(settleWhole(h + 0.25, d), w);
    return settledUnit(settleWhole(h, d), w);
}

double roundStake(double x, double unit, const QString& mode)
{
    // A unit of 0, a negative one or NaN means no rounding.
    if (!(unit > 0) || !std::isfinite(x))
        return x;
    const double y = x / unit;
    if (mode == QLatin1String("ceil"))
        return std::ceil(y) * unit;
    if (mode == QLatin1String("floor"))
        return std::floor(y) * unit;
    if (mode == QLatin1String("bankers")) {
        // Only exact ties are special: with unit 10, 25 goes to 20 and 35 to 40. Everything else
        // falls through to the ordinary rounding at the end, as does any unknown mode.
        const double f = std::floor(y);
        if (std::fabs(y - f - 0.5) < 1e-9) {
            // fmod keeps the parity test exact for integers beyond any int type.
            const bool even = std::fmod(f, 2.0) == 0;
            return (even ? f : f + 1) * unit;
        }
    }
    return std::round(y) * unit;
}

double pairTotal(double a, double b, const QString& mode)
{
    return pairTotal(a, b, mode == QLatin1String("mul"));
}

double pairTotal(double a, double b, bool multiply)
{
    // Brings negative prices back to the positive form before combining: -0.8 becomes 1.25. With
    // 0.8 on the other side "add" gives 2.05 and "mul" gives 1 * 1 + 1 = 2, the point where the
    // hedge breaks even.
    const auto hk = [](double x) { return round2(x < 0 ? 1 / std::fabs(x) : x); };
    const double ha = hk(a);
    const double hb = hk(b);
    return multiply ? round2(ha * hb) + 1 : round2(ha + hb);
}

QString oddsFormatFor(const MarketStore& store, const QString& disp, const QString& book)
{
    // Only "mix" asks the store for the book's own format; any other text but "my", an empty one
    // included, means "hk".
    if (disp == QLatin1String("mix"))
        return store.oddsModeFor(book);
    if (disp == QLatin1String("my"))
        return QStringLiteral("my");
    return QStringLiteral("hk");
}

DashSplit dashStakeSplit(double priceA, double priceB, const DashSplitParams& params)
{
    // Unusable ratios count as 1 and an unusable amount as 0, which makes both stakes and all
    // results 0.
    const double ratioA = positiveFinite(params.ratioA) ? params.ratioA : 1;
    const double ratioB = positiveFinite(params.ratioB) ? params.ratioB : 1;
    const double amount = positiveFinite(params.amount) ? params.amount : 0;
    const double winA = winUnit(priceA);
    const double lossA = lossUnit(priceA);
    const double winB = winUnit(priceB);
    const double lossB = lossUnit(priceB);

    DashSplit s;
    // Only the computed stake is rounded; the fixed one keeps the amount as entered.
    const auto rounded = [&params](double stake) {
        return params.round > 0 ? std::round(stake / params.round) * params.round : stake;
    };
    // Both results are equal when stakeA * ratioA * (winA + lossA) equals stakeB * ratioB * (winB
    // + lossB). Rebates drop out because both results include the same sum. With prices 0.9 and
    // -0.8 and 1000 on A, B gets 1000 * 1.9 / 1.8, rounded to 1056 in steps of 1; winA is 900 -
    // 844.8 = 55.2 and winB is 1056 - 1000 = 56.
    if (params.fixSide == QLatin1String("B")) {
        s.stakeB = amount;
        s.stakeA = rounded(amount * ratioB * (lossB + winB) / (winA + lossA) / ratioA);
    } else {
        s.stakeA = amount;
        s.stakeB = rounded(amount * ratioA * (winA + lossA) / (lossB + winB) / ratioB);
    }
    s.scaledA = s.stakeA * ratioA;
    s.scaledB = s.stakeB * ratioB;
    // Rebates are earned on the stake itself, not on the stake scaled by its ratio.
    s.rebateA = params.rebA * s.stakeA;
    s.rebateB = params.rebB * s.stakeB;
    s.winA = s.scaledA * winA - s.scaledB * lossB + s.rebateA + s.rebateB;
    s.winB = s.scaledB * winB - s.scaledA * lossA + s.rebateA + s.rebateB;
    return s;
}

// Reads the rule once, so that repeated splits need no map lookups. Missing ratios stay 0 here,
// and misStakeSplit() then returns an empty result instead of assuming 1 as dashStakeSplit() does.
MisSplitParams MisSplitParams::from(const QVariantMap& rule)
{
    MisSplitParams p;
    p.malay = text(rule, "disp") == QLatin1String("my");
    p.stake = number(rule, "stake");
    p.ratioA = number(rule, "ratioA");
    p.ratioB = number(rule, "ratioB");
    const double divisor = rule.value(QStringLiteral("calculatorPercent")).toBool() ? 100 : 1;
    p.rebA = number(rule, "rebA") / divisor;
    p.rebB = number(rule, "rebB") / divisor;
    p.fixedB = text(rule, "fixedMode") == QLatin1String("B");
    p.roundBase = number(rule, "roundBase");
    p.roundMode = text(rule, "roundMode");
    return p;
}

namespace {

struct MisUnits
{
    double winA;
    double lossA;
    double winB;
    double lossB;
};

MisUnits misUnits(double priceA, double priceB, bool malay)
{
    // The conversion to display prices happens here, so callers must pass prices that are not
    // converted yet.
    const double dA = displayWater(malay, priceA);
    const double dB = displayWater(malay, priceB);
    return {winUnit(dA), lossUnit(dA), winUnit(dB), lossUnit(dB)};
}

} // namespace

MisSplit misStakeSplit(const QString& market, double lineA, double priceA, double lineB, double priceB,
                       const QVariantMap& rule)
{
    return misStakeSplit(market.startsWith(QLatin1String("ou")), lineA, priceA, lineB, priceB,
                         MisSplitParams::from(rule));
}

MisSplit misStakeSplit(bool ou, double lineA, double priceA, double lineB, double priceB, const MisSplitParams& p)
{
    return misStakeSplit(MisLines::of(ou, lineA, lineB), priceA, priceB, p);
}

MisLines::Leg MisLines::legAt(double h, double d)
{
    // Keeps settlements, not money, so the entry holds for any price. For a whole or half line the
    // second value is unused.
    if (!isQuarterLine(h))
        return {std::int8_t(settleWhole(h, d)), 0, false};
    return {std::int8_t(settleWhole(h - 0.25, d)), std::int8_t(settleWhole(h + 0.25, d)), true};
}

MisLines MisLines::of(bool ou, double lineA, double lineB)
{
    MisLines m;
    m.finite = std::isfinite(lineA) && std::isfinite(lineB);
    if (!m.finite)
        return m;
    // Goal differences (or totals) around both lines where the legs can
    // settle differently: at most eight, sorted, each once.
    std::array<double, 8> outcomes{};
    std::size_t n = 0;
    // v is the goal difference or total at which the line returns the stake. The four integers
    // from floor(v) - 1 to floor(v) + 2 reach at least 1 to either side, far enough for whole wins
    // and whole losses. Home lines -0.5 and -0.75 both give -1, 0, 1, 2, so four outcomes remain
    // once repeats are dropped. Totals below 0 cannot happen and are skipped.
    for (const double v : {ou ? lineA : -lineA, ou ? lineB : -lineB}) {
        const double f = std::floor(v);
        for (int k = -1; k <= 2; ++k) {
            const double r = f + k;
            if (!ou || r >= 0)
                outcomes[n++] = r;
        }
    }
    // Insertion into a sorted prefix, dropping repeats: eight values at most.
    std::size_t kept = 0;
    // Sorts in place. This works because the kept prefix is never longer than the number of values
    // already read, so no unread value is overwritten.
    for (std::size_t i = 0; i < n; ++i) {
        const double r = outcomes[i];
        std::size_t at = 0;
        while (at < kept && outcomes[at] < r)
            ++at;
        if (at < kept && outcomes[at] == r)
            continue;
        for (std::size_t j = kept; j > at; --j)
            outcomes[j] = outcomes[j - 1];
        outcomes[at] = r;
        ++kept;
    }
    m.count = kept;
    for (std::size_t i = 0; i < m.count; ++i) {
        const double r = outcomes[i];
        m.legA[i] = ou ? legAt(-lineA, r) : legAt(lineA, r);
        m.legB[i] = ou ? legAt(lineB, -r) : legAt(-lineB, -r);
    }
    return m;
}

double MisLines::unit(const Leg& leg, double w)
{
    if (!leg.quarter)
        return settledUnit(leg.low, w);
    return 0.5 * settledUnit(leg.low, w) + 0.5 * settledUnit(leg.high, w);
}

MisSplit misStakeSplit(const MisLines& lines, double priceA, double priceB, const MisSplitParams& p)
{
    const auto [winA, lossA, winB, lossB] = misUnits(priceA, priceB, p.malay);
    if (!lines.finite)
        return {};
    const double stake = p.stake;
    const double ratioA = p.ratioA;
    const double ratioB = p.ratioB;
    const double rebA = p.rebA;
    const double rebB = p.rebB;
    // Written as a negated test so that NaN is refused as well.
    if (!(stake > 0 && ratioA > 0 && ratioB > 0))
        return {};

    const std::size_t n = lines.count;
    struct Unit
    {
        double a;
        double b;
    };
    std::array<Unit, 8> results{};
    for (std::size_t i = 0; i < n; ++i) {
        double a = MisLines::unit(lines.legA[i], winA);
        double b = MisLines::unit(lines.legB[i], winB);
        // Losses come out as parts of a whole stake and are scaled here: half a loss at -0.8 is
        // -0.5 * 0.8 = -0.4.
        if (a < 0)
            a *= lossA;
        if (b < 0)
            b *= lossB;
        results[i] = {a, b};
    }

    const bool fixedB = p.fixedB;
    // x = stake B / stake A, where one result nets exactly 0.
    std::array<double, 2> candidates{};
    std::size_t count = 0;
    // The first candidate makes "A wins, B loses" net 0, the second the reverse. The guards leave
    // out a case where the rebate already covers the loss, as no positive ratio brings that result
    // to 0.
    if (ratioB * lossB > rebB)
        candidates[count++] = (ratioA * winA + rebA) / (ratioB * lossB - rebB);
    if (ratioA * lossA > rebA)
        candidates[count++] = (ratioA * lossA - rebA) / (ratioB * winB + rebB);
    const auto bestOfExtremes = [&](double x) {
        double sA = stake;
        double sB = stake;
        if (fixedB)
            sA = stake / x;
        else
            sB = stake * x;
        const double e = sA * rebA + sB * rebB;
        return std::max(ratioB * winB * sB - ratioA * lossA * sA + e, ratioA * winA * sA - ratioB * lossB * sB + e);
    };
    bool found = false;
    double x = 0;
    double xBest = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double c = candidates[i];
        if (!positiveFinite(c))
            continue;
        const double best = bestOfExtremes(c);
        if (!(best >= -1e-9))
            continue;
        // Of the break-even ratios, the one whose other result pays more is kept; a tie goes to
        // the second. With prices 0.9 and 1.25, no rebates and 1000 on A, the candidates are 0.9
        // and 0.8. They leave 125 if B wins or 100 if A wins, so 0.9 is used.
        if (!found || best >= xBest) {
            x = c;
            xBest = best;
            found = true;
        }
    }
    // With no usable break-even ratio the stakes are set so that both whole results are equal
    // before rebates, the same balance as in dashStakeSplit().
    if (!found)
        x = (lossA + winA) * ratioA / ((lossB + winB) * ratioB);

    MisSplit out;
    if (fixedB) {
        out.stakeB = stake;
        out.stakeA = stake / x;
    } else {
        out.stakeA = stake;
        out.stakeB = stake * x;
    }
    // Both stakes are rounded, the fixed one too, and the results below are taken from the rounded
    // stakes. The hedge may then no longer break even exactly.
    out.stakeA = roundStake(out.stakeA, p.roundBase, p.roundMode);
    out.stakeB = roundStake(out.stakeB, p.roundBase, p.roundMode);

    out.worst = std::numeric_limits<double>::infinity();
    out.best = -std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < n; ++i) {
        const Unit& u = results[i];
        // Loss units are already part of u.a and u.b, so they must not be applied again. Going
        // through every outcome also catches partial settlements between the two extremes.
        const double r = out.stakeB * ratioB * u.b + out.stakeA * ratioA * u.a + out.stakeA * rebA + out.stakeB * rebB;
        out.worst = std::min(out.worst, r);
        out.best = std::max(out.best, r);
    }
    return out;
}

// Gives the highest worst-case return per unit of total stake that any division between the legs
// could reach. Other outcomes can only lower the worst case, so two results are enough for a
// bound. No value means that no bound is known, not that the return is 0.
std::optional<double> misRateCeiling(bool ou, double lineA, double priceA, double lineB, double priceB,
                                     const MisSplitParams& p)
{
    // The outcomes always include one where leg A wins whole and leg B loses
    // whole, and the reverse, except for overs at 0.25 or below, where no
    // total under 0 exists to lose them whole.
    if (ou && !(lineA > 0.25 + 1e-9))
        return std::nullopt;
    if (!std::isfinite(lineA) || !std::isfinite(lineB))
        return std::nullopt;
    const auto [winA, lossA, winB, lossB] = misUnits(priceA, priceB, p.malay);
    // Per unit of total stake, t of it on leg A: both extremes are linear in
    // t, so the best of their minimum lies at an end or where they cross.
    const auto aWins = [&](double t) {
        return t * (p.ratioA * winA + p.rebA) - (1 - t) * (p.ratioB * lossB - p.rebB);
    };
    const auto bWins = [&](double t) {
        return (1 - t) * (p.ratioB * winB + p.rebB) - t * (p.ratioA * lossA - p.rebA);
    };
    const auto low = [&](double t) { return std::min(aWins(t), bWins(t)); };
    double ceiling = std::max(low(0), low(1));
    const double slopeA = p.ratioA * (winA + lossA);
    const double slopeB = p.ratioB * (winB + lossB);
    if (slopeA + slopeB > 0) {
        // The point where both results are equal. Prices 0.9 and 1.25 with ratios 1 and no rebates
        // give t = 2.25 / 4.15, about 0.54, and a return of about 0.03, against -1 at either end.
        const double cross = slopeB / (slopeA + slopeB);
        if (cross > 0 && cross < 1)
            ceiling = std::max(ceiling, low(cross));
    }
    if (!std::isfinite(ceiling))
        return std::nullopt;
    return ceiling;
}

EuSplit euStakeSplit(const QList<double>& odds, double total, const QVariantMap& rule, const QList<double>& fees,
                     const QList<double>& rebates)
{
    if (odds.size() != 3)
        return {};
    // Refused odds or stakes yield three zeros per list, so callers can still index the legs; a
    // wrong number of odds yields a default result instead.
    EuSplit zero;
    zero.stakes = zero.payouts = zero.profits = QList<double>(3, 0.0);
    for (const double o : odds) {
        if (!std::isfinite(o) || o <= 1)
            return zero;
    }

    // Stakes in proportion to 1 / odds make all payouts equal. Odds 2, 4 and 5 sum to 0.95, so a
    // total of 950 splits into 500, 250 and 200, each paying 1000.
    const double inverse = 1 / odds[0] + 1 / odds[1] + 1 / odds[2];
    QList<double> s(3);
    for (int i = 0; i < 3; ++i)
        s[i] = (1 / odds[i]) * total / inverse;

    const QString side = text(rule, "fixSide");
    int w = -1;
    if (side == QLatin1String("H"))
        w = 0;
    else if (side == QLatin1String("D"))
        w = 1;
    else if (side == QLatin1String("A"))
        w = 2;
    const double amount = number(rule, "fixAmt");
    const bool fixedFirst = text(rule, "prio") == QLatin1String("fixed");
    // A chosen side without a positive amount counts as no fixed leg.
    const bool fixedLeg = w >= 0 && amount > 0;
    if (fixedLeg) {
        if (fixedFirst) {
            // The fixed stake sets the payout and the other legs follow it, so the total is
            // ignored: 600 at odds 2 pays 1200, and odds 4 and 5 get 300 and 240.
            const double payout = amount * odds[w];
            for (int i = 0; i < 3; ++i)
                s[i] = payout / odds[i];
        } else {
            // Here the total is kept and the other legs share what remains in their old
            // proportion. With 600 of 950 on the first leg, k is 350 / 450. If the amount reaches
            // the total, k is not positive; the others then keep their balanced stakes and the sum
            // exceeds the total.
            double k = (total - amount) / (s[0] + s[1] + s[2] - s[w]);
            if (!positiveFinite(k))
                k = 1;
            for (int i = 0; i < 3; ++i)
                s[i] = i == w ? amount : k * s[i];
        }
    }

    const double unit = number(rule, "roundBase");
    const QString mode = text(rule, "roundMode");
    for (double& stake : s)
        stake = roundStake(stake, unit, mode);
    // Gives one leg whatever rounding left over: three stakes of 33 from a total of 100 become 33,
    // 33 and 34. It takes the last leg, or the middle one if the last is fixed. When the fixed
    // stake has priority the total is no target, so nothing is balanced.
    if (rule.value(QStringLiteral("balance")).toBool() && !(fixedLeg && fixedFirst)) {
        const int leg = w == 2 && amount > 0 ? 1 : 2;
        double others = 0;
        for (int i = 0; i < 3; ++i) {
            if (i != leg)
                others += s[i];
        }
        s[leg] = roundStake(total - others, unit, mode);
    }
    // Rounding or balancing can bring a stake to 0 or below, and a hedge with a leg missing is not
    // reported.
    for (const double stake : s) {
        if (!positiveFinite(stake))
            return zero;
    }

    EuSplit out;
    double rebate = 0;
    for (int i = 0; i < 3; ++i) {
        // Fees are fractions of the stake and raise the cost. Short fee or rebate lists count as 0
        // for the legs they lack.
        out.cost += (1 + fees.value(i, 0.0)) * s[i];
        rebate += rebates.value(i, 0.0) * s[i];
    }
    out.stakes = s;
    out.worst = std::numeric_limits<double>::infinity();
    out.best = -std::numeric_limits<double>::infinity();
    for (int i = 0; i < 3; ++i) {
        const double payout = s[i] * odds[i];
        // Only one leg pays, but the cost and rebates of all three count in each result.
        const double profit = payout - out.cost + rebate;
        out.payouts.append(payout);
        out.profits.append(profit);
        out.worst = std::min(out.worst, profit);
        out.best = std::max(out.best, profit);
    }
    return out;
}

} // namespace lumo
