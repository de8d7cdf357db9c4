/*
 * Drives the radar settings dialog and the league picker as a user would, by finding controls
 * through their captions, and then checks what was saved. A rule lives in two places: in the hub's
 * memory, where setRule puts it, and as JSON text in QSettings, where it arrives once a dialog
 * saves. Tests seed the first, press a button, and read the second through reloaded(), while
 * stored() tells whether anything was written at all. Each test starts from cleared settings and a
 * new store and hub. Adding, removing or switching cards rebuilds them, so deferred deletions are
 * delivered before cards are counted.
 */
#include "market/marketstore.h"
#include "radar/radarhub.h"
#include "radar/radarrules.h"
#include "ui/common/theme.h"
#include "ui/radar/radarleaguepickdialog.h"
#include "ui/radar/radarsettingsdialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace lumo;

namespace {

using Map = QVariantMap;
using List = QVariantList;

// Has to match the key the hub writes, such as radar/rt_mis. With a different key the checks that
// nothing was stored would pass without testing anything.
QString settingsKey(const QString& kind)
{
    return QStringLiteral("radar/rt_") + kind;
}

// Asks for the key itself, because a rule read back cannot tell defaults from a rule that was
// never saved. Seeding with setRule does not create the key, so it appears only through a save.
bool stored(const QString& kind)
{
    return QSettings().contains(settingsKey(kind));
}

// The rule as a later run reads it back from the settings.
Map reloaded(const QString& kind)
{
    // Goes through the JSON text and not the hub's memory, so a value that is lost or changes its
    // type in writing shows up here.
    return ruleFromJson(defaultRule(kind), QSettings().value(settingsKey(kind)).toString());
}

// Compares the whole caption, including counters such as （1/10）, and returns the first match or
// null. A caption found therefore also proves the count it shows.
QPushButton* buttonIn(QWidget* root, const QString& text)
{
    for (QPushButton* b : root->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// The dialog opens its warning without blocking: click() has returned by the time this looks for
// the box. Hidden boxes are passed over, so one that was closed earlier does not count.
QMessageBox* warningOf(QWidget* dialog)
{
    for (QMessageBox* box : dialog->findChildren<QMessageBox*>())
        if (box->isVisible())
            return box;
    return nullptr;
}

// The spin box next to a label, wherever the label sits.
QDoubleSpinBox* spinAfter(QWidget* root, const QString& label, int nth = 0)
{
    int seen = 0;
    for (QLabel* l : root->findChildren<QLabel*>()) {
        // seen is raised only for labels with the right text, since the first condition ends the
        // test for the others; nth = 1 thus means the second label with that text.
        if (l->text() != label || seen++ != nth)
            continue;
        // Looks only at widgets sharing the label's direct parent, so a spin box deeper in a
        // nested card is not taken by mistake. If there is none, the search ends in null, as no
        // later label can match nth again.
        for (QDoubleSpinBox* s : l->parentWidget()->findChildren<QDoubleSpinBox*>(Qt::FindDirectChildrenOnly))
            return s;
    }
    return nullptr;
}

// A new group of the kind with some keys replaced, so a test names only what matters to it and the
// remaining values stay the defaults a user would start with.
Map group(const QString& kind, const Map& changes)
{
    Map g = newGroupRule(kind);
    for (auto it = changes.begin(); it != changes.end(); ++it)
        g.insert(it.key(), it.value());
    return g;
}

} // namespace

class TestRadarSettings : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void titles_data();
    void titles();
    void dashOpensWithOnePairAndSaves();
    void cancelStoresNothing();
    void groupChecks_data();
    void groupChecks();
    void groupsRoundTrip();
    void histSavesWithoutNotify();
    void waterAllBooksRule();
    void waterPerBookRules();
    void emptyBookListKeepsEveryPick();
    void leaguePicker();
    void leaguePickerWithoutMatches();

private:
    // Serves every hub of the run and is declared first, so it is removed only after the hub that
    // was given its path is gone.
    QTemporaryDir m_dir;
    std::unique_ptr<MarketStore> m_store;
    // Holds a plain pointer to the store. As the last member it is destroyed first, and init() and
    // cleanupTestCase() release it by hand in the same order.
    std::unique_ptr<RadarHub> m_hub;
};

// The names have to be set before the first QSettings(), which takes its place of storage from
// them. Test mode also moves the standard paths away from the user's own.
void TestRadarSettings::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("LuMo"));
    // The process id gives each run its own settings, so tests running side by side do not clear
    // each other's.
    QCoreApplication::setApplicationName(
        QStringLiteral("LuMo-radarsettings-%1").arg(QCoreApplication::applicationPid()));
    QVERIFY(m_dir.isValid());
    setCurrentTheme(QStringLiteral("light"));
}

