#pragma once

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace lumo {

// Does a hidden page's first-time work ahead while the page before it waits
// for the user, in short turns of the event loop: the page laid out at the
// size it will be shown at, then each of its widgets but the item views
// painted once into a throwaway image. That matches the style sheets'
// rules, opens the font engines and renders the glyphs which the page's
// first show would otherwise do in one long turn. Nothing of it is visible:
// the page keeps its state, and its real paint comes when it is shown. The
// warm-up stops once the page is visible and runs at most once.
class PageWarmup : public QObject
{
    Q_OBJECT
public:
    // `shownSize` gives the page's size when it will be shown; it is asked
    // when the warm-up begins.
    PageWarmup(QWidget* page, std::function<QSize()> shownSize, QObject* parent = nullptr);

    // Begins delayMs after the page's window is first shown.
    void startAfterShow(int delayMs);
    bool isFinished() const { return m_finished; }
    // How many widgets were painted ahead.
    int paintedCount() const { return m_painted; }

    bool eventFilter(QObject* watched, QEvent* event) override;

Q_SIGNALS:
    void finished();

private:
    void step();
    void finish();

    QPointer<QWidget> m_page;
    std::function<QSize()> m_shownSize;
    QTimer m_timer;
    QList<QPointer<QWidget>> m_queue;
    qsizetype m_next = 0;
    QImage m_canvas;
    int m_delayMs = -1;
    bool m_laidOut = false;
    bool m_finished = false;
    int m_painted = 0;
};

} // namespace lumo
