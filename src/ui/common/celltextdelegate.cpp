/*
 * Paints a table cell as background, text and focus frame, without icon or check box. Text layouts
 * are cached by text, font slot and width, so repainting an unchanged cell needs no new layout.
 * The cache changes inside const methods, and `laidOut` returns a reference into it that must be
 * used before the next call.
 */
#include "ui/common/celltextdelegate.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>

namespace lumo {

namespace {

// A few screens of distinct texts; past this the cache starts anew.
constexpr qsizetype textCap = 8000;

} // namespace

int CellTextDelegate::fontSlot(const QFont& font) const
{
    for (int i = 0; i < m_fontCount; ++i)
        if (m_fonts[i] == font)
            return i;
    // Two fonts are remembered. A third drops both and the cached texts too, since their slot
    // numbers would now mean other fonts.
    if (m_fontCount == 2) {
        m_fontCount = 0;
        m_texts.clear();
    }
    m_fonts[m_fontCount] = font;
    return m_fontCount++;
}

const QStaticText& CellTextDelegate::laidOut(const QString& text, const QFont& font, int width,
                                              Qt::TextElideMode mode) const
{
    if (m_texts.size() > textCap)
        m_texts.clear();
    // Both steps that may empty the cache come before the first lookup, so the iterators below
    // stay clear of them.
    const int slot = fontSlot(font);
    const auto make = [&](const QString& shown) {
        QStaticText laid(shown);
        // Cell text that looks like markup is shown literally.
        laid.setTextFormat(Qt::PlainText);
        laid.prepare(QTransform(), font);
        return laid;
    };
    // Width -1 stands for the full text, which serves each column wide enough for it.
    Key key{text, slot, -1};
    auto whole = m_texts.find(key);
    if (whole == m_texts.end())
        whole = m_texts.insert(key, make(text));
    if (whole->size().width() <= width || mode == Qt::ElideNone)
        return *whole;
    // A column narrower than its margins gives a negative width; raising it to 0 keeps it apart
    // from the -1 key.
    key.width = std::max(width, 0);
    auto elided = m_texts.find(key);
    if (elided == m_texts.end())
        elided = m_texts.insert(key, make(QFontMetrics(font).elidedText(text, mode, key.width)));
    return *elided;
}

void CellTextDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();

    // The row's background and selection as the style draws them.
    const QString text = opt.text;
    opt.text.clear();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);

    if (!text.isEmpty()) {
        // Disabled takes precedence over active.
        const QPalette::ColorGroup group = !(opt.state & QStyle::State_Enabled) ? QPalette::Disabled
                                         : (opt.state & QStyle::State_Active)   ? QPalette::Normal
                                                                                : QPalette::Inactive;
        const bool selected = opt.state & QStyle::State_Selected;
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
        const QRect area = opt.rect.adjusted(margin, 0, -margin, 0);
        const QStaticText& laid = laidOut(text, opt.font, area.width(), opt.textElideMode);
        const QSizeF size = laid.size();
        painter->save();
        painter->setFont(opt.font);
        painter->setPen(opt.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
        // A clip costs the raster engine more than the text; only a text
        // that does not fit needs one.
        if (size.width() > area.width() || size.height() > area.height())
            painter->setClipRect(area, Qt::IntersectClip);
        // Centred vertically: a text 16 high in a row of 30 starts 7 below the top.
        painter->drawStaticText(QPointF(area.left(), area.top() + (area.height() - size.height()) / 2), laid);
        painter->restore();
    }

    if (opt.state & QStyle::State_HasFocus) {
        QStyleOptionFocusRect focus;
        // Copies only the fields common to both option types.
        focus.QStyleOption::operator=(opt);
        focus.rect = opt.rect;
        // Some styles draw no focus frame without the keyboard flag.
        focus.state |= QStyle::State_KeyboardFocusChange | QStyle::State_Item;
        focus.backgroundColor = opt.palette.color(opt.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled,
                                                  opt.state & QStyle::State_Selected ? QPalette::Highlight : QPalette::Window);
        style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, widget);
    }
}

} // namespace lumo
