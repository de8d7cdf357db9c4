// The one-second pass: live scores and their goals, the scan pass, the
// first halves settled from the half-time scores seen, the lottery marks.

#include "sim/simengine.h"

#include "market/markettexts.h"
#include "sim/rounding.h"

namespace lumo::sim {

namespace {

// voidBeforeGoal uses a window of the same length; the two must stay equal, or a bet's fate would
// depend on whether it joined before or after the goal was seen.
constexpr qint64 kGoalWindowMs = 60000;

} // namespace

// Scores come first: the goals and half-time scores they reveal are what voidLateBets and
// settleFirstHalves work from.
void SimEngine::tick(qint64 now)
{
    trackLiveScores(now);
    // A pass still running from an earlier second lets this one go; its
    // bets come in with its finish, after the goals seen since.
    scanPassInBackground(now, [this] { voidLateBets(m_passFirstNew); });
    settleFirstHalves();
    syncJcMarks();
}

void SimEngine::trackLiveScores(qint64 now)
{
    if (!store)
        return;
    for (auto it = store->liveStates.cbegin(); it != store->liveStates.cend(); ++it) {
        const QList<double>& v = it->values;
        LiveTrack& t = liveTracks[it.key()];
        t.updatedMs = now;
        t.home = v.isEmpty() ? 0 : roundInt(v.at(0));
        t.away = v.size() < 2 ? 0 : roundInt(v.at(1));
        const int total = t.home + t.away;
        // A negative total means there is no earlier reading to compare with, so the first score
        // seen is no goal. A change from 2 to 1 sets the goal time but voids nothing; only a rise
        // does.
        if (t.lastTotal >= 0 && total != t.lastTotal) {
            t.lastGoalMs = now;
            if (total > t.lastTotal) {
                m_goalRises.insert(it.key(), now);
                voidBeforeGoal(it.key(), now);
            }
        }
        t.lastTotal = total;
        t.period = v.size() < 3 ? 0 : roundInt(v.at(2));
        t.minute = matchClockMinutes(*it, now);
        if (v.size() < 3)
            continue;
        // The score in period 2 is the half-time score, and it replaces one inferred earlier.
        if (t.period == 2) {
            t.htHome = t.home;
            t.htAway = t.away;
            t.htKnown = true;
            t.htSeen = true;
        } else if (t.period > 2 && !t.htSeen && !t.htKnown) {
            // No goals after the break means none before it, so 0-0 is certain without the stats.
            if (total == 0) {
                t.htKnown = true;
                t.htHome = t.htAway = 0;
                continue;
            }
            const auto stat = store->stats.constFind(it.key());
            if (stat == store->stats.constEnd() || stat->size() < 2)
                continue;
            const int h = roundInt(stat->at(0));
            const int a = roundInt(stat->at(1));
            // The stats count only if they show a goal and do not exceed the current score. At
            // 2-1, a half-time 1-0 is taken, while 3-0 and 0-0 are not.
            if (h + a > 0 && t.home >= h && t.away >= a) {
                t.htKnown = true;
                t.htHome = h;
                t.htAway = a;
            }
        }
    }
    // A rise matters only to bets placed in the minute before it.
    m_goalRises.removeIf([now](const QHash<QString, qint64>::iterator& r) {
        return r.value() < now - kGoalWindowMs || r.value() > now;
    });
}

// Catches the bets a background pass adds after voidBeforeGoal has already run for the goal. With
// a rise at 100000, pending bets from 40000 to 100000 inclusive are voided, and one at 100001
// stands.
void SimEngine::voidLateBets(qsizetype from)
{
    if (m_goalRises.isEmpty())
        return;
    const QString reason = QStringLiteral("作废(进球前1分钟内出单，已进球)");
    for (qsizetype i = qMax<qsizetype>(from, 0); i < bets.size(); ++i) {
        BetRecord& b = bets[i];
        const auto rise = m_goalRises.constFind(b.m);
        if (rise == m_goalRises.constEnd() || b.status != QLatin1String("pending"))
            continue;
        if (b.ts >= *rise - kGoalWindowMs && b.ts <= *rise) {
            b.status = QStringLiteral("void");
            b.result = reason;
        }
    }
}

// Extends its index by the bets added since the last call. It rebuilds when the list has shrunk or
// the last bet indexed has another id. The returned pointer is good only until the next call,
// which may change the table.
const QList<qsizetype>* SimEngine::betsOfMatch(const QString& match)
{
    const bool grown = m_indexedBets >= 0 && m_indexedBets <= bets.size()
        && (m_indexedBets == 0 || bets.at(m_indexedBets - 1).id == m_indexedLastId);
    if (!grown) {
        m_betsByMatch.clear();
        m_indexedBets = 0;
    }
    for (qsizetype i = m_indexedBets; i < bets.size(); ++i)
        m_betsByMatch[bets.at(i).m].append(i);
    m_indexedBets = bets.size();
    m_indexedLastId = bets.isEmpty() ? 0 : bets.constLast().id;
    const auto found = m_betsByMatch.constFind(match);
    return found == m_betsByMatch.constEnd() ? nullptr : &*found;
}

// Settles pending half-time bets as soon as the score at the break is known, without waiting for
// full time. A bet settleBet refuses stays pending and is tried again on the next tick.
int SimEngine::settleFirstHalves()
{
    int n = 0;
    for (auto t = liveTracks.cbegin(); t != liveTracks.cend(); ++t) {
        if (!t->htKnown)
            continue;
        const QList<qsizetype>* mine = betsOfMatch(t.key());
        if (!mine)
            continue;
        for (qsizetype i : *mine) {
            const BetRecord& b = bets.at(i);
            if (b.status == QLatin1String("pending") && b.mk.endsWith(QLatin1String("_ht")) && b.m == t.key()
                && settleBet(bets[i], t->htHome, t->htAway))
                ++n;
        }
    }
    return n;
}

} // namespace lumo::sim
