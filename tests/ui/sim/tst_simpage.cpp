/*
 * Drives the simulation page through its own widgets: the tests click buttons, tick cells and
 * change filters, then read back tables, labels, message boxes, the engine's lists and the saved
 * plans file. Window builds the engine and the page afresh for each test. Bets and statistics are
 * refreshed asynchronously, so a test triggers a change, waits for the matching "applied" signal
 * and only then reads the table. Rows refer to bets by index in the engine's list, which is why
 * several tests change that list under a running refresh. Message boxes don't block; they are
 * looked up and answered from the test.
 */
#include "betfixture.h"
#include "research/enginefixture.h"
#include "research/researcher.h"
#include "research/storequeue.h"
#include "ui/sim/airesearchtab.h"
#include "sim/metriccatalogue.h"
#include "sim/simengine.h"
#include "ui/common/theme.h"
#include "ui/sim/bettablemodel.h"
#include "ui/sim/planeditorpanel.h"
#include "ui/sim/simpage.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QSplitter>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

using namespace lumo;
using test::BetSpec;
using test::makeBet;

namespace {

// An engine over a throwaway folder and the window over it.
struct Window
{
    // The member order matters. Destruction runs backwards, so the page goes before the engine it
    // points to, the engine before its store, and the folder last.
    QTemporaryDir dir;
    MarketStore store;
    std::unique_ptr<sim::SimEngine> engine;
    std::unique_ptr<SimPage> page;

    // Plans and bets are in the engine before the page is built, so the refresh started by the
    // page's constructor already sees them. A test can wait for that refresh without triggering
    // one.
    explicit Window(const QStringList& planIds = {QStringLiteral("A")}, const QList<sim::BetRecord>& bets = {})
    {
        store.allBooks = {QStringLiteral("皇冠")};
        engine = std::make_unique<sim::SimEngine>(&store, dir.path());
        for (const QString& id : planIds) {
            plan::Plan p;
            p.id = id;
            p.name = QStringLiteral("名%1").arg(id);
            engine->plans.append(p);
        }
        engine->bets = bets;
        page = std::make_unique<SimPage>(engine.get());
    }

    // Returns null when nothing matches. A null QString as the name matches any object name, so
    // find<QTabWidget>(QString()) gives the first tab widget below the page.
    template<typename T>
    T* find(const QString& name) const
    {
        return page->findChild<T*>(name);
    }
    QTableWidget* plans() const { return find<QTableWidget>(QStringLiteral("plansTable")); }
    QTableView* betsView() const { return find<QTableView>(QStringLiteral("betsTable")); }
    QTableView* statsView() const { return find<QTableView>(QStringLiteral("statsTable")); }
    int statsRows() const { return statsView()->model()->rowCount(); }
    QVariant statsCell(int row, int column, int role = Qt::DisplayRole) const
    {
        QAbstractItemModel* m = statsView()->model();
        return m->data(m->index(row, column), role);
    }
    // A click on the row's drawn "生成方案" button, on screen.
    void clickMake(int row) const
    {
        QTableView* view = statsView();
        // Cell rectangles and mouse events need a laid-out, visible view, so the page is shown and
        // the statistics tab is made current before the cell is located.
        page->show();
        find<QTabWidget>(QString())->setCurrentIndex(2);
        // A failing QVERIFY in a helper returns from the helper only; the test is marked as failed
        // but its next lines still run.
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
        // Column 8 has no button widget to click, so the mouse event goes to the viewport at the
        // centre of the cell.
        const QModelIndex index = view->model()->index(row, 8);
        view->scrollTo(index);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
    }
    // Until the newest statistics refresh is on screen.
    bool waitStats() const
    {
        // The spy sees only signals sent after it is made. Call this right after the trigger, with
        // no event loop run in between, or the signal may already be gone and the wait runs out
        // after 10 seconds.
        QSignalSpy shown(page.get(), &SimPage::statsApplied);
        return shown.wait(10000);
    }
    // The same for the bets tab.
    bool waitBets() const
    {
        QSignalSpy shown(page.get(), &SimPage::betsApplied);
        return shown.wait(10000);
    }
    QString betsSummary() const { return find<QLabel>(QStringLiteral("betsSummary"))->text(); }
    QString betCell(int row, int column) const
    {
        QAbstractItemModel* m = betsView()->model();
        return m->data(m->index(row, column)).toString();
    }
    QColor betColour(int row, int column) const
    {
        QAbstractItemModel* m = betsView()->model();
        return m->data(m->index(row, column), Qt::ForegroundRole).value<QColor>();
    }
    QPushButton* button(const QString& text) const
    {
        // Matches the exact caption and takes the first hit, so a changed caption gives null here.
        for (QPushButton* b : page->findChildren<QPushButton*>()) {
            if (b->text() == text)
                return b;
        }
        return nullptr;
    }
    QStringList planIds() const
    {
        QStringList ids;
        for (const plan::Plan& p : engine->plans)
            ids.append(p.id);
        return ids;
    }
    QString header() const { return find<QLabel>(QStringLiteral("simHeader"))->text(); }
    // The open message box, its text, and a click on one of its buttons.
    QMessageBox* box() const
    {
        // An answered box can still be a child of the page until its deferred deletion, so only a
        // visible one counts.
        for (QMessageBox* b : page->findChildren<QMessageBox*>()) {
            if (b->isVisible())
                return b;
        }
        return nullptr;
    }
    void answer(QMessageBox::StandardButton which)
    {
        QMessageBox* b = box();
        QVERIFY(b);
        b->button(which)->click();
        // Deferred deletions are not carried out by merely returning from click(). Flushing them
        // here means that the next lookup can't meet the old box.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Reads the file on disk rather than the engine, so it proves that a change was really saved.
    // It accepts a bare array or an object with a "plans" array; a file that can't be opened or
    // parsed gives an empty array.
    QJsonArray savedPlans() const
    {
        QFile f(dir.filePath(QStringLiteral("plans.json")));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        const QJsonDocument d = QJsonDocument::fromJson(f.readAll());
        return d.isArray() ? d.array() : d.object().value(QStringLiteral("plans")).toArray();
    }
};

} // namespace

class TestSimPage : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void newAndCopy();
    void limitOf26();
    void ticksSave();
    void deleteAsksAndFollowsTheRow();
    void betFiltersAndTotals();
    void betsChangedWhileWalked();
    void betColumns();
    void betsTablePaintsTheModel();
    void clearing();
    void betCard();
    void statsGroupsAndPlanFromGroup();
    void planFromMixedGroupAsks();
    void groupBetsDialog();
    void statsRefreshMatchesGrouping();
    void staleStatsDropped();
    void researchHolderAndSplitter();

private:
    QTemporaryDir m_data;
};

