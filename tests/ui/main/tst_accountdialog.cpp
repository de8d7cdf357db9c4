/*
 * Drives the account dialog against a local test server and checks the message shown, the request
 * sent, and the passwords left in the session and the credential store. Form puts a dialog on
 * screen; a test fills it, clicks the change button and reads the result with takeBox, which also
 * closes the box so the next read starts from none. The server starts once and keeps changed
 * passwords for the whole run, so a test that changes one needs a login of its own. Replies arrive
 * through the event loop, so checks straight after a click see the busy state.
 */
#include "net/credentialstore.h"
#include "net/session.h"
#include "ui/main/accountdialog.h"
#include "ui/main/legacyimportdialog.h"

#include "support/loggedinsession.h"
#include "support/oddscontrol.h"
#include "support/oddsserver.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

#include <memory>

using namespace lumo;
using lumo::test::OddsControl;
using lumo::test::OddsServer;

namespace {

// Used both to force a reply for the password request and to count the requests that reached the
// server, so the two cannot drift apart.
const QString kPath = QStringLiteral("/api/password");
const QString kOldPass = QStringLiteral("old-pass-1");

// One account per test row, so a changed password never leaks into the next.
QStringList accountArgs()
{
    // Builds a flat argument list: each login adds two entries, such as --account and
    // ann:old-pass-1. A new test that really changes a password needs one more login here.
    QStringList args;
    for (const char* login : {"ann", "ben", "cat", "dan", "eve", "fay", "gus", "hal", "ivy", "jon", "kim"})
        args << QStringLiteral("--account") << QString::fromLatin1(login) + QLatin1Char(':') + kOldPass;
    args << QStringLiteral("--role") << QStringLiteral("ann:admin");
    return args;
}

// A dialog on screen with its controls found by object name.
struct Form
{
    // Owned through a pointer so that a test can destroy the dialog while a request is under way.
    // After that the raw pointers below dangle, and openBoxes and takeBox must not be called.
    std::unique_ptr<AccountDialog> dialog;
    QLineEdit* old = nullptr;
    QLineEdit* next = nullptr;
    QLineEdit* confirm = nullptr;
    QCheckBox* show = nullptr;
    QPushButton* change = nullptr;

    // The getter may be empty, which stands for a dialog without any session. The dialog is shown
    // at once, but the controls may be used only after ready() has returned true.
    Form(const Me& me, AccountDialog::SessionGetter session)
        : dialog(std::make_unique<AccountDialog>(me, std::move(session)))
    {
        old = dialog->findChild<QLineEdit*>(QStringLiteral("pwOld"));
        next = dialog->findChild<QLineEdit*>(QStringLiteral("pwNew"));
        confirm = dialog->findChild<QLineEdit*>(QStringLiteral("pwConfirm"));
        // Found by type alone, so a second check box in the dialog would make this lookup
        // ambiguous.
        show = dialog->findChild<QCheckBox*>();
        change = dialog->findChild<QPushButton*>(QStringLiteral("pwChangeBtn"));
        dialog->show();
    }

    // The pointers are tested first, so a renamed or missing control fails here instead of
    // crashing in fill() or a click.
    bool ready() const { return old && next && confirm && show && change && QTest::qWaitForWindowExposed(dialog.get()); }

    void fill(const QString& o, const QString& n, const QString& c)
    {
        old->setText(o);
        next->setText(n);
        confirm->setText(c);
    }

    // Only visible boxes count, because a closed box can remain a child of the dialog until it is
    // deleted.
    QList<QMessageBox*> openBoxes() const
    {
        QList<QMessageBox*> boxes;
        for (QMessageBox* box : dialog->findChildren<QMessageBox*>()) {
            if (box->isVisible())
                boxes.append(box);
        }
        return boxes;
    }
};

// "icon|title|text" of the one open box, which is then closed; "none" when
// no box is open, "many" when more than one is.
QString takeBox(const Form& f)
{
    const QList<QMessageBox*> boxes = f.openBoxes();
    if (boxes.isEmpty())
        return QStringLiteral("none");
    if (boxes.size() > 1)
        return QStringLiteral("many");
    QMessageBox* box = boxes.first();
    const QString icon = box->icon() == QMessageBox::Warning       ? QStringLiteral("warning")
                         : box->icon() == QMessageBox::Information ? QStringLiteral("info")
                                                                   : QStringLiteral("other");
    const QString seen = icon + QLatin1Char('|') + box->windowTitle() + QLatin1Char('|') + box->text();
    // The prefix makes every comparison with an expected text fail while still showing what was
    // seen. The search for boxes is recursive, so one parented to an inner widget is found but
    // rejected here.
    if (box->parentWidget() != f.dialog.get() || box->standardButtons() != QMessageBox::Ok)
        return QStringLiteral("wrong box: ") + seen;
    // Clicking Ok closes the box, so a second takeBox() returns "none" unless something new has
    // opened.
    box->button(QMessageBox::Ok)->click();
    return seen;
}

// Looks through the top-level widgets of the whole application, because after the dialog is
// destroyed there is no Form left to ask.
bool anyBoxOpen()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMessageBox*>(w) && w->isVisible())
            return true;
    }
    return false;
}

} // namespace