void TestRadarSettings::init()
{
    // Comes before load(), so that the new hub finds nothing saved and starts with the default
    // rules.
    QSettings().clear();
    // The old hub has to go before the assignment below destroys the store it points to.
    m_hub.reset();
    m_store = std::make_unique<MarketStore>();
    m_hub = std::make_unique<RadarHub>(m_store.get(), m_dir.path());
    m_hub->load();
}

void TestRadarSettings::cleanupTestCase()
{
    m_hub.reset();
    // The name holds the process id, so without this each run would leave another settings file
    // behind.
    QFile::remove(QSettings().fileName());
}

void TestRadarSettings::titles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("title");
    QTest::newRow("dash") << "dash" << "打水雷达设置";
    QTest::newRow("water") << "water" << "升降水雷达设置";
    QTest::newRow("eu") << "eu" << "胜平负雷达设置";
}

void TestRadarSettings::titles()
{
    QFETCH(QString, kind);
    RadarSettingsDialog dialog(kind, m_hub.get());
    // QTEST compares with the column "title" of the current row, so that column needs no QFETCH.
    QTEST(dialog.windowTitle(), "title");
}

void TestRadarSettings::dashOpensWithOnePairAndSaves()
{
    RadarSettingsDialog dialog(QStringLiteral("dash"), m_hub.get());
    dialog.show();
    // A rule that was never set up still opens with one pair to fill in, not with an empty page.
    QCOMPARE(dialog.findChildren<QFrame*>(QStringLiteral("dashCard")).size(), 1);
    // The only pair cannot be deleted, so the dialog is never left without a card here.
    QVERIFY(!buttonIn(&dialog, QStringLiteral("删除这一对")));
    buttonIn(&dialog, QStringLiteral("保存设置"))->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));

    const Map rule = reloaded(QStringLiteral("dash"));
    const List pairs = rule.value(QStringLiteral("rules")).toList();
    QCOMPARE(pairs.size(), 1);
    const Map pair = pairs.at(0).toMap();
    // No book has been picked, and the save is accepted all the same: the checks for distinct
    // books that eu and mis groups go through do not apply to dash pairs.
    QCOMPARE(pair.value(QStringLiteral("A")), QVariant(QString()));
    QCOMPARE(pair.value(QStringLiteral("sndId")), QVariant(QStringLiteral("ding")));
    QCOMPARE(pair.value(QStringLiteral("round")).toInt(), 1);
    QCOMPARE(pair.value(QStringLiteral("amount")).toDouble(), 1000.0);
    // The scope is written out as lists.
    QCOMPARE(pair.value(QStringLiteral("types")).toStringList().size(), 8);
    QCOMPARE(pair.value(QStringLiteral("ranges")).toStringList().size(), 4);
    QCOMPARE(rule.value(QStringLiteral("mixedNoHead")), QVariant(false));
    QCOMPARE(rule.value(QStringLiteral("scope")), QVariant(QStringLiteral("full")));
    // The save reaches the running hub as well as the settings, so the new rule counts without a
    // restart.
    QCOMPARE(m_hub->rule(QStringLiteral("dash")).value(QStringLiteral("rules")).toList().size(), 1);
}

