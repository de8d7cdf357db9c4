#pragma once

#include "market/matchstate.h"

#include <QString>

namespace lumo {

// Display texts shared by every view; exact and locale-free, because other
// subsystems build stored texts from them.

// "0", "-0/0.5", "0.5/1", "2.5": quarter lines as their two halves.
QString lineText(double line);

// At most two decimals, trailing zeros and a bare point dropped.
QString numTextFixed2(double x);

// The period code of a live state: 1 first half, 2 half time, 3 second half,
// 4 extra time, anything else not running; 0 when fewer than 3 values.
int livePeriod(const LiveState& state);

// Elapsed match minutes with fractions: capped at 45 (first half) and 90
// (second half); half time 45, extra time 90, not running 0.
double matchClockMinutes(const LiveState& state, qint64 nowMs);

// Calendar days from today to the kick-off day, days starting at 04:00 UTC.
// The kick-off is in epoch seconds, now in epoch milliseconds.
int dayDiff(qint64 kickoffSeconds, qint64 nowMs);

// The teams inside a match id "MM-DD Home v Away"; an id of another form is
// all home team.
QString homeTeam(const QString& matchId);
QString awayTeam(const QString& matchId);

} // namespace lumo
