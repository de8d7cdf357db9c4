/*
 * Converts samples to and from JSON, builds their identity and segment texts, and works out what a
 * unit stake returned once the result is known. applyResult picks the goals of the right period,
 * turns a strong or weak side into home or away, takes off goals scored before a live handicap
 * sample and passes the rest to settleLine. A sample that fails a check on the way stays
 * unsettled, and isJunk later decides whether it is worth keeping.
 */
#include "research/sample.h"

#include "research/jsonnumbers.h"

#include <QJsonValue>

#include <cmath>
#include <optional>
#include <tuple>
#include <utility>

namespace lumo::research {

namespace {

// Times above this are taken as microseconds: older writers stamped samples so.
constexpr qint64 kMicrosecondThreshold = 100'000'000'000'000;
constexpr qint64 kJunkAfterSeconds = 345'600; // four days

// Returns the pool's own copy of an equal text, so that many samples share one implicitly shared
// buffer.
QString shared(QString text, TextPool* pool)
{
    if (!pool)
        return text;
    const auto it = pool->constFind(text);
    if (it != pool->constEnd())
        return *it;
    pool->insert(text);
    return text;
}

QString text(const QJsonObject& o, QLatin1StringView key, TextPool* pool)
{
    return shared(o.value(key).toString(), pool);
}

std::optional<double> indicator(const Indicators& map, const QString& key)
{
    const auto it = map.constFind(key);
    if (it == map.constEnd())
        return std::nullopt;
    return *it;
}

int roundHalfAway(double v)
{
    return saturatingInt(std::round(v));
}

// The small band around zero absorbs floating-point error and counts as a returned stake. The
// price includes the stake, so a win at 1.9 yields 0.9.
double resultOfMargin(double margin, double price)
{
    if (margin > 0.001)
        return price - 1;
    if (margin < -0.001)
        return -1;
    return 0;
}

} // namespace

QJsonObject Sample::toJson() const
{
    QJsonObject ind;
    for (auto it = i.constBegin(); it != i.constEnd(); ++it)
        ind.insert(it.key(), it.value());
    QJsonObject o {
        {QStringLiteral("m"), m},
        {QStringLiteral("mk"), mk},
        {QStringLiteral("b"), b},
        {QStringLiteral("mo"), mo},
        {QStringLiteral("sd"), sd},
        {QStringLiteral("ts"), ts},
        {QStringLiteral("k"), k},
        {QStringLiteral("l"), l},
        {QStringLiteral("p"), p},
        {QStringLiteral("i"), ind},
        {QStringLiteral("fh"), fh},
        {QStringLiteral("fa"), fa},
        {QStringLiteral("hh"), hh},
        {QStringLiteral("ha"), ha},
    };
    // The presence of "u" is the only record of being settled; fromJson derives the flag from it.
    if (settled)
        o.insert(QStringLiteral("u"), u);
    return o;
}

Sample Sample::fromJson(const QJsonObject& o, TextPool* pool)
{
    Sample s;
    s.m = text(o, QLatin1StringView("m"), pool);
    s.mk = text(o, QLatin1StringView("mk"), pool);
    s.b = text(o, QLatin1StringView("b"), pool);
    s.mo = text(o, QLatin1StringView("mo"), pool);
    s.sd = text(o, QLatin1StringView("sd"), pool);
    s.ts = saturatingInt64(o.value(QLatin1StringView("ts")).toDouble(0));
    // For example, 1'700'000'000'000'000 becomes 1'700'000'000'000.
    if (s.ts > kMicrosecondThreshold)
        s.ts /= 1000;
    s.k = saturatingInt64(o.value(QLatin1StringView("k")).toDouble(0));
    s.l = o.value(QLatin1StringView("l")).toDouble(0);
    s.p = o.value(QLatin1StringView("p")).toDouble(0);
    const QJsonObject ind = o.value(QLatin1StringView("i")).toObject();
    s.i.reserve(ind.size());
    for (auto it = ind.constBegin(); it != ind.constEnd(); ++it)
        s.i.insert(shared(it.key(), pool), it.value().toDouble(0));
    // Absent goals must read as -1, because 0 is a real score.
    s.fh = saturatingInt(o.value(QLatin1StringView("fh")).toDouble(-1));
    s.fa = saturatingInt(o.value(QLatin1StringView("fa")).toDouble(-1));
    s.hh = saturatingInt(o.value(QLatin1StringView("hh")).toDouble(-1));
    s.ha = saturatingInt(o.value(QLatin1StringView("ha")).toDouble(-1));
    const QJsonValue u = o.value(QLatin1StringView("u"));
    s.settled = !u.isUndefined() && !u.isNull();
    s.u = u.toDouble(0);
    return s;
}

QString Sample::key() const
{
    return m + QLatin1Char('|') + mk + QLatin1Char('|') + b + QLatin1Char('|') + sd + QLatin1Char('|')
           + QString::number(ts);
}

// RuleMiner::mine groups by this text, and it becomes the segment of the resulting rules.
QString Sample::segmentKey() const
{
    return mo + QLatin1Char('|') + mk + QLatin1Char('|') + b + QLatin1Char('|') + sd;
}

void Sample::applyResult(const ResultMap& results)
{
    const auto found = results.constFind(m);
    if (found == results.constEnd() || found->size() < 4)
        return;
    const QList<int>& r = *found;
    const bool halfTime = mk.endsWith(QLatin1StringView("_ht"));
    const int home = halfTime ? r[2] : r[0];
    const int away = halfTime ? r[3] : r[1];
    // Only the period of this market matters: a full-time market settles even when the half-time
    // goals are missing.
    if (home < 0 || away < 0)
        return;
    // Stored before the remaining checks, so an unsettled sample can still carry the final goals.
    fh = r[0];
    fa = r[1];
    hh = r[2];
    ha = r[3];

    const std::optional<double> sh = indicator(i, QStringLiteral("_sh"));
    QString side = sd;
    if (sd == QLatin1StringView("strong") || sd == QLatin1StringView("weak")) {
        if (!sh)
            return;
        const bool strongIsHome = *sh > 0.5;
        // Two negatives make a positive: "weak" with the strong team away gives false == false,
        // hence home.
        side = ((sd == QLatin1StringView("strong")) == strongIsHome) ? QStringLiteral("home")
                                                                      : QStringLiteral("away");
    }
    if (side.isEmpty())
        return;

    const std::optional<double> gs = indicator(i, QStringLiteral("goalsStrong"));
    const std::optional<double> gw = indicator(i, QStringLiteral("goalsWeak"));
    const bool live = mo == QLatin1StringView("live");
    // Score at the moment of the sample, from the home team's view.
    auto scoreThen = [&] {
        // Dereferences sh, gs and gw, so callers must test all three first. One strong and two
        // weak goals with the strong team away give (2, 1).
        const bool strongIsHome = *sh > 0.5;
        const int s = roundHalfAway(*gs);
        const int w = roundHalfAway(*gw);
        return strongIsHome ? std::pair(s, w) : std::pair(w, s);
    };

    int h0 = 0;
    int a0 = 0;
    if (live && !mk.startsWith(QLatin1StringView("ou"))) {
        // A live handicap bet counts only the goals scored after it.
        if (!gs || !gw || !sh)
            return;
        const std::optional<double> minute = indicator(i, QStringLiteral("minute"));
        // The half this market covers is over by then; a sample without a minute is let through.
        if (halfTime && minute && *minute > 45)
            return;
        std::tie(h0, a0) = scoreThen();
    }
    // Covers totals as well, but only when all three indicators exist; totals without them settle
    // unchecked.
    if (live && gs && gw && sh) {
        const auto [hThen, aThen] = scoreThen();
        if (home < hThen || away < aThen)
            return; // the result contradicts the score seen at the sample
    }
    // A handicap taken at 1:0 in a match ending 2:1 is settled on 1:1; for totals h0 and a0 are
    // still 0.
    u = settleLine(mk, side, l, p, home - h0, away - a0);
    settled = true;
}

bool Sample::isJunk(const ResultMap& results, qint64 nowMs) const
{
    if (settled)
        return false;
    // Call applyResult first: before it, a sample that could still be settled would count as junk
    // here.
    if (results.contains(m))
        return true;
    const qint64 reference = k > 0 ? k : ts / 1000;
    return nowMs / 1000 - reference > kJunkAfterSeconds;
}

double settleLine(const QString& mk, const QString& side, double line, double price, int home,
                  int away)
{
    const bool totals = mk.startsWith(QLatin1StringView("ou"));
    auto outcome = [&](double x) {
        double margin;
        // Any side other than "over" is treated as under, and any other than "home" as away. The
        // line is the home team's, so the away margin is the home margin negated.
        if (totals)
            margin = side == QLatin1StringView("over") ? (home + away) - x : x - (home + away);
        else
            margin = side == QLatin1StringView("home") ? (home - away) + x : (away - home) - x;
        return resultOfMargin(margin, price);
    };
    // Counts quarter steps, and an odd count means a quarter line. Home -0.75 at 1.9 in a 1:0 win
    // splits into -1 (0) and -0.5 (0.9), averaging 0.45.
    const double q = std::floor(std::fabs(line * 4) + 0.5);
    if (std::fmod(q, 2) == 1)
        return (outcome(line - 0.25) + outcome(line + 0.25)) / 2;
    return outcome(line);
}

} // namespace lumo::research
