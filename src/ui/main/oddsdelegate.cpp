/*
 * Draws the cells of the odds grid straight from a row's prepared fields, choosing what to draw by
 * normalised column number. A paint first brings the fonts up to date, then hands the row to
 * paintCell, which fills the background, calls the painter for that column and finishes with the
 * grid lines. Text goes through a cache of laid-out glyphs keyed by text, face and elision width.
 * Preparing a cell ahead of time takes the same path into a scratch image, so it warms that same
 * cache. The fonts, cache and scratch image are mutable state changed from const methods without
 * locking.
 */
#include "ui/main/oddsdelegate.h"

#include "ui/common/theme.h"
#include "ui/main/markettablemodel.h"

#include <QBrush>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>

namespace lumo {

namespace {

constexpr int bold = 700;
constexpr int demiBold = 600;

// A few screens of distinct texts (prices, lines, names); past this the
// cache starts anew.
constexpr qsizetype textCap = 8000;

// Prices line up in columns when every digit has the same advance.
void tabularFigures(QFont& f)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 7, 0)
    f.setFeature("tnum", 1);
#else
    Q_UNUSED(f);
#endif
}

// A weight of -1 keeps the weight of the font passed in; the pixel size replaces whatever size it
// had.
QFont face(const QFont& from, int pixels, int weight = -1, bool tabular = false)
{
    QFont f = from;
    f.setPixelSize(pixels);
    if (weight > 0)
        f.setWeight(QFont::Weight(weight));
    if (tabular)
        tabularFigures(f);
    return f;
}

// `at` is the top left corner of the text, not its baseline, because laidOut places the line at
// (0, 0). The colour is the painter's current pen.
void drawLaid(QPainter* p, const QPointF& at, const OddsDelegate::Laid& laid)
{
    for (const QGlyphRun& run : laid.runs)
        p->drawGlyphRun(at, run);
}

// The two grid lines: one-pixel fills, which cost far less than lines.
void gridLines(QPainter* p, const QRect& r, const QColor& c)
{
    // QRect::right() and bottom() are the last pixels inside. For an 80 by 40 cell at the origin
    // the lines are x = 79 and y = 39, and the second is 79 wide so that the corner is not painted
    // twice.
    p->fillRect(QRect(r.right(), r.top(), 1, r.height()), c);
    p->fillRect(QRect(r.left(), r.bottom(), r.width() - 1, 1), c);
}

} // namespace

void OddsDelegate::syncFonts(const QFont& viewFont) const
{
    const QFont app;
    // QFont's equality ignores which properties were set explicitly, so the resolve masks are
    // compared as well.
    if (m_fontsMade && viewFont == m_viewFont && viewFont.resolveMask() == m_viewFont.resolveMask() && app == m_appFont)
        return;
    m_viewFont = viewFont;
    m_appFont = app;
    m_fontsMade = true;
    m_faces[Tiny9] = face(viewFont, 9);
    m_faces[Small11] = face(viewFont, 11);
    m_faces[Plain12] = face(viewFont, 12);
    m_faces[Plain13] = face(viewFont, 13);
    m_faces[Price13] = face(viewFont, 13, -1, true);
    m_faces[BestPrice13] = face(viewFont, 13, demiBold, true);
    m_faces[Demi13] = face(viewFont, 13, demiBold);
    m_faces[Bold13] = face(viewFont, 13, bold);
    m_faces[Bold15] = face(viewFont, 15, bold);
    m_faces[Badge11] = face(app, 11, bold);
    // The kept glyph runs belong to the old fonts; left in place, they would go on being drawn
    // under the same keys.
    m_texts.clear();
}

