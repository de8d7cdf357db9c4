#pragma once

#include <QList>
#include <QString>

namespace lumo {

struct MatchMeta
{
    qint64 kickoff = 0; // epoch seconds, 0 not sent
    QString league;
};

// One line of a match's event list.
struct MatchEvent
{
    int side = 0;   // 0 home, anything else away
    int kind = 0;   // 7 penalty goal, 8 own goal, 11 substitution, ...
    int minute = 0;
    int extra = 0;  // added minutes
    QString text;   // players' names
};

// The clock and score of a running (or finished) match.
struct LiveState
{
    double minute = 0;    // match minute when stamped
    QList<double> values; // 0 home goals, 1 away goals, 2 period code, more as sent
    qint64 stamp = 0;     // epoch ms of receipt

    // The grid's time column: "31'", "45+", "中场", "90+", "加时" or empty.
    QString minuteText(qint64 nowMs) const;
};

// One source's last live state of a match.
struct ScoreSource
{
    QString source;
    double minute = 0;
    QList<double> values;
    qint64 stamp = 0;
};

} // namespace lumo
