/*
 * Checks how SimEngine keeps plans, bets, pre-match lines, the online stamp and the lottery marks
 * as files in a data folder. The usual path is fill(), save(), then a second engine that loads the
 * same folder and is compared with the first. A save writes temporaries and then renames them over
 * the files, and leaves out files whose content has not changed, which the tests see by inode.
 * Background saves run on a pool and report to a callback, so tests that use them must let the
 * event loop run.
 */
#include "sim/simengine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace lumo;
using namespace lumo::sim;

namespace {

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// A failing check here returns from this helper alone; the test is marked as failed but goes on
// with its next line.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// A rename over a file gives it a new inode; a file left alone keeps it.
ino_t inode(const QString& path)
{
    // 0 stands for a missing file. A caller has to rule it out before comparing, or two missing
    // files would look like one unchanged file.
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// ts is the id without its last three digits, so 1700000001000001 gives 1700000001000. The nested
// snap lets a round trip show that inner objects survive.
BetRecord bet(qint64 id, const QString& plan, const QString& match)
{
    BetRecord b;
    b.id = id;
    b.plan = plan;
    b.m = match;
    b.mk = QStringLiteral("ah");
    b.book = QStringLiteral("皇冠");
    b.sk = QStringLiteral("home");
    b.sl = QStringLiteral("主队");
    b.line = -0.5;
    b.price = 1.9;
    b.stake = 1000;
    b.ts = id / 1000;
    b.snap = QJsonObject{{QStringLiteral("plan"), plan},
                         {QStringLiteral("ind"), QJsonObject{{QStringLiteral("price"), 0.9}}}};
    return b;
}

void fill(SimEngine& e)
{
    plan::Plan a;
    a.name = QStringLiteral("甲");
    plan::Plan b;
    b.id = QStringLiteral("B");
    b.market = QStringLiteral("ou");
    b.side = QStringLiteral("over");
    e.plans = {a, b};
    e.bets = {bet(1700000000000000, QStringLiteral("A"), QStringLiteral("12-31 Alder v Rovers")),
              bet(1700000001000001, QStringLiteral("B"), QStringLiteral("01-01 Brook v City"))};
    e.preLines.insert(QStringLiteral("01-01 Brook v City"),
                      {{QStringLiteral("ah|皇冠"), -0.25}, {QStringLiteral("ou|澳门"), 2.75}});
}

} // namespace

class TestSimFiles : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void noDataFolder();
    void roundTrip();
    void failedWriteChangesNoFile();
    void olderTracksKeys();
    void damagedFileKeptAside_data();
    void damagedFileKeptAside();
    void leftoverTemporaryReported();
    void onlineWrittenOncePerMinute();
    void onlineWrittenByBackgroundSave();
    void unchangedFilesNotRewritten();
    void loadedFilesNotRewritten();
    void backgroundSaveNeverOverwritesNewer();
    void lotteryMarks();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString path(const QString& name) const { return m_dir->path() + QLatin1Char('/') + name; }
};

