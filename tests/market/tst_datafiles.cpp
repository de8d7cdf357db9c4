/*
 * Checks the helpers that pick the data folder, create folders, read JSON and replace files
 * through temporaries. The table-driven tests pair a slot ending in _data, which fills the rows,
 * with a slot that runs once per row. The program also has a second mode: with --print-folders it
 * prints its folders and exits, and dataDirFromEnvironment starts its own executable that way and
 * compares the lines. Tests that touch the disk work in their own temporary folder, so they share
 * no files.
 */
#include "market/datafiles.h"
#include "market/options.h"
#include "support/filesizelimit.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

using namespace lumo;
using lumo::test::FileSizeLimit;

namespace {

// Child mode: the data folder is fixed once per process, so each source of it is
// checked in a fresh process. A later change of the variable must not show.
int printFolders()
{
    // Both names must be set before the first dataDir() call, because the platform location is
    // built from them: the parent expects it to end in /LuMo/LuMoTreVolQt.
    QCoreApplication::setOrganizationName(orgName());
    QCoreApplication::setApplicationName(appId());
    QTextStream out(stdout);
    out << dataDir() << '\n' << aiDir() << '\n' << radarHistoryDir() << '\n';
    qputenv("LUMO_TEST_DATA_DIR", "/changed/later");
    out << dataDir() << '\n';
    return 0;
}

// A file that can't be opened gives a marker instead of empty bytes, so a missing file can't pass
// for an empty one in a comparison.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// The file is closed, and so flushed, when f goes out of scope; the bytes are in place by the time
// the caller goes on.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// Matches files only. The directory that commit() lays in a temporary's place is therefore not
// counted as a leftover.
QStringList leftoverTemps(const QString& dir)
{
    return QDir(dir).entryList({QStringLiteral("*.tmp-*")}, QDir::Files | QDir::Hidden);
}

} // namespace

class TestDataFiles : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void dataDirFromEnvironment_data();
    void dataDirFromEnvironment();
    void dataDirFallbacks_data();
    void dataDirFallbacks();
    void ensureDir();
    void readJson_data();
    void readJson();
    void commit_data();
    void commit();
    void commitEmpty();
    void writeOneFile();
};

void TestDataFiles::dataDirFromEnvironment_data()
{
    QTest::addColumn<QString>("env"); // "<unset>" leaves the variable out
    QTest::addColumn<QString>("expected"); // "<appdata>" is the platform location
    QTest::newRow("set") << "/srv/lumo data" << "/srv/lumo data";
    // The value must come back without path cleaning: the doubled slash, the dot-dot and the
    // trailing slash all stay.
    QTest::newRow("kept as given") << "rel//x/../y/" << "rel//x/../y/";
    QTest::newRow("empty counts as unset") << "" << "<appdata>";
    QTest::newRow("unset") << "<unset>" << "<appdata>";
}

void TestDataFiles::dataDirFromEnvironment()
{
    QFETCH(QString, env);
    QFETCH(QString, expected);
    QTemporaryDir xdg;
    QVERIFY(xdg.isValid());
    // The temporary folder's path is known only at run time, so the table holds a placeholder that
    // is swapped here.
    if (expected == "<appdata>")
        expected = xdg.path() + "/LuMo/LuMoTreVolQt";

    QProcessEnvironment pe = QProcessEnvironment::systemEnvironment();
    // Removed first, so that a value inherited from the caller's environment can't reach the unset
    // row.
    pe.remove("LUMO_TEST_DATA_DIR");
    if (env != "<unset>")
        pe.insert("LUMO_TEST_DATA_DIR", env);
    // Set for every row, so the platform location falls inside the temporary folder and not in the
    // user's own data.
    pe.insert("XDG_DATA_HOME", xdg.path());
    QProcess child;
    child.setProcessEnvironment(pe);
    child.start(QCoreApplication::applicationFilePath(), {"--print-folders"});
    QVERIFY(child.waitForFinished(20000));
    QCOMPARE(child.exitCode(), 0);
    const QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    // The subfolders are appended as plain text, so "rel//x/../y/" gives "rel//x/../y//ai". The
    // fourth line was printed after the variable changed and must still equal the first.
    QCOMPARE(lines, (QStringList{expected, expected + "/ai", expected + "/radar-history", expected}));
}

void TestDataFiles::dataDirFallbacks_data()
{
    QTest::addColumn<QString>("overrideDir");
    QTest::addColumn<QString>("appData");
    QTest::addColumn<QString>("home");
    QTest::addColumn<QString>("expected");
    QTest::newRow("override wins") << "/x" << "/appdata" << "/home/u" << "/x";
    QTest::newRow("app data") << "" << "/appdata/LuMo/LuMoTreVolQt" << "/home/u" << "/appdata/LuMo/LuMoTreVolQt";
    // The home fallback adds its own dot folder, while the override and the app data path are used
    // as they are.
    QTest::newRow("home when no app data") << "" << "" << "/home/u" << "/home/u/.LuMoTreVolQt";
}

