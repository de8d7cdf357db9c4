// The water radar: price moves from the journal.

#include "radar/radarhub.h"

#include "market/marketrecords.h"
#include "market/marketstore.h"
#include "radar/radartexts.h"
#include "radar/radarwater.h"

namespace lumo {

std::shared_ptr<const WaterPlan> RadarHub::waterPlan()
{
    const QVariantMap rule = m_rules.value(QStringLiteral("water"));
    // The test compares shared data, not content: setting an equal map that was built separately
    // also rebuilds the plan. Callers get a shared_ptr, so a plan in use outlives its replacement
    // here.
    if (!m_waterPlan || !m_waterPlan->rule.isSharedWith(rule))
        m_waterPlan = std::make_shared<const WaterPlan>(WaterPlan::from(rule));
    return m_waterPlan;
}

std::optional<QVariantMap> RadarHub::waterRuleFor(const QString& book) const
{
    return waterBookRule(m_rules.value(QStringLiteral("water")), book);
}

// Returns true only when a hit was added; the notification and the sound are each optional on top
// of that.
bool RadarHub::onWater(const EventRow& row)
{
    const QString kind = QStringLiteral("water");
    if (!leagueAllowed(kind, row.match))
        return false;
    const std::shared_ptr<const WaterPlan> plan = waterPlan();
    std::optional<WaterFind> found = findWaterHit(scanSource(), *plan, row, currentTime());
    if (!found)
        return false;

    const radarrec::WaterHit& hit = found->hit;
    m_waterHits.append(hit);
    recordHistory(kind, hit.toJson(), row.match);
    appendLog(m_waterLog, hit);
    if (found->notify) {
        const QString key = QStringLiteral("%1|%2|%3").arg(row.seq).arg(row.book).arg(row.index);
        // The text callback captures copies of the hit and kind, so it does not depend on this
        // call's locals.
        fire(kind, key, [hit, store = m_store, kind] { return waterHitText(kind, hit, store, -1); });
    }
    trimHits(m_waterHits);
    if (!found->soundId.isEmpty())
        playTickSound(found->soundId);
    return true;
}

bool RadarHub::recheckWater(qint64)
{
    const std::shared_ptr<const WaterPlan> plan = waterPlan();
    const MarketStore& store = scanSource();
    // Both passes below can only remove, so comparing sizes is enough to tell whether the list
    // changed.
    const qsizetype before = m_waterHits.size();
    m_waterHits.removeIf([&](const radarrec::WaterHit& h) { return !waterHitCovered(store, *plan, h); });
    if (!plan->keep)
        m_waterHits.removeIf([&](const radarrec::WaterHit& h) { return !waterHitHolds(store, h); });
    return m_waterHits.size() != before;
}

void RadarHub::playTickSound(const QString& id)
{
    // An id already in the set stays silent, so several hits sharing one sound play it once until
    // the id leaves the set.
    if (m_tickSounds.contains(id))
        return;
    m_tickSounds.insert(id);
    playSound(id);
}

} // namespace lumo
