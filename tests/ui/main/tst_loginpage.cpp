/*
 * Tests the login page from the outside: keys and clicks go in, and the loginRequested signal with
 * account, password and remember flag comes out. The page's setBusy(), setError() and prefill()
 * are called directly and judged by what the controls then show. Form builds and shows a fresh
 * page for each run and finds its controls by what they display, so no state passes between tests.
 * A test checks ready() before it uses a control.
 */
#include "ui/main/loginpage.h"

#include <QCheckBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>

using namespace lumo;

namespace {

// The page as a user sees it: its controls found by what they show.
struct Form
{
    LoginPage page;
    // Children of the page, found in the constructor. They stay null if the page has no match, and
    // ready() turns that into a failed check.
    QLineEdit* user = nullptr;
    QLineEdit* pass = nullptr;
    QCheckBox* remember = nullptr;
    QPushButton* button = nullptr;
    QLabel* title = nullptr;
    QLabel* error = nullptr;

    Form()
    {
        for (QLineEdit* e : page.findChildren<QLineEdit*>()) {
            if (e->placeholderText() == QStringLiteral("账户"))
                user = e;
            else if (e->placeholderText() == QStringLiteral("密码"))
                pass = e;
        }
        remember = page.findChild<QCheckBox*>();
        button = page.findChild<QPushButton*>();
        // The error label is empty at the start and has no text to be found by, so any label other
        // than the title is taken for it. A third label on the page would break this.
        for (QLabel* l : page.findChildren<QLabel*>()) {
            if (l->text() == QStringLiteral("鹿墨看盘"))
                title = l;
            else
                error = l;
        }
        page.show();
    }

    // Not const, because waiting for the window needs a pointer to a page that may be changed. The
    // wait also means that the layout has been applied before positions are compared.
    bool ready()
    {
        return user && pass && remember && button && title && error
            && QTest::qWaitForWindowExposed(&page);
    }

    // Only a visible box counts, as a closed one can remain a child of the page for a while. The
    // result is null if there is none, so it can be polled with QTRY_VERIFY.
    QMessageBox* detailsBox() const
    {
        for (QMessageBox* box : page.findChildren<QMessageBox*>()) {
            if (box->isVisible())
                return box;
        }
        return nullptr;
    }
};

// What the label shows once its rich text is rendered.
QString shownText(const QLabel* label)
{
    // The label holds a link with escaped text. Rendering it as HTML and taking the plain text
    // gives what a reader sees, so the expected strings need no escaping.
    QTextDocument doc;
    doc.setHtml(label->text());
    return doc.toPlainText();
}

} // namespace

class TestLoginPage : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void form();
    void login_data();
    void login();
    void returnInAccountFieldDoesNothing();
    void busyBlocksBothPaths();
    void errorLine_data();
    void errorLine();
    void errorDetails();
    void prefill_data();
    void prefill();
};

void TestLoginPage::form()
{
    Form f;
    QVERIFY(f.ready());
    QCOMPARE(f.pass->echoMode(), QLineEdit::Password);
    QCOMPARE(f.remember->text(), QStringLiteral("记住密码"));
    QVERIFY(f.remember->isChecked());
    QCOMPARE(f.button->text(), QStringLiteral("登录"));
    QVERIFY(f.button->isEnabled());
    QVERIFY(f.button->isDefault());
    QVERIFY(f.button->minimumHeight() >= 40);
    QCOMPARE(f.title->font().pointSize(), 22);
    QCOMPARE(f.title->font().weight(), QFont::Bold);
    QVERIFY(f.title->alignment() & Qt::AlignHCenter);
    QVERIFY(f.page.minimumWidth() >= 420);
    QCOMPARE(f.page.layout()->contentsMargins(), QMargins(24, 28, 24, 24));

    QVERIFY(f.error->text().isEmpty());
    QCOMPARE(f.error->textFormat(), Qt::RichText);
    // The message is a link that answers to the mouse only; it can be neither selected as text nor
    // reached by keyboard.
    QCOMPARE(f.error->textInteractionFlags(), Qt::LinksAccessibleByMouse);
    QCOMPARE(f.error->maximumWidth(), 190);
    QCOMPARE(f.error->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(f.error->styleSheet(), QStringLiteral("color:#d3443c;"));

    // Top to bottom: title, account, password, remember row, button.
    QVERIFY(f.title->y() < f.user->y());
    QVERIFY(f.user->y() < f.pass->y());
    QVERIFY(f.pass->y() < f.remember->y());
    QVERIFY(f.remember->y() < f.button->y());
    QVERIFY(f.remember->x() < f.error->x());
}

// The page passes on what was typed without judging it: blanks around or inside a field are kept,
// and even two empty fields make a request.
void TestLoginPage::login_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("pass");
    QTest::addColumn<bool>("untickRemember");
    QTest::addColumn<bool>("byReturn");

    QTest::newRow("button") << "amy" << "secret" << false << false;
    QTest::newRow("return in password") << "amy" << "secret" << false << true;
    QTest::newRow("remember unticked") << "bob" << "pw" << true << false;
    QTest::newRow("spaces kept") << " bob " << " p w " << false << true;
    QTest::newRow("empty fields") << "" << "" << false << false;
}

