/*
 * Checks the match card and its popup against hand-made data: a test fills a MarketStore, builds a
 * MatchCard from it and reads the result back out of the widget tree. The functions for texts,
 * share bars and screen position are called directly, with rows of input and expected output. The
 * helpers in the unnamed namespace find labels and bars by their place in the layouts, so they
 * have to change together with the card. To refresh a card that exists, a test changes the store
 * first and then calls rebuild or showFor again.
 */
#include "market/marketstore.h"
#include "ui/common/theme.h"
#include "ui/match/matchcard.h"
#include "ui/match/matchcardpopup.h"

#include <QApplication>
#include <QBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QTest>
#include <QWindow>

#include <cmath>

using namespace lumo;

namespace {

// Both team names are cut out of the id: header() expects "Alder" and "Brook" from this one. The
// same string is the key for events, techs and liveStates in the store, so a test has to insert
// under exactly the id it gives the card.
const QString kMatch = QStringLiteral("05-01 Alder v Brook");

// Fields are set by name, so the argument order here does not depend on how MatchEvent declares
// them.
MatchEvent matchEvent(int side, int kind, int minute, int extra, const QString& text)
{
    MatchEvent e;
    e.side = side;
    e.kind = kind;
    e.minute = minute;
    e.extra = extra;
    e.text = text;
    return e;
}

// Collects labels at any depth below root, but not root itself. header() compares the whole list,
// so the order in which the labels sit under their parent matters as well as their texts.
QStringList labelTexts(const QWidget* root)
{
    QStringList out;
    for (const QLabel* l : root->findChildren<QLabel*>())
        out << l->text();
    return out;
}

// The rows of the statistics section: name -> (home text, away text).
QMap<QString, QPair<QString, QString>> statRows(const MatchCard& card)
{
    // A name without a row gets no entry, which is how statistics() tells that a pair was dropped.
    QMap<QString, QPair<QString, QString>> out;
    for (const QString& name : statNames) {
        for (const QLabel* l : card.body->findChildren<QLabel*>()) {
            if (l->text() != name)
                continue;
            // From the name label this goes up to the row widget and takes the first item of its
            // layout, the line of texts. Item 0 of that line is the home value and item 2 the away
            // value; a new item in the line would shift these indexes.
            const auto* line = qobject_cast<QHBoxLayout*>(l->parentWidget()->layout()->itemAt(0)->layout());
            out.insert(name, {qobject_cast<QLabel*>(line->itemAt(0)->widget())->text(),
                              qobject_cast<QLabel*>(line->itemAt(2)->widget())->text()});
        }
    }
    return out;
}

// The stretches of the two share bars of a statistic row.
QPair<int, int> barStretches(QWidget* row)
{
    // Item 0 of the row is the line of texts that statRows() reads; item 1 is the bar, a widget
    // with a horizontal layout of its own.
    auto* bar = row->layout()->itemAt(1)->widget();
    auto* layout = qobject_cast<QHBoxLayout*>(bar->layout());
    return {layout->stretch(0), layout->stretch(1)};
}

} // namespace

// QtTest runs each private slot as a test, apart from init() and the slots ending in _data, which
// supply the rows for the test of the same name. A new test has to be declared in this section to
// be run.
class TestMatchCard : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();

    void substitution_data();
    void substitution();
    void statTexts_data();
    void statTexts();
    void shareBars_data();
    void shareBars();
    void header_data();
    void header();
    void events();
    void statistics_data();
    void statistics();
    void feedTextsStayPlain();
    void rebuildReplacesContent();

    void placement_data();
    void placement();
    void popupReusesCard();
    void popupNeverActivates();
};

// QtTest calls this before every test function, and again for each data row, so a theme set by one
// test cannot carry over into the next.
void TestMatchCard::init()
{
    setCurrentTheme(QStringLiteral("light"));
}