void TestRadarSettings::cancelStoresNothing()
{
    const Map before = m_hub->rule(QStringLiteral("mis"));
    RadarSettingsDialog dialog(QStringLiteral("mis"), m_hub.get());
    dialog.show();
    // The caption counts the groups there are against the limit, so this press goes from one of
    // ten to two.
    buttonIn(&dialog, QStringLiteral("添加设置组（1/10）"))->click();
    // Cards that were replaced while adding would still be found as children, and the count below
    // would come out too high.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(dialog.findChildren<QFrame*>(QStringLiteral("grpCard")).size(), 2);
    buttonIn(&dialog, QStringLiteral("取消"))->click();
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    // The added group existed only in the dialog's own copy: neither the settings nor the rule in
    // the hub may show a trace of it.
    QVERIFY(!stored(QStringLiteral("mis")));
    QCOMPARE(m_hub->rule(QStringLiteral("mis")), before);
}

// Each row gives the groups of a rule and the warning expected on saving. The warnings count
// groups from 1, and an empty refusal means the save goes through.
void TestRadarSettings::groupChecks_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<List>("groups");
    QTest::addColumn<QString>("refusal"); // empty: saved

    const QString pair = QStringLiteral("第 %1 组请选择互不相同的公司");
    const QString stake = QStringLiteral("第 %1 组投注金额必须大于 0");
    const QString x = QStringLiteral("皇冠");
    const QString y = QStringLiteral("平博");
    const QString z = QStringLiteral("利记");
    // With a count of 3 the third book is needed too: A and B differ, but C is still empty, so the
    // group is refused.
    QTest::newRow("eu, three books, C empty")
        << "eu" << List{group("eu", {{"count", "3"}, {"A", x}, {"B", y}})} << pair.arg(1);
    QTest::newRow("eu, three distinct books")
        << "eu" << List{group("eu", {{"count", "3"}, {"A", x}, {"B", y}, {"C", z}})} << QString();
    // No count is given here, so the group keeps the default of two books, and C plays no part.
    QTest::newRow("eu, two books, the same") << "eu" << List{group("eu", {{"A", x}, {"B", x}})} << pair.arg(1);
    QTest::newRow("eu, new group without books") << "eu" << List{newGroupRule(QStringLiteral("eu"))} << pair.arg(1);
    // "legacy" lifts the demand for books but not the one for a stake, so it is the stake that
    // gets refused; the next row passes with the default stake.
    QTest::newRow("eu, legacy: no pair check, stake 0")
        << "eu" << List{group("eu", {{"count", "legacy"}, {"stake", 0.0}})} << stake.arg(1);
    QTest::newRow("eu, legacy with a stake") << "eu" << List{group("eu", {{"count", "legacy"}})} << QString();
    // Without the percent calculator a mis group may leave both books empty. The row after it
    // shows the limit: as soon as one is picked, the other is needed as well.
    QTest::newRow("mis, ratio rebates, no books")
        << "mis" << List{group("mis", {{"calculatorPercent", false}})} << QString();
    QTest::newRow("mis, only A") << "mis" << List{group("mis", {{"calculatorPercent", false}, {"A", x}})} << pair.arg(1);
    QTest::newRow("mis, new group without books") << "mis" << List{newGroupRule(QStringLiteral("mis"))} << pair.arg(1);
    // The books pass here, so the check of the stake is reached; a stake of exactly 0 is refused,
    // not only a negative one.
    QTest::newRow("mis, books, stake 0") << "mis" << List{group("mis", {{"A", x}, {"B", y}, {"stake", 0.0}})}
                                         << stake.arg(1);
    // The first group has the same book twice but is switched off, so it is not checked. It still
    // counts in the numbering, and the warning for the clash of B and C in the second group says
    // 2, not 1.
    QTest::newRow("disabled group skipped, second numbered 2")
        << "eu"
        << List{group("eu", {{"enabled", false}, {"A", x}, {"B", x}}),
                group("eu", {{"count", "3"}, {"A", x}, {"B", y}, {"C", y}})}
        << pair.arg(2);
    // A new line group has no book either, and is saved nevertheless.
    QTest::newRow("line is not checked") << "line" << List{newGroupRule(QStringLiteral("line"))} << QString();
}

