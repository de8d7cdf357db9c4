#include "market/radarranges.h"

#include "market/marketstore.h"

#include <algorithm>
#include <limits>

namespace lumo {

namespace {

const QStringList& rangeIds()
{
    static const QStringList ids = {QStringLiteral("today"), QStringLiteral("live"), QStringLiteral("early"),
                                    QStringLiteral("jc")};
    return ids;
}

} // namespace

qint64 kickoffMs(qint64 seconds)
{
    constexpr qint64 limit = std::numeric_limits<qint64>::max() / 1000;
    return std::clamp(seconds, -limit, limit) * 1000;
}

bool isChosenList(const QVariant& value)
{
    const int type = value.typeId();
    return type == QMetaType::QVariantList || type == QMetaType::QStringList;
}

QStringList chosenTexts(const QVariant& value)
{
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList();
    QStringList out;
    if (value.typeId() != QMetaType::QVariantList)
        return out;
    const QVariantList items = value.toList();
    for (const QVariant& item : items) {
        if (item.typeId() == QMetaType::QString)
            out.append(item.toString());
    }
    return out;
}

QStringList chosenAmong(const QVariant& value, const QStringList& allowed)
{
    QStringList out;
    for (const QString& id : chosenTexts(value)) {
        if (allowed.contains(id) && !out.contains(id))
            out.append(id);
    }
    return out;
}

QStringList rangeList(const QVariantMap& rule)
{
    const QVariant ranges = rule.value(QStringLiteral("ranges"));
    if (isChosenList(ranges))
        return chosenAmong(ranges, rangeIds());
    const QString mode = rule.value(QStringLiteral("preMode")).toString();
    if (rangeIds().contains(mode))
        return {mode};
    return rangeIds();
}

bool matchInRanges(const MarketStore& store, const QVariantMap& rule, const QString& match)
{
    if (!isChosenList(rule.value(QStringLiteral("ranges"))))
        return store.inScope(rule.value(QStringLiteral("preMode"), QStringLiteral("pre")).toString(), match);
    const auto meta = store.meta.constFind(match);
    const bool kickoffKnown = meta != store.meta.constEnd() && meta->kickoff > 0;
    for (const QString& id : rangeList(rule)) {
        // A match without a kick-off would count as "today" in inScope; a
        // user who picked day ranges wants matches with a known day only.
        if (!kickoffKnown && (id == QLatin1String("today") || id == QLatin1String("early")))
            continue;
        if (store.inScope(id, match))
            return true;
    }
    return false;
}

} // namespace lumo
