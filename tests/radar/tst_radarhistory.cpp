/*
 * Checks how RadarHistory keeps each kind of hit as one JSON line per row on disk. Rows pass from
 * add() through a pending list to flush(), which appends them and, at most once a minute, purges
 * what is over a day old; load() reads them back and drops invalid or expired lines. Removing
 * lines goes through a ".next" file beside the real one, and the dash guard file follows the same
 * pattern. A kind has to be loaded before its rows are accepted. Several tests block a path with a
 * file, folder or device to see that failures lose nothing.
 */
#include "radar/dashguards.h"
#include "radar/radarhistory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace lumo;
using namespace lumo::radarrec;

namespace {

// The expected file bytes below spell out this number and values derived from it, so a change here
// has to be carried over to them.
const qint64 T = 1'800'000'000'000;
const qint64 day = 86400000;
const QString match = QStringLiteral("05-01 东京 v 大阪");

QByteArray readAll(const QString& path)
{
    QFile f(path);
    // The marker keeps a file that cannot be opened apart from an empty one; the data rows use the
    // same text for "no file".
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// The values agree with each other: 1.95 is the price at side 1 of the row, and 1.95 less the base
// 1.9 is the change of 0.05, above the threshold 0.03.
WaterHit water(qint64 t)
{
    WaterHit h;
    h.t = t;
    h.since = t - 60000;
    h.line = -0.5;
    h.side = 1;
    h.price = 1.95;
    h.base = 1.9;
    h.change = 0.05;
    h.th = 0.03;
    h.row.m = match;
    h.row.mk = QStringLiteral("ah");
    h.row.b = QStringLiteral("b1");
    h.row.l = -0.5;
    h.row.p = {1.85, 1.95};
    return h;
}

// One line in the form the history writes: QJsonObject puts its keys in sorted order, and the line
// ends in a single LF. A row that went through add() also has "league" and "kick", which have to
// be inserted before comparing.
QByteArray line(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

RadarMatchInfo info(const QString& league, qint64 kick)
{
    RadarMatchInfo i;
    i.league = league;
    i.kick = kick;
    return i;
}

} // namespace

class TestRadarHistory : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void linesAreByteExact();
    void loadKeepsValidYoungRows_data();
    void loadKeepsValidYoungRows();
    void purgeAfterADay();
    void clearing();
    void leftoverNextIsTakenUp();
    void folderIsAFile();
    void writeFailsMidway();
    void nextIsAFolder();
    void unreadableFile();
    void guardFile();

private:
    // Each call gives a new object on the same folder, so a second one within a test sees just
    // what the first left on disk.
    std::unique_ptr<RadarHistory> history();
    std::unique_ptr<QTemporaryDir> m_tmp;
    QString m_dir;
};

void TestRadarHistory::init()
{
    m_tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_tmp->isValid());
    // Only the parent exists at this point. Tests can therefore check that nothing creates the
    // folder needlessly, or put a regular file in its place.
    m_dir = m_tmp->filePath(QStringLiteral("radar-history"));
}

std::unique_ptr<RadarHistory> TestRadarHistory::history()
{
    auto h = std::make_unique<RadarHistory>(m_dir);
    // load() judges age by this fixed clock, while flush() is handed its own time; the purge tests
    // move the second and leave the first at T.
    h->clock = [] { return T; };
    return h;
}

