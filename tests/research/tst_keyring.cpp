/*
 * Runs Vault::resolveDataKey against folders in many conditions and checks the key, error and note
 * it returns together with what it leaves on disk. The table-driven states test builds a folder,
 * records its bytes, resolves once, and then resolves again to see that the outcome has settled. A
 * fixed keyring pins the stored format, and the remaining tests cover file permissions, folders
 * with other content and a failed write. Each test works in its own temporary directory, so the
 * tests share nothing but the constants and helpers at the top.
 */
#include "research/vault.h"
#include "support/filesizelimit.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace lumo::research;

namespace {

// Two valid keys that differ, so moving from kServer1 to kServer2 plays a server whose key has
// changed.
const QString kServer1 = QString(64, '1');
const QString kServer2 = QString(64, '2');

// The messages below are compared in full with what resolveDataKey returns, so a change of wording
// there must be repeated here.
const QString kOwnerError = "这个目录里的数据属于另一个软件账号，当前账号不能读取（数据没有被改动）。请换回原账号登录，"
                            "或在“数据位置”里换一个目录。";
const QString kLockedError = "历史数据的保护钥匙和当前服务器对不上（服务器可能搬过家或重装过）。请用账号密码重新登录一次"
                             "（不要用保存的自动登录），即可解锁。";
const QString kKeyringLost = "这个目录里的钥匙文件（keyring.json）丢失或损坏，已有的数据打不开；为了不让它们作废，"
                             "没有换新钥匙，数据也没有被改动。请放回原来的 keyring.json，或在“数据位置”里换一个目录。";
const QString kWriteFailed = "无法写入这个目录里的钥匙文件（keyring.json），请检查目录是否可写。";
const QString kForeignFolder = "这个目录里已有别的文件，不是本机研究数据目录；为了不动到这些文件，请在“数据位置”里换一个空目录。";
const QString kUpgradeNote = "已把旧数据升级为新的保护方式";
const QString kServerChangedNote = "服务器钥匙变过了，已用账号密码解锁历史数据，并换上了新钥匙";

// Written by tests/research/make_golden.py: login "Alice", password "pw-1",
// server key "5e" x 32, data key "c3" x 32.
const QByteArray kGoldenKeyring =
    R"({"v":2,"owner":"3713c2c0df6b344f","srv":"TE1WMQAAAAAAAAAAAAAAAAAAAAASRsHH2WMkm7D6lcbb7KGOkXskbnhjPLSUXou4S+hJuAPdRkfabur77LiGheYdU060qRTEqWCYo+Q=","pwd":{"salt":"00112233445566778899aabbccddeeff","it":30000,"blob":"TE1WMQEBAQEBAQEBAQEBAQEBAQEG3YR7s1OCkYCurkYmfmpXAL7AMXqG4vPtFKyEVrh2W8AO7+q0EX6Z56vQfppnnTQhDq2mcmhPe6Y="}})";

// The marker keeps a missing file apart from an empty one, so before-and-after comparisons also
// notice when a file appears or disappears.
QByteArray bytesOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// QVERIFY and QCOMPARE leave just this helper when they fail. The test is marked as failed, but
// the calling function carries on.
void put(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// An empty list is content enough: what matters to these tests is which key the file was written
// under.
void sealInto(const QString& path, const QString& key)
{
    Vault v;
    QVERIFY(v.deriveKeys(key));
    QVERIFY(v.writeFile(path, "[]"));
}

// A missing or malformed keyring gives an empty object, so later field checks fail in the ordinary
// way instead of crashing.
QJsonObject keyringOf(const QString& dir)
{
    return QJsonDocument::fromJson(bytesOf(dir + "/keyring.json")).object();
}

// Checks the form alone, 64 lowercase hex digits or 32 bytes. That a key is really new has to be
// shown by comparing it with the earlier one.
bool isRandomKey(const QString& key)
{
    return QRegularExpression("^[0-9a-f]{64}$").match(key).hasMatch();
}

} // namespace

class TestKeyring : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void states_data();
    void states();
    void goldenKeyring_data();
    void goldenKeyring();
    void ownerOnlyFiles();
    void foreignFolderIsRefused();
    void failedFirstWriteGivesNoKey();
};