// The several ways of writing a substitution have to end in one form, the player coming on with an
// up arrow and the player going off with a down arrow. If no second name is found, only the first
// is shown, without arrows. Brackets that hold no known keyword are not taken for a substitution
// and stay as they are.
void TestMatchCard::substitution_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    const QString both = QStringLiteral("甲 ↑ 乙 ↓");
    QTest::newRow("arrows, no spaces") << QStringLiteral("甲↑乙↓") << both;
    QTest::newRow("arrows, spaces") << QStringLiteral("  甲 ↑ 乙 ↓ ") << both;
    QTest::newRow("several down arrows") << QStringLiteral("甲↑↓乙↓") << both;
    QTest::newRow("full-width brackets, 换下 and colon") << QStringLiteral("甲（换下：乙）") << both;
    QTest::newRow("ASCII brackets, 下场") << QStringLiteral("甲 (下场 乙)") << both;
    QTest::newRow("被换 with ASCII colon") << QStringLiteral("甲（被换:乙） ") << both;
    QTest::newRow("arrow without off") << QStringLiteral("甲↑") << QStringLiteral("甲");
    QTest::newRow("lone name") << QStringLiteral("甲") << QStringLiteral("甲");
    QTest::newRow("bracket without keyword") << QStringLiteral("甲（乙）") << QStringLiteral("甲（乙）");
    QTest::newRow("empty brackets") << QStringLiteral("甲（换下）") << QStringLiteral("甲");
}

void TestMatchCard::substitution()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(substitutionText(text), shown);
}

void TestMatchCard::statTexts_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("percent");
    QTest::addColumn<QString>("text");
    QTest::newRow("possession") << 55.4 << true << QStringLiteral("55%");
    QTest::newRow("possession rounds up") << 44.6 << true << QStringLiteral("45%");
    QTest::newRow("half away from zero") << 2.5 << false << QStringLiteral("3");
    QTest::newRow("negative half") << -2.5 << false << QStringLiteral("-3");
    QTest::newRow("NaN") << std::nan("") << false << QStringLiteral("0");
    QTest::newRow("absurd") << 1e300 << false << QString::number(std::numeric_limits<int>::max());
}

void TestMatchCard::statTexts()
{
    QFETCH(double, value);
    QFETCH(bool, percent);
    QFETCH(QString, text);
    QCOMPARE(statText(value, percent), text);
}

// The two stretches add up to 1000. With 55.4 and 44.6 the home share is 55.4 / 100, giving 554
// and 446. A side with nothing still gets 1 rather than 0, and two zeros, which would mean
// dividing by zero, give equal halves.
void TestMatchCard::shareBars_data()
{
    QTest::addColumn<double>("home");
    QTest::addColumn<double>("away");
    QTest::addColumn<int>("homeStretch");
    QTest::addColumn<int>("awayStretch");
    QTest::newRow("nothing yet: equal halves") << 0.0 << 0.0 << 500 << 500;
    QTest::newRow("all home") << 3.0 << 0.0 << 999 << 1;
    QTest::newRow("all away") << 0.0 << 7.0 << 1 << 999;
    QTest::newRow("possession") << 55.4 << 44.6 << 554 << 446;
}

void TestMatchCard::shareBars()
{
    QFETCH(double, home);
    QFETCH(double, away);
    QFETCH(int, homeStretch);
    QFETCH(int, awayStretch);
    // The row is created without a parent, so the test owns it and the smart pointer deletes it,
    // also when the comparison fails and returns early.
    std::unique_ptr<QWidget> row(statRow(QStringLiteral("射门"), home, away, false));
    QCOMPARE(barStretches(row.get()), qMakePair(homeStretch, awayStretch));
}

