/*
 * Tests the league picking dialog through its real controls: a test fills a MarketStore, opens the
 * dialog over it, clicks, types or ticks, then reads the tree, and after a closing button the
 * store. The Dialog helper finds the controls and turns the tree into plain string lists, so that
 * expectations can be written as league names. League rows are known by the full name held in
 * Qt::UserRole, not by the text on screen. A test fills the store before it builds the dialog, and
 * checks ready() before it touches a control. The summary text is tested on its own, with no
 * dialog.
 */
#include "market/leaguenames.h"
#include "market/marketstore.h"
#include "ui/main/leaguepickdialog.h"
#include "ui/main/namecolor.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <memory>

using namespace lumo;

namespace {

// The open dialog and its controls, found by what they show.
struct Dialog
{
    // The dialog is handed a plain pointer to the store. The tests declare the store ahead of this
    // helper, so the dialog is destroyed first.
    std::unique_ptr<LeaguePickDialog> dialog;
    // The controls belong to the dialog and are only looked at here. One that is not found stays
    // null, which ready() reports.
    QComboBox* grouping = nullptr;
    QLineEdit* search = nullptr;
    QTreeWidget* tree = nullptr;
    QPushButton* all = nullptr;
    QPushButton* none = nullptr;
    QPushButton* invert = nullptr;
    QPushButton* ok = nullptr;
    QPushButton* cancel = nullptr;

    // The combo box, search field and tree are found by type alone, so a second one of the same
    // type in the dialog would make the lookup ambiguous. The buttons share a type and are told
    // apart by caption.
    explicit Dialog(MarketStore& store)
        : dialog(std::make_unique<LeaguePickDialog>(&store))
    {
        grouping = dialog->findChild<QComboBox*>();
        search = dialog->findChild<QLineEdit*>();
        tree = dialog->findChild<QTreeWidget*>();
        for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
            const QString t = b->text();
            if (t == QStringLiteral("全选"))
                all = b;
            else if (t == QStringLiteral("清空"))
                none = b;
            else if (t == QStringLiteral("反选"))
                invert = b;
            else if (t == QStringLiteral("完成"))
                ok = b;
            else if (t == QStringLiteral("取消"))
                cancel = b;
        }
        dialog->show();
    }

    // A constructor cannot end a test, so the outcome is a bool for the test to wrap in QVERIFY.
    // The null checks stand first because the later terms use search and dialog, and the window
    // must be exposed before simulated clicks can be relied on.
    bool ready() const
    {
        return grouping && search && tree && all && none && invert && ok && cancel
            && search->placeholderText() == QStringLiteral("搜索联赛")
            && QTest::qWaitForWindowExposed(dialog.get());
    }

    // Flattens the tree into its league rows, group after group, leaving out the group rows
    // themselves. The helpers below call it anew each time instead of keeping the pointers, which
    // would dangle once the tree is filled again.
    QList<QTreeWidgetItem*> rows() const
    {
        QList<QTreeWidgetItem*> out;
        for (int g = 0; g < tree->topLevelItemCount(); ++g) {
            for (int i = 0; i < tree->topLevelItem(g)->childCount(); ++i)
                out << tree->topLevelItem(g)->child(i);
        }
        return out;
    }

    QStringList shown() const
    {
        QStringList out;
        for (const QTreeWidgetItem* r : rows())
            out << r->data(0, Qt::UserRole).toString();
        return out;
    }

    // Lists the ticked rows in tree order, so a comparison checks order as well. A pick without a
    // row, hidden by the search or not in the league list, does not appear here; only the store
    // shows it after OK.
    QStringList ticked() const
    {
        QStringList out;
        for (const QTreeWidgetItem* r : rows()) {
            if (r->checkState(0) == Qt::Checked)
                out << r->data(0, Qt::UserRole).toString();
        }
        return out;
    }

    // "group: league, league" per top-level row.
    QStringList groups() const
    {
        // A group 英 with two leagues reads "英: 英超, 英冠". A league with an empty name leaves nothing
        // after the colon and blank, hence "#: " in one of the expected lists.
        QStringList out;
        for (int g = 0; g < tree->topLevelItemCount(); ++g) {
            const QTreeWidgetItem* top = tree->topLevelItem(g);
            QStringList names;
            for (int i = 0; i < top->childCount(); ++i)
                names << top->child(i)->data(0, Qt::UserRole).toString();
            out << top->text(0) + QStringLiteral(": ") + names.join(QStringLiteral(", "));
        }
        return out;
    }

