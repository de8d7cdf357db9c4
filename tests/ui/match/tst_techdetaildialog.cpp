/*
 * Checks a statistics dialog for one finished game by reading back the widgets it builds. Tests
 * either hand a reply straight to onReply, where no network or event loop is needed, or let the
 * dialog fetch it from the fixture's server through a session. The helpers then turn the content
 * into string lists of bars, labels and buttons that can be compared whole. Switching the period
 * or loading a second reply rebuilds the content, and replaced widgets go through deferred
 * deletion, so flushDeletes has to run before the content is counted or read again. The server is
 * shared by the whole class, and its request log is reset before each test.
 */
#include "serverfixture.h"
#include "ui/common/theme.h"
#include "ui/match/requestpaths.h"
#include "ui/match/techdetaildialog.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QImage>
#include <QJsonDocument>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QToolButton>

#include <memory>

using namespace lumo;
using lumo::test::ServerFixture;

namespace {

const QString kUser = QStringLiteral("ivo");
const QString kPass = QStringLiteral("ivo-pass-1");

// Text that does not parse gives an empty object rather than an error, because a null document has
// no object.
QJsonObject json(const char* text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// The ids tie in with the events of kReply: team 7 is Alder at home, team 9 is Brook away. The
// names, the score and the date also make up the heading compared in withoutSession.
TeamGame fixtureGame()
{
    TeamGame g;
    g.home = QStringLiteral("Alder");
    g.away = QStringLiteral("Brook");
    g.hid = 7;
    g.aid = 9;
    g.hg = 2;
    g.ag = 1;
    g.d = QStringLiteral("24-05-12");
    g.lg = QStringLiteral("英超");
    g.mid = 321;
    return g;
}

// Delivers the pending deleteLater() calls for all objects. Until then a replaced widget is still
// a child of its parent, and findChildren would return it beside its successor.
void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The painted bars in layout order: "name|home : away".
QStringList bars(const TechDetailDialog& d)
{
    QStringList out;
    for (int i = 0; i < d.contentLayout->count(); ++i) {
        // Null for a spacer or a nested layout, hence the test for w below.
        const QWidget* w = d.contentLayout->itemAt(i)->widget();
        // An exact class name keeps labels, buttons and other subclasses out. It also fits a
        // painted subclass without Q_OBJECT, which reports the name of its nearest base that has
        // one.
        if (w && qstrcmp(w->metaObject()->className(), "QWidget") == 0)
            out << w->accessibleName() + QLatin1Char('|') + w->accessibleDescription();
    }
    return out;
}

// The tests index the result as 0 whole match, 1 first half, 2 second half, so they rely on the
// buttons being made in that order. The pointers hold only until the content is rebuilt.
QList<QToolButton*> periodButtons(const TechDetailDialog& d)
{
    return d.content->findChildren<QToolButton*>();
}

// Texts of the content's labels, in the order they were made.
QStringList texts(const TechDetailDialog& d)
{
    QStringList out;
    // The search is recursive, so labels nested in event rows are found as well as those lying
    // directly in the content.
    for (const QLabel* l : d.content->findChildren<QLabel*>())
        out << l->text();
    return out;
}

// Names for kinds 0 to 22: kind 23 has none.
const char* kReply = R"({
  "kinds": ["角球","红牌","黄牌","危险进攻","射门","射正","进攻","任意球","射门不中","射门被挡","扑救","控球率",
            "传球成功率","传球","头球","犯规","越位","换人","抢断","过人","铲球","射中门框","关键传球"],
  "tech": {
    "1": [{"k":23,"h":20,"a":18},{"k":13,"h":300,"a":280},{"k":24,"h":1,"a":1},{"k":4,"h":6,"a":2},
          {"k":11,"h":55,"a":45},{"k":0,"h":3},{"k":12,"h":80.5,"a":77},{"k":2,"h":0,"a":0},"junk"],
    "2": [{"k":4,"h":5,"a":5},{"k":4,"h":7,"a":3}]
  },
  "ev": [{"t":7,"m":12,"n":"Abel","k":6},{"m":30,"n":"Cole","k":9},{"t":9,"m":50,"n":"Dario","k":12},
         {"t":7,"m":77,"n":"Emre","k":15},{"t":9,"m":80,"n":"Felix","k":99}]
})";

} // namespace