void TestSimPage::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    // The variable holds for the whole process, so it is set before the first test builds a
    // window.
    qputenv("LUMO_TEST_DATA_DIR", QFile::encodeName(m_data.path()));
}

void TestSimPage::newAndCopy()
{
    // The gap at "B" is deliberate: a new plan should take the first free letter, not the one
    // after the last.
    Window w({QStringLiteral("A"), QStringLiteral("C")});
    w.engine->plans[0].cond[QStringLiteral("minute")].on = true;
    w.engine->plans[0].enabled = true;
    w.engine->plans[1].name.clear();
    // The lines above change the engine behind the page's back, so the page has to be told to read
    // it again.
    w.page->refreshAll();
    // A plan without a name is listed under its letter.
    QCOMPARE(w.plans()->item(1, 4)->text(), QStringLiteral("方案C"));

    w.button(QStringLiteral("新建方案"))->click();
    // The new plan is B by letter but is appended, so it lands in row 2, after C. The row and the
    // editor both follow it.
    QCOMPARE(w.planIds(), (QStringList{QStringLiteral("A"), QStringLiteral("C"), QStringLiteral("B")}));
    QCOMPARE(w.engine->plans.last().name, QStringLiteral("方案B"));
    QCOMPARE(w.plans()->currentRow(), 2);
    QCOMPARE(w.find<PlanEditorPanel>(QString())->planId(), QStringLiteral("B"));
    QCOMPARE(w.savedPlans().size(), 3);

    w.plans()->setCurrentCell(0, 0);
    QCOMPARE(w.find<PlanEditorPanel>(QString())->planId(), QStringLiteral("A"));
    w.button(QStringLiteral("复制"))->click();
    // A reference into the engine's list, good only while no plan is added or removed.
    const plan::Plan& copy = w.engine->plans.last();
    QCOMPARE(copy.id, QStringLiteral("D"));
    QCOMPARE(copy.name, QStringLiteral("名A(复制)"));
    // The copy keeps the conditions but not the enabled flag, so copying a running plan doesn't
    // start a second one. That is why the header still counts one.
    QVERIFY(!copy.enabled);
    QVERIFY(copy.cond.value(QStringLiteral("minute")).on);
    QCOMPARE(w.plans()->currentRow(), 3);
    QCOMPARE(w.find<PlanEditorPanel>(QString())->planId(), QStringLiteral("D"));
    QVERIFY(w.header().contains(QStringLiteral("运行中方案 1 个")));
}

void TestSimPage::limitOf26()
{
    QStringList all;
    // Ids are single letters, so A to Z uses up all 26.
    for (int i = 0; i < 26; ++i)
        all.append(QString(QChar(u'A' + i)));
    Window w(all);
    // Creating and copying are separate ways to a new plan, and both must stop at the limit with
    // the list unchanged.
    for (const QString& action : {QStringLiteral("新建方案"), QStringLiteral("复制")}) {
        w.button(action)->click();
        QMessageBox* b = w.box();
        QVERIFY2(b, qPrintable(action));
        QCOMPARE(b->windowTitle(), QStringLiteral("方案"));
        QCOMPARE(b->text(), QStringLiteral("方案已达 26 个上限，请先删除不用的方案"));
        w.answer(QMessageBox::Ok);
        QCOMPARE(w.planIds(), all);
    }
}

void TestSimPage::ticksSave()
{
    Window w({QStringLiteral("A"), QStringLiteral("B")});
    QVERIFY(w.header().contains(QStringLiteral("运行中方案 0 个")));
    // Setting the check state from code raises the table's itemChanged signal just as a user's
    // tick does, so the page's handler runs at once.
    w.plans()->item(1, 1)->setCheckState(Qt::Checked);
    QVERIFY(w.engine->plans.at(1).enabled);
    QVERIFY(w.header().contains(QStringLiteral("运行中方案 1 个")));
    QVERIFY(w.savedPlans().at(1).toObject().value(QStringLiteral("enabled")).toBool());
    // Columns 2 and 3 are reverse and notify. Neither may switch the plan on, so the running count
    // stays at 1.
    w.plans()->item(0, 2)->setCheckState(Qt::Checked);
    w.plans()->item(0, 3)->setCheckState(Qt::Checked);
    QVERIFY(w.engine->plans.at(0).reverse);
    QVERIFY(w.engine->plans.at(0).notify);
    QVERIFY(!w.engine->plans.at(0).enabled);
    QVERIFY(w.header().contains(QStringLiteral("运行中方案 1 个")));
    QVERIFY(w.savedPlans().at(0).toObject().value(QStringLiteral("notify")).toBool());
}