    // Sets the state on the item itself, which makes the tree report a changed item just as a
    // click on the box does. A league that has no row at the moment is passed over silently.
    void tick(const QString& league, bool on) const
    {
        for (QTreeWidgetItem* r : rows()) {
            if (r->data(0, Qt::UserRole).toString() == league)
                r->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
        }
    }

    // Picks an entry as a user does. The popup is opened first so that its list is laid out and
    // visualRect() gives a real place, and the click goes to the viewport because that is the
    // widget which takes mouse events in an item view.
    void group(int index) const
    {
        grouping->showPopup();
        QAbstractItemView* view = grouping->view();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(view->model()->index(index, 0)).center());
    }

    // Replaces the earlier text: select all and Backspace empty the field, then the new text is
    // keyed in. An empty text therefore just clears the search.
    void type(const QString& text) const
    {
        search->selectAll();
        QTest::keyClick(search, Qt::Key_Backspace);
        // keyClicks takes ASCII only; Chinese arrives as key events with text.
        for (const QChar c : text)
            QTest::sendKeyEvent(QTest::Click, search, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
};

// A name whose colour has exactly this hue in whole degrees.
QString nameWithHue(int degrees)
{
    // Tries L0, L1, L2 and so on until the colour fits. There is no upper limit, so the hue must
    // be one that colorForName can give, within the 0 to 359 that hslHue() returns for a coloured
    // name.
    for (int i = 0;; ++i) {
        const QString name = QStringLiteral("L%1").arg(i);
        if (colorForName(name).hslHue() == degrees)
            return name;
    }
}

using Set = QSet<QString>;

} // namespace

// Qt Test runs the slots in the order declared here and calls a slot once per row of its _data
// partner. Each test makes its own store, so no picks carry over from one to the next.
class TestLeaguePickDialog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void summaryText_data();
    void summaryText();
    void groupings_data();
    void groupings();
    void colourBands_data();
    void colourBands();
    void leagueRows();
    void search_data();
    void search();
    void bulkButtons();
    void ticksSurviveRebuilds();
    void outcome_data();
    void outcome();
    void emptyLeagueList();
};

// The rows pin down one rule: no picks means all leagues; otherwise the picks found in the list
// are counted, and if none is found, all picks are. A count of one shows the name, a larger one
// the number. With 西甲, 法甲 and 荷甲 picked and only 西甲 listed the count is one, so the text is 西甲.
void TestLeaguePickDialog::summaryText_data()
{
    QTest::addColumn<Set>("picked");
    QTest::addColumn<QStringList>("leagues");
    QTest::addColumn<QString>("expected");

    const QStringList leagues{"英超", "西甲", "德甲", "意甲"};
    QTest::newRow("nothing picked") << Set{} << leagues << "全部联赛";
    QTest::newRow("nothing picked, nothing listed") << Set{} << QStringList{} << "全部联赛";
    QTest::newRow("one listed") << Set{"西甲"} << leagues << "西甲";
    QTest::newRow("three listed") << Set{"英超", "德甲", "意甲"} << leagues << "已选 3 个联赛";
    QTest::newRow("all listed") << Set(leagues.cbegin(), leagues.cend()) << leagues << "已选 4 个联赛";
    QTest::newRow("unlisted picks do not count") << Set{"西甲", "法甲", "荷甲"} << leagues << "西甲";
    // Picked on another tab: the grid is still limited, so never "all".
    QTest::newRow("two picked, none listed") << Set{"法甲", "荷甲"} << leagues << "已选 2 个联赛";
    QTest::newRow("one picked, not listed") << Set{"法甲"} << leagues << "法甲";
    QTest::newRow("picked, empty list") << Set{"法甲", "荷甲", "葡超"} << QStringList{} << "已选 3 个联赛";
}

void TestLeaguePickDialog::summaryText()
{
    QFETCH(Set, picked);
    QFETCH(QStringList, leagues);
    QFETCH(QString, expected);
    QCOMPARE(LeaguePickDialog::summaryText(picked, leagues), expected);
}

