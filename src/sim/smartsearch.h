#pragma once

#include "sim/condition.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <optional>

namespace lumo::smart {

// The settled bets of one bet kind that an analysis looks at; every per-bet
// list has one entry per bet, in the same order.
struct Dataset
{
    QList<QHash<QString, double>> values; // indicator values at bet time
    QList<int> outcomes;                  // +1 win, -1 loss, 0 push
    QList<qint64> placedAt;               // epoch ms
    QStringList keys;                     // the indicators the search may use, catalogue order
    QString preference = QStringLiteral("mid"); // "mid", "more" or "high"
    int minConditions = 1;
    int maxConditions = 2;
    bool wantWin = true;
    bool wantLoss = false;
    bool slow = false;
};

// A condition set that raised the win rate (or, `reverse`, the loss rate) on
// the training bets.
struct SmartPick
{
    QHash<QString, plan::Condition> conds;
    double score = 0;
    bool reverse = false;
};

struct MachineInfo
{
    int cores = 1;
    int ramGb = 0; // 0: the platform did not tell
};

// Slow mode's pacing: besides the short pause every 32 candidates of an
// indicator, work never runs longer than `burstMs` without a rest three times
// as long, so a slow run takes about a quarter of one core whatever the size
// of the bets (the pause rule alone lets the large cases run flat out).
class Pacer
{
public:
    using Clock = std::function<qint64()>; // monotonic ms
    using Sleep = std::function<void(int ms)>;

    static constexpr int burstMs = 4;
    static constexpr int restFactor = 3;

    explicit Pacer(bool on, Sleep sleep = {}, Clock clock = {});
    // After a unit of work.
    void tick();
    // A pause of `ms` that also counts as the rest after the work before it.
    void rest(int ms);
    bool on() const { return m_on; }

private:
    bool m_on;
    Sleep m_sleep;
    Clock m_clock;
    qint64 m_since = 0;
};

// Sizes of one run, for the benchmark.
struct SearchStats
{
    int candidates = 0;
    qint64 maskBytes = 0;
    qint64 resultEntries = 0;
};

// What the caller of a search may hand in besides the data: a stop flag (a
// stopped search returns an empty list soon after), the pauses of slow mode
// (tests count them instead of sleeping) and a record of its sizes.
struct SearchControl
{
    const std::atomic<bool>* stop = nullptr;
    Pacer::Sleep sleep;
    Pacer::Clock clock;
    SearchStats* stats = nullptr;
};

QList<SmartPick> search(const Dataset& data, const QString& preference, int minConditions, int maxConditions,
                        int maxPicks, bool lossGoal, bool slow, const SearchControl& control = {});

// The conditions tried for one indicator, cut from its training values.
QList<plan::Condition> candidates(const QString& key, QList<double> values);

// A ticked range; on a directional indicator the bounds pick the direction.
plan::Condition makeCondition(const QString& key, std::optional<double> lower, std::optional<double> upper);
QString conditionKey(const plan::Condition& c);
QString conditionLabel(const QString& key, const plan::Condition& c);

// The score of a set of training bets with `wins` of `decided` against the
// base rate; -inf when it does not beat it or has too few bets.
double score(int wins, int decided, int minSupport, double baseRate, const QString& preference);
// The training share of n bets, n * 0.7 rounded half up, in integers.
int trainCount(int n);
// max(8, ceil(decided * share)) for the preference's share, in integers.
int minSupport(int decided, const QString& preference);

MachineInfo probeMachine();
int suggestMaxConditions(const MachineInfo& machine, int bets);
QString machineText(const MachineInfo& machine);

} // namespace lumo::smart
