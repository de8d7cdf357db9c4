/*
 * Saves, reads and migrates the notification settings against a real keyring, checking that the
 * secrets end up there and the other fields in QSettings. The tests look past loadCfg() at both
 * stores: stored() gives the raw settings bytes and secret() a single keyring entry. Both stores
 * are emptied before each test, so none depends on what another left behind.
 */
#include "net/credentialstore.h"
#include "radar/notifier.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

using namespace lumo;
using namespace lumo::notify;

namespace {

QByteArray stored()
{
    return QSettings().value(QStringLiteral("notify_cfg")).toByteArray();
}

// The marker makes a missing entry differ from one that holds an empty string.
QString secret(const QString& entry)
{
    QString value;
    return CredentialStore::load(entry, value) ? value : QStringLiteral("<none>");
}

} // namespace

// The push secrets in a real gnome-keyring daemon that with-keyring.sh
// starts in a private D-Bus session for this process alone.
class TestKeyringNotify : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void saveAndLoad();
    void olderSettingsMove();
};

void TestKeyringNotify::initTestCase()
{
    // Has to come first: init() deletes the two entries, which outside the sandbox could be the
    // user's own. When initTestCase fails, Qt Test runs neither init() nor the tests.
    QVERIFY2(qEnvironmentVariableIsSet("LUMO_KEYRING_SANDBOX"), "run this test through tests/net/with-keyring.sh");
    QVERIFY(!CredentialStore::disabled());
    QStandardPaths::setTestModeEnabled(true);
    // Both names must be set before the first QSettings(), which picks its storage by them.
    QCoreApplication::setOrganizationName(QStringLiteral("LuMo"));
    QCoreApplication::setApplicationName(QStringLiteral("LuMoTreVolQt-keyring-notify"));
}

void TestKeyringNotify::init()
{
    QSettings().clear();
    CredentialStore::remove(tokenEntry);
    CredentialStore::remove(passEntry);
}

void TestKeyringNotify::saveAndLoad()
{
    Cfg c;
    c.tgOn = true;
    c.tgToken = QStringLiteral("123:secret-token");
    c.tgChats = QStringLiteral("42");
    // The outer spaces are part of the password and must come back untrimmed.
    c.mailPass = QStringLiteral(" mail pass ");
    QString error;
    QVERIFY2(saveCfg(c, error), qPrintable(error));
    // Searches for the password without its outer spaces, so a trimmed copy in the settings would
    // be found too.
    QVERIFY(!stored().contains("secret-token") && !stored().contains("mail pass"));
    QCOMPARE(secret(tokenEntry), c.tgToken);
    QCOMPARE(secret(passEntry), c.mailPass);
    const Cfg back = loadCfg();
    QCOMPARE(back.tgToken, c.tgToken);
    QCOMPARE(back.mailPass, c.mailPass);
    QCOMPARE(back.tgChats, c.tgChats);

    // A cleared secret leaves the keyring.
    c.mailPass.clear();
    QVERIFY(saveCfg(c, error));
    QCOMPARE(secret(passEntry), QStringLiteral("<none>"));
    QCOMPARE(loadCfg().mailPass, QString());
}

void TestKeyringNotify::olderSettingsMove()
{
    // Builds the older form, with both secrets in plain text inside the settings JSON; the
    // remaining keys have their defaults.
    QJsonObject old = Cfg().toJson();
    old.insert(QStringLiteral("tgChats"), QStringLiteral("7"));
    old.insert(QStringLiteral("tgToken"), QStringLiteral("old-token"));
    old.insert(QStringLiteral("mailPass"), QStringLiteral("old-pass"));
    QSettings().setValue(QStringLiteral("notify_cfg"), QJsonDocument(old).toJson(QJsonDocument::Compact));
    // This one load also does the move: it returns the secrets, stores them in the keyring and
    // writes the settings back without them.
    const Cfg read = loadCfg();
    QCOMPARE(read.tgToken, QStringLiteral("old-token"));
    QCOMPARE(read.mailPass, QStringLiteral("old-pass"));
    QCOMPARE(secret(tokenEntry), QStringLiteral("old-token"));
    QCOMPARE(secret(passEntry), QStringLiteral("old-pass"));
    QVERIFY(!stored().contains("old-token") && !stored().contains("old-pass"));
    // The rewrite must keep the fields that are not secret.
    QCOMPARE(QJsonDocument::fromJson(stored()).object().value("tgChats").toString(), QStringLiteral("7"));
    // And the next start reads them from the keyring.
    const Cfg again = loadCfg();
    QCOMPARE(again.tgToken, QStringLiteral("old-token"));
    QCOMPARE(again.mailPass, QStringLiteral("old-pass"));
}

QTEST_GUILESS_MAIN(TestKeyringNotify)
#include "keyring_notify.moc"
