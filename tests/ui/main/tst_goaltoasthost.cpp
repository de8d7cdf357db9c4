/*
 * Sends goals to a GoalToastHost on a real page and checks the sound, the cards, their timing and
 * how they share the page's height. The Fixture sets up a store with one match and swaps the sound
 * output for one that is ready at once and logs what it is asked to play. The sound is played
 * within onGoal, while the card follows after the first delay and goes after the second, so the
 * tests look at plays directly but wait for cards with the event loop running.
 */
#include "market/marketstore.h"
#include "ui/common/theme.h"
#include "ui/main/alertsound.h"
#include "ui/main/goaltoasthost.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include "gridfixture.h"

using namespace lumo;
using namespace lumo::test;

namespace {

const QString match = "01-01 Home v Away";

// Short delays keep the tests quick; the order of events is what counts.
constexpr int showMs = 60;
// Must stay well above 300 ms. In the seven-goal row of stackKeepsTheGridHeight the oldest card
// kept has been up about that long when it is counted: four steps of 90 ms less the 60 ms delay.
constexpr int lifeMs = 400;

// The order of the members matters: page comes after store, so it is destroyed first and takes the
// host, which points to the store, with it.
struct Fixture
{
    QTemporaryDir data;
    MarketStore store;
    QWidget page;
    // Owned by page as its child, so it is not deleted here.
    GoalToastHost* host = nullptr;
    QStringList plays;

    explicit Fixture(bool card = true, bool sound = true)
    {
        qputenv("LUMO_TEST_DATA_DIR", data.path().toUtf8());
        AlertSoundOutput out;
        out.load = [](const QString&, const QString&, std::function<void()> ready) { ready(); };
        // The log entry is the id of the sound, which the tests compare with soundId. The lambda
        // keeps a pointer to this fixture.
        out.play = [this](const QString& id) { plays << id; };
        setAlertSoundOutput(out);

        addMeta(store, match, nowMs() / 1000, "英格兰超级联赛");
        addQuote(store, match, "ah", "皇冠", -0.5);
        store.tab = "all";
        store.alertCard = card;
        store.alertSound = sound;
        store.soundId = "whistle2";
        page.resize(800, 600);
        page.show();
        host = new GoalToastHost(&page, &store);
        host->setDelays(showMs, lifeMs);
    }

    // The output is set globally and its lambda points to this fixture, so it is replaced before
    // plays is destroyed.
    ~Fixture() { setAlertSoundOutput({}); }

    // Side 0 is the home team and 1 the away team; home and away are the score with this goal
    // counted.
    GoalEvent goal(int side, int home, int away, int minute = 23) const
    {
        return GoalEvent{match, "英格兰超级联赛", "Home", "Away", side, home, away, minute};
    }

    // The cards in the page's layout, top to bottom.
    QList<QWidget*> cards() const
    {
        // A spacer item has no widget and is skipped, so the stretch above the cards does not
        // count. Other widgets in the layout do count: a test that adds a grid finds it at index
        // 0.
        QList<QWidget*> out;
        if (QLayout* l = page.layout()) {
            for (int i = 0; i < l->count(); ++i)
                if (QWidget* w = l->itemAt(i)->widget())
                    out << w;
        }
        return out;
    }
};

QStringList labelTexts(const QWidget* card)
{
    QStringList out;
    for (const QLabel* l : card->findChildren<QLabel*>())
        out << l->text();
    return out;
}

QString styleOf(const QWidget* card, const QString& text)
{
    for (const QLabel* l : card->findChildren<QLabel*>())
        if (l->text() == text)
            return l->styleSheet();
    // No label with that text gives an empty style, which fails the comparison in the caller.
    return {};
}

// deleteLater() only posts an event. This delivers the pending ones at once, so a test can count
// what is left without waiting.
void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

class TestGoalToastHost : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void soundAloneWhenCardsAreOff();
    void nothingWhenNotWanted();
    void cardFollowsTheSound();
    void defaultDelay();
    void cardGoesAwayByItself();
    void clickDismissesOnce();
    void pressInsideReleaseOutsideKeepsIt();
    void twoGoalsTwoCardsInOrder();
    void scorerFallsBackToTheTeam();
    void cardIntoExistingLayout();
    void stackKeepsTheGridHeight_data();
    void stackKeepsTheGridHeight();
    void cardStyleStaysOnTheCard();
};

void TestGoalToastHost::soundAloneWhenCardsAreOff()
{
    Fixture f(false, true);
    f.host->onGoal(f.goal(0, 1, 0));
    QCOMPARE(f.plays, QStringList{"whistle2"});
    // Three times the delay, so a card that is merely late would be seen too.
    QTest::qWait(showMs * 3);
    QVERIFY(f.cards().isEmpty());
}