void TestSimPage::deleteAsksAndFollowsTheRow()
{
    // Plan B has one bet in each of three states, settled, void and pending, because deleting a
    // plan takes them all. The one bet of A must survive.
    const QList<sim::BetRecord> bets{makeBet({.plan = QStringLiteral("B")}),
                                     makeBet({.plan = QStringLiteral("B"), .status = QStringLiteral("void")}),
                                     makeBet({}),
                                     makeBet({.plan = QStringLiteral("B"), .status = QStringLiteral("pending")})};
    Window w({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}, bets);
    w.plans()->setCurrentCell(1, 0);
    w.button(QStringLiteral("删除"))->click();
    QCOMPARE(w.box()->windowTitle(), QStringLiteral("删除方案 B（名B）？"));
    QCOMPARE(w.box()->text(), QStringLiteral("将同时删除该方案下的 3 笔模拟注单（未结算/已结算/作废全部），统计里也不再有它们。\n删除后不能恢复。"));
    // No is the default, so pressing Enter by reflex deletes nothing.
    QCOMPARE(w.box()->defaultButton(), w.box()->button(QMessageBox::No));
    w.answer(QMessageBox::No);
    QCOMPARE(w.planIds().size(), 3);
    QCOMPARE(w.engine->bets.size(), 4);

    w.button(QStringLiteral("删除"))->click();
    w.answer(QMessageBox::Yes);
    QCOMPARE(w.planIds(), (QStringList{QStringLiteral("A"), QStringLiteral("C")}));
    QCOMPARE(w.engine->bets.size(), 1);
    QCOMPARE(w.plans()->currentRow(), 1); // C moved up into the row
    // The row number is the same as before but now means another plan, so the editor has to be
    // reloaded even though the current row didn't move.
    QCOMPARE(w.find<PlanEditorPanel>(QString())->planId(), QStringLiteral("C"));

    // C has no bets, so the question drops the count.
    w.button(QStringLiteral("删除"))->click();
    QCOMPARE(w.box()->text(), QStringLiteral("这个方案还没有出单。\n删除后不能恢复。"));
    w.answer(QMessageBox::Yes);
    QCOMPARE(w.plans()->currentRow(), 0); // the last row went: back to the first
    w.button(QStringLiteral("删除"))->click();
    w.answer(QMessageBox::Yes);
    QVERIFY(w.engine->plans.isEmpty());
    QVERIFY(w.engine->bets.isEmpty());
    // With no plan left the editor must let go of the deleted one, or later edits would have no
    // plan to go to.
    QCOMPARE(w.find<PlanEditorPanel>(QString())->planId(), QString());
}

void TestSimPage::betFiltersAndTotals()
{
    QList<sim::BetRecord> bets;
    // Odd bets belong to B. Settled profits are 10, 90, 10, -100 and 10, and bet 5 is pending.
    // Times rise by a minute per bet, so the table shows them in reverse.
    for (int i = 0; i < 6; ++i) {
        BetSpec s;
        s.plan = i % 2 ? QStringLiteral("B") : QStringLiteral("A");
        s.status = i == 5 ? QStringLiteral("pending") : QStringLiteral("settled");
        s.profit = i == 1 ? 90 : i == 3 ? -100 : 10;
        s.ts = 1741000000000 + i * 60000;
        bets.append(makeBet(s));
    }
    Window w({QStringLiteral("A"), QStringLiteral("B")}, bets);
    auto* plan = w.find<QComboBox>(QStringLiteral("betsPlanFilter"));
    auto* status = w.find<QComboBox>(QStringLiteral("betsStatusFilter"));
    auto* summary = w.find<QLabel>(QStringLiteral("betsSummary"));
    QVERIFY(w.waitBets());
    QCOMPARE(w.betsView()->model()->rowCount(), 6);
    // All six bets are counted, but money covers the five settled ones: 20 / 500 staked = 4.0%.
    // The pending bet's profit field of 10 is left out.
    QCOMPARE(summary->text(), QStringLiteral("共 6 张    已结算盈亏 20.00    回报率 4.0%"));
    QCOMPARE(plan->itemText(2), QStringLiteral("B 名B"));

    // Both filters change before the event loop runs again, so one wait covers them: only the
    // newest refresh is reported.
    plan->setCurrentIndex(2);
    status->setCurrentIndex(2); // 已结算
    QVERIFY(w.waitBets());
    QCOMPARE(w.betsView()->model()->rowCount(), 2);
    // Row 0 is bet 3, the newer of B's two settled bets, and row 1 is bet 1. Together they give 90
    // - 100 = -10 on 200 staked.
    QCOMPARE(w.betCell(0, 0), QDateTime::fromMSecsSinceEpoch(1741000000000 + 3 * 60000).toString(QStringLiteral("MM-dd HH:mm:ss")));
    QCOMPARE(w.betCell(1, 11), QStringLiteral("90.00"));
    QCOMPARE(summary->text(), QStringLiteral("共 2 张    已结算盈亏 -10.00    回报率 -5.0%"));

    status->setCurrentIndex(1); // 未结算
    QVERIFY(w.waitBets());
    QCOMPARE(w.betsView()->model()->rowCount(), 1);
    // Nothing is settled, so there is no stake to divide by and the return shows "-" instead of 0.
    QCOMPARE(summary->text(), QStringLiteral("共 1 张    已结算盈亏 0.00    回报率 -"));

    // The plan shown is deleted: back to 全部.
    // Removed bets leave the table at once: the rows would name others.
    w.engine->removePlan(QStringLiteral("B"));
    // No wait before these two checks: the filter and the rows must already be reset when
    // removePlan returns. The status filter stays on pending.
    QCOMPARE(plan->currentIndex(), 0);
    QCOMPARE(w.betsView()->model()->rowCount(), 0);
    QVERIFY(w.waitBets());
    QCOMPARE(w.betsView()->model()->rowCount(), 0); // no pending bet of A
    QCOMPARE(summary->text(), QStringLiteral("共 0 张    已结算盈亏 0.00    回报率 -"));
}

