#pragma once

// A radar hub for the table-scan tests: its own history folder, a clock the
// test moves, and the pushes and sounds it makes recorded.

#include "market/clock.h"
#include "market/marketstore.h"
#include "radar/radarhub.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace lumo::test {

// Settings of this test process only, emptied before each test and removed
// at the end.
inline void useOwnSettings(const QString& name)
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("LuMo"));
    QCoreApplication::setApplicationName(
        QStringLiteral("LuMoTreVolQt-%1-%2").arg(name).arg(QCoreApplication::applicationPid()));
}
inline void clearSettings()
{
    QSettings().clear();
}
inline void removeSettings()
{
    QFile::remove(QSettings().fileName());
}

// tick() runs the table scans to the end.
struct Rig
{
    QTemporaryDir dir;
    MarketStore store;
    std::unique_ptr<RadarHub> hub;
    qint64 now = nowMs();
    QStringList sounds;
    QStringList pushes;

    Rig()
    {
        hub = std::make_unique<RadarHub>(&store, dir.path());
        hub->clock = [this] { return now; };
        hub->soundSink = [this](const QString& id) { sounds.append(id); };
        hub->pushHook = [this](const QString& title, const QString& text, const RadarHub::PushDone& done) {
            pushes.append(title + QLatin1Char('\n') + text);
            done({});
        };
        hub->load();
    }
    void setGroups(const QString& kind, const QVariantList& groups, const QVariantMap& kindKeys = {})
    {
        QVariantMap rule = hub->rule(kind);
        for (auto it = kindKeys.cbegin(); it != kindKeys.cend(); ++it)
            rule.insert(it.key(), it.value());
        rule.insert(QStringLiteral("groups"), groups);
        rule.insert(QStringLiteral("on"), true);
        hub->setRule(kind, rule);
    }
    // A radar second late enough that the table scans are due again.
    void tick()
    {
        now += 30000;
        hub->tick(now);
        QVERIFY(QTest::qWaitFor([this] { return !hub->tickPending() && !hub->scanning(); }, 20000));
    }
};

// The match in play in the given period (2: half-time).
inline void setLive(MarketStore& s, const QString& match, double period, qint64 now)
{
    LiveState live;
    live.values = {0, 0, period};
    live.minute = 30;
    live.stamp = now;
    s.liveStates.insert(match, live);
}

} // namespace lumo::test
