#pragma once

#include <QObject>

class QAbstractScrollArea;

namespace lumo::ui {

// Keeps an unfocused input control inside a scroll area from taking the mouse
// wheel: the wheel scrolls the area instead, and the control keeps its value.
// A focused control takes the wheel as usual.
class WheelGuard : public QObject
{
public:
    explicit WheelGuard(QAbstractScrollArea* area); // the area is also the parent
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAbstractScrollArea* area; // not owned
};

// Guards every check box, combo box, spin box and slider under the area that has
// no guard yet; may be called again after controls were added. Null does nothing.
void installWheelGuard(QAbstractScrollArea* area);

} // namespace lumo::ui
