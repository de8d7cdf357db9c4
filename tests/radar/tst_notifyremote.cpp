// Runs in a network namespace of its own (tests/support/netns.sh), where
// 192.0.2.1 sits on the loopback device and stands for a remote host.

#include "net/session.h"
#include "radar/notifier.h"
#include "support/oddscontrol.h"
#include "support/oddsserver.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QJsonArray>
#include <QNetworkInterface>
#include <QStandardPaths>
#include <QTest>

using namespace lumo;

class TestNotifyRemote : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void noPlainHttpToAnotherHost();

private:
    test::OddsServer m_server; // plain HTTP on every address of the namespace
};

void TestNotifyRemote::initTestCase()
{
    QVERIFY2(QNetworkInterface::allAddresses().contains(QHostAddress(QStringLiteral("192.0.2.1"))),
             "192.0.2.1 is not on this host: run this test through ctest (tests/support/netns.sh)");
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY2(m_server.start({QStringLiteral("--host"), QStringLiteral("0.0.0.0"), QStringLiteral("--account"),
                             QStringLiteral("alice:alice-pass-1")}),
             qPrintable(m_server.errorText()));
}

// The pushes carry the bot token and the mail password: a server named with
// plain HTTP on another host is asked over HTTPS, so this plain one hears nothing.
void TestNotifyRemote::noPlainHttpToAnotherHost()
{
    test::OddsControl control(m_server.baseUrl());
    QVERIFY(control.reset());
    Session remote(QStringLiteral("http://192.0.2.1:%1").arg(m_server.port()));
    remote.token = QStringLiteral("some-token");
    notify::Notifier n([&remote] { return &remote; });
    n.cfg.mailOn = true;
    n.cfg.mailUser = QStringLiteral("me@qq.com");
    n.cfg.mailPass = QStringLiteral("mail-secret");
    QString result = QStringLiteral("<none>");
    n.post(QStringLiteral("t"), QStringLiteral("x"), [&](const QString& error) { result = error; });
    QTRY_VERIFY_WITH_TIMEOUT(result != QStringLiteral("<none>"), 20000);
    QVERIFY2(!result.isEmpty(), "a push to a plain HTTP server on another host reported success");
    QCOMPARE(control.requests().size(), 0);
    QVERIFY(control.get(QStringLiteral("/_control/notify")).value(QStringLiteral("received")).toArray().isEmpty());
}

QTEST_GUILESS_MAIN(TestNotifyRemote)
#include "tst_notifyremote.moc"
