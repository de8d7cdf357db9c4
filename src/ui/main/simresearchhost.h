#pragma once

#include "research/researchhost.h"
#include "sim/plan.h"

#include <QObject>

#include <memory>

namespace lumo {

class MarketStore;

namespace sim {
class SimEngine;
}

// The research engine's way into the simulation and the market store.
// Sampling passes run on the thread pool over a consistent copy of the
// market and the simulation's records, exactly as the simulation's own
// research scan reads them; their hits come back on the GUI thread.
class SimResearchHost : public research::ResearchHost
{
public:
    SimResearchHost(sim::SimEngine* engine, MarketStore* store);
    ~SimResearchHost() override;

    void scan(const QList<research::PlanDraft>& plans, qint64 now, AcceptFilter accept, ScanDone done) override;
    std::optional<QList<int>> result(const QString& match, qint64 now) override;
    bool addPlan(const research::PlanDraft& plan) override;
    QStringList allBooks() const override;
    QString bookName(const QString& key) const override;
    SampleSource simSamples() const override;
    QSet<QString> jcMatches() const override { return {}; }

private:
    sim::SimEngine* m_engine;
    MarketStore* m_store;
    // Owns the watchers of passes under way: a pass that ends after the
    // host is gone calls nothing.
    std::unique_ptr<QObject> m_context;
};

// The simulation plan of a research draft: the default plan with the draft's
// fields, every condition off but the draft's ranges.
plan::Plan planFromDraft(const research::PlanDraft& draft);

} // namespace lumo
