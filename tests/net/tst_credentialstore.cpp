/*
 * Tests the memory mode of CredentialStore, and its refusals when the secret store cannot be
 * reached. The LUMO_CREDS_DISABLE variable selects the mode, and the environment and the saved
 * passwords are shared by the whole process. initTestCase therefore breaks the D-Bus address and
 * turns memory mode on, and each test that unsets the variable must set it again before it ends.
 */
#include "net/credentialstore.h"

#include <QTest>

using namespace lumo;

// Memory mode. The process has no D-Bus session here, so any use of the
// secret store would fail: what works below works without it.
class TestCredentialStore : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void switchIsReadOnEveryCall();
    void saveLoadRemove();
    void passwords_data();
    void passwords();
    void loginsAreExact();
    void refusedStoreCountsAsNothingSaved();
};

void TestCredentialStore::initTestCase()
{
    // No socket exists at this path, so a connection attempt fails even on a desktop with a
    // running keyring.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/lumo-test-bus");
    qputenv("LUMO_CREDS_DISABLE", ""); // an empty value counts
}

void TestCredentialStore::switchIsReadOnEveryCall()
{
    QVERIFY(CredentialStore::disabled());
    qunsetenv("LUMO_CREDS_DISABLE");
    QVERIFY(!CredentialStore::disabled());
    // Even "0" turns memory mode on, because only the presence of the variable counts, not its
    // value.
    qputenv("LUMO_CREDS_DISABLE", "0");
    QVERIFY(CredentialStore::disabled());
    // Leaves memory mode on for the tests that follow.
    qputenv("LUMO_CREDS_DISABLE", "");
    QVERIFY(CredentialStore::disabled());
}

void TestCredentialStore::saveLoadRemove()
{
    QString out = QStringLiteral("untouched");
    QVERIFY(!CredentialStore::load(QStringLiteral("dora"), out));
    // A miss must not touch the caller's string.
    QCOMPARE(out, QStringLiteral("untouched"));

    QVERIFY(CredentialStore::save(QStringLiteral("dora"), QStringLiteral("first")));
    QVERIFY(CredentialStore::load(QStringLiteral("dora"), out));
    QCOMPARE(out, QStringLiteral("first"));
    QVERIFY(CredentialStore::save(QStringLiteral("dora"), QStringLiteral("second")));
    QVERIFY(CredentialStore::load(QStringLiteral("dora"), out));
    QCOMPARE(out, QStringLiteral("second"));

    QVERIFY(CredentialStore::remove(QStringLiteral("dora")));
    out = QStringLiteral("untouched");
    QVERIFY(!CredentialStore::load(QStringLiteral("dora"), out));
    QCOMPARE(out, QStringLiteral("untouched"));
    QVERIFY(CredentialStore::remove(QStringLiteral("dora"))); // nothing saved: still true in memory
}

void TestCredentialStore::passwords_data()
{
    QTest::addColumn<QString>("password");
    // An empty password is a saved value like others: load must return true and overwrite "stale".
    QTest::newRow("empty") << QString();
    QTest::newRow("blanks around") << QStringLiteral("  pass  ");
    QTest::newRow("wide characters") << QStringLiteral("密码🔑é");
    QTest::newRow("embedded nul") << QString::fromUtf16(u"a\0b", 3);
}

void TestCredentialStore::passwords()
{
    QFETCH(QString, password);
    QVERIFY(CredentialStore::save(QStringLiteral("eve"), password));
    QString out = QStringLiteral("stale");
    QVERIFY(CredentialStore::load(QStringLiteral("eve"), out));
    QCOMPARE(out, password);
}

void TestCredentialStore::loginsAreExact()
{
    // Near-identical names that would collide if the login were trimmed, case-folded or cut at the
    // slash.
    const QStringList logins{QStringLiteral("frank"), QStringLiteral("Frank"), QStringLiteral(" frank"), QStringLiteral("frank/x")};
    for (const QString& login : logins)
        QVERIFY(CredentialStore::save(login, QStringLiteral("pw:") + login));
    for (const QString& login : logins) {
        QString out;
        QVERIFY(CredentialStore::load(login, out));
        QCOMPARE(out, QStringLiteral("pw:") + login);
    }
}

void TestCredentialStore::refusedStoreCountsAsNothingSaved()
{
    // Without the switch the secret store is asked, and with no D-Bus it refuses.
    QVERIFY(CredentialStore::save(QStringLiteral("gina"), QStringLiteral("in memory")));
    qunsetenv("LUMO_CREDS_DISABLE");
    QString out = QStringLiteral("untouched");
    // The password in memory is not used as a fallback while the switch is off.
    QVERIFY(!CredentialStore::load(QStringLiteral("gina"), out));
    QCOMPARE(out, QStringLiteral("untouched"));
    QVERIFY(!CredentialStore::save(QStringLiteral("gina"), QStringLiteral("x")));
    QVERIFY(!CredentialStore::remove(QStringLiteral("gina")));
    qputenv("LUMO_CREDS_DISABLE", "");
    QVERIFY(CredentialStore::load(QStringLiteral("gina"), out));
    // Neither the refused save of "x" nor the refused remove touched the entry in memory.
    QCOMPARE(out, QStringLiteral("in memory"));
}

QTEST_GUILESS_MAIN(TestCredentialStore)
#include "tst_credentialstore.moc"
