// A child process rewrites a history file and saves the guard file over and
// over until it is killed; whatever the moment, both must read back whole,
// never missing and never older than before.

#include "radar/dashguards.h"
#include "radar/radarhistory.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cstdio>

using namespace lumo;

namespace {

// Each round opens the store anew in the parent and in a fresh child, so the generations build up
// across rounds.
constexpr int kRounds = 80;
// At 400 fill characters a line, one history file holds over 40,000 bytes, which gives each
// rewrite some length for the kill to fall into.
constexpr int kLines = 100;
constexpr int kKeys = 400;
const qint64 T = 1'800'000'000'000;
const QString kind = QStringLiteral("probe");

// The clock stands still at T, the same stamp the lines carry, so rows have age zero however long
// the run takes.
std::unique_ptr<RadarHistory> open(const QString& dir)
{
    auto h = std::make_unique<RadarHistory>(dir);
    h->clock = [] { return T; };
    return h;
}

// Every line names its generation and its place, so a file cut short, put in another order or
// mixed from two rewrites can be told from a whole one.
QList<QString> generationLines(qint64 generation)
{
    QList<QString> lines;
    const QString fill = QString(QStringLiteral("x")).repeated(400);
    for (int i = 0; i < kLines; ++i) {
        lines.append(QString::fromUtf8(QJsonDocument(QJsonObject{{"t", T}, {"g", generation}, {"i", i}, {"fill", fill}})
                                           .toJson(QJsonDocument::Compact)));
    }
    return lines;
}

// All counts equal the generation, which is also saved beside them as its own number;
// guardsGeneration compares the two.
DashGuards generationGuards(int generation)
{
    DashGuards g;
    for (int i = 0; i < kKeys; ++i)
        g.counts.insert(guardKey({QStringLiteral("match"), QString::number(i)}), generation);
    return g;
}

// The generation a complete history file holds; -1 when it is not whole.
qint64 historyGeneration(RadarHistory& h)
{
    if (!h.load(kind))
        return -1;
    const QList<QJsonObject> rows = h.rows(kind);
    if (rows.size() != kLines)
        return -1;
    // The fallbacks differ on purpose: a first row without "g" gives -1 here and -2 in the loop,
    // so the comparison fails instead of matching itself.
    const qint64 g = rows.first().value("g").toInteger(-1);
    for (int i = 0; i < kLines; ++i) {
        if (rows.at(i).value("g").toInteger(-2) != g || rows.at(i).value("i").toInt(-1) != i)
            return -1;
    }
    return g;
}

int guardsGeneration(RadarHistory& h)
{
    DashGuards g;
    int generation = -1;
    QString error;
    // The order matters: loadGuards fills g and generation, and the key count means something only
    // after that.
    if (!h.guardsFileExists() || !h.loadGuards(g, generation, error) || g.counts.size() != kKeys)
        return -1;
    for (auto it = g.counts.cbegin(); it != g.counts.cend(); ++it) {
        if (it.value() != generation)
            return -1;
    }
    return generation;
}

// Runs in the child until it is killed. It goes on from the generations found on disk, so numbers
// rise from round to round; a file that does not read back gives -1 and would start again at 0.
int rewriteLoop(const QString& dir)
{
    auto h = open(dir);
    h->load(QStringLiteral("dash"));
    qint64 history = historyGeneration(*h);
    int guards = guardsGeneration(*h);
    std::fputs("ready\n", stdout);
    // Output to a pipe is buffered, and the parent waits for this line before it times the kill.
    std::fflush(stdout);
    for (;;) {
        QString error;
        ++history;
        ++guards;
        // History goes first, so a kill between the two leaves the guards one generation behind;
        // the parent therefore compares each file only with its own past.
        if (!h->rewrite(kind, generationLines(history)) || !h->saveGuards(generationGuards(guards), guards, error)) {
            std::fputs("write failed\n", stderr);
            // A normal exit is not a CrashExit, so the parent fails the round and shows the stderr
            // text.
            return 2;
        }
    }
}

} // namespace

class TestRadarHistoryCrash : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void killedMidRewriteKeepsWholeFiles();
};

void TestRadarHistoryCrash::killedMidRewriteKeepsWholeFiles()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString dir = tmp.filePath(QStringLiteral("radar-history"));
    {
        // The block ends this store before the first child opens the same directory.
        auto h = open(dir);
        QVERIFY(h->load(QStringLiteral("dash")));
        QString error;
        QVERIFY(h->rewrite(kind, generationLines(0)));
        QVERIFY(h->saveGuards(generationGuards(0), 0, error));
    }

    // Matches generation 0 written above, so a -1 from either reader already fails the first
    // comparison.
    qint64 lastHistory = 0;
    int lastGuards = 0;
    int leftNext = 0;
    for (int round = 0; round < kRounds; ++round) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--rewrite-loop"), dir});
        QVERIFY(child.waitForStarted(10000));
        QVERIFY(child.waitForReadyRead(20000));
        QCOMPARE(child.readLine(), QByteArray("ready\n"));
        // Up to 40 ms, drawn anew each round, to spread the kills over different moments of the
        // loop.
        QThread::usleep(QRandomGenerator::global()->bounded(40000));
        child.kill(); // SIGKILL
        QVERIFY(child.waitForFinished(10000));
        QVERIFY2(child.exitStatus() == QProcess::CrashExit, child.readAllStandardError().constData());

        auto h = open(dir);
        // Replaced in one rename: the files are never missing, not even for
        // a leftover to be taken up.
        QVERIFY(QFile::exists(h->filePath(kind)));
        QVERIFY(h->guardsFileExists());
        // Read through a new store, so the answer comes from the disk.
        const qint64 history = historyGeneration(*h);
        const int guards = guardsGeneration(*h);
        QVERIFY2(history >= lastHistory, qPrintable(QStringLiteral("round %1: history %2 after %3")
                                                        .arg(round)
                                                        .arg(history)
                                                        .arg(lastHistory)));
        QVERIFY2(guards >= lastGuards,
                 qPrintable(QStringLiteral("round %1: guards %2 after %3").arg(round).arg(guards).arg(lastGuards)));
        lastHistory = history;
        lastGuards = guards;
        // A leftover replacement is no failure; it is only counted for the summary.
        if (QFile::exists(h->filePath(kind) + ".next") || QFile::exists(h->guardsPath() + ".next"))
            ++leftNext;
    }
    qInfo("%d kills, history generation %lld, guard generation %d, %d with a replacement left over", kRounds,
          lastHistory, lastGuards, leftNext);
    // The children must really have been writing when they were killed.
    QVERIFY(lastHistory > 0 && lastGuards > 0);
}

int main(int argc, char** argv)
{
    // The child is this same program, branched off before any QCoreApplication or test object
    // exists.
    if (argc == 3 && qstrcmp(argv[1], "--rewrite-loop") == 0)
        return rewriteLoop(QString::fromLocal8Bit(argv[2]));
    QCoreApplication app(argc, argv);
    TestRadarHistoryCrash t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_radarhistory_crash.moc"