class TestTechDetailDialog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void barValueText_data();
    void barValueText();
    void periods();
    void barsInTheFixedOrder();
    void barLengths_data();
    void barLengths();
    void events();
    void failedReply();
    void withoutSession();
    void fromTheServer();

private:
    // Owns the server, its control and the logged-in session for the whole run; the two pointers
    // below only borrow from it and are null until initTestCase has started it.
    ServerFixture m_fixture;
    lumo::test::OddsControl* m_control = nullptr;
    Session* m_session = nullptr;
};

void TestTechDetailDialog::initTestCase()
{
    // A fixed seed keeps the server's games the same from run to run. start() returns an error
    // text, empty on success; if the check after it fails, Qt Test runs none of the test
    // functions.
    const QString error = m_fixture.start(kUser, kPass,
                                          {QStringLiteral("--matches"), QStringLiteral("6"), QStringLiteral("--rate"),
                                           QStringLiteral("0"), QStringLiteral("--seed"), QStringLiteral("5")});
    QVERIFY2(error.isEmpty(), qPrintable(error));
    m_control = m_fixture.control.get();
    m_session = m_fixture.session.get();
}

void TestTechDetailDialog::init()
{
    setCurrentTheme(QStringLiteral("light"));
    // Empties the request log too, which withoutSession depends on when it expects no request at
    // all.
    QVERIFY(m_control->reset());
}

void TestTechDetailDialog::barValueText_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("percent");
    QTest::addColumn<QString>("text");
    QTest::newRow("whole") << 12.0 << false << "12";
    // 12.25 is exact in binary, so this is a true tie at one decimal and pins that it rounds up to
    // 12.3, not to the even 12.2.
    QTest::newRow("fraction") << 12.25 << false << "12.3";
    QTest::newRow("zero") << 0.0 << false << "0";
    QTest::newRow("whole percent") << 55.0 << true << "55%";
    QTest::newRow("fractional percent") << 55.5 << true << "55.5%";
    QTest::newRow("negative fraction") << -0.5 << false << "-0.5";
    // Pins the text for a value that is no number; it must not pass for a whole number or for
    // zero.
    QTest::newRow("NaN") << std::nan("") << false << "nan";
}

void TestTechDetailDialog::barValueText()
{
    QFETCH(double, value);
    QFETCH(bool, percent);
    QFETCH(QString, text);
    // The qualification is needed: inside this class the plain name finds the test slot of the
    // same name, which hides the free function.
    QCOMPARE(lumo::barValueText(value, percent), text);
}

void TestTechDetailDialog::periods()
{
    // An empty session source means the dialog requests nothing itself, so the reply passed to
    // onReply is the only one it gets.
    TechDetailDialog d({}, fixtureGame());
    d.onReply(json(kReply), QString());
    QVERIFY(!d.loading);
    // No whole-match statistics: it opens there, on a disabled button.
    QList<QToolButton*> buttons = periodButtons(d);
    QCOMPARE(buttons.size(), 3);
    QCOMPARE(buttons.at(0)->text(), QStringLiteral(" 全场 "));
    QCOMPARE(buttons.at(1)->text(), QStringLiteral(" 上半场 "));
    QCOMPARE(buttons.at(2)->text(), QStringLiteral(" 下半场 "));
    // kReply has only the periods "1" and "2". The dialog does not jump to the first period with
    // data; it stays on the whole match, whose button is checked yet cannot be pressed.
    QVERIFY(buttons.at(0)->isChecked() && !buttons.at(0)->isEnabled());
    QVERIFY(!buttons.at(1)->isChecked() && buttons.at(1)->isEnabled());
    QVERIFY(buttons.at(2)->isEnabled());
    QVERIFY(bars(d).isEmpty());
    QVERIFY(texts(d).contains(QStringLiteral("没有这场比赛的技术统计")));

    // A period button replaces the content with that period's bars, and
    // what it replaced is gone once the event loop runs.
    const int labels = int(d.content->findChildren<QLabel*>().size());
    // The click is delivered at once, so the period has already changed on the next line; only the
    // deletion of the old content waits for flushDeletes.
    QTest::mouseClick(buttons.at(2), Qt::LeftButton);
    QCOMPARE(d.period, 2);
    flushDeletes();
    // Period "2" lists kind 4 twice, first 5 : 5 and then 7 : 3. One bar remains, with the second
    // pair of values.
    QCOMPARE(bars(d), QStringList{QStringLiteral("射门|7 : 3")}); // the later entry of a kind wins
    // The old buttons went with the replaced content, so the pointers taken before the click must
    // not be used any more.
    buttons = periodButtons(d);
    QCOMPARE(buttons.size(), 3);
    QVERIFY(buttons.at(2)->isChecked() && !buttons.at(1)->isChecked());
    QVERIFY(!texts(d).contains(QStringLiteral("没有这场比赛的技术统计")));

    // Pressing the selected one again rebuilds the same content.
    const QStringList before = texts(d);
    // Counts widgets of every class, so one that piles up with each rebuild shows even if it
    // carries no text.
    const int widgets = int(d.content->findChildren<QWidget*>().size());
    for (int i = 0; i < 3; ++i) {
        // Fetches the button anew in each round, since the round before has replaced it.
        QTest::mouseClick(periodButtons(d).at(2), Qt::LeftButton);
        flushDeletes();
    }
    QCOMPARE(texts(d), before);
    QCOMPARE(int(d.content->findChildren<QWidget*>().size()), widgets);
    QVERIFY(periodButtons(d).at(2)->isChecked());
    QVERIFY(labels > 0);
}

