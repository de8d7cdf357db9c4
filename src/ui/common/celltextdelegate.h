#pragma once

#include <QFont>
#include <QHash>
#include <QStaticText>
#include <QString>
#include <QStyledItemDelegate>

namespace lumo {

// Paints table cells with their texts laid out once. The style's item
// painting lays a cell's text out three times at every repaint (size,
// elision, drawing); the radar and simulation tables repaint often with
// mostly the same texts, so the laid-out texts are kept and drawn as they
// are. Texts are plain text, left-aligned and vertically centred; the
// model's foreground, font and background roles apply as the style's.
class CellTextDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // `text` laid out in `font` for `width` pixels: whole when it fits, else
    // elided as `mode` says.
    const QStaticText& laidOut(const QString& text, const QFont& font, int width, Qt::TextElideMode mode) const;

private:
    struct Key
    {
        QString text;
        int font = 0;  // slot in m_fonts
        int width = -1; // -1: the whole text
        bool operator==(const Key&) const = default;
    };
    friend size_t qHash(const Key& key, size_t seed) { return qHashMulti(seed, key.text, key.font, key.width); }

    int fontSlot(const QFont& font) const;

    // The fonts the cached texts were laid out in (the view's and its bold
    // form); another font starts the cache anew.
    mutable QFont m_fonts[2];
    mutable int m_fontCount = 0;
    mutable QHash<Key, QStaticText> m_texts;
};

} // namespace lumo