void TestRadarSettings::groupChecks()
{
    QFETCH(QString, kind);
    QFETCH(List, groups);
    QFETCH(QString, refusal);
    Map rule = m_hub->rule(kind);
    rule.insert(QStringLiteral("groups"), groups);
    // Puts the groups in the hub's memory only, where the dialog picks them up. The settings stay
    // empty, which lets the check further down tell a refused save from an accepted one.
    m_hub->setRule(kind, rule);

    RadarSettingsDialog dialog(kind, m_hub.get());
    dialog.show();
    buttonIn(&dialog, QStringLiteral("保存设置"))->click();
    QMessageBox* box = warningOf(&dialog);
    if (refusal.isEmpty()) {
        QVERIFY(!box);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        const Map saved = reloaded(kind);
        // A rule saved here has its notifications on; hist is the kind that goes without this key.
        QCOMPARE(saved.value(QStringLiteral("notify")), QVariant(true));
        QCOMPARE(saved.value(QStringLiteral("groups")).toList().size(), groups.size());
        return;
    }
    QVERIFY(box);
    QCOMPARE(box->windowTitle(), QStringLiteral("保存设置"));
    QCOMPARE(box->text(), refusal);
    // A refusal leaves the dialog open with the user's entries, so they can be corrected and saved
    // again.
    QVERIFY(dialog.isVisible());
    QVERIFY(!stored(kind));
    // The hub still has exactly the rule set above, so the dialog hands its edits over only after
    // the checks have passed.
    QCOMPARE(m_hub->rule(kind), rule);
}

void TestRadarSettings::groupsRoundTrip()
{
    const Map g = group("mis", {{"A", QStringLiteral("皇冠")}, {"B", QStringLiteral("平博")}, {"notify", true}});
    Map rule = m_hub->rule(QStringLiteral("mis"));
    rule.insert(QStringLiteral("groups"), List{g});
    m_hub->setRule(QStringLiteral("mis"), rule);
    {
        RadarSettingsDialog dialog(QStringLiteral("mis"), m_hub.get());
        dialog.show();
        spinAfter(&dialog, QStringLiteral("最大可接受亏损 (%)"))->setValue(7.5);
        buttonIn(&dialog, QStringLiteral("添加设置组（1/10）"))->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        buttonIn(&dialog, QStringLiteral("保存设置"))->click();
        QVERIFY(warningOf(&dialog)); // the added group has no books yet
        QVERIFY(!stored(QStringLiteral("mis")));
        // click() calls the button directly, so the warning still open in front of the dialog does
        // not hold it back.
        buttonIn(&dialog, QStringLiteral("取消"))->click();
    }

    RadarSettingsDialog dialog(QStringLiteral("mis"), m_hub.get());
    dialog.show();
    // Entered a second time because cancelling threw the first edit away together with the added
    // group.
    spinAfter(&dialog, QStringLiteral("最大可接受亏损 (%)"))->setValue(7.5);
    buttonIn(&dialog, QStringLiteral("保存设置"))->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));

    // A later run reads back what the dialog saved.
    MarketStore store;
    // Shares no memory with m_hub: it has a store of its own, and the mis rule can reach it only
    // through the settings.
    RadarHub later(&store, m_dir.path());
    later.load();
    const List groups = later.rule(QStringLiteral("mis")).value(QStringLiteral("groups")).toList();
    QCOMPARE(groups.size(), 1);
    const Map saved = groups.at(0).toMap();
    QCOMPARE(saved.value(QStringLiteral("A")), QVariant(QStringLiteral("皇冠")));
    QCOMPARE(saved.value(QStringLiteral("B")), QVariant(QStringLiteral("平博")));
    // The edited value arrives, and next to it the books, which were not touched in the dialog.
    QCOMPARE(saved.value(QStringLiteral("maxLoss")).toDouble(), 7.5);
    QCOMPARE(saved.value(QStringLiteral("notify")), QVariant(true));
    // An untouched default is saved along with the rest and remains a string; comparing whole
    // variants would show a change into a number.
    QCOMPARE(saved.value(QStringLiteral("minGap")), QVariant(QStringLiteral("0.25")));
    QCOMPARE(saved.value(QStringLiteral("types")).toStringList().size(), 8);
    QCOMPARE(later.rule(QStringLiteral("mis")).value(QStringLiteral("notify")), QVariant(true));
}

