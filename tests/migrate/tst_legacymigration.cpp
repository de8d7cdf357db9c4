#include "migrate/legacymigration.h"

#include "support/testfiles.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace lumo;
using lumo::test::putFile;

namespace {

QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<absent>");
}

const LegacyItem* itemNamed(const LegacyReport& report, const QString& name)
{
    for (const LegacyItem& item : report.items) {
        if (item.name == name)
            return &item;
    }
    return nullptr;
}

// An old folder, a target folder and a settings file of their own per test.
struct Folders
{
    QTemporaryDir root;
    QString old = root.filePath(QStringLiteral("old"));
    QString target = root.filePath(QStringLiteral("data"));
    QString outside = root.filePath(QStringLiteral("outside"));
    QSettings settings{root.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat};

    Folders()
    {
        QDir().mkpath(old);
        QDir().mkpath(outside);
    }
    QString inOld(const QString& name) const { return QDir(old).filePath(name); }
    QString inTarget(const QString& name) const { return QDir(target).filePath(name); }
    LegacyReport migrate(const QString& account = QString())
    {
        return migrateLegacyData(old, target, account, &settings);
    }
};

const QByteArray kPlans = "[{\"id\":\"A\"},{\"id\":\"B\"},{\"id\":\"C\"}]";
const QByteArray kBets = "{\"b1\":{},\"b2\":{}}";

} // namespace