void TestSimFiles::init()
{
    // Replacing the pointer deletes the folder of the test before, so its files do not carry over.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestSimFiles::noDataFolder()
{
    SimEngine e(nullptr, QString());
    QString reason = QStringLiteral("untouched");
    QVERIFY(!e.load(&reason));
    QCOMPARE(reason, QStringLiteral("未设置数据目录"));
    reason = QStringLiteral("untouched");
    QVERIFY(!e.save(&reason));
    // save() returns false here without touching reason, while load() fills it in, so a caller
    // cannot count on a text after a failed save.
    QCOMPARE(reason, QStringLiteral("untouched"));
}

void TestSimFiles::roundTrip()
{
    SimEngine e(nullptr, m_dir->path());
    fill(e);
    QString reason;
    QVERIFY2(e.save(&reason), qPrintable(reason));

    const QByteArray plans = fileBytes(path("plans.json"));
    QVERIFY(plans.startsWith("[{") && !plans.contains('\n') && !plans.contains(": "));
    const QJsonObject tracks = QJsonDocument::fromJson(fileBytes(path("tracks.json"))).object();
    QCOMPARE(tracks, QJsonDocument::fromJson(R"({"01-01 Brook v City":{"pre":{"ah|皇冠":-0.25,"ou|澳门":2.75}}})")
                         .object());

    SimEngine back(nullptr, m_dir->path());
    QVERIFY2(back.load(&reason), qPrintable(reason));
    QCOMPARE(back.plans.size(), 2);
    QCOMPARE(back.plans.at(1).toJson(), e.plans.at(1).toJson());
    QCOMPARE(back.bets, e.bets);
    QCOMPARE(back.preLines, e.preLines);
    QVERIFY(QDir(m_dir->path()).entryList({QStringLiteral("*.tmp-*")}, QDir::Files).isEmpty());
}

// Every file of the group is written before any is renamed: one that
// cannot be written leaves all three as they were.
void TestSimFiles::failedWriteChangesNoFile()
{
    SimEngine e(nullptr, m_dir->path());
    fill(e);
    QVERIFY(e.save());
    const QByteArray plans = fileBytes(path("plans.json"));
    const QByteArray bets = fileBytes(path("bets.json"));
    const QByteArray tracks = fileBytes(path("tracks.json"));

    // The next commit's temporary for tracks.json is a folder: it cannot be written.
    const QString blocker =
        path(QStringLiteral("tracks.json.tmp-%1-2").arg(QCoreApplication::applicationPid()));
    // The suffix is the process id and a number, and 2 belongs to this engine's second save. An
    // extra save() before this point would use the number up, and the blocker would no longer be
    // in the way.
    QVERIFY(QDir().mkpath(blocker));
    e.plans[0].name = QStringLiteral("乙");
    e.bets[0].status = QStringLiteral("void");
    e.preLines[QStringLiteral("new")].insert(QStringLiteral("ah|皇冠"), 1);
    QString reason;
    QVERIFY(!e.save(&reason));
    QVERIFY2(reason.startsWith(QStringLiteral("无法写入 ")), qPrintable(reason));
    QCOMPARE(fileBytes(path("plans.json")), plans);
    QCOMPARE(fileBytes(path("bets.json")), bets);
    QCOMPARE(fileBytes(path("tracks.json")), tracks);

    QVERIFY(QDir(blocker).removeRecursively());
    // The failed attempt must not have recorded the new contents as written, or this save would
    // skip the files as unchanged.
    QVERIFY2(e.save(&reason), qPrintable(reason));
    QVERIFY(fileBytes(path("plans.json")).contains("乙"));
    QVERIFY(fileBytes(path("bets.json")).contains("void"));
    QVERIFY(fileBytes(path("tracks.json")).contains("new"));
}

void TestSimFiles::olderTracksKeys()
{
    // pa and po are older keys for the ah and ou lines of 皇冠 and win over an entry in pre: -0.75
    // replaces -0.5. The text "2" reads as 0, not 2, and m2 is kept as a match without lines.
    writeBytes(path("tracks.json"), R"({"m1":{"pre":{"ah|皇冠":-0.5,"ou|x":"2"},"pa":-0.75,"po":2.25},"m2":[]})");
    SimEngine e(nullptr, m_dir->path());
    QVERIFY(e.load());
    QCOMPARE(e.preLines.value("m1").value("ah|皇冠"), -0.75);
    QCOMPARE(e.preLines.value("m1").value("ou|皇冠"), 2.25);
    QCOMPARE(e.preLines.value("m1").value("ou|x"), 0.0);
    QVERIFY(e.preLines.contains("m2"));
    QVERIFY(e.preLines.value("m2").isEmpty());
}

void TestSimFiles::damagedFileKeptAside_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("why");
    QTest::newRow("plans cut off") << "plans.json" << QByteArray(R"([{"id":"A","name":"x")") << "JSON 格式错误";
    QTest::newRow("bets not an array") << "bets.json" << QByteArray(R"({"id":1})") << "顶层不是数组";
    // The length is given because the data begins with a zero byte, at which a plain C string
    // would end.
    QTest::newRow("bets binary") << "bets.json" << QByteArray("\x00\x01\x02", 3) << "JSON 格式错误";
}