void TestRadarHistory::linesAreByteExact()
{
    auto h = history();
    QVERIFY(h->load(QStringLiteral("dash")));
    QVERIFY(h->load(QStringLiteral("water")));

    DashHit d;
    d.key = QStringLiteral("0|b1|b2|") + match + QStringLiteral("|pre_ah|-0.25|0");
    d.mk = QStringLiteral("ah");
    d.type = QStringLiteral("pre_ah");
    d.line = -0.25;
    d.priceA = 0.95;
    d.priceB = -0.98;
    d.total = 1.97;
    d.dispA = QStringLiteral("hk");
    d.dispB = QStringLiteral("my");
    // The last two values of each quote, -1 and true, do not appear in the expected bytes; only
    // match, market, book, line and prices are stored.
    d.a = {match, QStringLiteral("ah"), QStringLiteral("b1"), -0.25, {1.95, 1.9}, -1, true};
    d.b = {match, QStringLiteral("ah_all"), QStringLiteral("b2"), -0.25, {1.92, 2.02}, -1, true};
    d.stakeA = 1000;
    d.stakeB = 975;
    d.scaledA = 1000;
    d.scaledB = 975;
    d.winA = -5.5;
    d.winB = 0.25;
    d.t = T;
    h->add(QStringLiteral("dash"), d.toJson(), info(QStringLiteral("英\"超\\"), 1714554000));
    h->add(QStringLiteral("water"), water(T + 1).toJson(), info(QString(), 0));
    // add() only queues: until the flush there is a pending line and no file.
    QVERIFY(h->pending(QStringLiteral("dash")).size() == 1);
    QVERIFY(!QFile::exists(h->filePath(QStringLiteral("dash"))));
    // False means that there is nothing new to report; flush() returns true when a purge removed
    // rows or a new error came up.
    QVERIFY(!h->flush(T));
    QVERIFY(h->pending(QStringLiteral("dash")).isEmpty());

    // "s" and "v" are positional arrays, so their order is part of the file format. "s" holds the
    // two stakes, the two scaled stakes, two values left at 0 here, then winA and winB; "v" ends
    // with line, priceA, priceB, total and the two display codes.
    QCOMPARE(readAll(h->filePath(QStringLiteral("dash"))),
             QByteArray(R"({"a":{"b":"b1","l":-0.25,"m":"05-01 东京 v 大阪","mk":"ah","p":[1.95,1.9]},)"
                        R"("b":{"b":"b2","l":-0.25,"m":"05-01 东京 v 大阪","mk":"ah_all","p":[1.92,2.02]},)"
                        R"("key":"0|b1|b2|05-01 东京 v 大阪|pre_ah|-0.25|0","kick":1714554000,"league":"英\"超\\",)"
                        R"("mk":"ah","s":[1000,975,1000,975,0,0,-5.5,0.25],"score":"","t":1800000000000,)"
                        R"("type":"pre_ah","v":[0,0,-0.25,0.95,-0.98,1.97,"hk","my"]})"
                        "\n"));
    // "v" starts with the since time: 1800000000001 less 60000 is 1799999940001.
    QCOMPARE(readAll(h->filePath(QStringLiteral("water"))),
             QByteArray(R"({"kick":0,"league":"","row":{"b":"b1","l":-0.5,"m":"05-01 东京 v 大阪","mk":"ah",)"
                        R"("p":[1.85,1.95]},"t":1800000000001,"v":[1799999940001,-0.5,1,1.95,1.9,0.05,0.03]})"
                        "\n"));

    // The row in memory also has its record time and state; the file has neither.
    const QJsonObject row = h->rows(QStringLiteral("dash")).constFirst();
    QCOMPARE(row.value("end").toDouble(), double(T));
    QCOMPARE(row.value("why").toString(), QStringLiteral("命中"));
    QVERIFY(!readAll(h->filePath(QStringLiteral("dash"))).contains("why"));
    // The water row of the same match came later with an empty league, and it did not wipe the
    // known one.
    QCOMPARE(h->matches().value(match).league, QStringLiteral("英\"超\\"));

    // Two hits of one tick make two lines after what is there.
    h->add(QStringLiteral("water"), water(T + 2).toJson(), info(QString(), 0));
    h->add(QStringLiteral("water"), water(T + 3).toJson(), info(QString(), 0));
    h->add(QStringLiteral("mis"), water(T + 3).toJson(), info(QString(), 0)); // not loaded: ignored
    QVERIFY(!h->flush(T + 1000));
    const QList<QByteArray> lines = readAll(h->filePath(QStringLiteral("water"))).split('\n');
    // Three rows, each closed by LF, split into four parts, the last of them empty; a missing or
    // doubled line end would change the count.
    QCOMPARE(lines.size(), 4);
    QVERIFY(lines.at(2).contains("\"t\":1800000000003"));
    QVERIFY(lines.at(3).isEmpty());
    QVERIFY(!QFile::exists(h->filePath(QStringLiteral("mis"))));
    QCOMPARE(h->lines(QStringLiteral("water")).size(), 3);
}

