#include "market/datafiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <cstdio>

using namespace lumo;

namespace {

constexpr int kRounds = 200;

QStringList targetPaths(const QString& dir)
{
    // Ascending, as the commit renames them.
    return {dir + "/a.json", dir + "/b.json", dir + "/c.json"};
}

// Large enough that a commit spends real time writing; tied to the generation
// and the file, so a torn or misplaced file cannot pass for a whole one.
QString fill(qint64 generation, const QString& name)
{
    return QString(QString::number(generation) + ':' + name + ';').repeated(12000);
}

QString content(qint64 generation, const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    return QString::fromUtf8(
        QJsonDocument(QJsonObject{{"gen", generation}, {"file", name}, {"fill", fill(generation, name)}})
            .toJson(QJsonDocument::Compact));
}

std::map<QString, QString> generationFiles(qint64 generation, const QString& dir)
{
    std::map<QString, QString> files;
    for (const QString& p : targetPaths(dir))
        files[p] = content(generation, p);
    return files;
}

// Child mode: commits one generation after another, from the newest on disk,
// until it is killed.
int commitLoop(const QString& dir)
{
    qint64 generation = 0;
    for (const QString& p : targetPaths(dir)) {
        bool ok = false;
        const QJsonValue v = readJsonFile(p, &ok);
        if (ok)
            generation = qMax(generation, v.toObject().value("gen").toInteger());
    }
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    int counter = 0;
    for (;;) {
        QString error;
        if (!commitFilesAtomically(counter, generationFiles(++generation, dir), &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 2;
        }
    }
}

QString toText(const QList<qint64>& generations)
{
    QStringList parts;
    for (const qint64 g : generations)
        parts << QString::number(g);
    return parts.join(',');
}

} // namespace

class TestDataFilesCrash : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void killedMidCommitLeavesWholeFiles();
};

void TestDataFilesCrash::killedMidCommitLeavesWholeFiles()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString dir = tmp.path();
    const QStringList paths = targetPaths(dir);
    int counter = 0;
    QString error;
    QVERIFY2(commitFilesAtomically(counter, generationFiles(0, dir), &error), qPrintable(error));

    QList<qint64> last(paths.size(), 0);
    int mixed = 0;
    int withTemps = 0;
    for (int round = 0; round < kRounds; ++round) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {"--commit-loop", dir});
        QVERIFY(child.waitForStarted(10000));
        QVERIFY(child.waitForReadyRead(20000));
        QCOMPARE(child.readLine(), QByteArray("ready\n"));
        QThread::usleep(QRandomGenerator::global()->bounded(30000));
        child.kill(); // SIGKILL
        QVERIFY(child.waitForFinished(10000));
        QVERIFY2(child.exitStatus() == QProcess::CrashExit, child.readAllStandardError().constData());

        QList<qint64> now;
        for (const QString& p : paths) {
            bool ok = false;
            const QJsonObject o = readJsonFile(p, &ok).toObject();
            QVERIFY2(ok, qPrintable(QString("round %1: %2 does not parse").arg(round).arg(p)));
            const QString name = QFileInfo(p).fileName();
            const qint64 generation = o.value("gen").toInteger(-1);
            QCOMPARE(o.value("file").toString(), name);
            QVERIFY2(o.value("fill").toString() == fill(generation, name), qPrintable(p));
            now << generation;
        }
        // The child starts at the newest generation on disk plus one, so each
        // target must hold what it held before the commit that was interrupted,
        // or what that commit wrote; targets are replaced in path order.
        if (now != last) {
            const qint64 before = *std::max_element(last.cbegin(), last.cend());
            const qint64 newest = now.first();
            QVERIFY2(newest > before, "a target went back to older content");
            qsizetype i = 0;
            while (i < now.size() && now[i] == newest)
                ++i;
            if (i < now.size())
                ++mixed;
            for (; i < now.size(); ++i) {
                // Older than the interrupted commit: the child's previous commit, or
                // the state it started from when it had not finished one.
                const qint64 old = newest - 1 > before ? newest - 1 : last[i];
                QVERIFY2(now[i] == old, qPrintable(QString("round %1: generations %2 after %3")
                                                       .arg(round)
                                                       .arg(toText(now), toText(last))));
            }
        }
        last = now;

        const QStringList temps = QDir(dir).entryList({"*.tmp-*"}, QDir::Files);
        if (!temps.isEmpty())
            ++withTemps;
        for (const QString& t : temps)
            QFile::remove(dir + "/" + t);
    }
    qInfo("%d kills, %lld generations committed, %d kills between two renames, %d with temporaries left",
          kRounds, last.first(), mixed, withTemps);
    // The children must really have been committing when they were killed.
    QVERIFY(last.last() > 0);
}

int main(int argc, char** argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--commit-loop") == 0)
        return commitLoop(QString::fromLocal8Bit(argv[2]));
    QCoreApplication app(argc, argv);
    TestDataFilesCrash t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_datafiles_crash.moc"
