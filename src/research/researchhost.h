#pragma once

#include "research/rule.h"
#include "research/sample.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace lumo::research {

// A match that passed the gates of a research scan.
struct ResearchHit
{
    QString m;
    QString side; // "home", "away", "over" or "under"
    double line = 0;
    double price = 0; // decimal
    QMap<QString, double> ind; // "_sh": 1 strong side home, 0 away, absent unknown
    qint64 kick = 0;           // epoch s, 0 unknown
    bool live = false;
};

// A simulation plan as the research engine asks for one: the default plan
// with these fields set (an empty text keeps the default's), every condition
// off but `conds`, which are ticked ranges with direction "any".
struct PlanDraft
{
    QString id;
    QString name;
    bool enabled = false;
    bool reverse = false;
    QString mode;
    QString market;
    QString book;
    QString side;
    int maxPerMatch = 0; // 0: the default plan's
    QList<RuleCondition> conds;

    bool operator==(const PlanDraft&) const = default;
};

// How the research engine reaches the simulation. Every call comes on the
// GUI thread; the engine keeps the pointer without owning it.
class ResearchHost
{
public:
    using AcceptFilter = std::function<bool(const QString&)>;
    using HitCallback = std::function<void(const ResearchHit&)>;

    virtual ~ResearchHost() = default;
    // Runs the plan's gates over the live market, placing no bet: for each
    // candidate `accept` gets "match|market|book|side", and only when it
    // answers true does `hit` get the hit. Both run inside the call.
    virtual void scan(const PlanDraft& plan, qint64 now, const AcceptFilter& accept, const HitCallback& hit) = 0;
    // [full-time home, away, half-time home, away] once the match is known to be over.
    virtual std::optional<QList<int>> result(const QString& match, qint64 now) = 0;
    // Appends the plan under the first free letter; false when all 26 are taken.
    virtual bool addPlan(const PlanDraft& plan) = 0;
    virtual QStringList allBooks() const = 0;
    virtual QString bookName(const QString& key) const = 0;
    // Samples made from the simulation's settled bets.
    virtual QList<Sample> simSamples() const = 0;
    virtual QSet<QString> jcMatches() const = 0;
};

} // namespace lumo::research