void TestKeyring::states_data()
{
    // The setup names are matched by prefix, suffix and substring in states(), so a new name must
    // be checked against those tests. For example, "damaged+data" starts from a real keyring
    // because of its ending, while plain "damaged" starts from an empty folder.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("key");   // "new", "setup" (the key of the setup), "server", "none"
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("note");
    QTest::addColumn<QString>("keyring"); // "written", "unchanged", "absent"

    const QString none;
    QTest::newRow("fresh folder") << "empty" << kServer1 << "alice" << "pw" << "new" << none << none << "written";
    // Without a password the keyring is still written, but without a "pwd" entry, so the server
    // key is the one way to open it.
    QTest::newRow("fresh folder, no password") << "empty" << kServer1 << "alice" << "" << "new" << none << none
                                               << "written";
    // Old files were sealed directly with the server key. That key therefore becomes the data key,
    // as a random one would leave them unreadable.
    QTest::newRow("files from before keyrings") << "legacy" << kServer1 << "alice" << "pw" << "server" << none
                                                << kUpgradeNote << "written";
    // Old files in the backup folder count too: a new random key would make the backups useless.
    QTest::newRow("such files only in the backup") << "legacy-backup" << kServer1 << "alice" << "" << "server"
                                                   << none << kUpgradeNote << "written";
    // The server key does not open these files, so some other key must exist. Writing a keyring
    // with a new key would hide that loss, hence no file may appear.
    QTest::newRow("no keyring, files of another key") << "foreign-files" << kServer1 << "alice" << "pw" << "none"
                                                      << kKeyringLost << none << "absent";
    // The login is compared without regard to case or surrounding spaces.
    QTest::newRow("same account, other spelling") << "keyring" << kServer1 << " ALICE " << "pw" << "setup" << none
                                                  << none << "unchanged";
    // The server key opens the keyring, and the password given here is used to add the entry that
    // was missing. The data key stays the same while the file changes.
    QTest::newRow("password entry added") << "keyring-nopwd" << kServer1 << "alice" << "pw" << "setup" << none
                                          << none << "written";
    // The new password cannot open the old entry and does not need to, as the server key already
    // has. The entry is then sealed again under the new password.
    QTest::newRow("password entry replaced") << "keyring" << kServer1 << "alice" << "new-pw" << "setup" << none
                                             << none << "written";
    // The server key alone would open this keyring, so the refusal rests on the owner field.
    QTest::newRow("another owner") << "keyring" << kServer1 << "bob" << "pw" << "none" << kOwnerError << none
                                   << "unchanged";
    QTest::newRow("no owner in the keyring") << "no-owner" << kServer1 << "alice" << "pw" << "none" << kOwnerError
                                             << none << "unchanged";
    // The server entry no longer opens, but the password entry yields the same data key, which is
    // then sealed for the new server key.
    QTest::newRow("server key changed, password opens") << "keyring" << kServer2 << "alice" << "pw" << "setup"
                                                        << none << kServerChangedNote << "written";
    QTest::newRow("server key changed, no password") << "keyring" << kServer2 << "alice" << "" << "none"
                                                     << kLockedError << none << "unchanged";
    QTest::newRow("server key changed, wrong password") << "keyring" << kServer2 << "alice" << "nope" << "none"
                                                        << kLockedError << none << "unchanged";
    // With data present, a replacement key would orphan it, so even a damaged keyring is kept byte
    // for byte.
    QTest::newRow("damaged keyring over data") << "damaged+data" << kServer1 << "alice" << "pw" << "none"
                                               << kKeyringLost << none << "unchanged";
    QTest::newRow("empty keyring object over data") << "empty-object+data" << kServer1 << "alice" << "pw" << "none"
                                                    << kKeyringLost << none << "unchanged";
    // No data depends on the lost key here, so the damaged file may be replaced.
    QTest::newRow("damaged keyring, no data") << "damaged" << kServer1 << "alice" << "pw" << "new" << none << none
                                              << "written";
    // The temporary file is a complete keyring, so its key is recovered and put back under the
    // proper name.
    QTest::newRow("keyring missing, temporary left") << "missing+temp" << kServer1 << "alice" << "" << "setup"
                                                     << none << none << "written";
    // Recovery and the server change meet in this row: the temporary copy has to be found first
    // and then opened with the password.
    QTest::newRow("keyring damaged, temporary left") << "damaged+temp" << kServer2 << "alice" << "pw" << "setup"
                                                     << none << kServerChangedNote << "written";
}

