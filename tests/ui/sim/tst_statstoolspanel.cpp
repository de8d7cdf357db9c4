/*
 * Drives the statistics tools panel through its own widgets: the range filter, the search for
 * locked groups and the smart analysis, each of which can end in a proposed plan. Most tests add
 * bets to a Fixture's engine, hand their positions to the panel as its scope, work the controls,
 * then read labels, tables and the planProposed signal. Positions go stale when the engine's list
 * changes, so several tests move bets about and expect the panel to find them again by id. Smart
 * runs and window refreshes finish asynchronously, so those tests wait in the event loop before
 * reading results.
 */
#include "market/marketstore.h"
#include "sim/metriccatalogue.h"
#include "sim/simengine.h"
#include "ui/sim/simpage.h"
#include "ui/sim/statstoolspanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QTabWidget>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QToolButton>
#include <QToolTip>

#include <memory>
#include <stdexcept>

using namespace lumo;

namespace {

// Tests fill this by position, so the order of the fields matters: a new field belongs at the end,
// or existing initialisers shift their values into the wrong members.
struct BetSpec
{
    QString plan = QStringLiteral("A");
    double profit = 1;
    QJsonObject ind;
    // Zero asks makeBet for a time derived from the id.
    qint64 ts = 0;
    QString mode = QStringLiteral("live");
    QString mk = QStringLiteral("ah");
    QString book = QStringLiteral("皇冠");
    bool reverse = false;
};

// Builds a settled bet with a stake of 100. The mode, side and indicators live only in the
// snapshot, so a test that wants to alter them must edit snap and not just the record.
sim::BetRecord makeBet(const BetSpec& s, qint64 id)
{
    sim::BetRecord b;
    b.id = id;
    b.plan = s.plan;
    b.m = QStringLiteral("12-01 主队%1 v 客队").arg(id);
    b.mk = s.mk;
    b.book = s.book;
    b.sk = QStringLiteral("home");
    b.stake = 100;
    // Higher ids are newer by default, one second apart: id 3 gets 1'700'000'003'000. The newest
    // bet serves as the template for a plan, so this decides which one is used.
    b.ts = s.ts ? s.ts : 1'700'000'000'000LL + id * 1000;
    b.status = QStringLiteral("settled");
    b.profit = s.profit;
    plan::Plan cfg;
    cfg.id = s.plan;
    cfg.mode = s.mode;
    cfg.market = s.mk;
    cfg.book = s.book;
    cfg.side = QStringLiteral("strong");
    cfg.reverse = s.reverse;
    QJsonObject snap;
    snap.insert(QStringLiteral("ind"), s.ind);
    // The plan's settings at the time of the bet. Proposals start from this copy, which is why the
    // bet's plan need not exist in the engine.
    snap.insert(QStringLiteral("planCfg"), cfg.toConfigJson());
    snap.insert(QStringLiteral("reverse"), s.reverse);
    b.snap = snap;
    return b;
}

// Makes an indicator object from plain literals. The keys are read as Latin-1, so they should stay
// ASCII.
QJsonObject ind(std::initializer_list<std::pair<const char*, double>> values)
{
    QJsonObject o;
    for (const auto& [k, v] : values)
        o.insert(QLatin1String(k), v);
    return o;
}

// An engine over a throwaway data folder and a panel on it, shown.
struct Fixture
{
    // Members are destroyed from the last to the first: the panel goes before the engine and store
    // it points to, and the folder is removed last.
    QTemporaryDir dir;
    MarketStore store;
    std::unique_ptr<sim::SimEngine> engine;
    std::unique_ptr<StatsToolsPanel> panel;

