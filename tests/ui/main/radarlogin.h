#pragma once

// Set-up of the tests that log a real main window in to the local odds
// server and wait for its radar to run.

#include "net/appcontroller.h"
#include "support/oddsserver.h"
#include "ui/main/mainwindow.h"

#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace lumo::test {

inline const QString kRadarUser = QStringLiteral("alice");
inline const QString kRadarPass = QStringLiteral("alice-pass-1");

// Test-mode paths, settings of the test's own name, the data folder inside
// `data`, no desktop keyring; then the server with one account and a small
// market. An empty text is success.
inline QString startRadarServer(const QString& testName, const QTemporaryDir& data, OddsServer& server,
                                int matches, int books, int ratePerSecond)
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("LuMoTests"));
    QCoreApplication::setApplicationName(testName);
    qputenv("LUMO_CREDS_DISABLE", "1");
    if (!data.isValid())
        return QStringLiteral("no temporary folder");
    qputenv("LUMO_TEST_DATA_DIR", QFile::encodeName(data.filePath(QStringLiteral("data"))));
    if (!server.start({QStringLiteral("--account"), kRadarUser + QLatin1Char(':') + kRadarPass,
                       QStringLiteral("--matches"), QString::number(matches), QStringLiteral("--books"),
                       QString::number(books), QStringLiteral("--rate"), QString::number(ratePerSecond)}))
        return server.errorText();
    return {};
}

// Logs in and waits until the login is complete: a session and a running
// radar timer.
inline bool logInUntilRadarRuns(AppController& controller, MainWindow& window, const OddsServer& server)
{
    controller.servers = {server.baseUrl()};
    controller.login(kRadarUser, kRadarPass, false);
    return QTest::qWaitFor(
        [&] {
            auto* timer = window.findChild<QTimer*>(QStringLiteral("radarTimer"));
            return timer && timer->isActive() && controller.session;
        },
        15000);
}

} // namespace lumo::test
