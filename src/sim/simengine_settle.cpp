// Settlement of the engine's bets, the voiding rules and the one-time
// repairs. Every rule changes bets in place and leaves saving to the caller.

#include "sim/simengine.h"

#include "market/markettexts.h"
#include "sim/settlement.h"

#include <QFile>

#include <cmath>

namespace lumo::sim {

namespace {

constexpr int kSettleWindow = 500;
constexpr qint64 kGoalWindowMs = 60000;
constexpr qint64 kThreeDaysMs = 259200000;
// No real score comes near this; a larger number is junk, not goals.
constexpr double kMaxGoals = 1000;

const QString kPending = QStringLiteral("pending");
const QString kSettled = QStringLiteral("settled");
const QString kVoid = QStringLiteral("void");

bool isPending(const BetRecord& b)
{
    return b.status == kPending;
}

bool isFirstHalf(const BetRecord& b)
{
    return b.mk.endsWith(QLatin1String("_ht"));
}

void voidBet(BetRecord& b, const QString& reason)
{
    b.status = kVoid;
    b.result = reason;
}

// The kick-off for the three-day rules; the placement time when none is known.
qint64 referenceMs(const BetRecord& b)
{
    return b.kick >= 1 ? b.kick * 1000 : b.ts;
}

std::optional<int> goalsOf(const QJsonValue& v)
{
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    if (d < 0 || d >= kMaxGoals)
        return std::nullopt;
    return int(d);
}

bool preMatchPlan(const BetRecord& b)
{
    const QJsonValue cfg = b.snap.value(QLatin1String("planCfg"));
    return cfg.isObject() && cfg.toObject().value(QLatin1String("mode")).toString() == QLatin1String("pre");
}

} // namespace

bool SimEngine::settleBet(BetRecord& bet, int home, int away)
{
    const std::optional<AsianOutcome> r =
        settleAsian(bet.mk, bet.sk, bet.line, bet.price, bet.h, bet.a, bet.isLive(), home, away);
    if (!r)
        return false;
    bet.status = kSettled;
    bet.result = r->text;
    bet.profit = std::round(r->factor * bet.stake * 100) / 100;
    bet.fh = home;
    bet.fa = away;
    return true;
}

QJsonArray SimEngine::buildSettleItems()
{
    QList<SettleItem> items;
    QSet<QPair<QString, qint64>> seen;
    for (const BetRecord& b : std::as_const(bets)) {
        if (!isPending(b))
            continue;
        const QPair<QString, qint64> pair(b.m, b.kick);
        if (seen.contains(pair))
            continue;
        seen.insert(pair);
        items.append(SettleItem{b.m, b.kick});
    }
    settleItems = std::move(items);
    const int count = int(settleItems.size());
    if (count == 0) {
        settleFrom = settleTo = 0;
        return {};
    }
    settleFrom = settleNext % count;
    settleTo = std::min(count, settleFrom + kSettleWindow);
    QJsonArray out;
    for (int i = settleFrom; i < settleTo; ++i) {
        const SettleItem& it = settleItems.at(i);
        out.append(QJsonObject{{QStringLiteral("m"), it.m}, {QStringLiteral("kick"), double(it.kick)}});
    }
    return out;
}

int SimEngine::applyServerResults(const QJsonObject& reply)
{
    if (settleItems.isEmpty() || settleFrom >= settleTo)
        return 0;
    settleNext = settleTo == settleItems.size() ? 0 : settleTo;
    const QJsonObject results = reply.value(QLatin1String("results")).toObject();

    // Only the pairs of the window sent; the reply may name any match.
    QHash<QPair<QString, qint64>, QJsonObject> sent;
    for (int i = settleFrom; i < settleTo; ++i) {
        const SettleItem& it = settleItems.at(i);
        const QJsonValue v = results.value(it.m);
        if (v.isObject())
            sent.insert({it.m, it.kick}, v.toObject());
    }
    int changed = 0;
    if (!sent.isEmpty()) {
        // One walk of the bets, not one per item: each bet belongs to one pair.
        for (qsizetype i = 0; i < bets.size(); ++i) {
            const BetRecord& b = bets.at(i);
            if (!isPending(b))
                continue;
            const auto found = sent.constFind({b.m, b.kick});
            if (found != sent.constEnd() && settleFromResult(bets[i], *found))
                ++changed;
        }
    }
    settleItems.clear();
    return changed;
}

bool SimEngine::settleFromResult(BetRecord& bet, const QJsonObject& result)
{
    const QJsonValue kick = result.value(QLatin1String("kick"));
    if (kick.isDouble() && bet.kick > 0 && std::fabs(kick.toDouble() - double(bet.kick)) > 900)
        return false;
    const QJsonValue state = result.value(QLatin1String("s"));
    const double s = state.isDouble() ? state.toDouble() : -999;
    if (s == -100) {
        voidBet(bet, QStringLiteral("作废(赛事延期或取消)"));
        return true;
    }
    const bool firstHalf = isFirstHalf(bet);
    if (s == -1 || (firstHalf && (s == 2 || s == 3))) {
        const std::optional<int> h = goalsOf(result.value(firstHalf ? QLatin1String("hh") : QLatin1String("h")));
        const std::optional<int> a = goalsOf(result.value(firstHalf ? QLatin1String("ha") : QLatin1String("a")));
        if (h && a)
            return settleBet(bet, *h, *a);
    }
    return false;
}

int SimEngine::voidBeforeGoal(const QString& match, qint64 now)
{
    int n = 0;
    if (const QList<qsizetype>* mine = betsOfMatch(match)) {
        for (qsizetype i : *mine) {
            const BetRecord& b = bets.at(i);
            if (b.m == match && isPending(b) && b.ts >= now - kGoalWindowMs && b.ts <= now) {
                voidBet(bets[i], QStringLiteral("作废(进球前1分钟内出单，已进球)"));
                ++n;
            }
        }
    }
    if (n > 0)
        lastNotice = QStringLiteral("%1 进球：%2 张进球前 1 分钟内出的单已作废").arg(homeTeam(match)).arg(n);
    return n;
}

int SimEngine::voidNoScore3d(qint64 now)
{
    int n = 0;
    for (qsizetype i = 0; i < bets.size(); ++i) {
        const BetRecord& b = bets.at(i);
        if (!isPending(b) || now - referenceMs(b) < kThreeDaysMs)
            continue;
        BetRecord& w = bets[i];
        // A bet reopened by the half-time repair still holds the score it
        // was settled with: that stands when no better one came.
        if (w.fh >= 0 && w.fa >= 0 && settleBet(w, w.fh, w.fa))
            continue;
        voidBet(w, QStringLiteral("作废(3天内没有完场比分)"));
        ++n;
    }
    return n;
}

int SimEngine::voidOffline3d(qint64 lastOnlineMs, qint64 now)
{
    if (lastOnlineMs < 1 || now - lastOnlineMs <= kThreeDaysMs)
        return 0;
    int n = 0;
    for (BetRecord& b : bets) {
        if (isPending(b) && now - b.ts >= kThreeDaysMs) {
            voidBet(b, QStringLiteral("作废(超过3天未登录)"));
            ++n;
        }
    }
    return n;
}

int SimEngine::reviveLegacyVoids(qint64 now)
{
    int n = 0;
    for (BetRecord& b : bets) {
        if (b.status != kVoid || now - referenceMs(b) > kThreeDaysMs)
            continue;
        if (b.result == QStringLiteral("作废(无完场比分)") || b.result == QStringLiteral("作废(超过2天未登录)")) {
            b.status = kPending;
            b.result.clear();
            ++n;
        }
    }
    return n;
}

int SimEngine::voidLatePreMatch()
{
    int n = 0;
    for (BetRecord& b : bets) {
        if (b.status == kVoid || b.kick <= 0 || b.ts <= b.kick * 1000 || !preMatchPlan(b))
            continue;
        voidBet(b, QStringLiteral("作废(开赛后才出的赛前单)"));
        b.profit = 0;
        ++n;
    }
    return n;
}

int SimEngine::reopenHalfTimeBets()
{
    int n = 0;
    for (BetRecord& b : bets) {
        if (b.status != kSettled || !isFirstHalf(b))
            continue;
        // The score it was settled with stays in fh and fa: the three-day
        // rule settles from it when no half-time score comes, rather than
        // voiding a bet whose result was known.
        b.status = kPending;
        b.result.clear();
        b.profit = 0;
        ++n;
    }
    return n;
}

int SimEngine::resettleLiveHandicap()
{
    int n = 0;
    for (BetRecord& b : bets) {
        if (b.status != kSettled || b.mk.startsWith(QLatin1String("ou")) || b.fh < 0 || !b.isLive()
            || (b.h == 0 && b.a == 0))
            continue;
        const double before = b.profit;
        if (settleBet(b, b.fh, b.fa) && b.profit != before)
            ++n;
    }
    return n;
}

void SimEngine::runMigrations()
{
    if (dataFolder.isEmpty() || bets.isEmpty())
        return;
    struct Repair
    {
        const char* marker;
        int (SimEngine::*pass)();
    };
    static constexpr Repair repairs[] = {
        {"resettle-3.txt", &SimEngine::voidLatePreMatch},
        {"resettle-2.txt", &SimEngine::reopenHalfTimeBets},
        {"resettle-1.txt", &SimEngine::resettleLiveHandicap},
    };
    QList<QPair<QString, int>> done; // marker path, bets changed
    bool changed = false;
    for (const Repair& r : repairs) {
        const QString path = dataFolder + QLatin1Char('/') + QLatin1String(r.marker);
        if (QFile::exists(path))
            continue;
        const int n = (this->*r.pass)();
        changed = changed || n > 0;
        done.append({path, n});
    }
    // A marker goes down only once the repaired bets are on disk: a repair
    // whose save failed runs again at the next start. A marker that cannot
    // be written does the same.
    const auto writeMarkers = [done](bool ok, const QString&) {
        if (!ok)
            return;
        for (const auto& [path, n] : done) {
            QFile marker(path);
            if (marker.open(QIODevice::WriteOnly | QIODevice::Truncate))
                marker.write(QByteArray::number(n));
        }
    };
    // At 100 000 bets a save takes seconds: the pool does it.
    if (changed)
        saveInBackground(writeMarkers);
    else
        writeMarkers(true, {});
}

} // namespace lumo::sim
