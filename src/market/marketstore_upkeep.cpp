// Long-run upkeep of the store: what would otherwise grow across a session
// that never sees a snapshot.
#include "market/marketstore.h"

#include <QSet>

namespace lumo {

void MarketStore::forgetDepartedMatches(qint64 now)
{
    QSet<QString> tracked;
    for (const QString& m : std::as_const(closedMatches))
        tracked.insert(m);
    for (auto it = goalCounts.cbegin(); it != goalCounts.cend(); ++it)
        tracked.insert(it.key());
    for (auto it = scoreSources.cbegin(); it != scoreSources.cend(); ++it)
        tracked.insert(it.key());

    for (auto it = departedAt.begin(); it != departedAt.end();) {
        if (tracked.contains(it.key()))
            ++it;
        else
            it = departedAt.erase(it);
    }
    for (const QString& m : std::as_const(tracked)) {
        // The market lists a match through its meta (the feed withdraws it
        // last) or its lottery entry.
        if (meta.contains(m) || lotteryMatches.contains(m)) {
            departedAt.remove(m);
            continue;
        }
        const auto gone = departedAt.constFind(m);
        if (gone == departedAt.cend()) {
            departedAt.insert(m, now);
            continue;
        }
        if (now - gone.value() < departedMs)
            continue;
        closedMatches.remove(m);
        goalCounts.remove(m);
        // Together, so a live state never lacks its sources.
        scoreSources.remove(m);
        liveStates.remove(m);
        departedAt.remove(m);
    }
}

} // namespace lumo
