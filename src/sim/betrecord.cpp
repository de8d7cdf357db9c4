/*
 * Converts a simulated bet between its JSON object and its fields, and answers two questions about
 * it: how the pick reads as text, and whether it was placed in play. Reading starts from a default
 * record and overwrites only fields whose key has the right type, so incomplete objects still
 * load. The key names in fromJson and toJson must stay the same, or a saved field would fall back
 * to its default on the next load.
 */
#include "sim/betrecord.h"

#include "sim/jsonfields.h"
#include "market/markettexts.h"

#include <cmath>

namespace lumo::sim {

BetRecord BetRecord::fromJson(const QJsonObject& o)
{
    BetRecord b;
    readField(o, QLatin1String("id"), b.id);
    readField(o, QLatin1String("plan"), b.plan);
    readField(o, QLatin1String("m"), b.m);
    readField(o, QLatin1String("league"), b.league);
    readField(o, QLatin1String("mk"), b.mk);
    readField(o, QLatin1String("book"), b.book);
    readField(o, QLatin1String("sk"), b.sk);
    readField(o, QLatin1String("sl"), b.sl);
    readField(o, QLatin1String("line"), b.line);
    readField(o, QLatin1String("price"), b.price);
    readField(o, QLatin1String("stake"), b.stake);
    readField(o, QLatin1String("ts"), b.ts);
    readField(o, QLatin1String("kick"), b.kick);
    readField(o, QLatin1String("minute"), b.minute);
    readField(o, QLatin1String("h"), b.h);
    readField(o, QLatin1String("a"), b.a);
    // There is no readField overload for objects, so the same rule is written out here: a snap of
    // another type leaves the empty default.
    const QJsonValue snap = o.value(QLatin1String("snap"));
    if (snap.isObject())
        b.snap = snap.toObject();
    readField(o, QLatin1String("status"), b.status);
    readField(o, QLatin1String("result"), b.result);
    readField(o, QLatin1String("profit"), b.profit);
    readField(o, QLatin1String("fh"), b.fh);
    readField(o, QLatin1String("fa"), b.fa);
    return b;
}

QJsonObject BetRecord::toJson() const
{
    // JSON numbers are doubles, exact for whole numbers up to 2^53, about 9.0e15. A placement time
    // of 1.7e12 ms gives an id near 1.7e15, which survives the round trip.
    return QJsonObject{
        {QStringLiteral("id"), double(id)},
        {QStringLiteral("plan"), plan},
        {QStringLiteral("m"), m},
        {QStringLiteral("league"), league},
        {QStringLiteral("mk"), mk},
        {QStringLiteral("book"), book},
        {QStringLiteral("sk"), sk},
        {QStringLiteral("sl"), sl},
        {QStringLiteral("line"), line},
        {QStringLiteral("price"), price},
        {QStringLiteral("stake"), stake},
        {QStringLiteral("ts"), double(ts)},
        {QStringLiteral("kick"), double(kick)},
        {QStringLiteral("minute"), minute},
        {QStringLiteral("h"), h},
        {QStringLiteral("a"), a},
        {QStringLiteral("snap"), snap},
        {QStringLiteral("status"), status},
        {QStringLiteral("result"), result},
        {QStringLiteral("profit"), profit},
        {QStringLiteral("fh"), fh},
        {QStringLiteral("fa"), fa},
    };
}

QString BetRecord::pickText() const
{
    if (mk.startsWith(QLatin1String("ou")))
        return sl + QLatin1Char(' ') + lineText(line);
    // The line is stored from the home side, and the away side sees it with the opposite sign.
    // With line -0.5 the home pick gives half a goal and the away pick receives it. A zero line
    // stays zero for both and falls through to the level text.
    const double x = sk == QLatin1String("away") ? -line : line;
    if (x < 0)
        return sl + QStringLiteral(" 让") + lineText(std::fabs(x));
    if (x > 0)
        return sl + QStringLiteral(" 受让") + lineText(std::fabs(x));
    return sl + QStringLiteral(" 平手");
}

// The plan mode saved in the snapshot decides, so a "live" bet counts as live even at minute 0.
// Only when the mode is absent or another text does the minute at placement decide.
bool BetRecord::isLive() const
{
    const QJsonValue cfg = snap.value(QLatin1String("planCfg"));
    const QString mode = cfg.isObject() ? cfg.toObject().value(QLatin1String("mode")).toString() : QString();
    if (mode == QLatin1String("live"))
        return true;
    if (mode == QLatin1String("pre"))
        return false;
    return minute > 0;
}

} // namespace lumo::sim
