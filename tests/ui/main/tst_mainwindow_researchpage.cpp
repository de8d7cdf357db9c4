// The research page over the engine of a real login: it shows the samples
// taken from the live market as they come, and survives the logout.

#include "ui/main/mainwindow.h"

#include "market/datafiles.h"
#include "net/appcontroller.h"
#include "research/researcher.h"
#include "support/loggedinsession.h"
#include "support/oddscontrol.h"
#include "support/oddsserver.h"
#include "ui/sim/airesearchtab.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

using namespace lumo;
using lumo::test::OddsControl;
using lumo::test::OddsServer;

namespace {

const QString kUser = QStringLiteral("juno");
const QString kPass = QStringLiteral("juno-pass-5");

// The sample count the page shows, or -1 without a counts line.
int shownSamples(const QWidget* page)
{
    // The pattern is tied to the start of the text but not to its end, so more words may follow
    // the count. A label beginning "已采集样本 42 条" gives 42.
    static const QRegularExpression count(QStringLiteral("^已采集样本 (\\d+) 条"));
    for (const QLabel* l : page->findChildren<QLabel*>()) {
        const QRegularExpressionMatch m = count.match(l->text());
        // findChildren() returns hidden labels too, and a counts line that is no longer on screen
        // must not be taken for a current one.
        if (m.hasMatch() && l->isVisible())
            return m.captured(1).toInt();
    }
    return -1;
}

} // namespace

// With a single test there is no init() or cleanup(): the controller, the window and the page are
// locals of that test, destroyed in reverse order, the page first.
class TestMainWindowResearchPage : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void showsLiveSamplesAndOutlivesTheLogout();

private:
    QTemporaryDir m_data;
    OddsServer m_server;
};

void TestMainWindowResearchPage::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    // The names come before QSettings().clear(), because a default QSettings picks its storage by
    // them and would otherwise clear another place.
    QCoreApplication::setOrganizationName(QStringLiteral("LuMoTests"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_mainwindow_researchpage"));
    qputenv("LUMO_CREDS_DISABLE", "1");
    QSettings().clear();
    QVERIFY(m_data.isValid());
    qputenv("LUMO_TEST_DATA_DIR", QFile::encodeName(m_data.filePath(QStringLiteral("data"))));
    QVERIFY(m_server.start({QStringLiteral("--account"), kUser + QLatin1Char(':') + kPass, QStringLiteral("--matches"),
                            QStringLiteral("12"), QStringLiteral("--books"), QStringLiteral("2")}));
}

void TestMainWindowResearchPage::showsLiveSamplesAndOutlivesTheLogout()
{
    const QString dir = dataDir() + QStringLiteral("/ai");
    // Opening a file for writing does not create missing directories, so the path is made first.
    QVERIFY(QDir().mkpath(dir));
    QFile config(dir + QStringLiteral("/config.json"));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(QJsonDocument(QJsonObject {{"consent", 1}, {"books", QJsonArray {"皇冠"}}}).toJson());
    config.close();

    AppController controller;
    controller.servers = {m_server.baseUrl()};
    MainWindow window(&controller);
    QVERIFY(test::logInThrough(controller, kUser, kPass));
    // The page below takes the engine as a pointer in its constructor, so the test waits until the
    // engine exists, has its key and has finished loading.
    QVERIFY(QTest::qWaitFor(
        [&] {
            const research::Researcher* r = window.researcher();
            return r && r->status().value("keyOk").toBool() && !r->status().value("loading").toBool();
        },
        20000));

    AiResearchTab page(window.researcher());
    // Without show() no label would be visible, and shownSamples() would return -1 for good.
    page.show();
    QVERIFY(page.hasEngine());
    // The simulation's timer drives the engine; the page shows what it took.
    QVERIFY(QTest::qWaitFor([&] { return shownSamples(&page) > 0; }, 30000));
    // Both counts are read without going back to the event loop, so no timer tick can add a sample
    // between them. JSON keeps numbers as doubles, hence the casts.
    QCOMPARE(qint64(shownSamples(&page)), qint64(window.researcher()->status().value("sum").toObject().value("n").toDouble()));

    // Logout deletes the engine while the page stays open.
    controller.logout(QString());
    // The test tells the page nothing about the logout: the page has to drop its pointer by itself
    // once the engine is gone.
    QVERIFY(QTest::qWaitFor([&] { return !page.hasEngine(); }, 5000));
    QVERIFY(!window.researcher());
    // The notice gets a wait of its own, since the labels may be redrawn a little after the engine
    // is dropped.
    QVERIFY(QTest::qWaitFor(
        [&] {
            const QList<QLabel*> shown = page.findChildren<QLabel*>();
            return std::any_of(shown.cbegin(), shown.cend(), [](const QLabel* l) {
                return l->isVisible() && l->text() == QStringLiteral("智能研究未启用（登录后自动开启）");
            });
        },
        2000));
    // A result of -1 means that the counts line is gone, whereas 0 would mean that it still stands
    // there with no samples.
    QCOMPARE(shownSamples(&page), -1);
}

QTEST_MAIN(TestMainWindowResearchPage)
#include "tst_mainwindow_researchpage.moc"
