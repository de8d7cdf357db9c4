/*
 * Shows the statistics and events of one past match, redrawn as a whole from the dialog's members.
 * The constructor builds a fixed header and an empty scroll area, then load sends the request.
 * onReply turns the answer into an error text or into names, numbers and events, and
 * rebuildContent shows whichever state holds: loading first, then error, then data. A period
 * button changes only the period and rebuilds, so switching needs no new request.
 */
#include "ui/match/techdetaildialog.h"

#include "net/session.h"
#include "ui/common/theme.h"
#include "ui/match/clearlayout.h"
#include "ui/match/requestpaths.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QToolButton>

#include <algorithm>
#include <array>
#include <cmath>

namespace lumo {

namespace {

constexpr int kTimeoutSeconds = 65;
// The statistics shown, in this order; no others.
constexpr std::array<int, 16> kShownKinds = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 15, 16, 23};
// The team names in rebuildContent repeat the two text colours as hex strings, so change them
// together.
const QColor kHomeText(0xE4572E);
const QColor kAwayText(0x2C6FD6);
const QColor kHomeBar(0xF07C3A);
const QColor kAwayBar(0x4A90E2);

// By default a QLabel guesses whether its text is rich text; the plain format shows markup in a
// server string literally. The label has no parent until a layout takes it.
QLabel* plainLabel(const QString& text, const QString& style = QString())
{
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    if (!style.isEmpty())
        label->setStyleSheet(style);
    return label;
}

// Home value, name and away value, with a bar on each side whose length is
// that side's share of the two.
class BarRow : public QWidget
{
public:
    BarRow(double home, double away, const QString& name, bool percent)
        : home(home)
        , away(away)
        , name(name)
        , percent(percent)
    {
        setMinimumHeight(24);
        // Everything is painted: say it to assistive tools too.
        setAccessibleName(name);
        // Both values go into one arg() call, which fills the places in a single pass, so a "%" in
        // a value can't be mistaken for a place.
        setAccessibleDescription(
            QStringLiteral("%1 : %2").arg(barValueText(home, percent), barValueText(away, percent)));
    }

    double home;
    double away;
    QString name;
    bool percent;

protected:
    void paintEvent(QPaintEvent*) override
    {
        const double w = width();
        const double h = height();
        // c is the middle of the row, w / 2, and e the longest bar. At a width of 800 they are 400
        // and 285: a full home bar runs from 62 to 347 and a full away bar from 453 to 738, clear
        // of the 50 wide value boxes at the edges and the 90 wide name in the middle.
        const double c = (w - 108 - 90) * 0.5 + 54 + 45;
        const double e = (w - 108 - 90) * 0.5 - 16;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QFont bold = font();
        bold.setWeight(QFont::Bold);

        p.setFont(bold);
        p.setPen(kHomeText);
        p.drawText(QRectF(0, 0, 50, h), Qt::AlignRight | Qt::AlignVCenter, barValueText(home, percent));

        // The lower bound avoids 0 / 0 when both sides are zero; both then get the shortest bar.
        // With 6 against 2 the shares are 0.75 and 0.25, and at e = 285 the bars are 213.75 and
        // 71.25 long.
        const double total = std::max(home + away, 0.0001);
        // NaN shares fall to the shortest bar.
        auto share = [total](double v) { return std::clamp(std::isnan(v / total) ? 0.0 : v / total, 0.02, 1.0); };
        const double top = h / 2 - 4;
        p.setPen(Qt::NoPen);
        p.setBrush(kHomeBar);
        // The home bar grows to the left from a fixed right edge, so its length is needed to find
        // where it starts.
        const double homeLength = e * share(home);
        p.drawRoundedRect(QRectF(c - 45 - 8 - homeLength, top, homeLength, 8), 4, 4);

        p.setFont(font());
        p.setPen(currentTheme().text);
        p.drawText(QRectF(c - 45, 0, 90, h), Qt::AlignCenter, name);

        p.setPen(Qt::NoPen);
        p.setBrush(kAwayBar);
        p.drawRoundedRect(QRectF(c + 45 + 8, top, e * share(away), 8), 4, 4);

        p.setFont(bold);
        p.setPen(kAwayText);
        p.drawText(QRectF(w - 50, 0, 50, h), Qt::AlignLeft | Qt::AlignVCenter, barValueText(away, percent));
    }
};

} // namespace

QString barValueText(double value, bool percent)
{
    // NaN != NaN: it takes the decimal branch, as any fraction does.
    const QString text = QString::number(value, 'f', value != std::floor(value) ? 1 : 0);
    return percent ? text + QLatin1Char('%') : text;
}