void TestSimFiles::damagedFileKeptAside()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, why);
    writeBytes(path(name), content);

    SimEngine e(nullptr, m_dir->path());
    // The name of the copy holds the local time, so the clock is fixed to make it predictable.
    e.wallClock = [] { return QDateTime(QDate(2025, 3, 4), QTime(5, 6, 7)).toMSecsSinceEpoch(); };
    // Filled before loading, so there are lists in memory that a failed load could wrongly clear.
    fill(e);
    QString reason;
    QVERIFY(!e.load(&reason));
    QVERIFY2(reason.startsWith(name + QStringLiteral(" 已损坏（") + why), qPrintable(reason));
    const QString copy = name + QStringLiteral(".damaged-20250304-050607");
    QVERIFY2(reason.contains(copy), qPrintable(reason));
    QCOMPARE(fileBytes(path(copy)), content);
    // The list in memory stays as it was.
    QCOMPARE(e.plans.size(), 2);
    QCOMPARE(e.bets.size(), 2);

    // Saves write the other files but never the damaged one.
    for (int i = 0; i < 2; ++i) {
        reason.clear();
        QVERIFY(!e.save(&reason));
        QVERIFY2(reason.contains(name), qPrintable(reason));
        QCOMPARE(fileBytes(path(name)), content);
    }
    // A false from save() does not mean nothing was written: the damaged file is held back, the
    // other list still goes out. This differs from a file that cannot be written, where the group
    // stays as it was.
    const QString other = name == QLatin1String("plans.json") ? QStringLiteral("bets.json") : QStringLiteral("plans.json");
    QVERIFY(QJsonDocument::fromJson(fileBytes(path(other))).array().size() == 2);

    // Finding the same damage again makes no second copy.
    QVERIFY(!e.load(&reason));
    QVERIFY2(reason.contains(copy), qPrintable(reason));
    QCOMPARE(QDir(m_dir->path()).entryList({name + QStringLiteral(".damaged-*")}).size(), 1);

    // Once the user moves it away, the engine's list is saved again.
    QVERIFY(QFile::remove(path(name)));
    // The missing file lifts the block by itself; no load() is needed in between.
    QVERIFY2(e.save(&reason), qPrintable(reason));
    QCOMPARE(QJsonDocument::fromJson(fileBytes(path(name))).array().size(), 2);
}

void TestSimFiles::leftoverTemporaryReported()
{
    SimEngine e(nullptr, m_dir->path());
    fill(e);
    QVERIFY(e.save());
    writeBytes(path("bets.json.tmp-4242-7"), "[");
    SimEngine back(nullptr, m_dir->path());
    QString reason;
    // A leftover temporary makes load() return false with a report, although the lists have been
    // replaced. false is therefore not a sign that memory is unchanged.
    QVERIFY(!back.load(&reason));
    QVERIFY2(reason.contains(QStringLiteral("bets.json.tmp-4242-7")), qPrintable(reason));
    // The files themselves were read.
    QCOMPARE(back.bets, e.bets);
}

void TestSimFiles::onlineWrittenOncePerMinute()
{
    qint64 now = 1700000000000;
    SimEngine e(nullptr, m_dir->path());
    e.wallClock = [&now] { return now; };
    QVERIFY(e.save());
    QCOMPARE(fileBytes(path("online.txt")), QByteArray("1700000000000"));
    // Exactly a minute is still too soon; the stamp is renewed at 60001 ms. With active set to
    // false it is not renewed, even two minutes later.
    now += 60000;
    QVERIFY(e.save());
    QCOMPARE(fileBytes(path("online.txt")), QByteArray("1700000000000"));
    now += 1;
    QVERIFY(e.save());
    QCOMPARE(fileBytes(path("online.txt")), QByteArray("1700000060001"));
    e.active = false;
    now += 120000;
    QVERIFY(e.save());
    QCOMPARE(fileBytes(path("online.txt")), QByteArray("1700000060001"));

    SimEngine back(nullptr, m_dir->path());
    QVERIFY(back.load());
    QCOMPARE(back.lastOnline, 1700000060001);
    writeBytes(path("online.txt"), "soon");
    QVERIFY(back.load());
    // Text that is no number reads as 0 and is not an error, and 0 is what the gateway takes for
    // never online.
    QCOMPARE(back.lastOnline, 0);
}

// The pool writes the stamp with the rest of a background save, and the
// minute counts across both kinds of save.
void TestSimFiles::onlineWrittenByBackgroundSave()
{
    qint64 now = 1700000000000;
    SimEngine e(nullptr, m_dir->path());
    e.wallClock = [&now] { return now; };
    const auto saveAndWait = [&e] {
        bool finished = false;
        e.saveInBackground([&finished](bool, const QString&) { finished = true; });
        return QTest::qWaitFor([&finished] { return finished; }, 20000);
    };
    QVERIFY(saveAndWait());
    QCOMPARE(fileBytes(path("online.txt")), QByteArray("1700000000000"));
    // 30000 ms after the stamp neither the save here nor the background one renews it. The next
    // step of 30001 makes 60001 in total, counted from the stamp and not from the latest save.
    now += 30000;
    QVERIFY(e.save());
    QVERIFY(saveAndWait());
    QCOMPARE(fileBytes(path("online.txt")), QByteArray("1700000000000"));
    now += 30001;
    QVERIFY(saveAndWait());
    QCOMPARE(fileBytes(path("online.txt")), QByteArray("1700000060001"));
}