void TestRadarSettings::histSavesWithoutNotify()
{
    RadarSettingsDialog dialog(QStringLiteral("hist"), m_hub.get());
    dialog.show();
    QCOMPARE(dialog.findChildren<QFrame*>(QStringLiteral("grpCard")).size(), 1);
    buttonIn(&dialog, QStringLiteral("保存设置"))->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    const Map rule = m_hub->rule(QStringLiteral("hist"));
    // Looks for the key itself, since value() would give an invalid variant without telling
    // whether the key is there.
    QVERIFY(!rule.contains(QStringLiteral("notify")));
    QCOMPARE(rule.value(QStringLiteral("groups")).toList().size(), 1);
    QVERIFY(stored(QStringLiteral("hist")));
}

void TestRadarSettings::waterAllBooksRule()
{
    const Map perBook = defaultWaterRule(QStringLiteral("利记"));
    Map rule = m_hub->rule(QStringLiteral("water"));
    // A rule for a single book waits in the background while the all-books rule is edited; the end
    // of the test shows that it comes through the save unchanged.
    rule.insert(QStringLiteral("rules"), List{perBook});
    m_hub->setRule(QStringLiteral("water"), rule);

    RadarSettingsDialog dialog(QStringLiteral("water"), m_hub.get());
    dialog.show();
    QVERIFY(dialog.findChild<QLabel*>() != nullptr);
    QList<QFrame*> cards = dialog.findChildren<QFrame*>(QStringLiteral("waterCard"));
    // With one setting for all books only the all-books card is shown, so the stored rule for a
    // single book has no card of its own.
    QCOMPARE(cards.size(), 1);
    spinAfter(cards.at(0), QStringLiteral("赔率变化值"))->setValue(0.05);
    buttonIn(&dialog, QStringLiteral("保存设置"))->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));

    const Map saved = reloaded(QStringLiteral("water"));
    const Map all = saved.value(QStringLiteral("allRule")).toMap();
    QCOMPARE(all.value(QStringLiteral("th")).toDouble(), 0.05);
    // The asterisk stands where other rules have a book name and marks the rule that holds for all
    // of them.
    QCOMPARE(all.value(QStringLiteral("book")), QVariant(QStringLiteral("*")));
    QCOMPARE(saved.value(QStringLiteral("rules")).toList(), List{perBook});
    QCOMPARE(saved.value(QStringLiteral("same")), QVariant(true));
    QCOMPARE(saved.value(QStringLiteral("dec")), QVariant(3));
    // The scope is written out.
    QCOMPARE(saved.value(QStringLiteral("types")).toStringList().size(), 8);
    QCOMPARE(saved.value(QStringLiteral("ranges")).toStringList().size(), 4);
}