    Fixture()
    {
        engine = std::make_unique<sim::SimEngine>(&store, dir.path());
        plan::Plan a;
        a.id = QStringLiteral("A");
        // Only id A is taken, so a bet of plan B can lead to a proposal that keeps the id B.
        engine->plans = {a};
        panel = std::make_unique<StatsToolsPanel>(engine.get(), &store);
        panel->resize(1200, 800);
        // The panel must be visible, because a hidden one reports no open tools.
        panel->show();
    }
    // Ids start at 1 while positions start at 0, so the bet at position i has id i + 1 as long as
    // nothing is removed.
    void add(const BetSpec& s) { engine->bets.append(makeBet(s, engine->bets.size() + 1)); }
    // Puts every bet now in the engine into the scope. The market and mode are only passed on and
    // filter nothing here. Bets added afterwards are outside the scope until this is called again.
    void scopeAll(const QString& market = {}, const QString& mode = {})
    {
        QList<int> all;
        for (int i = 0; i < engine->bets.size(); ++i)
            all.append(i);
        panel->setScope(all, market, mode);
    }
    // Finds the tick box by the indicator key stored in its metricKey property, so tests don't
    // depend on the displayed name. Returns null when no box has the key.
    QCheckBox* lockBox(const QString& key) const
    {
        for (QCheckBox* b : panel->lockChecks->findChildren<QCheckBox*>())
            if (b->property("metricKey").toString() == key)
                return b;
        return nullptr;
    }
    // A cell without an item reads as empty text, so a wrong row shows up as a failed comparison
    // and not as a crash.
    QString cell(QTableWidget* t, int r, int c) const { return t->item(r, c) ? t->item(r, c)->text() : QString(); }
};

// Returns the first button with exactly this label, or null. Callers click the result directly, so
// a changed label has to be changed in the tests too.
QPushButton* buttonIn(QWidget* w, const QString& text)
{
    for (QPushButton* b : w->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// Settled bets of one kind: price 0.9..1.1 at random; price >= 1.0 wins
// 85 %, the rest 35 %; half of them also carry "minute".
void addPlanted(Fixture& f, int n, quint32 seed = 3)
{
    quint32 x = seed;
    // A small generator with a fixed seed, so each run sees the same bets. The arithmetic wraps at
    // 32 bits, and the upper 24 bits divided by 2^24 give a number from 0 up to but not including
    // 1.
    const auto next = [&x] {
        x = x * 1664525u + 1013904223u;
        return double(x >> 8) / double(1u << 24);
    };
    for (int i = 0; i < n; ++i) {
        // int(next() * 21) is 0 to 20, which gives prices from 0.90 to 1.10 in steps of 0.01.
        const double price = 0.90 + 0.01 * int(next() * 21);
        const double u = next();
        // The small tolerance keeps 0.90 + 0.01 * 10 on the winning side even if the sum lands
        // just below 1.0.
        const bool good = price >= 1.0 - 1e-9;
        // One draw decides the result. At a high price 85 % win, 12 % lose and 3 % are pushes; at
        // a low price it is 35 %, 62 % and 3 %.
        const double profit = u < (good ? 0.85 : 0.35) ? 90 : (u < 0.97 ? -100 : 0);
        // dashRate is drawn from 0 to 19 without regard to the result, so price is the only
        // indicator with a planted effect.
        f.add({QStringLiteral("A"), profit, ind({{"price", price}, {"dashRate", int(next() * 20)}}), 0});
    }
}

} // namespace

class TestStatsToolsPanel : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void togglesReportOpenTools();
    void scopeDropsIndicatorsThatCannotApply_data();
    void scopeDropsIndicatorsThatCannotApply();
    void helpers();
    void rangeFilterCounts();
    void rangeFilterPlan();
    void rangeRefusals();
    void lockGroups();
    void lockBandsAndTexts();
    void lockPlanFollowsTheBetsNotTheirPlaces();
    void proposals();
    void smartRefusalsAndCombos();
    void smartRunFindsAndProposes();
    void smartFailureIsReported_data();
    void smartFailureIsReported();
    void smartRunStopsWithThePanel();
    void smartResultsFollowTheBetsNotTheirPlaces();
    void smartExplainsAnEmptyResult();
    void windowWiring();
    void refreshCountsTheRanges();
};

void TestStatsToolsPanel::initTestCase()
{
    // Sends standard paths to test locations, so a run doesn't touch the user's own settings and
    // data.
    QStandardPaths::setTestModeEnabled(true);
}

void TestStatsToolsPanel::togglesReportOpenTools()
{
    Fixture f;
    QSignalSpy spy(f.panel.get(), &StatsToolsPanel::toolsExpandedChanged);
    QVERIFY(!f.panel->anyToolOpen());
    f.panel->lockToggle->setChecked(true);
    QVERIFY(f.panel->lockBox->isVisible());
    f.panel->rangeToggle->setChecked(true);
    f.panel->lockToggle->setChecked(false);
    QVERIFY(!f.panel->lockBox->isVisible());
    f.panel->rangeToggle->setChecked(false);
    // Each toggle sends one signal, saying whether any tool is still open. The third is true
    // because closing the lock tool leaves the range tool open; only the fourth change closes the
    // last one.
    QCOMPARE(spy.size(), 4);
    QCOMPARE(spy.at(0).at(0).toBool(), true);
    QCOMPARE(spy.at(1).at(0).toBool(), true);
    QCOMPARE(spy.at(2).at(0).toBool(), true);
    QCOMPARE(spy.at(3).at(0).toBool(), false);

    // Hidden window: nothing is open whatever the toggles say.
    f.panel->smartToggle->setChecked(true);
    QVERIFY(f.panel->anyToolOpen());
    // The smart toggle stays checked, so the change in the answer comes from visibility alone.
    f.panel->hide();
    QVERIFY(!f.panel->anyToolOpen());
}

void TestStatsToolsPanel::scopeDropsIndicatorsThatCannotApply_data()
{
    QTest::addColumn<QString>("market");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("kept");
    // An empty market or mode means all of them. minute is dropped for pre-match bets, and lineGap
    // is dropped once the scope is narrowed to ah.
    QTest::newRow("pre, all markets: minute") << "" << "pre" << "minute" << false;
    QTest::newRow("pre, all markets: price") << "" << "pre" << "price" << true;
    QTest::newRow("all, all: minute") << "" << "" << "minute" << true;
    QTest::newRow("all, all: lineGap") << "" << "" << "lineGap" << true;
    QTest::newRow("all, ah: lineGap") << "ah" << "" << "lineGap" << false;
    QTest::newRow("live, ou: lineGap") << "ou" << "live" << "lineGap" << true;
}

void TestStatsToolsPanel::scopeDropsIndicatorsThatCannotApply()
{
    QFETCH(QString, market);
    QFETCH(QString, mode);
    QFETCH(QString, key);
    QFETCH(bool, kept);
    Fixture f;
    f.add({QStringLiteral("A"), 1, ind({{"minute", 10}, {"lineGap", 0.5}, {"price", 1}})});
    // The indicator is put to use in both tools before the scope is set, because the change of
    // scope is what unticks it.
    f.panel->rangeMetricCombo->setCurrentIndex(f.panel->rangeMetricCombo->findData(key));
    f.panel->rangeMinEdit->setText(QStringLiteral("0"));
    f.panel->addRange();
    QCheckBox* box = f.lockBox(key);
    QVERIFY(box);
    box->setChecked(true);
    // The single bet is a live ah bet whatever the row says. The outcome depends on the market and
    // mode handed over, not on the bets in scope.
    f.scopeAll(market, mode);
    QCOMPARE(f.panel->ranges.value(key).on, kept);
    QCOMPARE(f.panel->lockKeys.contains(key), kept);
    QCOMPARE(box->isChecked(), kept);
    // An unticked range keeps its bounds.
    QVERIFY(f.panel->ranges.value(key).hasMin);
}

void TestStatsToolsPanel::helpers()
{
    sim::BetRecord b = makeBet({QStringLiteral("A"), 1, ind({{"price", 1}, {"dashRate", 0.5}})}, 1);
    QJsonObject snap = b.snap;
    QJsonObject values = snap.value(QStringLiteral("ind")).toObject();
    // A text value among the indicators must be skipped, not read as zero.
    values.insert(QStringLiteral("note"), QStringLiteral("text"));
    snap.insert(QStringLiteral("ind"), values);
    b.snap = snap;
    const QHash<QString, double> got = betIndicators(b);
    QCOMPARE(got, (QHash<QString, double>{{QStringLiteral("price"), 1}, {QStringLiteral("dashRate"), 0.5}}));
    // A bet without a snapshot yields no indicators and no error.
    b.snap = {};
    QVERIFY(betIndicators(b).isEmpty());

    QCOMPARE(percentText(0.5), QStringLiteral("50.0%"));
    QCOMPARE(percentText(2.0 / 3), QStringLiteral("66.7%"));
    // Three bets, all pushes: the win rate divides by decided bets, and here there are none.
    BetStats pushes;
    pushes.count = pushes.pushes = 3;
    QCOMPARE(winRateText(pushes), QStringLiteral("-"));
}

void TestStatsToolsPanel::rangeFilterCounts()
{
    Fixture f;
    f.add({QStringLiteral("A"), 1, ind({{"price", 1.5}, {"minute", 30}})});  // on both lower bounds
    f.add({QStringLiteral("A"), 1, ind({{"price", 1.6}, {"minute", 60}})});
    f.add({QStringLiteral("A"), 1, ind({{"price", 1.4}, {"minute", 60}})});  // price below
    f.add({QStringLiteral("A"), 1, ind({{"price", 1.7}})});                  // no minute
    f.scopeAll();
    QCOMPARE(f.panel->rangeToggle->text(), QStringLiteral("指标范围筛选"));

    // Goes the way a user does: pick the indicator, type the bounds, add. An empty text leaves
    // that side open.
    const auto add = [&](const QString& key, const QString& lo, const QString& hi) {
        f.panel->rangeMetricCombo->setCurrentIndex(f.panel->rangeMetricCombo->findData(key));
        f.panel->rangeMinEdit->setText(lo);
        f.panel->rangeMaxEdit->setText(hi);
        f.panel->addRange();
    };
    // Prices 1.5, 1.6 and 1.7 pass and 1.4 does not, which makes three hits. The lower bound
    // itself is included.
    add(QStringLiteral("price"), QStringLiteral("1.5"), QString());
    QList<QToolButton*> chips = f.panel->rangeChips->findChildren<QToolButton*>();
    QCOMPARE(chips.size(), 1);
    QCOMPARE(chips.first()->text(), QStringLiteral("投注赔率(港) ≥ 1.5 ✕"));
    QCOMPARE(f.panel->rangeHitLabel->text(), QStringLiteral("命中 3 单。"));

    // The fourth bet passes on price but has no minute, and a missing value fails a range. That
    // leaves two hits.
    add(QStringLiteral("minute"), QStringLiteral("30"), QStringLiteral("90"));
    // Replacing a range keeps one chip per indicator.
    add(QStringLiteral("price"), QStringLiteral(" 1.5 "), QStringLiteral("abc"));
    // Replaced chips are deleted through the event loop. Without this flush findChildren would
    // still count the old ones.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(f.panel->rangeChips->findChildren<QToolButton*>().size(), 2);
    QCOMPARE(f.panel->rangeToggle->text(), QStringLiteral("指标范围筛选（已设 2 项）"));
    QVERIFY(f.panel->clearRangesButton->isVisibleTo(f.panel.get()));
    QVERIFY(f.panel->rangesPlanButton->isVisibleTo(f.panel.get()));
    QCOMPARE(f.panel->rangeHitLabel->text(), QStringLiteral("命中 2 单。"));

    // A chip click drops its range; the count follows the scope.
    QToolButton* minuteChip = nullptr;
    for (QToolButton* c : f.panel->rangeChips->findChildren<QToolButton*>())
        if (c->text().startsWith(QStringLiteral("比赛分钟")))
            minuteChip = c;
    QVERIFY(minuteChip);
    minuteChip->click();
    QCOMPARE(f.panel->rangeHitLabel->text(), QStringLiteral("命中 3 单。"));
    // Of positions 0 and 2 only the first reaches 1.5, since the other is at 1.4.
    f.panel->setScope({0, 2}, {}, {});
    QCOMPARE(f.panel->rangeHitLabel->text(), QStringLiteral("命中 1 单。"));

    f.panel->clearRangesButton->click();
    QCOMPARE(f.panel->rangeToggle->text(), QStringLiteral("指标范围筛选"));
    QVERIFY(!f.panel->clearRangesButton->isVisibleTo(f.panel.get()));
    QVERIFY(!f.panel->rangeHitLabel->isVisibleTo(f.panel.get()));
}

void TestStatsToolsPanel::rangeFilterPlan()
{
    Fixture f;
    // Plan B: on the up side 6 wins, 3 losses, 1 push; the same magnitudes
    // on the down side lose. The range counts both sides, the plan bets up.
    for (int i = 0; i < 10; ++i) {
        const double profit = i < 6 ? 90 : (i < 9 ? -100 : 0);
        f.add({QStringLiteral("B"), profit, ind({{"lineMove", 0.25 + 0.025 * i}})});
        f.add({QStringLiteral("B"), -100, ind({{"lineMove", -0.25 - 0.025 * i}})});
    }
    // A winner outside the range. Were it counted, the proposal would show 11 bets and a higher
    // win rate.
    f.add({QStringLiteral("B"), 90, ind({{"lineMove", 0.75}})});
    f.scopeAll();
    f.panel->rangeMetricCombo->setCurrentIndex(f.panel->rangeMetricCombo->findData(QStringLiteral("lineMove")));
    f.panel->rangeMinEdit->setText(QStringLiteral("0.25"));
    f.panel->rangeMaxEdit->setText(QStringLiteral("0.5"));
    f.panel->addRange();
    // The filter compares magnitudes for lineMove, so ten bets on each side fall between 0.25 and
    // 0.5.
    QCOMPARE(f.panel->rangeHitLabel->text(), QStringLiteral("命中 20 单。"));

    QSignalSpy spy(f.panel.get(), &StatsToolsPanel::planProposed);
    f.panel->rangesPlanButton->click();
    QCOMPARE(spy.size(), 1);
    const plan::Plan p = spy.at(0).at(0).value<plan::Plan>();
    // Taking only the up side gives 6 wins against 3 losses, hence 66.7 %. The 10 bets in the name
    // include the push.
    QCOMPARE(p.name, QStringLiteral("由B筛选生成：胜率66.7%（10单）"));
    QCOMPARE(p.id, QStringLiteral("B"));
    // A proposal arrives switched off, so it cannot place bets until someone enables it.
    QVERIFY(!p.enabled);
    const plan::Condition c = p.cond.value(QStringLiteral("lineMove"));
    QVERIFY(c.on && c.hasMin && c.hasMax);
    QCOMPARE(c.dir, QStringLiteral("up"));
    QCOMPARE(c.min, 0.25);
    QCOMPARE(c.max, 0.5);
}

void TestStatsToolsPanel::rangeRefusals()
{
    Fixture f;
    f.add({QStringLiteral("A"), 1, ind({{"price", 1.5}})});
    f.scopeAll();
    // Text that is not a number counts as no bound, the same as an empty field.
    for (const QString& text : {QString(), QStringLiteral("abc")}) {
        f.panel->rangeMinEdit->setText(text);
        f.panel->rangeMaxEdit->setText(QString());
        f.panel->addRange();
        QCOMPARE(QToolTip::text(), QStringLiteral("请至少填一个边界"));
        QVERIFY(f.panel->ranges.isEmpty());
    }
    QToolTip::hideText();
    // Bounds in the wrong order are accepted as a range that nothing can meet. The refusal comes
    // only when a plan is asked for.
    f.panel->rangeMinEdit->setText(QStringLiteral("2"));
    f.panel->rangeMaxEdit->setText(QStringLiteral("1"));
    f.panel->addRange();
    QCOMPARE(f.panel->rangeHitLabel->text(), QStringLiteral("命中 0 单。"));
    QSignalSpy spy(f.panel.get(), &StatsToolsPanel::planProposed);
    f.panel->rangesPlanButton->click();
    QCOMPARE(QToolTip::text(), QStringLiteral("没有命中的单"));
    QCOMPARE(spy.size(), 0);
}

void TestStatsToolsPanel::lockGroups()
{
    Fixture f;
    // Adds one bet per profit, all at the same price, so each call makes up one candidate group.
    const auto group = [&](double price, std::initializer_list<double> profits, const QString& plan = "A") {
        for (double p : profits)
            f.add({plan, p, ind({{"price", price}})});
    };
    group(0.90, {90, 90, -100});          // 66.7 %, 3 bets: listed
    group(0.91, {90, 90});                // 2 bets: not
    group(0.92, {0, 0, 0});               // nothing decided: not
    group(0.93, {90, 90, 90, -100, -100}); // exactly 60 %: listed
    group(0.94, {90, 90, -100, 90, 90, -100}); // 66.7 % with 6 bets: after the 3-bet group
    group(0.90, {90, 90, 90}, "B");       // another plan: a group of its own
    f.add({QStringLiteral("A"), 90, ind({{"dashRate", 1}})}); // no price: no group
    f.scopeAll();
    f.lockBox(QStringLiteral("price"))->setChecked(true);
    buttonIn(f.panel->lockBox, QStringLiteral("查找"))->click();
    QTableWidget* t = f.panel->lockTable;
    // Rows are sorted by win rate from the top, and at equal rates the smaller group comes first:
    // 100 %, 66.7 % with 3 bets, 66.7 % with 6, then 60 %.
    QCOMPARE(t->rowCount(), 4);
    QCOMPARE(f.cell(t, 0, 0), QStringLiteral("B"));
    QCOMPARE(f.cell(t, 0, 3), QStringLiteral("100.0%"));
    QCOMPARE(f.cell(t, 1, 2), QStringLiteral("3"));
    QCOMPARE(f.cell(t, 1, 3), QStringLiteral("66.7%"));
    QCOMPARE(f.cell(t, 2, 2), QStringLiteral("6"));
    QCOMPARE(f.cell(t, 3, 3), QStringLiteral("60.0%"));
    QCOMPARE(f.cell(t, 1, 1), QStringLiteral("滚球 · 让球 · 皇冠 · 投强队：投注赔率(港)=0.9；"));
    // 90 + 90 - 100 gives 80.00, and over a stake of 300 that is 26.7 %.
    QCOMPARE(f.cell(t, 1, 4), QStringLiteral("80.00"));
    QCOMPARE(f.cell(t, 1, 5), QStringLiteral("26.7%"));
    QCOMPARE(f.cell(t, 1, 6), QStringLiteral("生成出单方案"));

    QSignalSpy spy(f.panel.get(), &StatsToolsPanel::planProposed);
    // Only the last column, 6, creates a plan. A click on any other cell must propose nothing.
    f.panel->planFromLockGroup(1, 5);
    QCOMPARE(spy.size(), 0);
    buttonIn(f.panel->lockBox, QStringLiteral("查找"))->click();
    f.panel->planFromLockGroup(1, 6);
    QCOMPARE(spy.size(), 1);
    const plan::Plan p = spy.at(0).at(0).value<plan::Plan>();
    QCOMPARE(p.name, QStringLiteral("由A锁定：胜率66.7%（3单）"));
    const plan::Condition c = p.cond.value(QStringLiteral("price"));
    QVERIFY(c.on && c.hasMin && c.hasMax);
    // An exact group becomes a condition whose two bounds are the same value.
    QCOMPARE(c.min, 0.9);
    QCOMPARE(c.max, 0.9);

    // No indicator ticked: an empty table.
    f.lockBox(QStringLiteral("price"))->setChecked(false);
    buttonIn(f.panel->lockBox, QStringLiteral("查找"))->click();
    QCOMPARE(t->rowCount(), 0);
}

void TestStatsToolsPanel::lockBandsAndTexts()
{
    // Positions 0 and 1 agree to four decimals, 0.1234, while position 2 is 0.1235. The last bet
    // differs from the others by being a reverse bet.
    Fixture f;
    f.add({QStringLiteral("A"), 90, ind({{"price", 0.12341}, {"dashRate", 0.3}})});
    f.add({QStringLiteral("A"), 90, ind({{"price", 0.12344}, {"dashRate", 0.45}})});
    f.add({QStringLiteral("A"), 90, ind({{"price", 0.1235}, {"dashRate", 0.5}})});
    // The negative value shows that bands are cut downwards: -0.2 belongs to [-0.5, 0), while
    // cutting towards zero would put it with 0.3.
    f.add({QStringLiteral("A"), 90, ind({{"price", 1.005}, {"dashRate", -0.2}})});
    f.add({QStringLiteral("A"), 90, ind({{"price", 0.95}, {"dashRate", 0.3}}), 0, QStringLiteral("live"),
           QStringLiteral("ah"), QStringLiteral("皇冠"), true});
    f.scopeAll();
    // With a minimum of one bet, groups of a single bet are listed too.
    f.panel->lockCountEdit->setText(QStringLiteral("1"));
    // Searches with only the given indicator ticked and returns each group's bet positions. The
    // groups are sorted here so that the table's order by win rate doesn't affect the comparison.
    const auto groupsOf = [&](const QString& key, const QString& band) {
        for (const QString& k : {QStringLiteral("price"), QStringLiteral("dashRate")})
            f.lockBox(k)->setChecked(k == key);
        f.panel->lockBandEdit->setText(band);
        buttonIn(f.panel->lockBox, QStringLiteral("查找"))->click();
        QList<QList<int>> out;
        for (const LockGroup& g : f.panel->lockGroups)
            out.append(g.bets);
        std::sort(out.begin(), out.end());
        return out;
    };
    // Exact to four decimals; a reverse bet is another kind.
    QCOMPARE(groupsOf(QStringLiteral("price"), QStringLiteral("0")), (QList<QList<int>>{{0, 1}, {2}, {3}, {4}}));
    // Bands of 0.5: [0, 0.5) holds 0.3 and 0.45, 0.5 starts the next, -0.2 the one below.
    QCOMPARE(groupsOf(QStringLiteral("dashRate"), QStringLiteral("0.5")), (QList<QList<int>>{{0, 1}, {2}, {3}, {4}}));
    // Two decimals are rounded on the decimal digits: 1.005 shows 1.01.
    groupsOf(QStringLiteral("price"), QStringLiteral(""));
    // The double nearest 1.005 lies slightly below it, so rounding the binary value would show
    // 1.00.
    bool seen = false;
    for (int r = 0; r < f.panel->lockTable->rowCount(); ++r) {
        const QString text = f.cell(f.panel->lockTable, r, 1);
        if (text.contains(QStringLiteral("=1.01；")))
            seen = true;
        if (f.panel->lockGroups.at(r).bets == QList<int>{4})
            QCOMPARE(text, QStringLiteral("滚球 · 让球 · 皇冠 · 投强队（反投）：投注赔率(港)=0.95；"));
        // The group's two prices differ, so it is written as a span, although both ends show as
        // 0.12 at two decimals.
        if (f.panel->lockGroups.at(r).bets == QList<int>{0, 1})
            QCOMPARE(text, QStringLiteral("滚球 · 让球 · 皇冠 · 投强队：投注赔率(港) 0.12~0.12；"));
    }
    QVERIFY(seen);
}

void TestStatsToolsPanel::lockPlanFollowsTheBetsNotTheirPlaces()
{
    Fixture f;
    f.add({QStringLiteral("A"), 90, ind({{"price", 0.9}})});
    f.add({QStringLiteral("A"), -100, ind({{"price", 0.8}})});
    f.scopeAll();
    f.panel->lockCountEdit->setText(QStringLiteral("1"));
    f.lockBox(QStringLiteral("price"))->setChecked(true);
    buttonIn(f.panel->lockBox, QStringLiteral("查找"))->click();
    // The losing bet at 0.8 forms a group without a win and is not listed, which leaves one row.
    QCOMPARE(f.panel->lockTable->rowCount(), 1);
    QCOMPARE(f.panel->lockGroups.first().bets, QList<int>{0});

    // The window deletes the first bet and a losing one takes its place.
    f.engine->bets.removeFirst();
    f.engine->bets.prepend(makeBet({QStringLiteral("A"), -100, ind({{"price", 0.9}})}, 99));
    // The list now holds ids 98, 99 and 2. Position 0 has a loser at the very price of the group,
    // so a lookup by position would find a plausible but wrong bet.
    f.engine->bets.prepend(makeBet({QStringLiteral("A"), -100, ind({{"price", 0.9}})}, 98));
    QSignalSpy spy(f.panel.get(), &StatsToolsPanel::planProposed);
    f.panel->planFromLockGroup(0, 6);
    QCOMPARE(spy.size(), 0); // the group's bet is gone
    QCOMPARE(QToolTip::text(), QStringLiteral("没有命中的单"));

    // The bet with id 1 is back, but at position 1. The same row works again without a new search,
    // and counts that bet alone.
    f.engine->bets.insert(1, makeBet({QStringLiteral("A"), 90, ind({{"price", 0.9}})}, 1));
    f.panel->planFromLockGroup(0, 6);
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.at(0).at(0).value<plan::Plan>().name, QStringLiteral("由A锁定：胜率100.0%（1单）"));
}

