/*
 * Checks the feedback a user gets on a plan before running it: first the static checks of a plan
 * and of single conditions, then trial runs that scan a small market without betting. Each trial
 * test fills a store with invented matches, runs the engine at a fixed time and compares counts,
 * statistics and messages. Messages are compared word for word, with metric labels taken from the
 * catalogue. The last test repeats a trial in the background and compares it with the direct one.
 */
#include "sim/metriccatalogue.h"
#include "sim/planvalidation.h"
#include "sim/simengine.h"
#include "support/storefixture.h"

#include <QJsonDocument>
#include <QTest>
#include <QThreadPool>

#include <memory>

using namespace lumo;
using namespace lumo::sim;
using lumo::test::addQuote;

namespace {

const QString crown = QStringLiteral("皇冠");
const QString macau = QStringLiteral("澳门");
// Milliseconds, used both as the engine's clock and as the time of the live states, so results do
// not depend on when the test runs.
constexpr qint64 now = 1741068000000; // 2025-03-04 06:00 UTC

// A plan from the default one with the given fields replaced.
plan::Plan planFrom(const QByteArray& patch)
{
    // Only top-level keys are replaced. A patch with cond therefore replaces all conditions, and
    // the default price condition turns off unless the patch names it. Malformed patch text would
    // leave the default plan unchanged.
    QJsonObject o = plan::Plan().toJson();
    const QJsonObject p = QJsonDocument::fromJson(patch).object();
    for (auto it = p.constBegin(); it != p.constEnd(); ++it)
        o.insert(it.key(), it.value());
    return plan::Plan::fromJson(o);
}

QString label(const char* key)
{
    return plan::metricLabel(QString::fromLatin1(key));
}

// Matches of the crown book on the home handicap: in play at a minute, or
// kicking off in an hour.
struct Market
{
    MarketStore store;
    // Declared after the store because it takes the store's address; members are destroyed in
    // reverse order, so the engine also goes first.
    SimEngine engine{&store, QString()};

    Market()
    {
        engine.wallClock = [] { return now; };
        store.allBooks = {crown, macau};
    }

    QString addLive(int i, double minute, double homePrice = 1.9)
    {
        // Both %1 markers are filled by the one arg() call, so i = 2 gives "03-04 H2 v A2". The
        // number keeps ids apart within a test.
        const QString id = QStringLiteral("03-04 H%1 v A%1").arg(i);
        addQuote(store, id, QStringLiteral("ah"), crown, -0.5, {homePrice, 1.95});
        store.liveStates.insert(id, LiveState{minute, {0, 0, 1}, now});
        return id;
    }

    QString addPre(int i)
    {
        const QString id = QStringLiteral("03-04 P%1 v Q%1").arg(i);
        addQuote(store, id, QStringLiteral("ah"), crown, -0.5);
        // The kickoff is stored in seconds while now is in milliseconds, hence the division before
        // the hour of 3600 seconds is added.
        store.meta.insert(id, MatchMeta{now / 1000 + 3600, QStringLiteral("英超")});
        return id;
    }
};

const QString noCandidates = QStringLiteral(
    "现在没有一场比赛符合这个方案的扫描设置（类别、公司、赛事类型/范围、联赛、开赛时间），没法试跑。可能是这家公司此刻没有开这个盘口。");

} // namespace

class TestPlanCheck : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void validatePlan_data();
    void validatePlan();
    void validateCondition_data();
    void validateCondition();
    void trialWithoutCandidates();
    void trialDataCoverage_data();
    void trialDataCoverage();
    void trialNoDataNamesReason();
    void trialUnmatched_data();
    void trialUnmatched();
    void trialClashReportedOnce();
    void trialLeavesEngineAlone();
    void trialInBackground();
};

