#pragma once

#include <QFont>
#include <QGlyphRun>
#include <QHash>
#include <QImage>
#include <QList>
#include <QString>
#include <QStyledItemDelegate>

namespace lumo {

struct GridCell;
struct GridRow;
struct TeamsInfo;

// Paints every cell of the odds grid from the model's prepared fields and the
// theme in force; no store lookups while painting. A repaint of the grid
// draws a few hundred short texts, most of them the same as last time: each
// text is laid out once per font and drawn from its glyphs, placed as a
// centred drawText would place it.
class OddsDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // One cell of `row` in `rect`; `n` is the model's normalised column.
    void paintCell(QPainter* painter, const QRect& rect, const GridRow& row, int n) const;
    // Paints the cell into a throwaway image, so that its first paint in
    // the grid finds its texts laid out, their fonts loaded and their glyphs
    // rendered: a first paint of a screen of new rows did all of that at
    // once.
    void prepareCell(const QFont& viewFont, const QSize& size, const GridRow& row, int n) const;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The fonts the grid paints in, made from the view's font.
    enum Face {
        Tiny9,    // a bookmaker's own line
        Small11,  // ordinals, dates, corners
        Plain12,  // kick-off times
        Plain13,  // team names, line texts
        Price13,  // prices: digits of equal advance where the font has them
        BestPrice13,
        Demi13,   // leagues
        Bold13,   // scores, live minutes, market tags
        Bold15,   // "封"
        Badge11,  // card counts, in the application's font
        FaceCount
    };

    struct Laid
    {
        QList<QGlyphRun> runs;
        qreal advance = 0; // as the line advances
        qreal height = 0;  // ascent and descent of the line
    };
    // `text` laid out in `face`; elided on the right to `elideWidth` pixels
    // when that is 0 or more. Valid until the next call.
    const Laid& laidOut(const QString& text, Face face, int elideWidth = -1) const;
    // Draws `text` centred in `r` where drawText(r, Qt::AlignCenter, text)
    // would put it, in the painter's pen.
    void centred(QPainter* p, const QRectF& r, const QString& text, Face face) const;
    // Whether `text` is laid out in `face` at that elision, as laidOut keeps it.
    bool hasLaidOut(const QString& text, Face face, int elideWidth = -1) const
    {
        return m_texts.contains(Key{text, int(face), elideWidth < 0 ? -1 : elideWidth});
    }
    // The faces as the last paint made them (a paint or syncFonts first).
    const QFont& faceFont(Face face) const { return m_faces[face]; }
    void syncFonts(const QFont& viewFont) const;

private:
    struct Key
    {
        QString text;
        int face = 0;
        int width = -1;
        bool operator==(const Key&) const = default;
    };
    friend size_t qHash(const Key& key, size_t seed) { return qHashMulti(seed, key.text, key.face, key.width); }

    void paintBook(QPainter* p, const QRectF& r, const GridCell& cell) const;
    void paintLeague(QPainter* p, const QRectF& r, const QString& text, const QString& score) const;
    void paintTime(QPainter* p, const QRectF& r, const QString& text, bool live) const;
    void paintBadge(QPainter* p, double x, double y, int count, const QColor& bg, const QColor& fg) const;
    void paintTeams(QPainter* p, const QRectF& r, const TeamsInfo& teams) const;
    void paintLabel(QPainter* p, const QRectF& r, const QString& key, const QString& text) const;
    void paintBest(QPainter* p, const QRectF& r, const QString& text) const;

    // The view's font and the application's the faces were made from; either
    // changing makes them again and empties the texts.
    mutable QFont m_viewFont;
    mutable QFont m_appFont;
    mutable bool m_fontsMade = false;
    mutable QFont m_faces[FaceCount];
    mutable QHash<Key, Laid> m_texts;
    mutable QImage m_scratch;
};

} // namespace lumo