// The grouping number is the position in the combo box: 0 puts all leagues in one group, 1 groups
// by first letter, 2 by colour.
void TestLeaguePickDialog::groupings_data()
{
    QTest::addColumn<int>("grouping");
    QTest::addColumn<QStringList>("leagues");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("one group") << 0 << QStringList{"英超", "Serie A", "德甲"}
                               << QStringList{"全部联赛: 英超, Serie A, 德甲"};
    // Groups stand in the order of their first league, and leagues keep their list order within a
    // group. "serie b" and "Serie A" share the heading S, so the letter is compared without case,
    // while an empty name falls under "#".
    QTest::newRow("first letter") << 1 << QStringList{"英超", "serie b", "德甲", "Serie A", "英冠", ""}
                                  << QStringList{"英: 英超, 英冠", "S: serie b, Serie A", "德: 德甲", "#: "};
    // This letter takes two UTF-16 code units. The heading must hold both, as the first unit alone
    // is no valid character.
    QTest::newRow("first letter of a supplementary character")
        << 1 << QStringList{QStringLiteral("𝐀 League"), QStringLiteral("𝐀 Cup")}
        << QStringList{QStringLiteral("𝐀: 𝐀 League, 𝐀 Cup")};
    // Hues 5 and 340 lie at opposite ends of the scale yet both count as red, because that band
    // runs through 0. Blue comes first in the list and so leads the groups.
    const QString red = nameWithHue(5);
    const QString blue = nameWithHue(200);
    const QString red2 = nameWithHue(340);
    QTest::newRow("colour, groups in order of first league")
        << 2 << QStringList{blue, red, red2}
        << QStringList{QStringLiteral("蓝: %1").arg(blue), QStringLiteral("红: %1, %2").arg(red, red2)};
}

void TestLeaguePickDialog::groupings()
{
    QFETCH(int, grouping);
    QFETCH(QStringList, leagues);
    QFETCH(QStringList, expected);

    MarketStore store;
    store.leagueList = leagues;
    Dialog d(store);
    QVERIFY(d.ready());
    QCOMPARE(d.grouping->currentIndex(), 0);
    d.group(grouping);
    QCOMPARE(d.grouping->currentIndex(), grouping);
    QCOMPARE(d.groups(), expected);
    // A group row must show its leagues at once and offer no tick box. Both checks on the box are
    // needed: Qt draws one wherever a check state is set, even if the flag is off.
    for (int g = 0; g < d.tree->topLevelItemCount(); ++g) {
        const QTreeWidgetItem* top = d.tree->topLevelItem(g);
        QVERIFY(top->isExpanded());
        QVERIFY(!(top->flags() & Qt::ItemIsUserCheckable));
        QVERIFY(!top->data(0, Qt::CheckStateRole).isValid());
    }
}

void TestLeaguePickDialog::colourBands_data()
{
    QTest::addColumn<int>("hue");
    QTest::addColumn<QString>("group");

    // Holds the first and last hue of each band, so a limit moved by one degree fails: 19 is still
    // red, 20 is already 橙黄. Red appears twice, as 0 to 19 and as 330 to 359.
    const QList<std::pair<int, const char*>> bands = {
        {0, "红"},    {19, "红"},  {20, "橙黄"}, {49, "橙黄"}, {50, "绿"},  {99, "绿"},  {100, "青"},
        {149, "青"}, {150, "蓝"}, {249, "蓝"},  {250, "紫"},  {329, "紫"}, {330, "红"}, {359, "红"},
    };
    for (const auto& [hue, group] : bands)
        QTest::addRow("%d", hue) << hue << QString::fromUtf8(group);
}

// With a single league in the store there is exactly one group, and its heading is the band the
// hue fell into.
void TestLeaguePickDialog::colourBands()
{
    QFETCH(int, hue);
    QFETCH(QString, group);

    MarketStore store;
    const QString league = nameWithHue(hue);
    store.leagueList = {league};
    Dialog d(store);
    QVERIFY(d.ready());
    d.group(2);
    QCOMPARE(d.groups(), QStringList{group + QStringLiteral(": ") + league});
}