// Errors are for settings that stop the plan from working, warnings for settings that have no
// effect but leave it able to bet. Their order counts too, since whole lists are compared.
void TestPlanCheck::validatePlan_data()
{
    QTest::addColumn<QByteArray>("patch");
    QTest::addColumn<QStringList>("errors");
    QTest::addColumn<QStringList>("warnings");

    QTest::newRow("default") << QByteArray("{}") << QStringList() << QStringList();
    QTest::newRow("side off market")
        << QByteArray(R"({"side":"over"})")
        << QStringList{QStringLiteral("投注方向「大球」和扫描类别「让球」对不上，方案不会出单。请重新选投注方向")}
        << QStringList();
    // A side without a known label is shown by its raw name, and the half-time market is described
    // by the same words as the full-time one.
    QTest::newRow("unknown side on ou")
        << QByteArray(R"({"market":"ou_ht","side":"left"})")
        << QStringList{QStringLiteral("投注方向「left」和扫描类别「大小球」对不上，方案不会出单。请重新选投注方向")}
        << QStringList();
    QTest::newRow("live early")
        << QByteArray(R"({"range":"early"})")
        << QStringList{QStringLiteral(
               "赛事类型是“滚球”，赛事范围却是“早盘”（明天以后才开赛）：滚球中的比赛不可能是早盘，方案不会出单")}
        << QStringList();
    // Checking goes on after the first problem, so both errors are reported at once.
    QTest::newRow("no day, stake 0")
        << QByteArray(R"({"days":[],"stake":0})")
        << QStringList{QStringLiteral("星期一个都没选，方案不会出单"), QStringLiteral("模拟金额必须大于 0")}
        << QStringList();
    QTest::newRow("per match 0")
        << QByteArray(R"({"maxPerMatch":0})")
        << QStringList{QStringLiteral("每场最多出单是 0，方案不会出单（至少 1）")} << QStringList();
    // Blanks count as an empty field, so this is a window with one end and not one with a badly
    // written time.
    QTest::newRow("kick one end") << QByteArray(R"({"kickFrom":"19:30","kickTo":"  "})") << QStringList()
                                  << QStringList{QStringLiteral("开赛时间只填了一头，这一项不起作用（要“从”和“到”都填）")};
    // The minutes need two digits, as in parseHhMm(). The row below shows that a leading blank is
    // accepted.
    QTest::newRow("kick format") << QByteArray(R"({"kickFrom":"7:5","kickTo":"20:00"})") << QStringList()
                                 << QStringList{QStringLiteral("开赛时间要写成 时:分（例如 19:30），现在的写法不起作用")};
    QTest::newRow("kick fine") << QByteArray(R"({"kickFrom":" 7:05","kickTo":"20:00"})") << QStringList()
                               << QStringList();
    QTest::newRow("exclude blank") << QByteArray(R"({"leagueMode":"exclude","leagueWords":"  "})") << QStringList()
                                   << QStringList{QStringLiteral("联赛关键字选了“不投”但没填关键字，等于不过滤")};
    QTest::newRow("include blank") << QByteArray(R"({"leagueMode":"include"})") << QStringList()
                                   << QStringList{QStringLiteral("联赛关键字选了“只投”但没填关键字，等于不过滤")};
    // The look-back time matters only when a movement condition is ticked; the next row has the
    // same 0 with lineMove unticked and gives no error.
    QTest::newRow("look-back 0")
        << QByteArray(R"({"waterMoveMin":0,"cond":{"lineMove":{"on":true,"min":0.25}}})")
        << QStringList{QStringLiteral("勾了升降水/升降盘条件，“监测分钟”却是 0：至少 1 分钟")} << QStringList();
    QTest::newRow("look-back 0 unticked")
        << QByteArray(R"({"waterMoveMin":0,"cond":{"lineMove":{"on":false}}})") << QStringList() << QStringList();
    QTest::newRow("half time pre") << QByteArray(R"({"mode":"pre","includeHT":true})") << QStringList()
                                   << QStringList{QStringLiteral("“中场休息也可出单”只对滚球有用")};
    QTest::newRow("half time on half market")
        << QByteArray(R"({"market":"ah_ht","includeHT":true})") << QStringList()
        << QStringList{QStringLiteral("半场盘到中场就没有了，“中场休息也可出单”不起作用")};
    QTest::newRow("half time live") << QByteArray(R"({"includeHT":true})") << QStringList() << QStringList();
}

void TestPlanCheck::validatePlan()
{
    QFETCH(QByteArray, patch);
    QFETCH(QStringList, errors);
    QFETCH(QStringList, warnings);
    const plan::PlanProblems found = plan::validatePlan(planFrom(patch));
    QCOMPARE(found.errors, errors);
    QCOMPARE(found.warnings, warnings);
}