QString TechDetailDialog::periodName(int period)
{
    switch (period) {
    case 1:
        return QStringLiteral("上半场");
    case 2:
        return QStringLiteral("下半场");
    default:
        return QStringLiteral("全场");
    }
}

QString TechDetailDialog::eventName(int kind)
{
    // Built once, on the first call, then looked up for each event row. Kinds 12 and 15 share a
    // name.
    static const QHash<int, QString> names = {
        {4, QStringLiteral("角球")},     {5, QStringLiteral("越位")},     {6, QStringLiteral("进球")},
        {7, QStringLiteral("射失点球")}, {8, QStringLiteral("红牌")},     {9, QStringLiteral("黄牌")},
        {10, QStringLiteral("换人")},    {11, QStringLiteral("入球无效")}, {12, QStringLiteral("点球")},
        {13, QStringLiteral("乌龙")},    {14, QStringLiteral("两黄变红")}, {15, QStringLiteral("点球")},
    };
    return names.value(kind, QStringLiteral("事件"));
}

TechDetailDialog::TechDetailDialog(std::function<Session*()> getter, const TeamGame& game, QWidget* parent)
    : QDialog(parent)
    , getter(std::move(getter))
    , game(game)
{
    setWindowTitle(QStringLiteral("历史比赛技术统计"));
    setWindowFlags(windowFlags() | Qt::Window);
    resize(860, 700);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    QLabel* header = plainLabel(
        QStringLiteral("%1  %2:%3  %4    %5 %6")
            .arg(game.home, QString::number(game.hg), QString::number(game.ag), game.away, game.d, game.lg),
        QStringLiteral("font-weight:bold; padding:8px 12px; background: palette(alternate-base);"));
    header->setWordWrap(false);
    outer->addWidget(header);

    auto* scroll = new QScrollArea(this);
    // Makes the content follow the width of the viewport, so the bars stretch with the window.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    content = new QWidget;
    contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(16, 12, 16, 12);
    // The scroll area takes ownership of content. The widget and its layout stay for the dialog's
    // life; rebuildContent replaces only what the layout holds.
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    // Comes last because load calls rebuildContent, which needs contentLayout.
    load();
}

TechDetailDialog::~TechDetailDialog() = default;

void TechDetailDialog::load()
{
    Session* session = getter ? getter() : nullptr;
    if (!session)
        return;
    // Turns null when the dialog is destroyed, so a reply that arrives after closing it is dropped
    // instead of reaching a dead object.
    QPointer<TechDetailDialog> self(this);
    session->getJson(pastMatchPath(game.mid), kTimeoutSeconds,
                     [self](std::optional<QJsonObject> reply, const QString& error) {
                         if (self)
                             self->onReply(reply, error);
                     });
    // Puts up the waiting text, which stays until onReply clears loading.
    rebuildContent();
}

void TechDetailDialog::onReply(const std::optional<QJsonObject>& reply, const QString&)
{
    // Cleared for failures too, since rebuildContent checks it before the error text.
    loading = false;
    if (!reply) {
        // The session's own text says nothing a user can act on here.
        errorText = QStringLiteral("暂时无法加载，请稍后再试");
        rebuildContent();
        return;
    }
    // A name's position in the array is its kind number. An entry that isn't a string still takes
    // an empty place, or every later name would move to the wrong kind.
    statNames.clear();
    for (const QJsonValue& v : reply->value(QLatin1StringView("kinds")).toArray())
        statNames.append(v.isString() ? v.toString() : QString());

    stats.clear();
    // Maps a period number, written as a text key, to an array of entries. For example {"1":
    // [{"k": 3, "h": 5, "a": 2}]} becomes stats[1][3] = {5, 2}. A missing or mistyped object
    // leaves stats empty.
    const QJsonObject tech = reply->value(QLatin1StringView("tech")).toObject();
    for (auto it = tech.constBegin(); it != tech.constEnd(); ++it) {
        bool ok = false;
        int key = it.key().toInt(&ok, 10);
        // A key that isn't a number is filed under period 0, the whole match.
        if (!ok)
            key = 0;
        QHash<int, QList<double>> kinds;
        for (const QJsonValue& entry : it.value().toArray()) {
            if (!entry.isObject())
                continue;
            const QJsonObject o = entry.toObject();
            // The home value comes first, and rebuildContent reads the pair by that position. A
            // missing number counts as 0, and a later entry with the same k replaces the earlier
            // one.
            kinds.insert(o.value(QLatin1StringView("k")).toInt(0),
                         {o.value(QLatin1StringView("h")).toDouble(0), o.value(QLatin1StringView("a")).toDouble(0)});
        }
        stats.insert(key, kinds);
    }
    // Without an array here events is empty, and rebuildContent leaves out the event section.
    events = reply->value(QLatin1StringView("ev")).toArray();
    rebuildContent();
}