void TestRadarHistory::loadKeepsValidYoungRows_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QByteArray>("after");

    // Against the clock at T the age limit is inclusive: a row exactly one day old is kept, one a
    // millisecond older is dropped.
    const QByteArray young = line(water(T - 1000).toJson());
    const QByteArray dayOld = line(water(T - day).toJson());
    const QByteArray tooOld = line(water(T - day - 1).toJson());
    QJsonObject textTime = water(T).toJson();
    textTime.insert("t", QStringLiteral("1800000000000"));
    DashHit dash;
    dash.t = T;
    dash.a.m = match;
    QJsonObject shortStakes = dash.toJson();
    // Seven entries where a dash row has eight, so the line is a valid object with a good time but
    // not a readable hit.
    shortStakes.insert("s", QJsonArray{1, 2, 3, 4, 5, 6, 7});

    QTest::newRow("missing") << "water" << QByteArray("<missing>") << 0 << QByteArray("<missing>");
    QTest::newRow("empty") << "water" << QByteArray() << 0 << QByteArray();
    // When no row has to go, the file is left byte for byte as it was, blank lines and CRs
    // included; a rewrite would have tidied them.
    QTest::newRow("blank lines") << "water" << QByteArray("\n\n") << 0 << QByteArray("\n\n");
    QTest::newRow("a day old stays") << "water" << dayOld + young << 2 << dayOld + young;
    QTest::newRow("older goes") << "water" << tooOld + young << 1 << young;
    // The broken text ends at its own LF, so it costs one line and not the good one after it.
    QTest::newRow("unparsable goes") << "water" << "{\"t\":\n" + young << 1 << young;
    QTest::newRow("array goes") << "water" << "[1]\n" + young << 1 << young;
    QTest::newRow("time as text goes") << "water" << line(textTime) + young << 1 << young;
    QTest::newRow("no hit of the kind goes") << "dash" << line(shortStakes) + line(dash.toJson()) << 1
                                             << line(dash.toJson());
    // "probe" has no hit layout to check against, so an object with a numeric time is enough.
    QTest::newRow("other kind keeps any object") << "probe" << QByteArray("{\"t\":1800000000000}\n") << 1
                                                 << QByteArray("{\"t\":1800000000000}\n");
    QTest::newRow("CR before LF and no last LF")
        << "water" << young.chopped(1) + "\r\n" + young.chopped(1) << 2 << young.chopped(1) + "\r\n" + young.chopped(1);
}

void TestRadarHistory::loadKeepsValidYoungRows()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, file);
    QFETCH(int, rows);
    QFETCH(QByteArray, after);
    auto h = history();
    QVERIFY(QDir().mkpath(m_dir));
    if (file != "<missing>")
        QVERIFY(writeFile(h->filePath(kind), file));
    QVERIFY(h->load(kind));
    QVERIFY(h->isLoaded(kind));
    QCOMPARE(h->rows(kind).size(), rows);
    QCOMPARE(h->lines(kind).size(), rows);
    // For the "missing" row this compares the marker with itself: loading must not create an empty
    // file.
    QCOMPARE(readAll(h->filePath(kind)), after);
    QVERIFY(!QFile::exists(h->filePath(kind) + ".next"));
    QCOMPARE(h->error(), QString());
}