void TestPlanCheck::validateCondition_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("problem");

    // An unticked condition is not checked at all, so its inverted limits of 3 and 2 go
    // unreported.
    QTest::newRow("unticked") << QByteArray(R"({"on":false,"min":3,"max":2})") << QString();
    // In list mode the bounds are ignored: the min of 1 does not make up for the missing picks.
    QTest::newRow("list empty") << QByteArray(R"({"on":true,"mode":"list","min":1})")
                                << QStringLiteral("选了“指定盘口”但一个盘口都没选");
    QTest::newRow("list") << QByteArray(R"({"on":true,"mode":"list","picks":[0.5]})") << QString();
    QTest::newRow("no bound") << QByteArray(R"({"on":true})") << QStringLiteral("勾选了但没有填范围");
    QTest::newRow("min only") << QByteArray(R"({"on":true,"min":-0.25})") << QString();
    QTest::newRow("max only") << QByteArray(R"({"on":true,"max":-0.25})") << QString();
    QTest::newRow("inverted") << QByteArray(R"({"on":true,"min":3,"max":2})")
                              << QStringLiteral("最小值 3 大于最大值 2");
    QTest::newRow("inverted fractions") << QByteArray(R"({"on":true,"min":0.1,"max":-0.25})")
                                        << QStringLiteral("最小值 0.1 大于最大值 -0.25");
    // The minimum exceeds the maximum by only 1e-10, which is treated as rounding and not as an
    // inverted range.
    QTest::newRow("within tolerance") << QByteArray(R"({"on":true,"min":2.0000000001,"max":2})") << QString();
}

void TestPlanCheck::validateCondition()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, problem);
    QCOMPARE(plan::validateCondition(plan::Condition::fromJson(QJsonDocument::fromJson(json).object())), problem);
}

void TestPlanCheck::trialWithoutCandidates()
{
    Market m;
    // A live match is present, so the empty result below comes from the plan's side and not from
    // an empty market.
    m.addLive(0, 30);
    // An over/under side on a handicap market scans nothing.
    const TrialResult r = m.engine.trialRun(planFrom(R"({"side":"over"})"), now);
    QCOMPARE(r.errors.size(), 2);
    QVERIFY(r.errors.at(0).startsWith(QStringLiteral("投注方向「大球」")));
    // The static error comes first and the missing candidates follow, because a failed check does
    // not stop the trial. Without candidates there are no statistics, even for the ticked price
    // condition.
    QCOMPARE(r.errors.at(1), noCandidates);
    QCOMPARE(r.candidates, 0);
    QVERIFY(r.conditionStats.isEmpty());

    // A bookmaker without quotes: the ticked list condition without picks
    // is reported with its label, then the missing candidates.
    const TrialResult none = m.engine.trialRun(
        planFrom(R"({"book":"利记","cond":{"liveAh":{"on":true,"mode":"list"}}})"), now);
    QCOMPARE(none.errors,
             (QStringList{QStringLiteral("「%1」选了“指定盘口”但一个盘口都没选").arg(label("liveAh")), noCandidates}));
    QVERIFY(none.conditionStats.isEmpty());
}

void TestPlanCheck::trialDataCoverage_data()
{
    QTest::addColumn<int>("compared");
    QTest::addColumn<bool>("warned");
    // The two rows enclose the limit for the warning: data for 4 of 10 matches is reported as
    // thin, data for 5 of 10 is not.
    QTest::newRow("4 of 10") << 4 << true;
    QTest::newRow("5 of 10") << 5 << false;
}