void TestLoginPage::login()
{
    QFETCH(QString, user);
    QFETCH(QString, pass);
    QFETCH(bool, untickRemember);
    QFETCH(bool, byReturn);

    Form f;
    QVERIFY(f.ready());
    // The spy has to be connected before the click or key, since it records only what is emitted
    // afterwards.
    QSignalSpy spy(&f.page, &LoginPage::loginRequested);
    QTest::keyClicks(f.user, user);
    QTest::keyClicks(f.pass, pass);
    if (untickRemember)
        QTest::mouseClick(f.remember, Qt::LeftButton);
    if (byReturn)
        QTest::keyClick(f.pass, Qt::Key_Return);
    else
        QTest::mouseClick(f.button, Qt::LeftButton);

    // One click or one Return makes exactly one request. Return in the password field must not
    // also count as a press of the default button.
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), user);
    QCOMPARE(spy.at(0).at(1).toString(), pass);
    // The box starts ticked, so the flag is true unless this row unticked it.
    QCOMPARE(spy.at(0).at(2).toBool(), !untickRemember);
}

// Both fields are filled, so missing input cannot be the reason for the silence. Return and the
// keypad's Enter are separate key codes and are both tried.
void TestLoginPage::returnInAccountFieldDoesNothing()
{
    Form f;
    QVERIFY(f.ready());
    QSignalSpy spy(&f.page, &LoginPage::loginRequested);
    QTest::keyClicks(f.pass, QStringLiteral("pw"));
    QTest::keyClicks(f.user, QStringLiteral("amy"));
    QTest::keyClick(f.user, Qt::Key_Return);
    QTest::keyClick(f.user, Qt::Key_Enter);
    QCOMPARE(spy.size(), 0);
}

void TestLoginPage::busyBlocksBothPaths()
{
    Form f;
    QVERIFY(f.ready());
    QSignalSpy spy(&f.page, &LoginPage::loginRequested);
    QTest::keyClicks(f.user, QStringLiteral("amy"));
    QTest::keyClicks(f.pass, QStringLiteral("pw"));

    // A disabled button stops the click, but the keys in the password field take another way to
    // the request, so they are tried on their own.
    f.page.setBusy(true);
    QCOMPARE(f.button->text(), QStringLiteral("登录中…"));
    QVERIFY(!f.button->isEnabled());
    QTest::mouseClick(f.button, Qt::LeftButton);
    QTest::keyClick(f.pass, Qt::Key_Return);
    QTest::keyClick(f.pass, Qt::Key_Enter);
    QCOMPARE(spy.size(), 0);

    f.page.setBusy(false);
    QCOMPARE(f.button->text(), QStringLiteral("登录"));
    // Both ways must work again after the busy state: the key makes the first request, the click
    // the second.
    QTest::keyClick(f.pass, Qt::Key_Return);
    QCOMPARE(spy.size(), 1);
    QTest::mouseClick(f.button, Qt::LeftButton);
    QCOMPARE(spy.size(), 2);
}

// The label shows the first line only, cut to 48 UTF-16 code units plus an ellipsis. In the last
// row 47 letters, a pair and a "b" make 50 units; a cut at 48 would fall inside the pair, so it
// moves back to 47.
void TestLoginPage::errorLine_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");

    // 40 Chinese characters and 8 Latin ones make exactly 48, the longest text shown whole. One
    // more letter brings the cut.
    const QString of48 = QString(40, QChar(u'连')) + QStringLiteral("abcdefgh");
    QTest::newRow("empty") << "" << "";
    QTest::newRow("one line") << "连不上服务器" << "连不上服务器";
    QTest::newRow("48 stays whole") << of48 << of48;
    QTest::newRow("49 is cut") << of48 + "i" << of48 + "…";
    QTest::newRow("long line cut") << QString(100, QChar(u'x')) << QString(48, QChar(u'x')) + "…";
    QTest::newRow("first line only") << "登录失败\n第二行\n第三行" << "登录失败";
    QTest::newRow("long first of several")
        << QString(60, QChar(u'y')) + "\nmore" << QString(48, QChar(u'y')) + "…";
    // Markup in a message appears as typed, and so does "&amp;", which must not be turned into a
    // single "&".
    QTest::newRow("markup is text")
        << "<b>bold</b> & <a href='x'>link</a> &amp;" << "<b>bold</b> & <a href='x'>link</a> &amp;";
    // 47 letters and two "<" are 49 characters, so one "<" is dropped. If the cut came after
    // escaping, each "<" would count as the four characters of "&lt;" and the text would break
    // inside one.
    QTest::newRow("cut counts characters, not entities")
        << QString(47, QChar(u'a')) + "<<" << QString(47, QChar(u'a')) + "<…";
    // U+1F600 takes two code units; the cut must not split it.
    QTest::newRow("pair across the cut")
        << QString(47, QChar(u'a')) + QString::fromUtf8("\xF0\x9F\x98\x80") + "b"
        << QString(47, QChar(u'a')) + "…";
}

