#pragma once

#include "sim/betrecord.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QDate>
#include <QHash>
#include <QList>

namespace lumo {

// Simulated bets as table rows, texts and colours worked out only for the
// cells the view asks for: 100 000 bets cost a list of indices, not a
// widget per cell.
class BetTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    // The bets tab shows 水位 and the profit of settled bets only; the
    // dialog of a statistics group 赔率(港) and every profit, in its colours.
    enum class Layout { BetsTab, GroupDialog };

    explicit BetTableModel(Layout layout, QObject* parent = nullptr);

    // Rows are `rows` (indices into *source, which must outlive the model
    // or be replaced before it changes shape). Same rows as before: only
    // the rows shown since whose bets changed are repainted; other rows: a
    // reset.
    void setRows(const QList<sim::BetRecord>* source, QList<int> rows);
    // The model keeps its own copy of the bets.
    void setOwnedRows(QList<sim::BetRecord> bets, QList<int> rows);
    // The bet of a row, or null (a row or index out of range).
    const sim::BetRecord* betAt(int row) const;
    const QList<int>& rows() const { return m_rows; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QString text(const sim::BetRecord& bet, int column) const;
    QVariant colour(const sim::BetRecord& bet, int column) const;
    bool bold(const sim::BetRecord& bet, int column) const;
    // False when the colours changed.
    bool takeColours();
    // The rows whose cells were asked for since the last refresh, with the
    // bet as it was then: a refresh repaints only those that changed (a
    // repaint of a screen of cells costs milliseconds).
    void noteShown(int row, const sim::BetRecord& bet) const;
    void repaintChangedRows();

    Layout m_layout;
    const QList<sim::BetRecord>* m_source = nullptr;
    QList<sim::BetRecord> m_owned;
    QList<int> m_rows;
    mutable QHash<int, sim::BetRecord> m_shown;
    mutable bool m_shownOverflow = false;
    QDate m_day; // "today" and "tomorrow" in the kick-off texts
    // From the theme at the last refresh.
    QColor m_red;
    QColor m_green;
    QColor m_text;
    QColor m_secondary;
    QColor m_muted;
};

} // namespace lumo
