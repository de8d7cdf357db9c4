/*
 * Sizes the columns of the grid and sets off the work on its row heights and spans. Both the
 * layout and the refit pass that work to the spanner, and what it can't finish at once is carried
 * on by the timer, whose ticks reach it through connectSpanTimer(). Without that connection a long
 * grid would stop at its first rows. A timer still active from an earlier pass is left running and
 * serves the new one.
 */
#include "ui/main/gridlayout.h"

#include "market/profilescope.h"
#include "ui/main/gridspanner.h"
#include "ui/main/markettablemodel.h"

#include <QHeaderView>
#include <QTableView>
#include <QTimer>

#include <algorithm>

namespace lumo {

namespace {

constexpr int firstSpanChunk = 400;
constexpr int spanChunk = 4096;
constexpr int spanTickMs = 12;
constexpr int headerHeight = 28;
constexpr int minBookWidth = 80;
constexpr int maxBookWidth = 150;

} // namespace

QList<int> gridColumnWidths(bool combo, int books, int viewportWidth)
{
    QList<int> widths{34, 86, 56, 236};
    if (combo)
        widths.append(58);
    widths.append(64); // line
    widths.append(64); // best prices
    if (books > 0) {
        // The sum of the fixed widths above, without and with the 58 for combo, so a change to one
        // of them must be made here too. In a viewport of 1200 without combo, 6 books get (1200 -
        // 540) / 6 = 110 each, while 2 books stop at 150.
        const int fixed = combo ? 598 : 540;
        const double w = double(viewportWidth - fixed) / books;
        const int width = w <= minBookWidth ? minBookWidth : int(std::min(double(maxBookWidth), w));
        widths.insert(widths.size(), books, width);
    }
    return widths;
}

void applyGridLayout(QTableView* view, MarketTableModel* model, GridSpanner& spanner, QTimer& spanTimer)
{
    ProfileScope prof("applyGridLayout");
    if (!view || !model)
        return;

    const QList<int> widths = gridColumnWidths(model->isCombo(), model->bookCount(), view->viewport()->width());
    for (int c = 0; c < widths.size(); ++c)
        view->setColumnWidth(c, widths.at(c));

    spanner.begin(view, model, firstSpanChunk);
    if (!spanTimer.isActive())
        spanTimer.start(spanTickMs);
    view->horizontalHeader()->setFixedHeight(headerHeight);
}

void refitGridRows(QTableView* view, MarketTableModel* model, GridSpanner& spanner, QTimer& spanTimer)
{
    ProfileScope prof("refitGridRows");
    if (spanner.refit(view, model))
        return;
    spanner.begin(view, model, firstSpanChunk);
    if (!spanTimer.isActive())
        spanTimer.start(spanTickMs);
}

void connectSpanTimer(QTimer& spanTimer, GridSpanner& spanner)
{
    QObject::connect(&spanTimer, &QTimer::timeout, &spanTimer, [&spanTimer, &spanner] {
        if (spanner.step(spanChunk))
            spanTimer.stop();
    });
}

} // namespace lumo
