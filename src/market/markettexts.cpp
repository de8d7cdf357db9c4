#include "market/markettexts.h"

#include "market/numtext.h"
#include "market/options.h"

#include <QRegularExpressionMatch>

#include <algorithm>
#include <cmath>

namespace lumo {

namespace {

// numText without the ".0" of integral values: "1", "0.5", "2.5".
QString lineHalf(double v)
{
    QString t = numText(v);
    if (t.endsWith(QLatin1String(".0")))
        t.chop(2);
    return t;
}

// Half away from zero; out-of-range and NaN values (never sent for codes
// or counts) read as 0 instead of being undefined.
long roundCode(double v)
{
    if (!(std::fabs(v) < 1e15))
        return 0;
    return std::lround(v);
}

} // namespace

QString lineText(double line)
{
    const QString sign = line < 0 ? QStringLiteral("-") : QString();
    const double a = std::fabs(line);
    const long q = roundCode(a * 4);
    if (q % 2 != 0)
        return sign + lineHalf(a - 0.25) + QLatin1Char('/') + lineHalf(a + 0.25);
    return sign + lineHalf(a);
}

QString numTextFixed2(double x)
{
    QString t = numTextFixed(x, 2);
    // Only fixed texts carry a point; "NaN" and "Infinity" pass unchanged.
    if (!t.contains(QLatin1Char('.')))
        return t;
    while (t.endsWith(QLatin1Char('0')))
        t.chop(1);
    if (t.endsWith(QLatin1Char('.')))
        t.chop(1);
    return t;
}

int livePeriod(const LiveState& state)
{
    return state.values.size() < 3 ? 0 : int(roundCode(state.values.at(2)));
}

double matchClockMinutes(const LiveState& state, qint64 nowMs)
{
    if (state.values.size() <= 2)
        return 0;
    const int period = livePeriod(state);
    if (period == 2)
        return 45;
    if (period == 4)
        return 90;
    if (period != 1 && period != 3)
        return 0;
    const double x = (double(nowMs) - double(state.stamp)) / 1000.0 + state.minute * 60.0;
    // A NaN or negative minute from the feed reads as the kick-off.
    if (!(x > 0))
        return 0;
    return std::min(x, period == 1 ? 2700.0 : 5400.0) / 60.0;
}

int dayDiff(qint64 kickoffSeconds, qint64 nowMs)
{
    constexpr double day = 86400000.0;
    const auto kickDay = qint64(std::floor((double(kickoffSeconds) - 14400.0) * 1000.0 / day));
    const auto today = qint64(std::floor(double(nowMs - 14400000) / day));
    return int(kickDay - today);
}

QString homeTeam(const QString& matchId)
{
    const QRegularExpressionMatch m = matchIdPattern.match(matchId);
    return m.hasMatch() ? m.captured(2) : matchId;
}

QString awayTeam(const QString& matchId)
{
    const QRegularExpressionMatch m = matchIdPattern.match(matchId);
    return m.hasMatch() ? m.captured(3) : QString();
}

} // namespace lumo
