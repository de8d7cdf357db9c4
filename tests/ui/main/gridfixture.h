#pragma once

// Small builders shared by the grid tests: feed items into a store, hand
// the store display rows made by the test, record what a widget painted.

#include "market/marketstore.h"
#include "support/storefixture.h"

#include <QEvent>
#include <QList>
#include <QObject>
#include <QPaintEvent>
#include <QRegion>
#include <QString>
#include <QStringList>
#include <QTextDocument>

namespace lumo::test {

// What a widget was asked to paint.
class PaintedRegion : public QObject
{
public:
    QRegion region;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            region += static_cast<QPaintEvent*>(event)->region();
        return QObject::eventFilter(watched, event);
    }
};

// A view that shows every match of the market key.
inline void openView(MarketStore& s, const QString& marketKey)
{
    s.tab = QStringLiteral("all");
    s.marketKey = marketKey;
    s.touchView();
}

// Makes `rows` the store's current display rows at time `now`, for rows the
// store's own build would never produce.
inline void installRows(MarketStore& s, const QList<MatchRow>& rows, const QStringList& books, qint64 now)
{
    s.rowCache = rows;
    s.rowBooks = books;
    s.rowKeyRevision = s.rowRevisionKey();
    s.rowKeyBucket = now / 30000;
}

// What a tool tip shows of a text: Qt takes a text that looks like markup for
// rich text.
inline QString shownTip(const QString& tip)
{
    if (!Qt::mightBeRichText(tip))
        return tip;
    QTextDocument doc;
    doc.setHtml(tip);
    return doc.toPlainText();
}

} // namespace lumo::test