void TestRadarSettings::waterPerBookRules()
{
    // Kept to show at the end that edits in per-book mode do not spill over into the all-books
    // rule.
    const Map all = m_hub->rule(QStringLiteral("water")).value(QStringLiteral("allRule")).toMap();
    Map rule = m_hub->rule(QStringLiteral("water"));
    rule.insert(QStringLiteral("rules"), List{defaultWaterRule(QStringLiteral("利记"))});
    m_hub->setRule(QStringLiteral("water"), rule);

    RadarSettingsDialog dialog(QStringLiteral("water"), m_hub.get());
    dialog.show();
    QCheckBox* same = nullptr;
    // The box has no caption of its own, so it is found through the label beside it, by way of
    // their common parent.
    for (QLabel* l : dialog.findChildren<QLabel*>())
        if (l->text() == QStringLiteral("所有公司相同设置"))
            same = l->parentWidget()->findChild<QCheckBox*>();
    QVERIFY(same && same->isChecked());
    same->setChecked(false);
    // Unticking swaps the all-books card for the per-book cards; the old card has to be gone
    // before the cards are counted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QList<QFrame*> cards = dialog.findChildren<QFrame*>(QStringLiteral("waterCard"));
    QCOMPARE(cards.size(), 1);
    spinAfter(cards.at(0), QStringLiteral("赔率变化值"))->setValue(0.07);
    // Switching to the all-books rule and back keeps the per-book edit.
    same->setChecked(true);
    same->setChecked(false);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The count in the caption covers the per-book rules alone: one of ten, although the all-books
    // rule exists too.
    QCOMPARE(buttonIn(&dialog, QStringLiteral("添加一家公司的升降水规则（1/10）")) != nullptr, true);
    // The earlier pointers lead to deleted cards, so the list is fetched again before the value is
    // read.
    cards = dialog.findChildren<QFrame*>(QStringLiteral("waterCard"));
    QCOMPARE(cards.size(), 1);
    QCOMPARE(spinAfter(cards.at(0), QStringLiteral("赔率变化值"))->value(), 0.07);
    buttonIn(&dialog, QStringLiteral("添加一家公司的升降水规则（1/10）"))->click();
    buttonIn(&dialog, QStringLiteral("保存设置"))->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));

    const Map saved = reloaded(QStringLiteral("water"));
    QCOMPARE(saved.value(QStringLiteral("same")), QVariant(false));
    // Only the per-book card was edited, so the 0.07 must not appear here.
    QCOMPARE(saved.value(QStringLiteral("allRule")).toMap(), all);
    const List rules = saved.value(QStringLiteral("rules")).toList();
    QCOMPARE(rules.size(), 2);
    // The store knows no book: the stored one is kept, the new one has none.
    QCOMPARE(rules.at(0).toMap().value(QStringLiteral("book")), QVariant(QStringLiteral("利记")));
    QCOMPARE(rules.at(0).toMap().value(QStringLiteral("th")).toDouble(), 0.07);
    // A water rule without a book is saved as it is, unlike an eu or mis group, which would be
    // refused.
    QCOMPARE(rules.at(1).toMap().value(QStringLiteral("book")), QVariant(QString()));
}