const OddsDelegate::Laid& OddsDelegate::laidOut(const QString& text, Face f, int elideWidth) const
{
    // Checked before the lookup, so the entry returned below is never the one being dropped.
    // References from earlier calls do die here, even when this text is already cached.
    if (m_texts.size() > textCap)
        m_texts.clear();
    // All negative widths become -1, so that unelided text has one entry; hasLaidOut builds its
    // key the same way.
    Key key{text, int(f), elideWidth < 0 ? -1 : elideWidth};
    auto it = m_texts.find(key);
    if (it != m_texts.end())
        return *it;
    const QFont& font = m_faces[f];
    const QString shown = elideWidth < 0 ? text : QFontMetricsF(font).elidedText(text, Qt::ElideRight, elideWidth);
    QTextLayout layout(shown, font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    Laid laid;
    if (line.isValid()) {
        // A width no grid text reaches keeps the whole text on this single line; with a narrower
        // one, the text past the break would be lost.
        line.setLineWidth(1e6);
        line.setPosition(QPointF(0, 0));
    }
    layout.endLayout();
    if (line.isValid()) {
        laid.runs = layout.glyphRuns();
        laid.advance = line.horizontalAdvance();
        laid.height = line.ascent() + line.descent();
    }
    return *m_texts.insert(std::move(key), std::move(laid));
}

void OddsDelegate::centred(QPainter* p, const QRectF& r, const QString& text, Face f) const
{
    if (text.isEmpty())
        return;
    const Laid& laid = laidOut(text, f);
    // Text of 30 by 16 in a rectangle of 80 by 40 starts 25 in and 12 down. Text larger than the
    // rectangle gets a negative offset and spills equally on both sides.
    const QRectF box(r.left() + (r.width() - laid.advance) / 2, r.top() + (r.height() - laid.height) / 2, laid.advance,
                     laid.height);
    // Like drawText, a text larger than its rectangle is cut at it.
    if (r.contains(box)) {
        drawLaid(p, box.topLeft(), laid);
        return;
    }
    // The costly save is paid just for text that does not fit. Intersecting keeps the clip already
    // set on the painter in force.
    p->save();
    p->setClipRect(r, Qt::IntersectClip);
    drawLaid(p, box.topLeft(), laid);
    p->restore();
}

void OddsDelegate::paintBook(QPainter* p, const QRectF& r, const GridCell& cell) const
{
    const Theme& t = currentTheme();
    if (cell.suspended) {
        p->setPen(t.red);
        centred(p, r, QStringLiteral("封"), Bold15);
        return;
    }
    // At least one band, which avoids dividing by zero and lets a cell without texts still show
    // its first direction tint. Three texts in 60 pixels get bands of 20.
    const qsizetype n = std::max<qsizetype>(1, cell.texts.size());
    const double band = r.height() / double(n);
    for (qsizetype i = 0; i < n; ++i) {
        const QRectF b(r.left(), r.top() + double(i) * band, r.width(), band);
        // `dirs` and `best` may be shorter than `texts`; a price without an entry gets no tint and
        // the normal face.
        if (i < cell.dirs.size()) {
            if (cell.dirs.at(i) > 0)
                p->fillRect(b, t.upBg);
            else if (cell.dirs.at(i) < 0)
                p->fillRect(b, t.downBg);
        }
        if (i >= cell.texts.size())
            continue;
        const bool best = i < cell.best.size() && cell.best.at(i);
        const Face priceFace = best ? BestPrice13 : Price13;
        const QColor& pen = best ? t.bestText : t.text;
        const QString& text = cell.texts.at(i);

        if (i == 0 && !cell.lineText.isEmpty()) {
            // The bookmaker's own line sits in front of its price, the pair
            // centred as one group.
            const Laid& line = laidOut(cell.lineText, Tiny9);
            // Copied out before the next laidOut call, which may invalidate `line`.
            const double l = line.advance;
            const double o = text.isEmpty() ? 0 : laidOut(text, priceFace).advance;
            const double x = r.center().x() - (l + 3 + o) / 2;
            p->setPen(t.bookLineText);
            centred(p, QRectF(x, b.top(), l, b.height()), cell.lineText, Tiny9);
            p->setPen(pen);
            centred(p, QRectF(x + l + 3, b.top(), o, b.height()), text, priceFace);
        } else {
            p->setPen(pen);
            centred(p, b, text, priceFace);
        }
    }
}

void OddsDelegate::paintLeague(QPainter* p, const QRectF& r, const QString& text, const QString& score) const
{
    p->setPen(QColor(Qt::white));
    if (score.isEmpty()) {
        centred(p, r, text, Demi13);
        return;
    }
    const QRectF upper(r.left(), r.top(), r.width(), r.height() / 2);
    centred(p, upper, text, Demi13);
    centred(p, upper.translated(0, upper.height()), score, Bold13);
}

void OddsDelegate::paintTime(QPainter* p, const QRectF& r, const QString& text, bool live) const
{
    const Theme& t = currentTheme();
    if (live) {
        p->setPen(t.red);
        centred(p, r, text, Bold13);
        return;
    }
    // Up to the first newline goes in the upper half, the part after it in the lower. For
    // "ab\ncd\nef", `cut` is 2 and `end` is 5, so the lower half shows "cd" and the third part is
    // not drawn. Without a newline the upper half alone is used.
    const qsizetype cut = text.indexOf(QLatin1Char('\n'));
    // One pixel up, so the date and the time sit as a pair in the row.
    const QRectF upper(r.left(), r.top() - 1, r.width(), r.height() / 2);
    p->setPen(t.textSecondary);
    centred(p, upper, cut < 0 ? text : text.left(cut), Small11);
    if (cut < 0)
        return;
    const qsizetype end = text.indexOf(QLatin1Char('\n'), cut + 1);
    p->setPen(t.text);
    centred(p, upper.translated(0, upper.height()), text.mid(cut + 1, end < 0 ? -1 : end - cut - 1), Plain12);
}

void OddsDelegate::paintBadge(QPainter* p, double x, double y, int count, const QColor& bg, const QColor& fg) const
{
    // A count of zero leaves its place empty; the other badge does not move, as the caller fixes
    // both positions.
    if (count <= 0)
        return;
    // In a line of 19.5 this leaves 3 pixels above and 3 below the badge.
    const QRectF box(x, y + 3, 20, 13.5);
    p->setPen(Qt::NoPen);
    p->setBrush(bg);
    p->drawRoundedRect(box, 2, 2);
    p->setPen(fg);
    centred(p, box, QString::number(count), Badge11);
}

void OddsDelegate::paintTeams(QPainter* p, const QRectF& r, const TeamsInfo& teams) const
{
    const Theme& t = currentTheme();
    constexpr double inset = 6;
    constexpr double lineHeight = 19.5;
    // Room kept on the right for badges and corners. With the cell's right edge at 200, names end
    // at 94 and the badges start at 122 and 144.
    const double reserved = teams.hasLive ? 100 : 0;
    struct Side
    {
        const QString& name;
        int yellow;
        int red;
        int corners;
    };
    const Side sides[] = {
        {teams.home, teams.homeYellow, teams.homeRed, teams.homeCorners},
        {teams.away, teams.awayYellow, teams.awayRed, teams.awayCorners},
    };
    double y = r.top() + 2;
    for (const Side& s : sides) {
        const QRectF nameRect(r.left() + inset, y, r.width() - 2 * inset - reserved, lineHeight);
        if (!s.name.isEmpty()) {
            // A narrow column can make the width negative, which laidOut would take as no elision
            // at all: 80 - 12 - 100 is -32, so 0 is passed instead.
            const Laid& name = laidOut(s.name, Plain13, std::max(0, int(nameRect.width())));
            p->setPen(t.text);
            drawLaid(p, QPointF(nameRect.left(), nameRect.top() + (nameRect.height() - name.height) / 2), name);
        }
        if (teams.hasLive) {
            const double b = r.right() - 34 - 44;
            QColor ink(Qt::black);
            ink.setAlpha(200);
            paintBadge(p, b, y, s.yellow, QColor(242, 194, 0), ink);
            paintBadge(p, b + 22, y, s.red, QColor(211, 47, 47), QColor(Qt::white));
            if (s.corners > 0) {
                const Laid& corners = laidOut(QStringLiteral("角%1").arg(s.corners), Small11);
                const QRectF box(r.right() - 40, y, 34, lineHeight);
                p->setPen(QColor(96, 125, 139));
                drawLaid(p, QPointF(box.right() - corners.advance, box.top() + (box.height() - corners.height) / 2),
                         corners);
            }
        }
        y += lineHeight;
    }
}

void OddsDelegate::paintLabel(QPainter* p, const QRectF& r, const QString& key, const QString& text) const
{
    const Theme& t = currentTheme();
    QColor bg = t.otherTagBg;
    QColor fg = t.otherTagText;
    if (key.startsWith(QLatin1String("ah"))) {
        bg = t.ahTagBg;
        fg = t.ahTagText;
    } else if (key.startsWith(QLatin1String("ou"))) {
        bg = t.ouTagBg;
        fg = t.ouTagText;
    } else if (key.startsWith(QLatin1String("hh"))) {
        bg = t.hhTagBg;
        fg = t.hhTagText;
    }
    // The margin also keeps the tag off the last pixel row and column, where the grid lines go.
    const QRectF tag = r.adjusted(2, 2, -2, -2);
    p->setPen(Qt::NoPen);
    p->setBrush(bg);
    p->drawRoundedRect(tag, 4, 4);
    p->setPen(fg);
    centred(p, tag, text, Bold13);
}

void OddsDelegate::paintBest(QPainter* p, const QRectF& r, const QString& text) const
{
    // Skipping empty parts keeps doubled spaces from making blank bands. Two prices in a cell 40
    // high get 20 each.
    const QStringList parts = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return;
    p->setPen(currentTheme().bestText);
    const double band = r.height() / double(parts.size());
    for (qsizetype i = 0; i < parts.size(); ++i)
        centred(p, QRectF(r.left(), r.top() + double(i) * band, r.width(), band), parts.at(i), BestPrice13);
}

void OddsDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // With any other model, a proxy included, the stock delegate paints the cell.
    const auto* model = qobject_cast<const MarketTableModel*>(index.model());
    if (!model) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // Must come before paintCell, which reads the faces without checking that they were made.
    syncFonts(option.font);
    const GridRow* row = model->rowAt(index.row());
    if (!row) {
        gridLines(painter, option.rect, currentTheme().border);
        return;
    }
    paintCell(painter, option.rect, *row, model->normalisedColumn(index.column()));
}

