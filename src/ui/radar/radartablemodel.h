#pragma once

// The hit tables of the radar windows: one fixed column set per kind, rows
// built from the hub's live hits, its 24-hour logs or (for "hist") the
// store's change journal. The row builders are free functions over plain
// inputs so that every column can be checked without a scanning hub.

#include "radar/radarrecords.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

namespace lumo {

class EventJournal;
class MarketStore;
class RadarHub;

struct RadarCell
{
    QString text;
    QColor fg; // invalid: the view's colour
    bool bold = false;

    bool operator==(const RadarCell&) const = default;
};

struct RadarRow
{
    QList<RadarCell> cells;
    QString match;
    QString mk;
    QString book;

    bool operator==(const RadarRow&) const = default;
};

// Local clock and kick-off texts for one rebuild. A local-time conversion
// costs the C library a look at the zone file, thousands of times a second
// for six busy windows: the zone's offset is asked once per quarter hour
// (zone changes fall on quarter hours) and the texts are made by hand.
class RadarLocalTimes
{
public:
    QString clock(qint64 ms);     // "HH:mm:ss"
    QString kickoff(qint64 secs); // "MM-dd HH:mm"

private:
    qint64 local(qint64 secs);

    QHash<qint64, int> m_offsets;
    QHash<qint64, QString> m_kickoffs;
};

// What the row builders read besides the hits.
struct RadarRowContext
{
    const MarketStore& store;
    bool histMode = false;
    // League and kick-off captured with the history rows (history mode).
    const QHash<QString, radarrec::RadarMatchInfo>* captured = nullptr;
    mutable RadarLocalTimes times{};
};

// Rises and gains.
inline const QColor radarRed{0xD3, 0x2F, 0x2F};
// Falls and losses.
inline const QColor radarGreen{0x2E, 0x7D, 0x32};

// The six kinds, in the main page's order.
const QStringList& radarKinds();
bool isRadarKind(const QString& kind);

// The headers of a kind; history mode adds "记录时间" (not for "hist").
QStringList radarHeaders(const QString& kind, bool histMode);
// Default column widths in pixels; 90 past the kind's list.
QList<int> radarDefaultWidths(const QString& kind, int columns);

// The rows of each kind in the order given (the caller sorts). History mode
// appends the record time cell.
QList<RadarRow> dashRows(const QList<radarrec::DashHit>& hits, const RadarRowContext& ctx);
QList<RadarRow> misRows(const QList<radarrec::MisHit>& hits, const RadarRowContext& ctx);
QList<RadarRow> euRows(const QList<radarrec::EuHit>& hits, const RadarRowContext& ctx);
// `decimals` from the water rule's "dec" (waterDecimals).
QList<RadarRow> waterRows(const QList<radarrec::WaterHit>& hits, const RadarRowContext& ctx, int decimals);
QList<RadarRow> lineRows(const QList<radarrec::LineHit>& hits, const RadarRowContext& ctx);
// The newest journal rows above `startMark` in the scope whose match,
// league, book or book label holds `search`; at most 400.
QList<RadarRow> histRows(const EventJournal& journal, quint64 startMark, const QString& scope,
                         const QString& search, const RadarRowContext& ctx);
// The water rule's price decimals: "dec" rounded, bounded to 1..4.
int waterDecimals(const QVariant& dec);

// The item model of one radar window. rebuild() reads the hub again; a
// rebuild of the same columns changes the view by row insertions, removals
// and dataChanged, so a busy radar keeps its selection and scroll position.
class RadarTableModel : public QAbstractTableModel
{
public:
    RadarTableModel(const QString& kind, RadarHub* hub, QObject* parent = nullptr);
    ~RadarTableModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void rebuild();
    void setSearchText(const QString& text);
    void setHistMode(bool on);
    bool histMode() const { return m_histMode; }

    // The row's match, empty outside the rows.
    QString matchAt(int row) const;
    const RadarRow* rowAt(int row) const;
    QString headerText(int column) const;

private:
    QList<RadarRow> buildRows() const;
    // Moves the view from the old rows to the new ones of the same columns.
    void applySameShape(QList<RadarRow> rows);

    bool m_histMode = false;
    QString m_searchText;
    QList<RadarRow> m_rows;
    QStringList m_headers;
    QString m_kind;
    QPointer<RadarHub> m_hub;
};

} // namespace lumo
