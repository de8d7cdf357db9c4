/*
 * Checks CredentialStore against a live keyring reached through libsecret. The tests go through
 * save, load and remove, and itemByTarget reads the keyring directly to confirm what was really
 * stored. All of them share one keyring for the life of the process, so each test uses logins of
 * its own. initTestCase has to pass first: it proves that the sandbox is set and that the store
 * works, and QtTest skips the other tests when it fails.
 */
#include "net/credentialstore.h"

#include <QTest>

#include <libsecret/secret.h>

using namespace lumo;

namespace {

// What another program sees in the keyring: items found by their target name.
std::optional<QByteArray> itemByTarget(const QString& target)
{
    // With DONT_MATCH_NAME the lookup compares only the target attribute, so the item is found
    // whatever schema name it was saved under.
    static const SecretSchema byTarget = {
        "any", SECRET_SCHEMA_DONT_MATCH_NAME,
        {{"target", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    GError* error = nullptr;
    // The attributes are name and value pairs ended by a null pointer. The temporary from toUtf8
    // lives until this full expression ends, which covers the whole synchronous call.
    SecretValue* value = secret_password_lookup_binary_sync(&byTarget, nullptr, &error, "target",
                                                            target.toUtf8().constData(), nullptr);
    // A failed lookup also leaves value null, so an error and a missing item both come back as
    // nullopt.
    if (error)
        g_error_free(error);
    if (!value)
        return std::nullopt;
    gsize length = 0;
    // The bytes belong to value, so they are copied before the unref. Passing the length keeps any
    // zero bytes inside the secret.
    const gchar* bytes = secret_value_get(value, &length);
    QByteArray out(bytes, qsizetype(length));
    secret_value_unref(value);
    return out;
}

} // namespace

// The real secret store: a gnome-keyring daemon that with-keyring.sh starts
// in a private D-Bus session for this process alone.
class TestKeyringCredentialStore : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void saveLoadOverwriteRemove();
    void passwords_data();
    void passwords();
    void itemIsNamedAfterTheLogin();
    void loginsAreExact();
    void memoryModeLeavesTheKeyringAlone();
};

void TestKeyringCredentialStore::initTestCase()
{
    // Never write test items into a developer's own keyring.
    QVERIFY2(qEnvironmentVariableIsSet("LUMO_KEYRING_SANDBOX"), "run this test through tests/net/with-keyring.sh");
    // In memory mode the tests below would never reach the keyring.
    QVERIFY(!CredentialStore::disabled());
    QVERIFY2(CredentialStore::save(QStringLiteral("probe"), QStringLiteral("x")),
             "the secret store refused to save: the keyring daemon is not usable");
    QVERIFY(CredentialStore::remove(QStringLiteral("probe")));
}

void TestKeyringCredentialStore::saveLoadOverwriteRemove()
{
    const QString login = QStringLiteral("alice");
    QString out = QStringLiteral("untouched");
    // A failed load must return false and leave the caller's string as it was.
    QVERIFY(!CredentialStore::load(login, out));
    QCOMPARE(out, QStringLiteral("untouched"));
    QVERIFY(!CredentialStore::remove(login)); // nothing to delete

    QVERIFY(CredentialStore::save(login, QStringLiteral("first")));
    QVERIFY(CredentialStore::load(login, out));
    QCOMPARE(out, QStringLiteral("first"));
    QVERIFY(CredentialStore::save(login, QStringLiteral("second")));
    QVERIFY(CredentialStore::load(login, out));
    QCOMPARE(out, QStringLiteral("second"));

    QVERIFY(CredentialStore::remove(login));
    out = QStringLiteral("untouched");
    QVERIFY(!CredentialStore::load(login, out));
    QCOMPARE(out, QStringLiteral("untouched"));
    // Removing a missing login is false here, while memory mode answers true.
    QVERIFY(!CredentialStore::remove(login));
}

void TestKeyringCredentialStore::passwords_data()
{
    QTest::addColumn<QString>("password");
    QTest::newRow("empty") << QString();
    QTest::newRow("blanks around") << QStringLiteral("  pass  ");
    QTest::newRow("wide characters") << QStringLiteral("密码🔑é");
    // The explicit length 3 keeps a, NUL and b; without it the string would end at the NUL.
    QTest::newRow("embedded nul") << QString::fromUtf16(u"a\0b", 3);
    QTest::newRow("long") << QString(4000, QLatin1Char('k'));
}

void TestKeyringCredentialStore::passwords()
{
    QFETCH(QString, password);
    QVERIFY(CredentialStore::save(QStringLiteral("bob"), password));
    // A value that no row uses shows that load really writes, even when the saved password is
    // empty.
    QString out = QStringLiteral("stale");
    QVERIFY(CredentialStore::load(QStringLiteral("bob"), out));
    QCOMPARE(out, password);
}

void TestKeyringCredentialStore::itemIsNamedAfterTheLogin()
{
    QVERIFY(CredentialStore::save(QStringLiteral("Carol Smith"), QStringLiteral("s3cret")));
    QCOMPARE(itemByTarget(QStringLiteral("LuMoTreVolQt/Carol Smith")).value_or("<none>"), QByteArray("s3cret"));
    QVERIFY(CredentialStore::remove(QStringLiteral("Carol Smith")));
    QVERIFY(!itemByTarget(QStringLiteral("LuMoTreVolQt/Carol Smith")));
}

void TestKeyringCredentialStore::loginsAreExact()
{
    // These differ only by case, a leading blank, a suffix after a slash, or script, so any
    // folding or trimming would make two of them share an item.
    const QStringList logins{QStringLiteral("dan"), QStringLiteral("Dan"), QStringLiteral(" dan"), QStringLiteral("dan/x"),
                             QStringLiteral("丹")};
    for (const QString& login : logins)
        QVERIFY(CredentialStore::save(login, QStringLiteral("pw:") + login));
    // Loading starts only after every save, so a login that overwrote another's item is caught by
    // the wrong password.
    for (const QString& login : logins) {
        QString out;
        QVERIFY(CredentialStore::load(login, out));
        QCOMPARE(out, QStringLiteral("pw:") + login);
    }
    QVERIFY(CredentialStore::remove(QStringLiteral("Dan")));
    QString out;
    QVERIFY(CredentialStore::load(QStringLiteral("dan"), out));
    QVERIFY(!CredentialStore::load(QStringLiteral("Dan"), out));
}

void TestKeyringCredentialStore::memoryModeLeavesTheKeyringAlone()
{
    QVERIFY(CredentialStore::save(QStringLiteral("erin"), QStringLiteral("in keyring")));
    // An empty value is enough to switch to memory mode, and the switch takes effect for the very
    // next call.
    qputenv("LUMO_CREDS_DISABLE", "");
    QString out = QStringLiteral("untouched");
    QVERIFY(!CredentialStore::load(QStringLiteral("erin"), out)); // not read
    QCOMPARE(out, QStringLiteral("untouched"));
    QVERIFY(CredentialStore::save(QStringLiteral("erin"), QStringLiteral("in memory")));
    QVERIFY(CredentialStore::save(QStringLiteral("fay"), QStringLiteral("in memory")));
    QVERIFY(CredentialStore::remove(QStringLiteral("erin")));
    // Back to the keyring, where erin must still have the first password and fay must be unknown.
    qunsetenv("LUMO_CREDS_DISABLE");

    QVERIFY(CredentialStore::load(QStringLiteral("erin"), out)); // neither overwritten nor deleted
    QCOMPARE(out, QStringLiteral("in keyring"));
    QVERIFY(!CredentialStore::load(QStringLiteral("fay"), out)); // not written
}

QTEST_GUILESS_MAIN(TestKeyringCredentialStore)
#include "keyring_credentialstore.moc"
