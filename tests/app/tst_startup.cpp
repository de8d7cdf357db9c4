/*
 * Tests how the program starts: the rewriting of a saved server address, the place of the instance
 * lock, the demands on its private folder, and what a second start does. The test binary plays two
 * parts: run normally it executes the tests, and run with --child-start it performs the program's
 * own start with hooks that print one word line and end it. secondInstance joins both, starting
 * the real executable as lock holder and then this binary as the rival. A Sandbox gives the two
 * the same environment, so they meet at one lock and one settings file.
 */
#include "app/startup.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QMessageBox>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace lumo;

namespace {

// Compared for equality in childStart, so any change to the program's wording has to be repeated
// here.
const QString kRefusalText =
    QStringLiteral("鹿墨看盘已经在运行了。\n\n同一个账号同时开两个窗口会互相挤掉行情连接，\n"
                   "导致「已断开，重连中…」而且看不到数据。\n请先关掉已经开着的窗口，再启动这一个。");

// The program's start as a child of the test: the refusal box reports what
// it shows and closes itself; a window that opens reports itself and quits.
int childStart(char* program)
{
    StartupHooks hooks;
    hooks.refusalBox = [](QMessageBox& box) {
        const bool ok = box.windowTitle() == QStringLiteral("鹿墨看盘") && box.text() == kRefusalText
            && box.icon() == QMessageBox::Warning && box.standardButtons() == QMessageBox::Ok
            && box.parentWidget() == nullptr
            // Qt's own texts are in the program's language too.
            && box.button(QMessageBox::Ok)->text() == QStringLiteral("确定");
        std::printf("refused %s\n", ok ? "box-ok" : "box-wrong");
        // Output to a pipe is buffered in blocks; flushing sends the report at once, even if the
        // child later ends abnormally.
        std::fflush(stdout);
        // The click is queued so that the hook returns first. With the box as context, the call is
        // dropped should the box be gone by then.
        QTimer::singleShot(0, &box, [&box] { box.button(QMessageBox::Ok)->click(); });
    };
    hooks.windowShown = [](MainWindow&) {
        std::printf("window\n");
        std::fflush(stdout);
        // Posted, because quit() has no effect before the event loop runs.
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    };
    // The program sees only its own name, so the test's --child-start switch does not reach it.
    int argc = 1;
    char* argv[] = {program, nullptr};
    return runLumo(argc, argv, hooks);
}

// Folders and environment of one sandboxed installation of the program.
// Without a runtime folder it gets a temp folder of its own in which Qt's
// fallback runtime folder is taken by a file, as another local user could
// arrange in the shared one, and where the lock's old place is held by a
// garbled lock file.
struct Sandbox
{
    // Must stay the first member: the paths below are built from it during initialisation, and
    // members are initialised in order of declaration. Its destructor removes the whole
    // installation.
    QTemporaryDir dir;
    QString runtime = dir.filePath(QStringLiteral("run"));
    QString temp = dir.filePath(QStringLiteral("tmp"));
    bool withRuntime = true;

    explicit Sandbox(bool runtimeFolder = true)
        : withRuntime(runtimeFolder)
    {
        QDir().mkpath(runtime);
        // Qt expects a runtime folder that only its owner can access, so the mode is set
        // explicitly and not left to the umask.
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QDir().mkpath(temp);
        if (!withRuntime) {
            const passwd* pw = ::getpwuid(::getuid());
            // Both names carry the current user: one takes the user name, the other the uid, so
            // uid 1000 gives "lumo-trevol-qt-1000.instance.lock".
            const QStringList takenNames{QStringLiteral("runtime-") + QString::fromLocal8Bit(pw ? pw->pw_name : ""),
                                         QStringLiteral("lumo-trevol-qt-%1.instance.lock").arg(::getuid())};
            for (const QString& taken : takenNames) {
                QFile f(QDir(temp).filePath(taken));
                f.open(QIODevice::WriteOnly);
                f.write("not a lock\n");
            }
        }
    }

