// Names from the feed (leagues, teams, scorers, bookmakers) are shown as the
// text they are, wherever they appear: markup in them must neither format
// nor load anything.
#include "market/marketstore.h"
#include "ui/main/alertsound.h"
#include "ui/main/booksdialog.h"
#include "ui/main/goaltoasthost.h"
#include "ui/main/markettablemodel.h"

#include <QLabel>
#include <QLayout>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include "gridfixture.h"

using namespace lumo;
using namespace lumo::test;

namespace {

// The meta quote, the event list and the goal must all use this same key, or the card would not
// find its scorer.
const QString kMatch = QStringLiteral("01-01 Home v Away");

// The label of `root` whose text holds `text`, or null.
QLabel* labelWith(const QWidget* root, const QString& text)
{
    for (QLabel* l : root->findChildren<QLabel*>())
        if (l->text().contains(text))
            return l;
    return nullptr;
}

// The goal card for a goal whose league, teams and scorer are the given
// texts; the card's label that shows `shown` is checked.
void checkCard(const QString& league, const QString& home, const QString& away, const QString& scorer,
               const QString& shown)
{
    QTemporaryDir data;
    qputenv("LUMO_TEST_DATA_DIR", data.path().toUtf8());
    AlertSoundOutput out;
    // Reports ready at once, so the card waits for no real sound, and play makes none.
    out.load = [](const QString&, const QString&, std::function<void()> ready) { ready(); };
    out.play = [](const QString&) {};
    setAlertSoundOutput(out);

    MarketStore store;
    addMeta(store, kMatch, nowMs() / 1000, league);
    store.tab = QStringLiteral("all");
    store.alertCard = true;
    // GoalEvent carries no scorer; the name reaches the card only through the store's events for
    // the match.
    store.events.insert(kMatch, {MatchEvent{0, 1, 12, 0, scorer}});
    QWidget page;
    page.resize(800, 600);
    page.show();
    // The page is the parent and deletes the host. The page is declared after the store, so the
    // host is gone before the store it points to.
    auto* host = new GoalToastHost(&page, &store);
    // The card comes as soon as events are processed and stays for a minute, so it cannot expire
    // during the checks.
    host->setDelays(0, 60000);
    host->onGoal(GoalEvent{kMatch, league, home, away, 0, 1, 0, 12});
    QTRY_VERIFY(labelWith(&page, shown));
    const QLabel* label = labelWith(&page, shown);
    // The default, AutoText, would switch to rich text as soon as a string looks like markup.
    // Holding the right text is therefore not enough; the format must be fixed.
    QCOMPARE(label->textFormat(), Qt::PlainText);
    setAlertSoundOutput({});
}

} // namespace

class TestFeedMarkup : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void shownAsText_data();
    void shownAsText();
};

void TestFeedMarkup::shownAsText_data()
{
    QTest::addColumn<QString>("place");
    QTest::addColumn<QString>("text");

    // The samples cover styling, a local file load, a link and entities. The last has no tag, but
    // decoded it would read A & B <C> and no longer match the feed.
    const QStringList texts{
        QStringLiteral("<b style=\"color:red;font-size:60px\">假消息</b>"),
        QStringLiteral("<img src=\"file:///etc/hostname\">联赛"),
        QStringLiteral("<a href=\"https://example.com\">点我</a>"),
        QStringLiteral("A &amp; B &lt;C&gt;"),
    };
    const QStringList places{"card league", "card home", "card away", "card scorer", "grid league tip",
                             "current book"};
    // Six places with four texts give 24 rows, with names such as "card home 2".
    for (const QString& place : places)
        for (int i = 0; i < texts.size(); ++i)
            QTest::newRow(qPrintable(place + QLatin1Char(' ') + QString::number(i + 1))) << place << texts.at(i);
}

void TestFeedMarkup::shownAsText()
{
    QFETCH(QString, place);
    QFETCH(QString, text);

    // For the card places the text is passed twice, once as the field under test and once as what
    // to look for.
    if (place == QLatin1String("card league"))
        checkCard(text, "Home", "Away", "Smith", text);
    else if (place == QLatin1String("card home"))
        checkCard("英超", text, "Away", "Smith", text);
    else if (place == QLatin1String("card away"))
        checkCard("英超", "Home", text, "Smith", text);
    else if (place == QLatin1String("card scorer"))
        checkCard("英超", "Home", "Away", text, text);
    else if (place == QLatin1String("grid league tip")) {
        MarketStore s;
        addMeta(s, kMatch, nowMs() / 1000, text);
        // The league tip needs a grid row to sit on, so the match gets a quote in the market that
        // is opened.
        addQuote(s, kMatch, "ah", "皇冠", -0.5);
        openView(s, "ah");
        MarketTableModel m(&s);
        m.refresh(nowMs());
        QTRY_COMPARE(m.rowCount(), 1);
        QCOMPARE(shownTip(m.index(0, 1).data(Qt::ToolTipRole).toString()), text);
    } else {
        MarketStore s;
        // The only book is the first row and so the current one, whose key the dialog shows in a
        // label.
        s.allBooks = {text};
        BooksDialog dialog(&s);
        const QLabel* label = labelWith(&dialog, text);
        QVERIFY(label);
        // labelWith also accepts a label that merely contains the text; this demands that nothing
        // is added around it.
        QCOMPARE(label->text(), text);
        QCOMPARE(label->textFormat(), Qt::PlainText);
    }
}

QTEST_MAIN(TestFeedMarkup)
#include "tst_feedmarkup.moc"
