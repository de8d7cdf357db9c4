#include "ui/main/pagewarmup.h"

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QEvent>
#include <QLayout>

#include <utility>

namespace lumo {

namespace {

// A turn starts no further paint past this, so it stays well under a frame
// whatever one widget's first paint costs (about 4 ms for the page itself,
// which lays out every child).
constexpr qint64 kTurnBudgetNs = 2'000'000;
// The gap between turns leaves the login page's own events room.
constexpr int kTurnGapMs = 2;

// Views lay out their parts by what is visible (a table shows its corner
// button when both headers are); painted hidden, they would keep a layout
// the shown page never has. Their first paint is left to their show.
bool inScrollArea(const QWidget* w)
{
    for (const QWidget* p = w; p; p = p->parentWidget())
        if (qobject_cast<const QAbstractScrollArea*>(p))
            return true;
    return false;
}

} // namespace

PageWarmup::PageWarmup(QWidget* page, std::function<QSize()> shownSize, QObject* parent)
    : QObject(parent)
    , m_page(page)
    , m_shownSize(std::move(shownSize))
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &PageWarmup::step);
}

void PageWarmup::startAfterShow(int delayMs)
{
    if (m_delayMs >= 0 || !m_page)
        return;
    m_delayMs = delayMs;
    QWidget* window = m_page->window();
    if (window->isVisible())
        m_timer.start(delayMs);
    else
        window->installEventFilter(this);
}

bool PageWarmup::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Show && watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow()) {
        watched->removeEventFilter(this);
        if (!m_finished)
            m_timer.start(m_delayMs);
    }
    return QObject::eventFilter(watched, event);
}

void PageWarmup::step()
{
    if (!m_page || m_page->isVisible()) {
        finish();
        return;
    }
    if (!m_laidOut) {
        m_laidOut = true;
        // At the size it will be shown at, so the show finds its layout done.
        m_page->resize(m_shownSize());
        m_page->ensurePolished();
        if (QLayout* layout = m_page->layout())
            layout->activate();
        // Parents before children, the order of a real paint. Windows (menus)
        // and widgets hidden on purpose are not painted with the page.
        m_queue.append(m_page.data());
        const QList<QWidget*> children = m_page->findChildren<QWidget*>();
        for (QWidget* w : children) {
            if (!w->isWindow() && !w->testAttribute(Qt::WA_WState_ExplicitShowHide) && !inScrollArea(w))
                m_queue.append(w);
        }
        const qreal dpr = m_page->devicePixelRatioF();
        m_canvas = QImage(m_page->size() * dpr, QImage::Format_ARGB32_Premultiplied);
        m_canvas.setDevicePixelRatio(dpr);
        m_timer.start(kTurnGapMs);
        return;
    }
    QElapsedTimer turn;
    turn.start();
    // Each widget alone, without its children: they get their own turn.
    while (m_next < m_queue.size() && turn.nsecsElapsed() < kTurnBudgetNs) {
        QWidget* w = m_queue.at(m_next++);
        if (!w || w->size().isEmpty())
            continue;
        w->render(&m_canvas, QPoint(), QRegion(), QWidget::DrawWindowBackground);
        ++m_painted;
    }
    if (m_next < m_queue.size())
        m_timer.start(kTurnGapMs);
    else
        finish();
}

void PageWarmup::finish()
{
    if (std::exchange(m_finished, true))
        return;
    m_timer.stop();
    m_queue.clear();
    m_canvas = QImage();
    Q_EMIT finished();
}

} // namespace lumo