    // Starts from the tester's environment and points home, config, data, cache and temp into the
    // sandbox, so that the children leave the tester's own files alone.
    QProcessEnvironment env() const
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        // Without the address the children do not pick up the tester's session bus from the
        // environment; the offscreen platform spares them a display.
        e.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        e.insert(QStringLiteral("HOME"), dir.path());
        e.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        e.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
        e.insert(QStringLiteral("XDG_CACHE_HOME"), dir.filePath(QStringLiteral("cache")));
        e.insert(QStringLiteral("TMPDIR"), temp);
        // Leaving the variable unset in the map is not enough, as the tester's own value was
        // copied in above; it has to be removed.
        if (withRuntime)
            e.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        else
            e.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        e.insert(QStringLiteral("LUMO_TEST_DATA_DIR"), dir.filePath(QStringLiteral("lumo-data")));
        e.insert(QStringLiteral("LUMO_CREDS_DISABLE"), QStringLiteral("1"));
        return e;
    }

    // Written out by hand and not asked of the program, so the test notices if the lock moves. The
    // second form follows from XDG_CACHE_HOME in env().
    QString lockFolder() const
    {
        return withRuntime ? runtime : dir.filePath(QStringLiteral("cache/LuMo/LuMoTreVolQt/instance"));
    }
    QString lockPath() const { return QDir(lockFolder()).filePath(QStringLiteral("lumo-trevol-qt.instance.lock")); }
    // The file the children use under XDG_CONFIG_HOME; the test opens it by path to plant and read
    // settings from outside.
    QString settingsPath() const { return dir.filePath(QStringLiteral("config/LuMo/LuMoTreVolQt.conf")); }
};

// Runs a start-up child to its end; its output, or "timeout".
QString runChild(const Sandbox& box, int* exitCode)
{
    QProcess child;
    child.setProcessEnvironment(box.env());
    // Starts this same binary again; main() sees the switch and goes to childStart.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child-start")});
    if (!child.waitForFinished(30000)) {
        // After the kill it waits once more, so the process has ended before QProcess is
        // destroyed. The exit code is left untouched in this case.
        child.kill();
        child.waitForFinished();
        return QStringLiteral("timeout");
    }
    *exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    return QString::fromUtf8(child.readAllStandardOutput()).trimmed();
}

} // namespace

// Qt Test runs the slots in the order declared, initTestCase first, and calls each _data slot to
// supply the rows for the test of the same name.
class TestStartup : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void serverRule_data();
    void serverRule();
    void lockPlace();
    void privateFolderRules_data();
    void privateFolderRules();
    void holderlessLockIsTakenOver();
    void secondInstance_data();
    void secondInstance();
};