void TestKeyring::states()
{
    QFETCH(QString, setup);
    QFETCH(QString, server);
    QFETCH(QString, login);
    QFETCH(QString, password);
    QFETCH(QString, key);
    QFETCH(QString, error);
    QFETCH(QString, note);
    QFETCH(QString, keyring);

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString dir = tmp.path() + "/ai";
    const QString keyringPath = dir + "/keyring.json";
    QString setupKey;
    // These setups begin with a real keyring and one data file under its key, and are then spoiled
    // further down. The others begin with an empty folder.
    if (setup.startsWith("keyring") || setup.contains("temp") || setup.endsWith("+data") || setup == "no-owner") {
        // The setup always uses the first server key and "alice", so a row that names something
        // else tests a change made after the store was created.
        const DataKeyResult first =
            Vault::resolveDataKey(dir, kServer1, "alice", setup == "keyring-nopwd" ? "" : "pw");
        QVERIFY(first.error.isEmpty());
        setupKey = first.key;
        sealInto(dir + "/s-1-1.lmv", setupKey);
    } else {
        QVERIFY(QDir().mkpath(dir));
    }
    if (setup == "legacy")
        sealInto(dir + "/d-20240301-17000.lmv", kServer1);
    if (setup == "legacy-backup") {
        QVERIFY(QDir().mkpath(dir + "/backup"));
        sealInto(dir + "/backup/1700000000000-s-1-2.lmv", kServer1);
    }
    // This key is neither the server key nor one that was ever issued for the folder.
    if (setup == "foreign-files")
        sealInto(dir + "/s-1-1.lmv", QString(64, 'f'));
    // Cut off in the middle of the object, so it does not parse as JSON.
    if (setup == "damaged+data" || setup == "damaged")
        put(keyringPath, "{\"v\":2,\"owner\":");
    // Valid JSON without a single field, to show that parsing alone does not make a keyring
    // usable.
    if (setup == "empty-object+data")
        put(keyringPath, "{}");
    if (setup == "no-owner") {
        QJsonObject o = keyringOf(dir);
        o.remove("owner");
        put(keyringPath, QJsonDocument(o).toJson());
    }
    if (setup == "missing+temp") // left by a writer that removed the keyring before its rename
        QVERIFY(QFile::rename(keyringPath, keyringPath + ".tmp"));
    // The good keyring survives under a temporary name with an extra suffix, unlike the plain
    // ".tmp" of the case above.
    if (setup == "damaged+temp") {
        QVERIFY(QFile::copy(keyringPath, keyringPath + ".tmp-77-w3"));
        put(keyringPath, "\x00\x01garbage");
    }
    // Must be read after the setup is complete, since this is the state that a refusal has to
    // preserve.
    const QByteArray before = bytesOf(keyringPath);
    const QStringList filesBefore = QDir(dir).entryList(QDir::Files);

    const DataKeyResult r = Vault::resolveDataKey(dir, server, login, password);
    QCOMPARE(r.error, error);
    QCOMPARE(r.note, note);
    if (key == "none")
        QVERIFY(r.key.isEmpty());
    else if (key == "new")
        QVERIFY2(isRandomKey(r.key) && r.key != setupKey, qPrintable(r.key));
    else if (key == "setup")
        QCOMPARE(r.key, setupKey);
    else
        QCOMPARE(r.key, server);

    if (keyring == "absent")
        QVERIFY(!QFile::exists(keyringPath));
    if (keyring == "unchanged")
        QCOMPARE(bytesOf(keyringPath), before);
    if (!r.error.isEmpty()) {
        // A refusal touches nothing at all.
        QCOMPARE(QDir(dir).entryList(QDir::Files), filesBefore);
        return;
    }
    if (keyring == "written") {
        QVERIFY(bytesOf(keyringPath) != before);
        const QJsonObject o = keyringOf(dir);
        QCOMPARE(o.value("v").toInt(), 2);
        QVERIFY(QRegularExpression("^[0-9a-f]{16}$").match(o.value("owner").toString()).hasMatch());
        QVERIFY(!o.value("srv").toString().isEmpty());
        // A password entry is due when this call brought a password or the setup had stored one.
        // "missing+temp" passes no password but keeps the entry made with "pw", while
        // "legacy-backup" ends up without one.
        QCOMPARE(o.contains("pwd"), !password.isEmpty() || setup.startsWith("keyring") || setup.contains("temp"));
        // Temporary files found at the start must be gone as well, not just those of this write.
        QCOMPARE(QDir(dir).entryList({"keyring.json.tmp*"}, QDir::Files), QStringList());
    }
    // The store now opens without a password and without a note, and stays as it is.
    const QByteArray settled = bytesOf(keyringPath);
    const DataKeyResult again = Vault::resolveDataKey(dir, server, login, QString());
    QCOMPARE(again.key, r.key);
    QCOMPARE(again.note, QString());
    QCOMPARE(bytesOf(keyringPath), settled);
    if (!password.isEmpty()) {
        // This server key fits no entry, so the password entry has to do the work. It comes last
        // because opening by password seals the keyring for the new server key.
        const DataKeyResult byPassword = Vault::resolveDataKey(dir, QString(64, '9'), login, password);
        QCOMPARE(byPassword.key, r.key);
    }
}