void TestRadarHistory::purgeAfterADay()
{
    QVERIFY(QDir().mkpath(m_dir));
    const QString kind = QStringLiteral("water");
    auto h = history();
    // With the clock at T the first row, timed T - 1, is a millisecond old, so load() keeps both.
    // Only the flush at T + day sees it as too old.
    const qint64 now = T + day;
    QVERIFY(writeFile(h->filePath(kind), line(water(now - day - 1).toJson()) + line(water(now - day).toJson())));
    QVERIFY(h->load(kind));
    QCOMPARE(h->rows(kind).size(), 2);

    // The first flush purges; the row exactly a day old stays.
    QVERIFY(h->flush(now));
    QCOMPARE(h->rows(kind).size(), 1);
    QCOMPARE(readAll(h->filePath(kind)), line(water(now - day).toJson()));

    // Then only once a minute has passed.
    h->add(kind, water(now - day + 30000).toJson(), info(QString(), 0));
    h->add(kind, water(now).toJson(), info(QString(), 0));
    // The row timed T is past its day by now, but the last purge was 59999 ms ago, so all three
    // lines stay. At 60000 ms the limit moves to T + 60000, which drops T and T + 30000 and leaves
    // the row timed at now.
    QVERIFY(!h->flush(now + 59999));
    QCOMPARE(h->lines(kind).size(), 3);
    QVERIFY(h->flush(now + 60000));
    QCOMPARE(h->lines(kind).size(), 1);
    QCOMPARE(h->rows(kind).size(), 1);
    QCOMPARE(h->rows(kind).constFirst().value("t").toDouble(), double(now));
    QCOMPARE(readAll(h->filePath(kind)).count('\n'), 1);
    QVERIFY(readAll(h->filePath(kind)).contains(QByteArray(QByteArray("\"t\":") + QByteArray::number(now))));
    // Nothing older: nothing to report.
    QVERIFY(!h->flush(now + 120000));
}

void TestRadarHistory::clearing()
{
    auto h = history();
    QVERIFY(h->clearKind(QStringLiteral("mis"))); // never loaded: nothing touched
    QVERIFY(!QFileInfo::exists(m_dir));

    QVERIFY(h->load(QStringLiteral("dash")));
    QVERIFY(h->load(QStringLiteral("water")));
    DashHit d;
    d.t = T;
    d.a.m = QStringLiteral("05-02 E v F");
    h->add(QStringLiteral("dash"), d.toJson(), info(QStringLiteral("L1"), 1700000000));
    h->add(QStringLiteral("water"), water(T).toJson(), info(QStringLiteral("L2"), 0));
    h->flush(T);
    QCOMPARE(h->matches().size(), 2);
    // One kind of two: its file is emptied, the match records stay.
    QVERIFY(h->clearKind(QStringLiteral("water")));
    QCOMPARE(readAll(h->filePath(QStringLiteral("water"))), QByteArray());
    QVERIFY(h->rows(QStringLiteral("water")).isEmpty());
    // Match records are shared by the kinds, so clearing one kind keeps them all, even the one
    // that only the cleared row used.
    QCOMPARE(h->matches().size(), 2);

    // The only loaded kind: they go too.
    auto only = history();
    QVERIFY(only->load(QStringLiteral("dash")));
    // This object had no add(): league and kick are rebuilt from the fields stored in each line.
    QCOMPARE(only->matches().value(QStringLiteral("05-02 E v F")).kick, 1700000000);
    QVERIFY(only->clearKind(QStringLiteral("dash")));
    QVERIFY(only->matches().isEmpty());
    QCOMPARE(readAll(only->filePath(QStringLiteral("dash"))), QByteArray());
}

