/*
 * Converts rules, their conditions and statistics to JSON and back, builds the text key that
 * identifies a rule, and provides segment titles and rounding to two decimals. Reading does not
 * fail: absent or mistyped fields fall back to defaults. The key is made from the condition texts
 * and finalize uses it as the id of a rule that has none, so a change to the text format gives new
 * ids while stored ones remain.
 */
#include "research/rule.h"

#include "research/jsonnumbers.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <optional>

namespace lumo::research {

namespace {

// Fifteen significant digits hide binary noise: 0.1 + 0.2 prints as 0.3, so bounds that differ
// only by such noise give the same key.
QString bound(double x)
{
    return QString::number(x, 'g', 15);
}

// A JSON null counts as absent, so it reads as an open bound.
bool present(const QJsonObject& o, QLatin1StringView key)
{
    const QJsonValue v = o.value(key);
    return !v.isUndefined() && !v.isNull();
}

QString marketName(const QString& mk)
{
    if (mk == QLatin1StringView("ah"))
        return QStringLiteral("让球");
    if (mk == QLatin1StringView("ou"))
        return QStringLiteral("大小球");
    if (mk == QLatin1StringView("ah_ht"))
        return QStringLiteral("半场让球");
    if (mk == QLatin1StringView("ou_ht"))
        return QStringLiteral("半场大小");
    // An unknown market is shown under its raw name.
    return mk;
}

QString sideName(const QString& side)
{
    if (side == QLatin1StringView("strong"))
        return QStringLiteral("买强队");
    if (side == QLatin1StringView("weak"))
        return QStringLiteral("买弱队");
    if (side == QLatin1StringView("over"))
        return QStringLiteral("买大球");
    if (side == QLatin1StringView("under"))
        return QStringLiteral("买小球");
    return side;
}

} // namespace

QString RuleCondition::text() const
{
    return k + QLatin1Char('[') + (hasLo ? bound(lo) : QStringLiteral("-∞")) + QLatin1Char(',')
           + (hasHi ? bound(hi) : QStringLiteral("+∞")) + QLatin1Char(']');
}

QJsonObject RuleCondition::toJson() const
{
    QJsonObject o {{QStringLiteral("k"), k}};
    // An open bound is left out altogether; writing its 0 would make it a closed bound at 0 when
    // read back.
    if (hasLo)
        o.insert(QStringLiteral("lo"), lo);
    if (hasHi)
        o.insert(QStringLiteral("hi"), hi);
    return o;
}

RuleCondition RuleCondition::fromJson(const QJsonObject& o)
{
    RuleCondition c;
    c.k = o.value(QLatin1StringView("k")).toString();
    c.hasLo = present(o, QLatin1StringView("lo"));
    c.hasHi = present(o, QLatin1StringView("hi"));
    if (c.hasLo)
        c.lo = o.value(QLatin1StringView("lo")).toDouble(0);
    if (c.hasHi)
        c.hi = o.value(QLatin1StringView("hi")).toDouble(0);
    return c;
}

QJsonObject RuleStats::toJson() const
{
    return {{QStringLiteral("n"), n},
            {QStringLiteral("roi"), roi},
            {QStringLiteral("se"), se},
            {QStringLiteral("win"), win}};
}

RuleStats RuleStats::fromJson(const QJsonObject& o)
{
    RuleStats s;
    // toInt accepts whole numbers only: a stored 3.5 reads as 0.
    s.n = o.value(QLatin1StringView("n")).toInt(0);
    s.roi = o.value(QLatin1StringView("roi")).toDouble(0);
    s.se = o.value(QLatin1StringView("se")).toDouble(0);
    s.win = o.value(QLatin1StringView("win")).toDouble(0);
    return s;
}

// Conditions b[1,2] and a[0,+∞] in segment s with goal win give "win|s|a[0,+∞]&b[1,2]" in either
// order. Statistics, id and time are not part of the key.
QString Rule::key() const
{
    QStringList texts;
    texts.reserve(conds.size());
    for (const RuleCondition& c : conds)
        texts << c.text();
    std::sort(texts.begin(), texts.end()); // UTF-16 code unit order
    return g + QLatin1Char('|') + seg + QLatin1Char('|') + texts.join(QLatin1Char('&'));
}

// Works on a copy and fills only an empty id and a zero time, so finalizing again changes neither.
// A null pick leaves pk as it is.
Rule Rule::finalize(qint64 now, const bool* pick) const
{
    Rule r = *this;
    if (r.id.isEmpty())
        r.id = key();
    if (r.ts == 0)
        r.ts = now;
    if (pick)
        r.pk = *pick;
    return r;
}

// A rule without conditions has no open bound.
bool Rule::hasOpenBound() const
{
    return std::any_of(conds.cbegin(), conds.cend(),
                       [](const RuleCondition& c) { return !c.hasLo || !c.hasHi; });
}

QJsonObject Rule::toJson() const
{
    QJsonArray c;
    for (const RuleCondition& cond : conds)
        c.append(cond.toJson());
    return {{QStringLiteral("seg"), seg},  {QStringLiteral("c"), c},
            {QStringLiteral("tr"), tr.toJson()}, {QStringLiteral("va"), va.toJson()},
            {QStringLiteral("g"), g},      {QStringLiteral("id"), id},
            {QStringLiteral("ts"), ts},    {QStringLiteral("pk"), pk}};
}

Rule Rule::fromJson(const QJsonObject& o)
{
    Rule r;
    r.seg = o.value(QLatin1StringView("seg")).toString();
    const QJsonArray c = o.value(QLatin1StringView("c")).toArray();
    for (const QJsonValue& v : c)
        r.conds << RuleCondition::fromJson(v.toObject());
    r.tr = RuleStats::fromJson(o.value(QLatin1StringView("tr")).toObject());
    r.va = RuleStats::fromJson(o.value(QLatin1StringView("va")).toObject());
    // Without this test a missing goal would replace the default "win" with an empty string.
    if (o.contains(QLatin1StringView("g")))
        r.g = o.value(QLatin1StringView("g")).toString();
    r.id = o.value(QLatin1StringView("id")).toString();
    r.ts = saturatingInt64(o.value(QLatin1StringView("ts")).toDouble(0));
    r.pk = o.value(QLatin1StringView("pk")).toBool(false);
    return r;
}

QString describeRule(const QString& seg)
{
    const QStringList parts = seg.split(QLatin1Char('|'));
    // A title needs at least four parts, mode, market, source and side; a shorter key is returned
    // unchanged, and parts after the fourth are ignored.
    if (parts.size() <= 3)
        return seg;
    const QString mode = parts[0] == QLatin1StringView("live") ? QStringLiteral("滚球") : QStringLiteral("赛前");
    return mode + QLatin1Char(' ') + marketName(parts[1]) + QStringLiteral(" · ") + parts[2]
           + QStringLiteral(" · ") + sideName(parts[3]);
}

namespace {

// x * 100 as a whole number of cents when it is one but for the product's
// rounding (1.15 * 100 is 114.99999999999999, 1.1 * 100 is 110.00000000000001).
std::optional<double> wholeCents(double x)
{
    const double c = x * 100;
    const double r = std::round(c);
    // The tolerance is absolute up to one cent and grows with the value beyond that: at 115 cents
    // it is about 1.15e-7.
    if (std::fabs(c - r) <= 1e-9 * std::max(1.0, std::fabs(c)))
        return r;
    return std::nullopt;
}

} // namespace

// Rounds towards negative infinity: 1.157 gives 1.15 and -1.157 gives -1.16. 1.15 stays 1.15,
// where a plain floor would give 1.14.
double floor2dp(double x)
{
    return wholeCents(x).value_or(std::floor(x * 100)) / 100;
}

// Rounds towards positive infinity: 1.151 gives 1.16 and -1.157 gives -1.15. 1.1 stays 1.1, where
// a plain ceil would give 1.11.
double ceil2dp(double x)
{
    return wholeCents(x).value_or(std::ceil(x * 100)) / 100;
}

} // namespace lumo::research
