#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace lumo {

// Message boxes opened on `parent`, never executed: the event loop does
// not nest. Each deletes itself when closed.
void openWarning(QWidget* parent, const QString& title, const QString& text);
void openInformation(QWidget* parent, const QString& title, const QString& text);
// Yes and No, No preselected; `onYes` runs only on Yes, and not once
// `parent` is gone.
void askYesNo(QWidget* parent, const QString& title, const QString& text, std::function<void()> onYes);

} // namespace lumo