void TestRadarHistory::leftoverNextIsTakenUp()
{
    QVERIFY(QDir().mkpath(m_dir));
    auto h = history();
    const QString kind = QStringLiteral("water");
    const QString main = h->filePath(kind);
    const QByteArray content = line(water(T).toJson());

    // Left by a rewrite that removed the file and then failed to rename.
    QVERIFY(writeFile(main + ".next", content));
    QVERIFY(h->load(kind));
    QCOMPARE(h->rows(kind).size(), 1);
    QCOMPARE(readAll(main), content);
    QVERIFY(!QFile::exists(main + ".next"));

    // Beside the file, a ".next" is not taken: the file holds the appends.
    QVERIFY(writeFile(main + ".next", content + content));
    QVERIFY(h->load(kind));
    QCOMPARE(h->rows(kind).size(), 1);

    // A folder of that name is no replacement.
    QVERIFY(QFile::remove(main));
    QVERIFY(QFile::remove(main + ".next"));
    QVERIFY(QDir().mkpath(main + ".next"));
    // The load still succeeds with no rows, as for a kind that has no file yet.
    QVERIFY(h->load(kind));
    QVERIFY(h->rows(kind).isEmpty());

    // The guard file likewise.
    DashGuards g;
    g.counts.insert(QStringLiteral("k"), 4);
    QVERIFY(writeFile(h->guardsPath() + ".next",
                      QJsonDocument(QJsonObject{{"counts", QJsonObject{{"k", 4}}}, {"generation", 7}})
                          .toJson(QJsonDocument::Compact)));
    // Only the real name counts as existing; loadGuards() moves the ".next" into place, after
    // which the same check is true.
    QVERIFY(!h->guardsFileExists());
    DashGuards back;
    int generation = 0;
    QString error;
    QVERIFY(h->loadGuards(back, generation, error));
    QCOMPARE(back, g);
    QCOMPARE(generation, 7);
    QVERIFY(h->guardsFileExists());
}

// CI runs as root, so access rights cannot make a write fail: a regular file
// where the folder should be does.
void TestRadarHistory::folderIsAFile()
{
    auto h = history();
    // Loading comes first, while the path is still free, so that the save is the step that fails.
    QVERIFY(h->load(QStringLiteral("dash")));
    QVERIFY(writeFile(m_dir, "not a folder"));
    h->add(QStringLiteral("dash"), water(T).toJson(), info(QString(), 0));
    QVERIFY(h->flush(T)); // the error is news
    QCOMPARE(h->error(), QStringLiteral("历史记录暂时无法保存"));
    QCOMPARE(h->kindError(QStringLiteral("dash")), QStringLiteral("历史记录暂时无法保存"));
    // Errors are also kept by kind: a failed dash write does not mark water as failing.
    QCOMPARE(h->kindError(QStringLiteral("water")), QString());
    QCOMPARE(h->pending(QStringLiteral("dash")).size(), 1);
    QVERIFY(!h->flush(T + 1000)); // same error again: no news
    QCOMPARE(h->pending(QStringLiteral("dash")).size(), 1);

    QString error;
    QVERIFY(!h->saveGuards(DashGuards{}, 1, error));
    QCOMPARE(error, QStringLiteral("打水限制记录保存失败，已暂停新增出单"));
    QVERIFY(!h->clearKind(QStringLiteral("dash")));
    QCOMPARE(h->error(), QStringLiteral("历史记录清空失败"));
    // A failed clear must not drop queued lines, or a row would be lost although the user was told
    // that nothing was cleared.
    QCOMPARE(h->pending(QStringLiteral("dash")).size(), 1);

    // Once the folder can be made, the kept lines are written.
    QVERIFY(QFile::remove(m_dir));
    h->flush(T + 2000);
    QVERIFY(h->pending(QStringLiteral("dash")).isEmpty());
    QCOMPARE(h->kindError(QStringLiteral("dash")), QString());
    // The line equals the hit plus the empty league and zero kick-off that add() put in.
    QCOMPARE(readAll(h->filePath(QStringLiteral("dash"))), line([] {
                 QJsonObject o = water(T).toJson();
                 o.insert("league", QString());
                 o.insert("kick", 0);
                 return o;
             }()));
}