// Expects syncFonts to have run, as both paint and prepareCell see to. The column painters leave
// their pen and brush set, and rely on the restoring at the end.
void OddsDelegate::paintCell(QPainter* painter, const QRect& rect, const GridRow& row, int n) const
{
    const Theme& t = currentTheme();
    const QRectF r(rect);

    // What the cell changes is put back by hand: a save and restore per cell
    // copies the whole painter state, a third of a grid paint. Texts are
    // drawn from glyphs, so the painter's font is never touched.
    const QPen oldPen = painter->pen();
    const QBrush oldBrush = painter->brush();
    const QPainter::RenderHints oldHints = painter->renderHints();
    painter->setRenderHint(QPainter::Antialiasing, false);

    painter->fillRect(r, MarketTableModel::cellBackground(row, n));

    // A positive group size marks the first row of a match block. Ordinal, league and teams are
    // drawn from that row alone, in a rectangle that may span the block.
    const bool first = row.groupSize > 0;
    switch (n) {
    case 0:
        painter->setPen(t.textMuted);
        if (first)
            centred(painter, r, QString::number(row.ordinal), Small11);
        break;
    case 1:
        if (first && !row.leagueShort.isEmpty())
            paintLeague(painter, r, row.leagueShort, row.scoreText);
        break;
    case 2:
        if (!row.timeText.isEmpty())
            paintTime(painter, r, row.timeText, row.state == 1);
        break;
    case 3:
        if (first)
            paintTeams(painter, r, row.teams);
        break;
    case 4:
        paintLabel(painter, r, row.marketKey, row.marketLabel);
        break;
    case 5: {
        const QColor fg = MarketTableModel::lineTextColour(row);
        painter->setPen(fg.isValid() ? fg : t.text);
        centred(painter, r, row.lineText, Plain13);
        break;
    }
    case 6:
        paintBest(painter, r, row.bestPrices);
        break;
    default:
        // A book column beyond the row's cells shows just background and grid lines.
        if (n - MarketTableModel::firstBookColumn < row.cells.size())
            paintBook(painter, r, row.cells.at(n - MarketTableModel::firstBookColumn));
        break;
    }

    // Grid lines on the last pixel row and column inside the cell, so the
    // neighbouring cells' backgrounds do not paint over them.
    gridLines(painter, rect, t.border);
    painter->setPen(oldPen);
    painter->setBrush(oldBrush);
    // setRenderHints changes only the hints it is given, so it takes two calls: one turns the old
    // hints back on, the other turns off those that were not set before.
    painter->setRenderHints(oldHints, true);
    painter->setRenderHints(~oldHints, false);
}

void OddsDelegate::prepareCell(const QFont& viewFont, const QSize& size, const GridRow& row, int n) const
{
    syncFonts(viewFont);
    // The image grows in each direction and never shrinks: 80 by 40 followed by 60 by 120 gives 80
    // by 120. Its old pixels do not matter, since paintCell fills the cell first.
    if (m_scratch.width() < size.width() || m_scratch.height() < size.height())
        m_scratch = QImage(size.expandedTo(m_scratch.size()), QImage::Format_ARGB32_Premultiplied);
    QPainter p(&m_scratch);
    paintCell(&p, QRect(QPoint(0, 0), size), row, n);
}

// A constant, whatever the cell holds. OddsGridView keeps both headers in Fixed mode, so sections
// do not resize themselves to this hint.
QSize OddsDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    return {80, 40};
}

} // namespace lumo
