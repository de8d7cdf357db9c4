// The dash radar: two-book hedges, and its issue guards.

#include "radar/radarhub.h"

#include "radar/radarhistorystore.h"

namespace lumo {

std::optional<RadarTableScan> RadarHub::dashScan(qint64, bool, bool)
{
    return std::nullopt; // no dash scanner yet
}

void RadarHub::loadDashGuards()
{
    // no guard file yet: nothing limits the dash issues
}

void RadarHub::resetDash()
{
    if (m_history && !m_history->clearKind(QStringLiteral("dash")))
        return;
    m_liveDash.clear();
    m_issuedDash.clear();
    m_dashState.clear();
    m_scanState.remove(QStringLiteral("dash"));
    m_dashOpen = true;
    m_guardError.clear();
}

} // namespace lumo
