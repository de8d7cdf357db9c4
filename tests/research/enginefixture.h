#pragma once

// A scripted simulation for the research engine and helpers that run its
// background work to the end.

#include "research/researcher.h"
#include "research/researchhost.h"
#include "research/researchio.h"
#include "research/storequeue.h"
#include "researchfixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace lumo::test {

inline QString segmentOf(const research::PlanDraft& p)
{
    return p.mode + "|" + p.market + "|" + p.book + "|" + p.side;
}

class FakeHost : public research::ResearchHost
{
public:
    QList<research::PlanDraft> scans;
    QMap<QString, QList<research::ResearchHit>> hits; // by "mode|market|book|side"
    QMap<QString, QList<int>> finished;
    QList<research::PlanDraft> added;
    int planRoom = 26;
    QStringList books;
    QMap<QString, QString> names;
    QList<research::Sample> sims;
    QSet<QString> jc;
    int delivered = 0; // hits handed to the engine

    // Answers at once, unless `deferred`: then the pass waits in `waiting`.
    bool deferred = false;
    QList<std::function<void()>> waiting;

    void scan(const QList<research::PlanDraft>& plans, qint64, AcceptFilter accept, ScanDone done) override
    {
        QList<QList<research::ResearchHit>> out;
        for (const research::PlanDraft& plan : plans) {
            scans << plan;
            QList<research::ResearchHit>& taken = out.emplace_back();
            for (const research::ResearchHit& h : hits.value(segmentOf(plan)))
                if (accept(plan, h.m + "|" + plan.market + "|" + plan.book + "|" + plan.side)) {
                    ++delivered;
                    taken << h;
                }
        }
        if (deferred)
            waiting << [done, out] { done(out); };
        else
            done(out);
    }
    std::optional<QList<int>> result(const QString& match, qint64) override
    {
        if (!finished.contains(match))
            return std::nullopt;
        return finished.value(match);
    }
    bool addPlan(const research::PlanDraft& plan) override
    {
        if (added.size() >= planRoom)
            return false;
        added << plan;
        return true;
    }
    QStringList allBooks() const override { return books; }
    QString bookName(const QString& key) const override { return names.value(key); }
    SampleSource simSamples() const override
    {
        return [sims = sims] { return sims; };
    }
    QSet<QString> jcMatches() const override { return jc; }
};

inline const QString kServerKey = QString(64, 'b');

inline QJsonObject keyReply(const QString& login = "tester")
{
    return {{"key", kServerKey}, {"login", login}};
}

// Runs queued store jobs and their deliveries until no delivery posts another job.
inline void settle()
{
    research::StoreQueue& queue = research::StoreQueue::instance();
    for (quint64 before = 0; before != queue.posted();) {
        before = queue.posted();
        queue.waitIdle();
        QCoreApplication::sendPostedEvents();
    }
}

// The outcome of a key delivery, once the engine has used it.
inline QString unlock(research::Researcher& r, const QString& password = "secret", const QString& login = "tester")
{
    QString outcome = "(no answer)";
    r.setKey(keyReply(login), password, [&](const QString& e) { outcome = e; });
    settle();
    return outcome;
}

// Ticks the engine (one simulated second apart) until its mining run is collected.
inline bool finishRun(research::Researcher& r, qint64& t, int waitMs = 120'000)
{
    QElapsedTimer clock;
    clock.start();
    while (r.isMining() && clock.elapsed() < waitMs) {
        QThread::msleep(5);
        t += 1000;
        r.tick(t);
        settle();
    }
    return !r.isMining();
}

inline QString progressOf(const research::Researcher& r)
{
    return r.status().value("progress").toString();
}

inline QStringList sealedFiles(const QString& dir)
{
    return QDir(dir).entryList({"*.lmv"}, QDir::Files);
}

} // namespace lumo::test
