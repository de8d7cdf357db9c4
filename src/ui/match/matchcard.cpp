/*
 * Builds a fixed-width card for one match from what the store holds: a band with teams and score,
 * a row per event, and comparison bars for the statistics. The constructor sets up the frame and
 * scroll area once and calls rebuild, which throws away the contents of the body, reads the store
 * and theme again and lays everything out anew. Nothing here listens for changes, so the card
 * shows the state of its latest rebuild. A match without live data gets a blank score, one without
 * events a placeholder line, one without statistics no such section.
 */
#include "ui/match/matchcard.h"

#include "market/marketstore.h"
#include "market/markettexts.h"
#include "ui/common/theme.h"
#include "ui/match/counts.h"

#include <QApplication>
#include <QBoxLayout>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QRegularExpression>
#include <QScrollArea>

#include <algorithm>

namespace lumo {

namespace {

constexpr int kCardWidth = 380;
constexpr int kMaxHeight = 880;
constexpr int kNameWidth = 140;
const QColor kYellow(242, 194, 0);
const QColor kRed(Qt::red);

// The #rrggbb form for style sheets; alpha is dropped, and kRed becomes #ff0000.
QString rgb(const QColor& colour)
{
    return colour.name();
}

// Feed texts are shown as written, never as markup.
QLabel* plainLabel(const QString& text)
{
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

QLabel* headerLabel(const QString& text, double points, bool elide)
{
    QLabel* label = plainLabel(QString());
    QFont font = label->font();
    font.setPointSizeF(points);
    font.setWeight(QFont::Bold);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color:white;background:transparent;"));
    label->setWordWrap(false);
    // Measured with the same font the label was just given, so the elided width fits what is
    // drawn; QLabel itself cuts long plain text off without an ellipsis.
    label->setText(elide ? QFontMetrics(font).elidedText(text, Qt::ElideRight, kNameWidth) : text);
    return label;
}

QWidget* headerBand(const QString& matchId, const MarketStore& store, const Theme& theme)
{
    auto* band = new QWidget;
    band->setStyleSheet(QStringLiteral("background:%1;").arg(rgb(theme.cardTitleBg)));
    auto* row = new QHBoxLayout(band);
    row->setContentsMargins(8, 5, 8, 5);
    // Stays empty without a live state. With one, a short value list reads as zero, so values
    // holding just 2 give "2 - 0".
    QString score;
    const auto live = store.liveStates.constFind(matchId);
    if (live != store.liveStates.constEnd()) {
        const QList<double>& v = live->values;
        score = QStringLiteral("%1 - %2").arg(roundedInt(v.value(0, 0))).arg(roundedInt(v.value(1, 0)));
    }
    QLabel* home = headerLabel(homeTeam(matchId), 11, true);
    home->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(home, 1);
    row->addWidget(headerLabel(score, 12.5, false), 0);
    row->addWidget(headerLabel(awayTeam(matchId), 11, true), 1);
    return band;
}

// Kinds 1 and 7 share one icon in eventIcon, so the suffix added here is what marks a penalty.
QString eventText(const MatchEvent& event)
{
    switch (event.kind) {
    case 11:
        return substitutionText(event.text);
    case 7:
        return QStringLiteral("%1（点球）").arg(event.text);
    case 8:
        return QStringLiteral("%1（乌龙）").arg(event.text);
    default:
        return event.text;
    }
}

// Side 0 goes to the left half, any other value to the right. Both halves are added even when one
// is empty, with equal stretch, so the divider lines up from row to row.
QWidget* eventRow(const MatchEvent& event, const Theme& theme)
{
    // Scoped to the row: an unscoped border would repeat under every label.
    auto* row = new QFrame;
    row->setObjectName(QStringLiteral("eventRow"));
    row->setStyleSheet(
        QStringLiteral("#eventRow{background:transparent;border-bottom:1px solid %1;}").arg(rgb(theme.border)));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Added time is shown only when positive: minute 45 with extra 2 reads 45'+2, and extra 0 or
    // below reads 45'.
    QLabel* minute = plainLabel(event.extra <= 0 ? QStringLiteral("%1'").arg(event.minute)
                                                 : QStringLiteral("%1'+%2").arg(event.minute).arg(event.extra));
    minute->setFixedWidth(50);
    minute->setAlignment(Qt::AlignCenter);
    minute->setStyleSheet(QStringLiteral("background:%1;color:%2;font-size:10.5px;")
                              .arg(rgb(theme.tagBg), rgb(theme.textSecondary)));
    layout->addWidget(minute, 0);

    const QString text =
        QFontMetrics(QApplication::font()).elidedText(eventText(event), Qt::ElideRight, kNameWidth);
    auto makeText = [&] {
        QLabel* label = plainLabel(text);
        label->setStyleSheet(
            QStringLiteral("font-size:11px;color:%1;background:transparent;").arg(rgb(theme.text)));
        return label;
    };
    const bool home = event.side == 0;

    auto* homeHalf = new QWidget;
    auto* homeLayout = new QHBoxLayout(homeHalf);
    homeLayout->setContentsMargins(6, 2, 6, 2);
    if (home) {
        homeLayout->addWidget(eventIcon(event.kind, kYellow, kRed), 0);
        homeLayout->addWidget(makeText(), 1);
    }
    homeLayout->addStretch();
    layout->addWidget(homeHalf, 1);

    auto* divider = new QWidget;
    divider->setFixedWidth(1);
    divider->setStyleSheet(QStringLiteral("background:%1;").arg(rgb(theme.borderStrong)));
    layout->addWidget(divider, 0);

    auto* awayHalf = new QWidget;
    auto* awayLayout = new QHBoxLayout(awayHalf);
    awayLayout->setContentsMargins(6, 2, 6, 2);
    if (!home) {
        awayLayout->addStretch();
        awayLayout->addWidget(makeText(), 0);
        awayLayout->addWidget(eventIcon(event.kind, kYellow, kRed), 0);
    }
    layout->addWidget(awayHalf, 1);
    return row;
}

// Stretch factors are integers, so a share becomes thousandths: 0.6 gives 600. The floor of 1
// keeps a sliver for a side with nothing, so 3 against 0 gives 999 and 1.
int shareStretch(double share)
{
    return std::max(1, std::min(999, roundedInt(share * 1000)));
}

} // namespace

// The position is the meaning: entry i names the pair at 2i and 2i + 1 of the store's techs, and
// entry 0 is the one shown as a percentage. Inserting or reordering names would mislabel the rows.
const QStringList statNames = {
    QStringLiteral("控球"), QStringLiteral("进攻"), QStringLiteral("危险进攻"), QStringLiteral("射门"),
    QStringLiteral("射正"), QStringLiteral("射偏"), QStringLiteral("被挡"),     QStringLiteral("角球"),
    QStringLiteral("犯规"), QStringLiteral("越位"), QStringLiteral("黄牌"),     QStringLiteral("红牌"),
};

MatchCard::MatchCard(const QString& matchId, MarketStore* store, QWidget* parent)
    : QWidget(parent)
    , matchId(matchId)
    , store(store)
{
    const Theme& theme = currentTheme();
    setObjectName(QStringLiteral("matchCard"));
    // A QWidget subclass does not paint its style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#matchCard{background:%1;border:1px solid %2;border-radius:10px;}")
                      .arg(rgb(theme.base), rgb(theme.borderStrong)));
    setFixedWidth(kCardWidth);
    auto* layout = new QVBoxLayout(this);
    // One pixel on each side, so the scroll area does not cover the border.
    layout->setContentsMargins(1, 1, 1, 1);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setMaximumHeight(kMaxHeight);
    // The card's own background shows through.
    scroll->viewport()->setAutoFillBackground(false);
    body = new QWidget;
    body->setAutoFillBackground(false);
    scroll->setWidget(body);
    layout->addWidget(scroll);
    // Needs body to exist; later calls replace only its contents and keep the scroll area.
    rebuild();
}

MatchCard::~MatchCard() = default;

void MatchCard::rebuild()
{
    const Theme& theme = currentTheme();
    if (QLayout* old = body->layout()) {
        while (QLayoutItem* item = old->takeAt(0)) {
            if (QWidget* w = item->widget()) {
                // Hidden at once because deleteLater waits for the event loop, and until then the
                // old rows are still children of body and would be painted with the new ones.
                w->hide();
                w->deleteLater();
            }
            delete item;
        }
        // Has to go before the new layout is made: a widget that already has a layout refuses a
        // second one.
        delete old;
    }
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    layout->addWidget(headerBand(matchId, *store, theme));

    const QList<MatchEvent> events = store->events.value(matchId);
    if (events.isEmpty()) {
        QLabel* none = plainLabel(QStringLiteral("暂无事件"));
        none->setStyleSheet(
            QStringLiteral("color:%1;padding:10px;background:transparent;").arg(rgb(theme.textMuted)));
        layout->addWidget(none);
    }
    for (const MatchEvent& event : events)
        layout->addWidget(eventRow(event, theme));

    addStatistics(layout, theme);
    showContent();
}

void MatchCard::addStatistics(QVBoxLayout* layout, const Theme& theme)
{
    const QList<double> techs = store->techs.value(matchId);
    if (techs.isEmpty())
        return;
    QLabel* title = plainLabel(QStringLiteral("技术统计"));
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("background:%1;font-weight:600;padding:4px;color:%2;")
                             .arg(rgb(theme.sectionBg), rgb(theme.text)));
    layout->addWidget(title);
    // Stops at the last complete pair or the last name, whichever comes first: 5 values give at
    // most two rows and the fifth is ignored.
    for (qsizetype i = 0; 2 * i + 1 < techs.size() && i < statNames.size(); ++i) {
        const double home = techs.at(2 * i);
        const double away = techs.at(2 * i + 1);
        // A negative value means none; the names keep their positions.
        if (home < 0 || away < 0)
            continue;
        layout->addWidget(statRow(statNames.at(i), home, away, i == 0));
    }
}

