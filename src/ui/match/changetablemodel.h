#pragma once

#include "ui/match/histpoint.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>

namespace lumo {

class MarketStore;

// The change table of an odds history: one row per point of the chosen
// bookmaker (all of them for an empty key), newest first, each compared with
// the same bookmaker's previous point and matched to the score log by time.
// Cells are worked out when the view asks for them, so a history of
// thousands of points costs only the rows on screen.
class ChangeTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    // A value that went up, one that went down, and the red-card text.
    static const QColor riseColour;
    static const QColor fallColour;
    static const QColor redCardColour;

    // The store gives bookmaker labels and price texts; it must outlive the model.
    explicit ChangeTableModel(const MarketStore* store, QObject* parent = nullptr);
    ~ChangeTableModel() override;

    void setContent(const QList<HistPoint>& points, const QList<HistPoint>& scoreLog, const QString& book,
                    const QString& marketKey, const QString& matchId);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    QStringList headers() const { return m_headers; }

private:
    struct Row
    {
        qsizetype point = -1;
        qsizetype previous = -1; // the same bookmaker's earlier point
        qsizetype score = -1;    // the score-log point of the same time
    };
    struct Cell
    {
        QString text;
        QColor colour; // invalid: the view's own
        bool bold = false;
    };

    Cell cell(const Row& row, int column) const;
    Cell lineCell(const HistPoint& point, const HistPoint* previous) const;
    Cell priceCell(const HistPoint& point, const HistPoint* previous, int column) const;

    const MarketStore* m_store;
    QList<HistPoint> m_points;
    QList<HistPoint> m_scoreLog;
    QString m_market;
    bool m_bookColumn = true;
    int m_priceColumns = 2;
    QStringList m_headers;
    QList<Row> m_rows;
};

} // namespace lumo
