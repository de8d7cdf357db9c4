/*
 * Turns the settings of a plan into messages for the user. validatePlan runs its checks one after
 * another without stopping at the first finding, so one call can report several problems, split
 * into errors and warnings. validateCondition judges a single condition, stops at its first
 * finding and is not called from validatePlan, so a caller that wants both results has to ask for
 * both.
 */
#include "sim/planvalidation.h"

#include "market/numtext.h"

#include <QHash>

namespace lumo::plan {

QString sideLabel(const QString& side)
{
    static const QHash<QString, QString> labels = {
        {QStringLiteral("strong"), QStringLiteral("强队")}, {QStringLiteral("weak"), QStringLiteral("弱队")},
        {QStringLiteral("home"), QStringLiteral("主队")},   {QStringLiteral("away"), QStringLiteral("客队")},
        {QStringLiteral("over"), QStringLiteral("大球")},   {QStringLiteral("under"), QStringLiteral("小球")},
    };
    return labels.value(side, side);
}

PlanProblems validatePlan(const Plan& plan)
{
    PlanProblems out;
    const bool live = plan.mode == QLatin1String("live");
    if (!plan.sideFitsMarket()) {
        const QString kind = plan.market.startsWith(QLatin1String("ou")) ? QStringLiteral("大小球")
                                                                          : QStringLiteral("让球");
        out.errors << QStringLiteral("投注方向「%1」和扫描类别「%2」对不上，方案不会出单。请重新选投注方向")
                          .arg(sideLabel(plan.side), kind);
    }
    if (live && plan.range == QLatin1String("early"))
        out.errors << QStringLiteral(
            "赛事类型是“滚球”，赛事范围却是“早盘”（明天以后才开赛）：滚球中的比赛不可能是早盘，方案不会出单");
    if (plan.days.isEmpty())
        out.errors << QStringLiteral("星期一个都没选，方案不会出单");
    if (plan.maxPerMatch < 1)
        out.errors << QStringLiteral("每场最多出单是 %1，方案不会出单（至少 1）").arg(plan.maxPerMatch);
    if (plan.stake <= 0)
        out.errors << QStringLiteral("模拟金额必须大于 0");

    const QString from = plan.kickFrom.trimmed();
    const QString to = plan.kickTo.trimmed();
    // Two blank ends are accepted without a message. The format test runs only when both are
    // filled, so "19:30" with a blank end gets the first warning alone.
    if (from.isEmpty() != to.isEmpty())
        out.warnings << QStringLiteral("开赛时间只填了一头，这一项不起作用（要“从”和“到”都填）");
    else if (!from.isEmpty() && (parseHhMm(from) < 0 || parseHhMm(to) < 0))
        out.warnings << QStringLiteral("开赛时间要写成 时:分（例如 19:30），现在的写法不起作用");

    if (plan.leagueMode != QLatin1String("off") && plan.leagueWords.trimmed().isEmpty()) {
        const QString mode = plan.leagueMode == QLatin1String("include") ? QStringLiteral("只投")
                                                                         : QStringLiteral("不投");
        out.warnings << QStringLiteral("联赛关键字选了“%1”但没填关键字，等于不过滤").arg(mode);
    }

    const auto ticked = [&plan](const char* key) { return plan.cond.value(QLatin1String(key)).on; };
    // The three movement conditions share waterMoveMin, so a value of 0 matters only once one of
    // them is ticked.
    if ((ticked("waterMove") || ticked("sideWaterMove") || ticked("lineMove")) && plan.waterMoveMin < 1)
        out.errors << QStringLiteral("勾了升降水/升降盘条件，“监测分钟”却是 %1：至少 1 分钟").arg(plan.waterMoveMin);

    if (plan.includeHT) {
        if (!live)
            out.warnings << QStringLiteral("“中场休息也可出单”只对滚球有用");
        else if (plan.market.endsWith(QLatin1String("_ht")))
            out.warnings << QStringLiteral("半场盘到中场就没有了，“中场休息也可出单”不起作用");
    }
    return out;
}

QString validateCondition(const Condition& c)
{
    if (!c.on)
        return {};
    // List mode returns here, so min and max are not looked at for it.
    if (c.mode == QLatin1String("list"))
        return c.picks.isEmpty() ? QStringLiteral("选了“指定盘口”但一个盘口都没选") : QString();
    if (!c.hasMin && !c.hasMax)
        return QStringLiteral("勾选了但没有填范围");
    // The 1e-9 slack lets bounds that differ only by rounding pass: a min of 0.30000000000000004
    // against a max of 0.3 is still usable.
    if (c.hasMin && c.hasMax && c.min > c.max + 1e-9)
        return QStringLiteral("最小值 %1 大于最大值 %2").arg(numTextPlain(c.min), numTextPlain(c.max));
    return {};
}

} // namespace lumo::plan
