#pragma once

#include "sim/condition.h"
#include "sim/plan.h"

#include <QString>
#include <QStringList>

namespace lumo::plan {

// Findings on a plan's settings, as texts for the user.
struct PlanProblems
{
    QStringList errors;   // the plan will not bet as it stands
    QStringList warnings; // a setting has no effect
};

// Settings that stop the plan from betting or do nothing, in a fixed order.
PlanProblems validatePlan(const Plan& plan);

// Why a ticked condition cannot test anything; empty when it is usable (an
// unticked one always is).
QString validateCondition(const Condition& condition);

// "强队", "大球", ...; a side outside the table as it stands.
QString sideLabel(const QString& side);

} // namespace lumo::plan