class TestLegacyMigration : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void inventoryReadsEveryKind()
    {
        Folders f;
        putFile(f.inOld(QStringLiteral("plans.json")), kPlans);
        putFile(f.inOld(QStringLiteral("bets.json")), kBets);
        putFile(f.inOld(QStringLiteral("tracks.json")), "[1,2");
        putFile(f.inOld(QStringLiteral("shared_preferences.json")),
            "{\"flutter.view/tab\":\"jc\",\"flutter.auth_token\":\"t\",\"flutter.shipping\":1}");
        putFile(f.inOld(QStringLiteral("online.txt")), "");
        putFile(f.inOld(QStringLiteral("radar-history/dash.jsonl")), "a\nb\nc");
        putFile(f.inOld(QStringLiteral("radar-history/empty.jsonl")), "");
        putFile(f.inOld(QStringLiteral("radar-history/crlf.jsonl")), "x\r\ny\r\n");
        putFile(f.inOld(QStringLiteral("radar-history/sub/deep.jsonl")), "not counted\n");
        putFile(f.inOld(QStringLiteral("resettle-3.txt")), "x");
        putFile(f.inOld(QStringLiteral("resettle-1.txt")), "x");
        putFile(f.inOld(QStringLiteral("notes.md")), "x");
        putFile(f.inOld(QStringLiteral(".hidden")), "x");
        QDir().mkpath(f.inOld(QStringLiteral("extra")));

        const LegacyReport r = inspectLegacyDir(f.old, QStringLiteral("ann"));
        QVERIFY(r.ok);
        QCOMPARE(r.accountId, QStringLiteral("ann"));
        QStringList names;
        for (const LegacyItem& item : r.items)
            names << item.name + QLatin1Char(':') + item.status + QLatin1Char(':') + QString::number(item.records);
        QCOMPARE(names, (QStringList{"plans.json:ok:3", "bets.json:ok:2", "tracks.json:damaged:0",
                                     "jc_marks.json:missing:0", "shared_preferences.json:ok:3",
                                     "ai_path.txt:missing:0", "online.txt:ok:1", "jc_upto.txt:missing:0",
                                     "radar-history:ok:5", "radar-layout:missing:0", "resettle-1.txt:ok:1",
                                     "resettle-3.txt:ok:1"}));
        QCOMPARE(itemNamed(r, QStringLiteral("tracks.json"))->note, QStringLiteral("解析失败"));
        // "shipping" holds "pin": the plain substring test counts it.
        QCOMPARE(itemNamed(r, QStringLiteral("shared_preferences.json"))->note,
                 QStringLiteral("含 2 个凭据键，将跳过（需重新登录）"));
        QCOMPARE(itemNamed(r, QStringLiteral("radar-history"))->note, QStringLiteral("3 个文件"));
        QCOMPARE(itemNamed(r, QStringLiteral("resettle-1.txt"))->note,
                 QStringLiteral("一次性历史迁移标记（防重复结算）"));
        QCOMPARE(r.damaged, 1);
        QCOMPARE(r.unknownFiles, (QStringList{"extra", "notes.md"}));
        QCOMPARE(r.copied + r.keptExisting, 0);
        // Read only: nothing appeared in the data folder or the old one.
        QVERIFY(!QFileInfo::exists(f.target));
    }

    void missingOldFolderFailsBeforeAnything()
    {
        Folders f;
        const QString gone = f.root.filePath(QStringLiteral("nowhere"));
        putFile(migrationMarkerPath(f.target), "x");
        const LegacyReport r = migrateLegacyData(gone, f.target, QString(), &f.settings);
        QVERIFY(!r.ok);
        QVERIFY(!r.skipped);
        QVERIFY(r.items.isEmpty());
        QCOMPARE(r.error, QStringLiteral("旧数据目录不存在：%1").arg(gone));
        QCOMPARE(r.targetDir, f.target);
    }

    void importStagesVerifiesAndCommits()
    {
        Folders f;
        putFile(f.inOld(QStringLiteral("plans.json")), kPlans);
        putFile(f.inOld(QStringLiteral("bets.json")), kBets);
        putFile(f.inOld(QStringLiteral("jc_upto.txt")), QByteArray("2026-12-01\r\n\0tail", 18));
        putFile(f.inOld(QStringLiteral("resettle-2.txt")), "done");
        putFile(f.inOld(QStringLiteral("radar-history/dash.jsonl")), "{\"a\":1}\n{\"a\":2}\n");
        putFile(f.inOld(QStringLiteral("radar-history/dash-guards.json")), "{\"k\":1}");
        putFile(f.inOld(QStringLiteral("radar-history/sub/x.jsonl")), "no\n");
        // A leftover of a run that stopped half way.
        putFile(f.inTarget(QStringLiteral("migration-staging/plans.json")), "stale");

        const LegacyReport r = f.migrate(QStringLiteral("  kept as given "));
        QVERIFY(r.ok);
        QVERIFY(!r.skipped);
        QCOMPARE(r.copied, 5);
        QCOMPARE(r.damaged, 0);
        QCOMPARE(r.keptExisting, 0);
        for (const char* name : {"plans.json", "bets.json", "jc_upto.txt", "resettle-2.txt",
                                 "radar-history/dash.jsonl", "radar-history/dash-guards.json"}) {
            const QString n = QString::fromLatin1(name);
            QCOMPARE(bytesOf(f.inTarget(n)), bytesOf(f.inOld(n)));
        }
        QVERIFY(!QFileInfo::exists(f.inTarget(QStringLiteral("radar-history/sub"))));
        QCOMPARE(itemNamed(r, QStringLiteral("radar-history"))->records, 3);
        QCOMPARE(itemNamed(r, QStringLiteral("radar-history"))->note, QStringLiteral("2 个文件"));
        QVERIFY(!QFileInfo::exists(f.inTarget(QStringLiteral("migration-staging"))));

        const QList<QByteArray> marker = bytesOf(migrationMarkerPath(f.target)).split('\n');
        QCOMPARE(marker.size(), 5);
        QCOMPARE(marker[0], "from=" + f.old.toUtf8());
        QCOMPARE(marker[1], QByteArray("account=  kept as given "));
        QVERIFY(QDateTime::fromString(QString::fromUtf8(marker[2].mid(3)), QStringLiteral("yyyy-MM-ddTHH:mm:ss"))
                    .isValid());
        QCOMPARE(marker[3], QByteArray("copied=5"));
        QCOMPARE(marker[4], QByteArray());

        // The old folder is read only.
        QCOMPARE(bytesOf(f.inOld(QStringLiteral("plans.json"))), kPlans);

        // A second run touches nothing, even with new data in the old folder.
        putFile(f.inOld(QStringLiteral("tracks.json")), "[]");
        putFile(f.inOld(QStringLiteral("plans.json")), "[]");
        const LegacyReport again = f.migrate();
        QVERIFY(again.skipped);
        QVERIFY(again.ok);
        QCOMPARE(again.copied, 0);
        QCOMPARE(itemNamed(again, QStringLiteral("tracks.json"))->status, QStringLiteral("ok"));
        QVERIFY(!QFileInfo::exists(f.inTarget(QStringLiteral("tracks.json"))));
        QCOMPARE(bytesOf(f.inTarget(QStringLiteral("plans.json"))), kPlans);
        QVERIFY(!QFileInfo::exists(f.inTarget(QStringLiteral("migration-staging"))));
    }

    void newerDataIsKept()
    {
        Folders f;
        putFile(f.inOld(QStringLiteral("bets.json")), kBets);
        putFile(f.inOld(QStringLiteral("plans.json")), kPlans);
        putFile(f.inOld(QStringLiteral("radar-history/dash.jsonl")), "old\n");
        putFile(f.inTarget(QStringLiteral("bets.json")), "[\"newer\"]");
        QDir().mkpath(f.inTarget(QStringLiteral("radar-history")));

        const LegacyReport r = f.migrate();
        QVERIFY(r.ok);
        QCOMPARE(r.keptExisting, 2);
        QCOMPARE(r.copied, 1);
        QCOMPARE(itemNamed(r, QStringLiteral("bets.json"))->status, QStringLiteral("kept-existing"));
        QCOMPARE(itemNamed(r, QStringLiteral("radar-history"))->status, QStringLiteral("kept-existing"));
        QCOMPARE(bytesOf(f.inTarget(QStringLiteral("bets.json"))), QByteArray("[\"newer\"]"));
        QVERIFY(QDir(f.inTarget(QStringLiteral("radar-history"))).isEmpty());
        QCOMPARE(bytesOf(f.inTarget(QStringLiteral("plans.json"))), kPlans);
        QVERIFY(QFileInfo::exists(migrationMarkerPath(f.target)));
    }

    void settingsTakeOnlyWhatTheProgramReads()
    {
        Folders f;
        f.settings.setValue(QStringLiteral("view/market"), QStringLiteral("ou"));
        f.settings.setValue(QStringLiteral("view/favs"), QStringList{"a", "b"});
        const QJsonObject prefs{
            {"flutter.view/market", "ah"},           // held with another value: kept, not counted
            {"flutter.view/favs", QJsonArray{"a", "b"}}, // held with this value: counted
            {"flutter.view/tab", "jc"},
            {"flutter.view/numLines", 3},
            {"flutter.alert/card", true},
            {"flutter.view/hiddenBooks", QJsonArray{"b1", "b2"}},
            {"flutter.radar/rt_water", QJsonObject{{"on", true}, {"minMove", 0.05}}},
            {"flutter.radar/rt_line", "{\"on\":false}"},
            {"view/oddsFmt", "my"},
            // Never imported: they route or hold a login, or the program does not read them.
            {"flutter.server", "http://evil.example"},
            {"flutter.device", "win-0123456789abcdef"},
            {"flutter.notify_cfg", "{\"tgChat\":\"1\"}"},
            {"flutter.user", "ann"},
            {"flutter.mailbox", "x"},
            {"flutter.auth_token", "secret-value"},
            {"flutter.view/shipping", "x"},
            // Of a form the program would read as a default.
            {"flutter.view/numLines2", 1},
            {"flutter.alert/sound", "yes"},
            {"flutter.radar/rt_dash", "not json"},
            {"flutter.view/hiddenL", QJsonArray{1, 2}},
            {"view/numLines", 1e300}, // the same key without the prefix, out of range
        };
        putFile(f.inOld(QStringLiteral("shared_preferences.json")), QJsonDocument(prefs).toJson());

        const LegacyReport r = f.migrate();
        const LegacyItem* item = itemNamed(r, QStringLiteral("shared_preferences.json"));
        QCOMPARE(item->status, QStringLiteral("ok"));
        QCOMPARE(item->records, 8);
        QCOMPARE(item->note, QStringLiteral("已合并；跳过凭据键 2 个（需重新登录）；本程序不读的键 10 个未导入"));
        // With credential keys skipped the item counts nowhere.
        QCOMPARE(r.copied, 0);
        QVERIFY(r.ok);

        QSettings back(f.settings.fileName(), QSettings::IniFormat);
        QCOMPARE(back.value("view/market").toString(), QStringLiteral("ou"));
        QCOMPARE(back.value("view/tab").toString(), QStringLiteral("jc"));
        QCOMPARE(back.value("view/numLines").toInt(), 3);
        QCOMPARE(back.value("alert/card").toBool(), true);
        QCOMPARE(back.value("view/oddsFmt").toString(), QStringLiteral("my"));
        QCOMPARE(back.value("view/hiddenBooks").toStringList(), (QStringList{"b1", "b2"}));
        const QJsonObject water = QJsonDocument::fromJson(back.value("radar/rt_water").toString().toUtf8()).object();
        QCOMPARE(water.value("minMove").toDouble(), 0.05);
        QCOMPARE(back.value("radar/rt_line").toString(), QStringLiteral("{\"on\":false}"));
        QStringList keys = back.allKeys();
        keys.sort();
        QCOMPARE(keys, (QStringList{"alert/card", "radar/rt_line", "radar/rt_water", "view/favs",
                                    "view/hiddenBooks", "view/market", "view/numLines", "view/oddsFmt",
                                    "view/tab"}));
        QVERIFY(!bytesOf(f.settings.fileName()).contains("secret-value"));
    }

    void credentialKeys_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("credential");
        QTest::addColumn<bool>("importable");
        QTest::newRow("token") << "AUTH_TOKEN" << true << false;
        QTest::newRow("pin inside a word") << "mapping" << true << false;
        QTest::newRow("cookie") << "sessionCookie" << true << false;
        QTest::newRow("passsafe") << "PassSafe.v2" << true << false;
        QTest::newRow("server") << "server" << false << false;
        QTest::newRow("device") << "device" << false << false;
        QTest::newRow("push settings") << "notify_cfg" << false << false;
        QTest::newRow("view key") << "view/bookFmt" << false << true;
        QTest::newRow("radar rule") << "radar/rt_hist" << false << true;
        QTest::newRow("unknown radar") << "radar/rt_other" << false << false;
        QTest::newRow("prefix kept is not a key") << "flutter.view/tab" << false << false;
    }
    void credentialKeys()
    {
        QFETCH(QString, key);
        QFETCH(bool, credential);
        QFETCH(bool, importable);
        QCOMPARE(isCredentialKey(key), credential);
        QCOMPARE(isImportableSettingKey(key), importable);
    }

    void linksAreNeverFollowed()
    {
        Folders f;
        const QString secret = QDir(f.outside).filePath(QStringLiteral("secret.json"));
        putFile(secret, "[\"outside\"]");
        QVERIFY(QFile::link(secret, f.inOld(QStringLiteral("plans.json"))));
        QVERIFY(QFile::link(secret, f.inOld(QStringLiteral("resettle-9.txt"))));
        QVERIFY(QFile::link(f.outside, f.inOld(QStringLiteral("radar-layout"))));
        putFile(f.inOld(QStringLiteral("radar-history/dash.jsonl")), "a\n");
        QVERIFY(QFile::link(secret, f.inOld(QStringLiteral("radar-history/linked.jsonl"))));
        putFile(f.inOld(QStringLiteral("bets.json")), kBets);

        const LegacyReport inventory = inspectLegacyDir(f.old, QString());
        QCOMPARE(itemNamed(inventory, QStringLiteral("plans.json"))->status, QStringLiteral("missing"));
        QCOMPARE(itemNamed(inventory, QStringLiteral("plans.json"))->note, QStringLiteral("符号链接，不跟随，未迁移"));
        QCOMPARE(itemNamed(inventory, QStringLiteral("radar-layout"))->status, QStringLiteral("missing"));
        QVERIFY(!itemNamed(inventory, QStringLiteral("resettle-9.txt")));
        QCOMPARE(itemNamed(inventory, QStringLiteral("radar-history"))->records, 1);

        // A staging folder that is a link to a folder elsewhere: removing it
        // must remove the link, not what it points at.
        QDir().mkpath(f.target);
        QVERIFY(QFile::link(f.outside, f.inTarget(QStringLiteral("migration-staging"))));

        const LegacyReport r = f.migrate();
        QVERIFY(r.ok);
        QCOMPARE(r.copied, 2);
        QCOMPARE(bytesOf(secret), QByteArray("[\"outside\"]"));
        QVERIFY(!QFileInfo::exists(f.inTarget(QStringLiteral("plans.json"))));
        QVERIFY(!QFileInfo::exists(f.inTarget(QStringLiteral("radar-layout"))));
        QVERIFY(!QFileInfo::exists(f.inTarget(QStringLiteral("radar-history/linked.jsonl"))));
        QCOMPARE(bytesOf(f.inTarget(QStringLiteral("radar-history/dash.jsonl"))), QByteArray("a\n"));
        QVERIFY(!QFileInfo(f.inTarget(QStringLiteral("migration-staging"))).isSymLink());
        QVERIFY(!QFileInfo::exists(f.inTarget(QStringLiteral("migration-staging"))));
    }

    void failedItemLeavesImportRepeatable()
    {
        Folders f;
        putFile(f.inOld(QStringLiteral("plans.json")), kPlans);
        putFile(f.inOld(QStringLiteral("bets.json")), "{broken");
        putFile(f.inOld(QStringLiteral("radar-layout/a.txt")), "1\n2\n");
        putFile(f.inOld(QStringLiteral("radar-layout/b.json")), "{\"w\":");
        putFile(f.inOld(QStringLiteral("radar-layout/c.txt")), "3\n");

        const LegacyReport first = f.migrate();
        QVERIFY(first.ok);
        QCOMPARE(first.copied, 1);
        QCOMPARE(first.damaged, 2);
        QCOMPARE(itemNamed(first, QStringLiteral("bets.json"))->note, QStringLiteral("解析失败"));
        const LegacyItem* layout = itemNamed(first, QStringLiteral("radar-layout"));
        QCOMPARE(layout->status, QStringLiteral("damaged"));
        QCOMPARE(layout->note, QStringLiteral("源文件解析失败，未迁移（原件保持不动）"));
        QCOMPARE(layout->records, 2);
        QVERIFY(!QFileInfo::exists(f.inTarget(QStringLiteral("radar-layout"))));
        QVERIFY(!QFileInfo::exists(f.inTarget(QStringLiteral("migration-staging"))));
        QVERIFY(!QFileInfo::exists(migrationMarkerPath(f.target)));

        // Mended: the next run takes the rest and keeps what went in.
        putFile(f.inOld(QStringLiteral("bets.json")), kBets);
        putFile(f.inOld(QStringLiteral("radar-layout/b.json")), "{\"w\":1}");
        const LegacyReport second = f.migrate();
        QVERIFY(second.ok);
        QVERIFY(!second.skipped);
        QCOMPARE(second.copied, 2);
        QCOMPARE(second.keptExisting, 1);
        QCOMPARE(second.damaged, 0);
        QCOMPARE(bytesOf(f.inTarget(QStringLiteral("radar-layout/c.txt"))), QByteArray("3\n"));
        QVERIFY(bytesOf(migrationMarkerPath(f.target)).endsWith("copied=2\n"));
    }

    void nothingImportedLeavesNoMarker_data()
    {
        QTest::addColumn<bool>("withDamaged");
        QTest::newRow("empty old folder") << false;
        QTest::newRow("everything damaged") << true;
    }
    void nothingImportedLeavesNoMarker()
    {
        QFETCH(bool, withDamaged);
        Folders f;
        putFile(f.inOld(QStringLiteral("other.bin")), "x");
        if (withDamaged) {
            putFile(f.inOld(QStringLiteral("plans.json")), "oops");
            putFile(f.inOld(QStringLiteral("shared_preferences.json")), "[1]");
        }
        const LegacyReport r = f.migrate();
        QCOMPARE(r.items.size(), 10);
        QCOMPARE(r.ok, !withDamaged);
        QCOMPARE(r.error, withDamaged ? QStringLiteral("没有任何数据项迁移成功") : QString());
        QCOMPARE(r.damaged, withDamaged ? 2 : 0);
        QCOMPARE(r.copied, 0);
        QVERIFY(!QFileInfo::exists(migrationMarkerPath(f.target)));
        QVERIFY(!QFileInfo::exists(f.inTarget(QStringLiteral("migration-staging"))));
        QVERIFY(!f.migrate().skipped);
    }

    void unwritableStagingFailsTheRun()
    {
        Folders f;
        putFile(f.inOld(QStringLiteral("plans.json")), kPlans);
        // A file where the target folder should be: nothing can be created in it.
        putFile(f.target, "not a folder");
        const LegacyReport r = f.migrate();
        QVERIFY(!r.ok);
        QCOMPARE(r.error, QStringLiteral("无法创建暂存目录 %1").arg(f.target + QStringLiteral("/migration-staging")));
        QCOMPARE(r.copied, 0);
    }

    void copyHelpersReportTheirFailure()
    {
        Folders f;
        putFile(f.inOld(QStringLiteral("a.json")), kPlans);
        putFile(f.inOld(QStringLiteral("bad.json")), "[1,");
        const QString nowhere = f.root.filePath(QStringLiteral("no-such-folder/x"));
        int records = -1;
        QString note;
        QCOMPARE(copyJsonVerified(f.inOld(QStringLiteral("a.json")), nowhere, records, &note), QStringLiteral("damaged"));
        QCOMPARE(records, 3);
        QCOMPARE(note, QStringLiteral("暂存目录不可写"));
        records = -1;
        QCOMPARE(copyJsonVerified(f.inOld(QStringLiteral("bad.json")), f.root.filePath("b"), records, &note),
                 QStringLiteral("damaged"));
        QCOMPARE(records, -1);
        QCOMPARE(note, QStringLiteral("源文件解析失败，未迁移（原件保持不动）"));
        QCOMPARE(copyTextVerified(f.inOld(QStringLiteral("gone.txt")), f.root.filePath("c"), &note),
                 QStringLiteral("damaged"));
        QCOMPARE(note, QStringLiteral("源文件不可读"));
        QCOMPARE(copyTextVerified(f.inOld(QStringLiteral("a.json")), nowhere, &note), QStringLiteral("damaged"));
        QCOMPARE(note, QStringLiteral("暂存目录不可写"));
    }

    void reportJsonLeavesOutEmptyTexts()
    {
        LegacyReport r;
        r.sourceDir = QStringLiteral("/old");
        r.items.append({QStringLiteral("plans.json"), QStringLiteral("json"), 4, QStringLiteral("ok"), QString()});
        r.items.append({QStringLiteral("bets.json"), QStringLiteral("json"), 0, QStringLiteral("damaged"),
                        QStringLiteral("解析失败")});
        r.damaged = 1;
        QJsonObject o = legacyReportJson(r);
        QVERIFY(!o.contains("error"));
        QCOMPARE(o.value("damaged").toInt(), 1);
        QCOMPARE(o.value("ok").toBool(), true);
        const QJsonArray items = o.value("items").toArray();
        QVERIFY(!items[0].toObject().contains("note"));
        QCOMPARE(items[0].toObject().value("records").toInt(), 4);
        QCOMPARE(items[1].toObject().value("note").toString(), QStringLiteral("解析失败"));
        r.ok = false;
        r.error = QStringLiteral("x");
        o = legacyReportJson(r);
        QCOMPARE(o.value("error").toString(), QStringLiteral("x"));
        QCOMPARE(o.value("ok").toBool(), false);
        QCOMPARE(o.keys().size(), 11);
    }

    void defaultOldFolder()
    {
        const QByteArray saved = qgetenv("APPDATA");
        qputenv("APPDATA", "/roaming");
        QCOMPARE(legacyDataDir(), QStringLiteral("/roaming/LuMoTreVol"));
        qputenv("APPDATA", "");
        QCOMPARE(legacyDataDir(), QDir::homePath() + QStringLiteral("/LuMoTreVol"));
        qputenv("APPDATA", saved);
    }
};

QTEST_GUILESS_MAIN(TestLegacyMigration)
#include "tst_legacymigration.moc"