// A full disk: the file opens, the write fails.
void TestRadarHistory::writeFailsMidway()
{
    if (!QFileInfo(QStringLiteral("/dev/full")).exists())
        QFAIL("/dev/full is needed to make a write fail");
    auto h = history();
    // The kind is loaded before the link exists, because reading /dev/full yields zero bytes
    // without end.
    QVERIFY(h->load(QStringLiteral("water")));
    QVERIFY(QDir().mkpath(m_dir));
    const QString path = h->filePath(QStringLiteral("water"));
    QVERIFY(QFile::link(QStringLiteral("/dev/full"), path));
    h->add(QStringLiteral("water"), water(T).toJson(), info(QString(), 0));
    // Qt says so when an append opens a device.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Cannot call seek on a sequential device")));
    QVERIFY(h->flush(T));
    QCOMPARE(h->kindError(QStringLiteral("water")), QStringLiteral("历史记录暂时无法保存"));
    QCOMPARE(h->pending(QStringLiteral("water")).size(), 1);
    // A failed line stays pending and is not counted among the written ones, so the next flush can
    // write it.
    QVERIFY(h->lines(QStringLiteral("water")).isEmpty());

    // Removes the link, not the device; the empty regular file then takes the append.
    QVERIFY(QFile::remove(path));
    QVERIFY(writeFile(path, QByteArray()));
    h->flush(T + 1000);
    QCOMPARE(h->kindError(QStringLiteral("water")), QString());
    // Exactly one line: the retry neither loses the row nor writes it twice.
    QCOMPARE(readAll(path).count('\n'), 1);
    // The error stays on record until a clear succeeds.
    QCOMPARE(h->error(), QStringLiteral("历史记录暂时无法保存"));
}

void TestRadarHistory::nextIsAFolder()
{
    QVERIFY(QDir().mkpath(m_dir));
    auto h = history();
    const QString kind = QStringLiteral("water");
    const QString path = h->filePath(kind);
    QVERIFY(writeFile(path, line(water(T).toJson())));
    QVERIFY(h->load(kind));
    // A folder at the ".next" path blocks every rewrite while plain appends to the real file still
    // work, which sets the two ways of writing apart.
    QVERIFY(QDir().mkpath(path + ".next"));
    QVERIFY(QDir().mkpath(h->guardsPath() + ".next"));

    QVERIFY(!h->clearKind(kind));
    QCOMPARE(h->error(), QStringLiteral("历史记录清空失败"));
    QCOMPARE(h->rows(kind).size(), 1);
    QCOMPARE(readAll(path), line(water(T).toJson()));

    // The purge cannot rewrite: the lines stay in memory and on disk.
    h->add(kind, water(T - day - 1).toJson(), info(QString(), 0));
    // At T - 1000 the added row is 999 ms short of a full day. At T + 60000 it is 60001 ms past
    // it, and more than a minute has gone by since this purge, so the next one has to try.
    h->flush(T - 1000); // appends, and the purge finds nothing old
    QVERIFY(h->flush(T + 60000));
    QCOMPARE(h->error(), QStringLiteral("过期历史无法从磁盘清除"));
    QCOMPARE(h->lines(kind).size(), 2);
    // The expired row is gone from rows() even though its line could not be removed from the file;
    // lines() still counts both.
    QCOMPARE(h->rows(kind).size(), 1);
    QCOMPARE(readAll(path), line(water(T).toJson()) + [] {
        QJsonObject o = water(T - day - 1).toJson();
        o.insert("league", QString());
        o.insert("kick", 0);
        return line(o);
    }());

    // Before the dash kind is loaded saveGuards() reports success without writing, so the failure
    // below would not show.
    QVERIFY(h->load(QStringLiteral("dash")));
    QString error;
    QVERIFY(!h->saveGuards(DashGuards{}, 0, error));
    QVERIFY(!h->guardsFileExists());

    // A load that has to drop a line but cannot rewrite fails.
    QVERIFY(!h->load(kind));
    QCOMPARE(h->error(), QStringLiteral("历史记录无法读取，请检查本地文件权限"));
    QCOMPARE(h->kindError(kind), h->error());
    QCOMPARE(h->rows(kind).size(), 1);
    QCOMPARE(readAll(path).count('\n'), 2);
}