void TestSimFiles::unchangedFilesNotRewritten()
{
    SimEngine e(nullptr, m_dir->path());
    fill(e);
    QVERIFY(e.save());
    const ino_t plans = inode(path("plans.json"));
    const ino_t bets = inode(path("bets.json"));
    const ino_t tracks = inode(path("tracks.json"));
    QVERIFY(plans && bets && tracks);

    QVERIFY(e.save());
    QCOMPARE(inode(path("plans.json")), plans);
    QCOMPARE(inode(path("bets.json")), bets);
    QCOMPARE(inode(path("tracks.json")), tracks);

    // One settled bet: only the bets file is written, with it.
    e.bets[1].status = QStringLiteral("settled");
    e.bets[1].profit = 900;
    QVERIFY(e.save());
    QCOMPARE(inode(path("plans.json")), plans);
    // The temporary exists beside the old file until the rename, so the two cannot share an inode
    // number and a rewrite is sure to show.
    QVERIFY(inode(path("bets.json")) != bets);
    QCOMPARE(inode(path("tracks.json")), tracks);
    SimEngine back(nullptr, m_dir->path());
    QVERIFY(back.load());
    QCOMPARE(back.bets, e.bets);

    // A bet removed in the middle and a file deleted behind the engine's back.
    e.bets.removeFirst();
    // The lines have not changed, yet the file must be written again: the save has to notice that
    // it is gone.
    QVERIFY(QFile::remove(path("tracks.json")));
    QVERIFY(e.save());
    QVERIFY(back.load());
    QCOMPARE(back.bets, e.bets);
    QCOMPARE(back.preLines, e.preLines);

    // Plans alone.
    const ino_t betsNow = inode(path("bets.json"));
    e.plans[0].name = QStringLiteral("丙");
    // Changed in memory but not saved: savePlans() leaves bets.json alone, so the file still gives
    // this bet, now first after the removal above, as settled.
    e.bets[0].status = QStringLiteral("void");
    QVERIFY(e.savePlans());
    QCOMPARE(inode(path("bets.json")), betsNow);
    QVERIFY(back.load());
    QCOMPARE(back.plans.at(0).name, QStringLiteral("丙"));
    QCOMPARE(back.bets.at(0).status, QStringLiteral("settled"));
}

// What a load read is what the files hold: once the engine has learnt it
// (on the pool), the first save writes only what changed.
void TestSimFiles::loadedFilesNotRewritten()
{
    SimEngine first(nullptr, m_dir->path());
    fill(first);
    QVERIFY(first.save());
    // A file of an older writer: other key order, blanks, an unknown key.
    QJsonArray plans = QJsonDocument::fromJson(fileBytes(path("plans.json"))).array();
    QJsonObject a = plans.at(0).toObject();
    a.insert("legacy", 1);
    plans[0] = a;
    writeBytes(path("plans.json"), QJsonDocument(plans).toJson(QJsonDocument::Indented));
    const QByteArray plansText = fileBytes(path("plans.json"));
    const ino_t bets = inode(path("bets.json"));
    const ino_t tracks = inode(path("tracks.json"));

    SimEngine e(nullptr, m_dir->path());
    QVERIFY(e.load());
    // load() leaves work running on the pool, and saveRunning() covers it. Without the wait the
    // save could run before the engine knows what the files hold.
    QVERIFY(e.saveRunning());
    QVERIFY(QTest::qWaitFor([&e] { return !e.saveRunning(); }, 20000));
    QVERIFY(e.save());
    // The file keeps its indentation and its unknown key byte for byte, because the plans
    // themselves have not changed since the load.
    QCOMPARE(fileBytes(path("plans.json")), plansText);
    QCOMPARE(inode(path("bets.json")), bets);
    QCOMPARE(inode(path("tracks.json")), tracks);

    e.bets[0].status = QStringLiteral("void");
    QVERIFY(e.save());
    QVERIFY(inode(path("bets.json")) != bets);
    QCOMPARE(inode(path("tracks.json")), tracks);
    SimEngine back(nullptr, m_dir->path());
    QVERIFY(back.load());
    QCOMPARE(back.bets, e.bets);
}