void TestSimPage::betsChangedWhileWalked()
{
    // Newest first: 3 void A, 2 pending A, 1 settled B, 0 settled A.
    const QList<sim::BetRecord> bets{makeBet({.profit = 10, .ts = 1000}),
                                     makeBet({.plan = QStringLiteral("B"), .profit = 90, .ts = 2000}),
                                     makeBet({.status = QStringLiteral("pending"), .ts = 3000}),
                                     makeBet({.status = QStringLiteral("void"), .ts = 4000})};
    Window w({QStringLiteral("A"), QStringLiteral("B")}, bets);
    QVERIFY(w.waitBets());
    // These are indices into the engine's bet list in display order, so they show exactly which
    // bets the table refers to.
    const auto rows = [&w] { return static_cast<BetTableModel*>(w.betsView()->model())->rows(); };
    QCOMPARE(rows(), (QList<int>{3, 2, 1, 0}));
    w.find<QComboBox>(QStringLiteral("betsPlanFilter"))->setCurrentIndex(1); // A
    w.find<QComboBox>(QStringLiteral("betsStatusFilter"))->setCurrentIndex(2); // 已结算
    QVERIFY(w.waitBets());
    QCOMPARE(rows(), (QList<int>{0}));

    // The engine settles a bet and places one while the walk runs: the walk
    // of the list as it was is not shown, the list as it is then is.
    w.page->refreshBets();
    sim::BetRecord& pending = w.engine->bets[2];
    // The reference is used up before the appends below, which may move the list's storage and
    // leave it dangling.
    pending.status = QStringLiteral("settled");
    pending.profit = -100;
    w.engine->bets.append(makeBet({.profit = 50, .ts = 5000}));
    // This bet of B is the newest of all, yet the plan filter must keep it out.
    w.engine->bets.append(makeBet({.plan = QStringLiteral("B"), .profit = 50, .ts = 6000}));
    QSignalSpy shown(w.page.get(), &SimPage::betsApplied);
    QVERIFY(shown.wait(10000));
    // Bets 4, 2 and 0 are A's settled ones, newest first. Their profits are 50 - 100 + 10 = -40 on
    // 300 staked, or -13.3%.
    QCOMPARE(rows(), (QList<int>{4, 2, 0}));
    QCOMPARE(w.betsSummary(), QStringLiteral("共 3 张    已结算盈亏 -40.00    回报率 -13.3%"));
    QCOMPARE(w.betCell(1, 11), QStringLiteral("-100.00"));
    // Gives an outdated walk time to report itself; the count must stay at one.
    QTest::qWait(100);
    QCOMPARE(shown.count(), 1);

    // Bets removed while it runs: the rows are walked again, never shown
    // pointing past the list or at other bets.
    w.page->refreshBets();
    // Dropping the first two bets shifts the rest down: old 2 becomes 0 and old 4 becomes 2. The
    // old row list {4, 2, 0} would now point past the end and at a different bet.
    w.engine->bets.remove(0, 2);
    QVERIFY(w.waitBets());
    QCOMPARE(rows(), (QList<int>{2, 0}));
    QCOMPARE(w.betsSummary(), QStringLiteral("共 2 张    已结算盈亏 -50.00    回报率 -25.0%"));
}

void TestSimPage::betColumns()
{
    sim::BetRecord pre = makeBet({.status = QStringLiteral("pending"), .mode = QStringLiteral("pre")});
    pre.m = QStringLiteral("03-15 Alder vs Birch");
    // -1 means that there is no final score, so the score column stays empty for this bet.
    pre.fh = -1;
    pre.fa = -1;
    const QDateTime tomorrow = QDateTime::currentDateTime().addDays(1);
    // The kick-off is in seconds, whereas the bet's own time is in milliseconds.
    pre.kick = tomorrow.toSecsSinceEpoch();
    // Half a thousandth either way counts as even: such bets keep the plain text colour instead of
    // the one for a win or a loss.
    sim::BetRecord up = makeBet({.profit = 0.0005});
    // The steps of one millisecond fix the order, since the bets otherwise share the fixture's
    // time.
    up.ts += 1;
    sim::BetRecord down = makeBet({.profit = -0.0005});
    down.ts += 2;
    sim::BetRecord won = makeBet({.profit = 90});
    won.ts += 3;
    Window w({QStringLiteral("A")}, {pre, up, down, won});
    QVERIFY(w.waitBets());
    const Theme& t = currentTheme();
    // Newest first: won, down, up, pre.
    QCOMPARE(w.betColour(0, 9), t.red);
    QCOMPARE(w.betColour(0, 11), t.red);
    QCOMPARE(w.betColour(1, 9), t.text);
    QCOMPARE(w.betColour(2, 11), t.text);
    // The leading date of the match text is cut off in this column.
    QCOMPARE(w.betCell(3, 4), QStringLiteral("Alder vs Birch"));
    QCOMPARE(w.betCell(3, 1), tomorrow.toString(QStringLiteral("明 HH:mm")));
    QCOMPARE(w.betCell(3, 5), QStringLiteral("让球"));
    QCOMPARE(w.betCell(3, 6), pre.pickText());
    QCOMPARE(w.betCell(3, 7), QStringLiteral("0.90"));
    QCOMPARE(w.betCell(3, 8), QStringLiteral("0' 0:0"));
    QCOMPARE(w.betCell(3, 9), QStringLiteral("未结算"));
    QCOMPARE(w.betCell(3, 10), QString());
    QCOMPARE(w.betCell(3, 11), QString());
    QCOMPARE(w.betColour(3, 9), t.textSecondary);
    QCOMPARE(w.betCell(2, 10), QStringLiteral("1:0"));
    // "MM-dd HH:mm:ss" is 14 characters long.
    QCOMPARE(w.betCell(2, 0).size(), 14);
    QCOMPARE(w.betCell(0, 1), QString()); // no kick-off
}

