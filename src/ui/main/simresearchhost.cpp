/*
 * Gives the research engine read access to the simulation and the market, and lets it add plans.
 * scan copies its inputs on the calling thread, runs the scanner on the thread pool and hands back
 * one hit list per draft through a future watcher. The other methods read the live engine and
 * store directly, so they must run on the thread that owns those. Both scan and addPlan turn
 * drafts into plans through planFromDraft. A null engine or store yields an empty or negative
 * answer.
 */
#include "ui/main/simresearchhost.h"

#include "market/clock.h"
#include "market/marketstore.h"
#include "research/betsamples.h"
#include "sim/planscanner.h"
#include "sim/quoteindex.h"
#include "sim/simengine.h"

#include <QFutureWatcher>
#include <QtConcurrent>

namespace lumo {

namespace {

// Two minutes in milliseconds. The test needs more than this: a track updated exactly 120000 ms
// ago is not quiet yet.
constexpr qint64 kResultQuietMs = 120'000;
// A track last seen at minute 80 can count as finished, one at 79 can't.
constexpr double kFinishedMinute = 80;

using Hits = QList<QList<research::ResearchHit>>;

research::ResearchHit toResearchHit(const sim::ResearchHit& h)
{
    // Filled by position, so this order must follow the order in which research::ResearchHit takes
    // its values.
    return {h.m, h.side, h.line, h.price, h.ind, h.kick, h.live};
}

} // namespace

plan::Plan planFromDraft(const research::PlanDraft& draft)
{
    plan::Plan p;
    // An empty text or a maxPerMatch of 0 or less means "not given" and keeps the plan's default;
    // name, enabled and reverse are copied whatever they hold.
    if (!draft.id.isEmpty())
        p.id = draft.id;
    p.name = draft.name;
    p.enabled = draft.enabled;
    p.reverse = draft.reverse;
    if (!draft.mode.isEmpty())
        p.mode = draft.mode;
    if (!draft.market.isEmpty())
        p.market = draft.market;
    if (!draft.book.isEmpty())
        p.book = draft.book;
    if (!draft.side.isEmpty())
        p.side = draft.side;
    if (draft.maxPerMatch > 0)
        p.maxPerMatch = draft.maxPerMatch;
    // Reset in place, so conditions a default plan carries stay as entries but don't take part
    // unless the draft names them.
    for (plan::Condition& c : p.cond)
        c = plan::Condition();
    for (const research::RuleCondition& r : draft.conds) {
        plan::Condition c;
        c.on = true;
        c.hasMin = r.hasLo;
        c.hasMax = r.hasHi;
        c.min = r.lo;
        c.max = r.hi;
        p.cond.insert(r.k, c);
    }
    return p;
}

SimResearchHost::SimResearchHost(sim::SimEngine* engine, MarketStore* store)
    : m_engine(engine), m_store(store), m_context(std::make_unique<QObject>())
{
}

SimResearchHost::~SimResearchHost() = default;

void SimResearchHost::scan(const QList<research::PlanDraft>& plans, qint64 now, AcceptFilter accept, ScanDone done)
{
    if (!m_engine || !m_store) {
        // One empty list per plan, so the caller can index the answer by plan here too. It arrives
        // before scan returns.
        done(Hits(plans.size()));
        return;
    }
    // Everything the scans read, taken now: shared copies that the GUI
    // thread's later writes leave alone.
    std::shared_ptr<const MarketStore> market = m_store->cloneMarket();
    const sim::PreLines preLines = m_engine->preLines;
    const sim::PriceTracks priceTracks = m_engine->priceTracks;
    const sim::LiveTracks liveTracks = m_engine->liveTracks;
    // Read once, so all plans of the pass are judged against the same wall time.
    const qint64 wallMs = m_engine->wallClock ? m_engine->wallClock() : nowMs();
    QList<plan::Plan> simPlans;
    simPlans.reserve(plans.size());
    for (const research::PlanDraft& d : plans)
        simPlans << planFromDraft(d);

    auto* watcher = new QFutureWatcher<Hits>(m_context.get());
    // Connected before setFuture, so a pass that ends at once is not missed.
    QObject::connect(watcher, &QFutureWatcherBase::finished, m_context.get(), [watcher, done = std::move(done)] {
        // Deferred, because the watcher is still emitting the signal that runs this.
        watcher->deleteLater();
        done(watcher->result());
    });
    // The worker uses only what it captured by value and must not touch the host, which may be
    // gone by then. accept is called on the pool thread, so it must not rely on GUI-thread state.
    watcher->setFuture(QtConcurrent::run([=, accept = std::move(accept)] {
        // Sized ahead: slot n belongs to plan n, and a plan skipped below leaves its list empty
        // without shifting the others.
        Hits out(plans.size());
        const sim::QuoteIndex index(*market);
        sim::ScanSources sources;
        sources.index = &index;
        sources.preLines = &preLines;
        sources.priceTracks = &priceTracks;
        sources.liveTracks = &liveTracks;
        sources.wallMs = wallMs;
        sim::PlanScanner scanner(sources);
        for (qsizetype n = 0; n < simPlans.size(); ++n) {
            if (!simPlans[n].sideFitsMarket())
                continue;
            const sim::AcceptFilter filter = [&](const QString& text) { return accept(plans[n], text); };
            const sim::HitCallback hit = [&](const sim::ResearchHit& h) { out[n] << toResearchHit(h); };
            scanner.scan(simPlans[n], now, sim::PlanScanner::Kind::Research, &filter, &hit, nullptr, nullptr);
        }
        return out;
    }));
}

std::optional<QList<int>> SimResearchHost::result(const QString& match, qint64 now)
{
    // A match still in the live table has no final score yet.
    if (!m_engine || !m_store || m_store->liveStates.contains(match))
        return std::nullopt;
    const auto it = m_engine->liveTracks.constFind(match);
    if (it == m_engine->liveTracks.constEnd())
        return std::nullopt;
    const sim::LiveTrack& t = *it;
    // Over only when last seen near the end: the second half's period code
    // alone says nothing, a match may leave the live table at any minute.
    if (now - t.updatedMs <= kResultQuietMs || t.minute < kFinishedMinute || !t.htKnown)
        return std::nullopt;
    // Full-time goals first, then half-time, home before away in both. The last two are meaningful
    // because htKnown was checked.
    return QList<int> {t.home, t.away, t.htHome, t.htAway};
}

bool SimResearchHost::addPlan(const research::PlanDraft& draft)
{
    if (!m_engine)
        return false;
    QString letter;
    // Takes the first free letter: with A, B and D in use the new plan becomes C. With all 26
    // taken nothing is added.
    for (char c = 'A'; c <= 'Z' && letter.isEmpty(); ++c) {
        const QString id(QLatin1Char {c});
        if (std::none_of(m_engine->plans.cbegin(), m_engine->plans.cend(),
                         [&](const plan::Plan& p) { return p.id == id; }))
            letter = id;
    }
    if (letter.isEmpty())
        return false;
    plan::Plan p = planFromDraft(draft);
    // Set after the conversion, so it replaces any id the draft brought along.
    p.id = letter;
    m_engine->plans << p;
    m_engine->saveInBackground();
    // Called last, so a listener already finds the plan in the list.
    if (m_engine->onPlansChanged)
        m_engine->onPlansChanged(letter);
    return true;
}

QStringList SimResearchHost::allBooks() const
{
    return m_store ? m_store->allBooks : QStringList();
}

QString SimResearchHost::bookName(const QString& key) const
{
    return m_store ? m_store->bookLabels.value(key) : QString();
}

research::ResearchHost::SampleSource SimResearchHost::simSamples() const
{
    if (!m_engine)
        return {};
    // The bets are captured when the source is made, and the work of turning them into samples
    // waits until it is called.
    return [bets = m_engine->bets] { return research::simBetSamples(bets); };
}

} // namespace lumo
