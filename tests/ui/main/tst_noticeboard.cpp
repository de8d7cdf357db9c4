/*
 * Checks a notice board that draws notices as a link in a label, scrolls long text and opens the
 * full list in a message box. The earlier tests hand reply objects straight to applyReply and read
 * the result at once; the last four load through a logged-in session from a local server whose
 * notices and faults they set. The server is set back before every test, but the seen id in
 * QSettings is cleared only once, at the start. The order of the tests therefore matters: an id
 * saved by one test can decide whether the next draws its notices as read or unread.
 */
#include "net/session.h"
#include "ui/common/theme.h"
#include "ui/main/noticeboard.h"

#include "market/feedbounds.h"

#include "support/loggedinsession.h"
#include "support/oddscontrol.h"
#include "support/oddsserver.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace lumo;
using lumo::test::OddsControl;
using lumo::test::OddsServer;

namespace {

const QString kUser = QStringLiteral("nina");
const QString kPass = QStringLiteral("nina-pass-1");
// Five characters long: two wide spaces, the diamond, two wide spaces. The offsets in the ticker
// rows count on this length.
const QString kSep = QStringLiteral("　　◆　　");
// Compared as plain text inside the link, so the upper-case letters matter.
const QString kUnread = QStringLiteral("#FFD54F");

// Keeps the order of the list. The tests put the newest notice first, as the board takes the first
// id as the newest.
QJsonObject reply(const QList<Notice>& notices)
{
    QJsonArray items;
    for (const Notice& n : notices)
        items.append(QJsonObject{{QStringLiteral("id"), n.id}, {QStringLiteral("text"), n.text}});
    return QJsonObject{{QStringLiteral("items"), items}};
}

// The whole text expected in the label. shownHtml goes in as it is, so a caller whose notice holds
// markup must pass it already escaped. Joining with + rather than arg() keeps a %1 inside a notice
// from being taken for a placeholder.
QString bar(const QString& color, const QString& shownHtml)
{
    return QStringLiteral("<a href='#' style='color:") + color + QStringLiteral("'>公告：") + shownHtml
        + QStringLiteral("</a>");
}

// What the server starts with, and is given back before every test.
QJsonArray defaultNotices()
{
    // Built through reply() so that the items have the same fields as in every other test, then
    // only the array is taken, which is the form the server's file and control request need.
    return reply({{12, QStringLiteral("周末维护")}, {11, QStringLiteral("新版上线")}}).value(QStringLiteral("items")).toArray();
}

// Asks the theme at each call instead of keeping a constant. name() gives the colour as # and six
// lower-case digits.
QString readColor()
{
    return currentTheme().topBarText.name();
}

// The label and a board drawing on it, with no session unless one is given.
struct Bar
{
    // Must stay above the board: members are built in this order and destroyed in reverse, so the
    // board never outlives the label it was given.
    QLabel label;
    NoticeBoard board;