// Looks at real pixels, because a model can return the right colours while the painting code
// ignores them. The rows run pending, lost, won, so bet 2 of the engine's list is row 0.
void TestSimPage::betsTablePaintsTheModel()
{
    // Newest first: pending, lost, won.
    Window w({QStringLiteral("A")}, {makeBet({.profit = 90, .ts = 1000}), makeBet({.profit = -100, .ts = 2000}),
                                     makeBet({.status = QStringLiteral("pending"), .ts = 3000})});
    QVERIFY(w.waitBets());
    w.page->show();
    w.find<QTabWidget>(QString())->setCurrentIndex(1);
    QVERIFY(QTest::qWaitForWindowExposed(w.page.get()));
    QTableView* view = w.betsView();
    // Grabs the cell from the viewport, whose coordinates visualRect uses. The 2 pixel inset keeps
    // grid lines and neighbouring cells out of the counts.
    const auto cell = [view](int row, int column) {
        const QRect r = view->visualRect(view->model()->index(row, column)).adjusted(2, 2, -2, -2);
        return view->viewport()->grab(r).toImage();
    };
    const auto count = [](const QImage& image, const auto& test) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                n += test(image.pixelColor(x, y)) ? 1 : 0;
        return n;
    };
    // Text blends into the background at its edges: hue tests, not exact ones.
    const auto reddish = [](const QColor& c) { return c.red() > c.green() + 80 && c.red() > c.blue() + 80; };
    const auto greenish = [](const QColor& c) { return c.green() > c.red() + 40 && c.green() > c.blue() + 40; };
    // Digits cover clearly more than 20 pixels; the exact number depends on the font, so only a
    // lower bound is checked.
    QVERIFY(count(cell(2, 11), reddish) > 20);
    QCOMPARE(count(cell(2, 11), greenish), 0);
    QVERIFY(count(cell(1, 11), greenish) > 20);
    QCOMPARE(count(cell(1, 11), reddish), 0);
    QVERIFY(count(cell(1, 9), greenish) > 10); // "输"
    // The pending bet's profit cell is empty; its status is drawn.
    const QImage empty = cell(0, 11);
    // The corner pixel of an empty cell serves as the background, so the checks don't depend on
    // the theme's exact shade.
    const QColor background = empty.pixelColor(0, 0);
    QCOMPARE(count(empty, [&](const QColor& c) { return c != background; }), 0);
    QVERIFY(count(cell(0, 9), [&](const QColor& c) { return c != background; }) > 20);

    // A refresh repaints the shown rows whose bets changed, and only those.
    QSignalSpy changed(view->model(), &QAbstractItemModel::dataChanged);
    w.page->refreshBets();
    QVERIFY(w.waitBets());
    // Nothing changed in the bets, so a refresh must not announce changed cells.
    QCOMPARE(changed.count(), 0);
    w.engine->bets[2].status = QStringLiteral("settled");
    w.engine->bets[2].result = QStringLiteral("赢");
    w.engine->bets[2].profit = 90;
    w.page->refreshBets();
    QVERIFY(w.waitBets());
    QVERIFY(!changed.isEmpty());
    // Both corners of each reported range must lie in row 0, or untouched rows would be repainted
    // too.
    for (const QList<QVariant>& signal : std::as_const(changed)) {
        QCOMPARE(signal.at(0).toModelIndex().row(), 0);
        QCOMPARE(signal.at(1).toModelIndex().row(), 0);
    }
    QCOMPARE(w.betCell(0, 11), QStringLiteral("90.00"));
    // Painting happens later in the event loop, so the check is retried until the new text is
    // drawn.
    QTRY_VERIFY(count(cell(0, 11), reddish) > 20);
}

void TestSimPage::clearing()
{
    // Three bets of A, one void, one pending and one settled at zero, and a void one of B that
    // must survive whatever is done to A.
    const QList<sim::BetRecord> bets{
        makeBet({.status = QStringLiteral("void")}), makeBet({.status = QStringLiteral("pending")}),
        makeBet({.profit = 0}), makeBet({.plan = QStringLiteral("B"), .status = QStringLiteral("void")})};
    Window w({QStringLiteral("A"), QStringLiteral("B")}, bets);
    auto* plan = w.find<QComboBox>(QStringLiteral("betsPlanFilter"));
    plan->setCurrentIndex(1); // A
    w.button(QStringLiteral("清除作废单"))->click();
    QCOMPARE(w.box()->windowTitle(), QStringLiteral("清除方案 A 的 1 张作废单？"));
    w.answer(QMessageBox::Yes);
    QCOMPARE(w.engine->bets.size(), 3);
    // A's void bet is gone and B's has moved to the end of the three.
    QCOMPARE(w.engine->bets.at(2).plan, QStringLiteral("B"));
    w.button(QStringLiteral("清除作废单"))->click();
    QCOMPARE(w.box()->text(), QStringLiteral("没有作废单"));
    w.answer(QMessageBox::Ok);

    w.find<QComboBox>(QStringLiteral("betsStatusFilter"))->setCurrentIndex(3); // 作废: not used by clearing
    w.button(QStringLiteral("清空模拟单"))->click();
    // The two are A's pending and settled bets. The status filter is on void at this point, and
    // following it would have found none.
    QCOMPARE(w.box()->windowTitle(), QStringLiteral("清空方案 A 的全部 2 张模拟单（其它方案的单不动）？"));
    w.answer(QMessageBox::No);
    QCOMPARE(w.engine->bets.size(), 3);
    w.button(QStringLiteral("清空模拟单"))->click();
    w.answer(QMessageBox::Yes);
    QCOMPARE(w.engine->bets.size(), 1);
    // Entry 0 stands for all plans, so the wording changes and B's last bet goes as well.
    plan->setCurrentIndex(0);
    w.button(QStringLiteral("清空模拟单"))->click();
    QCOMPARE(w.box()->windowTitle(), QStringLiteral("清空全部方案的全部 1 张模拟单？"));
    w.answer(QMessageBox::Yes);
    QVERIFY(w.engine->bets.isEmpty());
    w.button(QStringLiteral("清空模拟单"))->click();
    QVERIFY(!w.box()); // nothing to clear, nothing said
}