// A hidden league silences both the sound and the card, though both are switched on.
void TestGoalToastHost::nothingWhenNotWanted()
{
    Fixture f;
    f.store.hiddenLeagues.insert("英格兰超级联赛");
    f.host->onGoal(f.goal(0, 1, 0));
    QTest::qWait(showMs * 3);
    QVERIFY(f.plays.isEmpty());
    QVERIFY(f.cards().isEmpty());

    // Card on, sound off: no sound, a card.
    f.store.hiddenLeagues.clear();
    f.store.alertSound = false;
    f.host->onGoal(f.goal(0, 1, 0));
    QTRY_COMPARE(f.cards().size(), 1);
    QVERIFY(f.plays.isEmpty());
}

void TestGoalToastHost::cardFollowsTheSound()
{
    Fixture f;
    f.host->onGoal(f.goal(1, 0, 1, 67));
    QCOMPARE(f.plays.size(), 1);
    // Nothing has processed events since onGoal, so the sound came from the call itself and the
    // card is still to come.
    QVERIFY(f.cards().isEmpty());
    QTRY_COMPARE(f.cards().size(), 1);

    QWidget* card = f.cards().first();
    QVERIFY(card->isVisible());
    QCOMPARE(card->width(), 310);
    const QStringList texts = labelTexts(card);
    QVERIFY(texts.contains("⚽ 进球    英格兰超级联赛"));
    QVERIFY(texts.contains("0 - 1"));
    const Theme& t = currentTheme();
    // The goal is on side 1, so the away team gets the accent colour and bold type and the home
    // team stays plain.
    QCOMPARE(styleOf(card, "Away"),
             QString("color:%1;font-size:14px;font-weight:bold;background:transparent;").arg(t.red.name()));
    QCOMPARE(styleOf(card, "Home"),
             QString("color:%1;font-size:14px;font-weight:normal;background:transparent;").arg(t.text.name()));

    // Stacked at the bottom right: a stretch above, the margins of the page.
    auto* box = qobject_cast<QVBoxLayout*>(f.page.layout());
    QVERIFY(box);
    QVERIFY(box->itemAt(0)->spacerItem());
    QCOMPARE(box->contentsMargins(), QMargins(0, 0, 14, 14));
    QCOMPARE(box->itemAt(1)->alignment(), Qt::AlignRight);
}

void TestGoalToastHost::defaultDelay()
{
    Fixture f;
    f.host->setDelays(1500, 9000);
    f.host->onGoal(f.goal(0, 1, 0));
    // Still nothing at 1350 ms, then a card within another second: this pins the delay of 1500 ms
    // from both sides with some slack.
    QTest::qWait(1350);
    QVERIFY(f.cards().isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(f.cards().size(), 1, 1000);
}

void TestGoalToastHost::cardGoesAwayByItself()
{
    Fixture f;
    f.host->onGoal(f.goal(0, 1, 0));
    QTRY_COMPARE(f.cards().size(), 1);
    // QPointer turns null when the card is deleted, so the wait below proves that it is destroyed
    // and not just hidden.
    QPointer<QWidget> card = f.cards().first();
    QTest::qWait(lifeMs / 2);
    QVERIFY(card);
    QTRY_VERIFY(!card);
    QVERIFY(f.cards().isEmpty());
}

void TestGoalToastHost::clickDismissesOnce()
{
    Fixture f;
    f.host->onGoal(f.goal(0, 1, 0));
    QTRY_COMPARE(f.cards().size(), 1);
    QElapsedTimer firstShown;
    firstShown.start();
    QWidget* card = f.cards().first();
    int destroyed = 0;
    connect(card, &QObject::destroyed, [&destroyed] { ++destroyed; });
    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(20, 20));
    flushDeletes();
    QCOMPARE(destroyed, 1);
    QVERIFY(f.cards().isEmpty());

    // The card's own timer comes later and finds nothing to do.
    QTest::qWait(int(lifeMs + 100 - firstShown.elapsed()));
    flushDeletes();
    QCOMPARE(destroyed, 1);
}

void TestGoalToastHost::pressInsideReleaseOutsideKeepsIt()
{
    Fixture f;
    f.host->onGoal(f.goal(0, 1, 0));
    QTRY_COMPARE(f.cards().size(), 1);
    QPointer<QWidget> card = f.cards().first();
    QTest::mousePress(card, Qt::LeftButton, {}, QPoint(20, 20));
    // Same height but 30 pixels beyond the right edge: a press alone must not dismiss the card.
    QTest::mouseRelease(card, Qt::LeftButton, {}, QPoint(card->width() + 30, 20));
    flushDeletes();
    QVERIFY(card);
    QCOMPARE(f.cards().size(), 1);
}

void TestGoalToastHost::twoGoalsTwoCardsInOrder()
{
    Fixture f;
    f.host->onGoal(f.goal(0, 1, 0, 10));
    // The second goal comes about 20 ms after the first, before the first card is due at 60 ms, so
    // two cards are pending at once and neither may replace the other.
    QTest::qWait(showMs / 3);
    f.host->onGoal(f.goal(1, 1, 1, 11));
    QTRY_COMPARE(f.cards().size(), 2);
    QVERIFY(labelTexts(f.cards().at(0)).contains("1 - 0"));
    QVERIFY(labelTexts(f.cards().at(1)).contains("1 - 1"));
    QCOMPARE(f.plays.size(), 2);
}

