#pragma once

#include <QList>
#include <QPointF>
#include <QStringList>
#include <QWidget>

namespace lumo {

// The price chart of an odds history: one line per outcome, oldest point at
// the left, value labels while the points are few, colours from the theme.
class ChartView : public QWidget
{
    Q_OBJECT
public:
    // The newest points a series keeps.
    static constexpr int kMaxPoints = 60;

    explicit ChartView(QWidget* parent = nullptr);
    ~ChartView() override;

    // Keeps the last kMaxPoints of each series (they come oldest first) and repaints.
    void setSeries(const QList<QList<QPointF>>& newSeries);

    QSize sizeHint() const override;

    QList<QList<QPointF>> series; // x = -time in seconds, y = display price
    QStringList names;            // legend, in series order

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace lumo
