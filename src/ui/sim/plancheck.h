#pragma once

#include "sim/plan.h"
#include "sim/simrecords.h"

#include <QList>
#include <QString>

namespace lumo {

// One line of the plan check's result area.
struct CheckNote
{
    enum class Kind { Error, Unavailable, Warning, Trial, Counters };
    Kind kind;
    QString text;
    bool operator==(const CheckNote&) const = default;
};

// The check's title for a trial result.
QString checkTitleText(const sim::TrialResult& result);
// The lines the check shows for a trial of `plan`, in display order. Team
// names inside them come from the feed: show them as plain text.
QList<CheckNote> checkNotes(const plan::Plan& plan, const sim::TrialResult& result);

} // namespace lumo
