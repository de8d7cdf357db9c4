#include "ui/main/oddsdelegate.h"

#include "ui/common/theme.h"
#include "ui/main/markettablemodel.h"

#include <QBrush>
#include <QFontMetricsF>
#include <QHash>
#include <QPainter>

#include <algorithm>

namespace lumo {

namespace {

constexpr int bold = 700;
constexpr int demiBold = 600;

// A paint of the grid asks for a few sizes of one font thousands of times;
// a font made afresh each time is resolved and matched to its engine again
// on every draw. Kept per size and weight (GUI thread only) while the view's
// font stays the same.
const QFont& sized(const QStyleOptionViewItem& option, int pixels, int weight = -1)
{
    static QFont base;
    static QHash<int, QFont> fonts;
    if (!(option.font == base) || option.font.resolveMask() != base.resolveMask()) {
        base = option.font;
        fonts.clear();
    }
    const int key = pixels * 1024 + (weight > 0 ? weight : 0);
    auto it = fonts.find(key);
    if (it == fonts.end()) {
        QFont f = option.font;
        f.setPixelSize(pixels);
        if (weight > 0)
            f.setWeight(QFont::Weight(weight));
        it = fonts.insert(key, f);
    }
    return *it;
}

// Prices line up in columns when every digit has the same advance.
void tabularFigures(QFont& f)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 7, 0)
    f.setFeature("tnum", 1);
#else
    Q_UNUSED(f);
#endif
}

QColor brushColour(const QVariant& v)
{
    if (v.canConvert<QBrush>())
        return qvariant_cast<QBrush>(v).color();
    return qvariant_cast<QColor>(v);
}

void centred(QPainter* p, const QRectF& r, const QString& text)
{
    p->drawText(r, Qt::AlignCenter, text);
}

void paintBook(QPainter* p, const QStyleOptionViewItem& option, const QRectF& r, const GridCell& cell, const Theme& t)
{
    if (cell.suspended) {
        p->setFont(sized(option, 15, bold));
        p->setPen(t.red);
        centred(p, r, QStringLiteral("封"));
        return;
    }
    const qsizetype n = std::max<qsizetype>(1, cell.texts.size());
    const double band = r.height() / double(n);
    for (qsizetype i = 0; i < n; ++i) {
        const QRectF b(r.left(), r.top() + double(i) * band, r.width(), band);
        if (i < cell.dirs.size()) {
            if (cell.dirs.at(i) > 0)
                p->fillRect(b, t.upBg);
            else if (cell.dirs.at(i) < 0)
                p->fillRect(b, t.downBg);
        }
        const bool best = i < cell.best.size() && cell.best.at(i);
        QFont priceFont = sized(option, 13, best ? demiBold : -1);
        tabularFigures(priceFont);
        const QColor pen = best ? t.bestText : t.text;
        const QString text = cell.texts.value(i);

        if (i == 0 && !cell.lineText.isEmpty()) {
            // The bookmaker's own line sits in front of its price, the pair
            // centred as one group.
            const QFont lineFont = sized(option, 9);
            const double l = QFontMetricsF(lineFont).horizontalAdvance(cell.lineText);
            const double o = QFontMetricsF(priceFont).horizontalAdvance(text);
            const double x = r.center().x() - (l + 3 + o) / 2;
            p->setFont(lineFont);
            p->setPen(t.bookLineText);
            centred(p, QRectF(x, b.top(), l, b.height()), cell.lineText);
            p->setFont(priceFont);
            p->setPen(pen);
            centred(p, QRectF(x + l + 3, b.top(), o, b.height()), text);
        } else {
            p->setFont(priceFont);
            p->setPen(pen);
            centred(p, b, text);
        }
    }
}

void paintLeague(QPainter* p, const QStyleOptionViewItem& option, const QRectF& r, const QString& text,
                 const QString& score)
{
    p->setPen(QColor(Qt::white));
    if (score.isEmpty()) {
        p->setFont(sized(option, 13, demiBold));
        centred(p, r, text);
        return;
    }
    const QRectF upper(r.left(), r.top(), r.width(), r.height() / 2);
    p->setFont(sized(option, 13, demiBold));
    centred(p, upper, text);
    p->setFont(sized(option, 13, bold));
    centred(p, upper.translated(0, upper.height()), score);
}

void paintTime(QPainter* p, const QStyleOptionViewItem& option, const QRectF& r, const QString& text, bool live,
               const Theme& t)
{
    if (live) {
        p->setFont(sized(option, 13, bold));
        p->setPen(t.red);
        centred(p, r, text);
        return;
    }
    const QStringList parts = text.split(QLatin1Char('\n'));
    // One pixel up, so the date and the time sit as a pair in the row.
    const QRectF upper(r.left(), r.top() - 1, r.width(), r.height() / 2);
    p->setFont(sized(option, 11));
    p->setPen(t.textSecondary);
    centred(p, upper, parts.value(0));
    p->setFont(sized(option, 12));
    p->setPen(t.text);
    centred(p, upper.translated(0, upper.height()), parts.value(1));
}

void paintBadge(QPainter* p, double x, double y, int count, const QColor& bg, const QColor& fg)
{
    if (count <= 0)
        return;
    const QRectF box(x, y + 3, 20, 13.5);
    p->setPen(Qt::NoPen);
    p->setBrush(bg);
    p->drawRoundedRect(box, 2, 2);
    QFont f;
    f.setPixelSize(11);
    f.setWeight(QFont::Bold);
    p->setFont(f);
    p->setPen(fg);
    centred(p, box, QString::number(count));
}