void TestTechDetailDialog::barsInTheFixedOrder()
{
    TechDetailDialog d({}, fixtureGame());
    d.onReply(json(kReply), QString());
    // Period "1" lists its kinds as 23, 13, 24, 4, 11, 0, 12, 2 and ends with a string. The bars
    // come out as 0, 2, 4, 11, 12, 23: the string is skipped, and kind 2 keeps its bar although
    // both values are 0.
    QTest::mouseClick(periodButtons(d).at(1), Qt::LeftButton);
    flushDeletes();
    // Fixed order 0 .. 12, 15, 16, 23; 13 and 24 never; 11 and 12 in percent;
    // a missing away value is 0; kind 23 has no name in "kinds".
    QCOMPARE(bars(d), (QStringList{QStringLiteral("角球|3 : 0"), QStringLiteral("黄牌|0 : 0"),
                                   QStringLiteral("射门|6 : 2"), QStringLiteral("控球率|55% : 45%"),
                                   QStringLiteral("传球成功率|80.5% : 77%"), QStringLiteral("指标23|20 : 18")}));
}

// A share is the side's value over the sum of both, with a floor of 0.02: 1 : 3 gives 1/4 and 3/4,
// while 9 : 0 gives 1 and, instead of nothing, 0.02.
void TestTechDetailDialog::barLengths_data()
{
    QTest::addColumn<double>("home");
    QTest::addColumn<double>("away");
    QTest::addColumn<double>("homeShare");
    QTest::addColumn<double>("awayShare");
    QTest::newRow("1 : 3") << 1.0 << 3.0 << 0.25 << 0.75;
    // The sum is 0 here, so no quotient exists and both sides fall to the floor.
    QTest::newRow("both 0: the shortest bars") << 0.0 << 0.0 << 0.02 << 0.02;
    QTest::newRow("all to one side") << 9.0 << 0.0 << 1.0 << 0.02;
}