void TestMatchCard::header_data()
{
    QTest::addColumn<QString>("match");
    QTest::addColumn<bool>("live");
    QTest::addColumn<QList<double>>("numbers");
    QTest::addColumn<QStringList>("texts"); // home, score, away

    // Only the first two numbers make the score: the third, 3, appears nowhere in the expected
    // texts. A missing second number counts as 0, as the next row shows.
    QTest::newRow("score") << kMatch << true << QList<double>{2, 1, 3}
                           << QStringList{QStringLiteral("Alder"), QStringLiteral("2 - 1"), QStringLiteral("Brook")};
    QTest::newRow("one number") << kMatch << true << QList<double>{2}
                                << QStringList{QStringLiteral("Alder"), QStringLiteral("2 - 0"), QStringLiteral("Brook")};
    QTest::newRow("halves away from zero") << kMatch << true << QList<double>{0.5, 1.4}
                                           << QStringList{QStringLiteral("Alder"), QStringLiteral("1 - 1"), QStringLiteral("Brook")};
    // Without a live state the score label is still there but empty, so the list keeps its three
    // entries.
    QTest::newRow("no live numbers") << kMatch << false << QList<double>{}
                                     << QStringList{QStringLiteral("Alder"), QString(), QStringLiteral("Brook")};
    // An id that cannot be split is shown whole in the home place, and the away label stays empty.
    QTest::newRow("odd match id") << QStringLiteral("Alder-Brook") << false << QList<double>{}
                                  << QStringList{QStringLiteral("Alder-Brook"), QString(), QString()};
}

void TestMatchCard::header()
{
    QFETCH(QString, match);
    QFETCH(bool, live);
    QFETCH(QList<double>, numbers);
    QFETCH(QStringList, texts);
    MarketStore store;
    // The entry is left out altogether when live is false, which is a different case from a live
    // state with an empty list of numbers.
    if (live)
        store.liveStates.insert(match, LiveState{30, numbers, 1});
    MatchCard card(match, &store);
    const QWidget* band = card.body->layout()->itemAt(0)->widget();
    QCOMPARE(labelTexts(band), texts);
    // The names are elided to 140 px.
    store.liveStates.clear();
    // Sixty wide letters are far more than the limit allows, so the name has to be cut whatever
    // font the test machine uses. The checks therefore ask for the ellipsis and a shorter text,
    // not for an exact string.
    const QString longName = QStringLiteral("05-01 %1 v B").arg(QString(60, QLatin1Char('W')));
    MatchCard wide(longName, &store);
    const QString shown = labelTexts(wide.body->layout()->itemAt(0)->widget()).first();
    QVERIFY(shown.endsWith(QChar(0x2026)));
    QVERIFY(shown.size() < 60);
}

void TestMatchCard::events()
{
    MarketStore store;
    MatchCard empty(kMatch, &store);
    QVERIFY(labelTexts(empty.body).contains(QStringLiteral("暂无事件")));

    // Each event covers one case: a plain one, added time with kind 7, kind 8, a substitution of
    // kind 11, and a side of 5. That last one is expected in the away half, so a side that is
    // neither 0 nor 1 still gets a row.
    store.events.insert(kMatch, {matchEvent(0, 1, 12, 0, QStringLiteral("甲")), matchEvent(1, 7, 45, 2, QStringLiteral("乙")),
                                 matchEvent(1, 8, 60, 0, QStringLiteral("丙")), matchEvent(0, 11, 70, 0, QStringLiteral("丁↑戊↓")),
                                 matchEvent(5, 3, 80, 0, QStringLiteral("己"))});
    MatchCard card(kMatch, &store);
    QVBoxLayout* rows = qobject_cast<QVBoxLayout*>(card.body->layout());
    QCOMPARE(rows->count(), 1 + 5); // header band and one row per event, nothing else
    struct Expected
    {
        QString minute;
        bool home;
        QString text;
    };
    // The extra minutes follow the apostrophe, so 45 and 2 give 45'+2, and an extra of 0 adds
    // nothing. Kinds 7 and 8 put a note in brackets after the name, and kind 11 is shown in the
    // same form as substitutionText() gives.
    const QList<Expected> expected = {{QStringLiteral("12'"), true, QStringLiteral("甲")},
                                      {QStringLiteral("45'+2"), false, QStringLiteral("乙（点球）")},
                                      {QStringLiteral("60'"), false, QStringLiteral("丙（乌龙）")},
                                      {QStringLiteral("70'"), true, QStringLiteral("丁 ↑ 戊 ↓")},
                                      {QStringLiteral("80'"), false, QStringLiteral("己")}};
    for (int i = 0; i < expected.size(); ++i) {
        QWidget* row = rows->itemAt(1 + i)->widget();
        auto* layout = row->layout();
        QCOMPARE(layout->count(), 4); // minute, home half, divider, away half
        QCOMPARE(qobject_cast<QLabel*>(layout->itemAt(0)->widget())->text(), expected.at(i).minute);
        QWidget* homeHalf = layout->itemAt(1)->widget();
        QWidget* awayHalf = layout->itemAt(3)->widget();
        QWidget* side = expected.at(i).home ? homeHalf : awayHalf;
        QWidget* other = expected.at(i).home ? awayHalf : homeHalf;
        QVERIFY(labelTexts(side).contains(expected.at(i).text));
        QCOMPARE(side->findChildren<QLabel*>().size(), 2); // icon and text
        QVERIFY(other->findChildren<QLabel*>().isEmpty());
        // The icon sits on the outer side: first at home, last away.
        QLayout* half = side->layout();
        QLayoutItem* iconItem = expected.at(i).home ? half->itemAt(0) : half->itemAt(half->count() - 1);
        // A layout item can also be a spacer, whose widget() is null, so this is checked before
        // the next line reads the text.
        QVERIFY(qobject_cast<QLabel*>(iconItem->widget()));
        QVERIFY(qobject_cast<QLabel*>(iconItem->widget())->text() != expected.at(i).text);
    }
}

