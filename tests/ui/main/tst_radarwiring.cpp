/*
 * Drives a real main window and controller against a local odds server and checks the radar from
 * login to push. init() builds a fresh controller and window for each test, and logIn() brings the
 * radar up, after which the hub, the notifier and the dialog can be reached through the window.
 * Pushes leave through the hub or the dialog's test button, and received() reads back what the
 * server got. Replies and timer ticks arrive through the event loop, so the checks poll or wait.
 * Closed dialogs and boxes must be flushed before the next lookup, or the old one may be found.
 */
#include "market/marketstore.h"
#include "net/appcontroller.h"
#include "radar/notifier.h"
#include "radar/radarhub.h"
#include "support/oddscontrol.h"
#include "support/oddsserver.h"
#include "ui/main/mainwindow.h"
#include "radarlogin.h"
#include "ui/main/notifydialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QFormLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace lumo;

namespace {


// The form's field of a row label.
QWidget* rowField(QDialog* dialog, const QString& label)
{
    // A dialog without a form layout gives null here, which ends the loop at once and returns
    // null.
    auto* form = dialog->findChild<QFormLayout*>();
    for (int row = 0; form && row < form->rowCount(); ++row) {
        // itemAt() is null for a row with no item in the label role, such as a spanning row, so it
        // is tested before widget() is called.
        auto* l = qobject_cast<QLabel*>(form->itemAt(row, QFormLayout::LabelRole)
                                            ? form->itemAt(row, QFormLayout::LabelRole)->widget()
                                            : nullptr);
        if (l && l->text() == label)
            return form->itemAt(row, QFormLayout::FieldRole)->widget();
    }
    return nullptr;
}

// Null when the label is not found or its field is another kind of widget. The tests use the
// result unchecked, so a renamed label crashes the test instead of failing a check.
QLineEdit* edit(QDialog* d, const QString& label)
{
    return qobject_cast<QLineEdit*>(rowField(d, label));
}

QCheckBox* box(QDialog* d, const QString& label)
{
    return qobject_cast<QCheckBox*>(rowField(d, label));
}

// The message box on screen, if any, with its text.
QString shownBox(QWidget* parent)
{
    // The search is recursive, so boxes nested deeper under the parent count too. With several
    // visible, the first one found wins.
    for (QMessageBox* b : parent->findChildren<QMessageBox*>()) {
        if (b->isVisible())
            return b->text();
    }
    return {};
}

// Closing alone may leave a box waiting for its deferred delete. Sending those events now removes
// it, so that a later search cannot find it.
void closeBoxes(QWidget* parent)
{
    for (QMessageBox* b : parent->findChildren<QMessageBox*>())
        b->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

class TestRadarWiring : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void loginStartsTheRadar();
    void pushesReachTheServer();
    void settingsDialog();
    void testPushFromTheDialog();

private:
    bool logIn();
    NotifyDialog* openDialog();
    QJsonArray received();

    // Members are destroyed in reverse order: window, controller, control, server, and the data
    // folder last, so nothing outlives what it was built on.
    QTemporaryDir m_data;
    test::OddsServer m_server;
    std::unique_ptr<test::OddsControl> m_control;
    std::unique_ptr<AppController> m_controller;
    std::unique_ptr<MainWindow> m_window;
};

void TestRadarWiring::initTestCase()
{
    // The helper reports failure as text, and an empty string means the server is up.
    const QString error = test::startRadarServer(QStringLiteral("tst_radarwiring"), m_data, m_server, 3, 2, 20);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    m_control = std::make_unique<test::OddsControl>(m_server.baseUrl());
}

void TestRadarWiring::init()
{
    // settingsDialog() leaves a stored push setup behind. Clearing it before the controller and
    // window are built lets each test start with none.
    QSettings().clear();
    QVERIFY(m_control->reset());
    // An empty reply is how a failed control call shows, hence the check on isEmpty() here and at
    // the later posts.
    QVERIFY(!m_control->post(QStringLiteral("/_control/notify"), {}).isEmpty());
    m_controller = std::make_unique<AppController>();
    m_window = std::make_unique<MainWindow>(m_controller.get());
    m_window->show();
}

void TestRadarWiring::cleanup()
{
    // The window holds a plain pointer to the controller, so it has to go first.
    m_window.reset();
    m_controller.reset();
}

bool TestRadarWiring::logIn()
{
    return test::logInUntilRadarRuns(*m_controller, *m_window, m_server);
}

NotifyDialog* TestRadarWiring::openDialog()
{
    // The dialog is looked up as a child of the window. One that was closed but not yet deleted
    // would match too, so callers flush deferred deletes before opening a second one.
    m_window->openNotifySettings();
    return m_window->findChild<NotifyDialog*>();
}

QJsonArray TestRadarWiring::received()
{
    // A missing field or a failed call gives an empty array as well, so an empty result alone does
    // not prove that the server answered.
    return m_control->get(QStringLiteral("/_control/notify")).value(QStringLiteral("received")).toArray();
}

void TestRadarWiring::loginStartsTheRadar()
{
    // The hub is made by the login, not by the window's constructor.
    QVERIFY(!m_window->radarHub());
    QVERIFY(logIn());
    RadarHub* hub = m_window->radarHub();
    QVERIFY(hub->isLoaded());
    QVERIFY(m_window->notifier());
    // Found by object name, so renaming the timer breaks this lookup.
    auto* timer = m_window->findChild<QTimer*>(QStringLiteral("radarTimer"));
    QVERIFY(timer && timer->isActive());
    QCOMPARE(timer->interval(), 1000);
    // The ticks hand the feed's journal rows to the hub.
    QTRY_VERIFY_WITH_TIMEOUT(hub->lastSerial() > 0, 10000);

    m_controller->logout(QString());
    QVERIFY(!timer->isActive());
    // Read after the logout, so that rows taken in before it do not count as a change.
    const quint64 seen = hub->lastSerial();
    // Longer than the 1000 ms interval: a timer still running would tick at least once in this
    // time.
    QTest::qWait(1500);
    QCOMPARE(hub->lastSerial(), seen);

    // A later login keeps the hub and its notifier and runs the timer again.
    notify::Notifier* notifier = m_window->notifier();
    QVERIFY(logIn());
    QCOMPARE(m_window->radarHub(), hub);
    QCOMPARE(m_window->notifier(), notifier);
    QVERIFY(timer->isActive());
}

void TestRadarWiring::pushesReachTheServer()
{
    QVERIFY(logIn());
    RadarHub* hub = m_window->radarHub();
    // Not set up: nothing is sent, the push is shown.
    hub->fire(QStringLiteral("mis"), QStringLiteral("k1"), [] { return QStringLiteral("错盘命中"); });
    // The status line joins the title for "mis", a full-width colon and the text the callback
    // returns.
    QCOMPARE(m_window->statusBar()->currentMessage(), QStringLiteral("错盘雷达：错盘命中"));
    // Gives a request sent by mistake time to arrive before the list is checked.
    QTest::qWait(200);
    QVERIFY(received().isEmpty());

    // Set up, and the relay refuses: the error reaches the status line at the next tick.
    m_window->notifier()->cfg.tgOn = true;
    // The setup is written straight into the live notifier, so this test needs neither the dialog
    // nor stored settings.
    m_window->notifier()->cfg.tgToken = QStringLiteral("tok");
    m_window->notifier()->cfg.tgChats = QStringLiteral("9");
    QVERIFY(!m_control->post(QStringLiteral("/_control/notify"), {{"results", QJsonObject{{"telegram", "blocked"}}}})
                 .isEmpty());
    // The status line's own refresh may replace a message soon: every message shown counts.
    QStringList shown;
    // The lambda writes to a local list, while its context object lives longer than this function.
    // The disconnect below must therefore run before the list goes out of scope.
    connect(m_window->statusBar(), &QStatusBar::messageChanged, this, [&shown](const QString& m) { shown << m; });
    hub->fire(QStringLiteral("mis"), QStringLiteral("k2"), [] { return QStringLiteral("又一条"); });
    // Waiting for the request first separates two failures: a push that never left, and an error
    // that never came back.
    QTRY_COMPARE_WITH_TIMEOUT(received().size(), 1, 10000);
    QCOMPARE(received().at(0).toObject().value("title").toString(), QStringLiteral("错盘雷达"));
    QCOMPARE(received().at(0).toObject().value("text").toString(), QStringLiteral("又一条"));
    // The limit of 5 s leaves room for several ticks of the 1 s timer, since the error is shown by
    // a tick and not by the reply itself.
    QTRY_VERIFY_WITH_TIMEOUT(shown.contains(QStringLiteral("推送失败：Telegram：blocked")), 5000);
    QVERIFY(shown.contains(QStringLiteral("错盘雷达：又一条")));
    disconnect(m_window->statusBar(), &QStatusBar::messageChanged, this, nullptr);
    // Showing the error also takes it out of the hub, so the same failure is not reported again at
    // the next tick.
    QVERIFY(hub->pushError().isEmpty());
}

void TestRadarWiring::settingsDialog()
{
    QVERIFY(logIn());
    NotifyDialog* d = openDialog();
    QVERIFY(d && d->isVisible());
    QCOMPARE(d->windowTitle(), QStringLiteral("推送设置"));
    QCOMPARE(edit(d, "Bot Token")->echoMode(), QLineEdit::Password);
    QCOMPARE(edit(d, "授权码/密码")->echoMode(), QLineEdit::Password);
    // One checkbox switches the secret fields between hidden and plain text.
    d->findChild<QCheckBox*>(QStringLiteral("notifyShowSecrets"))->setChecked(true);
    QCOMPARE(edit(d, "授权码/密码")->echoMode(), QLineEdit::Normal);

    box(d, "Telegram 开启")->setChecked(true);
    // The blanks around the token, the chat list and the account are there to be trimmed. The
    // password keeps its own, since a blank can be part of it.
    edit(d, "Bot Token")->setText(QStringLiteral("  123:tok "));
    edit(d, "Chat ID（逗号分隔）")->setText(QStringLiteral(" 1,2 "));
    box(d, "邮箱开启")->setChecked(true);
    edit(d, "邮箱账号")->setText(QStringLiteral(" me@163.com "));
    edit(d, "授权码/密码")->setText(QStringLiteral(" secret "));
    edit(d, "SMTP 端口")->clear();
    // collect() reads the form without saving, so the values can be checked before the dialog is
    // cancelled.
    const notify::Cfg typed = d->collect();
    QCOMPARE(typed.tgToken, QStringLiteral("123:tok"));
    QCOMPARE(typed.tgChats, QStringLiteral("1,2"));
    QCOMPARE(typed.mailUser, QStringLiteral("me@163.com"));
    QCOMPARE(typed.mailPass, QStringLiteral(" secret "));
    QCOMPARE(typed.mailHost, QStringLiteral("smtp.163.com"));
    QCOMPARE(typed.mailPort, QStringLiteral("465"));

    // Cancel: nothing changes.
    d->reject();
    QCOMPARE(m_window->notifier()->cfg.tgToken, QString());
    QVERIFY(QSettings().value("notify_cfg").toByteArray().isEmpty());

    // Save: the notifier takes it at once; the settings hold no secret.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    d = openDialog();
    QVERIFY(d);
    box(d, "邮箱开启")->setChecked(true);
    edit(d, "邮箱账号")->setText(QStringLiteral("me@qq.com"));
    edit(d, "授权码/密码")->setText(QStringLiteral(" secret "));
    edit(d, "Bot Token")->setText(QStringLiteral("123:tok"));
    d->accept();
    QCOMPARE(m_window->notifier()->cfg.mailPass, QStringLiteral(" secret "));
    QCOMPARE(m_window->notifier()->cfg.mailHost, QStringLiteral("smtp.qq.com"));
    const QByteArray stored = QSettings().value("notify_cfg").toByteArray();
    QVERIFY(!stored.isEmpty());
    // Searches the raw bytes, so a secret would be found under whatever field name it was stored.
    QVERIFY(!stored.contains("secret") && !stored.contains("123:tok"));
    QCOMPARE(QJsonDocument::fromJson(stored).object().value("mailUser").toString(), QStringLiteral("me@qq.com"));
    // The next run reads them back (from memory here).
    QCOMPARE(notify::loadCfg().mailPass, QStringLiteral(" secret "));
}

void TestRadarWiring::testPushFromTheDialog()
{
    QVERIFY(logIn());
    NotifyDialog* d = openDialog();
    QVERIFY(d);
    // From here on this local name hides the namespace test within the function.
    auto* test = d->findChild<QPushButton*>(QStringLiteral("notifyTestBtn"));
    QVERIFY(test);

    // Nothing switched on: a warning, no request.
    QTest::mouseClick(test, Qt::LeftButton);
    QTRY_VERIFY(shownBox(d).startsWith(QStringLiteral("请先启用并填好至少一种推送方式")));
    // Without this, the next shownBox() could still return the warning's text.
    closeBoxes(d);
    QVERIFY(received().isEmpty());

    // What is typed goes out, unsaved.
    box(d, "Telegram 开启")->setChecked(true);
    edit(d, "Bot Token")->setText(QStringLiteral("t"));
    edit(d, "Chat ID（逗号分隔）")->setText(QStringLiteral("5"));
    // Holds the one reply back for 300 ms, so that the button's busy state can be seen before the
    // answer restores it.
    QVERIFY(m_control->force({{"path", "/api/notify"}, {"delayMs", 300}, {"count", 1}}));
    QTest::mouseClick(test, Qt::LeftButton);
    // Checked with no event loop run since the click, so the button must be disabled by the click
    // handler itself.
    QVERIFY(!test->isEnabled());
    QCOMPARE(test->text(), QStringLiteral("发送中…"));
    QTRY_COMPARE_WITH_TIMEOUT(shownBox(d), QStringLiteral("测试推送已发送，请检查 Telegram/邮箱是否收到"), 10000);
    QVERIFY(test->isEnabled());
    QCOMPARE(test->text(), QStringLiteral("测试推送"));
    QCOMPARE(received().size(), 1);
    QCOMPARE(received().at(0).toObject().value("title").toString(), QStringLiteral("【鹿墨看盘】推送配置测试消息"));
    // The test push used the form's values and left the notifier's own setup alone.
    QVERIFY(!m_window->notifier()->cfg.tgOn);
    closeBoxes(d);

    // A failure is shown with the relay's text; a reply after closing shows nothing.
    QVERIFY(!m_control->post(QStringLiteral("/_control/notify"), {{"results", QJsonObject{{"telegram", "bad"}}}})
                 .isEmpty());
    QTest::mouseClick(test, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(shownBox(d), QStringLiteral("发送失败：Telegram：bad"), 10000);
    closeBoxes(d);
    // The reply is due after 500 ms, well after the dialog has been rejected and deleted.
    QVERIFY(m_control->force({{"path", "/api/notify"}, {"delayMs", 500}, {"count", 1}}));
    QTest::mouseClick(test, Qt::LeftButton);
    d->reject();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!m_window->findChild<NotifyDialog*>());
    // Three requests in all: the success, the refusal and this late one. The first click, with
    // nothing switched on, sent none.
    QTRY_COMPARE_WITH_TIMEOUT(received().size(), 3, 10000);
    QTest::qWait(200);
    // Searched from the window because the dialog is gone; a box raised by the late reply would
    // have to hang somewhere else.
    QVERIFY(m_window->findChildren<QMessageBox*>().isEmpty());
}

QTEST_MAIN(TestRadarWiring)
#include "tst_radarwiring.moc"