void TestStatsToolsPanel::proposals()
{
    Fixture f;
    plan::Plan b, d;
    // Plans A, B and D exist, so the first free letter is C.
    b.id = QStringLiteral("B");
    d.id = QStringLiteral("D");
    f.engine->plans << b << d;
    // Template: the newest bet, the first of equal times.
    BetSpec s{QStringLiteral("A"), 90, ind({{"price", 1}})};
    s.ts = 10;
    f.add(s);
    // Positions 1 and 2 share the newest time. The first of them is the reverse bet, which makes
    // the reverse flag tell which one became the template.
    s.ts = 12;
    s.reverse = true;
    f.add(s);
    s.ts = 12;
    s.reverse = false;
    f.add(s);
    QSignalSpy spy(f.panel.get(), &StatsToolsPanel::planProposed);

    plan::Condition narrow = smart::makeCondition(QStringLiteral("price"), 1.0, 3.0);
    plan::Condition move = smart::makeCondition(QStringLiteral("lineMove"), 1.0, 3.0);
    // The template's own conditions: price 0.5..2 in range mode, lineMove 0.5..2.
    for (sim::BetRecord& bet : f.engine->bets) {
        // The snapshot is a copy, so the changed settings have to be written back into the bet
        // below.
        QJsonObject snap = bet.snap;
        plan::Plan cfg = plan::Plan::fromJson(snap.value(QStringLiteral("planCfg")).toObject());
        cfg.cond[QStringLiteral("price")] = smart::makeCondition(QStringLiteral("price"), 0.5, 2.0);
        cfg.cond[QStringLiteral("lineMove")] = smart::makeCondition(QStringLiteral("lineMove"), 0.5, 2.0);
        snap.insert(QStringLiteral("planCfg"), cfg.toConfigJson());
        bet.snap = snap;
    }
    // The first flag tightens the new conditions by those of the template, the second turns the
    // template's direction round. For price, 1..3 within 0.5..2 gives 1..2; lineMove keeps its new
    // upper bound of 3.
    f.panel->proposePlan({0, 1, 2}, {{QStringLiteral("price"), narrow}, {QStringLiteral("lineMove"), move}},
                         QStringLiteral("t"), true, true);
    QCOMPARE(spy.size(), 1);
    plan::Plan p = spy.at(0).at(0).value<plan::Plan>();
    QCOMPARE(p.id, QStringLiteral("C"));
    QCOMPARE(p.name, QStringLiteral("t"));
    QVERIFY(!p.enabled);
    QVERIFY(!p.reverse); // a reverse template bet, flipped
    QCOMPARE(p.cond.value(QStringLiteral("price")).min, 1.0);
    QCOMPARE(p.cond.value(QStringLiteral("price")).max, 2.0);
    QCOMPARE(p.cond.value(QStringLiteral("lineMove")).max, 3.0);

    // As given, without tightening.
    f.panel->proposePlan({0, 1, 2}, {{QStringLiteral("price"), narrow}}, QStringLiteral("t"), false, std::nullopt);
    p = spy.at(1).at(0).value<plan::Plan>();
    QCOMPARE(p.cond.value(QStringLiteral("price")).max, 3.0);
    QVERIFY(p.reverse);

    // A live-only indicator on a pre-match template.
    f.engine->bets[1].snap.insert(QStringLiteral("planCfg"), [&] {
        plan::Plan cfg = plan::Plan::fromJson(f.engine->bets[1].snap.value(QStringLiteral("planCfg")).toObject());
        cfg.mode = QStringLiteral("pre");
        return cfg.toConfigJson();
    }());
    f.panel->proposePlan({1}, {{QStringLiteral("minute"), smart::makeCondition(QStringLiteral("minute"), 1.0, {})}},
                         QStringLiteral("t"), false, std::nullopt);
    QVERIFY(QToolTip::text().startsWith(QStringLiteral("不能生成：比赛分钟")));
    // Still the two proposals from before, so the refusal sent no signal.
    QCOMPARE(spy.size(), 2);

    // Takes every letter from A to Z, which leaves no free id for another plan.
    for (char c = 'A'; c <= 'Z'; ++c) {
        plan::Plan more;
        more.id = QString(QLatin1Char(c));
        f.engine->plans.append(more);
    }
    f.panel->proposePlan({0}, {}, QStringLiteral("t"), false, std::nullopt);
    QCOMPARE(QToolTip::text(), QStringLiteral("方案已达 26 个上限，请先删除不用的方案"));
    // All ids are still taken here, so the message shows that an empty list of bets is checked
    // before the limit.
    f.panel->proposePlan({}, {}, QStringLiteral("t"), false, std::nullopt);
    QCOMPARE(QToolTip::text(), QStringLiteral("没有命中的单"));
    QCOMPARE(spy.size(), 2);
}