void TestPlanCheck::trialDataCoverage()
{
    QFETCH(int, compared);
    QFETCH(bool, warned);
    Market m;
    // Another bookmaker on the same line gives the price comparison data.
    for (int i = 0; i < 10; ++i) {
        const QString id = m.addLive(i, 30);
        if (i < compared)
            addQuote(m.store, id, QStringLiteral("ah"), macau, -0.5, {1.8, 2.0});
    }
    // The minimum of -1 is low enough for each match that has a comparison price, so what fails
    // here fails for lack of data. That is why withData, passed and matched are all expected to
    // equal compared.
    const TrialResult r =
        m.engine.trialRun(planFrom(R"({"side":"home","cond":{"priceVsBest":{"on":true,"min":-1}}})"), now);
    QCOMPARE(r.candidates, 10);
    QCOMPARE(r.matched, compared);
    QVERIFY(r.errors.isEmpty());
    // There is one entry because the patch replaced the default conditions, leaving priceVsBest as
    // the only ticked one.
    QCOMPARE(r.conditionStats.size(), 1);
    QCOMPARE(r.conditionStats.at(0).withData, compared);
    QCOMPARE(r.conditionStats.at(0).passed, compared);
    const QStringList expected =
        warned ? QStringList{QStringLiteral("「%1」只有 4/10 场有数据，其余的比赛会被排除。").arg(label("priceVsBest"))}
               : QStringList();
    QCOMPARE(r.warnings, expected);
    QCOMPARE(r.sampleMatches.size(), std::min(compared, 5));
}

void TestPlanCheck::trialNoDataNamesReason()
{
    Market m;
    for (int i = 0; i < 10; ++i)
        m.addLive(i, 30);
    // No price tracks yet; minute alone would pass, but an error exists, so
    // the unmatched conditions are not analysed.
    const TrialResult r = m.engine.trialRun(
        planFrom(R"({"side":"home","cond":{"minute":{"on":true,"max":20},"waterMove":{"on":true,"min":0.01}}})"),
        now);
    QCOMPARE(r.candidates, 10);
    QCOMPARE(r.matched, 0);
    // Only waterMove is named, although minute 30 is above the maximum of 20 in each match. Advice
    // on loosening limits is held back while a condition has no data whatsoever.
    QCOMPARE(r.errors,
             QStringList{QStringLiteral("「%1」：试跑的 10 场比赛全都取不到这项数据，方案不会出单。原因："
                                        "监测分钟内还没有足够的水位记录（软件要连续运行一段时间）")
                             .arg(label("waterMove"))});
    // The count guards the table against entries added or dropped unnoticed; the two keys compared
    // next share one text.
    QCOMPARE(SimEngine::metricUnavailableReasons().size(), 19);
    QCOMPARE(SimEngine::metricUnavailableReasons().value(QStringLiteral("nowVsOpen")),
             SimEngine::metricUnavailableReasons().value(QStringLiteral("openSideWater")));

    // A key the reasons table lacks falls back to the general reason.
    const TrialResult tech =
        m.engine.trialRun(planFrom(R"({"side":"home","cond":{"possStrong":{"on":true,"min":40}}})"), now);
    QCOMPARE(tech.errors.size(), 1);
    QVERIFY(tech.errors.at(0).endsWith(QStringLiteral("原因：当前比赛没有这项数据")));
}

void TestPlanCheck::trialUnmatched_data()
{
    QTest::addColumn<QByteArray>("cond");
    QTest::addColumn<QString>("error");
    // The early match is on price 1.9 (water 0.9), the late one on 2.0.
    QTest::newRow("each alone")
        << QByteArray(R"({"minute":{"on":true,"max":30},"price":{"on":true,"min":0.95}})")
        << QStringLiteral("每个条件单独都有比赛满足，但全部一起满足的是 0 场：条件之间可能互相冲突，或组合太严。");
    // Water reaches at most 1.0 here, so a price minimum of 2 is out of reach for both matches.
    // The early match satisfies minute, which is therefore not named. The keys are listed in
    // sorted order, not as written in the plan.
    QTest::newRow("none passes")
        << QByteArray(R"({"minute":{"on":true,"max":30},"price":{"on":true,"min":2},"goalsTotal":{"on":true,"min":1}})")
        << QStringLiteral("「%1」、「%2」：没有任何一场满足，放宽它。").arg(label("goalsTotal"), label("price"));
}

void TestPlanCheck::trialUnmatched()
{
    QFETCH(QByteArray, cond);
    QFETCH(QString, error);
    Market m;
    m.addLive(0, 10, 1.9);
    m.addLive(1, 60, 2.0);
    // The row's conditions are pasted into the patch as text, so each row has to hold a complete
    // JSON object.
    const TrialResult r = m.engine.trialRun(
        planFrom(QByteArray(R"({"side":"home","cond":)") + cond + QByteArray("}")), now);
    QCOMPARE(r.candidates, 2);
    QCOMPARE(r.matched, 0);
    QCOMPARE(r.errors, QStringList{error});
    QVERIFY(r.sampleMatches.isEmpty());
}

