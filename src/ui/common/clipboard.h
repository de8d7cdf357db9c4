#pragma once

#include <QPoint>
#include <QString>

#include <optional>

class QWidget;

namespace lumo {

// Puts a text on the clipboard and says so: in the status bar of the main
// window the widget belongs to (1400 ms), else in a tool tip at `at` (global
// coordinates; the widget's centre when not given). An empty text does nothing.
void copyToClipboard(const QString& text, QWidget* widget, std::optional<QPoint> at = std::nullopt);

} // namespace lumo