void TestKeyring::goldenKeyring_data()
{
    QTest::addColumn<QJsonValue>("rounds"); // undefined: no "it" at all
    QTest::addColumn<bool>("opens");
    QTest::newRow("as written") << QJsonValue(30000) << true;
    // A count that is absent, fractional or not a number falls back to a default. These rows open
    // only if that default equals the 30000 the entry was made with.
    QTest::newRow("no count") << QJsonValue(QJsonValue::Undefined) << true;
    QTest::newRow("count not whole") << QJsonValue(1.5) << true;
    QTest::newRow("count as text") << QJsonValue("30000") << true;
    // One round fewer derives a different key, so the sealed entry does not open.
    QTest::newRow("other count") << QJsonValue(29999) << false;
    // Would take days without the cap; the test's time-out catches that.
    QTest::newRow("hostile count") << QJsonValue(1e15) << false;
}

// The keyring was made outside the C++ code, so a change to the format that reads back its own
// files would still fail here.
void TestKeyring::goldenKeyring()
{
    QFETCH(QJsonValue, rounds);
    QFETCH(bool, opens);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString dir = tmp.path();
    QJsonObject keyring = QJsonDocument::fromJson(kGoldenKeyring).object();
    QJsonObject pwd = keyring["pwd"].toObject();
    if (rounds.isUndefined())
        pwd.remove("it");
    else
        pwd["it"] = rounds;
    // toObject() returned a copy, so the edited entry has to be put back.
    keyring["pwd"] = pwd;
    put(dir + "/keyring.json", QJsonDocument(keyring).toJson(QJsonDocument::Compact));

    // Owner prefix, base64 form and sealing of the key string.
    const DataKeyResult byServer = Vault::resolveDataKey(dir, QString("5e").repeated(32), " ALICE ", "");
    // The round count belongs to the password entry, so the server key opens the keyring in every
    // row. With no password given, the file stays intact for the next call.
    QCOMPARE(byServer.key, QString("c3").repeated(32));
    // Salt from hex digits and the login, PBKDF2 with the stored count.
    const DataKeyResult byPassword = Vault::resolveDataKey(dir, kServer2, "alice", "pw-1");
    // Exactly one of key and error is filled: a refused password must come with a message.
    QCOMPARE(byPassword.key.isEmpty(), !opens);
    QCOMPARE(byPassword.error.isEmpty(), opens);
}