void MatchCard::showContent()
{
    // Widgets added to a visible body would only show at the next event-loop
    // pass, and until then count as hidden: the popup measures at once.
    QLayout* layout = body->layout();
    for (int i = 0; i < layout->count(); ++i) {
        if (QWidget* w = layout->itemAt(i)->widget())
            w->show();
    }
}

// Brings two spellings of a substitution to one form: "A↑B↓" and "A（换下：B）" both give "A ↑ B ↓".
// The arrow is looked for first, and the bracket form is tried only without one. Text that fits
// neither comes back unchanged, and "A↑", with nobody going off, gives "A".
QString substitutionText(const QString& text)
{
    static const QRegularExpression bracketed(
        QStringLiteral("^(.*?)\\s*[（(]\\s*(?:换下|下场|被换)[:：]?\\s*(.*?)\\s*[)）]\\s*$"));
    QString on = text;
    QString off;
    const qsizetype up = text.indexOf(QStringLiteral("↑"));
    if (up >= 0) {
        on = text.left(up).trimmed();
        off = text.mid(up + 1).remove(QStringLiteral("↓")).trimmed();
    } else if (const QRegularExpressionMatch m = bracketed.match(text); m.hasMatch()) {
        on = m.captured(1).trimmed();
        off = m.captured(2).trimmed();
    }
    return off.isEmpty() ? on : QStringLiteral("%1 ↑ %2 ↓").arg(on, off);
}

