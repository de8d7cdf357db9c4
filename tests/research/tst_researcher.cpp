/*
 * Drives the research engine through its public calls and checks what it reports and what it
 * leaves on disk. A typical test builds an Engine, which puts a Researcher over a fake host and a
 * temporary folder, delivers the key with unlock, then moves the test clock with tickAt so that
 * sampling, settling and flushing happen at chosen moments. File work runs on the shared
 * StoreQueue, so checks of files or queued outcomes come after settle() or waitIdle(). The helpers
 * storeVaultFor and stored reach the same folder without the engine, to plant data before it
 * unlocks and to see what was really written.
 */
#include "enginefixture.h"
#include "research/researcher.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <climits>
#include <cmath>
#include <memory>

using namespace lumo::research;
using namespace lumo::test;

namespace {

// Local noon in milliseconds. Kick-off times are in seconds, hence the kT0 / 1000 in the tests.
// Noon also keeps kT0 minus 24 hours on 30 March even across a clock change, in line with the
// d-20240330 shard that purgeJunk writes.
const qint64 kT0 = localMs(2024, 3, 31, 12);

// Replaces the whole file, so a key left out of o is absent on disk and the engine starts with its
// own default for it. The folder must exist already.
void writeConfig(const QString& dir, const QJsonObject& o)
{
    putBytes(dir + "/config.json", QJsonDocument(o).toJson());
}

QJsonObject configFile(const QString& dir)
{
    return readConfigFile(dir + "/config.json");
}

// The line and price are fixed because samplingPass checks that they reach the stored sample
// unchanged. kick is in seconds, and 0 stands for a match without a known kick-off. live is set
// even for hits that a test lists under a "pre" segment; resampling shows that those still follow
// the interval for matches before kick-off.
ResearchHit hit(const QString& m, qint64 kick, QMap<QString, double> ind = {{"minute", 30}})
{
    ResearchHit h;
    h.m = m;
    h.line = -0.25;
    h.price = 1.95;
    h.ind = std::move(ind);
    h.kick = kick;
    h.live = true;
    return h;
}

// An enabled engine over a fake host on a temp folder, on a test clock.
struct Engine
{
    // Declared before the engine, so the folder and the host are still there when the engine is
    // destroyed.
    QTemporaryDir tmp;
    FakeHost host;
    qint64 t = kT0;
    std::unique_ptr<Researcher> r;
    // Counts onChanged calls. Tests compare it before and after a step to see whether the engine
    // reported anything.
    int changes = 0;

    // Ends the engine's file work before the folder goes.
    ~Engine()
    {
        // The order matters: destroying the engine queues a last write of pending samples,
        // waitIdle lets that write finish, and after this body the folder itself is removed. With
        // the two lines swapped, the write could run against a folder that is being deleted.
        r.reset();
        StoreQueue::instance().waitIdle();
    }

    // With enabled set, consent and enabled are added to the caller's config, replacing values it
    // gave for those keys. With enabled false and an empty config no file is written at all, so
    // the engine starts from its defaults.
    explicit Engine(bool enabled = true, QJsonObject config = {})
    {
        if (enabled) {
            config.insert("consent", double(kT0 - 1000));
            config.insert("enabled", true);
        }
        if (!config.isEmpty())
            writeConfig(dir(), config);
        open();
    }
    QString dir() const { return tmp.path(); }
    void open()
    {
        // To reopen the folder, call r.reset() first. The assignment builds the new Researcher
        // before it destroys the old one, so without the reset two engines would share the folder
        // for a moment and the old one's last write would be queued after the new one's start.
        r = std::make_unique<Researcher>(&host, dir());
        // Both callbacks are set after construction, so changes counts nothing from the start
        // itself. They capture this, which ties the engine to this Engine object's address.
        r->clock = [this] { return t; };
        r->onChanged = [this] { ++changes; };
    }
    QJsonObject st() const { return r->status(); }
    // Gives -1 for a counter that is missing or not a number, so a test expecting 0 fails on an
    // absent key instead of passing by accident.
    double sum(const char* key) const { return st().value("sum").toObject().value(key).toDouble(-1); }
    void tickAt(qint64 at)
    {
        // The clock is moved before the tick so that code reading clock() and code using the
        // tick's argument see the same moment. settle() then lets queued file work and its replies
        // finish before the test looks.
        t = at;
        r->tick(t);
        settle();
    }
};

// The data key a folder's keyring gives for the test account.
Vault storeVaultFor(const QString& dir)
{
    // Resolves the key from the folder's keyring in the same way the engine does, so data sealed
    // with this vault before unlock can be read by the engine afterwards. The preparation and rule
    // tests depend on that.
    const DataKeyResult r = Vault::resolveDataKey(dir, kServerKey, "tester", "secret");
    Vault v;
    v.deriveKeys(r.key);
    return v;
}

// Reads back from disk and not from the engine, so samples that are still pending do not show up
// here. Comparing its size with pendingCount() tells a taken sample from a written one.
QList<Sample> stored(const QString& dir)
{
    QList<Sample> out;
    ResearchIO::forEachSample(storeVaultFor(dir), dir, {}, -1, [&](Sample& s) { out << s; });
    return out;
}

} // namespace

class TestResearcher : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void configAtStart_data();
    void configAtStart();
    void offStaysInTheFile();
    void books_data();
    void books();
    void keyDelivery();
    void lockedFolderReportsWhy();
    void preparation();
    void samplingPass();
    void resampling();
    void hitsArriveLater();
    void flushWritesAndKeepsWhatFailed();
    void resultsFromTheSimulation();
    void resultsFromTheServer();
    void serverReplyAfterTheEngineIsGone();
    void statusKeys();
    void cfgCommand_data();
    void cfgCommand();
    void refusals_data();
    void refusals();
    void enableAndDisable();
    void makePlanFromRule();
    void ruleListCommands();
    void importFromAnOldFolder();
    void purgeJunk();
    void newFolderGetsTheDataAndOpens();
    void newFolderWithAStoreOfItsOwn();
    void wipe();
    void destructionWritesPendingSamples();
};

void TestResearcher::initTestCase()
{
    // Makes QStandardPaths return test locations, so that nothing here can touch the real settings
    // or data of the user running the suite.
    QStandardPaths::setTestModeEnabled(true);
}