void TestDataFiles::dataDirFallbacks()
{
    QFETCH(QString, overrideDir);
    QFETCH(QString, appData);
    QFETCH(QString, home);
    QFETCH(QString, expected);
    QCOMPARE(resolveDataDir(overrideDir, appData, home), expected);
}

void TestDataFiles::ensureDir()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString nested = tmp.path() + "/a/b/c";
    QString error = "untouched";
    // The lumo:: prefix is needed because the test slot of the same name hides the function here.
    QVERIFY(lumo::ensureDir(nested, &error));
    QVERIFY(QFileInfo(nested).isDir());
    QVERIFY(lumo::ensureDir(nested, &error)); // already there
    QCOMPARE(error, QStringLiteral("untouched"));

    // A plain file standing where a parent folder is needed makes the creation fail.
    writeBytes(tmp.path() + "/plain", "x");
    const QString underFile = tmp.path() + "/plain/sub";
    QVERIFY(!lumo::ensureDir(underFile, &error));
    QCOMPARE(error, "mkpath failed: " + underFile);
    QVERIFY(!lumo::ensureDir(underFile, nullptr));
}

void TestDataFiles::readJson_data()
{
    QTest::addColumn<QString>("kind"); // "file", "missing" or "directory"
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QJsonValue>("expected");
    // A default QJsonValue is null, which is what a failed read must return.
    const QJsonValue none;
    QTest::newRow("missing") << "missing" << QByteArray() << false << none;
    QTest::newRow("directory") << "directory" << QByteArray() << false << none;
    QTest::newRow("empty") << "file" << QByteArray() << false << none;
    QTest::newRow("not json") << "file" << QByteArray("plans: A") << false << none;
    QTest::newRow("truncated") << "file" << QByteArray("[{\"id\":\"A\"") << false << none;
    QTest::newRow("trailing text") << "file" << QByteArray("[1] x") << false << none;
    // Valid JSON, but a root that is neither an array nor an object counts as a failure.
    QTest::newRow("number root") << "file" << QByteArray("42") << false << none;
    QTest::newRow("string root") << "file" << QByteArray("\"bets\"") << false << none;
    QTest::newRow("array") << "file" << QByteArray("[1,\"二\"]") << true << QJsonValue(QJsonArray{1, "二"});
    QTest::newRow("empty array") << "file" << QByteArray(" [] ") << true << QJsonValue(QJsonArray{});
    QTest::newRow("object") << "file" << QByteArray("{\"a\":{\"b\":true}}") << true
                            << QJsonValue(QJsonObject{{"a", QJsonObject{{"b", true}}}});
}

void TestDataFiles::readJson()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, content);
    QFETCH(bool, ok);
    QFETCH(QJsonValue, expected);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString path = tmp.path() + "/f.json";
    if (kind == "file")
        writeBytes(path, content);
    else if (kind == "directory")
        QVERIFY(QDir().mkpath(path));

    // Starts as the opposite of the expected result, so the check fails if the function never
    // writes the flag.
    bool gotOk = !ok;
    const QJsonValue v = readJsonFile(path, &gotOk);
    QCOMPARE(gotOk, ok);
    QCOMPARE(v, expected);
    QCOMPARE(v.isNull(), !ok);
    QCOMPARE(readJsonFile(path, nullptr), expected);
}

void TestDataFiles::commit_data()
{
    // Targets a and b exist before the commit, c does not. A fault names the target
    // it is laid on.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("faultTarget");
    QTest::addColumn<QString>("errorPrefix"); // empty: the commit succeeds
    // Targets that hold new content afterwards. A blocked or failed temporary leaves this empty,
    // since no rename may come before all temporaries are written; a failed rename leaves the
    // targets before it replaced.
    QTest::addColumn<QStringList>("replaced");
    QTest::newRow("replaces and creates") << "none" << "" << "" << QStringList{"a", "b", "c"};
    QTest::newRow("first temporary blocked") << "block-temp" << "a" << "无法写入" << QStringList{};
    QTest::newRow("second temporary blocked") << "block-temp" << "b" << "无法写入" << QStringList{};
    QTest::newRow("write fails past size limit") << "size-limit" << "b" << "无法写入" << QStringList{};
    QTest::newRow("second rename fails") << "dir-target" << "b" << "无法改名" << QStringList{"a"};
    QTest::newRow("last rename fails") << "dir-target" << "c" << "无法改名" << QStringList{"a", "b"};
}