void TestLeaguePickDialog::leagueRows()
{
    MarketStore store;
    store.leagueList = {QStringLiteral("英格兰超级联赛"), QStringLiteral("西班牙甲级联赛")};
    // The second pick is not in the league list. It gets no row, so ticked() below reports the
    // first one only.
    store.pickedLeagues = {QStringLiteral("西班牙甲级联赛"), QStringLiteral("法国甲级联赛")};
    Dialog d(store);
    QVERIFY(d.ready());
    QCOMPARE(d.tree->columnCount(), 2);
    QVERIFY(d.tree->isHeaderHidden());
    QCOMPARE(d.tree->columnWidth(0), 130);

    const QList<QTreeWidgetItem*> rows = d.rows();
    QCOMPARE(rows.size(), 2);
    // Column 0 carries just the tick box and the colour swatch; the names are in column 1, the
    // short one, two blanks, then the full one.
    QCOMPARE(rows.at(0)->text(0), QString());
    QCOMPARE(rows.at(0)->text(1), QStringLiteral("英超  英格兰超级联赛"));
    QCOMPARE(rows.at(1)->text(1), QStringLiteral("西甲  西班牙甲级联赛"));
    QVERIFY(rows.at(0)->flags() & Qt::ItemIsUserCheckable);
    QCOMPARE(d.ticked(), QStringList{QStringLiteral("西班牙甲级联赛")});
    // Samples the middle of the swatch, away from its edges. The rgb() values are compared because
    // QColor's own equality also looks at the colour model, which may differ between a pixel and a
    // computed colour.
    const QImage swatch = rows.at(1)->icon(0).pixmap(12, 12).toImage();
    QCOMPARE(swatch.size(), QSize(12, 12));
    QCOMPARE(swatch.pixelColor(6, 6).rgb(), colorForName(QStringLiteral("西班牙甲级联赛")).rgb());
}

// The text is matched against the short name as well as the full one: 英超 is no unbroken part of
// 英格兰超级联赛, yet it finds that league. Blanks around the text are ignored, case is not.
void TestLeaguePickDialog::search_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("shown");

    const QString en = QStringLiteral("英格兰超级联赛");
    const QString es = QStringLiteral("西班牙甲级联赛");
    const QString it = QStringLiteral("Serie A");
    QTest::newRow("empty shows all") << "" << QStringList{en, it, es};
    QTest::newRow("blanks only show all") << "   " << QStringList{en, it, es};
    QTest::newRow("full name") << "超级" << QStringList{en};
    QTest::newRow("short name, blanks trimmed") << "  英超 " << QStringList{en};
    QTest::newRow("several") << "联赛" << QStringList{en, es};
    QTest::newRow("case counts") << "serie" << QStringList{};
    QTest::newRow("latin") << "Serie" << QStringList{it};
}

void TestLeaguePickDialog::search()
{
    QFETCH(QString, text);
    QFETCH(QStringList, shown);

    MarketStore store;
    store.leagueList = {QStringLiteral("英格兰超级联赛"), QStringLiteral("Serie A"), QStringLiteral("西班牙甲级联赛")};
    Dialog d(store);
    QVERIFY(d.ready());
    d.type(text);
    // Trimming is for matching only; the field keeps the blanks as typed.
    QCOMPARE(d.search->text(), text);
    QCOMPARE(d.shown(), shown);
}

void TestLeaguePickDialog::bulkButtons()
{
    MarketStore store;
    store.leagueList = {QStringLiteral("A1"), QStringLiteral("A2"), QStringLiteral("B1")};
    store.pickedLeagues = {QStringLiteral("B1")};
    Dialog d(store);
    QVERIFY(d.ready());

    // Bulk buttons touch the shown rows only.
    d.type(QStringLiteral("A"));
    QCOMPARE(d.shown(), (QStringList{"A1", "A2"}));
    QTest::mouseClick(d.all, Qt::LeftButton);
    QCOMPARE(d.ticked(), (QStringList{"A1", "A2"}));
    // B1 was ticked from the store and hidden by the search, and it comes back still ticked.
    d.type(QString());
    QCOMPARE(d.ticked(), (QStringList{"A1", "A2", "B1"}));

    // Inverts the rows as ticked, a single untick included.
    d.tick(QStringLiteral("A2"), false);
    // A1 and B1 are on and A2 is off at this point, so the flip leaves A2 alone.
    QTest::mouseClick(d.invert, Qt::LeftButton);
    QCOMPARE(d.ticked(), QStringList{QStringLiteral("A2")});

    // Only B1 is shown now and goes from off to on. A2 is hidden, keeps its tick, and both are on
    // once the search is cleared.
    d.type(QStringLiteral("B"));
    QTest::mouseClick(d.invert, Qt::LeftButton);
    d.type(QString());
    QCOMPARE(d.ticked(), (QStringList{"A2", "B1"}));

    // Clears hidden picks too.
    d.type(QStringLiteral("A"));
    QTest::mouseClick(d.none, Qt::LeftButton);
    QCOMPARE(d.ticked(), QStringList());
    // Under the search "A" the tree cannot tell whether B1 was cleared too, so the proof is the
    // set written to the store.
    QTest::mouseClick(d.ok, Qt::LeftButton);
    QCOMPARE(store.pickedLeagues, Set{});
}