class TestAccountDialog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void accountLines_data();
    void accountLines();
    void formLayout();
    void showPasswordToggles();
    void validationSendsNothing_data();
    void validationSendsNothing();
    void serverRefusal_data();
    void serverRefusal();
    void success_data();
    void success();
    void closedWhileInFlight_data();
    void closedWhileInFlight();
    void logoutWhileInFlight();
    void noSession();
    void importEntryClosesTheDialog();

private:
    // A null result means that the login did not succeed; callers check it before use.
    std::unique_ptr<Session> loggedIn(const QString& login, const QString& password = kOldPass);
    // Whether the server takes password for login now.
    bool serverAccepts(const QString& login, const QString& password);

    OddsServer server;
    // Created only once the server runs, since it needs the server's base URL.
    std::unique_ptr<OddsControl> control;
};

void TestAccountDialog::initTestCase()
{
    qputenv("LUMO_CREDS_DISABLE", "");
    QStandardPaths::setTestModeEnabled(true);
    // These two names select the settings that QSettings() opens, so they have to be set before
    // the clear() below, which would otherwise empty another store.
    QCoreApplication::setOrganizationName(QStringLiteral("LuMoTests"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_accountdialog"));
    QSettings().clear();
    QVERIFY(CredentialStore::disabled());
    QVERIFY2(server.start(accountArgs()), qPrintable(server.errorText()));
    control = std::make_unique<OddsControl>(server.baseUrl());
}

// Runs before every test and every data row. The tests count requests and force replies, so each
// has to start from a reset control.
void TestAccountDialog::init()
{
    QVERIFY(control->reset());
}

void TestAccountDialog::cleanup()
{
    // The override is static and would carry over into the next test. Resetting it here also
    // covers a test that a failed check has left early.
    Session::setTimeoutOverrideMs(0);
}

std::unique_ptr<Session> TestAccountDialog::loggedIn(const QString& login, const QString& password)
{
    return test::loggedInSession(server.baseUrl(), login, password);
}

// Makes a new login each time instead of trusting the state of the session under test; the session
// it gets is dropped on return.
bool TestAccountDialog::serverAccepts(const QString& login, const QString& password)
{
    return loggedIn(login, password) != nullptr;
}

void TestAccountDialog::accountLines_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("shown");

    QTest::newRow("both") << QStringLiteral("ann") << QStringLiteral("admin")
                          << QStringLiteral("账号：ann\n角色：admin");
    // An empty value is shown as a dash, so neither line ends in nothing after its colon.
    QTest::newRow("empty role") << QStringLiteral("ann") << QString() << QStringLiteral("账号：ann\n角色：-");
    QTest::newRow("nothing") << QString() << QString() << QStringLiteral("账号：-\n角色：-");
    // The tags must appear literally, and a role of "%1" must not be taken for a place marker when
    // the text is put together.
    QTest::newRow("markup stays text") << QStringLiteral("<b>x</b>") << QStringLiteral("%1")
                                       << QStringLiteral("账号：<b>x</b>\n角色：%1");
}

void TestAccountDialog::accountLines()
{
    QFETCH(QString, login);
    QFETCH(QString, role);
    QFETCH(QString, shown);

    AccountDialog dialog(Me{login, role}, {});
    QCOMPARE(dialog.windowTitle(), QStringLiteral("账号"));
    QLabel* info = nullptr;
    // The label is recognised by how its text starts. If none matches, info stays null and the
    // check after the loop fails.
    for (QLabel* l : dialog.findChildren<QLabel*>()) {
        if (l->text().startsWith(QStringLiteral("账号：")))
            info = l;
    }
    QVERIFY(info);
    QCOMPARE(info->text(), shown);
    QCOMPARE(info->textFormat(), Qt::PlainText);
}

void TestAccountDialog::formLayout()
{
    Form f(Me{QStringLiteral("ann"), QStringLiteral("admin")}, {});
    QVERIFY(f.ready());
    auto* group = f.dialog->findChild<QGroupBox*>(QStringLiteral("pwGroupBox"));
    QVERIFY(group);
    QCOMPARE(group->title(), QStringLiteral("修改密码"));
    auto* form = qobject_cast<QFormLayout*>(group->layout());
    QVERIFY(form);
    QCOMPARE(form->rowCount(), 5);

    // Listed in row order from top to bottom, so the index is the form row. The check box and the
    // button have no label, hence the two empty texts.
    const QList<QWidget*> fields{f.old, f.next, f.confirm, f.show, f.change};
    const QStringList labels{QStringLiteral("当前密码"), QStringLiteral("新密码"), QStringLiteral("确认新密码"),
                             QString(), QString()};
    for (int row = 0; row < 5; ++row) {
        QCOMPARE(form->itemAt(row, QFormLayout::FieldRole)->widget(), fields.at(row));
        QLayoutItem* label = form->itemAt(row, QFormLayout::LabelRole);
        // A row without a label may have no label item at all; both that and an item without a
        // widget count as an empty text.
        const QString text = label && label->widget() ? qobject_cast<QLabel*>(label->widget())->text() : QString();
        QCOMPARE(text, labels.at(row));
    }
    QCOMPARE(f.old->placeholderText(), QStringLiteral("当前密码"));
    QCOMPARE(f.next->placeholderText(), QStringLiteral("至少 8 位"));
    QCOMPARE(f.confirm->placeholderText(), QStringLiteral("至少 8 位"));
    QCOMPARE(f.show->text(), QStringLiteral("显示密码"));
    QVERIFY(!f.show->isChecked());
    QCOMPARE(f.change->text(), QStringLiteral("修改密码"));
    QVERIFY(f.change->isEnabled());
}

// One check box drives all three fields, and the second click shows that hiding works again as
// well as showing.
void TestAccountDialog::showPasswordToggles()
{
    Form f(Me{}, {});
    QVERIFY(f.ready());
    const QList<QLineEdit*> edits{f.old, f.next, f.confirm};
    for (QLineEdit* e : edits)
        QCOMPARE(e->echoMode(), QLineEdit::Password);
    f.show->click();
    for (QLineEdit* e : edits)
        QCOMPARE(e->echoMode(), QLineEdit::Normal);
    f.show->click();
    for (QLineEdit* e : edits)
        QCOMPARE(e->echoMode(), QLineEdit::Password);
}

// The rows also fix which message wins. An empty new password is shorter than 8 too, yet has to
// get its own text; "1234567" is one character short of the limit; and the repeat with a trailing
// blank differs only if nothing is trimmed before the comparison.
void TestAccountDialog::validationSendsNothing_data()
{
    QTest::addColumn<QString>("old");
    QTest::addColumn<QString>("next");
    QTest::addColumn<QString>("confirm");
    QTest::addColumn<QString>("text");

    QTest::newRow("no current") << QString() << QStringLiteral("new-pass-1") << QStringLiteral("new-pass-1")
                                << QStringLiteral("请输入当前密码");
    QTest::newRow("no new") << kOldPass << QString() << QString() << QStringLiteral("请输入新密码");
    QTest::newRow("seven characters") << kOldPass << QStringLiteral("1234567") << QStringLiteral("1234567")
                                      << QStringLiteral("新密码至少 8 位");
    QTest::newRow("repeat differs") << kOldPass << QStringLiteral("new-pass-1") << QStringLiteral("new-pass-2")
                                    << QStringLiteral("两次输入的新密码不一致");
    QTest::newRow("repeat differs by a blank") << kOldPass << QStringLiteral("new-pass-1")
                                               << QStringLiteral("new-pass-1 ") << QStringLiteral("两次输入的新密码不一致");
    QTest::newRow("same as current") << kOldPass << kOldPass << kOldPass << QStringLiteral("新密码不能与当前密码相同");
}

void TestAccountDialog::validationSendsNothing()
{
    QFETCH(QString, old);
    QFETCH(QString, next);
    QFETCH(QString, confirm);
    QFETCH(QString, text);

    auto session = loggedIn(QStringLiteral("ann"));
    QVERIFY(session);
    int asked = 0;
    // Counts how often the dialog asks for its session. The count has to stay 0, which shows that
    // the input is checked before the session is touched.
    Form f(Me{QStringLiteral("ann"), QStringLiteral("admin")}, [&] {
        ++asked;
        return session.get();
    });
    QVERIFY(f.ready());
    f.fill(old, next, confirm);
    f.change->click();
    QCOMPARE(takeBox(f), QStringLiteral("warning|修改密码|") + text);
    QCOMPARE(asked, 0);
    QVERIFY(f.change->isEnabled());
    QCOMPARE(f.next->text(), next);
    // Gives a request sent by mistake time to reach the server; without the wait the empty list
    // would prove little.
    QTest::qWait(50);
    QVERIFY(control->requestsTo(kPath).isEmpty());
}

void TestAccountDialog::serverRefusal_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("old");
    QTest::addColumn<QJsonObject>("rule");
    QTest::addColumn<QString>("text");

    // Makes the server answer with this status after 100 ms, well inside the 400 ms timeout the
    // test sets. The error text "x" appears in none of the expected messages, so the dialog's
    // wording has to come from the status.
    auto forced = [](int status) {
        return QJsonObject{{QStringLiteral("path"), kPath},
                           {QStringLiteral("status"), status},
                           {QStringLiteral("delayMs"), 100},
                           {QStringLiteral("json"), QJsonObject{{QStringLiteral("error"), QStringLiteral("x")}}}};
    };
    // The empty rule forces nothing: the server itself refuses, because the current password is
    // wrong. All rows can share one login, since a refusal leaves its password as it was.
    QTest::newRow("wrong current password") << QStringLiteral("ben") << QStringLiteral("not-the-pass") << QJsonObject()
                                            << QStringLiteral("修改失败：原密码不对");
    QTest::newRow("400") << QStringLiteral("ben") << kOldPass << forced(400)
                         << QStringLiteral("修改失败：新密码至少要 8 位");
    QTest::newRow("429") << QStringLiteral("ben") << kOldPass << forced(429)
                         << QStringLiteral("修改失败：尝试次数太多，请过几分钟再试");
    QTest::newRow("503") << QStringLiteral("ben") << kOldPass << forced(503)
                         << QStringLiteral("修改失败：修改失败（服务器返回 503）");
    // The server keeps the request hanging, so it ends by the client's timeout and not by a
    // status.
    QTest::newRow("no answer") << QStringLiteral("ben") << kOldPass
                               << QJsonObject{{QStringLiteral("path"), kPath}, {QStringLiteral("hang"), true}}
                               << QStringLiteral("修改失败：连不上服务器：TimeoutException");
}