void TestRadarHistory::unreadableFile()
{
    auto h = history();
    QVERIFY(QDir().mkpath(h->filePath(QStringLiteral("dash"))));
    QVERIFY(!h->load(QStringLiteral("dash")));
    // The kind counts as loaded even after a failed read; kindError() is what tells the two cases
    // apart.
    QVERIFY(h->isLoaded(QStringLiteral("dash")));
    QCOMPARE(h->kindError(QStringLiteral("dash")), QStringLiteral("历史记录无法读取，请检查本地文件权限"));

    QVERIFY(QDir().mkpath(h->guardsPath()));
    DashGuards g;
    int generation = 5;
    QString error;
    QVERIFY(!h->loadGuards(g, generation, error));
    QCOMPARE(error, QStringLiteral("打水限制记录读取失败，已暂停出单，请检查本地文件"));
    // A failed load leaves the caller's generation untouched, here at its starting 5.
    QCOMPARE(generation, 5);
}

void TestRadarHistory::guardFile()
{
    auto h = history();
    DashGuards g;
    DashHit hit;
    hit.m = match;
    hit.type = QStringLiteral("live_ah");
    hit.a.b = QStringLiteral("b1");
    hit.b.b = QStringLiteral("b2");
    g.record(hit);
    QString error;
    // Not before the dash history is loaded.
    QVERIFY(h->saveGuards(g, 3, error));
    QVERIFY(!h->guardsFileExists());

    QVERIFY(h->load(QStringLiteral("dash")));
    QVERIFY(h->saveGuards(g, 3, error));
    // The file is the guards' own JSON with the generation added beside it, compact and, unlike
    // the history lines, without a closing LF.
    QJsonObject expected = g.toJson();
    expected.insert("generation", 3);
    QCOMPARE(readAll(h->guardsPath()), QJsonDocument(expected).toJson(QJsonDocument::Compact));
    QVERIFY(!readAll(h->guardsPath()).endsWith('\n'));
    QVERIFY(!QFile::exists(h->guardsPath() + ".next"));

    DashGuards back;
    int generation = 0;
    QVERIFY(h->loadGuards(back, generation, error));
    QCOMPARE(back, g);
    QCOMPARE(generation, 3);

    // A cut-off object, an array and an empty file are all read errors. An empty file is not taken
    // for empty guards, since that would silently forget the counts.
    for (const QByteArray& bad : {QByteArray("{\"counts\":"), QByteArray("[1,2]"), QByteArray()}) {
        QVERIFY(writeFile(h->guardsPath(), bad));
        DashGuards kept = g;
        int gen = 9;
        // Emptied so that the message of the previous round cannot pass for this one.
        error.clear();
        QVERIFY(!h->loadGuards(kept, gen, error));
        QCOMPARE(error, QStringLiteral("打水限制记录读取失败，已暂停出单，请检查本地文件"));
        QCOMPARE(kept, g);
        QCOMPARE(gen, 9);
    }
    QVERIFY(writeFile(h->guardsPath(), "{\"generation\":2.5}"));
    // Valid JSON loads even with parts missing: a generation that is not a whole number becomes 0,
    // and absent counts give empty guards that replace what "back" held before.
    QVERIFY(h->loadGuards(back, generation, error));
    QCOMPARE(generation, 0);
    QCOMPARE(back, DashGuards{});
}

QTEST_GUILESS_MAIN(TestRadarHistory)
#include "tst_radarhistory.moc"
