// The line radar: line moves from the journal.

#include "radar/radarhub.h"

#include "market/marketrecords.h"
#include "market/marketstore.h"
#include "radar/radarline.h"
#include "radar/radartexts.h"

namespace lumo {

// Tests each incoming event row against the groups of the line rule, keeps a hit for every group
// that finds one, and later drops hits that no longer stand. onLineRow filters by league, enabled
// state and book, then onLineGroup searches and records. Both onLineRow and recheckLines read the
// plan cached here, which is rebuilt once the rule map stops sharing its data with the copy in the
// plan.
std::shared_ptr<const LinePlan> RadarHub::linePlan()
{
    const QVariantMap rule = m_rules.value(QStringLiteral("line"));
    if (!m_linePlan || !m_linePlan->rule.isSharedWith(rule))
        m_linePlan = std::make_shared<const LinePlan>(LinePlan::from(rule));
    return m_linePlan;
}

bool RadarHub::onLineRow(const EventRow& row)
{
    if (!leagueAllowed(QStringLiteral("line"), row.match))
        return false;
    // The local pointer keeps this plan alive through the loop, even if the cached one is replaced
    // meanwhile.
    const std::shared_ptr<const LinePlan> plan = linePlan();
    bool any = false;
    for (int i = 0; i < plan->groups.size(); ++i) {
        const LineGroupPlan& group = plan->groups.at(i);
        if (!group.enabled || (!group.book.isEmpty() && group.book != row.book))
            continue;
        if (onLineGroup(row, group, i)) {
            any = true;
            if (group.sound && plan->sound)
                playTickSound(group.soundId);
        }
    }
    return any;
}

bool RadarHub::onLineGroup(const EventRow& row, const LineGroupPlan& group, int index)
{
    std::optional<radarrec::LineHit> found = findLineHit(scanSource(), group, row, currentTime());
    if (!found)
        return false;
    const QString kind = QStringLiteral("line");
    // Refers to the local result, not the list element, so appending and trimming cannot
    // invalidate it.
    const radarrec::LineHit& hit = *found;
    m_lineHits.append(hit);
    recordHistory(kind, hit.toJson(), row.match);
    appendLog(m_lineLog, hit);
    if (group.notify) {
        // Group index and row number, such as "2|57", so two groups hitting on one row get
        // different keys.
        const QString key = QStringLiteral("%1|%2").arg(index).arg(row.seq);
        fire(kind, key, [hit, store = m_store, kind, index] { return lineHitText(kind, hit, store, index); });
    }
    trimHits(m_lineHits);
    return true;
}

bool RadarHub::recheckLines(qint64)
{
    const std::shared_ptr<const LinePlan> plan = linePlan();
    const MarketStore& store = scanSource();
    const qsizetype before = m_lineHits.size();
    m_lineHits.removeIf([&](const radarrec::LineHit& h) { return !lineHitStands(store, *plan, h); });
    return m_lineHits.size() != before;
}

} // namespace lumo