void TestAccountDialog::serverRefusal()
{
    QFETCH(QString, login);
    QFETCH(QString, old);
    QFETCH(QJsonObject, rule);
    QFETCH(QString, text);

    auto session = loggedIn(login);
    QVERIFY(session);
    // Puts a known password in the store, so the check at the end can tell that a refused change
    // did not overwrite it.
    QVERIFY(CredentialStore::save(login, kOldPass));
    if (!rule.isEmpty())
        QVERIFY(control->force(rule));
    // Set after the login, so the short limit applies to the password request and not to logging
    // in.
    Session::setTimeoutOverrideMs(400);

    Form f(Me{login, QStringLiteral("user")}, [&] { return session.get(); });
    QVERIFY(f.ready());
    const QString next = QStringLiteral("brand-new-1");
    f.fill(old, next, next);
    f.change->click();
    // No events have been processed since the click, so the reply cannot have been handled yet and
    // the busy state is certain to be seen.
    QVERIFY(!f.change->isEnabled());
    QCOMPARE(f.change->text(), QStringLiteral("提交中…"));
    QCOMPARE(takeBox(f), QStringLiteral("none"));

    // The button comes back when the reply or the timeout has been handled. The box is read
    // without a further wait, so it has to be open by then.
    QTRY_VERIFY(f.change->isEnabled());
    QCOMPARE(f.change->text(), QStringLiteral("修改密码"));
    QCOMPARE(takeBox(f), QStringLiteral("warning|修改密码|") + text);
    // The form keeps what was typed, and the saved password stays.
    QCOMPARE(f.old->text(), old);
    QCOMPARE(f.next->text(), next);
    QCOMPARE(f.confirm->text(), next);
    QString saved;
    QVERIFY(CredentialStore::load(login, saved));
    QCOMPARE(saved, kOldPass);
    QCOMPARE(session->password, kOldPass);
    // Exactly one request, even after a timeout: a failed change is not sent again.
    QCOMPARE(control->requestsTo(kPath).size(), 1);
}