void TestStatsToolsPanel::smartRefusalsAndCombos()
{
    Fixture f;
    f.panel->runSmart();
    QCOMPARE(QToolTip::text(), QStringLiteral("当前统计范围没有已结算的单"));
    // One bet fewer than the analysis needs.
    addPlanted(f, 29);
    f.scopeAll();
    // Neither kind of pick is ticked now. This is reported before the shortage of bets, which
    // holds at the same time.
    f.panel->smartWinBox->setChecked(false);
    f.panel->runSmart();
    QCOMPARE(QToolTip::text(), QStringLiteral("「高胜率」「高负率」至少勾一个"));
    f.panel->smartLossBox->setChecked(true);
    f.panel->runSmart();
    QCOMPARE(QToolTip::text(), QStringLiteral("这个方案已结算的单只有 29 张，至少要 30 张才能分析"));
    QVERIFY(!f.panel->smartRunning());

    // The two limits pull each other along so that the minimum never exceeds the maximum: choosing
    // 5 as the minimum raises the maximum to 5, and choosing 1 as the maximum lowers the minimum
    // to 1.
    f.panel->smartMinCombo->setCurrentIndex(4);
    QCOMPARE(f.panel->smartMaxCombo->currentData().toInt(), 5);
    f.panel->smartMinCombo->setCurrentIndex(2);
    f.panel->smartMaxCombo->setCurrentIndex(0);
    QCOMPARE(f.panel->smartMinCombo->currentData().toInt(), 1);
}

