/*
 * Checks when a profiling scope writes its timing line to stderr, depending on the environment
 * switch and on how long the scope lasted. The executable plays two parts: started with "--child"
 * it runs a single scope and exits, otherwise it runs the tests, which start that child once per
 * row and judge what it printed.
 */
#include "market/profilescope.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTest>
#include <QThread>

// The switch is read once per process, so each case runs this executable
// again as a child with its own LUMO_PROFILE and reads the child's stderr.
static int childMain(const char* mode)
{
    if (qstrcmp(mode, "slow") == 0) {
        lumo::ProfileScope scope("slowScope");
        // The sleep lies inside the scope's lifetime, and 60 ms leaves a wide margin over the 30
        // ms that lines() asks for.
        QThread::msleep(60);
    } else {
        lumo::ProfileScope scope("fastScope");
    }
    return 0;
}

class TestProfileScope : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void lines_data();
    void lines();
};

void TestProfileScope::lines_data()
{
    QTest::addColumn<QString>("env"); // "<unset>" leaves the variable out
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("expected");
    QTest::newRow("unset") << "<unset>" << "slow" << "";
    QTest::newRow("zero") << "0" << "slow" << "";
    QTest::newRow("negative") << "-5" << "slow" << "";
    QTest::newRow("text") << "abc" << "slow" << "";
    QTest::newRow("empty") << "" << "slow" << "";
    QTest::newRow("one slow") << "1" << "slow" << "slowScope";
    // The hexadecimal form must count as a positive number, unlike "abc" above.
    QTest::newRow("hex slow") << "0x10" << "slow" << "slowScope";
    QTest::newRow("one fast") << "1" << "fast" << "";
}

void TestProfileScope::lines()
{
    QFETCH(QString, env);
    QFETCH(QString, mode);
    QFETCH(QString, expected);
    QProcess child;
    QProcessEnvironment pe = QProcessEnvironment::systemEnvironment();
    // Drops a value inherited from the shell that runs the tests, which would otherwise reach the
    // "<unset>" row.
    pe.remove("LUMO_PROFILE");
    if (env != "<unset>")
        pe.insert("LUMO_PROFILE", env);
    child.setProcessEnvironment(pe);
    child.start(QCoreApplication::applicationFilePath(), {"--child", mode});
    QVERIFY(child.waitForFinished(10000));
    QCOMPARE(child.exitCode(), 0);
    const QString err = QString::fromUtf8(child.readAllStandardError());
    if (expected.isEmpty()) {
        QVERIFY2(!err.contains("[prof]"), qPrintable(err));
    } else {
        // Anchored at both ends, so the timing line must be the child's whole stderr output.
        static const QRegularExpression re(QStringLiteral("^\\[prof\\] (\\w+) (\\d+)ms\\n$"));
        const auto m = re.match(err);
        QVERIFY2(m.hasMatch(), qPrintable(err));
        QCOMPARE(m.captured(1), expected);
        // Only a lower bound is checked, since a busy machine can stretch the sleep by any amount.
        QVERIFY(m.captured(2).toInt() > 30);
    }
}

int main(int argc, char** argv)
{
    // Must come before qExec, which would take "--child" for one of its own options.
    if (argc == 3 && qstrcmp(argv[1], "--child") == 0)
        return childMain(argv[2]);
    QCoreApplication app(argc, argv);
    TestProfileScope t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_profilescope.moc"