void TestAccountDialog::success_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<bool>("wasSaved");

    // Each row has its own login, because the password really changes on the server.
    QTest::newRow("with a saved password") << QStringLiteral("cat") << true;
    QTest::newRow("without one") << QStringLiteral("dan") << false;
}

void TestAccountDialog::success()
{
    QFETCH(QString, login);
    QFETCH(bool, wasSaved);

    auto session = loggedIn(login);
    QVERIFY(session);
    if (wasSaved)
        QVERIFY(CredentialStore::save(login, kOldPass));
    else
        QVERIFY(CredentialStore::remove(login));

    Form f(Me{login, QStringLiteral("user")}, [&] { return session.get(); });
    QVERIFY(f.ready());
    // Blanks at either end belong to the password and are sent as typed.
    const QString next = QStringLiteral(" fresh-pass-2 ");
    f.fill(kOldPass, next, next);
    f.change->click();
    QTRY_VERIFY(f.change->isEnabled());
    QCOMPARE(takeBox(f), QStringLiteral("info|修改密码|密码修改成功，已同步更新本机保存的登录密码"));
    QCOMPARE(f.change->text(), QStringLiteral("修改密码"));

    const QJsonArray sent = control->requestsTo(kPath);
    QCOMPARE(sent.size(), 1);
    // The control reports the body as text, so it is parsed again. Comparing the whole object also
    // catches an extra or missing key.
    const QJsonObject body =
        QJsonDocument::fromJson(sent.first().toObject().value(QStringLiteral("body")).toString().toUtf8()).object();
    QCOMPARE(body, (QJsonObject{{QStringLiteral("old"), kOldPass}, {QStringLiteral("new"), next}}));
    QVERIFY(serverAccepts(login, next));

    // The marker tells an output that load() left alone from one it set to empty. Together the two
    // checks show that a change updates a saved password but does not create an entry where none
    // was.
    QString saved = QStringLiteral("<untouched>");
    QCOMPARE(CredentialStore::load(login, saved), wasSaved);
    QCOMPARE(saved, wasSaved ? next : QStringLiteral("<untouched>"));

    // A second change starts from empty fields.
    QVERIFY(f.old->text().isEmpty());
    QVERIFY(f.next->text().isEmpty());
    QVERIFY(f.confirm->text().isEmpty());
    // With the fields cleared, the click stops at the first input check, which is the message
    // expected next.
    f.change->click();
    QCOMPARE(takeBox(f), QStringLiteral("warning|修改密码|请输入当前密码"));
}

