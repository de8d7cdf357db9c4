/*
 * Parses what the user typed and puts stored values into widgets with their signals blocked, so
 * that loading a plan is not taken for an edit. Texts and item lists are compared first and
 * written only when they differ.
 */
#include "ui/sim/editorfields.h"

#include <QComboBox>
#include <QLineEdit>
#include <QSignalBlocker>

#include <cmath>

namespace lumo::editorfields {

std::optional<double> parseNumber(const QString& text)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

std::optional<int> parseInt(const QString& text)
{
    bool ok = false;
    // Base 10 is fixed: "010" is ten and "0x10" is refused.
    const int v = text.toInt(&ok, 10);
    return ok ? std::optional<int>(v) : std::nullopt;
}

bool showsBound(const QString& text, bool has, double value)
{
    const std::optional<double> v = parseNumber(text);
    return has ? v && *v == value : !v;
}

void showText(QLineEdit* edit, const QString& text, bool keepTyping, const std::function<bool(const QString&)>& shows)
{
    // An edit showing "2.50" for a stored 2.5 is left as typed.
    if (keepTyping && (edit->hasFocus() || shows(edit->text())))
        return;
    if (edit->text() == text)
        return;
    const QSignalBlocker block(edit);
    edit->setText(text);
}

void selectData(QComboBox* combo, const QVariant& data)
{
    const QSignalBlocker block(combo);
    // findData() returns -1 for unknown data, which qMax turns into the first item.
    combo->setCurrentIndex(qMax(0, combo->findData(data)));
}

void fillCombo(QComboBox* combo, const QList<std::pair<QString, QString>>& items)
{
    bool same = combo->count() == items.size();
    for (int i = 0; same && i < combo->count(); ++i)
        same = combo->itemText(i) == items.at(i).first && combo->itemData(i).toString() == items.at(i).second;
    if (same)
        return;
    const QSignalBlocker block(combo);
    combo->clear();
    // Filling selects the first item, so callers select their value afterwards.
    for (const auto& [text, data] : items)
        combo->addItem(text, data);
}

} // namespace lumo::editorfields