// The numbers are taken in pairs, home then away, and the position of a pair decides its name. In
// the five-number row 55.4 and 44.6 are the first pair, 30 and 20 the second, and the 9 left over
// is ignored.
void TestMatchCard::statistics_data()
{
    QTest::addColumn<QList<double>>("techs");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("none") << QList<double>{} << QStringList{};
    QTest::newRow("five numbers: two pairs") << QList<double>{55.4, 44.6, 30, 20, 9}
                                             << QStringList{QStringLiteral("控球"), QStringLiteral("进攻")};
    // The pair -1 and 12 is dropped as a whole, but 5 and 3 keep the third name. Names go by
    // position in the list, not by the count of rows already shown.
    QTest::newRow("a negative side drops its pair only")
        << QList<double>{60, 40, -1, 12, 5, 3} << QStringList{QStringLiteral("控球"), QStringLiteral("危险进攻")};
    // Twenty-six numbers make thirteen pairs, starting at 0 so that none is negative. The expected
    // result is every name in statNames and nothing more.
    QList<double> all;
    for (int i = 0; i < 26; ++i)
        all << i;
    QTest::newRow("beyond twelve pairs") << all << statNames;
}

void TestMatchCard::statistics()
{
    QFETCH(QList<double>, techs);
    QFETCH(QStringList, names);
    MarketStore store;
    if (!techs.isEmpty())
        store.techs.insert(kMatch, techs);
    MatchCard card(kMatch, &store);
    // The section title has to come and go with the rows: with no statistics there is no empty
    // heading.
    QCOMPARE(labelTexts(card.body).contains(QStringLiteral("技术统计")), !names.isEmpty());
    const auto rows = statRows(card);
    QStringList shown;
    // The map is sorted by its keys, so the names are gathered in the order of statNames, which is
    // the order the data rows use.
    for (const QString& n : statNames) {
        if (rows.contains(n))
            shown << n;
    }
    QCOMPARE(shown, names);
    // value(0) gives an empty string for an empty list, so the row without statistics passes
    // through here without an index error.
    if (names.value(0) == QStringLiteral("控球"))
        QVERIFY(rows.value(QStringLiteral("控球")).first.endsWith(QLatin1Char('%')));
    // The size check picks the row with the negative number, the only one of six values. The list
    // of 26 has this name too, but with other numbers.
    if (names.contains(QStringLiteral("危险进攻")) && techs.size() == 6)
        QCOMPARE(rows.value(QStringLiteral("危险进攻")), qMakePair(QStringLiteral("5"), QStringLiteral("3")));
}

// A QLabel guesses by default whether its text is rich text, so a name with tags in it would be
// rendered as markup. Match id, event and statistics are all filled, so that labels from each
// section of the card are checked.
void TestMatchCard::feedTextsStayPlain()
{
    MarketStore store;
    const QString match = QStringLiteral("05-01 <b>Alder</b> v <i>B</i>");
    store.events.insert(match, {matchEvent(0, 1, 12, 0, QStringLiteral("<img src=x>甲"))});
    store.techs.insert(match, {1, 2});
    MatchCard card(match, &store);
    const QList<QLabel*> labels = card.findChildren<QLabel*>();
    QVERIFY(!labels.isEmpty());
    for (const QLabel* l : labels)
        QCOMPARE(l->textFormat(), Qt::PlainText);
    QVERIFY(labelTexts(&card).contains(QStringLiteral("<img src=x>甲")));
}