// Before the feed's books arrive the store's list is empty: a save must not
// wipe or swap a single pick.
void TestRadarSettings::emptyBookListKeepsEveryPick()
{
    // The test means something only in this state: the picks below are then names that the dialog
    // cannot find in the store's list.
    QVERIFY(m_store->allBooks.isEmpty());
    const QString x = QStringLiteral("皇冠");
    const QString y = QStringLiteral("平博");
    // The three rules cover the three ways a pick is kept: a pair with A and B, a group with A, B
    // and C, and a group with a single "book".
    Map pair = defaultDashRule();
    pair.insert(QStringLiteral("A"), x);
    pair.insert(QStringLiteral("B"), y);
    Map dash = m_hub->rule(QStringLiteral("dash"));
    dash.insert(QStringLiteral("rules"), List{pair});
    m_hub->setRule(QStringLiteral("dash"), dash);
    Map eu = m_hub->rule(QStringLiteral("eu"));
    // The count of 3 brings C into play, so the save also has to pass the check for three
    // different books, with names the store does not list.
    eu.insert(QStringLiteral("groups"), List{group("eu", {{"count", "3"}, {"A", x}, {"B", y}, {"C", QStringLiteral("利记")}})});
    m_hub->setRule(QStringLiteral("eu"), eu);
    Map line = m_hub->rule(QStringLiteral("line"));
    line.insert(QStringLiteral("groups"), List{group("line", {{"book", y}})});
    m_hub->setRule(QStringLiteral("line"), line);

    // Nothing is changed in the dialogs. Opening and saving alone is enough to lose a pick if a
    // selection box without a matching entry is read back as empty.
    for (const QString& kind : {QStringLiteral("dash"), QStringLiteral("eu"), QStringLiteral("line")}) {
        RadarSettingsDialog dialog(kind, m_hub.get());
        dialog.show();
        buttonIn(&dialog, QStringLiteral("保存设置"))->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }
    const Map savedPair = reloaded(QStringLiteral("dash")).value(QStringLiteral("rules")).toList().at(0).toMap();
    QCOMPARE(savedPair.value(QStringLiteral("A")), QVariant(x));
    QCOMPARE(savedPair.value(QStringLiteral("B")), QVariant(y));
    const Map savedEu = reloaded(QStringLiteral("eu")).value(QStringLiteral("groups")).toList().at(0).toMap();
    QCOMPARE(savedEu.value(QStringLiteral("A")), QVariant(x));
    QCOMPARE(savedEu.value(QStringLiteral("B")), QVariant(y));
    QCOMPARE(savedEu.value(QStringLiteral("C")), QVariant(QStringLiteral("利记")));
    const Map savedLine = reloaded(QStringLiteral("line")).value(QStringLiteral("groups")).toList().at(0).toMap();
    QCOMPARE(savedLine.value(QStringLiteral("book")), QVariant(y));
}