void TestStartup::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    // A default QSettings derives its file from these two names, so the clear() in serverRule
    // empties a store that belongs to the tests.
    QCoreApplication::setOrganizationName(QStringLiteral("LuMoTests"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_startup"));
}

void TestStartup::serverRule_data()
{
    QTest::addColumn<QVariant>("saved"); // invalid: the key is absent
    QTest::addColumn<QVariant>("expected");

    // Wraps both texts in valid variants, so the "empty" row means a key that exists with an empty
    // value, unlike the "absent" row.
    auto row = [](const char* name, const QString& saved, const QString& expected) {
        QTest::newRow(name) << QVariant(saved) << QVariant(expected);
    };
    // Only the scheme changes; host, port and path must come through as they were.
    row("remote host", "http://odds.example.com:8080/api", "https://odds.example.com:8080/api");
    row("remote address", "http://10.1.2.3", "https://10.1.2.3");
    row("127 with port", "http://127.0.0.1:8765", "http://127.0.0.1:8765");
    row("other 127 address", "http://127.20.0.3/x", "http://127.20.0.3/x");
    row("localhost", "http://localhost", "http://localhost");
    row("localhost with port", "http://localhost:9000", "http://localhost:9000");
    row("ipv6 loopback", "http://[::1]:8080", "http://[::1]:8080");
    row("ipv6 loopback without port", "http://[::1]", "http://[::1]");
    // The host is parsed, so names that merely look local are not trusted.
    row("name beginning with localhost", "http://localhost.example.net", "https://localhost.example.net");
    // Text before the @ is user information, so the host here is example.net and the address is
    // upgraded.
    row("localhost as user name", "http://localhost@example.net", "https://localhost@example.net");
    row("separator later in the text", "http://example.net/?next=://localhost", "https://example.net/?next=://localhost");
    row("capital scheme, remote", "HTTP://example.net", "https://example.net");
    // A loopback address is left exactly as typed, capitals included.
    row("capital scheme, loopback", "HTTP://127.0.0.1", "HTTP://127.0.0.1");
    row("already https", "https://example.net", "https://example.net");
    row("no scheme", "example.net", "example.net");
    row("empty", "", "");
    // The rule must not create the key when nothing was saved.
    QTest::newRow("absent") << QVariant() << QVariant();
}

void TestStartup::serverRule()
{
    QFETCH(QVariant, saved);
    QFETCH(QVariant, expected);
    // Removes what the previous row stored; otherwise the "absent" row would find its value.
    QSettings().clear();
    if (saved.isValid())
        QSettings().setValue(QStringLiteral("server"), saved);
    secureSavedServer();
    const QSettings settings;
    QCOMPARE(settings.contains(QStringLiteral("server")), expected.isValid());
    if (expected.isValid())
        QCOMPARE(settings.value(QStringLiteral("server")).toString(), expected.toString());
}

// A runtime folder wins over the fallback, the fallback is used without one, and with neither the
// path is empty.
void TestStartup::lockPlace()
{
    QCOMPARE(instanceLockPath(QStringLiteral("/run/user/1000"), QStringLiteral("/home/u/.cache/x/instance")),
             QStringLiteral("/run/user/1000/lumo-trevol-qt.instance.lock"));
    QCOMPARE(instanceLockPath(QString(), QStringLiteral("/home/u/.cache/x/instance")),
             QStringLiteral("/home/u/.cache/x/instance/lumo-trevol-qt.instance.lock"));
    QCOMPARE(instanceLockPath(QString(), QString()), QString());
}

void TestStartup::privateFolderRules_data()
{
    // Says what stands at the path beforehand: nothing, "dir" with an octal mode, a link or a
    // file.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("ownUid");
    QTest::addColumn<bool>("taken");
    QTest::newRow("missing: made") << "" << true << true;
    QTest::newRow("ours, 0700") << "dir 0700" << true << true;
    QTest::newRow("group may write") << "dir 0770" << true << false;
    QTest::newRow("others may read") << "dir 0705" << true << false;
    QTest::newRow("another user's") << "dir 0700" << false << false;
    QTest::newRow("a link to ours") << "link" << true << false;
    QTest::newRow("a file") << "file" << true << false;
}

void TestStartup::privateFolderRules()
{
    QFETCH(QString, setup);
    QFETCH(bool, ownUid);
    QFETCH(bool, taken);
    QTemporaryDir tmp;
    const QString target = tmp.filePath(QStringLiteral("real"));
    const QString dir = tmp.filePath(QStringLiteral("a/b/instance"));
    // Only the parents are made; the last folder is left to the setup, or to privateFolder in the
    // "missing" row.
    QVERIFY(QDir().mkpath(tmp.filePath(QStringLiteral("a/b"))));
    if (setup.startsWith(QStringLiteral("dir"))) {
        QVERIFY(QDir().mkdir(dir));
        // The mode is set by chmod since mkdir's result depends on the umask. mid(4) skips "dir "
        // and the rest is read as octal, so "dir 0770" gives 0770.
        QVERIFY(::chmod(QFile::encodeName(dir).constData(), mode_t(setup.mid(4).toUInt(nullptr, 8))) == 0);
    } else if (setup == QStringLiteral("link")) {
        // The target itself meets every demand, so a refusal can only be due to the link.
        QVERIFY(::mkdir(QFile::encodeName(target).constData(), 0700) == 0);
        QVERIFY(QFile::link(target, dir));
    } else if (setup == QStringLiteral("file")) {
        QFile f(dir);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    const QFileInfo before(dir);
    // Asking on behalf of the next uid makes our own folder look like another user's, without
    // needing root to change its owner.
    const uint uid = ownUid ? ::getuid() : ::getuid() + 1;
    QCOMPARE(privateFolder(dir, uid), taken ? dir : QString());
    struct stat st;
    // lstat looks at the entry itself and does not follow a link.
    QCOMPARE(::lstat(QFile::encodeName(dir).constData(), &st), 0);
    if (taken)
        QCOMPARE(st.st_mode & 0777, mode_t(0700));
    else if (setup.startsWith(QStringLiteral("dir")))
        QCOMPARE(st.st_mode & 0777, mode_t(setup.mid(4).toUInt(nullptr, 8))); // never changed
}

// Qt takes over a lock whose holder process has ended; a lock file that
// names no holder at all is taken over too, and a live holder keeps it.
void TestStartup::holderlessLockIsTakenOver()
{
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("x.lock"));
    // An empty file, one without a readable process id, and one naming a process id above the
    // largest that Linux gives out, so no such process can be running.
    for (const QByteArray& content : {QByteArray(), QByteArray("garbled\n"), QByteArray("999999999\nlumo\n\n")}) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();
        QLockFile lock(path);
        QVERIFY2(takeInstanceLock(lock), content.constData());
        // Lock objects on the same path exclude each other even within one process, so the second
        // attempt stands for a rival start.
        QLockFile second(path);
        QVERIFY(!takeInstanceLock(second));
        lock.unlock();
    }
}