// The rows fix the limits: cpu is held to 5..90, and keep is either 0 or within 30..3650, so 10
// becomes 30, 5000 becomes 3650 and -1 becomes 0. Text for cpu ends at the lower limit 5, while
// null counts as absent and leaves the default 30.
void TestResearcher::configAtStart_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("cpu");
    QTest::addColumn<int>("keep");
    QTest::addColumn<int>("range");
    QTest::newRow("no file") << QByteArray() << false << 30 << 0 << 0;
    QTest::newRow("not JSON") << QByteArray("{cpu:") << false << 30 << 0 << 0;
    QTest::newRow("an array") << QByteArray("[1]") << false << 30 << 0 << 0;
    // Stored consent switches the engine on even over "enabled": false, unless "off" is stored
    // too. The next row adds it, and enabled then keeps its stored value.
    QTest::newRow("consent without off enables") << QByteArray(R"({"consent":5,"enabled":false})") << true << 30
                                                 << 0 << 0;
    QTest::newRow("off keeps enabled as stored") << QByteArray(R"({"consent":5,"enabled":false,"off":true})") << false
                                                 << 30 << 0 << 0;
    QTest::newRow("enabled without consent") << QByteArray(R"({"enabled":true})") << false << 30 << 0 << 0;
    QTest::newRow("low values") << QByteArray(R"({"cpu":3,"keep":10})") << false << 5 << 30 << 0;
    QTest::newRow("high values") << QByteArray(R"({"cpu":95,"keep":5000})") << false << 90 << 3650 << 0;
    QTest::newRow("negative keep, text cpu") << QByteArray(R"({"cpu":"fast","keep":-1})") << false << 5 << 0 << 0;
    QTest::newRow("range is not read at start") << QByteArray(R"({"range":90})") << false << 30 << 0 << 0;
    QTest::newRow("null keeps the default") << QByteArray(R"({"cpu":null})") << false << 30 << 0 << 0;
}

void TestResearcher::configAtStart()
{
    QFETCH(QByteArray, file);
    QTemporaryDir tmp;
    if (!file.isEmpty())
        putBytes(tmp.path() + "/config.json", file);
    // No host is given: reading the configuration must work without one.
    const Researcher r(nullptr, tmp.path());
    QTEST(r.isEnabled(), "enabled");
    QTEST(r.cpuPercent(), "cpu");
    QTEST(r.keepDays(), "keep");
    QTEST(r.rangeDays(), "range");
    QCOMPARE(r.books(), QStringList({"crown"}));
    // Six keys are there even when the file is absent or unreadable. "off" is the seventh and
    // appears only when the file brought it.
    QCOMPARE(r.config().keys().size(), file.contains("off") ? 7 : 6);
}

// Saving one setting must carry "off" along. If the cfg command dropped it, the file would hold
// consent 5 without "off", and the next start would enable an engine that was switched off.
void TestResearcher::offStaysInTheFile()
{
    QTemporaryDir tmp;
    writeConfig(tmp.path(), {{"consent", 5}, {"enabled", false}, {"off", true}});
    {
        // The block ends this engine, after its write has settled, before the file is read and a
        // second engine starts from it.
        Researcher r(nullptr, tmp.path());
        QCOMPARE(r.command({{"cmd", "cfg"}, {"cpu", 50}}), QString());
        settle();
    }
    QCOMPARE(configFile(tmp.path()).value("off"), QJsonValue(true));
    QCOMPARE(configFile(tmp.path()).value("cpu").toInt(), 50);
    const Researcher again(nullptr, tmp.path());
    QVERIFY(!again.isEnabled()); // switched off stays off after a restart
}

void TestResearcher::books_data()
{
    QTest::addColumn<QStringList>("configured");
    QTest::addColumn<QStringList>("all");
    QTest::addColumn<QStringList>("names"); // key=name pairs
    QTest::addColumn<QStringList>("expected");
    // While the host lists no books, nothing can be checked against it, so the configured names
    // are kept as they are, "x" included.
    QTest::newRow("store knows no books yet") << QStringList {"crown", "x"} << QStringList {} << QStringList {}
                                              << QStringList {"crown", "x"};
    // Entries are filtered, not deduplicated: "x" is dropped and both "crown" entries stay, in
    // their order.
    QTest::newRow("unknown entries go") << QStringList {"crown", "x", "crown"} << QStringList {"sbo", "crown"}
                                        << QStringList {} << QStringList {"crown", "crown"};
    // No book has this display name, so the old name falls back to the key "crown".
    QTest::newRow("old crown name") << QStringList {"皇冠"} << QStringList {"sbo", "crown"} << QStringList {}
                                    << QStringList {"crown"};
    // The host shows "hg" under this name, and that match is tried before the fallback, so the
    // result is "hg" although "crown" is in the list as well.
    QTest::newRow("display name wins") << QStringList {"皇冠"} << QStringList {"crown", "hg"}
                                       << QStringList {"hg=皇冠"} << QStringList {"hg"};
    // The outcome may be an empty list: a filter that leaves nothing does not bring the default
    // book back.
    QTest::newRow("case counts") << QStringList {"Crown"} << QStringList {"crown"} << QStringList {}
                                 << QStringList {};
}

void TestResearcher::books()
{
    QFETCH(QStringList, configured);
    QFETCH(QStringList, all);
    QFETCH(QStringList, names);
    QTemporaryDir tmp;
    writeConfig(tmp.path(), {{"books", QJsonArray::fromStringList(configured)}});
    FakeHost host;
    host.books = all;
    // Splits at the first "=": the part before it is the book key, the rest is the display name.
    for (const QString& pair : names)
        host.names.insert(pair.section('=', 0, 0), pair.section('=', 1));
    const Researcher r(&host, tmp.path());
    QTEST(r.books(), "expected");
}

void TestResearcher::keyDelivery()
{
    Engine e;
    QVERIFY(!e.st().value("keyOk").toBool());

    QString outcome;
    // A reply without a key is answered during the call itself, which is why the outcome is
    // checked with no settle() in between. It must also leave no keyring behind.
    e.r->setKey({{"login", "tester"}}, "secret", [&](const QString& text) { outcome = text; });
    QCOMPARE(outcome, QString("暂时拿不到本机数据的密钥（要联网登录）。"));
    QCOMPARE(e.st().value("status").toString(), outcome);
    QVERIFY(!e.st().value("keyOk").toBool());
    QVERIFY(!QFileInfo::exists(e.dir() + "/keyring.json"));

    // The key is resolved on the store queue: the call returns before it.
    e.r->setKey(keyReply(), "secret", [&](const QString& text) { outcome = text; });
    // loading() covers the time between the call and the queued result. The outcome callback runs
    // with an empty text on success, so outcome still holds the earlier error until settle().
    QVERIFY(e.r->loading());
    settle();
    QCOMPARE(outcome, QString());
    const QJsonObject st = e.st();
    QVERIFY(st.value("keyOk").toBool() && st.value("vaultOk").toBool());
    QVERIFY(!st.value("locked").toBool() && !st.value("loading").toBool());
    QVERIFY(QFileInfo::exists(e.dir() + "/keyring.json"));

    // The server key alone opens the folder again, whatever the password.
    e.r.reset();
    e.open();
    // Opening with another password proves that the keyring written above holds a way in that
    // depends on the server key alone.
    QCOMPARE(unlock(*e.r, "another password"), QString());
    QVERIFY(e.st().value("keyOk").toBool());
}