void TechDetailDialog::rebuildContent()
{
    clearLayout(contentLayout);
    if (loading) {
        QLabel* wait = plainLabel(QStringLiteral("加载中…"));
        wait->setAlignment(Qt::AlignCenter);
        contentLayout->addWidget(wait);
        contentLayout->addStretch(1);
        return;
    }
    if (!errorText.isEmpty()) {
        contentLayout->addWidget(plainLabel(errorText, QStringLiteral("color:#D32F2F;")));
        contentLayout->addStretch(1);
        return;
    }

    auto* periods = new QHBoxLayout;
    periods->setAlignment(Qt::AlignCenter);
    for (int p = 0; p <= 2; ++p) {
        auto* button = new QToolButton;
        button->setText(QStringLiteral(" %1 ").arg(periodName(p)));
        button->setCheckable(true);
        button->setChecked(p == period);
        // A period without data can't be chosen. Period 0 is the initial choice even when its
        // button is disabled; the notice below then stands in for the bars.
        button->setEnabled(stats.contains(p));
        // p is captured by value, because each button must keep its own period after the loop has
        // moved on.
        connect(button, &QToolButton::clicked, this, [this, p] {
            period = p;
            rebuildContent();
        });
        periods->addWidget(button);
    }
    contentLayout->addLayout(periods);

    auto* teams = new QHBoxLayout;
    teams->addWidget(plainLabel(game.home, QStringLiteral("font-weight:bold; font-size:15px; color:#E4572E;")));
    teams->addStretch(1);
    teams->addWidget(plainLabel(game.away, QStringLiteral("font-weight:bold; font-size:15px; color:#2C6FD6;")));
    contentLayout->addLayout(teams);

    // Gives an empty hash for an unknown period, so no bar is added and the notice appears.
    const QHash<int, QList<double>> shown = stats.value(period);
    int bars = 0;
    for (const int k : kShownKinds) {
        const auto it = shown.constFind(k);
        // A kind the reply doesn't have gets no row, rather than a row of zeros.
        if (it == shown.constEnd())
            continue;
        // The reply may name fewer kinds than it has numbers for: with 10 names, kind 11 is shown
        // as "指标11".
        const QString name = k < statNames.size() ? statNames.at(k) : QStringLiteral("指标%1").arg(k);
        // Kinds 11 and 12 are the percentages. value() falls back to 0 if a side is absent.
        contentLayout->addWidget(new BarRow(it->value(0, 0), it->value(1, 0), name, k == 11 || k == 12));
        ++bars;
    }
    if (bars == 0) {
        contentLayout->addSpacing(12);
        QLabel* none = plainLabel(QStringLiteral("没有这场比赛的技术统计"), QStringLiteral("color: palette(mid);"));
        none->setAlignment(Qt::AlignCenter);
        contentLayout->addWidget(none);
    }

    if (!events.isEmpty()) {
        contentLayout->addSpacing(10);
        contentLayout->addWidget(plainLabel(QStringLiteral("事件"), QStringLiteral("font-weight:bold;")));
        // The limit bounds the number of widgets a long reply can create; the rest is not shown.
        for (qsizetype i = 0; i < events.size() && i < kMaxEvents; ++i) {
            const QJsonObject e = events.at(i).toObject();
            auto* row = new QHBoxLayout;
            row->setContentsMargins(0, 1, 0, 1);
            QLabel* minute = plainLabel(QStringLiteral("%1'").arg(e.value(QLatin1StringView("m")).toInt()),
                                        QStringLiteral("color: palette(mid);"));
            // A fixed width lines up the team names whatever the length of the minute.
            minute->setFixedWidth(44);
            row->addWidget(minute);
            // An event belongs to the home team when its t equals game.hid; with any other number
            // the row shows the away name.
            const bool home = e.value(QLatin1StringView("t")).toInt() == game.hid;
            row->addWidget(plainLabel(home ? game.home : game.away, QStringLiteral("font-weight:600;")));
            row->addSpacing(10);
            row->addWidget(plainLabel(QStringLiteral("%1  %2").arg(eventName(e.value(QLatin1StringView("k")).toInt()),
                                                                   e.value(QLatin1StringView("n")).toString())));
            row->addStretch(1);
            contentLayout->addLayout(row);
        }
    }
    // Takes up the spare height, so that a short list stays at the top instead of spreading out.
    contentLayout->addStretch(1);
}

} // namespace lumo