    explicit Bar(NoticeBoard::SessionGetter session = {})
        : board(&label, std::move(session))
    {
        // The starting text comes from here, which lets a test see that a board drew nothing
        // because this text is still there.
        label.setText(QStringLiteral("公告：无"));
    }
};

// POST /_control/notices on the local server, waiting for its answer.
bool setServerNotices(const QString& base, const QJsonValue& items)
{
    // Local to the call, so the reply has to be finished with and deleted before the function
    // returns.
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(base + QStringLiteral("/_control/notices")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    QNetworkReply* r = manager.post(
        request, QJsonDocument(QJsonObject{{QStringLiteral("items"), items}}).toJson(QJsonDocument::Compact));
    QEventLoop loop;
    QObject::connect(r, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Gives up after ten seconds, so a silent server fails the test instead of hanging it. The
    // loop is the timer's context, so a timer still pending when the loop is destroyed calls
    // nothing.
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    // A reply that is already finished will not emit finished again, and entering the loop would
    // then only wait for the timeout.
    if (!r->isFinished())
        loop.exec();
    // After a timeout isFinished() is false and so is the result. A body that is not a JSON
    // object, or has no boolean ok, also counts as failure.
    const bool ok = r->isFinished() && QJsonDocument::fromJson(r->readAll()).object().value(QStringLiteral("ok")).toBool();
    delete r;
    return ok;
}

} // namespace

// One server process setup serves all tests; what differs between them is set through the control
// object and the notices request.
class TestNoticeBoard : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void ticker_data();
    void ticker();
    void replyFields_data();
    void replyFields();
    void unreadUntilOpened();
    void hugeRepliesAreBounded();
    void emptyListAfterTicker();
    void markupAndPercentStayText();
    void timersMadeOnce();
    void withoutLabel();

    void loadsThroughSession();
    void failedRequestKeepsState_data();
    void failedRequestKeepsState();
    void closingTheListReloads();
    void noSessionSendsNothing();

private:
    // Gives a new session for the test account on each call. The caller owns it and must keep it
    // alive as long as a board's getter can return it.
    std::unique_ptr<Session> loggedIn();

    // Destroyed last of the three, after control and server, so the directory with the notices
    // file is there for as long as the server object exists.
    QTemporaryDir dir;
    OddsServer server;
    std::unique_ptr<OddsControl> control;
};

void TestNoticeBoard::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    // The names must be set before the first default QSettings(), since they choose the store.
    // With names of its own the test clears and writes only its own settings.
    QCoreApplication::setOrganizationName(QStringLiteral("LuMoTests"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_noticeboard"));
    QSettings().clear();

    QVERIFY(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("notices.json")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(defaultNotices()).toJson());
    // Closing writes out what is still buffered, so the server finds the complete file when it
    // starts.
    file.close();
    QVERIFY2(server.start({QStringLiteral("--account"), kUser + QLatin1Char(':') + kPass, QStringLiteral("--notices"),
                           file.fileName()}),
             qPrintable(server.errorText()));
    // Made only now because the base URL is asked from the running server.
    control = std::make_unique<OddsControl>(server.baseUrl());
}

// Runs before each test and also before each data row, so a rule, list or timeout from one row
// does not reach the next.
void TestNoticeBoard::init()
{
    QVERIFY(control->reset());
    QVERIFY(setServerNotices(server.baseUrl(), defaultNotices()));
    // Undoes the 300 ms that failedRequestKeepsState sets; the override is static and would
    // otherwise stay for later sessions.
    Session::setTimeoutOverrideMs(0);
}

std::unique_ptr<Session> TestNoticeBoard::loggedIn()
{
    return test::loggedInSession(server.baseUrl(), kUser, kPass);
}

// Each row gives the notices, the number of steps and the text then expected. A text of up to 22
// characters stands still; a longer one moves one character per step through a window of 22 that
// wraps round at the end.
void TestNoticeBoard::ticker_data()
{
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<int>("steps");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("rotates");

    const QString a = QStringLiteral("AAAAAAAAAA");
    const QString b = QStringLiteral("BBBBBBBBBB");
    const QString c = QStringLiteral("CCCCCCCCCC");
    const QString joined = a + kSep + b + kSep + c; // 40 characters
    // At offset 0 the whole text of 40 characters is expected, not just the first 22. The window
    // applies from the first step on.
    QTest::newRow("three of ten, offset 0") << QStringList{a, b, c} << 0 << joined << true;
    // From 30 only ten characters are left, so twelve come from the front: the ten of a and the
    // first two wide spaces of the separator.
    QTest::newRow("offset 30: last ten, then the first twelve")
        << QStringList{a, b, c} << 30 << c + a + QStringLiteral("　　") << true;
    QTest::newRow("offset 39: one left, wraps at once")
        << QStringList{a, b, c} << 39 << QStringLiteral("C") + joined.left(21) << true;
    // Characters 5 to 26 lie inside the 40, so nothing wraps.
    QTest::newRow("offset 5: a plain window") << QStringList{a, b, c} << 5 << joined.mid(5, 22) << true;
    QTest::newRow("a full turn is offset 0 again") << QStringList{a, b, c} << 40 << joined << true;
    // Only the first three notices reach the bar. With two separators they make 13 characters, too
    // short to rotate.
    QTest::newRow("fourth notice left out")
        << QStringList{QStringLiteral("一"), QStringLiteral("二"), QStringLiteral("三"), QStringLiteral("四")} << 0
        << QStringLiteral("一") + kSep + QStringLiteral("二") + kSep + QStringLiteral("三") << false;
    QTest::newRow("twenty characters never rotate")
        << QStringList{QStringLiteral("12345678901234567890")} << 7 << QStringLiteral("12345678901234567890") << false;
    QTest::newRow("exactly twenty-two never rotate")
        << QStringList{QString(22, QLatin1Char('x'))} << 3 << QString(22, QLatin1Char('x')) << false;
    // The shortest text that rotates. One step drops the leading a and leaves exactly 22
    // characters, ending in z.
    QTest::newRow("twenty-three rotate")
        << QStringList{QStringLiteral("a") + QString(21, QLatin1Char('x')) + QStringLiteral("z")} << 1
        << QString(21, QLatin1Char('x')) + QStringLiteral("z") << true;
    // The second notice is nothing but a line break and becomes empty, yet its separator stays, so
    // the text ends with one.
    QTest::newRow("white space simplified")
        << QStringList{QStringLiteral("  开盘\n\n提醒\t  今晚  "), QStringLiteral("\r\n")} << 0
        << QStringLiteral("开盘 提醒 今晚") + kSep << false;
}

void TestNoticeBoard::ticker()
{
    QFETCH(QStringList, texts);
    QFETCH(int, steps);
    QFETCH(QString, shown);
    QFETCH(bool, rotates);

    Bar b;
    QList<Notice> notices;
    // Ids fall from 100, so the newest comes first and all are above any seen id at this point of
    // the run, which gives the unread colour.
    for (int i = 0; i < texts.size(); ++i)
        notices.append({100 - i, texts.at(i)});
    b.board.applyReply(reply(notices));
    // A ticker timer is made only once a text is long enough to rotate.
    QCOMPARE(b.board.tickerTimer() != nullptr, rotates);
    // Steps are called directly, so the test does not wait for the 900 ms timer. For a short text
    // they must change nothing.
    for (int i = 0; i < steps; ++i)
        b.board.tickerStep();
    QCOMPARE(NoticeBoard::tickerWindow(b.board.tickerText(), b.board.tickerOffset()), shown);
    QCOMPARE(b.label.text(), bar(kUnread, shown));
    if (rotates) {
        QCOMPARE(b.board.tickerTimer()->interval(), 900);
        QVERIFY(b.board.tickerTimer()->isActive());
        QVERIFY(!b.board.tickerTimer()->isSingleShot());
    }
}

// Rows with an id of 0 or below expect the read colour. That holds while the stored seen id is
// still 0, which is why these rows have to run before any test that opens the list or stores -1.
void TestNoticeBoard::replyFields_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("firstId");
    QTest::addColumn<QString>("label");

    // Without a usable array the label shows the bare text with no link, unlike the last row,
    // where a notice exists but is blank.
    QTest::newRow("no items") << QByteArray(R"({"notices":[{"id":3,"text":"x"}]})") << 0 << 0
                              << QStringLiteral("公告：无");
    QTest::newRow("items not an array") << QByteArray(R"({"items":{"id":3,"text":"x"}})") << 0 << 0
                                        << QStringLiteral("公告：无");
    QTest::newRow("id as text counts as 0") << QByteArray(R"({"items":[{"id":"9","text":"x"}]})") << 1 << 0
                                            << bar(readColor(), QStringLiteral("x"));
    QTest::newRow("fractional id counts as 0") << QByteArray(R"({"items":[{"id":9.5,"text":"x"}]})") << 1 << 0
                                               << bar(readColor(), QStringLiteral("x"));
    QTest::newRow("negative id is not newer than nothing seen")
        << QByteArray(R"({"items":[{"id":-4,"text":"x"}]})") << 1 << -4 << bar(readColor(), QStringLiteral("x"));
    // A notice without text still takes its place in the bar, so the separator comes first.
    QTest::newRow("missing text is empty") << QByteArray(R"({"items":[{"id":5},{"id":4,"text":"y"}]})") << 2 << 5
                                           << bar(kUnread, kSep + QStringLiteral("y"));
    QTest::newRow("only empty texts show 无") << QByteArray(R"({"items":[{"id":5,"text":"  "}]})") << 1 << 5
                                              << bar(kUnread, QStringLiteral("无"));
}

void TestNoticeBoard::replyFields()
{
    QFETCH(QByteArray, json);
    QFETCH(int, count);
    QFETCH(int, firstId);
    QFETCH(QString, label);

    Bar b;
    b.board.applyReply(QJsonDocument::fromJson(json).object());
    QCOMPARE(b.board.notices().size(), count);
    // first() may not be called on an empty list, so the id is checked only when a notice is
    // expected.
    if (count)
        QCOMPARE(b.board.notices().first().id, firstId);
    QCOMPARE(b.label.text(), label);
}

void TestNoticeBoard::unreadUntilOpened()
{
    QWidget window;
    Bar b;
    b.board.applyReply(reply({{7, QStringLiteral("第一条")}, {6, QStringLiteral("  第二条\n  两行 ")}}));
    QVERIFY(b.board.unread());
    QCOMPARE(b.label.text(), bar(kUnread, QStringLiteral("第一条") + kSep + QStringLiteral("第二条 两行")));

    QMessageBox* box = b.board.showNoticeList(&window);
    QVERIFY(box);
    QCOMPARE(box->parentWidget(), &window);
    QVERIFY(box->isModal());
    QCOMPARE(box->windowTitle(), QStringLiteral("公告"));
    QCOMPARE(box->icon(), QMessageBox::Information);
    QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(box->textFormat(), Qt::PlainText);
    // The list shows every text as it came, not simplified.
    QCOMPARE(box->text(), QStringLiteral("· 第一条\n·   第二条\n  两行 "));
    // The id is saved as soon as the list opens, before OK is clicked.
    QCOMPARE(b.board.lastSeenId(), 7);
    QCOMPARE(QSettings().value(QStringLiteral("notice_seen")).toInt(), 7);
    // This board has no session getter, so closing the list sends no request and the next reply is
    // the one given below.
    box->button(QMessageBox::Ok)->click();

    // The next reply with the same newest id is drawn as read.
    b.board.applyReply(reply({{7, QStringLiteral("第一条")}}));
    QVERIFY(!b.board.unread());
    QCOMPARE(b.label.text(), bar(readColor(), QStringLiteral("第一条")));
    b.board.applyReply(reply({{8, QStringLiteral("第三条")}, {7, QStringLiteral("第一条")}}));
    QVERIFY(b.board.unread());
    QCOMPARE(b.label.text(), bar(kUnread, QStringLiteral("第三条") + kSep + QStringLiteral("第一条")));
}

// A server that sends thousands of notices of a megabyte each: the newest are
// kept, each cut, so the bar and the list stay quick to lay out.
void TestNoticeBoard::hugeRepliesAreBounded()
{
    QWidget window;
    Bar b;
    QList<Notice> many;
    // Twice the limit, with ids falling from 1000. Only the first text is huge, 1048576
    // characters; the others have ten, so the first line tests the cut and the last line tests
    // which notices are kept.
    for (int i = 0; i < 2 * int(bounds::maxNotices); ++i)
        many.append(Notice{1000 - i, QString(i == 0 ? (1 << 20) : 10, QChar(u'a' + i % 26))});
    b.board.applyReply(reply(many));
    QMessageBox* box = b.board.showNoticeList(&window);
    QVERIFY(box);
    // None of the texts holds a line break, so each line of the box is one notice.
    const QStringList lines = box->text().split(u'\n');
    QCOMPARE(lines.size(), bounds::maxNotices);
    QCOMPARE(lines.first(), QStringLiteral("· ") + QString(bounds::maxNoticeText, u'a'));
    QCOMPARE(lines.last(), QStringLiteral("· ") + many.at(bounds::maxNotices - 1).text);
    QCOMPARE(b.board.lastSeenId(), 1000);
    box->button(QMessageBox::Ok)->click();
}

void TestNoticeBoard::emptyListAfterTicker()
{
    QWidget window;
    Bar b;
    b.board.applyReply(reply({{3, QString(30, QLatin1Char('n'))}}));
    for (int i = 0; i < 4; ++i)
        b.board.tickerStep();
    // Serves two checks: -1 lies below 0, so the empty reply leaves the board unread, and finding
    // -1 again at the end shows that the click saved nothing.
    QSettings().setValue(QStringLiteral("notice_seen"), -1);

    b.board.applyReply(QJsonObject{{QStringLiteral("items"), QJsonArray()}});
    QCOMPARE(b.label.text(), QStringLiteral("公告：无"));
    QVERIFY(b.board.tickerText().isEmpty());
    QVERIFY(b.board.unread());
    // An empty reply clears the text but leaves the offset where the four steps put it.
    QCOMPARE(b.board.tickerOffset(), 4);
    // The timer runs on, but its steps find nothing to rotate.
    QVERIFY(b.board.tickerTimer()->isActive());
    b.board.tickerStep();
    QCOMPARE(b.board.tickerOffset(), 4);
    QCOMPARE(b.label.text(), QStringLiteral("公告：无"));

    // Clicking the bar with no notices does nothing.
    QVERIFY(!b.board.showNoticeList(&window));
    QVERIFY(window.findChildren<QMessageBox*>().isEmpty());
    QCOMPARE(QSettings().value(QStringLiteral("notice_seen")).toInt(), -1);
}

void TestNoticeBoard::markupAndPercentStayText()
{
    QWidget window;
    Bar b;
    // The label reads its text as HTML, so tags and ampersands must be escaped there, while single
    // quotes stay as they are. The box shows plain text and must get the notice unescaped.
    const QString text = QStringLiteral("<b>满 100%</b> 送 %1 & %2 <a href='x'>点</a>");
    b.board.applyReply(reply({{1, text}}));
    QCOMPARE(b.label.text(),
             bar(kUnread, QStringLiteral("&lt;b&gt;满 100%&lt;/b&gt; 送 %1 &amp; %2 &lt;a href='x'&gt;点&lt;/a&gt;")
));
    QMessageBox* box = b.board.showNoticeList(&window);
    QVERIFY(box);
    QCOMPARE(box->text(), QStringLiteral("· ") + text);
    QCOMPARE(box->textFormat(), Qt::PlainText);
    box->close();
}

void TestNoticeBoard::timersMadeOnce()
{
    Bar b;
    QVERIFY(!b.board.noticesTimer());
    b.board.applyReply(reply({{1, QString(30, QLatin1Char('a'))}}));
    QTimer* first = b.board.tickerTimer();
    QVERIFY(first);
    b.board.applyReply(reply({{2, QString(40, QLatin1Char('b'))}}));
    // Five characters need no rotation, but the timer object must survive this reply, since the
    // next long one is expected to use the same pointer.
    b.board.applyReply(reply({{3, QStringLiteral("short")}}));
    b.board.applyReply(reply({{4, QString(50, QLatin1Char('c'))}}));
    QCOMPARE(b.board.tickerTimer(), first);
    // Counting the children also catches a second timer that the getter would not show.
    QCOMPARE(b.board.findChildren<QTimer*>().size(), 1);

    b.board.startNoticesTimer();
    QTimer* poll = b.board.noticesTimer();
    QVERIFY(poll);
    QCOMPARE(poll->interval(), 60000);
    QVERIFY(poll->isActive());
    // Stopping keeps the object, and starting again reuses it.
    b.board.stopNoticesTimer();
    QVERIFY(!poll->isActive());
    b.board.startNoticesTimer();
    QCOMPARE(b.board.noticesTimer(), poll);
    QVERIFY(poll->isActive());
    QCOMPARE(b.board.findChildren<QTimer*>().size(), 2);
}

void TestNoticeBoard::withoutLabel()
{
    QWidget window;
    NoticeBoard board(nullptr, {});
    // Thirty characters would start the ticker on a board with a label, so the missing timer below
    // is due to the missing label.
    board.applyReply(reply({{5, QString(30, QLatin1Char('q'))}}));
    QCOMPARE(board.notices().size(), 1);
    // No bar, no ticker: the reply stops after keeping the list.
    QVERIFY(board.tickerText().isEmpty());
    QVERIFY(!board.tickerTimer());
    // With no label both calls must return without drawing; the list can still be opened and its
    // id saved.
    board.tickerStep();
    board.updateNoticeBar();
    QMessageBox* box = board.showNoticeList(&window);
    QVERIFY(box);
    QCOMPARE(board.lastSeenId(), 5);
    box->close();

    // A label that goes away before the board is forgotten, not drawn on.
    auto* label = new QLabel;
    NoticeBoard other(label, {});
    delete label;
    other.applyReply(reply({{5, QStringLiteral("x")}}));
    QVERIFY(other.tickerText().isEmpty());
}

void TestNoticeBoard::loadsThroughSession()
{
    auto session = loggedIn();
    QVERIFY(session);
    // The getter refers to the local session, which is declared first and so outlives the board.
    Bar b([&] { return session.get(); });
    b.board.loadNotices();
    // The joined text has 13 characters and does not rotate, so the label holds still while the
    // check waits for the answer.
    QTRY_COMPARE(b.label.text(), bar(kUnread, QStringLiteral("周末维护") + kSep + QStringLiteral("新版上线")));
    QCOMPARE(b.board.notices().size(), 2);
    QCOMPARE(b.board.notices().at(1).id, 11);

    const QJsonArray sent = control->requestsTo(QStringLiteral("/api/notices"));
    QCOMPARE(sent.size(), 1);
    const QJsonObject request = sent.first().toObject();
    QCOMPARE(request.value(QStringLiteral("method")).toString(), QStringLiteral("GET"));
    QCOMPARE(request.value(QStringLiteral("headers")).toObject().value(QStringLiteral("authorization")).toString(),
             QStringLiteral("Bearer ") + session->token);

    // The server's list changes: the next load follows it.
    QVERIFY(setServerNotices(server.baseUrl(), QJsonArray{QJsonObject{{QStringLiteral("id"), 20},
                                                                      {QStringLiteral("text"), QStringLiteral("换季")}}}));
    b.board.loadNotices();
    QTRY_COMPARE(b.label.text(), bar(kUnread, QStringLiteral("换季")));
    QVERIFY(setServerNotices(server.baseUrl(), QJsonArray()));
    b.board.loadNotices();
    QTRY_COMPARE(b.label.text(), QStringLiteral("公告：无"));
    QVERIFY(b.board.notices().isEmpty());
}

// Each rule makes the server answer the notices path wrongly, or not at all; reason is the text
// the session must then hold in lastError.
void TestNoticeBoard::failedRequestKeepsState_data()
{
    QTest::addColumn<QJsonObject>("rule");
    QTest::addColumn<QString>("reason");

    const QString path = QStringLiteral("/api/notices");
    QTest::newRow("server error") << QJsonObject{{QStringLiteral("path"), path},
                                                 {QStringLiteral("status"), 500},
                                                 {QStringLiteral("json"), QJsonObject{{QStringLiteral("error"),
                                                                                       QStringLiteral("坏了")}}}}
                                  << QStringLiteral("坏了");
    QTest::newRow("not JSON") << QJsonObject{{QStringLiteral("path"), path},
                                             {QStringLiteral("status"), 200},
                                             {QStringLiteral("body"), QStringLiteral("<html>")}}
                              << QStringLiteral("FormatException");
    QTest::newRow("JSON but not an object")
        << QJsonObject{{QStringLiteral("path"), path},
                       {QStringLiteral("status"), 200},
                       {QStringLiteral("json"), QJsonArray{1, 2}}}
        << QStringLiteral("FormatException");
    // The expected message names 20 seconds although the test shortens the wait to 300 ms: the
    // text does not follow the override.
    QTest::newRow("no answer in time") << QJsonObject{{QStringLiteral("path"), path}, {QStringLiteral("hang"), true}}
                                       << QStringLiteral("等待服务器超过 20 秒");
}

void TestNoticeBoard::failedRequestKeepsState()
{
    QFETCH(QJsonObject, rule);
    QFETCH(QString, reason);

    auto session = loggedIn();
    QVERIFY(session);
    Bar b([&] { return session.get(); });
    b.board.applyReply(reply({{30, QString(30, QLatin1Char('k'))}}));
    // Two steps move the offset away from 0, so a failure that reset the ticker would show.
    b.board.tickerStep();
    b.board.tickerStep();
    const QString before = b.label.text();

    QVERIFY(control->force(rule));
    // Set after the login, so only the load runs under the short limit. It must stay well below
    // the ticker's 900 ms: the timer is running, and a tick during the wait would change the label
    // and the offset compared below.
    Session::setTimeoutOverrideMs(300);
    b.board.loadNotices();
    // The session notes the failure just before it calls back.
    QTRY_COMPARE(session->lastError, reason);
    QCOMPARE(b.label.text(), before);
    QCOMPARE(b.board.notices().size(), 1);
    QCOMPARE(b.board.tickerOffset(), 2);
    QVERIFY(b.board.unread());
}

void TestNoticeBoard::closingTheListReloads()
{
    auto session = loggedIn();
    QVERIFY(session);
    QWidget window;
    Bar b([&] { return session.get(); });
    b.board.loadNotices();
    QTRY_COMPARE(b.label.text(), bar(kUnread, QStringLiteral("周末维护") + kSep + QStringLiteral("新版上线")));

    QMessageBox* box = b.board.showNoticeList(&window);
    QVERIFY(box);
    QCOMPARE(box->text(), QStringLiteral("· 周末维护\n· 新版上线"));
    // Opening the list sends nothing; the second request comes from closing it.
    QCOMPARE(control->requestsTo(QStringLiteral("/api/notices")).size(), 1);
    box->button(QMessageBox::Ok)->click();
    // The notices are the same, so only the colour changes: id 12 was saved on opening and is no
    // longer newer than the seen one.
    QTRY_COMPARE(b.label.text(), bar(readColor(), QStringLiteral("周末维护") + kSep + QStringLiteral("新版上线")));
    QCOMPARE(control->requestsTo(QStringLiteral("/api/notices")).size(), 2);
}

void TestNoticeBoard::noSessionSendsNothing()
{
    int asked = 0;
    Bar none([&]() -> Session* {
        ++asked;
        return nullptr;
    });
    none.board.loadNotices();
    // The getter is asked once for the load, and a null session ends it there.
    QCOMPARE(asked, 1);
    // Here the getter itself is empty. Calling an empty std::function throws, so the board has to
    // test it first.
    NoticeBoard noGetter(&none.label, {});
    noGetter.loadNotices();

    // A load with a session afterwards is the only request the server sees.
    auto session = loggedIn();
    QVERIFY(session);
    Bar b([&] { return session.get(); });
    b.board.loadNotices();
    QTRY_VERIFY(!b.board.notices().isEmpty());
    // The count covers the whole test, so a request from either of the two boards above would make
    // it larger than one.
    QCOMPARE(control->requestsTo(QStringLiteral("/api/notices")).size(), 1);
    QCOMPARE(none.label.text(), QStringLiteral("公告：无"));
}

// Widgets need a QApplication, which this macro creates before the tests run.
QTEST_MAIN(TestNoticeBoard)
#include "tst_noticeboard.moc"