void TestResearcher::lockedFolderReportsWhy()
{
    Engine e;
    // Sealed files without the keyring that opens them.
    QVERIFY(writeShard(storeVault(), e.dir() + "/s-1-1.lmv", {sample("M1", kT0)}));
    // The key delivery itself is in order, yet the folder stays locked because the shard was
    // sealed with a key that this folder cannot give. The same reason has to show in the callback,
    // in lockErr and in status, while a later command answers with the general text about the
    // missing key.
    const QString outcome = unlock(*e.r);
    QVERIFY(!outcome.isEmpty());
    const QJsonObject st = e.st();
    QVERIFY(!st.value("keyOk").toBool());
    QVERIFY(st.value("locked").toBool());
    QCOMPARE(st.value("lockErr").toString(), outcome);
    QCOMPARE(st.value("status").toString(), outcome);
    QCOMPARE(e.r->command({{"cmd", "mine"}}), QString("还没有拿到密钥，请先联网登录"));
}

void TestResearcher::preparation()
{
    Engine e;
    // Results of an older kind are reset once, when the marker is missing.
    const Vault v = storeVaultFor(e.dir());
    // Planted before the unlock with the key the engine will use, so the file is readable. Its
    // disappearance below therefore comes from the reset and not from a failed read.
    QVERIFY(ResearchIO::saveResults(v, e.dir(), {{"OLD", {1, 0, 0, 0}}}));
    Sample s = sample("M1", kT0 - 3'600'000);
    s.settled = true;
    s.u = 0.9;
    // The host offers one settled and one open sample: n is 2, settled is 1, and M2 alone goes on
    // the list of matches that wait for a result.
    e.host.sims = {s, sample("M2", kT0 - 3'600'000)};
    QCOMPARE(unlock(*e.r), QString());
    QVERIFY(!e.st().value("loading").toBool());
    QCOMPARE(e.sum("n"), 2.0);
    QCOMPARE(e.sum("settled"), 1.0);
    QCOMPARE(e.st().value("unresolved").toInt(), 1); // M2 waits for its result
    QVERIFY(QFileInfo::exists(e.dir() + "/.res-ht-1"));
    QCOMPARE(ResearchIO::loadResults(v, e.dir()), ResultMap());

    // A second preparation imports nothing twice and leaves the results alone.
    QVERIFY(ResearchIO::saveResults(v, e.dir(), {{"M2", {1, 1, 0, 0}}}));
    e.r.reset();
    e.open();
    QCOMPARE(unlock(*e.r), QString());
    QCOMPARE(e.sum("n"), 2.0);
    // The planted result settles M2 as the store is read, so settled rises from 1 to 2 while n
    // stays 2, even though the host offers the same two samples again. The result also survives,
    // because the marker file now stops the reset.
    QCOMPARE(e.sum("settled"), 2.0);
    QCOMPARE(e.r->results().value("M2"), QList<int>({1, 1, 0, 0}));
}