void TestStatsToolsPanel::smartRunFindsAndProposes()
{
    Fixture f;
    addPlanted(f, 400);
    f.scopeAll();
    f.panel->smartLossBox->setChecked(true);
    // One condition per pick keeps the search short.
    f.panel->smartMaxCombo->setCurrentIndex(0);
    f.panel->runSmart();
    // The result can only come in through the event loop, which has not run yet, so the busy state
    // is certain to be seen here.
    QVERIFY(f.panel->smartRunning());
    QVERIFY(!f.panel->smartRunButton->isEnabled());
    QCOMPARE(f.panel->smartRunButton->text(), QStringLiteral("分析中…"));
    QTRY_VERIFY_WITH_TIMEOUT(!f.panel->smartRunning(), 20000);
    QVERIFY(f.panel->smartRunButton->isEnabled());
    QCOMPARE(f.panel->smartRunButton->text(), QStringLiteral("开始分析"));
    QCOMPARE(f.panel->smartTotal, 400);
    QVERIFY(f.panel->smartInfoLabel->text().startsWith(QStringLiteral("方案A · 滚球 · 让球 · 皇冠 · 投强队　原来：400 单")));
    QVERIFY(f.panel->smartInfoLabel->text().contains(QStringLiteral("（最近 120 单胜率 ")));

    QTableWidget* t = f.panel->smartTable;
    QCOMPARE(t->rowCount(), f.panel->smartPicks.size());
    bool win = false, loss = false, anyHolds = false, nonHolding = false;
    for (int r = 0; r < t->rowCount(); ++r) {
        const bool rev = f.panel->smartPicks.at(r).reverse;
        QCOMPARE(f.cell(t, r, 0), rev ? QStringLiteral("反投") : QStringLiteral("正投"));
        (rev ? loss : win) = true;
        // A reverse pick was never bet that way, so its figures are marked as estimates by the
        // prefix and the grey text.
        if (rev) {
            QVERIFY(f.cell(t, r, 3).startsWith(QStringLiteral("约 ")));
            QCOMPARE(t->item(r, 4)->foreground().color(), QColor(0x52606D));
        }
        // Rows that hold on the newest bets come first.
        const bool holds = t->item(r, 6)->foreground().color() == QColor(0x2E7D32);
        // Once a row that does not hold has been seen, no later row may hold.
        QVERIFY(!(holds && nonHolding));
        nonHolding = nonHolding || !holds;
        anyHolds = anyHolds || holds;
    }
    QVERIFY(win && loss);
    QVERIFY(anyHolds);
    QCOMPARE(f.cell(t, 0, 7), QStringLiteral("生成出单方案"));

    // The best high-win pick asks for the high prices.
    int firstWin = -1;
    // Picks of both kinds share the table, so the first one that is not a reverse pick has to be
    // looked for.
    for (int r = 0; r < f.panel->smartPicks.size() && firstWin < 0; ++r)
        if (!f.panel->smartPicks.at(r).reverse)
            firstWin = r;
    QVERIFY(f.cell(t, firstWin, 1).startsWith(QStringLiteral("投注赔率(港) ")));
    const QList<sim::BetRecord> bets = f.panel->pickBets(firstWin);
    QVERIFY(!bets.isEmpty());
    // The number before the bracket must match the bets the pick really selects in the engine.
    QCOMPARE(f.cell(t, firstWin, 2).section(QStringLiteral("（"), 0, 0).toInt(), bets.size());

    QSignalSpy spy(f.panel.get(), &StatsToolsPanel::planProposed);
    // The signal is sent by hand in place of a mouse click. Column 6 does nothing and column 7
    // creates the plan.
    Q_EMIT f.panel->smartTable->cellClicked(firstWin, 6);
    QCOMPARE(spy.size(), 0);
    Q_EMIT f.panel->smartTable->cellClicked(firstWin, 7);
    QCOMPARE(spy.size(), 1);
    const plan::Plan p = spy.at(0).at(0).value<plan::Plan>();
    QVERIFY(p.name.startsWith(QStringLiteral("由A智能分析：胜率")));
    QVERIFY(p.name.endsWith(QStringLiteral("（%1单）").arg(bets.size())));
    QVERIFY(!p.reverse);
    QVERIFY(p.cond.value(QStringLiteral("price")).on);
}