void TestSimPage::betCard()
{
    // The values test the number format: negative zero must print as "0", and 1234567 shortens to
    // six digits, "1.23457e+06".
    sim::BetRecord b = makeBet({.ind = {{QStringLiteral("price"), 1.9}, {QStringLiteral("minute"), -0.0},
                                        {QStringLiteral("dashRate"), 1234567.0}}});
    // One book has markup in its name and a single price; the other has a quarter line and two
    // prices.
    b.snap.insert(QStringLiteral("books"),
                  QJsonObject{{QStringLiteral("澳门"), QJsonObject{{QStringLiteral("l"), -0.75},
                                                                 {QStringLiteral("p"), QJsonArray{1.92, 1.88}}}},
                              {QStringLiteral("<b>皇冠</b>"), QJsonObject{{QStringLiteral("l"), 0.0},
                                                                        {QStringLiteral("p"), QJsonArray{2.0}}}}});
    Window w({QStringLiteral("A")}, {b});
    QVERIFY(w.waitBets());
    w.page->openBetDetail(5); // no such row: nothing
    QVERIFY(!w.page->findChild<QDialog*>(QStringLiteral("betCard")));
    w.page->openBetDetail(0);
    auto* card = w.page->findChild<QDialog*>(QStringLiteral("betCard"));
    QVERIFY(card);
    QCOMPARE(card->findChild<QLabel*>(QStringLiteral("betCardTitle"))->text(),
             QStringLiteral("03-03 Alder vs Birch   方案A   %1 @ 0.9").arg(b.pickText()));
    const QList<QLabel*> entries =
        card->findChild<QWidget*>(QStringLiteral("betCardIndicators"))->findChildren<QLabel*>();
    // The card lists each metric of the catalogue, whether or not the bet recorded it.
    QCOMPARE(entries.size(), plan::metricCatalogue().size());
    int placeholders = 0;
    for (QLabel* l : entries)
        placeholders += l->styleSheet().contains(QStringLiteral("PlaceholderText")) ? 1 : 0;
    // Metrics without a value are greyed out, so all but the three given above carry the
    // placeholder colour.
    QCOMPARE(placeholders, int(entries.size()) - 3);
    QStringList texts;
    for (QLabel* l : entries)
        texts.append(l->text());
    QVERIFY(texts.contains(QStringLiteral("%1: 0").arg(plan::metricLabel(QStringLiteral("minute")))));
    QVERIFY(texts.contains(QStringLiteral("%1: 1.23457e+06").arg(plan::metricLabel(QStringLiteral("dashRate")))));
    QStringList books;
    for (QLabel* l : card->findChild<QWidget*>(QStringLiteral("betCardBooks"))->findChildren<QLabel*>()) {
        // Plain text keeps a book's name from being read as rich text, so the tags appear
        // literally.
        QCOMPARE(l->textFormat(), Qt::PlainText);
        books.append(l->text());
    }
    // Stored prices are decimal and shown less the stake: 1.92 becomes 0.92 and 2.0 becomes 1.00.
    // The line -0.75 is written as the split "-0.5/1". The order is that of the JSON keys, which
    // QJsonObject keeps sorted.
    QCOMPARE(books, (QStringList{QStringLiteral("<b>皇冠</b>   0   1.00"), QStringLiteral("澳门   -0.5/1   0.92 / 0.88")}));
    card->close();
    // The closed card has to be really gone, or the search for its book section below could find
    // the old one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // No books: no book section.
    w.engine->bets[0].snap.remove(QStringLiteral("books"));
    w.page->openBetDetail(0);
    QVERIFY(!w.page->findChild<QWidget*>(QStringLiteral("betCardBooks")));
}

void TestSimPage::statsGroupsAndPlanFromGroup()
{
    QList<sim::BetRecord> bets;
    // Each third bet loses, so 8 win 90 and 4 lose 100: 720 - 400 = 320 on 1200 staked, or 26.7%.
    // Leagues and weekdays alternate together, and prices climb from 1.5 to 2.6.
    for (int i = 0; i < 12; ++i) {
        BetSpec s;
        s.league = i % 2 ? QStringLiteral("英超") : QStringLiteral("Premier League");
        s.profit = i % 3 ? 90 : -100;
        s.ind = {{QStringLiteral("price"), 1.5 + i * 0.1}};
        s.ts = 1741000000000 + i * 1000;
        s.weekday = i % 2 ? 6 : 7;
        bets.append(makeBet(s));
    }
    // A pending bet must not count; the overview below still says 12.
    bets.append(makeBet({.status = QStringLiteral("pending")}));
    // Bet 11 is the newest in its group, and the stake of 321 marks its set-up so that it can be
    // recognised in the generated plan.
    bets[11].snap.insert(QStringLiteral("planCfg"), QJsonObject{{QStringLiteral("stake"), 321}, {QStringLiteral("mode"), QStringLiteral("live")}});
    Window w({QStringLiteral("A"), QStringLiteral("B")}, bets);
    QVERIFY(w.waitStats());
    auto* groupBy = w.find<QComboBox>(QStringLiteral("statsGroupBy"));
    QCOMPARE(w.statsRows(), 1);
    QCOMPARE(w.statsCell(0, 0).toString(), QStringLiteral("方案 A"));
    QCOMPARE(w.find<QLabel>(QStringLiteral("statsOverview"))->text(),
             QStringLiteral("总览：共 12 张　赢 8　输 4　走 0　胜率 66.7%　盈亏 320.00　回报率 26.7%"));
    QCOMPARE(w.statsCell(0, 6, Qt::ForegroundRole).value<QColor>(), currentTheme().red);

    groupBy->setCurrentIndex(groupBy->findData(QStringLiteral("price")));
    QVERIFY(w.waitStats());
    QCOMPARE(w.statsRows(), 6);
    // The last price row holds bets 10 and 11, at 2.5 and 2.6. They differ in league and weekday,
    // so the plan made from them lists both leagues and both days.
    QCOMPARE(w.statsCell(5, 0).toString(), QStringLiteral("2.5 – 2.6"));
    QCOMPARE(w.statsCell(5, 8).toString(), QStringLiteral("生成方案"));
    w.clickMake(5);
    const plan::Plan& p = w.engine->plans.last();
    QCOMPARE(p.id, QStringLiteral("C"));
    // A generated plan starts switched off, so nothing is bet before someone has looked at it.
    QVERIFY(!p.enabled);
    QCOMPARE(p.name, QStringLiteral("由A统计生成：2.5 – 2.6"));
    QCOMPARE(p.stake, 321.0); // the newest bet's set-up
    // The row's range becomes the price condition, with both ends set.
    const plan::Condition c = p.cond.value(QStringLiteral("price"));
    QVERIFY(c.on && c.hasMin && c.hasMax);
    QCOMPARE(c.min, 2.5);
    QCOMPARE(c.max, 2.6);
    QCOMPARE(p.leagueMode, QStringLiteral("include"));
    // The "=" goes before each league name in the generated word list.
    QCOMPARE(p.leagueWords, QStringLiteral("=Premier League, =英超"));
    QCOMPARE(p.days, (QSet<int>{6, 7}));
    // After generating, the page moves to the plans tab with the new plan selected and loaded in
    // the editor.
    QCOMPARE(w.find<QTabWidget>(QString())->currentIndex(), 0);
    QCOMPARE(w.plans()->currentRow(), 2);
    QCOMPARE(w.find<PlanEditorPanel>(QString())->planId(), QStringLiteral("C"));

    // A league row adds no indicator condition; its plan is the default one
    // when the newest bet's snapshot has no set-up.
    groupBy->setCurrentIndex(groupBy->findData(QStringLiteral("league")));
    QVERIFY(w.waitStats());
    QCOMPARE(w.statsCell(0, 0).toString(), QStringLiteral("Premier League"));
    w.clickMake(1);
    // Taken anew from the list, since appending this plan may have moved the one that p refers to.
    const plan::Plan& q = w.engine->plans.last();
    QCOMPARE(q.id, QStringLiteral("D"));
    QCOMPARE(q.leagueWords, QStringLiteral("=英超"));
    // Grouping by league says nothing about price, so that condition keeps the default of a fresh
    // plan.
    QCOMPARE(q.cond.value(QStringLiteral("price")).min, plan::Plan().cond.value(QStringLiteral("price")).min);
    QCOMPARE(q.days, QSet<int>{6});

    // All letters taken.
    while (w.engine->plans.size() < 26) {
        plan::Plan extra;
        extra.id = w.engine->nextFreePlanName();
        w.engine->plans.append(extra);
    }
    // The plans were added straight to the engine, so the page is refreshed and the new rows
    // awaited before the click.
    w.page->refreshAll();
    QVERIFY(w.waitStats());
    w.clickMake(0);
    QCOMPARE(w.box()->windowTitle(), QStringLiteral("生成方案"));
    QCOMPARE(w.box()->text(), QStringLiteral("最多 26 个方案"));
    QCOMPARE(w.engine->plans.size(), 26);
}