void TestResearcher::samplingPass()
{
    // Two books are chosen here and the host knows a third, "bet", which must not be scanned.
    Engine e(true, {{"books", QJsonArray {"crown", "sbo"}}});
    e.host.books = {"crown", "sbo", "bet"};
    // Hits are filed under the segment string that segmentOf gives for a scan: phase, market, book
    // and side. The four indicators cover rounding up, rounding a small negative value and a value
    // that is not a number.
    e.host.hits["live|ah|crown|strong"] = {
        hit("M1", kT0 / 1000 - 600, {{"minute", 12.345678}, {"x", 0.123456}, {"neg", -0.00005}, {"bad", std::nan("")}}),
        hit("M2", 0)};
    e.host.hits["pre|ou|sbo|under"] = {hit("M3", kT0 / 1000 + 5000)};
    // Nothing is sampled while locked.
    e.tickAt(kT0);
    QVERIFY(e.host.scans.isEmpty());
    QCOMPARE(unlock(*e.r), QString());

    e.tickAt(kT0 + 1000);
    // Two phases, four markets, two books and two sides give 32 scans in one pass.
    QCOMPARE(e.host.scans.size(), 2 * 4 * 2 * 2);
    QStringList order;
    for (const PlanDraft& p : e.host.scans) {
        // The drafts built for scanning carry no conditions, are not enabled and set no practical
        // limit per match, so the host returns the segment's hits unfiltered.
        QCOMPARE(p.id, QString("~"));
        QCOMPARE(p.maxPerMatch, INT_MAX);
        QVERIFY(p.conds.isEmpty() && !p.enabled);
        order << segmentOf(p);
    }
    // The side changes fastest, then the book, then the market, and the phase slowest. The sides
    // depend on the market: strong and weak for "ah", over and under for "ou".
    QCOMPARE(order.mid(0, 5), QStringList({"live|ah|crown|strong", "live|ah|crown|weak", "live|ah|sbo|strong",
                                           "live|ah|sbo|weak", "live|ou|crown|over"}));
    QCOMPARE(order.last(), QString("pre|ou_ht|sbo|under"));

    // The first pass is written at once: every time stamp starts at 0.
    QCOMPARE(e.r->pendingCount(), 0);
    // The kick-off is kept in seconds for each match, 0 included, so a match without a known time
    // is still waited for.
    QCOMPARE(e.r->unresolved(),
             (QMap<QString, qint64> {{"M1", kT0 / 1000 - 600}, {"M2", 0}, {"M3", kT0 / 1000 + 5000}}));
    const QList<Sample> samples = stored(e.dir());
    QCOMPARE(samples.size(), 3);
    const auto m1 = std::find_if(samples.cbegin(), samples.cend(), [](const Sample& s) { return s.m == "M1"; });
    QVERIFY(m1 != samples.cend());
    QCOMPARE(m1->segmentKey(), QString("live|ah|crown|strong"));
    // The sample's own time is the tick in milliseconds, while the kick-off in the next check
    // stays in seconds.
    QCOMPARE(m1->ts, kT0 + 1000);
    QCOMPARE(m1->k, kT0 / 1000 - 600);
    QCOMPARE(m1->l, -0.25);
    QCOMPARE(m1->p, 1.95);
    // Indicators are rounded to four decimals, halves away from zero: 12.345678 becomes 12.3457
    // and -0.00005 becomes -0.0001. The NaN entry is left out altogether.
    QCOMPARE(m1->i, (Indicators {{"minute", 12.3457}, {"x", 0.1235}, {"neg", -0.0001}}));
    QVERIFY(!m1->settled && m1->fh == -1 && m1->ha == -1);
    QCOMPARE(e.sum("n"), 3.0);

    // A sample counts from the moment it is taken, before it is written.
    e.host.hits["live|ah|crown|strong"] << hit("M4", 0);
    int changes = e.changes;
    // This pass comes 20 s after the first. M1 and M2 were taken too recently to be taken again,
    // so M4 is the one new sample, and it stays pending because the last write is only 20 s old.
    e.tickAt(kT0 + 21'000);
    QCOMPARE(e.r->pendingCount(), 1);
    QCOMPARE(e.sum("n"), 4.0);
    QVERIFY(e.changes > changes); // reported as it is taken
    // A pass that takes nothing reports nothing.
    changes = e.changes;
    e.tickAt(kT0 + 42'000);
    QCOMPARE(e.r->pendingCount(), 1);
    QCOMPARE(e.changes, changes);
    // By now 91 s have passed since the first write, so the tick writes M4. n stays 4: the counter
    // had included it since it was taken, and writing must not count it twice.
    e.tickAt(kT0 + 92'000);
    QCOMPARE(e.r->pendingCount(), 0);
    QCOMPARE(stored(e.dir()).size(), 4);
    QCOMPARE(e.sum("n"), 4.0);
}

void TestResearcher::resampling()
{
    Engine e;
    e.host.hits["live|ah|crown|strong"] = {hit("L", 0)};
    e.host.hits["pre|ah|crown|strong"] = {hit("P", 0)};
    QCOMPARE(unlock(*e.r), QString());
    // Returns how many hits the host handed over during one tick, which isolates a single pass
    // from the running total.
    auto samplesAt = [&](qint64 at) {
        const int before = e.host.delivered;
        e.tickAt(at);
        return e.host.delivered - before;
    };
    QCOMPARE(samplesAt(kT0), 2);
    QCOMPARE(samplesAt(kT0 + 20'000), 0);    // a pass, but both were just taken
    // The last pass was at 20 s, so only 19 s have gone by and the host is not asked at all.
    QCOMPARE(samplesAt(kT0 + 39'000), 0);    // no pass before 20 s
    QCOMPARE(samplesAt(kT0 + 300'000), 1);   // in play: every 5 minutes
    // The in-play hit is due as well, 25 minutes after its last sample, so both are taken.
    QCOMPARE(samplesAt(kT0 + 1'800'000), 2); // before kick-off: every 30 minutes
    // One entry is held per sampled hit and overwritten on each new sample, so it stays at 2 while
    // the store grows to 2 + 1 + 2 = 5 samples.
    QCOMPARE(e.r->sampledKeys(), 2);
    QCOMPARE(stored(e.dir()).size(), 5);
}

void TestResearcher::hitsArriveLater()
{
    Engine e;
    // The fake host now keeps its answers in waiting. Calling an entry delivers the hits, at a
    // moment the test picks.
    e.host.deferred = true;
    e.host.hits["live|ah|crown|strong"] = {hit("M1", 0)};
    QCOMPARE(unlock(*e.r), QString());
    e.tickAt(kT0);
    QCOMPARE(e.host.waiting.size(), 1);
    QCOMPARE(e.r->pendingCount(), 0);
    e.tickAt(kT0 + 20'000); // no second pass while one waits
    QCOMPARE(e.host.waiting.size(), 1);
    e.host.waiting.takeFirst()();
    QCOMPARE(e.r->pendingCount(), 1);
    // Late hits become pending and are not written on arrival; that is left to a later tick.
    QCOMPARE(stored(e.dir()).size(), 0);

    // Hits of a pass that began before a wipe are dropped.
    e.tickAt(kT0 + 300'000);
    QCOMPARE(e.host.waiting.size(), 1);
    e.r->command({{"cmd", "wipe"}});
    settle();
    e.host.waiting.takeFirst()();
    QCOMPARE(e.r->pendingCount(), 0);
    // The record of what was sampled is cleared too. If the late hits had got in, it would hold
    // the match again and the wiped store would gain a sample.
    QCOMPARE(e.r->sampledKeys(), 0);
    // And after the engine is gone, nothing is reached.
    e.tickAt(kT0 + 320'000);
    QCOMPARE(e.host.waiting.size(), 1);
    e.r.reset();
    // The callback outlives the engine here. It has to notice that and return without touching the
    // destroyed object.
    e.host.waiting.takeFirst()();
}

void TestResearcher::flushWritesAndKeepsWhatFailed()
{
    Engine e;
    QCOMPARE(unlock(*e.r), QString());
    // A tick without hits uses up the write that the first tick does at once. Without it, the
    // sample taken at 20 s would be written straight away and nothing would be pending.
    e.tickAt(kT0);
    e.host.hits["live|ah|crown|strong"] = {hit("M1", 1000)};
    e.tickAt(kT0 + 20'000);
    QCOMPARE(e.r->pendingCount(), 1);

    // The folder is gone (a file stands in its place): the samples stay pending.
    QFile keyringFile(e.dir() + "/keyring.json");
    QVERIFY(keyringFile.open(QIODevice::ReadOnly));
    // Kept so that it can be put back later: stored() resolves its key from the folder, and
    // without this keyring it could not open what the engine writes with the key it holds in
    // memory.
    const QByteArray keyring = keyringFile.readAll();
    keyringFile.close();
    QVERIFY(QDir(e.dir()).removeRecursively());
    putBytes(e.dir(), "not a folder");
    e.r->flush(kT0 + 21'000);
    settle();
    QCOMPARE(e.r->pendingCount(), 1);
    QCOMPARE(e.st().value("status").toString(), QString("写本地数据失败"));
    // A failed write changes neither the pending list nor the counter, so the sample is not lost
    // and not counted again when the retry succeeds.
    QCOMPARE(e.sum("n"), 1.0);

    // Back again: the next flush writes them.
    QVERIFY(QFile::remove(e.dir()));
    QVERIFY(QDir().mkpath(e.dir()));
    putBytes(e.dir() + "/keyring.json", keyring);
    e.r->flush(kT0 + 22'000);
    settle();
    QCOMPARE(e.r->pendingCount(), 0);
    QCOMPARE(stored(e.dir()).size(), 1);
    QCOMPARE(e.sum("n"), 1.0);
}

void TestResearcher::resultsFromTheSimulation()
{
    Engine e;
    e.host.hits["live|ah|crown|strong"] = {hit("A", kT0 / 1000 - 100), hit("B", 0), hit("C", 0)};
    QCOMPARE(unlock(*e.r), QString());
    e.tickAt(kT0);
    QCOMPARE(e.r->unresolved().size(), 3);
    // The order of the four numbers is home and away at full time, then home and away at half
    // time, the same order in which the server's h, a, hh and ha are stored.
    e.host.finished["B"] = {2, 1, 1, 0};
    e.host.finished["A"] = {1, 2, 3}; // not four numbers: ignored
    e.tickAt(kT0 + 60'000);
    QCOMPARE(e.r->results(), ResultMap({{"B", {2, 1, 1, 0}}}));
    QCOMPARE(e.r->unresolved().keys(), QStringList({"A", "C"}));
    QCOMPARE(e.sum("settledMatches"), 1.0);
    // Written with the next flush.
    e.tickAt(kT0 + 91'000);
    // The results are read from the file and compared with the engine's own, 91 s after the first
    // tick.
    QCOMPARE(ResearchIO::loadResults(storeVaultFor(e.dir()), e.dir()), e.r->results());
    // Three days after kick-off a match is no longer waited for; without a kick-off it always is.
    e.host.finished.clear();
    // A kicked off 100 s before kT0, so it is now more than three days old and is given up. C has
    // kick-off 0, which is not treated as a very old date.
    e.tickAt(kT0 + 4 * 86'400'000LL);
    QCOMPARE(e.r->unresolved().keys(), QStringList({"C"}));
}

void TestResearcher::resultsFromTheServer()
{
    Engine e;
    const qint64 now = kT0 + 60'000;
    const qint64 nowS = now / 1000;
    // The ages sit on the edges of both limits at nowS: EDGE is exactly 3 hours old and not yet
    // asked about, STALE is 3 days and 1 s old and given up. The 401 matches below are 3 hours and
    // 1 s old, so they are due, and they are one more than a request may hold.
    QList<ResearchHit> hits {hit("K0", 0), hit("EDGE", nowS - 10'800), hit("STALE", nowS - 259'201)};
    for (int i = 0; i < 401; ++i)
        hits << hit(QString("M%1").arg(i, 3, 10, QChar('0')), nowS - 10'801);
    e.host.hits["live|ah|crown|strong"] = hits;
    QCOMPARE(unlock(*e.r), QString());
    e.tickAt(kT0);
    // 401 + 3 matches. STALE is still among them because this tick is 60 s earlier, when its age
    // is 259 141 s, below the limit of 259 200 s.
    QCOMPARE(e.r->unresolved().size(), 404);
    QList<QJsonArray> asked;
    QList<Researcher::SettleReply> replies;
    // The fetcher only records the request and the reply callback, so the test decides when the
    // server answers.
    e.r->settleFetcher = [&](const QJsonArray& items, Researcher::SettleReply reply) {
        asked << items;
        replies << reply;
    };
    e.r->resolveResults(now + 1);
    QCOMPARE(asked.size(), 1);
    const QJsonArray items = asked[0];
    // A request is capped at 400 matches in key order, M000 to M399, so M400 is left for a later
    // one. K0 sorts before them but is skipped, since without a kick-off its age is unknown.
    QCOMPARE(items.size(), 400);
    QCOMPARE(items.first().toObject(), (QJsonObject {{"m", "M000"}, {"kick", nowS - 10'801}}));
    QCOMPARE(items.last().toObject().value("m").toString(), QString("M399"));
    QCOMPARE(e.r->unresolved().size(), 403); // the stale match is no longer asked about

    // The request does not hold the tick: results arrive with the reply.
    e.r->resolveResults(now + 2); // a second request waits 120 s
    QCOMPARE(asked.size(), 1);
    // A result counts when its state is -1 and it has a full-time score. The states 0 and -100 are
    // passed over, and so is a match that was not part of the request, even if its data is
    // complete.
    const QJsonObject results {
        {"M000", QJsonObject {{"s", -1}, {"h", 2}, {"a", 1}, {"hh", 1}, {"ha", 0}}},
        {"M001", QJsonObject {{"s", -1}, {"h", 0}, {"a", 0}}},
        {"M002", QJsonObject {{"s", -1}, {"hh", 1}, {"ha", 0}}}, // no full-time score: asked again
        {"M003", QJsonObject {{"s", 0}, {"h", 1}, {"a", 0}}},
        {"M004", QJsonObject {{"s", -100}, {"h", 1}, {"a", 0}}},
        {"EDGE", QJsonObject {{"s", -1}, {"h", 1}, {"a", 0}}}, // not asked: ignored
    };
    const int before = e.changes;
    replies[0]({{"results", results}});
    QVERIFY(e.changes > before);
    // M001 came without half-time goals, which are stored as -1 and -1, so that unknown stays
    // distinct from 0:0.
    QCOMPARE(e.r->results(), ResultMap({{"M000", {2, 1, 1, 0}}, {"M001", {0, 0, -1, -1}}}));
    QCOMPARE(e.sum("settledMatches"), 2.0);
    QVERIFY(e.r->unresolved().contains("M002") && e.r->unresolved().contains("EDGE"));

    // An empty reply resolves nothing; the next request comes 120 s after the last.
    replies[0]({});
    QCOMPARE(e.r->results().size(), 2);
    // This is 120 001 ms after the first request. EDGE has passed the 3-hour mark meanwhile and
    // sorts before the M names, so it now leads the list. M000 and M001 are settled and no longer
    // asked about.
    e.r->resolveResults(now + 120'002);
    QCOMPARE(asked.size(), 2);
    QCOMPARE(asked[1].first().toObject().value("m").toString(), QString("EDGE"));
    QVERIFY(!asked[1].contains(QJsonObject {{"m", "K0"}, {"kick", 0}}));
}

void TestResearcher::serverReplyAfterTheEngineIsGone()
{
    Engine e;
    // The kick-off is 20 000 s before kT0, well past 3 hours, so the single tick below both takes
    // the sample and asks the server for its result.
    e.host.hits["live|ah|crown|strong"] = {hit("M1", kT0 / 1000 - 20'000)};
    Researcher::SettleReply pending;
    e.r->settleFetcher = [&](const QJsonArray&, Researcher::SettleReply reply) { pending = reply; };
    QCOMPARE(unlock(*e.r), QString());
    e.tickAt(kT0 + 200'000);
    QVERIFY(pending);
    // After a wipe the reply writes nothing back.
    e.r->command({{"cmd", "wipe"}});
    pending({{"results", QJsonObject {{"M1", QJsonObject {{"s", -1}, {"h", 1}, {"a", 0}}}}}});
    // The reply belongs to data that no longer exists. Accepting it would put a result back into
    // the store just wiped.
    QVERIFY(e.r->results().isEmpty());
    settle();
    // 200 s after the first tick, which is past the 120 s between requests, so M1 is sampled and
    // asked about afresh before the engine goes.
    e.tickAt(kT0 + 400'000);
    e.r.reset();
    pending({{"results", QJsonObject {{"M1", QJsonObject {{"s", -1}, {"h", 1}, {"a", 0}}}}}}); // nothing to reach
}

void TestResearcher::statusKeys()
{
    Engine e;
    e.host.books = {"crown", "sbo"};
    QCOMPARE(unlock(*e.r), QString());
    QStringList keys {"enabled", "keyOk",   "loading",    "consent", "cpu",  "keep",   "range",    "locked",
                      "lockErr", "note",    "vaultOk",    "books",   "auto", "status", "mining",   "progress",
                      "cores",   "sum",     "unresolved", "path",    "meta", "rules",  "allBooks"};
    // QJsonObject returns its keys sorted, so the expected list is sorted too. Adding or dropping
    // a status key has to be matched here.
    keys.sort();
    QCOMPARE(e.st().keys(), keys);
    QCOMPARE(e.st().value("allBooks").toArray(), QJsonArray({"crown", "sbo"}));
    QCOMPARE(e.st().value("books").toArray(), QJsonArray({"crown"}));
    QCOMPARE(e.st().value("cores").toInt(), QThread::idealThreadCount());
    QCOMPARE(e.st().value("path").toString(), e.dir());
    QCOMPARE(e.st().value("sum").toObject().keys().size(), 12);

    // The rule file's meta time shows as "rulesTs".
    QVERIFY(ResearchIO::saveRules(storeVaultFor(e.dir()), e.dir(), {}, {{"ts", 1234}}));
    // The rule file was written behind the engine's back. It is read when the folder is opened,
    // hence the restart before the new key is expected.
    e.r.reset();
    e.open();
    QCOMPARE(unlock(*e.r), QString());
    keys << "rulesTs";
    keys.sort();
    QCOMPARE(e.st().keys(), keys);
    QCOMPARE(e.st().value("rulesTs").toInt(), 1234);
}

void TestResearcher::cfgCommand_data()
{
    QTest::addColumn<QJsonObject>("cmd");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("stored");
    QTest::newRow("cpu 0") << QJsonObject {{"cpu", 0}} << "cpu" << QJsonValue(5);
    QTest::newRow("cpu 6") << QJsonObject {{"cpu", 6}} << "cpu" << QJsonValue(6);
    QTest::newRow("cpu 91.9") << QJsonObject {{"cpu", 91.9}} << "cpu" << QJsonValue(90);
    QTest::newRow("cpu past int") << QJsonObject {{"cpu", 1e20}} << "cpu" << QJsonValue(5);
    QTest::newRow("keep 29") << QJsonObject {{"keep", 29}} << "keep" << QJsonValue(30);
    QTest::newRow("keep -3") << QJsonObject {{"keep", -3}} << "keep" << QJsonValue(0);
    QTest::newRow("keep 9999") << QJsonObject {{"keep", 9999}} << "keep" << QJsonValue(3650);
    QTest::newRow("range 0.5") << QJsonObject {{"range", 0.5}} << "range" << QJsonValue(0);
    QTest::newRow("range 1") << QJsonObject {{"range", 1}} << "range" << QJsonValue(1);
    QTest::newRow("range 4000") << QJsonObject {{"range", 4000}} << "range" << QJsonValue(3650);
    // An empty choice is replaced by the default book. The next row shows that other lists are
    // stored as given, with display names not translated into keys.
    QTest::newRow("books []") << QJsonObject {{"books", QJsonArray()}} << "books" << QJsonValue(QJsonArray {"crown"});
    QTest::newRow("books") << QJsonObject {{"books", QJsonArray {"sbo", "皇冠"}}} << "books"
                           << QJsonValue(QJsonArray {"sbo", "皇冠"});
    QTest::newRow("auto as given") << QJsonObject {{"auto", "no"}} << "auto" << QJsonValue("no");
    QTest::newRow("nothing given") << QJsonObject {} << "cpu" << QJsonValue(30);
}

void TestResearcher::cfgCommand()
{
    QFETCH(QJsonObject, cmd);
    QFETCH(QString, key);
    QFETCH(QJsonValue, stored);
    // Starts with no config file, so the file checked below comes from this command alone.
    Engine e(false);
    cmd.insert("cmd", "cfg");
    QCOMPARE(e.r->command(cmd), QString());
    QCOMPARE(e.changes, 1);
    // The new value is in effect as soon as the command returns; the file follows through the
    // queue and is checked after settle().
    QCOMPARE(e.r->config().value(key), stored);
    settle();
    QCOMPARE(configFile(e.dir()).value(key), stored); // the whole configuration is written
    QCOMPARE(configFile(e.dir()).keys().size(), e.r->config().keys().size());
}

// Each row gives the first check that fails. A mine command without the key stops there, while an
// import looks for the folder first: "/" exists and so gets as far as the key check.
void TestResearcher::refusals_data()
{
    QTest::addColumn<QJsonObject>("cmd");
    QTest::addColumn<QString>("reply");
    QTest::newRow("mine, locked") << QJsonObject {{"cmd", "mine"}} << "还没有拿到密钥，请先联网登录";
    QTest::newRow("purge, locked") << QJsonObject {{"cmd", "purge"}} << "本地数据还在读取中，请稍后再试";
    QTest::newRow("import, no path") << QJsonObject {{"cmd", "import"}, {"path", "  "}} << "找不到那个旧数据目录";
    QTest::newRow("import, missing folder") << QJsonObject {{"cmd", "import"}, {"path", "/nonexistent/x"}}
                                            << "找不到那个旧数据目录";
    QTest::newRow("import, locked") << QJsonObject {{"cmd", "import"}, {"path", "/"}} << "还没有拿到密钥，请先联网登录";
    QTest::newRow("setDir, no path") << QJsonObject {{"cmd", "setDir"}, {"path", " "}} << "请先填写新的数据位置";
    // SELF/ is replaced with the test's own folder later, as that folder does not exist yet when
    // the rows are built. The trailing slash checks that paths are compared in a cleaned form.
    QTest::newRow("setDir, same folder") << QJsonObject {{"cmd", "setDir"}, {"path", "SELF/"}}
                                         << "这已经是当前的数据位置";
    QTest::newRow("make, unknown rule") << QJsonObject {{"cmd", "make"}, {"id", "x"}} << "这条策略已经不在了，请刷新";
    QTest::newRow("7 picks before goals")
        << QJsonObject {{"cmd", "mineCustom"}, {"only", QJsonArray {"a", "b", "c", "d", "e", "f", "g"}}}
        << "一次最多勾选 6 个指标";
    // Equal picks count once: these seven entries are six indicators, which pass the limit, so the
    // next check, the missing goal, gives the answer.
    QTest::newRow("7 picks, two equal")
        << QJsonObject {{"cmd", "mineCustom"}, {"only", QJsonArray {"a", "b", "c", "d", "e", "f", "a"}}}
        << "请至少选一个研究目标（高胜率 / 高输率）";
    QTest::newRow("custom, locked") << QJsonObject {{"cmd", "mineCustom"}, {"goals", QJsonArray {"win"}}}
                                    << "还没有拿到密钥，请先联网登录";
    QTest::newRow("unknown command") << QJsonObject {{"cmd", "Mine"}} << "";
    QTest::newRow("no command") << QJsonObject {} << "";
}

void TestResearcher::refusals()
{
    QFETCH(QJsonObject, cmd);
    Engine e;
    if (cmd.value("path").toString() == "SELF/")
        cmd.insert("path", QString(e.dir() + "/"));
    const QJsonObject before = e.st();
    QTEST(e.r->command(cmd), "reply");
    // A refusal is only returned to the caller. It must not show up in the status or change any
    // other part of the state.
    QCOMPARE(e.st(), before);
    QVERIFY(!e.r->isMining());
}

// Consent takes its time from the engine's clock, so the test sets e.t before each enable and
// expects exactly that value.
void TestResearcher::enableAndDisable()
{
    Engine e(false);
    e.t = kT0;
    QCOMPARE(e.r->command({{"cmd", "enable"}}), QString());
    QCOMPARE(e.r->config().value("consent").toDouble(), double(kT0));
    e.t = kT0 + 5;
    e.r->command({{"cmd", "enable"}});
    QCOMPARE(e.r->config().value("consent").toDouble(), double(kT0 + 5)); // renewed
    QVERIFY(e.r->isEnabled());
    QCOMPARE(e.st().value("loading").toBool(), false); // locked: nothing to prepare yet
    QCOMPARE(unlock(*e.r), QString());
    QVERIFY(!e.st().value("loading").toBool());

    QCOMPARE(e.r->command({{"cmd", "disable"}}), QString());
    settle();
    QVERIFY(!e.r->isEnabled());
    const QJsonObject file = configFile(e.dir());
    QCOMPARE(file.value("off"), QJsonValue(true));
    QCOMPARE(file.value("enabled"), QJsonValue(false));
    // Disabling keeps the consent time. This is why "off" has to be stored as well: consent alone
    // would enable the engine at the next start.
    QCOMPARE(file.value("consent").toDouble(), double(kT0 + 5));
    // The key is loaded at this point, so being disabled is the one thing that keeps this tick
    // from scanning.
    e.tickAt(kT0 + 100'000);
    QVERIFY(e.host.scans.isEmpty());
}

void TestResearcher::makePlanFromRule()
{
    Engine e;
    Rule win;
    win.seg = "pre|ou|crown|over";
    win.conds = {{"dashRate", true, false, 0.6, 0}};
    win.id = "w1";
    Rule loss;
    loss.seg = "live|ah|crown|strong";
    loss.conds = {{"minute", true, true, 10, 30}, {"x1", false, true, 0, 2.5}};
    loss.g = "loss";
    loss.id = "l3";
    // The same rule is stored twice and the other comes third, which lets the test tell a rule's
    // place in the list from its id. "l3" becomes #3, and "w1" becomes #1 because the first match
    // is used.
    QVERIFY(ResearchIO::saveRules(storeVaultFor(e.dir()), e.dir(), {win, win, loss}, {}));
    QCOMPARE(unlock(*e.r), QString());
    QCOMPARE(e.r->rules().size(), 3);
    const int changes = e.changes;

    QCOMPARE(e.r->command({{"cmd", "make"}, {"id", "l3"}}),
             QString("已生成方案「#3 滚球 让球 · crown · 买强队（反投）」（高输率策略，已默认勾选“反投”，可在方案里取消），在方案列表里，默认没有启用"));
    QCOMPARE(e.host.added.size(), 1);
    const PlanDraft plan = e.host.added[0];
    QCOMPARE(plan.id, QString());
    QCOMPARE(plan.name, QString("#3 滚球 让球 · crown · 买强队（反投）"));
    QCOMPARE(segmentOf(plan), loss.seg);
    // A rule from the "loss" goal is turned into a reversed plan, and the reply tells the user so.
    // Like the plain one, it arrives switched off.
    QVERIFY(plan.reverse && !plan.enabled);
    QCOMPARE(plan.conds, loss.conds);
    QCOMPARE(plan.maxPerMatch, 0);
    QCOMPARE(e.r->command({{"cmd", "make"}, {"id", "w1"}}),
             QString("已生成方案「#1 赛前 大小球 · crown · 买大球」，在方案列表里，默认没有启用"));
    QVERIFY(!e.host.added[1].reverse);
    // Making a plan reads the rule list and hands the draft to the host. The engine's own state
    // stays as it was, so nothing is reported.
    QCOMPARE(e.changes, changes);
    QCOMPARE(e.r->rules().size(), 3);

    // Both places are taken by the plans made above, so the host turns the third one down.
    e.host.planRoom = 2;
    QCOMPARE(e.r->command({{"cmd", "make"}, {"id", "w1"}}), QString("方案已经满 26 个了，请先删掉一些不用的方案"));
    Researcher hostless(nullptr, e.dir());
    QCOMPARE(unlock(hostless), QString());
    // Without a host no plan can be added, and the command gives the same answer as for a full
    // list.
    QCOMPARE(hostless.command({{"cmd", "make"}, {"id", "w1"}}), QString("方案已经满 26 个了，请先删掉一些不用的方案"));
    // Number 0 leaves the "#" prefix out of the name.
    QCOMPARE(planFromRule(win, "", 0).name, QString("赛前 大小球 · crown · 买大球"));
    QCOMPARE(planFromRule(Rule(), "Q", 2).mode, QString()); // a segment of fewer parts keeps the defaults
}

void TestResearcher::ruleListCommands()
{
    Engine e;
    Rule a;
    a.seg = "pre|ou|crown|over";
    a.id = "a";
    Rule b = a;
    b.id = "b";
    const Vault v = storeVaultFor(e.dir());
    // The id "a" occurs twice, and one delRule has to remove both entries, leaving b.
    QVERIFY(ResearchIO::saveRules(v, e.dir(), {a, b, a}, {{"ts", 7}}));
    QCOMPARE(unlock(*e.r), QString());
    QCOMPARE(e.r->command({{"cmd", "delRule"}, {"id", "a"}}), QString());
    settle();
    QCOMPARE(ResearchIO::loadRules(v, e.dir()).rules, QList<Rule>({b}));
    // An id not in the list still rewrites the file.
    QFile::remove(e.dir() + "/rules.lmv");
    e.r->command({{"cmd", "delRule"}, {"id", "zz"}});
    settle();
    QCOMPARE(ResearchIO::loadRules(v, e.dir()).rules, QList<Rule>({b}));
    e.r->command({{"cmd", "clearRules"}});
    settle();
    const ResearchIO::RulesFile file = ResearchIO::loadRules(v, e.dir());
    QVERIFY(file.rules.isEmpty());
    QCOMPARE(file.meta, (QJsonObject {{"ts", 7}})); // the meta stays
}

void TestResearcher::importFromAnOldFolder()
{
    Engine e;
    QCOMPARE(unlock(*e.r), QString());
    QTemporaryDir old;
    const Vault v = storeVaultFor(e.dir());
    QVERIFY(writeShard(v, old.path() + "/s-1-1.lmv", {sample("A", kT0), sample("B", kT0)}));
    QVERIFY(writeShard(v, old.path() + "/d-20240301-1.lmv", {sample("A", kT0), sample("C", kT0)}));
    // This file is counted but cannot be opened with the engine's key, so its sample D is in
    // neither total. That gives 3 files and 4 samples: A and B from the first, A and C from the
    // second.
    QVERIFY(writeShard(storeVault(), old.path() + "/s-2-2.lmv", {sample("D", kT0)})); // another key
    const QStringList before = namesIn(old.path());

    QTemporaryDir empty;
    QCOMPARE(e.r->command({{"cmd", "import"}, {"path", empty.path()}}), QString("那个目录里没有研究数据文件（*.lmv）"));
    // The spaces around the path are trimmed. The command returns while the import is still
    // queued, so its outcome appears in the status after settle().
    const QString reply = e.r->command({{"cmd", "import"}, {"path", QString(" " + old.path() + " ")}});
    QVERIFY(!reply.isEmpty());
    QVERIFY(e.st().value("loading").toBool());
    settle();
    QCOMPARE(e.st().value("status").toString(),
             QString("旧目录共 3 个文件、4 条样本，本次新并入 3 条（重复的自动跳过；旧目录原样保留）"));
    // A is in two shards and is taken once, so the store ends with A, B and C.
    QCOMPARE(e.sum("n"), 3.0);
    QCOMPARE(namesIn(old.path()), before);
    // Imported once: the same folder again adds nothing.
    e.r->command({{"cmd", "import"}, {"path", old.path()}});
    settle();
    QVERIFY(e.st().value("status").toString().endsWith("本次新并入 0 条（重复的自动跳过；旧目录原样保留）"));
}

void TestResearcher::purgeJunk()
{
    Engine e;
    QCOMPARE(unlock(*e.r), QString());
    const Vault v = storeVaultFor(e.dir());
    // A day shard with two samples whose match has a result they could not take.
    Sample junk = sample("J", kT0 - 86'400'000);
    // J has a result on file, but with this market and side it cannot be applied, so the sample
    // would wait for ever. The sample OK has no result yet and must be left alone.
    junk.mk = "ah";
    junk.sd = "strong"; // no "_sh": cannot be settled
    QVERIFY(writeShard(v, e.dir() + "/d-20240330-1.lmv", {junk, sample("OK", kT0 - 86'400'000)}));
    QVERIFY(ResearchIO::saveResults(v, e.dir(), {{"J", {1, 0, 0, 0}}}));
    // The files were planted after the unlock, so the engine has to count the folder again before
    // junk can show.
    e.r->refreshSummary();
    settle();
    QCOMPARE(e.sum("junk"), 1.0);
    // The reply says that the work has begun; what was removed is reported through the status once
    // the queue is done.
    QCOMPARE(e.r->command({{"cmd", "purge"}}), QString("正在清理残缺数据…"));
    settle();
    QCOMPARE(e.st().value("status").toString(),
             QString("已清除 1 条残缺样本（涉及 1 场比赛），有效数据都保留着。旧文件先放在 backup 文件夹，14 天内可以找回。"));
    QCOMPARE(e.sum("junk"), 0.0);
    e.r->command({{"cmd", "purge"}});
    settle();
    QCOMPARE(e.st().value("status").toString(), QString("没有残缺数据需要清理"));
}

void TestResearcher::newFolderGetsTheDataAndOpens()
{
    Engine e;
    e.host.sims = {sample("S", kT0 - 1000)};
    QCOMPARE(unlock(*e.r), QString());
    e.host.hits["live|ah|crown|strong"] = {hit("M1", 1000)};
    e.tickAt(kT0);
    e.host.hits["live|ah|crown|strong"] << hit("M2", 1000);
    e.tickAt(kT0 + 20'000);
    // Three samples exist in three states: S came from the host's simulation, M1 was written by
    // the first tick, and M2 is still in memory. The move has to bring over all three.
    QCOMPARE(e.r->pendingCount(), 1);
    QTemporaryDir parent;
    const QString target = parent.path() + "/moved/ai";
    QStringList moved;
    e.r->onDirChanged = [&](const QString& dir) { moved << dir; };

    // The target does not exist, nor does its parent folder, and the path has a trailing space.
    // The folder must be created and the name trimmed.
    QCOMPARE(e.r->command({{"cmd", "setDir"}, {"path", QString(target + " ")}}), QString("已切换到新的数据位置"));
    QCOMPARE(moved, QStringList({target}));
    QCOMPARE(e.st().value("path").toString(), target);
    // The path changes at once, but the engine is locked until the copy is done and the folder has
    // been opened at the new place.
    QVERIFY(!e.st().value("keyOk").toBool());
    settle();
    // Everything was copied (the pending sample first written at the old place) and opens there.
    const QJsonObject st = e.st();
    QVERIFY(st.value("keyOk").toBool());
    QVERIFY(!st.value("loading").toBool());
    QCOMPARE(e.sum("n"), 3.0);
    QVERIFY(QFileInfo::exists(target + "/keyring.json"));
    // The copied keyring must not be readable by group or others.
    QCOMPARE(QFileInfo(target + "/keyring.json").permissions() & (QFile::ReadOther | QFile::ReadGroup),
             QFileDevice::Permissions());
    QCOMPARE(stored(target).size(), 3);
    QCOMPARE(stored(e.dir()).size(), 3); // the old place keeps its files
    // A later key delivery for the same data changes nothing.
    QCOMPARE(unlock(*e.r), QString());
    QCOMPARE(e.sum("n"), 3.0);
}

void TestResearcher::newFolderWithAStoreOfItsOwn()
{
    Engine e;
    e.host.sims = {sample("S", kT0 - 1000)};
    QCOMPARE(unlock(*e.r), QString());
    QTemporaryDir other;
    {
        Researcher there(nullptr, other.path());
        // Another server key and login give this folder a data key of its own, which the engine
        // under test cannot open.
        there.setKey({{"key", QString(64, 'c')}, {"login", "other"}}, "pw");
        settle();
    }
    const QStringList before = namesIn(other.path());
    QCOMPARE(e.r->command({{"cmd", "setDir"}, {"path", other.path()}}), QString("已切换到新的数据位置"));
    settle();
    QCOMPARE(namesIn(other.path()), before); // nothing mixed into it
    // The engine stays locked instead of overwriting the other store's keyring or copying its
    // samples in beside it.
    QVERIFY(!e.st().value("keyOk").toBool());
    QCOMPARE(e.sum("n"), 1.0); // the old counters until it opens
}

void TestResearcher::wipe()
{
    Engine e;
    e.host.sims = {sample("S", kT0 - 1000)};
    e.host.hits["live|ah|crown|strong"] = {hit("M1", 1000)};
    QCOMPARE(unlock(*e.r), QString());
    e.tickAt(kT0);
    QVERIFY(!sealedFiles(e.dir()).isEmpty());
    QCOMPARE(e.r->command({{"cmd", "wipe"}}), QString());
    settle();
    QCOMPARE(sealedFiles(e.dir()), QStringList());
    // The keyring and the settings are kept, so new samples are sealed with the same data key and
    // the user's choices remain.
    QVERIFY(QFileInfo::exists(e.dir() + "/keyring.json") && QFileInfo::exists(e.dir() + "/config.json"));
    QCOMPARE(e.r->pendingCount(), 0);
    QVERIFY(e.r->unresolved().isEmpty() && e.r->rules().isEmpty());
    // The summary shrinks to n alone; the other counters are absent until it is worked out again.
    QCOMPARE(e.st().value("sum").toObject(), QJsonObject({{"n", 0}}));

    // Also while locked.
    QVERIFY(writeShard(storeVault(), e.dir() + "/s-9-9.lmv", {sample("X", kT0)}));
    Researcher locked(nullptr, e.dir());
    // Wiping deletes the sealed files without reading them, so it needs no key. This engine has no
    // host and was never given one.
    locked.command({{"cmd", "wipe"}});
    settle();
    QCOMPARE(sealedFiles(e.dir()), QStringList());
}

void TestResearcher::destructionWritesPendingSamples()
{
    Engine e;
    QCOMPARE(unlock(*e.r), QString());
    // Uses up the write that the first tick does at once, so that the two samples of the next tick
    // are still pending when the engine is destroyed.
    e.tickAt(kT0);
    e.host.hits["live|ah|crown|strong"] = {hit("M1", 1000), hit("M2", 1000)};
    e.tickAt(kT0 + 20'000);
    QCOMPARE(e.r->pendingCount(), 2);
    e.r.reset();
    // The destructor hands the last write to the queue and does not wait for it, so the files can
    // be checked only after the queue is idle.
    StoreQueue::instance().waitIdle();
    QCOMPARE(stored(e.dir()).size(), 2);
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(TestResearcher)
#include "tst_researcher.moc"
