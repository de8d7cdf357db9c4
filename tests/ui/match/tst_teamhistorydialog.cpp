/*
 * Drives a team-history dialog in two ways: canned JSON handed straight to its reply handlers, and
 * real requests to a local fixture server for loading, polling and failures. A typical offline
 * case passes a form reply (the games), then a techs reply (the statistics), presses pills by
 * their text, and reads back cards, table cells, chart stats and public fields. The test functions
 * share one fixture, one session and one store, and the theme is global, so init() restores the
 * theme and resets the server control before each run. Replaced widgets go away through deferred
 * deletion, so counts of children are only right after those deletes are flushed.
 */
#include "market/marketstore.h"
#include "market/markettexts.h"
#include "serverfixture.h"
#include "ui/common/theme.h"
#include "ui/match/requestpaths.h"
#include "ui/match/teamhistorydialog.h"
#include "ui/match/techchart.h"
#include "ui/match/techdetaildialog.h"

#include <QCoreApplication>
#include <QFrame>
#include <QHeaderView>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <memory>

using namespace lumo;
using lumo::test::ServerFixture;

namespace {

const QString kUser = QStringLiteral("jona");
const QString kPass = QStringLiteral("jona-pass-1");
// The dialog reads both team names out of this id: side "h" gives Alder and "a" gives Brook. It is
// also the key under which initTestCase() stores the league.
const QString kMatch = QStringLiteral("05-20 Alder v Brook");
// The id form() reports as the viewed team, and the one game() puts on the home or the away side.
constexpr int kTeam = 7;

// A widget given to deleteLater() stays among its parent's children until its delete event is
// handled, so a search made before that would still find it. The null receiver covers the pending
// deletes of all objects.
void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// One game of the viewed team (id 7) at home unless `away`.
QJsonObject game(int mid, int res = 0, int pan = -2, int ou = -2, bool hh = false, bool away = false)
{
    // The opponent has id 3. For pan and ou, -2 stands for no value. The day comes from mid and
    // stays within 1 to 28 without padding: mid 3 gives "24-05-4", mid 27 gives "24-05-28" and mid
    // 28 starts again at "24-05-1".
    return {{QStringLiteral("mid"), mid},
            {QStringLiteral("hid"), away ? 3 : kTeam},
            {QStringLiteral("aid"), away ? kTeam : 3},
            {QStringLiteral("res"), res},
            {QStringLiteral("pan"), pan},
            {QStringLiteral("ou"), ou},
            {QStringLiteral("hh"), hh},
            {QStringLiteral("d"), QStringLiteral("24-05-%1").arg(mid % 28 + 1)}};
}

// The team is a QJsonValue rather than an int so that a test can send the wrong type, as replies()
// does with the string "7".
QJsonObject form(const QList<QJsonObject>& games, const QJsonValue& team = kTeam)
{
    QJsonArray list;
    for (const QJsonObject& g : games)
        list.append(g);
    return {{QStringLiteral("team"), team}, {QStringLiteral("games"), list}};
}

// kind -> [home, away] per mid.
QJsonObject techsReply(const QHash<int, QHash<int, QList<double>>>& byMid, const QJsonObject& extra = {})
{
    QJsonObject techs;
    // JSON member names are strings, so both the game ids and the kinds are written as decimal
    // text.
    for (auto m = byMid.cbegin(); m != byMid.cend(); ++m) {
        QJsonObject kinds;
        for (auto k = m->cbegin(); k != m->cend(); ++k) {
            QJsonArray numbers;
            for (double v : k.value())
                numbers.append(v);
            kinds.insert(QString::number(k.key()), numbers);
        }
        techs.insert(QString::number(m.key()), kinds);
    }
    // The techs member goes in last and would replace one of the same name in extra.
    QJsonObject reply = extra;
    reply.insert(QStringLiteral("techs"), techs);
    return reply;
}

// Each summary card's texts, joined by "|".
QStringList cards(const TeamHistoryDialog& d)
{
    QStringList out;
    // Direct children only: QLabel is itself a QFrame, so a recursive search would return the
    // labels inside a card as further cards.
    for (const QFrame* card : d.summary->findChildren<QFrame*>(Qt::FindDirectChildrenOnly)) {
        QStringList texts;
        // Children come in the order they were added, which gives title, value, small line. Hidden
        // labels are found too, so a card without a small line must really have lost that label
        // for the text to end after the value.
        for (const QLabel* l : card->findChildren<QLabel*>())
            texts << l->text();
        out << texts.join(QLatin1Char('|'));
    }
    return out;
}

// Matches the whole text and returns the first hit, or null if there is none. A pointer from here
// may be stale after a rebuild, so the tests look the pill up again after each click.
QPushButton* pill(const TeamHistoryDialog& d, const QString& text)
{
    for (QPushButton* b : d.content->findChildren<QPushButton*>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

// A missing pill is recorded as a failure, but QVERIFY2 returns only from this helper and the
// calling test runs on.
void click(TeamHistoryDialog& d, const QString& text)
{
    QPushButton* b = pill(d, text);
    QVERIFY2(b, qPrintable(text));
    // Emits the same signals as a user's press, so the dialog's own handler does the update. The
    // flush then removes whatever that handler discarded.
    b->click();
    flushDeletes();
}

// The ids in the order of filteredGames(), which is also the order of the table rows, so tests can
// compare both the choice and the order.
QList<int> shownMids(const TeamHistoryDialog& d)
{
    QList<int> out;
    for (const TeamGame& g : d.filteredGames())
        out << g.mid;
    return out;
}

// Needs an item in each cell of the row, since the pointer from item() is used unchecked. Cells
// without a value therefore have to hold a dash or an empty text.
QStringList rowTexts(const QTableWidget* table, int row)
{
    QStringList out;
    for (int c = 0; c < table->columnCount(); ++c)
        out << table->item(row, c)->text();
    return out;
}

// Searches at any depth, so a text is found wherever the layout nests its label.
QStringList labelTexts(const QWidget* w)
{
    QStringList out;
    for (const QLabel* l : w->findChildren<QLabel*>())
        out << l->text();
    return out;
}

// Brings a goal margin down to the coding of res: 1 won, 0 drawn, -1 lost. It takes an int, so a
// fractional margin would lose its fraction here.
int sign(int v)
{
    return v > 0 ? 1 : v < 0 ? -1 : 0;
}

} // namespace

// Qt Test runs the private slots in the order of declaration. A slot named like a test with _data
// appended supplies the rows for that test and is not run as a test itself.
class TestTeamHistoryDialog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs once before the tests, while init() runs before each test function and again for each
    // data row.
    void initTestCase();
    void init();

    void opensEmpty();
    void summary_data();
    void summary();
    void averages();
    void filters();
    void countLimitsAllButTheChart();
    void tableCells();
    void rowOpensThePastMatch();
    void updatesInPlace();
    void indicatorPills();
    void stylePill_data();
    void stylePill();
    void progress();
    void replies();
    void fromTheServer();
    void pollsWhileFilling();
    void failedForm();
    void withoutSession();
    void closedWhileLoading();
    void serverCoding();

private:
    std::unique_ptr<TeamHistoryDialog> offline(const QString& match = kMatch, const QString& side = QStringLiteral("h"));
    std::unique_ptr<TeamHistoryDialog> online(const QString& match, const QString& side);
    QString serverMatch(int i = 0);

    // Owns the server control and the session; the two raw pointers below are borrowed from it and
    // are valid only as long as it lives.
    ServerFixture m_fixture;
    lumo::test::OddsControl* m_control = nullptr;
    Session* m_session = nullptr;
    // The dialogs keep working with a pointer to this store. They are locals of the test
    // functions, so they are gone before it is.
    MarketStore m_store;
};

// If a check fails here, Qt Test skips the test functions, so none of them has to deal with unset
// pointers.
void TestTeamHistoryDialog::initTestCase()
{
    // An empty string means the server started. Eight matches are asked for, and the tests use the
    // first four at most.
    const QString error = m_fixture.start(kUser, kPass,
                                          {QStringLiteral("--matches"), QStringLiteral("8"), QStringLiteral("--rate"),
                                           QStringLiteral("0"), QStringLiteral("--seed"), QStringLiteral("11")});
    QVERIFY2(error.isEmpty(), qPrintable(error));
    m_control = m_fixture.control.get();
    m_session = m_fixture.session.get();
    // The only entry in the store, so any other match id exercises the case without a league.
    m_store.meta[kMatch].league = QStringLiteral("英超");
}

// stylePill() and updatesInPlace() change the theme, and several tests compare exact request
// counts. Without this step their results would depend on what ran before.
void TestTeamHistoryDialog::init()
{
    setCurrentTheme(QStringLiteral("light"));
    QVERIFY(m_control->reset());
}

std::unique_ptr<TeamHistoryDialog> TestTeamHistoryDialog::offline(const QString& match, const QString& side)
{
    // An empty std::function, not one that returns null. Calling it would throw, so the dialog has
    // to test it first; withoutSession() covers both forms.
    return std::make_unique<TeamHistoryDialog>(std::function<Session*()>(), &m_store, match, side);
}

std::unique_ptr<TeamHistoryDialog> TestTeamHistoryDialog::online(const QString& match, const QString& side)
{
    // The local copy lets the lambda capture the session pointer by value instead of the test
    // object.
    Session* session = m_session;
    return std::make_unique<TeamHistoryDialog>([session] { return session; }, &m_store, match, side);
}

QString TestTeamHistoryDialog::serverMatch(int i)
{
    // An index past the end gives an empty string instead of an assertion, which is why
    // fromTheServer() checks the id before using it.
    return m_fixture.matches().value(i);
}

// The state before any reply has come in. Reading it here also shows that the widgets exist from
// the start and need no data.
void TestTeamHistoryDialog::opensEmpty()
{
    auto home = offline();
    QCOMPARE(home->windowTitle(), QStringLiteral("Alder  历史赛程"));
    QCOMPARE(home->size(), QSize(1040, 780));
    QCOMPARE(home->league, QStringLiteral("英超"));
    QCOMPARE(home->count, 20);
    // Kind 4 belongs to the 射门 pill and kind 11 to 控球率, as indicatorPills() shows by switching
    // them.
    QCOMPARE(home->selectedKinds, (QSet<int>{4, 5, 6, 11}));
    // The timer runs from the start although nothing is filling yet. Whether to ask is decided at
    // each tick, not by starting and stopping the timer.
    QVERIFY(home->pollTimer->isActive());
    QCOMPARE(home->pollTimer->interval(), 4000);
    QCOMPARE(home->table->rowCount(), 0);
    QCOMPARE(home->table->columnCount(), 13);
    QVERIFY(home->chart->games.isEmpty());
    // Two independent groups each have a pressed pill at the start: the venue and the number of
    // games.
    QVERIFY(pill(*home, QStringLiteral("全部"))->isChecked());
    QVERIFY(pill(*home, QStringLiteral("近20场"))->isChecked());
    QVERIFY(!pill(*home, QStringLiteral("主场"))->isChecked());

    auto away = offline(kMatch, QStringLiteral("a"));
    QCOMPARE(away->teamName, QStringLiteral("Brook"));
    // A match the store does not know has no league.
    auto unknown = offline(QStringLiteral("odd id"), QStringLiteral("a"));
    // The id has no " v " between two names, so no away team can be read from it.
    QCOMPARE(unknown->teamName, QString());
    QCOMPARE(unknown->league, QString());
}

void TestTeamHistoryDialog::summary_data()
{
    // Games as "res pan ou hh" quads; the six cards as title|value|small line.
    QTest::addColumn<QList<QList<int>>>("games");
    // Only the first three cards are compared here; the other three are averages of statistics and
    // have their own test.
    QTest::addColumn<QStringList>("first3");
    // With nothing to divide by, the first card has no small line at all, while the two rates show
    // a dash.
    QTest::newRow("no games") << QList<QList<int>>{}
                              << QStringList{QStringLiteral("0场战绩|0胜0平0负"), QStringLiteral("盘路|—|赢0 走0"),
                                             QStringLiteral("大球|—|大0")};
    // Games 0 to 4 are won, 5 to 8 drawn and 9 to 11 lost. 5 / 12 is 41.67 percent, shown as 42.
    QList<QList<int>> twelve;
    for (int i = 0; i < 12; ++i)
        twelve << QList<int>{i < 5 ? 1 : i < 9 ? 0 : -1, -2, -2, 0};
    QTest::newRow("5 of 12 won: 42%") << twelve
                                      << QStringList{QStringLiteral("12场战绩|5胜4平3负|胜率 42%"),
                                                     QStringLiteral("盘路|—|赢0 走0"), QStringLiteral("大球|—|大0")};
    // The second game has res 2 and still counts as a win, so the card goes by the sign of res and
    // not by equality with 1.
    QTest::newRow("2 of 3 won: 67%") << QList<QList<int>>{{1, -2, -2, 0}, {2, -2, -2, 0}, {-1, -2, -2, 0}}
                                     << QStringList{QStringLiteral("3场战绩|2胜0平1负|胜率 67%"),
                                                    QStringLiteral("盘路|—|赢0 走0"), QStringLiteral("大球|—|大0")};
    // Seven losses and one win give exactly 12.5 percent. Rounding half to even would show 12, and
    // the card has to show 13.
    QList<QList<int>> eight(7, QList<int>{-1, -2, -2, 0});
    eight << QList<int>{1, -2, -2, 0};
    QTest::newRow("1 of 8: 12.5 rounds up") << eight
                                            << QStringList{QStringLiteral("8场战绩|1胜0平7负|胜率 13%"),
                                                           QStringLiteral("盘路|—|赢0 走0"), QStringLiteral("大球|—|大0")};
    // Pushes and games without a value are left out of both rates; 走 counts pushes.
    QTest::newRow("rates over decided games")
        << QList<QList<int>>{{1, 1, 1, 1}, {1, 1, 0, 1}, {0, 0, -2, 1}, {-1, -1, -1, 1}, {0, -2, -1, 1}}
        << QStringList{QStringLiteral("5场战绩|2胜2平1负|胜率 40%"), QStringLiteral("盘路|赢盘率 67%|赢2 走1"),
                       QStringLiteral("大球|大球率 33%|大1")};
    // The last number of a quad says whether there is a handicap line. The first two games have
    // none, so their pan of 1 and 0 is ignored. The third was not covered, which makes 0 of 1: a
    // real 0%, not a dash.
    QTest::newRow("no handicap line: no handicap result")
        << QList<QList<int>>{{1, 1, -2, 0}, {1, 0, -2, 0}, {1, -1, -2, 1}}
        << QStringList{QStringLiteral("3场战绩|3胜0平0负|胜率 100%"), QStringLiteral("盘路|赢盘率 0%|赢0 走0"),
                       QStringLiteral("大球|—|大0")};
    // Pushes leave the handicap rate without a denominator, hence the dash, yet they are still
    // counted as 走2. Draws do count towards the win rate, so that one is 0%.
    QTest::newRow("only pushes") << QList<QList<int>>{{0, 0, 0, 1}, {0, 0, 0, 1}}
                                 << QStringList{QStringLiteral("2场战绩|0胜2平0负|胜率 0%"),
                                                QStringLiteral("盘路|—|赢0 走2"), QStringLiteral("大球|—|大0")};
}

void TestTeamHistoryDialog::summary()
{
    QFETCH(QList<QList<int>>, games);
    QFETCH(QStringList, first3);
    auto d = offline();
    QList<QJsonObject> list;
    // The ids start at 100 and only need to differ; the games keep the order of the data row.
    for (qsizetype i = 0; i < games.size(); ++i) {
        const QList<int>& g = games.at(i);
        list << game(int(100 + i), g.at(0), g.at(1), g.at(2), g.at(3) != 0);
    }
    // An empty error text goes with a successful reply. In the row of decided games, pan 1, 1, 0,
    // -1 and -2 gives 2 / (2 + 1) = 67%, and ou 1, 0, -2, -1 and -1 gives 1 / (1 + 2) = 33%.
    d->onFormReply(form(list), QString());
    const QStringList all = cards(*d);
    QCOMPARE(all.size(), 6);
    QCOMPARE(all.mid(0, 3), first3);
    // No data row has more games than the default limit of 20, so the table shows the whole list.
    QCOMPARE(d->table->rowCount(), int(games.size()));
}

void TestTeamHistoryDialog::averages()
{
    auto d = offline();
    // In the fourth game the viewed team is away, so its own number is the second of each pair.
    // The 99s belong to the opponents and would push the averages far off if the wrong side were
    // read.
    d->onFormReply(form({game(1), game(2), game(3), game(4, 0, -2, -2, false, true)}), QString());
    // Shots 10, none, 20 at home, then 30 away; on target 1, 2, 2 at home.
    d->onTechsReply(techsReply({{1, {{4, {10, 99}}, {5, {1, 0}}}},
                                {2, {{5, {2, 0}}}},
                                {3, {{4, {20, 99}}, {5, {2, 0}}}},
                                {4, {{4, {99, 30}}}}}),
                    QString());
    const QStringList all = cards(*d);
    // Shots average (10 + 20 + 30) / 3 = 20.0. The last three are games 1 to 3, where game 2 takes
    // up a place but not a share of the divisor: (10 + 20) / 2 = 15.0. On target, 5 / 3 rounds to
    // 1.7. No reply had corner statistics, so both values are dashes.
    QCOMPARE(all.mid(3), (QStringList{QStringLiteral("射门 场均|20.0|最近3场 15.0"),
                                      QStringLiteral("射正 场均|1.7|最近3场 1.7"),
                                      QStringLiteral("角球 场均|—|最近3场 —")}));
    // The last argument restricts the average to the first three games of the list, the same
    // figure the card's small line shows.
    QCOMPARE(d->averageText(d->filteredGames(), 4, true), QStringLiteral("15.0"));
    QCOMPARE(d->averageText({}, 4, false), QStringLiteral("—"));
}

void TestTeamHistoryDialog::filters()
{
    auto d = offline();
    QJsonObject other = game(3);
    // Both ids are replaced, so the viewed team is on neither side of this game. It passes only
    // while no venue is chosen.
    other.insert(QStringLiteral("hid"), 30);
    other.insert(QStringLiteral("aid"), 40);
    QJsonObject home = game(1), away = game(2, 0, -2, -2, false, true), noLeague = game(4);
    home.insert(QStringLiteral("lg"), QStringLiteral("英超"));
    away.insert(QStringLiteral("lg"), QStringLiteral("英超"));
    other.insert(QStringLiteral("lg"), QStringLiteral("西甲"));
    d->onFormReply(form({home, away, other, noLeague}), QString());
    // The team id comes from the reply, not from the match id, and the venue filter compares
    // against it.
    QCOMPARE(d->teamId, kTeam);
    QCOMPARE(shownMids(*d), (QList<int>{1, 2, 3, 4}));

    click(*d, QStringLiteral("主场"));
    QCOMPARE(d->filter, 1);
    // Game 4 stays although it has no league, since the venue and the league are filtered
    // separately.
    QCOMPARE(shownMids(*d), (QList<int>{1, 4}));
    QCOMPARE(d->table->rowCount(), 2);
    QVERIFY(pill(*d, QStringLiteral("主场"))->isChecked());
    QVERIFY(!pill(*d, QStringLiteral("全部"))->isChecked());
    // Pressing the chosen venue again keeps it.
    click(*d, QStringLiteral("主场"));
    QCOMPARE(d->filter, 1);
    QVERIFY(pill(*d, QStringLiteral("主场"))->isChecked());

    // A team that is neither side plays neither at home nor away.
    click(*d, QStringLiteral("客场"));
    QCOMPARE(shownMids(*d), QList<int>{2});

    // Going back to every venue first leaves the league as the only filter at work. 同联赛 is a
    // switch of its own and is combined with the venue, not an alternative to it.
    click(*d, QStringLiteral("全部"));
    click(*d, QStringLiteral("同联赛"));
    QVERIFY(d->sameLeague);
    QCOMPARE(shownMids(*d), (QList<int>{1, 2}));
    // The cards are worked out from the filtered games, so they have to change together with the
    // table.
    QCOMPARE(cards(*d).first(), QStringLiteral("2场战绩|0胜2平0负|胜率 0%"));
    click(*d, QStringLiteral("同联赛"));
    QVERIFY(!d->sameLeague);
    QCOMPARE(shownMids(*d), (QList<int>{1, 2, 3, 4}));

    // Without the match's meta the league is empty, and so is the kept one.
    auto unknown = offline(QStringLiteral("05-20 Cedar v Dunmore"));
    unknown->onFormReply(form({home, away, other, noLeague}), QString());
    click(*unknown, QStringLiteral("同联赛"));
    QCOMPARE(shownMids(*unknown), QList<int>{4});
}

void TestTeamHistoryDialog::countLimitsAllButTheChart()
{
    auto d = offline();
    QList<QJsonObject> list;
    // Exceeds the default limit of 20 but not the largest pill of 30, so both a cut list and a
    // complete one are seen.
    for (int i = 0; i < 25; ++i)
        list << game(i + 1, 1);
    d->onFormReply(form(list), QString());
    QCOMPARE(d->table->rowCount(), 20);
    click(*d, QStringLiteral("近10场"));
    QCOMPARE(d->count, 10);
    // The limit takes games from the front of the list as the reply ordered them.
    QCOMPARE(shownMids(*d), (QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    QCOMPARE(d->table->rowCount(), 10);
    QCOMPARE(cards(*d).first(), QStringLiteral("10场战绩|10胜0平0负|胜率 100%"));
    // The limit applies to the table and the cards; the chart still has the 25 games.
    QCOMPARE(d->chart->games.size(), 25);
    click(*d, QStringLiteral("近30场"));
    QCOMPARE(d->table->rowCount(), 25);

    // The chart draws every game kept, up to the bound.
    for (int i = 25; i < TeamHistoryDialog::kMaxGames + 20; ++i)
        list << game(i + 1);
    d->onFormReply(form(list), QString());
    QCOMPARE(d->games.size(), TeamHistoryDialog::kMaxGames);
    QCOMPARE(d->chart->games.size(), TeamHistoryDialog::kMaxGames);
    // Ids run upwards from 1, so a last id equal to the bound shows that the surplus was cut from
    // the end.
    QCOMPARE(d->games.last().mid, TeamHistoryDialog::kMaxGames);
}

void TestTeamHistoryDialog::tableCells()
{
    auto d = offline();
    QJsonObject a = game(1, 1, 1, -1, true);
    a.insert(QStringLiteral("d"), QStringLiteral("24-05-12"));
    a.insert(QStringLiteral("lg"), QStringLiteral("英超"));
    a.insert(QStringLiteral("home"), QStringLiteral("Alder"));
    // The markup has to appear in the cell letter for letter, because team names are shown as
    // plain text.
    a.insert(QStringLiteral("away"), QStringLiteral("<b>Brook</b>"));
    a.insert(QStringLiteral("hg"), 2);
    a.insert(QStringLiteral("ag"), 1);
    a.insert(QStringLiteral("hth"), 1);
    a.insert(QStringLiteral("hta"), 0);
    // With a handicap line present, -0.5 reads as "*半球" in the table. The 4.25 of the third game
    // is shown as the bare number instead.
    a.insert(QStringLiteral("hcp"), -0.5);
    a.insert(QStringLiteral("ch"), 6);
    a.insert(QStringLiteral("ca"), 2);
    // Away, no half-time score, no handicap line (its pan is not read), a push on the total.
    QJsonObject b = game(2, 0, 1, 0, false, true);
    // The date of the first game loses its year, "24-05-12" becoming "05-12". This one has no year
    // to drop and stays as it is.
    b.insert(QStringLiteral("d"), QStringLiteral("5-12"));
    b.insert(QStringLiteral("hcp"), 1.0);
    b.insert(QStringLiteral("ch"), 4);
    // A negative corner count means unknown. The team is away here, so this value decides the cell
    // and the 4 on the home side is not used.
    b.insert(QStringLiteral("ca"), -1);
    // Lost, not covered, over; the team is neither side.
    QJsonObject c = game(3, -1, -1, 1, true);
    // The away id is still 3, so the viewed team, 7, is on neither side. Such a row reads the
    // second number of each pair: 9/3 for shots, 8 corners and 60% possession.
    c.insert(QStringLiteral("hid"), 30);
    c.insert(QStringLiteral("hcp"), 4.25);
    c.insert(QStringLiteral("ch"), 4);
    c.insert(QStringLiteral("ca"), 8);
    QJsonObject withNumber = form({a, b, c});
    QJsonArray list = withNumber.value(QStringLiteral("games")).toArray();
    list.append(5); // not an object: a row of defaults
    withNumber.insert(QStringLiteral("games"), list);
    d->onFormReply(withNumber, QString());
    // Game 1 has kind 4 but no kind 5, which gives "12/-": a half-known pair keeps the known half,
    // while a pair with neither is a single dash. The possession of 55.4 is rounded to 55%.
    d->onTechsReply(techsReply({{1, {{4, {12, 4}}, {11, {55.4, 44.6}}}}, {3, {{4, {1, 9}}, {5, {0, 3}}, {11, {40, 60}}}}}),
                    QString());

    QTableWidget* t = d->table;
    QStringList headers;
    for (int col = 0; col < t->columnCount(); ++col)
        headers << t->horizontalHeaderItem(col)->text();
    QCOMPARE(headers, (QStringList{"时间", "赛事", "主队", "比分(半场)", "客队", "胜负", "盘口", "盘路", "大小",
                                   "射门/射正", "角球", "控球", "详情"}));
    QVERIFY(t->verticalHeader()->isHidden());
    QCOMPARE(t->selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(t->rowCount(), 4);
    QCOMPARE(rowTexts(t, 0), (QStringList{"05-12", "英超", "Alder", "2-1(1-0)", "<b>Brook</b>", "胜", "*半球", "赢", "小",
                                          "12/-", "6", "55%", "详情 ▸"}));
    QCOMPARE(rowTexts(t, 1), (QStringList{"5-12", "", "", "0-0(—)", "", "平", "—", "—", "走", "—", "—", "—", "详情 ▸"}));
    QCOMPARE(rowTexts(t, 2), (QStringList{"24-05-4", "", "", "0-0(—)", "", "负", "4.25", "输", "大", "9/3", "8", "60%",
                                          "详情 ▸"}));
    QCOMPARE(rowTexts(t, 3), (QStringList{"", "", "", "0-0(—)", "", "平", "—", "—", "—", "—", "—", "—", "详情 ▸"}));

    const Theme& theme = currentTheme();
    auto colour = [&](int row, int column) { return t->item(row, column)->foreground().color(); };
    // No brush means that no colour was set and the table's own text colour applies. Comparing
    // colours could not tell this from a cell that was explicitly painted.
    auto plain = [&](int row, int column) { return t->item(row, column)->foreground().style() == Qt::NoBrush; };
    // Red marks the won, covered and over results and green their opposites. A draw has the
    // secondary text colour, whereas a push on the total stays unpainted.
    QCOMPARE(colour(0, 5), theme.red);
    QCOMPARE(colour(1, 5), theme.textSecondary);
    QCOMPARE(colour(2, 5), theme.green);
    QCOMPARE(colour(0, 7), theme.red);
    QVERIFY(plain(1, 7)); // no handicap line, whatever its pan says
    QCOMPARE(colour(2, 7), theme.green);
    QCOMPARE(colour(0, 8), theme.green);
    QVERIFY(plain(1, 8)); // a push
    QCOMPARE(colour(2, 8), theme.red);
    QVERIFY(plain(3, 8)); // no value
    QCOMPARE(colour(0, 12), theme.bestText);
    for (int col = 0; col < t->columnCount(); ++col) {
        QCOMPARE(t->item(0, col)->textAlignment(), int(Qt::AlignCenter));
        // Tests the single flag, so the cells may still be selectable and enabled.
        QVERIFY(!(t->item(0, col)->flags() & Qt::ItemIsEditable));
    }
}

void TestTeamHistoryDialog::rowOpensThePastMatch()
{
    auto d = offline();
    QJsonObject a = game(41, 1);
    a.insert(QStringLiteral("home"), QStringLiteral("Alder"));
    d->onFormReply(form({a, game(42), game(43, 0, -2, -2, false, true)}), QString());
    click(*d, QStringLiteral("主场"));
    QCOMPARE(d->table->rowCount(), 2);
    // The row of the filtered list, whichever cell is clicked.
    Q_EMIT d->table->cellClicked(1, 7);
    // The click named row 1, which is game 42 among the home games 41 and 42. The detail dialog is
    // a child of this one, so the search finds it and it is destroyed with its parent.
    QList<TechDetailDialog*> opened = d->findChildren<TechDetailDialog*>();
    QCOMPARE(opened.size(), 1);
    QCOMPARE(opened.first()->game.mid, 42);
    QCOMPARE(opened.first()->parentWidget(), d.get());
    QVERIFY(!opened.first()->isModal());
    Q_EMIT d->table->cellClicked(0, 0);
    // The first detail dialog is still open, since they are not modal. The newest child comes last
    // in the list.
    opened = d->findChildren<TechDetailDialog*>();
    QCOMPARE(opened.size(), 2);
    QCOMPARE(opened.last()->game.home, QStringLiteral("Alder"));
    // Row 2 is past the end of the filtered list but not of the full one. A lookup in the full
    // list would open game 43; the right outcome is that nothing opens.
    Q_EMIT d->table->cellClicked(2, 0);
    QCOMPARE(d->findChildren<TechDetailDialog*>().size(), 2);
}

// The content is updated, not rebuilt: a cell, a colour, a pill's style or
// a card's small line left from what was shown before would be stale.
void TestTeamHistoryDialog::updatesInPlace()
{
    auto d = offline();
    QJsonObject won = game(1, 1, 1, 1, true);
    won.insert(QStringLiteral("lg"), QStringLiteral("英超"));
    won.insert(QStringLiteral("hcp"), -0.5);
    won.insert(QStringLiteral("ch"), 6);
    // Chosen to differ from the won game in nearly every column, and without a handicap line or a
    // corner count, so that row 0 has to fall back from values and colours to dashes and no brush.
    QJsonObject drawn = game(2, 0, 0, -2, false, true);
    drawn.insert(QStringLiteral("lg"), QStringLiteral("西甲"));
    drawn.insert(QStringLiteral("ca"), -1);
    d->onFormReply(form({won, drawn}), QString());
    d->onTechsReply(techsReply({{1, {{4, {12, 3}}, {11, {55, 45}}}}}), QString());
    // Kept for the end of the test, where equal pointers prove that the same widgets lived through
    // the updates.
    QTableWidget* table = d->table;
    TechChart* chart = d->chart;
    QWidget* summary = d->summary;
    const Theme& theme = currentTheme();
    QCOMPARE(rowTexts(table, 0).mid(5), (QStringList{"胜", "*半球", "赢", "大", "12/-", "6", "55%", "详情 ▸"}));

    // Row 0 turns from the won home game into the drawn away one.
    click(*d, QStringLiteral("客场"));
    QCOMPARE(table->rowCount(), 1);
    QCOMPARE(rowTexts(table, 0), (QStringList{"24-05-3", "西甲", "", "0-0(—)", "", "平", "—", "—", "—", "—", "—", "—",
                                              "详情 ▸"}));
    QCOMPARE(table->item(0, 5)->foreground().color(), theme.textSecondary);
    QCOMPARE(table->item(0, 7)->foreground().style(), Qt::NoBrush);
    QCOMPARE(table->item(0, 8)->foreground().style(), Qt::NoBrush);
    QCOMPARE(cards(*d).first(), QStringLiteral("1场战绩|0胜1平0负|胜率 0%"));
    // Two unpressed pills must look the same, so the one just released has to be restyled as well
    // as the one pressed.
    QCOMPARE(pill(*d, QStringLiteral("全部"))->styleSheet(), pill(*d, QStringLiteral("主场"))->styleSheet());
    QVERIFY(pill(*d, QStringLiteral("客场"))->styleSheet() != pill(*d, QStringLiteral("主场"))->styleSheet());

    // No game left: the first card loses its small line, and gets it back.
    click(*d, QStringLiteral("同联赛"));
    // Both filters apply together: the only away game is in 西甲 while the match is in 英超, so
    // nothing is left.
    QCOMPARE(table->rowCount(), 0);
    QCOMPARE(cards(*d).first(), QStringLiteral("0场战绩|0胜0平0负"));
    click(*d, QStringLiteral("同联赛"));
    click(*d, QStringLiteral("全部"));
    QCOMPARE(cards(*d).first(), QStringLiteral("2场战绩|1胜1平0负|胜率 50%"));
    QCOMPARE(rowTexts(table, 0).mid(5), (QStringList{"胜", "*半球", "赢", "大", "12/-", "6", "55%", "详情 ▸"}));
    QCOMPARE(table->item(0, 8)->foreground().color(), theme.red);

    // New statistics reach the table and the chart.
    d->onTechsReply(techsReply({{1, {{4, {14, 3}}}}, {2, {{4, {1, 9}}, {5, {2, 4}}}}}), QString());
    // The second reply replaces the statistics as a whole. Game 1 now has 14 shots and no
    // possession, so its earlier 55% must turn into a dash.
    QCOMPARE(table->item(0, 9)->text(), QStringLiteral("14/-"));
    QCOMPARE(table->item(1, 9)->text(), QStringLiteral("9/4"));
    QCOMPARE(table->item(0, 11)->text(), QStringLiteral("—"));
    QCOMPARE(chart->techs, d->techs);

    // A theme switch shows at the next update.
    setCurrentTheme(QStringLiteral("dark"));
    // Any filter click will do here; it causes the update that reads the new theme.
    click(*d, QStringLiteral("主场"));
    QCOMPARE(table->item(0, 5)->foreground().color(), currentTheme().red);
    QVERIFY(pill(*d, QStringLiteral("主场"))->styleSheet().contains(currentTheme().accent.name()));
    QCOMPARE(d->table, table);
    QCOMPARE(d->chart, chart);
    QCOMPARE(d->summary, summary);
}

void TestTeamHistoryDialog::indicatorPills()
{
    auto d = offline();
    // Reads the kinds the chart was really given, not the dialog's selection, so the way between
    // the two is tested as well.
    auto kinds = [&] {
        QList<int> out;
        for (const TechStat& s : d->chart->stats)
            out << s.kind;
        return out;
    };
    QCOMPARE(kinds(), (QList<int>{4, 5, 6, 11}));
    click(*d, QStringLiteral("射门"));
    QCOMPARE(kinds(), (QList<int>{5, 6, 11}));
    QVERIFY(!pill(*d, QStringLiteral("射门"))->isChecked());

    // Writing the field alone changes nothing on screen, so the content is rebuilt by hand and the
    // old pills are flushed before the next lookup.
    d->selectedKinds = {11};
    d->rebuild();
    flushDeletes();
    // The only selected indicator stays selected.
    click(*d, QStringLiteral("控球率"));
    // Pressing a checkable button unchecks it first, so refusing the change also means setting the
    // pill back to checked.
    QCOMPARE(d->selectedKinds, QSet<int>{11});
    QVERIFY(pill(*d, QStringLiteral("控球率"))->isChecked());
    // Kind 23 is added before kind 4, so the order of the clicks differs from the expected one and
    // cannot pass by chance.
    click(*d, QStringLiteral("界外球"));
    click(*d, QStringLiteral("射门"));
    QCOMPARE(kinds(), (QList<int>{4, 11, 23})); // catalogue order
    QCOMPARE(d->chartStats().size(), 3);

    // Rebuilds leave nothing of earlier content behind: 7 filter and 11 indicator pills.
    QCOMPARE(d->content->findChildren<QPushButton*>().size(), 18);
    QCOMPARE(d->content->findChildren<TechChart*>().size(), 1);
    QCOMPARE(d->content->findChildren<QTableWidget*>().size(), 1);
}

void TestTeamHistoryDialog::stylePill_data()
{
    QTest::addColumn<QString>("theme");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<QString>("style");
    // The places are background, text and border. Only the first two depend on the pressed state;
    // the border depends on the theme alone.
    const QString form = QStringLiteral("QPushButton{background:%1;color:%2;border:1px solid %3;border-radius:11px;"
                                        "padding:2px 12px;}QPushButton:pressed{opacity:0.8;}");
    QTest::newRow("light, on") << "light" << true << form.arg("#1e9bdb", "#ffffff", "#c3ccd6");
    QTest::newRow("light, off") << "light" << false << form.arg("#ffffff", "#1f2933", "#c3ccd6");
    QTest::newRow("dark, on") << "dark" << true << form.arg("#3db6f0", "#ffffff", "#414b59");
    QTest::newRow("dark, off") << "dark" << false << form.arg("#1c2027", "#e6eaf0", "#414b59");
}

void TestTeamHistoryDialog::stylePill()
{
    QFETCH(QString, theme);
    QFETCH(bool, checked);
    QFETCH(QString, style);
    setCurrentTheme(theme);
    QList<bool> seen;
    // The button starts in the opposite state, so that one click ends in the state under test. It
    // has no parent, so the unique_ptr owns it.
    std::unique_ptr<QPushButton> b(TeamHistoryDialog::pillButton(QStringLiteral("x"), !checked,
                                                                 [&](bool on) { seen << on; }));
    QVERIFY(b->isCheckable());
    b->click();
    // Exactly one call, with the new state and not the old one.
    QCOMPARE(seen, QList<bool>{checked});
    // Restyled after the toggle, from the theme in force.
    QCOMPARE(b->styleSheet(), style);

    std::unique_ptr<QLabel> label(TeamHistoryDialog::makeLabel(QStringLiteral("<i>x</i>"), 12.5, true));
    // The half point has to survive, which an integer font size would lose.
    QCOMPARE(label->font().pointSizeF(), 12.5);
    QCOMPARE(label->font().weight(), QFont::Bold);
    // With plain text the tags in the label are shown as characters instead of being turned into
    // italics.
    QCOMPARE(label->textFormat(), Qt::PlainText);
    QCOMPARE(TeamHistoryDialog::makeLabel(QString(), 10, false)->font().weight(), QFont::Normal);
}

void TestTeamHistoryDialog::progress()
{
    const QString text = QStringLiteral("技术数据补全中 3/30（第一次打开要等半分钟左右，之后会直接显示）");
    auto d = offline();
    QVERIFY(!labelTexts(d->content).contains(text));
    // The reply has no techs member: progress counts can come in without any statistics.
    d->onTechsReply(QJsonObject{{QStringLiteral("filling"), true}, {QStringLiteral("have"), 3}, {QStringLiteral("total"), 30}},
                    QString());
    // The progress line comes and goes between replies, so a label already dropped must be gone
    // before the texts are searched.
    flushDeletes();
    QVERIFY(d->filling);
    QVERIFY(labelTexts(d->content).contains(text));
    QVERIFY(labelTexts(d->content).contains(QStringLiteral("技术指标走势（综合）")));
    // No total yet: no progress line.
    d->onTechsReply(QJsonObject{{QStringLiteral("filling"), true}, {QStringLiteral("have"), 3}}, QString());
    flushDeletes();
    QVERIFY(labelTexts(d->content).filter(QStringLiteral("补全中")).isEmpty());
    // A failed poll keeps the state, so the polling goes on.
    d->onTechsReply(QJsonObject{{QStringLiteral("filling"), true}, {QStringLiteral("have"), 3}, {QStringLiteral("total"), 30}},
                    QString());
    d->onTechsReply(std::nullopt, QStringLiteral("等待服务器超过 30 秒"));
    flushDeletes();
    QVERIFY(d->filling);
    QVERIFY(labelTexts(d->content).contains(text));
    // A failed techs poll leaves the status text empty, unlike a failed form reply, whose text is
    // shown.
    QCOMPARE(d->statusLabel->text(), QString());
    d->onTechsReply(QJsonObject{{QStringLiteral("filling"), false}, {QStringLiteral("have"), 30}, {QStringLiteral("total"), 30}},
                    QString());
    flushDeletes();
    QVERIFY(!d->filling);
    QVERIFY(labelTexts(d->content).filter(QStringLiteral("补全中")).isEmpty());
}

void TestTeamHistoryDialog::replies()
{
    // Mistyped members read as their defaults.
    auto d = offline();
    // 7.5 is a JSON number but not an integer, so the id falls back to 0, and a string in place of
    // the list gives no games.
    d->onFormReply(QJsonObject{{QStringLiteral("team"), 7.5}, {QStringLiteral("games"), QStringLiteral("x")}}, QString());
    QCOMPARE(d->teamId, 0);
    QVERIFY(d->games.isEmpty());
    d->onFormReply(form({game(1)}, QStringLiteral("7")), QString());
    QCOMPARE(d->teamId, 0);
    // The bad team id does not spoil the rest: the game in the same reply is still taken.
    QCOMPARE(d->games.size(), 1);
    d->onTechsReply(QJsonObject{{QStringLiteral("filling"), 1}, {QStringLiteral("have"), 2.5}, {QStringLiteral("total"), "30"}},
                    QString());
    // The number 1 is not a JSON boolean and does not count as true.
    QVERIFY(!d->filling);
    QCOMPARE(d->have, 0);
    QCOMPARE(d->total, 0);
    // A new form reply replaces the games and clears a failure text.
    d->onFormReply(std::nullopt, QStringLiteral("服务器返回 502"));
    QCOMPARE(d->statusLabel->text(), QStringLiteral("服务器返回 502"));
    // A failure only sets the text; the games already loaded stay on view.
    QCOMPARE(d->games.size(), 1);
    d->onFormReply(form({game(2), game(3)}), QString());
    QCOMPARE(d->statusLabel->text(), QString());
    QCOMPARE(shownMids(*d), (QList<int>{2, 3}));
}

void TestTeamHistoryDialog::fromTheServer()
{
    const QString match = serverMatch(0);
    QVERIFY(!match.isEmpty());
    // With fill set to 0 the first techs reply is already complete, so the exact count of two
    // requests below is not disturbed by polling.
    QVERIFY(m_control->post(QStringLiteral("/_control/teams"), {{QStringLiteral("fill"), 0}}).value(QStringLiteral("ok")).toBool());
    auto d = online(match, QStringLiteral("a"));
    QCOMPARE(d->windowTitle(), awayTeam(match) + QStringLiteral("  历史赛程"));
    // The statistics arrive last, so once they are there the form reply has been handled too.
    QTRY_VERIFY_WITH_TIMEOUT(!d->techs.isEmpty(), 10000);

    // The form first, then the statistics, each with the encoded match.
    const QJsonArray requests = m_control->requests();
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests.at(0)[QStringLiteral("url")].toString(), teamFormPath(match, QStringLiteral("a")));
    QVERIFY(requests.at(0)[QStringLiteral("url")].toString().contains(QStringLiteral("%20v%20")));
    QCOMPARE(requests.at(1)[QStringLiteral("url")].toString(), teamTechsPath(match, QStringLiteral("a")));
    QCOMPARE(requests.at(1)[QStringLiteral("headers")][QStringLiteral("authorization")].toString(),
             QStringLiteral("Bearer ") + m_session->token);

    // The away team's games, every one with the team on one side.
    QVERIFY(d->games.size() > 30);
    QVERIFY(d->teamId != 0);
    for (const TeamGame& g : d->games) {
        QVERIFY(g.hid == d->teamId || g.aid == d->teamId);
        // The viewed team's name is read from whichever side has its id and must match the name in
        // the match id.
        QCOMPARE(g.hid == d->teamId ? g.home : g.away, awayTeam(match));
    }
    QVERIFY(!d->filling);
    QCOMPARE(d->have, 30);
    QCOMPARE(d->table->rowCount(), 20);
    QCOMPARE(d->chart->games.size(), d->games.size());
    // A single game may lack statistics, so a value in one of the first two rows is enough.
    QVERIFY(d->table->item(0, 9)->text() != QStringLiteral("—") || d->table->item(1, 9)->text() != QStringLiteral("—"));
}

void TestTeamHistoryDialog::pollsWhileFilling()
{
    const QString match = serverMatch(1);
    const QString techsPath = QStringLiteral("/api/team/techs");
    // With fill set to 3, three replies still report filling and the fourth is complete, which is
    // where the minimum of four requests below comes from.
    QVERIFY(m_control->post(QStringLiteral("/_control/teams"), {{QStringLiteral("fill"), 3}}).value(QStringLiteral("ok")).toBool());
    auto d = online(match, QStringLiteral("h"));
    // At the normal 4 seconds, three further polls would take 12 seconds and outlast the 10 second
    // wait.
    d->pollTimer->setInterval(150);
    QList<int> progress;
    QObject probe;
    QTimer watch;
    connect(&watch, &QTimer::timeout, &probe, [&] {
        // Looks far more often than the dialog polls and records a count only when it changes, so
        // each step appears once.
        if (d->filling && (progress.isEmpty() || progress.last() != d->have))
            progress << d->have;
    });
    watch.start(10);
    // The total must be above zero because have and total are both 0 before the first reply and
    // would already count as equal.
    QTRY_VERIFY_WITH_TIMEOUT(!d->games.isEmpty() && !d->filling && d->have == d->total && d->total > 0, 10000);
    watch.stop();
    // Replies said filling with a growing share (7, 15 and 22 of 30; one may
    // pass unseen between two looks), then that it is done.
    QVERIFY(!progress.isEmpty());
    // The share may stand still but never go back.
    QVERIFY(std::is_sorted(progress.cbegin(), progress.cend()));
    for (int have : progress)
        QVERIFY2(have == 7 || have == 15 || have == 22, qPrintable(QString::number(have)));
    const qsizetype asked = m_control->requestsTo(techsPath).size();
    QVERIFY(asked >= 4);
    // Once done, the timer keeps running but asks nothing.
    QTest::qWait(700);
    // The wait covers more than four poll intervals, enough for a stray request to show up.
    QVERIFY(d->pollTimer->isActive());
    QCOMPARE(m_control->requestsTo(techsPath).size(), asked);
    // Polling repeats only the techs request; the list of games is fetched once.
    QCOMPARE(m_control->requestsTo(QStringLiteral("/api/team/form")).size(), 1);
}

void TestTeamHistoryDialog::failedForm()
{
    // Forced for one request only, so the second dialog below gets the server's real answer.
    QVERIFY(m_control->force({{QStringLiteral("path"), QStringLiteral("/api/team/form")}, {QStringLiteral("status"), 503},
                              {QStringLiteral("json"), QJsonObject{{QStringLiteral("error"), QStringLiteral("<b>维护中</b>")}}},
                              {QStringLiteral("count"), 1}}));
    auto d = online(serverMatch(0), QStringLiteral("h"));
    QTRY_COMPARE_WITH_TIMEOUT(d->statusLabel->text(), QStringLiteral("<b>维护中</b>"), 10000);
    // The error text comes from the reply body, so it is shown as plain text and its tags stay
    // visible.
    QCOMPARE(d->statusLabel->textFormat(), Qt::PlainText);
    QCOMPARE(d->statusLabel->styleSheet(), QStringLiteral("color:%1;").arg(currentTheme().red.name()));
    QVERIFY(d->games.isEmpty());
    // Leaves time for a request that must not come: statistics are asked for only after the form
    // has succeeded.
    QTest::qWait(200);
    QVERIFY(m_control->requestsTo(QStringLiteral("/api/team/techs")).isEmpty());

    // A match the server does not have: its own error text.
    auto unknown = online(QStringLiteral("01-01 Nobody v Nothing"), QStringLiteral("h"));
    QTRY_COMPARE_WITH_TIMEOUT(unknown->statusLabel->text(), QStringLiteral("没有这场比赛"), 10000);
}

void TestTeamHistoryDialog::withoutSession()
{
    auto none = offline();
    // The second way to have no session: a callable provider that returns null.
    TeamHistoryDialog loggedOut([]() -> Session* { return nullptr; }, &m_store, kMatch, QStringLiteral("h"));
    // Set by hand so that the timer ticks have a reason to ask. At 20 ms several ticks fall within
    // the wait, and each has to stop at the missing session.
    none->filling = true;
    none->pollTimer->setInterval(20);
    QTest::qWait(150);
    QVERIFY(m_control->requests().isEmpty());
    QCOMPARE(none->statusLabel->text(), QString());
    QCOMPARE(loggedOut.statusLabel->text(), QString());
    // The widgets are built even when there is nobody logged in.
    QVERIFY(loggedOut.table);
}

void TestTeamHistoryDialog::closedWhileLoading()
{
    // The delay keeps the reply outstanding long enough for the dialog to be destroyed before it
    // arrives.
    QVERIFY(m_control->force({{QStringLiteral("path"), QStringLiteral("/api/team/form")}, {QStringLiteral("delayMs"), 200},
                              {QStringLiteral("count"), 1}}));
    auto d = online(serverMatch(0), QStringLiteral("h"));
    // Waits until the server has seen the request; closing earlier might test a dialog that had
    // asked for nothing.
    QTRY_COMPARE_WITH_TIMEOUT(m_control->requests().size(), 1, 10000);
    d.reset();
    // Outlasts the 200 ms delay, so the reply comes in after its dialog is gone and must neither
    // touch it nor start the techs request.
    QTest::qWait(500);
    // The late reply asked for nothing more.
    QCOMPARE(m_control->requests().size(), 1);
}

void TestTeamHistoryDialog::serverCoding()
{
    // What the local server sends follows the client's coding: results by
    // sign for the viewed team, -2 for no handicap or total line.
    for (int i = 0; i < 4; ++i) {
        const QString match = serverMatch(i);
        // Both sides are asked for, because res, pan and the sign of the handicap depend on whose
        // view is taken.
        for (const QString& side : {QStringLiteral("h"), QStringLiteral("a")}) {
            std::optional<QJsonObject> form;
            // A failed request becomes an empty object, which ends the wait at once; the checks on
            // the collected values then fail because there are no games.
            m_session->getJson(teamFormPath(match, side), 30,
                               [&](std::optional<QJsonObject> r, const QString&) { form = r.value_or(QJsonObject()); });
            QTRY_VERIFY_WITH_TIMEOUT(form.has_value(), 10000);
            const int team = form->value(QStringLiteral("team")).toInt();
            QSet<int> pans, ous;
            for (const QJsonValue& v : form->value(QStringLiteral("games")).toArray()) {
                // Uses the client's own parser, so the test covers the member names and the
                // defaults along with the values.
                const TeamGame g = TeamGame::fromJson(v.toObject());
                const bool home = g.hid == team;
                QVERIFY(home || g.aid == team);
                // Goals for minus goals against from the viewed team's side: a 1-2 seen by the
                // away team is +1.
                const int margin = home ? g.hg - g.ag : g.ag - g.hg;
                QCOMPARE(g.res, sign(margin));
                QCOMPARE(g.pan == -2, !g.hh);
                if (g.hh) {
                    // The line is stored from the home side, so it changes sign for the away team.
                    // With hcp 1, a home win by one gives 1 - 1 = 0, a push, and the away team's
                    // -1 - (-1) is a push too.
                    const double own = home ? g.hcp : -g.hcp;
                    // The difference can be a fraction such as 0.5, which sign() would cut to 0,
                    // so the sign is copied onto 1.0, or onto 0.0 for a push.
                    QCOMPARE(double(g.pan), std::copysign(margin - own == 0 ? 0.0 : 1.0, margin - own));
                }
                QVERIFY(g.ou >= -2 && g.ou <= 1);
                QVERIFY(g.mid > 0);
                // A negative half-time score means unknown, and the two halves must be known or
                // unknown together.
                QVERIFY((g.hth < 0) == (g.hta < 0));
                QVERIFY(g.hth <= g.hg && g.hta <= g.ag);
                pans << g.pan;
                ous << g.ou;
            }
            // Shows that the covered, lost and missing cases really occurred; otherwise the checks
            // in the loop could pass for want of data.
            QVERIFY(pans.contains(1) && pans.contains(-1) && pans.contains(-2));
            QVERIFY(ous.contains(1) && ous.contains(-1));
        }
    }
}

// Supplies main() with the application object the widgets need. The moc output is included after
// it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestTeamHistoryDialog)
#include "tst_teamhistorydialog.moc"