void TestSimPage::planFromMixedGroupAsks()
{
    QList<sim::BetRecord> bets;
    // All three bets share a market, so grouping by it gives one row with two kinds: plan A twice,
    // plan B once. B's bet is the newest, so a plan built without asking would not be A's.
    bets << makeBet({.plan = QStringLiteral("A"), .league = QStringLiteral("德甲"), .ts = 1000, .weekday = 1})
         << makeBet({.plan = QStringLiteral("B"), .league = QStringLiteral("英超"), .ts = 5000, .weekday = 2})
         << makeBet({.plan = QStringLiteral("A"), .league = QStringLiteral("西甲"), .ts = 3000, .weekday = 3});
    Window w({QStringLiteral("A"), QStringLiteral("B")}, bets);
    auto* groupBy = w.find<QComboBox>(QStringLiteral("statsGroupBy"));
    groupBy->setCurrentIndex(groupBy->findData(QStringLiteral("mk")));
    QVERIFY(w.waitStats());
    w.clickMake(0);
    auto* dialog = w.page->findChild<QDialog*>();
    QVERIFY(dialog && dialog->isVisible());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("生成策略：这一组混合了 2 种出单方式"));
    // While the dialog is open nothing has been created yet.
    QCOMPARE(w.engine->plans.size(), 2);
    dialog->findChild<QTableWidget*>()->setCurrentCell(0, 0); // plan A, two bets
    dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    QCOMPARE(w.engine->plans.size(), 3);
    const plan::Plan& p = w.engine->plans.last();
    QCOMPARE(p.name, QStringLiteral("由A统计生成：让球"));
    // Leagues and days come from the chosen kind alone. B's 英超 and day 2 are left out although its
    // bet is in the same row.
    QCOMPARE(p.leagueWords, QStringLiteral("=德甲, =西甲"));
    QCOMPARE(p.days, (QSet<int>{1, 3}));
}

void TestSimPage::groupBetsDialog()
{
    QList<sim::BetRecord> bets{makeBet({.profit = 90, .ts = 1000}), makeBet({.profit = -100, .ts = 2000})};
    bets[1].m = QStringLiteral("03-04 Cedar vs Dune");
    Window w({QStringLiteral("A")}, bets);
    QVERIFY(w.waitStats());
    // A row that doesn't exist is ignored: no dialog opens.
    w.page->openGroupBets(3); // no such row
    QVERIFY(!w.page->findChild<QTableView*>(QStringLiteral("groupBetsTable")));
    w.page->openGroupBets(0);
    auto* view = w.page->findChild<QTableView*>(QStringLiteral("groupBetsTable"));
    QVERIFY(view);
    auto* dialog = qobject_cast<QDialog*>(view->parentWidget());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("方案 A"));
    QAbstractItemModel* m = view->model();
    QCOMPARE(m->rowCount(), 2);
    QCOMPARE(m->headerData(7, Qt::Horizontal).toString(), QStringLiteral("赔率(港)"));
    QCOMPARE(m->data(m->index(0, 4)).toString(), QStringLiteral("Cedar vs Dune")); // last given first
    QCOMPARE(m->data(m->index(0, 11), Qt::ForegroundRole).value<QColor>(), currentTheme().green);
    QVERIFY(m->data(m->index(1, 9), Qt::FontRole).value<QFont>().bold());
    // One win of 90 and one loss of 100 on 200 staked give -5.0%. Only the start of the label is
    // compared, so more text may follow.
    QVERIFY(dialog->findChild<QLabel*>()->text().startsWith(
        QStringLiteral("方案 A　共 2 张　赢 1　输 1　走 0　胜率 50.0%　盈亏 -10.00　回报率 -5.0%")));
}

