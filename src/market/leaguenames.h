#pragma once

#include <QString>

namespace lumo {

// A compact Chinese short name of a league for the grid's league column: at
// most 4 characters, 7 with an age group ("英格兰超级联赛" -> "英超",
// "法国U19联赛" -> "法联U19"). Never empty for a non-empty name.
QString leagueShortName(const QString& name);

// leagueShortName through a process-wide cache keyed by the name exactly as
// given. Safe from any thread: snapshot stores build their rows on workers.
QString leagueShortNameCached(const QString& name);

} // namespace lumo
