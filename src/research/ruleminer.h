#pragma once

#include "research/rule.h"
#include "research/sample.h"

#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <vector>

namespace lumo::research {

struct MiningParams
{
    int minTrain = 40;  // least training matches of a rule (and samples of a candidate)
    int minVerify = 20; // least verification matches of a rule
    int maxConditions = 3;
    int beamWidth = 5;
    int maxRules = 3; // per segment and goal
    double sePenalty = 1.0;
    double trainShare = 0.6; // oldest matches of a segment used for training
};

// A duty cycle on one core: workMs of work, then sleepMs of sleep.
struct MiningThrottle
{
    int workMs = 40;
    int sleepMs = 0;
    std::function<bool()> shouldStop; // may be empty
};

// The throttle that spends about `cpu` percent of one core (5..90).
MiningThrottle cpuThrottle(int cpu);

// Statistics of the outcomes at `indexes`, each match (ordinal) counted once
// with its first sample among the indexes.
RuleStats outcomeStats(const QList<int>& indexes, const QList<double>& outcomes, const QList<int>& ordinals);

// 0.4 (training roi - se) + 0.6 (verification roi - se): the order in which
// rules are offered.
double rankScore(const Rule& rule);

// True for the indicators whose sign is a direction (up or down).
bool isDirectionalKey(const QString& key);

// The candidate ranges of one indicator over its training values (NaN
// dropped): one-sided and two-cut ranges between the values' deciles.
QList<RuleCondition> candidateRanges(const QString& key, std::vector<double> trainValues, int minTrain);

// Rules of a segment and a few indicator ranges that paid on the older
// matches of the segment and again on the newer ones. Pure computation, on
// the caller's thread.
class RuleMiner
{
public:
    // `only` (custom runs): the indicators to combine, all of them in every
    // rule. `goal` "loss" mines losing sides; any other text winning ones.
    static QList<Rule> mine(const QList<Sample>& samples, const MiningParams& params, const MiningThrottle* throttle,
                            const std::function<void(const QString&)>& progress, const QSet<QString>* only,
                            const QString& goal, const std::function<bool(const Sample&)>& filter);
    static QList<Rule> searchSegment(const QString& seg, QList<Sample> samples, const MiningParams& params,
                                     const MiningThrottle* throttle, const QSet<QString>* only, const QString& goal);
};

} // namespace lumo::research