void TestStatsToolsPanel::smartFailureIsReported_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    QTest::newRow("memory") << 0 << "分析失败：内存不足";
    QTest::newRow("exception") << 1 << "分析失败：broken";
    QTest::newRow("anything") << 2 << "分析失败：未知错误";
}

void TestStatsToolsPanel::smartFailureIsReported()
{
    QFETCH(int, kind);
    QFETCH(QString, text);
    Fixture f;
    addPlanted(f, 40);
    f.scopeAll();
    // Replaces the real search by one that throws on the worker. The panel has to catch whatever
    // comes, or it would never leave its busy state.
    f.panel->setSearchFunction([kind](const smart::Dataset&, int, bool, const smart::SearchControl&) {
        if (kind == 0)
            throw std::bad_alloc();
        if (kind == 1)
            throw std::runtime_error("broken");
        // A plain int is no std::exception, so it has no message to show and needs the catch-all
        // text.
        throw 7;
        // Never reached, but it gives the lambda its result type, which would otherwise be void.
        return QList<smart::SmartPick>();
    });
    f.panel->runSmart();
    QTRY_VERIFY_WITH_TIMEOUT(!f.panel->smartRunning(), 10000);
    QVERIFY(f.panel->smartInfoLabel->text().contains(text));
    QVERIFY(f.panel->smartRunButton->isEnabled());
    QCOMPARE(f.panel->smartRunButton->text(), QStringLiteral("开始分析"));
    QCOMPARE(f.panel->smartTable->rowCount(), 0);
    QVERIFY(f.panel->smartPicks.isEmpty());
}