void TestPlanCheck::trialClashReportedOnce()
{
    Market m;
    for (int i = 0; i < 3; ++i)
        m.addPre(i);
    const TrialResult r = m.engine.trialRun(
        planFrom(R"({"mode":"pre","side":"home","cond":{"minute":{"on":true,"max":30},"price":{"on":true,"min":0.5}}})"),
        now);
    QCOMPARE(r.candidates, 3);
    // The clash depends on the plan and not on a match, so three candidates still give a single
    // error. Its reason is taken from metricConflict(), which keeps both texts in step.
    QCOMPARE(r.errors, QStringList{QStringLiteral("「%1」%2，请取消勾选")
                                       .arg(label("minute"), plan::metricConflict(QStringLiteral("minute"),
                                                                                  QStringLiteral("ah"),
                                                                                  QStringLiteral("pre")))});
    // The clashing minute is left out of the statistics, while price is still evaluated as usual.
    QCOMPARE(r.conditionStats.size(), 1);
    QCOMPARE(r.conditionStats.at(0).key, QStringLiteral("price"));
}

void TestPlanCheck::trialLeavesEngineAlone()
{
    Market m;
    for (int i = 0; i < 3; ++i)
        m.addLive(i, 30);
    // An empty cond object turns the default price condition off, so all three matches qualify and
    // a bet would be possible.
    const plan::Plan p = planFrom(R"({"id":"B","enabled":true,"side":"home","cond":{}})");
    m.engine.plans = {p};
    const TrialResult r = m.engine.trialRun(p, now);
    QCOMPARE(r.candidates, 3);
    QCOMPARE(r.matched, 3);
    QVERIFY(r.errors.isEmpty());
    // Neither bets nor plans may change through a trial, even though the plan is enabled and part
    // of the engine's own list.
    QVERIFY(m.engine.bets.isEmpty());
    QCOMPARE(m.engine.plans.at(0).toJson(), p.toJson());
    // A real scan of the same plan does bet: the trial was not a gate.
    QVERIFY(m.engine.scanPlan(p, now));
}

void TestPlanCheck::trialInBackground()
{
    Market m;
    // The minutes run 5, 15, 25, 35, 45, 55, 65. The limit of 40 lets the first four through,
    // which is the count expected below.
    for (int i = 0; i < 7; ++i)
        m.addLive(i, 10 * i + 5);
    const plan::Plan p = planFrom(R"({"side":"home","cond":{"minute":{"on":true,"max":40}}})");
    const TrialResult here = m.engine.trialRun(p, now);
    QCOMPARE(here.matched, 4);

    std::optional<TrialResult> got;
    m.engine.trialRunInBackground(p, now, [&got](TrialResult r) { got = std::move(r); });
    // Holds even if the worker has already finished, because the result is delivered only once
    // this thread processes events; QTRY_VERIFY does that while it waits.
    QVERIFY(!got); // handed back through the event loop
    QTRY_VERIFY(got.has_value());
    QCOMPARE(got->candidates, here.candidates);
    QCOMPARE(got->matched, here.matched);
    QCOMPARE(got->sampleMatches, here.sampleMatches);
    QCOMPARE(got->errors, here.errors);
    QCOMPARE(got->conditionStats.at(0).passed, 4);

    // An engine gone before the result arrives gets no call.
    bool called = false;
    {
        // The inner scope destroys the engine right after the trial is started. The store and the
        // flag live outside it, so they outlast the work.
        auto engine = std::make_unique<SimEngine>(&m.store, QString());
        engine->trialRunInBackground(p, now, [&called](TrialResult) { called = true; });
    }
    // First wait for the pool's work to end, then deliver what it may have queued. Without both
    // steps the flag could be false just because the result had not arrived yet.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    QVERIFY(!called);
}

// Creates a QCoreApplication without a GUI, which provides the event loop that the background test
// relies on.
QTEST_GUILESS_MAIN(TestPlanCheck)
#include "tst_plancheck.moc"