void TestGoalToastHost::scorerFallsBackToTheTeam()
{
    Fixture f;
    f.host->onGoal(f.goal(1, 0, 1, 67));
    // The home side has a listed scorer; the away goal has none.
    f.store.events.insert(match, {MatchEvent{0, 1, 12, 0, "Smith(点球)"}});
    f.host->onGoal(f.goal(0, 1, 1, 70));
    QTRY_COMPARE(f.cards().size(), 2);
    QVERIFY(labelTexts(f.cards().at(0)).contains("67'  Away"));
    QVERIFY(labelTexts(f.cards().at(1)).contains("70'  Smith"));
}

// A page that has a layout keeps it: the count of 2 is the grid label and the card, with no
// stretch added as on a bare page.
void TestGoalToastHost::cardIntoExistingLayout()
{
    Fixture f;
    auto* box = new QVBoxLayout(&f.page);
    box->addWidget(new QLabel("grid"));
    f.host->onGoal(f.goal(0, 1, 0));
    QTRY_COMPARE(f.page.layout()->count(), 2);
    QCOMPARE(f.page.layout(), box);
    QCOMPARE(f.cards().size(), 2);
    QCOMPARE(f.cards().at(1)->width(), 310);
}

void TestGoalToastHost::stackKeepsTheGridHeight_data()
{
    QTest::addColumn<int>("pageHeight");
    QTest::addColumn<int>("kept");
    QTest::addColumn<int>("goals");
    QTest::addColumn<int>("cardsLeft");

    QTest::newRow("room for all") << 900 << 200 << 3 << 3;
    QTest::newRow("at most four") << 1400 << 200 << 7 << 4;
    // 420 less the 300 kept for the grid leaves 120 pixels, enough for one card. The next row
    // leaves 20, enough for none.
    QTest::newRow("the grid's height bounds") << 420 << 300 << 5 << 1;
    QTest::newRow("no room at all") << 320 << 300 << 2 << 0;
}

void TestGoalToastHost::stackKeepsTheGridHeight()
{
    QFETCH(int, pageHeight);
    QFETCH(int, kept);
    QFETCH(int, goals);
    QFETCH(int, cardsLeft);

    Fixture f;
    f.page.resize(800, pageHeight);
    auto* box = new QVBoxLayout(&f.page);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    auto* grid = new QWidget;
    // The stretch gives the grid all the height that the cards leave, so its height shows how much
    // they took.
    box->addWidget(grid, 1);
    f.host->setKeeper(grid, kept);
    for (int i = 1; i <= goals; ++i) {
        f.host->onGoal(f.goal(0, i, 0));
        QTest::qWait(showMs + 30); // each card is up before the next goal
    }
    flushDeletes();
    // Lays the page out now, so the heights read below already reflect the removed cards.
    f.page.layout()->activate();

    // Index 0 is the grid.
    const QList<QWidget*> cards = f.cards().mid(1);
    QCOMPARE(cards.size(), qsizetype(cardsLeft));
    QVERIFY2(grid->height() >= kept, qPrintable(QString::number(grid->height())));
    for (int i = 0; i < cards.size(); ++i) {
        // Whole cards, the newest goals, in order.
        QCOMPARE(cards.at(i)->height(), cards.at(i)->sizeHint().height());
        // With 7 goals and 4 cards left, the first card is goal 7 - 4 + 1 = 4, so the cards read 4
        // - 0 to 7 - 0.
        QVERIFY(labelTexts(cards.at(i)).contains(QString("%1 - 0").arg(goals - cardsLeft + 1 + i)));
    }

    // A smaller window retires cards too.
    if (!cards.isEmpty()) {
        // Leaves half a card's height beside the grid, so no card fits and the one widget left is
        // the grid.
        f.page.resize(800, kept + cards.first()->height() / 2);
        QTRY_VERIFY(f.cards().size() == 1);
        QVERIFY(grid->height() >= kept);
    }
}

void TestGoalToastHost::cardStyleStaysOnTheCard()
{
    Fixture f;
    f.host->onGoal(f.goal(0, 1, 0));
    QTRY_COMPARE(f.cards().size(), 1);
    QWidget* card = f.cards().first();
    // The frame is the card's alone: a rule that cascaded would give each
    // label a border of its own, here the footer's left edge.
    QLabel* footer = nullptr;
    for (QLabel* l : card->findChildren<QLabel*>())
        if (l->text() == "23'  Home")
            footer = l;
    QVERIFY(footer);
    const QImage shot = card->grab().toImage();
    // The middle of the label's left edge, where a border of its own would be drawn; the pixel
    // must have the card's background colour instead.
    const QPoint edge(footer->x(), footer->y() + footer->height() / 2);
    QCOMPARE(shot.pixelColor(edge).name(), currentTheme().base.name());
}

QTEST_MAIN(TestGoalToastHost)
#include "tst_goaltoasthost.moc"
