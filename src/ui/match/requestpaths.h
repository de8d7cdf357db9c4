#pragma once

#include <QString>

namespace lumo {

// The UTF-8 bytes of a text percent-encoded for a URL query: only letters,
// digits, "-", ".", "_" and "~" stay as they are.
QString percentEncoded(const QString& text);

// GET paths of the odds history and the score log of a match.
QString historyPath(const QString& match, const QString& marketKey, int hours);
QString scoreLogPath(const QString& match, int hours);

// GET paths of a team's recent games and their statistics (side "h" or "a"),
// and of the statistics and events of one past match.
QString teamFormPath(const QString& match, const QString& side);
QString teamTechsPath(const QString& match, const QString& side);
QString pastMatchPath(int mid);

} // namespace lumo