QString statText(double value, bool percent)
{
    const int n = roundedInt(value);
    return percent ? QStringLiteral("%1%").arg(n) : QString::number(n);
}

QWidget* statRow(const QString& name, double home, double away, bool percent)
{
    auto* row = new QWidget;
    auto* layout = new QVBoxLayout(row);
    layout->setContentsMargins(8, 2, 8, 2);
    layout->setSpacing(2);

    auto* numbers = new QHBoxLayout;
    QLabel* homeLabel = plainLabel(statText(home, percent));
    QLabel* nameLabel = plainLabel(name);
    QLabel* awayLabel = plainLabel(statText(away, percent));
    QFont font = homeLabel->font();
    font.setPointSizeF(9.5);
    font.setWeight(QFont::Bold);
    for (QLabel* label : {homeLabel, nameLabel, awayLabel})
        label->setFont(font);
    // Equal fixed widths on both sides keep the name centred, whatever the number of digits.
    homeLabel->setFixedWidth(46);
    nameLabel->setAlignment(Qt::AlignCenter);
    awayLabel->setFixedWidth(46);
    awayLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    numbers->addWidget(homeLabel, 0);
    numbers->addWidget(nameLabel, 1);
    numbers->addWidget(awayLabel, 0);
    layout->addLayout(numbers);

    auto* bar = new QWidget;
    bar->setFixedHeight(4);
    auto* bars = new QHBoxLayout(bar);
    bars->setContentsMargins(0, 0, 0, 0);
    bars->setSpacing(0);
    // Two zeros would divide by zero, so they share the bar evenly. Otherwise 6 against 4 gives
    // 0.6, hence stretches 600 and 400; the raw values count here, not the rounded ones in the
    // labels.
    const double share = home + away > 0 ? home / (home + away) : 0.5;
    bars->addWidget(colourBar(QStringLiteral("#4DA3E8")), shareStretch(share));
    bars->addWidget(colourBar(QStringLiteral("#F08A4B")), shareStretch(1 - share));
    layout->addWidget(bar);
    return row;
}