void TestAccountDialog::closedWhileInFlight_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<bool>("destroyed");

    QTest::newRow("dialog destroyed") << QStringLiteral("eve") << true;
    QTest::newRow("dialog only closed") << QStringLiteral("fay") << false;
}

void TestAccountDialog::closedWhileInFlight()
{
    QFETCH(QString, login);
    QFETCH(bool, destroyed);

    auto session = loggedIn(login);
    QVERIFY(session);
    QVERIFY(CredentialStore::save(login, kOldPass));
    // Only a delay is forced, without a status, so the server still carries out the change. The
    // 200 ms leave time to close the dialog before the reply.
    QVERIFY(control->force(QJsonObject{{QStringLiteral("path"), kPath}, {QStringLiteral("delayMs"), 200}}));

    Form f(Me{login, QStringLiteral("user")}, [&] { return session.get(); });
    QVERIFY(f.ready());
    const QString next = QStringLiteral("late-pass-3");
    f.fill(kOldPass, next, next);
    f.change->click();
    // Destroying frees the dialog and its controls; reject() merely hides it, and the Form can
    // still be used. That is why the last checks run only in the second case.
    if (destroyed)
        f.dialog.reset();
    else
        f.dialog->reject();

    // The server did change it: the session records the new password when it
    // decodes the reply, just before it calls back.
    QTRY_COMPARE(session->password, next);
    QVERIFY(serverAccepts(login, next));
    // Lets the event loop run a little longer, so a box opened by the late callback would be seen.
    QTest::qWait(20);
    QVERIFY(!anyBoxOpen());
    QString saved;
    QVERIFY(CredentialStore::load(login, saved));
    // The saved password is still the old one although the server has the new one: a closed dialog
    // does not update the store.
    QCOMPARE(saved, kOldPass);
    if (!destroyed) {
        QCOMPARE(takeBox(f), QStringLiteral("none"));
        // The button is usable again, but the typed text is kept, unlike after a success in an
        // open dialog, which clears the fields.
        QVERIFY(f.change->isEnabled());
        QCOMPARE(f.old->text(), kOldPass);
    }
}

