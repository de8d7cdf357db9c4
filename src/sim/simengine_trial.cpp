// The plan check: validation of a plan's settings and conditions, then a
// trial scan over the current market that explains why matches drop out.

#include "sim/metriccatalogue.h"
#include "sim/planvalidation.h"
#include "sim/simengine.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <algorithm>

namespace lumo::sim {

namespace {

// Stands in for a metric that has no entry in metricUnavailableReasons.
const QString noReason = QStringLiteral("当前比赛没有这项数据");

// Labels may be keys from a file: joined, never passed through arg() again.
QString quoted(const QString& label)
{
    return QStringLiteral("「") + label + QStringLiteral("」");
}

// The findings that follow from the counters of a scan with candidates.
void explainCounters(const plan::Plan& plan, TrialResult& r)
{
    // runTrial has already reported these conditions as conflicts, so their counters would only
    // repeat the complaint in other words.
    r.conditionStats.removeIf([&plan](const TrialConditionStat& s) {
        return plan.cond.value(s.key).on && !plan::metricConflict(s.key, plan.market, plan.mode).isEmpty();
    });
    for (const TrialConditionStat& s : std::as_const(r.conditionStats)) {
        if (s.withData == 0) {
            // The three-argument form of arg() fills all places in one pass, so a percent sign
            // inside a label is not taken for a place marker.
            r.errors << QStringLiteral("%1：试跑的 %2 场比赛全都取不到这项数据，方案不会出单。原因：%3")
                            .arg(quoted(s.label), QString::number(r.candidates),
                                 SimEngine::metricUnavailableReasons().value(s.key, noReason));
        } else if (qint64(s.withData) * 2 < r.candidates) {
            r.warnings << QStringLiteral("%1只有 %2/%3 场有数据，其余的比赛会被排除。")
                              .arg(quoted(s.label), QString::number(s.withData), QString::number(r.candidates));
        }
    }
    // The search for a too strict condition makes sense only when nothing matched and no error
    // found so far, including those from validation, already explains it.
    if (r.matched != 0 || !r.errors.isEmpty())
        return;
    QStringList none;
    for (const TrialConditionStat& s : std::as_const(r.conditionStats)) {
        if (s.passed == 0)
            none << quoted(s.label);
    }
    // A condition that no match passes is named directly. If each passes somewhere, the
    // combination is to blame, which takes at least two conditions; with a single one no finding
    // is added.
    if (!none.isEmpty())
        r.errors << QStringLiteral("%1：没有任何一场满足，放宽它。").arg(none.join(QStringLiteral("、")));
    else if (r.conditionStats.size() > 1)
        r.errors << QStringLiteral(
            "每个条件单独都有比赛满足，但全部一起满足的是 0 场：条件之间可能互相冲突，或组合太严。");
}

} // namespace

// The table is built on the first call and shared afterwards. Initialisation of a local static is
// thread-safe, which matters because runTrial also gets here from a pool thread.
const QMap<QString, QString>& SimEngine::metricUnavailableReasons()
{
    static const QMap<QString, QString> reasons = [] {
        const QString openSide = QStringLiteral("这家公司这个盘口没有初盘数据（半场初盘同样只有那 7 家公司）");
        const QString tracked = QStringLiteral("监测分钟内还没有足够的水位记录（软件要连续运行一段时间）");
        const QString compared = QStringLiteral("没有其它公司开着同样的盘口可以对比");
        const QString cross = QStringLiteral("分不出强弱队，或这家公司没有同时开让球盘和大小盘");
        return QMap<QString, QString>{
            {QStringLiteral("preAh"),
             QStringLiteral("这家公司现在没开让球盘；或滚球比赛在服务器历史记录里找不到开赛时这家公司的让球盘口（也可能还在向服务器取，"
                            "稍后点“重新测试”）")},
            {QStringLiteral("preOu"),
             QStringLiteral("这家公司现在没开大小盘；或滚球比赛在服务器历史记录里找不到开赛时这家公司的大小盘口（也可能还在向服务器取，"
                            "稍后点“重新测试”）")},
            {QStringLiteral("lineDiff"),
             QStringLiteral("找不到开赛时这家公司的这个盘口（服务器历史记录里没有，或还在取，稍后点“重新测试”）")},
            {QStringLiteral("openAh"),
             QStringLiteral("这家公司没有初盘数据：初盘只有澳门、立博、皇冠、沙巴、利记、易胜博、bet365 有（来自捷报，服务器要运行捷报采集器）；"
                            "比赛页还没读到时请稍后点“重新测试”")},
            {QStringLiteral("openOu"),
             QStringLiteral("这家公司没有初盘数据：初盘只有澳门、立博、皇冠、沙巴、利记、易胜博、bet365 有（来自捷报，服务器要运行捷报采集器）")},
            {QStringLiteral("openSideWater"), openSide},
            {QStringLiteral("nowVsOpen"), openSide},
            {QStringLiteral("sideWaterVsOpen"), QStringLiteral("没有初盘数据，或现在的盘口和初盘不同（盘口变了就不比水位）")},
            {QStringLiteral("preVsOpenAh"), QStringLiteral("没有初盘，或找不到开赛时的让球盘口")},
            {QStringLiteral("preVsOpenOu"), QStringLiteral("没有初盘，或找不到开赛时的大小盘口")},
            {QStringLiteral("waterMove"), tracked},
            {QStringLiteral("sideWaterMove"), tracked},
            {QStringLiteral("lineMove"), QStringLiteral("监测分钟内还没有足够的盘口记录（软件要连续运行一段时间）")},
            {QStringLiteral("dashRate"), compared},
            {QStringLiteral("priceVsBest"), compared},
            {QStringLiteral("xOverAh"), cross},
            {QStringLiteral("xUnderAh"), cross},
            {QStringLiteral("xAhGap"), QStringLiteral("分不出强弱队，或这家公司没有开让球盘")},
            {QStringLiteral("xOuGap"), QStringLiteral("这家公司没有开大小盘")},
        };
    }();
    return reasons;
}

// Copies the plan and the recorded tables so that runTrial needs nothing from the engine while it
// runs. The bet counts are not among them, as a trial places no bets.
TrialInput SimEngine::beginTrial(const plan::Plan& plan, qint64 now) const
{
    TrialInput in;
    in.plan = plan;
    in.now = now;
    in.wallMs = clockNow();
    in.preLines = preLines;
    in.priceTracks = priceTracks;
    in.liveTracks = liveTracks;
    return in;
}

// Validates first and scans afterwards even if there were errors, so the user gets the settings
// problems and the market findings in one result. A null market skips the scan and leads to the
// finding that no match fits.
TrialResult SimEngine::runTrial(const MarketStore* market, TrialInput in)
{
    const plan::Plan& plan = in.plan;
    TrialResult r;
    const plan::PlanProblems problems = plan::validatePlan(plan);
    r.errors = problems.errors;
    r.warnings = problems.warnings;
    // Conditions that are switched off are not checked. One that is on can yield two errors, for a
    // conflict with the market or mode and for bad values of its own.
    for (auto it = plan.cond.cbegin(); it != plan.cond.cend(); ++it) {
        if (!it.value().on)
            continue;
        const QString label = quoted(plan::metricLabel(it.key()));
        const QString clash = plan::metricConflict(it.key(), plan.market, plan.mode);
        if (!clash.isEmpty())
            r.errors << QStringLiteral("%1%2，请取消勾选").arg(label, clash);
        const QString bad = plan::validateCondition(it.value());
        if (!bad.isEmpty())
            r.errors << label + bad;
    }

    if (market) {
        const QuoteIndex index(*market, extraMarkets({plan}));
        ScanSources s;
        s.index = &index;
        s.preLines = &in.preLines;
        s.priceTracks = &in.priceTracks;
        s.liveTracks = &in.liveTracks;
        s.wallMs = in.wallMs;
        PlanScanner scanner(s);
        // The scanner fills the counters in r that explainCounters reads. No list for bets is
        // passed, so the trial leaves none behind.
        scanner.scan(plan, in.now, PlanScanner::Kind::Trial, nullptr, nullptr, &r, nullptr);
    }

    // Returning here keeps explainCounters from running with no candidates, where every condition
    // counted would have no data and be blamed for it.
    if (r.candidates == 0) {
        r.errors << QStringLiteral("现在没有一场比赛符合这个方案的扫描设置（类别、公司、赛事类型/范围、联赛、开赛时间），没法试跑。"
                                   "可能是这家公司此刻没有开这个盘口。");
        return r;
    }
    explainCounters(plan, r);
    return r;
}

// Runs the whole check on the calling thread and reads the store directly, without a clone.
TrialResult SimEngine::trialRun(const plan::Plan& plan, qint64 now)
{
    return runTrial(store, beginTrial(plan, now));
}

// Delivers the result through the callback in one of two ways: before this call returns when there
// is no store or application object, otherwise later from the application's event loop. Callers
// must cope with both.
void SimEngine::trialRunInBackground(const plan::Plan& plan, qint64 now, std::function<void(TrialResult)> done)
{
    if (!store || !QCoreApplication::instance()) {
        TrialResult r = trialRun(plan, now);
        if (done)
            done(std::move(r));
        return;
    }
    // The job holds this weak handle and its own copies instead of the engine, so the engine may
    // be destroyed while the trial runs.
    const std::weak_ptr<bool> alive = m_alive;
    // The clone and the input are made on the calling thread as the lambda is built, so the trial
    // sees the market as it was at the call.
    QThreadPool::globalInstance()->start(
        [alive, done = std::move(done), market = store->cloneMarket(), input = beginTrial(plan, now)]() mutable {
            TrialResult result = runTrial(market.get(), std::move(input));
            // The copy may own much of an old market by now: it goes here.
            market.reset();
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [alive, done = std::move(done), result = std::move(result)]() mutable {
                    // The check happens on the application's thread just before delivery. If the
                    // engine has gone, the result is dropped without a call.
                    if (!alive.expired() && done)
                        done(std::move(result));
                },
                Qt::QueuedConnection);
        });
}

} // namespace lumo::sim
