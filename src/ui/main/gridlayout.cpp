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

void applyGridLayout(QTableView* view, MarketTableModel* model, GridSpanner& spanner, QTimer& spanTimer)
{
    ProfileScope prof("applyGridLayout");
    if (!view || !model)
        return;

    const bool combo = model->isCombo();
    int column = 0;
    for (int w : {34, 86, 56, 236})
        view->setColumnWidth(column++, w);
    if (combo)
        view->setColumnWidth(column++, 58);
    view->setColumnWidth(column++, 64); // line
    view->setColumnWidth(column++, 64); // best prices

    const int books = model->bookCount();
    if (books > 0) {
        const int fixed = combo ? 598 : 540;
        const double w = double(view->viewport()->width() - fixed) / books;
        const int width = w <= minBookWidth ? minBookWidth : int(std::min(double(maxBookWidth), w));
        for (int i = 0; i < books; ++i)
            view->setColumnWidth(column + i, width);
    }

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