void TestDataFiles::commit()
{
    QFETCH(QString, fault);
    QFETCH(QString, faultTarget);
    QFETCH(QString, errorPrefix);
    QFETCH(QStringList, replaced);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString dir = tmp.path();
    auto target = [&](const QString& n) -> QString { return dir + "/" + n + ".json"; };
    // The counter goes from 41 to 42 and that number is used for all three files: with process id
    // 1234, a.json is first written as a.json.tmp-1234-42.
    const QString suffix = QString(".tmp-%1-42").arg(QCoreApplication::applicationPid());

    QHash<QString, QByteArray> before{{"a", "{\"v\":\"a-old\"}"}, {"b", "{\"v\":\"b-old\"}"}};
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        writeBytes(target(it.key()), it.value());

    // The map is sorted by path, which fixes the order a, b, c that the expected partial results
    // depend on.
    std::map<QString, QString> files;
    for (const QString n : {"a", "b", "c"})
        files[target(n)] = QString("{\"v\":\"%1-新\"}").arg(n);

    if (fault == "block-temp") {
        // A directory already sitting at the temporary's name keeps it from being opened for
        // writing.
        QVERIFY(QDir().mkpath(target(faultTarget) + suffix));
    } else if (fault == "dir-target") {
        QFile::remove(target(faultTarget));
        // A file can't be renamed over a directory. The inner folder keeps it from being empty and
        // later shows that it was left alone.
        QVERIFY(QDir().mkpath(target(faultTarget) + "/inside"));
        before.remove(faultTarget);
    } else if (fault == "size-limit") {
        // 1,048,576 one-byte characters, well past the limit of 262,144 bytes set below.
        files[target(faultTarget)] = QString(1 << 20, QLatin1Char('x'));
    }

    int counter = 41;
    QString error;
    bool ok = false;
    if (fault == "size-limit") {
        // The limit is held for this block only, so it covers the commit and not the checks after
        // it.
        FileSizeLimit limit(256 * 1024);
        ok = commitFilesAtomically(counter, files, &error);
    } else {
        ok = commitFilesAtomically(counter, files, &error);
    }

    QCOMPARE(counter, 42);
    QCOMPARE(ok, errorPrefix.isEmpty());
    // The message names the temporary, not the target, for rename failures as well.
    if (!ok)
        QCOMPARE(error, errorPrefix + " " + target(faultTarget) + suffix);
    else
        QVERIFY(error.isEmpty());
    for (const QString n : {"a", "b", "c"}) {
        if (replaced.contains(n))
            QCOMPARE(fileBytes(target(n)), files.at(target(n)).toUtf8());
        else if (before.contains(n))
            QCOMPARE(fileBytes(target(n)), before.value(n));
        else if (fault == "dir-target" && n == faultTarget)
            QVERIFY(QFileInfo(target(n) + "/inside").isDir());
        else
            QVERIFY2(!QFile::exists(target(n)), qPrintable(n));
    }
    QCOMPARE(leftoverTemps(dir), QStringList());
}

void TestDataFiles::commitEmpty()
{
    // With nothing to write, the commit still reports success and leaves the error empty.
    int counter = 0;
    QString error;
    QVERIFY(commitFilesAtomically(counter, {}, &error));
    QVERIFY(error.isEmpty());
}

void TestDataFiles::writeOneFile()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString path = tmp.path() + "/keys.json";
    writeBytes(path, "old");
    // Group and others can read the old file, so the owner-only mode checked below must come from
    // the write.
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));

    QVERIFY(writeFileAtomically(path, "new", true));
    QCOMPARE(fileBytes(path), QByteArray("new"));
    // The target takes the temporary's owner-only mode, whatever it had before.
    QCOMPARE(QFile::permissions(path) & QFile::Permissions(0x7077), QFile::ReadOwner | QFile::WriteOwner);
    QVERIFY(writeFileAtomically(path, "plain"));
    QVERIFY(QFile::permissions(path) & QFile::ReadOther);

    {
        FileSizeLimit limit(1024);
        // 4096 bytes against a limit of 1024: the write must fail, keep the old content and remove
        // its temporary.
        QVERIFY(!writeFileAtomically(path, QByteArray(4096, 'x')));
    }
    QCOMPARE(fileBytes(path), QByteArray("plain"));
    QCOMPARE(leftoverTemps(tmp.path()), QStringList());
    // The parent folder is not created on demand; its absence is an error.
    QVERIFY(!writeFileAtomically(tmp.path() + "/missing/f.json", "x"));
}

int main(int argc, char** argv)
{
    // Handled before QTest sees the arguments, as it would reject this option as unknown.
    if (argc == 2 && qstrcmp(argv[1], "--print-folders") == 0) {
        QCoreApplication app(argc, argv);
        return printFolders();
    }
    QCoreApplication app(argc, argv);
    TestDataFiles t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_datafiles.moc"
