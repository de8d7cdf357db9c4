#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <cmath>

namespace lumo::research {

// An inclusive range of one indicator; a missing bound is open.
struct RuleCondition
{
    QString k;
    bool hasLo = false;
    bool hasHi = false;
    double lo = 0;
    double hi = 0;

    // "key[lo,hi]" with "-∞" / "+∞" for open bounds.
    QString text() const;
    // A value inside the range; NaN (a missing indicator) never is.
    bool holds(double v) const { return !std::isnan(v) && (!hasLo || v >= lo) && (!hasHi || v <= hi); }
    QJsonObject toJson() const;
    static RuleCondition fromJson(const QJsonObject& o);

    bool operator==(const RuleCondition&) const = default;
};

struct RuleStats
{
    int n = 0;      // distinct matches counted
    double roi = 0; // mean outcome per match
    double se = 0;  // standard error of that mean
    double win = 0; // share of matches with an outcome above 0

    QJsonObject toJson() const;
    static RuleStats fromJson(const QJsonObject& o);

    bool operator==(const RuleStats&) const = default;
};

// A mined rule: a segment, indicator ranges and its statistics on the
// training and the verification matches.
struct Rule
{
    QString seg;
    QList<RuleCondition> conds;
    RuleStats tr;
    RuleStats va;
    QString g = QStringLiteral("win"); // "win" or "loss"
    QString id;
    qint64 ts = 0;   // accepted into the rule list, epoch ms
    bool pk = false; // from a custom run

    // "goal|segment|conditions": conditions sorted, so their order does not matter.
    QString key() const;
    Rule finalize(qint64 now, const bool* pk) const;
    bool hasOpenBound() const;

    QJsonObject toJson() const;
    static Rule fromJson(const QJsonObject& o);

    bool operator==(const Rule&) const = default;
};

// The user's title of a segment key, e.g. "滚球 让球 · crown · 买强队".
QString describeRule(const QString& seg);

double floor2dp(double x);
double ceil2dp(double x);

} // namespace lumo::research