void TestKeyring::ownerOnlyFiles()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString dir = tmp.path() + "/ai";
    QVERIFY(QDir().mkpath(dir));
    // Starts wide open so that the narrowing is visible. The hex digits stand for owner, current
    // user, group and others.
    QVERIFY(QFile::setPermissions(dir, QFile::Permissions(0x7755)));
    QVERIFY(Vault::resolveDataKey(dir, kServer1, "alice", "pw").error.isEmpty());
    // The mask drops the digit for the current user, which reports that user's effective rights
    // and would get in the way of an exact comparison.
    const auto mode = [](const QString& p) { return QFile::permissions(p) & QFile::Permissions(0x7077); };
    QCOMPARE(mode(dir), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(mode(dir + "/keyring.json"), QFile::ReadOwner | QFile::WriteOwner);

    // A keyring left readable by others is narrowed on the next resolution.
    QVERIFY(QFile::setPermissions(dir + "/keyring.json", QFile::Permissions(0x6644)));
    // Nothing in the keyring's content needs to change here, so the permissions must be narrowed
    // without relying on a rewrite.
    QVERIFY(Vault::resolveDataKey(dir, kServer1, "alice", "pw").error.isEmpty());
    QCOMPARE(mode(dir + "/keyring.json"), QFile::ReadOwner | QFile::WriteOwner);
}

void TestKeyring::foreignFolderIsRefused()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    put(tmp.path() + "/holiday.jpg", "jpeg");
    const DataKeyResult r = Vault::resolveDataKey(tmp.path(), kServer1, "alice", "pw");
    QCOMPARE(r.error, kForeignFolder);
    QVERIFY(r.key.isEmpty());
    // Hidden files are listed too, so a dot file left behind by the refusal would be noticed.
    QCOMPARE(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden), QStringList {"holiday.jpg"});

    // A folder with only the store's own settings is a store.
    QVERIFY(QFile::remove(tmp.path() + "/holiday.jpg"));
    put(tmp.path() + "/config.json", "{}");
    QVERIFY(Vault::resolveDataKey(tmp.path(), kServer1, "alice", "pw").error.isEmpty());
}

void TestKeyring::failedFirstWriteGivesNoKey()
{
    // Samples sealed under a key that no keyring holds would be lost at the next start.
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    DataKeyResult r;
    {
        // A keyring is longer than 64 bytes, so writing it fails partway. The inner block lifts
        // the limit again before the second attempt.
        lumo::test::FileSizeLimit limit(64);
        r = Vault::resolveDataKey(tmp.path(), kServer1, "alice", "pw");
    }
    QCOMPARE(r.error, kWriteFailed);
    QVERIFY(r.key.isEmpty());
    QVERIFY(!QFile::exists(tmp.path() + "/keyring.json"));
    // The failed attempt must not leave the folder looking like a store with a lost keyring: the
    // next one succeeds with a new key.
    QVERIFY(isRandomKey(Vault::resolveDataKey(tmp.path(), kServer1, "alice", "pw").key));
}

// Runs with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestKeyring)
#include "tst_keyring.moc"
