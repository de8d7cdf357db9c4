// The store's share of the radar filters: the time gate of the water and
// line radars.

#include "market/marketstore.h"

#include "market/markettexts.h"
#include "market/radarranges.h"

namespace lumo {

// Each bound applies on its own side of kickoff: preMin only without a live state, endMin only
// with one. A missing or zero bound reads as 0 and leaves its side open.
bool MarketStore::radarWindow(const QVariantMap& rule, const QString& match, qint64 nowMs) const
{
    const auto live = liveStates.constFind(match);
    const bool running = live != liveStates.constEnd();
    if (running && livePeriod(*live) == 2)
        return false;
    if (!matchInRanges(*this, rule, match))
        return false;
    const double preMin = rule.value(QStringLiteral("preMin")).toDouble();
    const double endMin = rule.value(QStringLiteral("endMin")).toDouble();
    if (preMin > 0 && !running) {
        const qint64 kickoff = meta.value(match).kickoff;
        if (kickoff <= 0)
            return false;
        // Kickoff is in seconds, nowMs in milliseconds. A kickoff already past gives a negative
        // wait and passes.
        if ((double(kickoff) * 1000.0 - double(nowMs)) / 60000.0 > preMin)
            return false;
    }
    if (endMin <= 0 || !running)
        return true;
    // With endMin 10, period 3 passes from minute 80 on; the first half and extra time fail.
    return livePeriod(*live) == 3 && matchClockMinutes(*live, nowMs) >= 90.0 - endMin;
}

} // namespace lumo