void TestTechDetailDialog::barLengths()
{
    QFETCH(double, home);
    QFETCH(double, away);
    QFETCH(double, homeShare);
    QFETCH(double, awayShare);
    TechDetailDialog d({}, fixtureGame());
    QJsonObject reply = json(R"({"kinds":["角球"]})");
    // Period "0" is the whole match, where the dialog opens, so the bar is there without pressing
    // a button.
    reply.insert(QStringLiteral("tech"),
                 QJsonObject{{QStringLiteral("0"), QJsonArray{QJsonObject{{QStringLiteral("k"), 0},
                                                                          {QStringLiteral("h"), home},
                                                                          {QStringLiteral("a"), away}}}}});
    d.onReply(reply, QString());
    QWidget* row = nullptr;
    // Stops at the first widget with the name, so row is not overwritten by a later one.
    for (int i = 0; i < d.contentLayout->count() && !row; ++i) {
        QWidget* w = d.contentLayout->itemAt(i)->widget();
        if (w && w->accessibleName() == QStringLiteral("角球"))
            row = w;
    }
    QVERIFY(row);
    QCOMPARE(row->minimumHeight(), 24);
    // Laid out by the dialog: the bars follow its width.
    d.resize(700, 500);
    // The row gets its real width only once the dialog is laid out, so it has to be on screen
    // before it is measured.
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    const int width = row->width();
    // The longest bar needs room for the checks to mean something. In a row 600 px wide it is (600
    // - 198) / 2 - 16 = 185 px, and 1 : 3 gives bars of 46.25 and 138.75 px.
    QVERIFY(width > 300);
    // A fresh image has a device pixel ratio of 1, so its x and y are the row's own coordinates
    // even on a scaled screen.
    QImage image(row->size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    row->render(&image);

    // Bars 8 px high around the middle, 8 px off the 90 px name box at the
    // centre, the longest (w - 198) / 2 - 16.
    const double centre = width / 2.0;
    const double longest = (width - 198) / 2.0 - 16;
    // Finds the first and last x of a colour in one pixel row, or -1 twice if it is absent. The
    // tolerance of 30 over the three channels leaves out edge pixels blended with the background,
    // which is why the checks below allow a pixel or two.
    auto span = [&](const QColor& colour, int y) {
        int first = -1, last = -1;
        for (int x = 0; x < width; ++x) {
            const QColor p = image.pixelColor(x, y);
            if (std::abs(p.red() - colour.red()) + std::abs(p.green() - colour.green()) + std::abs(p.blue() - colour.blue()) < 30) {
                first = first < 0 ? x : first;
                last = x;
            }
        }
        return std::pair{first, last};
    };
    const auto [homeFrom, homeTo] = span(QColor(0xF07C3A), row->height() / 2);
    const auto [awayFrom, awayTo] = span(QColor(0x4A90E2), row->height() / 2);
    QVERIFY(homeFrom >= 0 && awayFrom >= 0);
    // The home bar grows leftwards from the name box and the away bar rightwards. Both start 53 px
    // from the centre: half of the 90 px box plus the gap of 8. The + 1 turns the last painted
    // pixel into the bar's edge.
    QVERIFY(std::abs(homeTo + 1 - (centre - 53)) <= 1.5);
    QVERIFY(std::abs(homeTo + 1 - homeFrom - longest * homeShare) <= 2);
    QVERIFY(std::abs(awayFrom - (centre + 53)) <= 1.5);
    QVERIFY(std::abs(awayTo + 1 - awayFrom - longest * awayShare) <= 2);
    // Nothing of them above or below the 8 px.
    QCOMPARE(span(QColor(0xF07C3A), row->height() / 2 - 6).first, -1);
    // In a row 24 px high the middle is 12 and the bar fills y 8 to 15, so the two probes at y 6
    // and y 17 lie just outside it.
    QCOMPARE(span(QColor(0x4A90E2), row->height() / 2 + 5).first, -1);
}

void TestTechDetailDialog::events()
{
    TechDetailDialog d({}, fixtureGame());
    d.onReply(json(kReply), QString());
    const QStringList all = texts(d);
    // indexOf wants the whole text, so it finds the section heading and not the row of the unknown
    // kind 99, which starts with the same word but goes on with a name.
    const qsizetype at = all.indexOf(QStringLiteral("事件"));
    QVERIFY(at > 0);
    // Minute, team (the home side only for its own id), kind and text.
    QCOMPARE(all.mid(at + 1), (QStringList{QStringLiteral("12'"), QStringLiteral("Alder"), QStringLiteral("进球  Abel"),
                                           QStringLiteral("30'"), QStringLiteral("Brook"), QStringLiteral("黄牌  Cole"),
                                           QStringLiteral("50'"), QStringLiteral("Brook"), QStringLiteral("点球  Dario"),
                                           QStringLiteral("77'"), QStringLiteral("Alder"), QStringLiteral("点球  Emre"),
                                           QStringLiteral("80'"), QStringLiteral("Brook"), QStringLiteral("事件  Felix")}));
    // Kind 13 has a name of its own; a kind the dialog does not know falls back to the general
    // word for an event.
    QCOMPARE(TechDetailDialog::eventName(13), QStringLiteral("乌龙"));
    QCOMPARE(TechDetailDialog::eventName(3), QStringLiteral("事件"));

    // Names from the server are never markup.
    for (const QLabel* l : d.content->findChildren<QLabel*>())
        QCOMPARE(l->textFormat(), Qt::PlainText);

    // No "ev": no events section.
    // A period key that is no number counts as the whole match.
    d.onReply(json(R"({"tech":{"x":[{"k":4,"h":1,"a":2}]}})"), QString());
    // The second reply went to the same dialog, so the heading and bars of the first have to be
    // deleted before their absence can be checked.
    flushDeletes();
    QVERIFY(!texts(d).contains(QStringLiteral("事件")));
    // The reply has no "kinds" at all, so the name is built from the number of the kind.
    QCOMPARE(bars(d), QStringList{QStringLiteral("指标4|1 : 2")});
}

void TestTechDetailDialog::failedReply()
{
    TechDetailDialog d({}, fixtureGame());
    d.onReply(std::nullopt, QStringLiteral("服务器返回 500"));
    QVERIFY(!d.loading);
    // The message handed in with the failure is not shown; the user gets one fixed sentence in its
    // place.
    QCOMPARE(texts(d), QStringList{QStringLiteral("暂时无法加载，请稍后再试")});
    QCOMPARE(d.content->findChild<QLabel*>()->styleSheet(), QStringLiteral("color:#D32F2F;"));
    QVERIFY(periodButtons(d).isEmpty());
}

void TestTechDetailDialog::withoutSession()
{
    TechDetailDialog none({}, fixtureGame());
    // Two ways to have no session: no source at all, and a source that answers null. Both must
    // leave the dialog usable and waiting, with its heading but no content.
    TechDetailDialog loggedOut([]() -> Session* { return nullptr; }, fixtureGame());
    for (const TechDetailDialog* d : {&none, &loggedOut}) {
        QVERIFY(d->loading);
        QCOMPARE(d->contentLayout->count(), 0);
        QCOMPARE(d->windowTitle(), QStringLiteral("历史比赛技术统计"));
        QCOMPARE(d->findChild<QLabel*>()->text(), QStringLiteral("Alder  2:1  Brook    24-05-12 英超"));
    }
    // Runs the event loop for a moment while both dialogs are alive, so a request sent with a
    // delay would reach the log before it is checked.
    QTest::qWait(100);
    QVERIFY(m_control->requests().isEmpty());
}

void TestTechDetailDialog::fromTheServer()
{
    // A game of the server's own: the first game of a team of its market.
    const QString match = m_fixture.matches().value(0);
    std::optional<QJsonObject> form;
    // A failed request is stored as an empty object, so the wait below still ends and the test
    // fails at the empty list of games, not by running out of time.
    m_session->getJson(teamFormPath(match, QStringLiteral("a")), 30,
                       [&](std::optional<QJsonObject> r, const QString&) { form = r.value_or(QJsonObject()); });
    QTRY_VERIFY_WITH_TIMEOUT(form.has_value(), 10000);
    const QJsonArray games = form->value(QStringLiteral("games")).toArray();
    QVERIFY(!games.isEmpty());

    Session* session = m_session;
    // A game with statistics: the server leaves some without.
    for (const QJsonValue& v : games) {
        const TeamGame game = TeamGame::fromJson(v.toObject());
        // Clears the log for each game, so the count of one request below belongs to this dialog
        // alone.
        QVERIFY(m_control->reset());
        TechDetailDialog d([session] { return session; }, game);
        // With a session the loading text stands there from the start, whereas without one the
        // content stays empty.
        QCOMPARE(texts(d), QStringList{QStringLiteral("加载中…")});
        QTRY_VERIFY_WITH_TIMEOUT(!d.loading, 10000);
        const QJsonArray requests = m_control->requestsTo(QStringLiteral("/api/hist/tech"));
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.at(0)[QStringLiteral("url")].toString(), QStringLiteral("/api/hist/tech?mid=%1").arg(game.mid));
        // The request has to carry the token of the session the dialog was given.
        QCOMPARE(requests.at(0)[QStringLiteral("headers")][QStringLiteral("authorization")].toString(),
                 QStringLiteral("Bearer ") + session->token);
        // This game has no statistics; its request was checked all the same, and the next game is
        // tried.
        if (bars(d).isEmpty())
            continue;
        // The events agree with the score: one goal row per goal.
        QCOMPARE(int(texts(d).filter(QStringLiteral("进球  ")).size()), game.hg + game.ag);
        QVERIFY(bars(d).size() >= 10);
        QVERIFY(bars(d).first().startsWith(QStringLiteral("角球|")));
        return;
    }
    // Reached only if no game had bars, so the checks above cannot be passed over unnoticed.
    QFAIL("no game of the server has statistics");
}

QTEST_MAIN(TestTechDetailDialog)
#include "tst_techdetaildialog.moc"