QLabel* eventIcon(int kind, const QColor& yellow, const QColor& red)
{
    QString text = QStringLiteral("●");
    QString style = QStringLiteral("color:%1;font-size:8px;").arg(rgb(currentTheme().textMuted));
    // Stays invalid unless a kind sets it, so only the coloured blocks get a fixed size and the
    // text icons size themselves.
    QSize size;
    // Two spaces give the label no visible glyph; the shape comes from the background colour.
    const QString block = QStringLiteral("  ");
    switch (kind) {
    case 1:
    case 7:
        text = QStringLiteral("⚽");
        style.clear();
        break;
    case 8:
        text = QStringLiteral("⚽");
        style = QStringLiteral("color:red;");
        break;
    case 2:
        text = block;
        style = QStringLiteral("background:%1;border-radius:1px;").arg(rgb(red));
        size = QSize(9, 12);
        break;
    case 3:
        text = block;
        style = QStringLiteral("background:%1;border-radius:1px;").arg(rgb(yellow));
        size = QSize(9, 12);
        break;
    case 9:
        text = block;
        style = QStringLiteral("background:%1;border-right:3px solid %2;").arg(rgb(yellow), rgb(red));
        size = QSize(12, 12);
        break;
    case 11:
        text = QStringLiteral("👤");
        style = QStringLiteral("color:%1;").arg(rgb(currentTheme().green));
        break;
    default:
        break;
    }
    QLabel* icon = plainLabel(text);
    icon->setStyleSheet(style + QStringLiteral("font-size:12px;"));
    if (size.isValid())
        icon->setFixedSize(size);
    return icon;
}

QWidget* colourBar(const QString& colour)
{
    auto* bar = new QWidget;
    // The radius is half the height of 4 that statRow gives the bar, so the ends come out round.
    bar->setStyleSheet(QStringLiteral("background:%1;border-radius:2px;").arg(colour));
    return bar;
}

} // namespace lumo