void TestMatchCard::rebuildReplacesContent()
{
    MarketStore store;
    MatchCard card(kMatch, &store);
    // The QPointer turns null when the label is destroyed, which lets the test see that the old
    // content is really gone and not just hidden.
    QPointer<QLabel> none;
    for (QLabel* l : card.body->findChildren<QLabel*>()) {
        if (l->text() == QStringLiteral("暂无事件"))
            none = l;
    }
    QVERIFY(none);
    store.events.insert(kMatch, {matchEvent(0, 1, 5, 0, QStringLiteral("甲"))});
    store.liveStates.insert(kMatch, LiveState{5, {1, 0, 1}, 1});
    card.rebuild();
    // Objects passed to deleteLater() live until their deferred delete event is delivered. No
    // event loop runs inside the test, so these events are sent by hand before the check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!none);
    QCOMPARE(card.body->layout()->count(), 2);
    QVERIFY(labelTexts(card.body).contains(QStringLiteral("1 - 0")));
}

// The card is 380 px wide. It goes 5 px to the right of the cell and 10 px above its top: x = 100
// + 86 + 5 = 191 and y = 300 - 10 = 290. If it does not fit there, it goes to the left of the
// cell, and the result is then kept inside the available area.
void TestMatchCard::placement_data()
{
    QTest::addColumn<QList<QRect>>("screens"); // pairs: geometry, available
    QTest::addColumn<QRect>("anchor");
    QTest::addColumn<QPoint>("corner");

    const QRect full(0, 0, 1920, 1080);
    const QRect avail(0, 0, 1920, 1040); // task bar below
    const QList<QRect> one = {full, avail};
    QTest::newRow("room on the right") << one << QRect(100, 300, 86, 40) << QPoint(191, 290);
    // 1448 + 86 + 5 = 1539, and 1539 + 380 = 1919 still fits into 1920. One pixel further, in the
    // next row, the card changes sides: 1449 - 380 - 6 = 1063.
    QTest::newRow("just enough room") << one << QRect(1448, 300, 86, 40) << QPoint(1539, 290);
    QTest::newRow("one pixel short: left of the cell") << one << QRect(1449, 300, 86, 40) << QPoint(1063, 290);
    // Neither side has room: the right would start at 1905 and the left at 200 - 386 = -186, so x
    // is held 4 px inside the left edge.
    QTest::newRow("left side clamped inside") << one << QRect(200, 300, 1700, 40) << QPoint(4, 290);
    QTest::newRow("near the top") << one << QRect(100, 5, 86, 40) << QPoint(191, 8);
    // 1000 - 10 = 990 is moved up to 919, which is 121 px above the end of the available area at
    // 1040. cardPosition() is not told the height of the card, so this limit does not depend on
    // it.
    QTest::newRow("near the bottom") << one << QRect(100, 1000, 86, 40) << QPoint(191, 919);

    // A second screen to the right, its task bar on top.
    const QList<QRect> two = {full, avail, QRect(1920, 0, 1280, 1024), QRect(1920, 30, 1280, 994)};
    // The middle of this anchor is at y = 29, inside the screen but above its available area,
    // which starts at 30. The screen therefore has to be found by its full geometry, while the
    // card is kept inside the available part: y = 30 + 8 = 38.
    QTest::newRow("second screen") << two << QRect(2000, 10, 86, 40) << QPoint(2091, 38);
    QTest::newRow("second screen, right edge") << two << QRect(3000, 500, 86, 40) << QPoint(2614, 490);
    // The first area in the list serves as the primary one. The left side would be 5000 - 386 =
    // 4614, which is pulled back to 1920 - 380 - 5 = 1535.
    QTest::newRow("centre on no screen: primary") << two << QRect(5000, 500, 86, 40) << QPoint(1535, 490);
    // An empty list must still give a usable corner. The card goes left, 3700 - 386 = 3314, and y
    // is still limited, from 2980 to 2879.
    QTest::newRow("no screens") << QList<QRect>{} << QRect(3700, 2990, 86, 40) << QPoint(3314, 2879);
}

