#pragma once

// A loaded hub on a small store, for the tests of the journal radars: the
// hub's clock stands still at the real time the rig was made (the store
// trusts item times only near its own clock), and the sounds, pushes and
// history rows it hands out are recorded.

#include "market/marketstore.h"
#include "market/numtext.h"
#include "radar/radarhub.h"
#include "support/radarhistorystub.h"
#include "support/storefixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

#include <memory>

namespace lumo::test {

inline const QString rigMatch = QStringLiteral("05-01 Alder v Brook");
inline const QString rigLeague = QStringLiteral("英超");

// `base` with these keys set over it.
inline QVariantMap overlaid(QVariantMap base, const QVariantMap& keys)
{
    for (auto it = keys.cbegin(); it != keys.cend(); ++it)
        base.insert(it.key(), it.value());
    return base;
}

// Per-process settings in test mode, so that the hub's load reads nothing real.
inline void useTestSettings(const char* name)
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("LuMo"));
    QCoreApplication::setApplicationName(
        QStringLiteral("LuMoTreVolQt-%1-%2").arg(QLatin1String(name)).arg(QCoreApplication::applicationPid()));
    QSettings().clear();
}

class HistoryLog : public RadarHistoryStub
{
public:
    struct Row
    {
        QString kind;
        QJsonObject hit;
        radarrec::RadarMatchInfo info;
    };
    QList<Row> added;

    void add(const QString& kind, const QJsonObject& hit, const radarrec::RadarMatchInfo& info) override
    {
        added.append({kind, hit, info});
    }
};

struct MovesRig
{
    const qint64 now = nowMs();
    MarketStore store;
    RadarHub hub{&store, QDir::tempPath()};
    HistoryLog* history = nullptr;
    QStringList sounds;
    QStringList pushes; // title, a line feed, then the text

    MovesRig()
    {
        addMeta(store, rigMatch, now / 1000 + 3600, rigLeague);
        auto log = std::make_unique<HistoryLog>();
        history = log.get();
        hub.setHistoryStore(std::move(log));
        hub.clock = [t = now] { return t; };
        hub.soundSink = [this](const QString& id) { sounds << id; };
        hub.pushHook = [this](const QString& title, const QString& text, const RadarHub::PushDone& done) {
            pushes << title + QLatin1Char('\n') + text;
            done(QString());
        };
        hub.load();
    }

    // Switches the kind on with these keys over its loaded rule.
    void rule(const QString& kind, const QVariantMap& keys)
    {
        QVariantMap r = overlaid(hub.rule(kind), keys);
        r.insert(QStringLiteral("on"), true);
        hub.setRule(kind, r);
    }

    // A quote with these recorded updates (oldest first), as the store would
    // hold it after them; its line and prices are those of the last one.
    void seed(const QString& market, const QString& book, const QList<PricePoint>& points,
              const QList<PricePoint>& trail = {})
    {
        const PricePoint& last = points.last();
        Quote q = item(rigMatch, market, book, last.line, last.prices);
        q.history = points;
        q.lineTrail = trail;
        q.changedAt = last.time;
        const QChar bar = QLatin1Char('|');
        if (market.endsWith(QLatin1String("_all")))
            store.allQuotes.insert(rigMatch + bar + market + bar + book + bar + numText(last.line), q);
        else
            store.quotes.insert(rigMatch + bar + market + bar + book, q);
    }

    // One feed item through the store, stamped `at` (default: now).
    void update(const QString& market, const QString& book, double line, const QList<double>& prices,
                qint64 at = 0)
    {
        Quote q = item(rigMatch, market, book, line, prices);
        q.time = at != 0 ? at : now;
        store.applyDelta(q, true);
    }

    // One tick, and the slices a burst of rows takes.
    void tick()
    {
        hub.tick(now);
        if (!QTest::qWaitFor([this] { return !hub.tickPending(); }, 20000))
            QFAIL("the tick's rows were not worked through");
    }
};

} // namespace lumo::test