void TestStatsToolsPanel::smartRunStopsWithThePanel()
{
    auto f = std::make_unique<Fixture>();
    addPlanted(*f, 40);
    f->scopeAll();
    // The worker writes these while the test reads them, so they are atomic. They are captured by
    // reference and must outlive the search.
    std::atomic<bool> started{false};
    std::atomic<bool> sawStop{false};
    f->panel->setSearchFunction([&](const smart::Dataset&, int, bool, const smart::SearchControl& control) {
        started = true;
        // The search ends only when it is told to stop, so it is certain to be still running when
        // the panel is destroyed.
        while (!control.stop->load())
            QThread::msleep(1);
        sawStop = true;
        return QList<smart::SmartPick>();
    });
    f->panel->runSmart();
    QTRY_VERIFY(started.load());
    // Only the panel goes; the engine and store stay alive in the fixture. Its destruction has to
    // raise the stop flag.
    f->panel.reset();
    QVERIFY(QThreadPool::globalInstance()->waitForDone(10000));
    QVERIFY(sawStop.load());
    // Nothing arrives for the panel that is gone.
    QCoreApplication::processEvents();
}

void TestStatsToolsPanel::smartResultsFollowTheBetsNotTheirPlaces()
{
    Fixture f;
    addPlanted(f, 200);
    f.scopeAll();
    f.panel->smartMaxCombo->setCurrentIndex(0);
    f.panel->runSmart();
    // A settlement pass and a deletion while it runs: the list moves.
    const sim::BetRecord first = f.engine->bets.first();
    f.engine->bets.removeFirst();
    f.engine->bets.prepend(makeBet({QStringLiteral("Z"), -100, ind({{"price", 1.05}})}, 500));
    // Survivors have moved by one place: the bet with id 2 was at position 1 and is now at 2. The
    // two newcomers must not slip into the results.
    f.engine->bets.prepend(makeBet({QStringLiteral("Z"), -100, ind({{"price", 1.05}})}, 501));
    QTRY_VERIFY_WITH_TIMEOUT(!f.panel->smartRunning(), 20000);
    QVERIFY(!f.panel->smartPicks.isEmpty());
    const QList<int> now = f.panel->smartBetIndexes();
    // The 200 bets of the run less the one deleted.
    QCOMPARE(now.size(), 199);
    for (int i : now)
        QVERIFY(f.engine->bets.at(i).plan == QStringLiteral("A"));
    for (int r = 0; r < f.panel->smartPicks.size(); ++r) {
        for (const sim::BetRecord& b : f.panel->pickBets(r)) {
            QVERIFY(b.id != first.id);
            QCOMPARE(b.plan, QStringLiteral("A"));
        }
    }
}