void TestStartup::secondInstance_data()
{
    QTest::addColumn<bool>("runtimeFolder");
    QTest::newRow("in the runtime folder") << true;
    QTest::newRow("in the user's own folder") << false;
}

// Runs four steps in order on one sandbox: the real program takes the lock, a rival is refused,
// the holder is killed, and the next start takes over. Each step relies on the files left by the
// one before.
void TestStartup::secondInstance()
{
    QFETCH(bool, runtimeFolder);
    Sandbox box(runtimeFolder);
    QVERIFY(box.dir.isValid());

    QProcess first;
    first.setProcessEnvironment(box.env());
    first.start(QStringLiteral(LUMO_EXE));
    QVERIFY(first.waitForStarted());
    // The lock file is the sign that the holder is in place; a rival started earlier could win the
    // lock itself.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(box.lockPath()), 20000);

    // A lock held for longer than QLockFile's default stale age (30 s) is
    // still held.
    {
        QFile lock(box.lockPath());
        QVERIFY(lock.open(QIODevice::ReadOnly));
        QVERIFY(lock.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    }
    // The refused start still applies the server rule.
    QSettings(box.settingsPath(), QSettings::IniFormat).setValue(QStringLiteral("server"), QStringLiteral("http://odds.example.net"));

    int code = -1;
    // Refusal is a normal end with exit code 0; the printed line is what tells it from a window
    // that opened.
    QCOMPARE(runChild(box, &code), QStringLiteral("refused box-ok"));
    QCOMPARE(code, 0);
    QCOMPARE(QSettings(box.settingsPath(), QSettings::IniFormat).value(QStringLiteral("server")).toString(),
             QStringLiteral("https://odds.example.net"));
    // The rival must not have ended or displaced the holder.
    QCOMPARE(first.state(), QProcess::Running);

    // A holder that died leaves a stale lock; the next start takes it and
    // releases it when it ends.
    first.kill();
    QVERIFY(first.waitForFinished());
    QVERIFY(QFile::exists(box.lockPath()));
    code = -1;
    QCOMPARE(runChild(box, &code), QStringLiteral("window"));
    QCOMPARE(code, 0);
    // Unlike the killed holder, a start that ends normally removes its lock.
    QVERIFY(!QFile::exists(box.lockPath()));
    // Without a runtime folder the program has to make the lock's folder itself, and only its
    // owner may have access.
    if (!runtimeFolder) {
        struct stat st;
        QCOMPARE(::lstat(QFile::encodeName(box.lockFolder()).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0700));
    }
}

int main(int argc, char** argv)
{
    // Decided before any application object exists: a process may have only one, and the child
    // needs one that can show a message box, not the QCoreApplication used for the tests.
    if (argc == 2 && qstrcmp(argv[1], "--child-start") == 0)
        return childStart(argv[0]);
    QCoreApplication app(argc, argv);
    TestStartup t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_startup.moc"
