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
// GUI thread; the engine keeps the pointer without owning it, and the host
// outlives it.
class ResearchHost
{
public:
    // Gets a candidate's plan and "match|market|book|side". It may run on
    // any thread: it reads only what it owns.
    using AcceptFilter = std::function<bool(const PlanDraft&, const QString&)>;
    // The hits of each plan, in plan order.
    using ScanDone = std::function<void(QList<QList<ResearchHit>>)>;
    // Makes the samples of the simulation's settled bets wherever it is
    // called (it holds a copy of the bets), so store work and runs can make
    // them off the GUI thread.
    using SampleSource = std::function<QList<Sample>()>;

    virtual ~ResearchHost() = default;
    // One sampling pass: each plan through the gates the simulation's own
    // scan applies, over the live market, placing no bet; a candidate is a
    // hit only when `accept` answers true. `done` runs on the GUI thread,
    // at once or later, and never once the host is gone. The work may run on
    // a worker over a copy of the market: a pass scans 16 plans a bookmaker.
    virtual void scan(const QList<PlanDraft>& plans, qint64 now, AcceptFilter accept, ScanDone done) = 0;
    // [full-time home, away, half-time home, away] once the match is known to be over.
    virtual std::optional<QList<int>> result(const QString& match, qint64 now) = 0;
    // Appends the plan under the first free letter; false when all 26 are taken.
    virtual bool addPlan(const PlanDraft& plan) = 0;
    virtual QStringList allBooks() const = 0;
    virtual QString bookName(const QString& key) const = 0;
    virtual SampleSource simSamples() const = 0;
    virtual QSet<QString> jcMatches() const = 0;
};

} // namespace lumo::research