// Covers three ways a pick can outlive a change of the tree: through another grouping, hidden by a
// search, and with no row at all, as Z9, which the list lacks.
void TestLeaguePickDialog::ticksSurviveRebuilds()
{
    MarketStore store;
    store.leagueList = {QStringLiteral("A1"), QStringLiteral("A2"), QStringLiteral("B1")};
    store.pickedLeagues = {QStringLiteral("B1"), QStringLiteral("Z9")};
    Dialog d(store);
    QVERIFY(d.ready());

    d.tick(QStringLiteral("A1"), true);
    d.group(1);
    QCOMPARE(d.groups(), (QStringList{"A: A1, A2", "B: B1"}));
    QCOMPARE(d.ticked(), (QStringList{"A1", "B1"}));
    // A pick hidden by the search keeps its state through OK.
    d.type(QStringLiteral(" A "));
    d.tick(QStringLiteral("A2"), true);
    d.tick(QStringLiteral("A1"), false);
    QTest::mouseClick(d.ok, Qt::LeftButton);
    // A2 was ticked and A1 unticked under the search, B1 was hidden by it and Z9 never had a row,
    // which leaves these three.
    QCOMPARE(store.pickedLeagues, (Set{"A2", "B1", "Z9"}));
}

void TestLeaguePickDialog::outcome_data()
{
    QTest::addColumn<bool>("confirm");
    QTest::newRow("完成") << true;
    QTest::newRow("取消") << false;
}

void TestLeaguePickDialog::outcome()
{
    QFETCH(bool, confirm);

    MarketStore store;
    store.leagueList = {QStringLiteral("A1"), QStringLiteral("B1")};
    store.pickedLeagues = {QStringLiteral("B1")};
    QStringList log;
    Set seen;
    // Copies the picks while the callback runs, to show that the store already holds the new set
    // when its listener is told.
    store.onViewChanged = [&] {
        log << QStringLiteral("view");
        seen = store.pickedLeagues;
    };
    store.onChanged = [&] { log << QStringLiteral("changed"); };
    // Read before the dialog is built, so opening it and ticking rows must not raise the number
    // either.
    const qint64 revision = store.viewRevision;
    Dialog d(store);
    QVERIFY(d.ready());

    d.tick(QStringLiteral("A1"), true);
    d.tick(QStringLiteral("B1"), false);
    // Ticks stay inside the dialog until it is confirmed; neither callback has run yet.
    QVERIFY(log.isEmpty());
    QTest::mouseClick(confirm ? d.ok : d.cancel, Qt::LeftButton);

    if (confirm) {
        QCOMPARE(d.dialog->result(), int(QDialog::Accepted));
        QCOMPARE(store.pickedLeagues, Set{QStringLiteral("A1")});
        QCOMPARE(store.viewRevision, revision + 1);
        // One confirmation calls each listener once, the view one first.
        QCOMPARE(log, (QStringList{"view", "changed"}));
        QCOMPARE(seen, Set{QStringLiteral("A1")});
    } else {
        QCOMPARE(d.dialog->result(), int(QDialog::Rejected));
        QCOMPARE(store.pickedLeagues, Set{QStringLiteral("B1")});
        QCOMPARE(store.viewRevision, revision);
        QCOMPARE(log, QStringList());
    }
}

void TestLeaguePickDialog::emptyLeagueList()
{
    MarketStore store;
    store.pickedLeagues = {QStringLiteral("法甲"), QStringLiteral("荷甲")};
    Dialog d(store);
    QVERIFY(d.ready());
    QCOMPARE(d.tree->topLevelItemCount(), 0);
    // Without rows these two buttons have nothing to change, and they must not drop the picks that
    // are missing from the list.
    QTest::mouseClick(d.all, Qt::LeftButton);
    QTest::mouseClick(d.invert, Qt::LeftButton);
    // Confirming raises the revision by one even though the picks are the same as before.
    const qint64 revision = store.viewRevision;
    QTest::mouseClick(d.ok, Qt::LeftButton);
    QCOMPARE(store.pickedLeagues, (Set{"法甲", "荷甲"}));
    QCOMPARE(store.viewRevision, revision + 1);
}

// Supplies main() with the application object that widgets need. The moc output is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestLeaguePickDialog)
#include "tst_leaguepickdialog.moc"
