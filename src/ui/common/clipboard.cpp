#include "ui/common/clipboard.h"

#include <QApplication>
#include <QClipboard>
#include <QMainWindow>
#include <QStatusBar>
#include <QToolTip>
#include <QWidget>

namespace lumo {

void copyToClipboard(const QString& text, QWidget* widget, std::optional<QPoint> at)
{
    if (text.isEmpty())
        return;
    QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
    const QString message = QStringLiteral("已复制：%1").arg(text);
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        if (auto* window = qobject_cast<QMainWindow*>(w)) {
            window->statusBar()->showMessage(message, 1400);
            return;
        }
    }
    // The global cursor position is unreliable on some Linux desktops, so the
    // caller's event position (or the widget itself) places the tip.
    QPoint pos = at.value_or(QPoint());
    if (!at && widget)
        pos = widget->mapToGlobal(widget->rect().center());
    // Tool tips take markup: names are escaped and shown as written.
    QToolTip::showText(pos, QStringLiteral("<p style='white-space:pre'>%1</p>").arg(message.toHtmlEscaped()), widget,
                       QRect());
}

} // namespace lumo
