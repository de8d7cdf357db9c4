#pragma once

// Reading the plan editor's fields, and loading values into them without
// disturbing the user.

#include <QList>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>
#include <utility>

class QComboBox;
class QLineEdit;

namespace lumo::editorfields {

// A finite number in C notation; blank, junk, NaN and infinities are none
// (JSON cannot hold the last two, so a plan must never take them).
std::optional<double> parseNumber(const QString& text);
std::optional<int> parseInt(const QString& text);

// Whether `text` stands for this optional bound: a number equal to it, or
// no number at all for an absent bound.
bool showsBound(const QString& text, bool has, double value);

// Writes `text` into the edit, signals blocked. A reload (`keepTyping`)
// leaves an edit that has the focus alone, and one whose text already
// stands for the stored value (`shows`), so typing is never rewritten.
void showText(QLineEdit* edit, const QString& text, bool keepTyping, const std::function<bool(const QString&)>& shows);

// Selects the item whose data is `data`, else the first; signals blocked.
void selectData(QComboBox* combo, const QVariant& data);

// Refills the combo (text, data) only when its items differ, so that an
// unchanged list keeps its state.
void fillCombo(QComboBox* combo, const QList<std::pair<QString, QString>>& items);

} // namespace lumo::editorfields