void TestMatchCard::placement()
{
    QFETCH(QList<QRect>, screens);
    QFETCH(QRect, anchor);
    QFETCH(QPoint, corner);
    QList<ScreenArea> areas;
    // The flat list is read two rectangles at a time; an empty list leaves areas empty, as the
    // last data row needs.
    for (int i = 0; i + 1 < screens.size(); i += 2)
        areas.append({screens.at(i), screens.at(i + 1)});
    QCOMPARE(cardPosition(anchor, areas), corner);
}

void TestMatchCard::popupReusesCard()
{
    MarketStore store;
    const QString other = QStringLiteral("05-01 Cedar v Dunmore");
    store.liveStates.insert(kMatch, LiveState{5, {0, 0, 1}, 1});
    MatchCardPopup popup;
    popup.showFor(kMatch, &store, QRect(100, 100, 86, 40));
    QVERIFY(popup.isVisible());
    QCOMPARE(popup.width(), 380);
    QVERIFY(popup.height() > 0 && popup.height() <= 880);
    // The QPointer tells a reused card from a new one: it stays valid as long as the same object
    // lives and turns null when the popup deletes it.
    QPointer<MatchCard> first = popup.card;
    QCOMPARE(popup.matchId, kMatch);

    // The same match: the same card, rebuilt from the store.
    store.liveStates[kMatch].values = {2, 0, 1};
    popup.showFor(kMatch, &store, QRect(100, 100, 86, 40));
    QCOMPARE(popup.card, first.data());
    QVERIFY(labelTexts(popup.card).contains(QStringLiteral("2 - 0")));

    // Another match replaces the card; so does any match after hideCard.
    popup.showFor(other, &store, QRect(100, 100, 86, 40));
    // No events are delivered between showFor() and this check, so the old card has to be gone by
    // the time showFor() returns.
    QVERIFY(!first);
    QCOMPARE(popup.matchId, other);
    first = popup.card;
    popup.hideCard();
    QVERIFY(!popup.isVisible());
    // hideCard() clears the match id, so the next showFor() for the same match counts as a new one
    // and builds a fresh card.
    QVERIFY(popup.matchId.isEmpty());
    popup.showFor(other, &store, QRect(100, 100, 86, 40));
    QVERIFY(!first);

    // Many events: as high as they need, up to 880 px.
    QList<MatchEvent> many;
    for (int i = 0; i < 60; ++i)
        many << matchEvent(i % 2, 1, i, 0, QStringLiteral("球员"));
    // The popup already shows this match, so the next call takes the path that rebuilds the card,
    // and the height has to follow the new content.
    store.events.insert(other, many);
    popup.showFor(other, &store, QRect(100, 100, 86, 40));
    QCOMPARE(popup.height(), 880);
}

void TestMatchCard::popupNeverActivates()
{
    QMainWindow window;
    window.resize(400, 300);
    window.show();
    // The window has to be active before the popup appears; otherwise the last comparison would
    // say nothing about whether the popup took the focus.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    MarketStore store;
    // The window is the parent and deletes the popup. Despite the parent it has to be a top-level
    // window, which the next checks confirm.
    auto* popup = new MatchCardPopup(&window);
    QVERIFY(popup->isWindow());
    QVERIFY(popup->windowFlags().testFlag(Qt::ToolTip));
    QVERIFY(popup->testAttribute(Qt::WA_TransparentForMouseEvents));
    popup->showFor(kMatch, &store, QRect(10, 10, 86, 40));
    QVERIFY(popup->isVisible());
    // Placed against the window, and the window keeps the focus.
    QCOMPARE(popup->windowHandle()->transientParent(), window.windowHandle());
    QCOMPARE(QApplication::activeWindow(), &window);
}

QTEST_MAIN(TestMatchCard)
#include "tst_matchcard.moc"