void TestSimPage::statsRefreshMatchesGrouping()
{
    QList<sim::BetRecord> bets;
    // The fields repeat at different lengths, 3, 5, 4, 13 and 7, so each grouping cuts across the
    // others and mixes wins with losses.
    for (int i = 0; i < 40; ++i) {
        BetSpec s;
        s.plan = i % 3 ? QStringLiteral("A") : QStringLiteral("B");
        s.league = QStringLiteral("联赛%1").arg(i % 5);
        s.profit = i % 4 ? 90 : -100;
        s.ind = {{QStringLiteral("price"), 1.0 + (i % 13) * 0.1}};
        s.ts = 1741000000000 + i * 1000;
        s.weekday = 1 + i % 7;
        bets.append(makeBet(s));
    }
    Window w({QStringLiteral("A"), QStringLiteral("B")}, bets);
    QVERIFY(w.waitStats());
    auto* groupBy = w.find<QComboBox>(QStringLiteral("statsGroupBy"));
    // "plan" comes last because the page starts out grouped by it. Selecting the current entry
    // again sends no change signal, so no refresh would start and the wait would run out.
    for (const char* key : {"league", "weekday", "price", "plan"}) {
        groupBy->setCurrentIndex(groupBy->findData(QString::fromLatin1(key)));
        QVERIFY(w.waitStats());
        StatsQuery q;
        q.groupKey = QString::fromLatin1(key);
        // Computed in one go on the same bets, as the reference for the page's asynchronous
        // result.
        const StatsResult direct = computeStats(w.engine->bets, q);
        // With a single group, a wrong split or order could go unnoticed.
        QVERIFY(direct.groups.size() > 1);
        QCOMPARE(w.statsRows(), direct.groups.size());
        for (int row = 0; row < direct.groups.size(); ++row) {
            QCOMPARE(w.statsCell(row, 0).toString(), direct.groups.at(row).text);
            QCOMPARE(w.statsCell(row, 1).toString(), QString::number(direct.groups.at(row).totals.count));
            QCOMPARE(w.statsCell(row, 6).toString(), QString::number(direct.groups.at(row).totals.profit, 'f', 2));
        }
    }
}

void TestSimPage::staleStatsDropped()
{
    QList<sim::BetRecord> bets;
    // Six bets over three leagues, two each, so a plan grouping has one row and a league grouping
    // has three.
    for (int i = 0; i < 6; ++i)
        bets.append(makeBet({.league = QStringLiteral("联赛%1").arg(i % 3), .ts = 1000 + i}));
    Window w({QStringLiteral("A")}, bets);
    // The constructor's refresh (by plan) is still running when the grouping
    // changes; only the newer one reaches the table.
    QSignalSpy shown(w.page.get(), &SimPage::statsApplied);
    auto* groupBy = w.find<QComboBox>(QStringLiteral("statsGroupBy"));
    groupBy->setCurrentIndex(groupBy->findData(QStringLiteral("league")));
    QVERIFY(shown.wait(10000));
    QCOMPARE(w.statsRows(), 3);
    QCOMPARE(w.statsCell(0, 0).toString(), QStringLiteral("联赛0"));
    // Leaves time for the older result to arrive late; neither the signal count nor the table may
    // change.
    QTest::qWait(200);
    QCOMPARE(shown.count(), 1);
    QCOMPARE(w.statsCell(0, 0).toString(), QStringLiteral("联赛0"));

    // Removed bets clear the rows at once: their indices would name others.
    w.engine->bets.remove(0, 3);
    w.page->refreshStats();
    // Checked without waiting: the rows have to go during the call itself, before the new result
    // is ready.
    QCOMPARE(w.statsRows(), 0);
    QVERIFY(shown.wait(10000));
    QCOMPARE(w.statsRows(), 3);
    // The three removed bets were one per league, so each league is left with a single bet.
    QCOMPARE(w.statsCell(0, 1).toString(), QStringLiteral("1"));
}

void TestSimPage::researchHolderAndSplitter()
{
    Window w;
    auto* holder = w.page->findChild<QVBoxLayout*>(QStringLiteral("aiTabHolder"));
    QVERIFY(holder);
    QCOMPARE(holder->count(), 2);
    auto* label = qobject_cast<QLabel*>(holder->itemAt(0)->widget());
    QCOMPARE(label->text(), QStringLiteral("智能研究未启用（登录后自动开启）"));
    // A research page for an engine; its notices show in the header.
    {
        QTemporaryDir folder;
        test::FakeHost host;
        // The engine holds the host and the folder's path, so both are declared first and outlive
        // it.
        auto engine = std::make_unique<research::Researcher>(&host, folder.path());
        w.page->setResearcher(engine.get());
        // The widgets being replaced are removed by deferred deletion, so it is flushed before the
        // layout is counted.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(holder->count(), 1);
        auto* research = qobject_cast<AiResearchTab*>(holder->itemAt(0)->widget());
        QVERIFY(research && research->hasEngine());
        Q_EMIT research->notice(QStringLiteral("已开始"));
        QCOMPARE(w.header(), QStringLiteral("已开始"));
        // Logout: the page goes before its engine.
        w.page->setResearcher(nullptr);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!w.page->findChild<AiResearchTab*>());
        engine.reset();
        // The store queue is shared by the process and may still have work for this engine. It
        // must be idle before the scope ends and the temporary folder is deleted.
        research::StoreQueue::instance().waitIdle();
    }
    // The logged-out state again: one label, the old one on its way out.
    w.page->setResearcher(nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const QList<QLabel*> labels = w.page->findChildren<QLabel*>();
    QCOMPARE(std::count_if(labels.cbegin(), labels.cend(),
                           [](QLabel* l) { return l->text().startsWith(QStringLiteral("智能研究未启用")); }),
             1);

    auto* area = w.find<QScrollArea>(QStringLiteral("statsToolsArea"));
    auto* splitter = qobject_cast<QSplitter*>(area->parentWidget());
    QVERIFY(splitter);
    // The splitter has real sizes to hand out only once the page is shown.
    w.page->show();
    // A wanted height of 20 is raised to the minimum of 36, while 120 is above it and taken as it
    // is.
    fitToolsSplitter(area, splitter, false, 20);
    QCOMPARE(area->maximumHeight(), 36);
    fitToolsSplitter(area, splitter, false, 120);
    QCOMPARE(area->maximumHeight(), 120);
    // With the flag set the cap is lifted: QWIDGETSIZE_MAX is Qt's value for no maximum, so the
    // user can drag the splitter freely.
    fitToolsSplitter(area, splitter, true, 120);
    QCOMPARE(area->maximumHeight(), QWIDGETSIZE_MAX);
    QCOMPARE(splitter->sizes().size(), 2);
}

QTEST_MAIN(TestSimPage)
#include "tst_simpage.moc"