// A background save that finishes after a later save on the GUI thread
// must not put its older bets back on disk, whichever commits first.
void TestSimFiles::backgroundSaveNeverOverwritesNewer()
{
    SimEngine e(nullptr, m_dir->path());
    fill(e);
    // Many bets make the background save more likely to overlap with the save below.
    for (int i = 0; i < 2000; ++i)
        e.bets << bet(1700000002000000 + i, QStringLiteral("A"), QStringLiteral("m%1").arg(i));
    bool finished = false;
    bool ok = false;
    e.saveInBackground([&](bool result, const QString&) {
        finished = true;
        ok = result;
    });
    QVERIFY(e.saveRunning());
    // Changed after the background save was asked for, so its copy of the bets is the older one.
    e.bets.last().status = QStringLiteral("void");
    e.plans[0].name = QStringLiteral("新");
    QVERIFY(e.save());
    QVERIFY(QTest::qWaitFor([&] { return finished; }, 20000));
    // A background save overtaken by a newer one still reports success.
    QVERIFY(ok);
    SimEngine back(nullptr, m_dir->path());
    QVERIFY(back.load());
    QCOMPARE(back.bets.size(), e.bets.size());
    QCOMPARE(back.bets.last().status, QStringLiteral("void"));
    QCOMPARE(back.plans.at(0).name, QStringLiteral("新"));

    // Asked twice while running: the second request saves what changed since.
    finished = false;
    int calls = 0;
    e.saveInBackground([&](bool, const QString&) { ++calls; });
    e.bets.first().status = QStringLiteral("settled");
    // This request cannot simply join the running save, whose bets were taken before the change
    // above. Both callbacks are called, and the second one ends the wait.
    e.saveInBackground([&](bool, const QString&) {
        ++calls;
        finished = true;
    });
    QVERIFY(QTest::qWaitFor([&] { return finished; }, 20000));
    QCOMPARE(calls, 2);
    QVERIFY(!e.saveRunning());
    QVERIFY(back.load());
    QCOMPARE(back.bets.first().status, QStringLiteral("settled"));
}

void TestSimFiles::lotteryMarks()
{
    MarketStore store;
    store.lotteryMatches = {QStringLiteral("03-01 A v B"), QStringLiteral("03-02 C v D")};
    SimEngine e(&store, m_dir->path());
    e.wallClock = [] { return QDateTime(QDate(2025, 3, 10), QTime(12, 0)).toMSecsSinceEpoch(); };

    // Not on the lottery tab: nothing happens.
    store.tab = QStringLiteral("live");
    e.syncJcMarks();
    QVERIFY(e.jcMarks.isEmpty());

    const QJsonObject reply = QJsonDocument::fromJson(
        R"({"marks":{"03-05 E v F":"周三001","12-30 G v H":"周一002","03-02 C v D":"足彩","bad":3}})").object();
    // A mark that is no text reads as none, which is no change.
    QCOMPARE(e.mergeJcMarks(reply), 3);
    QCOMPARE(e.mergeJcMarks(reply), 0);
    QVERIFY(!e.jcMarks.contains("bad"));
    // The server's marks are stored at once, whatever tab the grid shows.
    QVERIFY(!e.jcDirty);
    QCOMPARE(QJsonDocument::fromJson(fileBytes(path("jc_marks.json"))).object().size(), 3);
    // 12-30 lies after 10 March, so it is last year's; 03-05 is the latest.
    QCOMPARE(e.readJcUpto(), QStringLiteral("2025-03-05"));

    store.tab = QStringLiteral("jc");
    // On the lottery tab a listed match without a mark gets 足彩. A v B is the one added here, as C
    // v D has its mark from the reply, which makes four.
    e.syncJcMarks();
    QVERIFY(!e.jcDirty);
    const QJsonObject saved = QJsonDocument::fromJson(fileBytes(path("jc_marks.json"))).object();
    QCOMPARE(saved.value("03-01 A v B").toString(), QStringLiteral("足彩"));
    QCOMPARE(saved.value("03-05 E v F").toString(), QStringLiteral("周三001"));
    QCOMPARE(saved.size(), 4);

    SimEngine back(nullptr, m_dir->path());
    QVERIFY(back.load());
    QCOMPARE(back.jcMarks, e.jcMarks);
    // The date comes from the file when it is asked for, not from what load() saw, and blanks
    // around it are ignored.
    writeBytes(path("jc_upto.txt"), " 2025-01-02\n");
    QCOMPARE(back.readJcUpto(), QStringLiteral("2025-01-02"));
}

// QCoreApplication is enough: the callbacks need an event loop but no display.
QTEST_GUILESS_MAIN(TestSimFiles)
#include "tst_simfiles.moc"
