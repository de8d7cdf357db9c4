/*
 * Words a trial result as a title and a list of notes. Errors come first, then conditions without
 * data, warnings, the trial line and the counters, and a part with nothing to tell is left out.
 */
#include "ui/sim/plancheck.h"

#include "market/markettexts.h"
#include "sim/metriccatalogue.h"

#include <algorithm>

namespace lumo {

QString checkTitleText(const sim::TrialResult& r)
{
    // Only errors are counted; warnings do not change the title.
    return r.errors.isEmpty() ? QStringLiteral("方案体检：没有发现问题")
                              : QStringLiteral("方案体检（发现 %1 个问题）").arg(r.errors.size());
}

QList<CheckNote> checkNotes(const plan::Plan& plan, const sim::TrialResult& r)
{
    QList<CheckNote> out;
    for (const QString& e : r.errors)
        out.append({CheckNote::Kind::Error, QStringLiteral("✗ %1").arg(e)});
    const QStringList dead = plan::describeCondition(plan);
    if (!dead.isEmpty())
        out.append({CheckNote::Kind::Unavailable,
                    QStringLiteral("这些条件在当前「扫描类别 · 赛事类型」下永远取不到数据，方案不会出单：%1")
                        .arg(dead.join(QStringLiteral("；")))});
    for (const QString& w : r.warnings)
        out.append({CheckNote::Kind::Warning, QStringLiteral("！ %1").arg(w)});

    if (r.candidates > 0) {
        // Conditions that are present but not ticked do not count.
        const auto ticked = std::count_if(plan.cond.cbegin(), plan.cond.cend(),
                                          [](const plan::Condition& c) { return c.on; });
        QString examples;
        // Names the home teams of at most three matches, and only when a ticked condition has
        // selected them.
        if (ticked > 0 && !r.sampleMatches.isEmpty()) {
            QStringList teams;
            for (const QString& m : r.sampleMatches.mid(0, 3))
                teams << homeTeam(m);
            examples = QStringLiteral("（例：%1）").arg(teams.join(QStringLiteral("、")));
        }
        // With nothing ticked every candidate passes: 12 candidates read as 12 that meet the
        // conditions, whatever `matched` says.
        const int passed = ticked > 0 ? r.matched : r.candidates;
        out.append({CheckNote::Kind::Trial,
                    QStringLiteral("试跑：当前 %1 场比赛符合扫描设置，其中 %2 场满足全部勾选条件%3。%4")
                        .arg(QString::number(r.candidates), QString::number(passed), examples,
                             passed >= 1 ? QStringLiteral("软件开着时，满足条件的比赛会自动出模拟单。") : QString())});
    }

    if (!r.conditionStats.isEmpty()) {
        QStringList parts;
        // "有数据 5/12，满足 3" tells that 5 of 12 candidates had the data and 3 met the condition.
        for (const sim::TrialConditionStat& s : r.conditionStats)
            parts << QStringLiteral("%1：有数据 %2/%3，满足 %4")
                         .arg(s.label, QString::number(s.withData), QString::number(r.candidates),
                              QString::number(s.passed));
        out.append({CheckNote::Kind::Counters, parts.join(QStringLiteral("\u3000\u3000"))});
    }
    return out;
}

} // namespace lumo
