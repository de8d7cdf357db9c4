/*
 * Redirects wheel turns over unfocused input controls to the vertical scroll bar of the area
 * around them. installWheelGuard walks the area's descendants and gives each matching control its
 * own event filter, marked by a property so that a repeated call skips it. The filters are
 * children of the area and go with it.
 */
#include "ui/common/wheelguard.h"

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QScrollBar>
#include <QSpinBox>
#include <QWheelEvent>

namespace lumo::ui {

namespace {

const char* const kGuardedProperty = "lumoWheelGuard";

// QAbstractSlider also takes in QScrollBar and QDial, not just plain sliders.
bool isGuardedControl(const QObject* o)
{
    return qobject_cast<const QCheckBox*>(o) || qobject_cast<const QComboBox*>(o)
           || qobject_cast<const QSpinBox*>(o) || qobject_cast<const QDoubleSpinBox*>(o)
           || qobject_cast<const QAbstractSlider*>(o);
}

} // namespace

WheelGuard::WheelGuard(QAbstractScrollArea* scrollArea)
    : QObject(scrollArea)
    , area(scrollArea)
{
}

bool WheelGuard::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Wheel || !watched->isWidgetType() || !isGuardedControl(watched))
        return false;
    const auto* control = static_cast<QWidget*>(watched);
    if (control->focusPolicy() != Qt::NoFocus && control->hasFocus())
        return false;

    if (area) {
        const auto* wheel = static_cast<QWheelEvent*>(event);
        // Pixel deltas (touch pads) are small; scale them towards wheel units.
        const int delta = !wheel->pixelDelta().isNull() ? 4 * wheel->pixelDelta().y() : wheel->angleDelta().y();
        QScrollBar* bar = area->verticalScrollBar();
        if (delta != 0 && bar && bar->minimum() < bar->maximum()) {
            // With 3 lines per notch, a delta of -120 gives a step of -90, so the bar moves 90
            // further down; setValue keeps it within its range.
            const qint64 lines = qMax(1, QApplication::wheelScrollLines());
            // Integer arithmetic: 30 px per line per 120 units, truncated towards zero.
            const int step = int(lines * delta * 30 / 120);
            bar->setValue(bar->value() - step);
        }
    }
    // Consumed even when the area cannot scroll, so the control's value still does not change.
    event->accept();
    return true;
}

void installWheelGuard(QAbstractScrollArea* area)
{
    if (!area)
        return;
    const QList<QWidget*> widgets = area->findChildren<QWidget*>();
    for (QWidget* w : widgets) {
        if (!isGuardedControl(w) || w->property(kGuardedProperty).toBool())
            continue;
        w->setProperty(kGuardedProperty, true);
        w->installEventFilter(new WheelGuard(area));
    }
}

} // namespace lumo::ui