void TestRadarSettings::leaguePicker()
{
    // Fills in the league and leaves the other fields at their defaults. The entry goes straight
    // into the store's map before the picker is built, so the picker finds it when it opens.
    const auto addMatch = [this](const QString& id, const QString& league) {
        MatchMeta meta;
        meta.league = league;
        m_store->meta.insert(id, meta);
    };
    addMatch(QStringLiteral("m1"), QStringLiteral("英超"));
    addMatch(QStringLiteral("m2"), QStringLiteral("英超"));
    // A match without a league must not add an empty line to the list.
    addMatch(QStringLiteral("m3"), QString());
    addMatch(QStringLiteral("m4"), QStringLiteral("德甲"));
    // Looks like markup and has to appear letter by letter, both in the list and in the saved
    // rule.
    addMatch(QStringLiteral("m5"), QStringLiteral("<b>西甲</b>"));
    Map rule = m_hub->rule(QStringLiteral("mis"));
    // Seeds one league that no match has and one that m4 carries, in an order other than the
    // list's.
    rule.insert(QStringLiteral("leagues"), QStringList{QStringLiteral("意甲"), QStringLiteral("德甲")});
    m_hub->setRule(QStringLiteral("mis"), rule);

    {
        RadarLeaguePickDialog cancelled(QStringLiteral("mis"), m_hub.get());
        cancelled.show();
        // Ticks a league so that there is a change for the cancel to throw away.
        cancelled.findChild<QListWidget*>()->item(0)->setCheckState(Qt::Checked);
        buttonIn(&cancelled, QStringLiteral("取消"))->click();
        QVERIFY(!stored(QStringLiteral("mis")));
    }

    RadarLeaguePickDialog dialog(QStringLiteral("mis"), m_hub.get());
    dialog.show();
    QCOMPARE(dialog.windowTitle(), QStringLiteral("提示联赛"));
    auto* list = dialog.findChild<QListWidget*>();
    QStringList texts;
    QStringList checked;
    for (int i = 0; i < list->count(); ++i) {
        texts.append(list->item(i)->text());
        if (list->item(i)->checkState() == Qt::Checked)
            checked.append(list->item(i)->text());
    }
    // Each league once, by character code; a saved league no match carries
    // stays listed as such, so a save keeps it.
    QCOMPARE(texts, (QStringList{QStringLiteral("<b>西甲</b>"), QStringLiteral("德甲"), QStringLiteral("意甲（当前无比赛）"),
                                 QStringLiteral("英超")}));
    // Both leagues from the rule start out ticked, including the one without a match.
    QCOMPARE(checked, (QStringList{QStringLiteral("德甲"), QStringLiteral("意甲（当前无比赛）")}));
    auto* only = dialog.findChild<QCheckBox*>();
    QCOMPARE(only->text(), QStringLiteral("只提示勾选的联赛"));
    QVERIFY(!only->isChecked());
    // Ticks the two leagues still open, the first by code, as "<" comes before all Chinese
    // characters, and the last. All four are then selected.
    list->item(0)->setCheckState(Qt::Checked);
    list->item(3)->setCheckState(Qt::Checked);
    buttonIn(&dialog, QStringLiteral("保存"))->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    const Map saved = reloaded(QStringLiteral("mis"));
    // The note about missing matches belongs to the display only; the bare name 意甲 is saved, so it
    // fits again once such a match turns up.
    QCOMPARE(saved.value(QStringLiteral("leagues")).toStringList(),
             (QStringList{QStringLiteral("<b>西甲</b>"), QStringLiteral("德甲"), QStringLiteral("意甲"), QStringLiteral("英超")}));
    // Ticking leagues does not switch the filter on; that takes the separate check box.
    QCOMPARE(saved.value(QStringLiteral("leagueOnly")), QVariant(false));

    // Unticking the absent league drops it.
    RadarLeaguePickDialog again(QStringLiteral("mis"), m_hub.get());
    again.show();
    auto* list2 = again.findChild<QListWidget*>();
    // The order is the same as before, so row 2 is still the league without a match. Nothing else
    // lists it, so after this save the picker has no source for it.
    list2->item(2)->setCheckState(Qt::Unchecked);
    again.findChild<QCheckBox*>()->setChecked(true);
    buttonIn(&again, QStringLiteral("保存"))->click();
    QCOMPARE(reloaded(QStringLiteral("mis")).value(QStringLiteral("leagues")).toStringList(),
             (QStringList{QStringLiteral("<b>西甲</b>"), QStringLiteral("德甲"), QStringLiteral("英超")}));
    QCOMPARE(reloaded(QStringLiteral("mis")).value(QStringLiteral("leagueOnly")), QVariant(true));
}

void TestRadarSettings::leaguePickerWithoutMatches()
{
    // init() has just made a new store, so there are no matches, and the eu rule has no saved
    // leagues to show in their place.
    RadarLeaguePickDialog dialog(QStringLiteral("eu"), m_hub.get());
    dialog.show();
    QCOMPARE(dialog.findChild<QListWidget*>()->count(), 0);
    dialog.findChild<QCheckBox*>()->setChecked(true);
    buttonIn(&dialog, QStringLiteral("保存"))->click();
    const Map saved = reloaded(QStringLiteral("eu"));
    QVERIFY(saved.value(QStringLiteral("leagues")).toList().isEmpty());
    // The switch is saved even with an empty selection; the picker does not demand that a league
    // be ticked first.
    QCOMPARE(saved.value(QStringLiteral("leagueOnly")), QVariant(true));
}

// Q_OBJECT is used in a .cpp, so the moc output has to be included at the end, where the class is
// already defined.
QTEST_MAIN(TestRadarSettings)
#include "tst_radarsettings.moc"