// Eliding lays the whole text out, and every paint of the grid asks for two
// names a row: the results are kept per font, width and name (GUI thread
// only), and the cache starts afresh when it has grown large.
QString elidedName(const QFont& font, const QFontMetricsF& metrics, const QString& name, int width)
{
    static QHash<QString, QString> cache;
    const QString key = font.key() + QLatin1Char('\x1f') + QString::number(width) + QLatin1Char('\x1f') + name;
    const auto it = cache.constFind(key);
    if (it != cache.constEnd())
        return *it;
    if (cache.size() >= 4096)
        cache.clear();
    return *cache.insert(key, metrics.elidedText(name, Qt::ElideRight, width));
}

void paintTeams(QPainter* p, const QStyleOptionViewItem& option, const QRectF& r, const TeamsInfo& teams,
                const Theme& t)
{
    constexpr double inset = 6;
    constexpr double lineHeight = 19.5;
    const double reserved = teams.hasLive ? 100 : 0;
    const QFont nameFont = sized(option, 13);
    const QFontMetricsF metrics(nameFont);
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
        p->setFont(nameFont);
        p->setPen(t.text);
        p->drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter,
                    elidedName(nameFont, metrics, s.name, int(nameRect.width())));
        if (teams.hasLive) {
            const double b = r.right() - 34 - 44;
            QColor ink(Qt::black);
            ink.setAlpha(200);
            paintBadge(p, b, y, s.yellow, QColor(242, 194, 0), ink);
            paintBadge(p, b + 22, y, s.red, QColor(211, 47, 47), QColor(Qt::white));
            if (s.corners > 0) {
                p->setFont(sized(option, 11));
                p->setPen(QColor(96, 125, 139));
                p->drawText(QRectF(r.right() - 40, y, 34, lineHeight), Qt::AlignRight | Qt::AlignVCenter,
                            QStringLiteral("角%1").arg(s.corners));
            }
        }
        y += lineHeight;
    }
}

void paintLabel(QPainter* p, const QStyleOptionViewItem& option, const QRectF& r, const QString& key,
                const QString& text, const Theme& t)
{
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
    const QRectF tag = r.adjusted(2, 2, -2, -2);
    p->setPen(Qt::NoPen);
    p->setBrush(bg);
    p->drawRoundedRect(tag, 4, 4);
    p->setFont(sized(option, 13, bold));
    p->setPen(fg);
    centred(p, tag, text);
}

void paintBest(QPainter* p, const QStyleOptionViewItem& option, const QRectF& r, const QString& text, const Theme& t)
{
    const QStringList parts = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return;
    QFont f = sized(option, 13, demiBold);
    tabularFigures(f);
    p->setFont(f);
    p->setPen(t.bestText);
    const double band = r.height() / double(parts.size());
    for (qsizetype i = 0; i < parts.size(); ++i)
        centred(p, QRectF(r.left(), r.top() + double(i) * band, r.width(), band), parts.at(i));
}

} // namespace

void OddsDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto* model = qobject_cast<const MarketTableModel*>(index.model());
    if (!model) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const Theme& t = currentTheme();
    const QRectF r(option.rect);
    const int row = index.row();

    // What the cell changes is put back by hand: a save and restore per cell
    // copies the whole painter state, a third of a grid paint.
    const QPen oldPen = painter->pen();
    const QBrush oldBrush = painter->brush();
    const QFont oldFont = painter->font();
    const QPainter::RenderHints oldHints = painter->renderHints();
    painter->setRenderHint(QPainter::Antialiasing, false);

    const QColor bg = brushColour(index.data(Qt::BackgroundRole));
    if (bg.isValid())
        painter->fillRect(r, bg);

    switch (model->normalisedColumn(index.column())) {
    case 0:
        painter->setFont(sized(option, 11));
        painter->setPen(t.textMuted);
        centred(painter, r, index.data(Qt::DisplayRole).toString());
        break;
    case 1: {
        const QString text = index.data(Qt::DisplayRole).toString();
        if (model->spanAt(row) > 0 && !text.isEmpty())
            paintLeague(painter, option, r, text, model->scoreAt(row));
        break;
    }
    case 2: {
        const QString text = model->timeAt(row);
        if (!text.isEmpty())
            paintTime(painter, option, r, text, model->isLiveAt(row), t);
        break;
    }
    case 3:
        if (model->spanAt(row) > 0)
            paintTeams(painter, option, r, model->teamsAt(row), t);
        break;
    case 4:
        paintLabel(painter, option, r, model->marketKeyAt(row), index.data(Qt::DisplayRole).toString(), t);
        break;
    case 5: {
        const QColor fg = brushColour(index.data(Qt::ForegroundRole));
        painter->setFont(sized(option, 13));
        painter->setPen(fg.isValid() ? fg : t.text);
        centred(painter, r, index.data(Qt::DisplayRole).toString());
        break;
    }
    case 6:
        paintBest(painter, option, r, index.data(Qt::DisplayRole).toString(), t);
        break;
    default: {
        GridCell cell;
        if (model->cellAt(row, index.column(), cell))
            paintBook(painter, option, r, cell, t);
        break;
    }
    }

    // Grid lines on the last pixel row and column inside the cell, so the
    // neighbouring cells' backgrounds do not paint over them.
    const QRect edge = option.rect;
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setPen(QPen(t.border, 1, Qt::SolidLine));
    painter->drawLine(edge.topRight(), edge.bottomRight());
    painter->drawLine(edge.bottomLeft(), edge.bottomRight());
    painter->setPen(oldPen);
    painter->setBrush(oldBrush);
    painter->setFont(oldFont);
    painter->setRenderHints(oldHints, true);
    painter->setRenderHints(~oldHints, false);
}

QSize OddsDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    return {80, 40};
}

} // namespace lumo
