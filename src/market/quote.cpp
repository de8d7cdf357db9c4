/*
 * Turns one JSON feed item into a Quote, dropping the whole item when a text is too long, and
 * chooses between its stamp and the local clock for its time.
 */
#include "market/quote.h"

#include "market/clock.h"
#include "market/feedbounds.h"
#include "market/feedvalue.h"

#include <QJsonArray>
#include <QJsonObject>

namespace lumo {

Quote Quote::fromJson(const QJsonValue& value, bool* accepted)
{
    // Cleared first so that both early returns report failure.
    if (accepted)
        *accepted = false;
    if (!value.isObject())
        return {};
    const QJsonObject o = value.toObject();
    Quote q;
    q.match = feedText(o.value(QLatin1String("m")));
    q.market = feedText(o.value(QLatin1String("mk")));
    q.book = feedText(o.value(QLatin1String("b")));
    q.line = feedNumberOrText(o.value(QLatin1String("l")));
    const QJsonValue p = o.value(QLatin1String("p"));
    if (p.isArray()) {
        const QJsonArray arr = p.toArray();
        q.prices.reserve(arr.size());
        for (const QJsonValue& e : arr)
            q.prices.append(feedNumber(e));
    }
    q.text = feedText(o.value(QLatin1String("i")));
    q.time = feedInt64(o.value(QLatin1String("t")));
    if (!q.withinBounds())
        return {};
    if (accepted)
        *accepted = true;
    return q;
}

bool Quote::withinBounds() const
{
    // Sizes count UTF-16 units, and a text exactly at its limit passes.
    return match.size() <= bounds::maxMatchId && market.size() <= bounds::maxMarketKey
        && book.size() <= bounds::maxBookKey && text.size() <= bounds::maxItemText;
}

qint64 Quote::eventTime() const
{
    return eventTime(nowMs());
}

qint64 Quote::eventTime(qint64 now) const
{
    // Both comparisons are strict: a stamp 299999 ms off either way is kept, one exactly 300000 ms
    // off gives now.
    if (time > 0 && time - now < 300000 && now - time < 300000)
        return time;
    return now;
}

} // namespace lumo