void TestStatsToolsPanel::smartExplainsAnEmptyResult()
{
    Fixture f;
    addPlanted(f, 40);
    f.scopeAll();
    // Index 1 is a minimum of two conditions, which the message has to repeat.
    f.panel->smartMinCombo->setCurrentIndex(1);
    f.panel->setSearchFunction(
        [](const smart::Dataset&, int, bool, const smart::SearchControl&) { return QList<smart::SmartPick>(); });
    f.panel->runSmart();
    QTRY_VERIFY_WITH_TIMEOUT(!f.panel->smartRunning(), 10000);
    QTableWidget* t = f.panel->smartTable;
    QCOMPARE(t->rowCount(), 1);
    // The explanation takes the only row and spans all eight columns.
    QCOMPARE(t->columnSpan(0, 0), 8);
    QVERIFY(f.cell(t, 0, 0).startsWith(
        QStringLiteral("在 40 张单里，找不到「至少 2 个条件」同时「至少保留约 8 张单（偏好：保留 1/4 的单）」")));
}

// The statistics tab holds the panel: its scope follows the tab's filters,
// open tools make room, and a proposed plan lands in the plan list.
void TestStatsToolsPanel::windowWiring()
{
    QTemporaryDir dir;
    MarketStore store;
    store.allBooks = {QStringLiteral("皇冠")};
    sim::SimEngine engine(&store, dir.path());
    plan::Plan a;
    engine.plans = {a};
    engine.bets = {makeBet({QStringLiteral("A"), 90, ind({{"price", 1}})}, 1),
                   makeBet({QStringLiteral("A"), -100, ind({{"price", 1}}), 0, QStringLiteral("pre")}, 2),
                   makeBet({QStringLiteral("A"), 90, ind({{"price", 1}}), 0, QStringLiteral("live"), QStringLiteral("ou")}, 3)};
    // A pending bet is left out of the scope, so the panel gets positions 0 and 2.
    engine.bets[1].status = QStringLiteral("pending");
    SimPage page(&engine);
    page.resize(1200, 900);
    page.show();
    // The spy has to exist before the refresh starts. The figures are applied later, and the
    // panel's scope is current only after this signal.
    QSignalSpy shown(&page, &SimPage::statsApplied);
    page.refreshAll();
    QVERIFY(shown.wait(10000));
    auto* panel = page.findChild<StatsToolsPanel*>();
    QVERIFY(panel);
    QCOMPARE(panel->scopeBets, (QList<int>{0, 2}));
    auto* market = page.findChild<QComboBox*>(QStringLiteral("statsMarket"));
    market->setCurrentIndex(market->findData(QStringLiteral("ou")));
    QVERIFY(shown.wait(10000));
    QCOMPARE(panel->scopeBets, QList<int>{2});
    QCOMPARE(panel->scopeMarket, QStringLiteral("ou"));

    auto* area = page.findChild<QScrollArea*>(QStringLiteral("statsToolsArea"));
    QCOMPARE(area->widget(), panel);
    // The panel's tab has to be in front, because a hidden panel reports no open tools and the
    // area would stay small.
    page.findChild<QTabWidget*>()->setCurrentIndex(2);
    panel->lockToggle->setChecked(true);
    // An open tool lifts the height limit altogether. When all are closed the area shrinks to the
    // panel's own hint, but not below 36 pixels.
    QTRY_COMPARE(area->maximumHeight(), QWIDGETSIZE_MAX);
    panel->lockToggle->setChecked(false);
    QTRY_VERIFY(area->maximumHeight() < 100);
    QCOMPARE(area->maximumHeight(), std::max(36, panel->sizeHint().height()));

    // The bet at position 2 is an ou bet, so the plan taken from it has that market. The window
    // then switches to the first tab, where the plans are.
    panel->proposePlan({2}, {}, QStringLiteral("新方案"), false, std::nullopt);
    QCOMPARE(engine.plans.size(), 2);
    QCOMPARE(engine.plans.last().name, QStringLiteral("新方案"));
    QCOMPARE(engine.plans.last().market, QStringLiteral("ou"));
    QCOMPARE(page.findChild<QTabWidget*>()->currentIndex(), 0);
}

// The window's refresh counts the range filter's hits on its worker; a
// count made with ranges the user has changed since is not shown.
void TestStatsToolsPanel::refreshCountsTheRanges()
{
    QTemporaryDir dir;
    MarketStore store;
    sim::SimEngine engine(&store, dir.path());
    engine.plans = {plan::Plan()};
    for (int i = 0; i < 4; ++i)
        engine.bets.append(makeBet({QStringLiteral("A"), 90, ind({{"price", 1.0 + i}})}, i + 1));
    SimPage page(&engine);
    QSignalSpy shown(&page, &SimPage::statsApplied);
    // The page does its first refresh without being asked. It has to be waited for, or its signal
    // would be taken for a later one.
    QVERIFY(shown.wait(10000));
    auto* panel = page.findChild<StatsToolsPanel*>();
    const auto setRange = [panel](const QString& lo) {
        panel->rangeMetricCombo->setCurrentIndex(panel->rangeMetricCombo->findData(QStringLiteral("price")));
        panel->rangeMinEdit->setText(lo);
        panel->rangeMaxEdit->clear();
        panel->addRange();
    };
    // The prices are 1, 2, 3 and 4, so two of them reach 2.5.
    setRange(QStringLiteral("2.5"));
    QCOMPARE(panel->rangeHitLabel->text(), QStringLiteral("命中 2 单。"));

    // A bet joins the scope: the refresh's count has it.
    engine.bets.append(makeBet({QStringLiteral("A"), -100, ind({{"price", 9}})}, 5));
    page.refreshStats();
    QVERIFY(shown.wait(10000));
    QCOMPARE(panel->scopeBets.size(), 5);
    QCOMPARE(panel->rangeHitLabel->text(), QStringLiteral("命中 3 单。"));

    // This refresh sets out with the range from 2.5, whose count would be 3. The range changes
    // before its result can be applied.
    page.refreshStats();
    setRange(QStringLiteral("3.5"));
    // The panel counts at once on its own: 4 and 9 reach 3.5. The late result must leave this
    // number alone.
    QCOMPARE(panel->rangeHitLabel->text(), QStringLiteral("命中 2 单。"));
    QVERIFY(shown.wait(10000));
    QCOMPARE(panel->rangeHitLabel->text(), QStringLiteral("命中 2 单。"));
}

// Widgets need a full QApplication, which this macro creates.
QTEST_MAIN(TestStatsToolsPanel)
#include "tst_statstoolspanel.moc"
