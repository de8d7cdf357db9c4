// The JSON form of every hit kind: what the history files store and the
// hub reads back at start. Readers take what they can: a value of the wrong
// type reads as its default, and only too short arrays refuse a row.

#include "radar/radarrecords.h"

#include <QJsonArray>

#include <cmath>
#include <limits>

namespace lumo::radarrec {

namespace {

// JSON has no non-finite numbers: they are written as null (and read as 0).
QJsonValue num(double x)
{
    return std::isfinite(x) ? QJsonValue(x) : QJsonValue(QJsonValue::Null);
}

QJsonValue timeNum(qint64 t)
{
    // A double holds whole numbers exactly up to 2^53, far beyond present-day times in
    // milliseconds.
    return QJsonValue(double(t));
}

QJsonArray numArray(const QList<double>& xs)
{
    QJsonArray out;
    for (double x : xs)
        out.append(num(x));
    return out;
}

double readNum(const QJsonValue& v)
{
    return v.isDouble() ? v.toDouble() : 0.0;
}

// Accepts only whole numbers in the qint32 range: 3.0 gives 3, while 2.5, 3e9 and text are refused
// and leave *out untouched. The range is tested before the cast because converting an out-of-range
// double is undefined behaviour.
bool integral32(const QJsonValue& v, qint32* out)
{
    if (!v.isDouble())
        return false;
    const double d = v.toDouble();
    if (d != std::trunc(d) || d < double(std::numeric_limits<qint32>::min())
        || d > double(std::numeric_limits<qint32>::max()))
        return false;
    *out = qint32(d);
    return true;
}

// A fraction or an out-of-range number becomes 0 as a whole; nothing is rounded or clamped.
qint32 readInt(const QJsonValue& v)
{
    qint32 x = 0;
    return integral32(v, &x) ? x : 0;
}

bool readBool(const QJsonValue& v)
{
    // Only a JSON true counts; the number 1 or the text "true" reads as false.
    return v.isBool() && v.toBool();
}

QString readText(const QJsonValue& v)
{
    return v.isString() ? v.toString() : QString();
}

Leg readLeg(const QJsonValue& v)
{
    return Leg::fromJson(v.toObject());
}

// The row's "v" array, when it holds at least `need` positions: only then
// is the object a hit of its kind.
bool positions(const QJsonObject& o, qsizetype need, QJsonArray* v, bool* ok)
{
    *v = o.value(QLatin1String("v")).toArray();
    // A missing or non-array "v" has become an empty array by now and fails this length test.
    // Extra positions are accepted, which lets a form grow at its end.
    const bool enough = v->size() >= need;
    if (ok)
        *ok = enough;
    return enough;
}

// Line and water hits name their quote through the leg they carry.
template <typename Hit>
void readRowHead(Hit& h, const QJsonObject& o)
{
    // The match, market and book are not stored apart from the leg: they are copied from it, so
    // the leg must be read first.
    h.t = jsonTime(o.value(QLatin1String("t")));
    h.row = readLeg(o.value(QLatin1String("row")));
    h.m = h.row.m;
    h.mk = h.row.mk;
    h.b = h.row.b;
}

// Dash, mis and eu hits share their head keys.
template <typename Hit>
void readPairHead(Hit& h, const QJsonObject& o)
{
    // The match is taken from leg a, as the head has no key of its own for it; a row without a
    // usable leg a gets an empty match but is not refused.
    h.t = jsonTime(o.value(QLatin1String("t")));
    h.key = readText(o.value(QLatin1String("key")));
    h.mk = readText(o.value(QLatin1String("mk")));
    h.a = readLeg(o.value(QLatin1String("a")));
    h.b = readLeg(o.value(QLatin1String("b")));
    h.m = h.a.m;
}

} // namespace

qint64 jsonTime(const QJsonValue& v)
{
    const double d = readNum(v);
    // The bound lies just under 2^63 (about 9.223e18), so the cast cannot overflow; the negated
    // comparison would also catch NaN.
    if (!(std::fabs(d) < 9.2e18))
        return 0;
    return qint64(std::trunc(d));
}

QList<double> jsonNumbers(const QJsonValue& value)
{
    QList<double> out;
    if (!value.isArray())
        return out;
    const QJsonArray a = value.toArray();
    out.reserve(a.size());
    // A wrong-typed element becomes 0 instead of being dropped, so later values keep their index:
    // [1.9, null, 2.1] reads as 1.9, 0, 2.1.
    for (const QJsonValue& x : a)
        out.append(readNum(x));
    return out;
}

QJsonObject Leg::toJson() const
{
    QJsonObject o{{QStringLiteral("m"), m},
                  {QStringLiteral("mk"), mk},
                  {QStringLiteral("b"), b},
                  {QStringLiteral("l"), num(l)},
                  {QStringLiteral("p"), numArray(p)}};
    // A negative index is left out, and fromJson turns the missing key back into -1.
    if (i >= 0)
        o.insert(QStringLiteral("i"), i);
    return o;
}

Leg Leg::fromJson(const QJsonObject& o)
{
    Leg leg;
    leg.m = readText(o.value(QLatin1String("m")));
    leg.mk = readText(o.value(QLatin1String("mk")));
    leg.b = readText(o.value(QLatin1String("b")));
    leg.l = readNum(o.value(QLatin1String("l")));
    leg.p = jsonNumbers(o.value(QLatin1String("p")));
    if (!integral32(o.value(QLatin1String("i")), &leg.i))
        leg.i = -1;
    // A missing leg object arrives here empty, so it yields an invalid leg rather than an error.
    leg.valid = !leg.m.isEmpty();
    return leg;
}

QJsonObject DashHit::toJson() const
{
    // Values in v and s are found by position alone: fromJson reads the same order, and rows
    // already stored depend on it. A new value can only go at the end, with a length check when
    // reading.
    const QJsonArray v{rule, sideA, num(line), num(priceA), num(priceB), num(total), dispA, dispB};
    const QJsonArray s{num(stakeA), num(stakeB), num(scaledA), num(scaledB),
                       num(rebateA), num(rebateB), num(winA), num(winB)};
    return {{QStringLiteral("t"), timeNum(t)},  {QStringLiteral("key"), key},     {QStringLiteral("mk"), mk},
            {QStringLiteral("a"), a.toJson()},  {QStringLiteral("b"), b.toJson()}, {QStringLiteral("type"), type},
            {QStringLiteral("score"), score},   {QStringLiteral("v"), v},         {QStringLiteral("s"), s}};
}

DashHit DashHit::fromJson(const QJsonObject& o, bool* ok)
{
    DashHit h;
    QJsonArray v;
    const QJsonArray s = o.value(QLatin1String("s")).toArray();
    if (!positions(o, 8, &v, ok))
        return h;
    // The call to positions has already set ok to true for v, so a short s must set it back. Both
    // arrays are checked before any at() call, and a refused row returns a default hit.
    if (s.size() < 8) {
        if (ok)
            *ok = false;
        return h;
    }
    readPairHead(h, o);
    h.type = readText(o.value(QLatin1String("type")));
    h.score = readText(o.value(QLatin1String("score")));
    h.rule = readInt(v.at(0));
    h.sideA = readInt(v.at(1));
    h.line = readNum(v.at(2));
    h.priceA = readNum(v.at(3));
    h.priceB = readNum(v.at(4));
    h.total = readNum(v.at(5));
    h.dispA = readText(v.at(6));
    h.dispB = readText(v.at(7));
    h.stakeA = readNum(s.at(0));
    h.stakeB = readNum(s.at(1));
    h.scaledA = readNum(s.at(2));
    h.scaledB = readNum(s.at(3));
    h.rebateA = readNum(s.at(4));
    h.rebateB = readNum(s.at(5));
    h.winA = readNum(s.at(6));
    h.winB = readNum(s.at(7));
    return h;
}

QJsonObject MisHit::toJson() const
{
    const QJsonArray v{num(priceA), num(priceB), num(gap),    num(rate),   num(minPnl), num(maxPnl),
                       dirA,        dirB,        num(stakeA), num(stakeB), disp};
    return {{QStringLiteral("t"), timeNum(t)}, {QStringLiteral("key"), key},      {QStringLiteral("mk"), mk},
            {QStringLiteral("a"), a.toJson()}, {QStringLiteral("b"), b.toJson()}, {QStringLiteral("v"), v}};
}

MisHit MisHit::fromJson(const QJsonObject& o, bool* ok)
{
    MisHit h;
    QJsonArray v;
    if (!positions(o, 10, &v, ok))
        return h;
    readPairHead(h, o);
    h.priceA = readNum(v.at(0));
    h.priceB = readNum(v.at(1));
    h.gap = readNum(v.at(2));
    h.rate = readNum(v.at(3));
    h.minPnl = readNum(v.at(4));
    h.maxPnl = readNum(v.at(5));
    h.dirA = readInt(v.at(6));
    h.dirB = readInt(v.at(7));
    h.stakeA = readNum(v.at(8));
    h.stakeB = readNum(v.at(9));
    // Ten values are enough for a hit; a row without the eleventh keeps the default disp.
    if (v.size() >= 11)
        h.disp = readText(v.at(10));
    return h;
}

QJsonObject EuHit::toJson() const
{
    // The stakes and results are lists of their own length, so they sit under their own keys and
    // only the three fixed numbers go by position.
    const QJsonArray v{num(line), num(rate), num(minPnl)};
    return {{QStringLiteral("t"), timeNum(t)},     {QStringLiteral("key"), key},      {QStringLiteral("mk"), mk},
            {QStringLiteral("a"), a.toJson()},     {QStringLiteral("b"), b.toJson()}, {QStringLiteral("c"), c.toJson()},
            {QStringLiteral("v"), v},              {QStringLiteral("s"), numArray(stakes)},
            {QStringLiteral("p"), numArray(pnl)}};
}

EuHit EuHit::fromJson(const QJsonObject& o, bool* ok)
{
    EuHit h;
    QJsonArray v;
    if (!positions(o, 3, &v, ok))
        return h;
    readPairHead(h, o);
    h.c = readLeg(o.value(QLatin1String("c")));
    h.line = readNum(v.at(0));
    h.rate = readNum(v.at(1));
    h.minPnl = readNum(v.at(2));
    // No length is required of these lists: a row with missing or empty ones is still accepted, so
    // users of the hit cannot assume one entry per leg.
    h.stakes = jsonNumbers(o.value(QLatin1String("s")));
    h.pnl = jsonNumbers(o.value(QLatin1String("p")));
    return h;
}

QJsonObject LineHit::toJson() const
{
    // The prices form a nested array that takes one position whatever its length, so halfTime
    // stays at index 7 and disp at 8.
    const QJsonArray v{timeNum(since), num(line), num(base), up, num(steps), num(thr), numArray(prices),
                       halfTime, disp};
    return {{QStringLiteral("t"), timeNum(t)}, {QStringLiteral("row"), row.toJson()}, {QStringLiteral("v"), v}};
}

LineHit LineHit::fromJson(const QJsonObject& o, bool* ok)
{
    LineHit h;
    QJsonArray v;
    if (!positions(o, 8, &v, ok))
        return h;
    readRowHead(h, o);
    h.since = jsonTime(v.at(0));
    h.line = readNum(v.at(1));
    h.base = readNum(v.at(2));
    h.up = readBool(v.at(3));
    h.steps = readNum(v.at(4));
    h.thr = readNum(v.at(5));
    h.prices = jsonNumbers(v.at(6));
    h.halfTime = readBool(v.at(7));
    // Eight values suffice, so disp is read only when a ninth is there.
    if (v.size() >= 9)
        h.disp = readText(v.at(8));
    return h;
}

QJsonObject WaterHit::toJson() const
{
    const QJsonArray v{timeNum(since), num(line), side, num(price), num(base), num(change), num(th)};
    return {{QStringLiteral("t"), timeNum(t)}, {QStringLiteral("row"), row.toJson()}, {QStringLiteral("v"), v}};
}

WaterHit WaterHit::fromJson(const QJsonObject& o, bool* ok)
{
    WaterHit h;
    QJsonArray v;
    // All seven positions are required; a number that was written as null still counts as a
    // position and reads as 0.
    if (!positions(o, 7, &v, ok))
        return h;
    readRowHead(h, o);
    h.since = jsonTime(v.at(0));
    h.line = readNum(v.at(1));
    h.side = readInt(v.at(2));
    h.price = readNum(v.at(3));
    h.base = readNum(v.at(4));
    h.change = readNum(v.at(5));
    h.th = readNum(v.at(6));
    return h;
}

} // namespace lumo::radarrec