void TestAccountDialog::logoutWhileInFlight()
{
    const QString login = QStringLiteral("gus");
    auto session = loggedIn(login);
    QVERIFY(session);
    QVERIFY(CredentialStore::save(login, kOldPass));
    QVERIFY(control->force(QJsonObject{{QStringLiteral("path"), kPath}, {QStringLiteral("delayMs"), 200}}));

    Form f(Me{login, QStringLiteral("user")}, [&] { return session.get(); });
    QVERIFY(f.ready());
    const QString next = QStringLiteral("gone-pass-4");
    f.fill(kOldPass, next, next);
    f.change->click();
    QVERIFY(!f.change->isEnabled());
    session.reset(); // the logout deletes the session

    // Checked without running the event loop, so the dialog has to react to the deletion of the
    // session itself and not to a later reply or timeout.
    QVERIFY(f.change->isEnabled());
    QCOMPARE(f.change->text(), QStringLiteral("修改密码"));
    // The request may or may not have taken effect, so the text claims neither. In this test the
    // server does change the password, as the login below confirms.
    QCOMPARE(takeBox(f), QStringLiteral("warning|修改密码|登录已断开，未能确认密码是否已修改"));
    QCOMPARE(f.next->text(), next);

    // Once the late reply has come and gone, nothing else happened.
    QTRY_VERIFY(serverAccepts(login, next));
    QTest::qWait(20);
    QCOMPARE(takeBox(f), QStringLiteral("none"));
    QString saved;
    QVERIFY(CredentialStore::load(login, saved));
    QCOMPARE(saved, kOldPass);

    // Without a session the button warns instead of sending.
    f.change->click();
    // The getter now returns null, as the pointer it reads was reset. The fields still hold valid
    // input, so the click gets past the input checks.
    QCOMPARE(takeBox(f), QStringLiteral("warning|修改密码|当前未登录，无法修改密码"));
    QVERIFY(f.change->isEnabled());
    QTest::qWait(50);
    // The one request is the one sent before the logout; the second click added none.
    QCOMPARE(control->requestsTo(kPath).size(), 1);
}

// Covers a getter that is itself empty, not one that returns null. The input is valid on purpose,
// so the missing session is the only reason left to warn.
void TestAccountDialog::noSession()
{
    Form f(Me{QStringLiteral("hal"), QString()}, {});
    QVERIFY(f.ready());
    f.fill(kOldPass, QStringLiteral("whatever-5"), QStringLiteral("whatever-5"));
    f.change->click();
    QCOMPARE(takeBox(f), QStringLiteral("warning|修改密码|当前未登录，无法修改密码"));
    QVERIFY(f.change->isEnabled());
    QCOMPARE(f.change->text(), QStringLiteral("修改密码"));
}

void TestAccountDialog::importEntryClosesTheDialog()
{
    // Declared before the dialog so that it is destroyed after it. The other way round, the parent
    // would delete a child that lives on the stack.
    QWidget window;
    AccountDialog dialog(Me{QStringLiteral("ann"), QStringLiteral("admin")}, {}, &window);
    dialog.show();
    QPushButton* entry = nullptr;
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("导入旧版数据…"))
            entry = button;
    }
    QVERIFY(entry);
    entry->click();

    // The import window belongs to the main window and blocks the rest.
    auto* import = window.findChild<LegacyImportDialog*>();
    QVERIFY(import);
    QVERIFY(import->isVisible());
    QCOMPARE(import->windowModality(), Qt::ApplicationModal);
    // The click has returned with both windows open, so the account dialog waits in the background
    // until the import window closes.
    QVERIFY(dialog.isVisible());

    // Closed without importing anything: the account dialog goes too.
    import->close();
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    // The import window is deleted some time after it closes, so this check has to keep trying
    // while events run.
    QTRY_VERIFY(!window.findChild<LegacyImportDialog*>());
}

QTEST_MAIN(TestAccountDialog)
#include "tst_accountdialog.moc"