void TestLoginPage::errorLine()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    Form f;
    QVERIFY(f.ready());
    // An error is already showing when the row's message arrives, so each row also proves that the
    // new text replaces the old, and the empty row that it clears it.
    f.page.setError(QStringLiteral("an earlier error"));
    f.page.setError(message);

    QCOMPARE(shownText(f.error), shown);
    // An empty message leaves no link behind, not even an empty one, so the checks on the markup
    // do not apply.
    if (message.isEmpty()) {
        QVERIFY(f.error->text().isEmpty());
        return;
    }
    const QString text = f.error->text();
    QVERIFY2(text.startsWith(
                 QStringLiteral("<a href='#' style='color:#d3443c;text-decoration:none'>")),
             qPrintable(text));
    QVERIFY(text.endsWith(QStringLiteral("</a>")));
    // One link, the page's own. A message that contains "<a" is escaped and adds none.
    QCOMPARE(text.count(QStringLiteral("<a ")), 1);
}

void TestLoginPage::errorDetails()
{
    Form f;
    QVERIFY(f.ready());
    const QString message = QStringLiteral("连不上 <b>服务器</b> & 重试\n第二行\n第三行");
    f.page.setError(message);

    // The link fills the label from its left edge.
    QTest::mouseClick(f.error, Qt::LeftButton, {}, QPoint(4, f.error->height() / 2));
    // The box opens with the whole message, all three lines of it, where the label has only the
    // first. Plain text format keeps the "<b>" in it visible as typed.
    QTRY_VERIFY(f.detailsBox());
    QMessageBox* box = f.detailsBox();
    QCOMPARE(box->windowTitle(), QStringLiteral("出错详情"));
    QCOMPARE(box->text(), message);
    QCOMPARE(box->textFormat(), Qt::PlainText);
    QCOMPARE(box->icon(), QMessageBox::Information);
    QCOMPARE(box->standardButtons(), QMessageBox::Ok);
    QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    // Waits for the box to go, so that the next one found is surely a new one.
    QTRY_VERIFY(!f.detailsBox());

    // Clearing forgets the whole text too, not only the label.
    f.page.setError(QString());
    // The cleared label has no link left to click, so its signal is sent by hand. The box then
    // opens empty, which shows that the stored message is gone as well.
    Q_EMIT f.error->linkActivated(QStringLiteral("#"));
    QTRY_VERIFY(f.detailsBox());
    QVERIFY(f.detailsBox()->text().isEmpty());
}

// Without a saved password prefill() ticks the remember box, whatever its state was; with one it
// leaves the box alone. The untickFirst column sets up both starting states.
void TestLoginPage::prefill_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("untickFirst");
    QTest::addColumn<bool>("remember");

    QTest::newRow("no saved password") << "" << false << true;
    QTest::newRow("no saved password ticks the box") << "" << true << true;
    QTest::newRow("saved password") << "s3cret" << false << true;
    QTest::newRow("saved password leaves the box") << "s3cret" << true << false;
}

void TestLoginPage::prefill()
{
    QFETCH(QString, password);
    QFETCH(bool, untickFirst);
    QFETCH(bool, remember);
    Form f;
    QVERIFY(f.ready());
    // The box starts ticked, so this click is what makes the two cases differ.
    if (untickFirst)
        QTest::mouseClick(f.remember, Qt::LeftButton);
    f.page.prefill(QStringLiteral("amy"), password);
    QCOMPARE(f.user->text(), QStringLiteral("amy"));
    QCOMPARE(f.pass->text(), password);
    QCOMPARE(f.remember->isChecked(), remember);

    // A pre-filled form logs in as it stands.
    QSignalSpy spy(&f.page, &LoginPage::loginRequested);
    QTest::mouseClick(f.button, Qt::LeftButton);
    QCOMPARE(spy.size(), 1);
    // Compares all three arguments at once: the request must carry the pre-filled values though no
    // key was pressed.
    QCOMPARE(spy.at(0),
             (QList<QVariant>{QStringLiteral("amy"), password, remember}));
}

QTEST_MAIN(TestLoginPage)
#include "tst_loginpage.moc"
