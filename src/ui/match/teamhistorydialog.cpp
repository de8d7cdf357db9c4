/*
 * Shows a team's past games as a trend chart, summary cards and a table, with pills to filter
 * them. The form reply fills the game list and then asks for the statistics, which a timer
 * requests again while the server reports that it is still filling them in. Replies and pill
 * clicks both change the dialog's state first and then call rebuild(), which brings the widgets in
 * line with it. The venue, league and count filters act on the cards and the table; the chart gets
 * the whole game list and follows the indicator pills.
 */
#include "ui/match/teamhistorydialog.h"

#include "market/marketstore.h"
#include "market/markettexts.h"
#include "net/session.h"
#include "ui/common/theme.h"
#include "ui/match/counts.h"
#include "ui/match/requestpaths.h"
#include "ui/match/techchart.h"
#include "ui/match/techdetaildialog.h"

#include <QBoxLayout>
#include <QFrame>
#include <QHeaderView>
#include <QJsonArray>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QTimer>

#include <cmath>

namespace lumo {

namespace {

constexpr int kTimeoutSeconds = 30;
constexpr int kPollMs = 4000;

QString hex(const QColor& c)
{
    return c.name(QColor::HexRgb);
}

// A missing value, a value that is no number and a number wholeInt turns down all read as 0.
int wholeOr0(const QJsonValue& v)
{
    return v.isDouble() ? wholeInt(v.toDouble()).value_or(0) : 0;
}

// k of n as a whole percentage, halves up, in exact integer arithmetic.
int percentOf(int k, int n)
{
    // This is 100k/n plus one half, cut to an integer: 1 of 8 gives 208 / 16 = 13 for 12.5%. The
    // caller must make sure n is not 0; the LL constants keep the product out of int range
    // trouble.
    return int((200LL * k + n) / (2LL * n));
}

// Won, drawn and lost add up to games. The handicap and over/under counts can add up to less,
// because a game without such a result is counted in none of their three.
struct Tally
{
    int games = 0;
    int won = 0, drawn = 0, lost = 0;
    int covered = 0, pushed = 0, uncovered = 0;
    int over = 0, level = 0, under = 0;
};

void countLine(Outcome o, int& win, int& push, int& loss)
{
    win += o == Outcome::Win ? 1 : 0;
    push += o == Outcome::Draw ? 1 : 0;
    loss += o == Outcome::Loss ? 1 : 0;
}

Tally tally(const QList<TeamGame>& shown)
{
    Tally t;
    t.games = int(shown.size());
    for (const TeamGame& g : shown) {
        const Outcome r = matchOutcome(g.res);
        t.won += r == Outcome::Win ? 1 : 0;
        t.drawn += r == Outcome::Draw ? 1 : 0;
        t.lost += r == Outcome::Loss ? 1 : 0;
        countLine(handicapOutcome(g), t.covered, t.pushed, t.uncovered);
        countLine(lineOutcome(g.ou), t.over, t.level, t.under);
    }
    return t;
}

// Pushes and games without a result are left out of a line's rate.
QString rateText(const QString& label, int win, int loss)
{
    // With 6 wins, 3 losses and any number of pushes the rate is 6 of 9, shown as 67%. The test
    // for a zero sum also keeps percentOf from dividing by zero.
    return win + loss == 0 ? QStringLiteral("—") : QStringLiteral("%1 %2%").arg(label).arg(percentOf(win, win + loss));
}

QString shortDate(const QString& d)
{
    // Cuts the year and its dash, so "yy-MM-dd" becomes "MM-dd"; a text under eight characters
    // stays whole.
    return d.size() >= 8 ? d.mid(3) : d;
}

QTableWidgetItem* cell(const QString& text, const std::optional<QColor>& colour = std::nullopt)
{
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    item->setTextAlignment(Qt::AlignCenter);
    if (colour)
        item->setForeground(*colour);
    return item;
}

// A draw gets the colour the caller passes, by default none. An empty result means that the cell
// keeps the table's normal text colour.
std::optional<QColor> outcomeColour(Outcome o, const Theme& t, std::optional<QColor> draw = std::nullopt)
{
    if (o == Outcome::Win)
        return t.red;
    if (o == Outcome::Loss)
        return t.green;
    return o == Outcome::Draw ? draw : std::nullopt;
}

QString wholeText(double v)
{
    return QString::number(v, 'f', 0);
}

// A style sheet is parsed and the widget polished anew on every set, even to
// the same text: set only what changed (a theme switch shows at the next update).
void restyle(QWidget* widget, const QString& sheet)
{
    if (widget->styleSheet() != sheet)
        widget->setStyleSheet(sheet);
}

QString colourSheet(const QColor& c)
{
    return QStringLiteral("color:%1;").arg(hex(c));
}

QString frameSheet(const Theme& t, int radius)
{
    // ".QFrame": the labels inside are frames too and must not get the border.
    return QStringLiteral(".QFrame{background:%1;border:1px solid %2;border-radius:%3px;}")
        .arg(hex(t.base), hex(t.border))
        .arg(radius);
}

// Sets one cell of the table, reporting whether anything changed.
bool setCell(QTableWidget* view, int row, int column, const QString& text,
             const std::optional<QColor>& colour = std::nullopt)
{
    // A cell that was never filled, as in a row just added, has no item yet; the table takes
    // ownership of the new one.
    QTableWidgetItem* item = view->item(row, column);
    if (!item) {
        view->setItem(row, column, cell(text, colour));
        return true;
    }
    bool changed = false;
    if (item->text() != text) {
        item->setText(text);
        changed = true;
    }
    // No colour is an empty variant, the same as an item without a foreground returns, so the two
    // compare equal. Writing it also clears the colour a row kept from the game it showed before.
    const QVariant brush = colour ? QVariant(QBrush(*colour)) : QVariant();
    if (item->data(Qt::ForegroundRole) != brush) {
        item->setData(Qt::ForegroundRole, brush);
        changed = true;
    }
    return changed;
}

} // namespace

TeamHistoryDialog::TeamHistoryDialog(std::function<Session*()> getter, MarketStore* store, const QString& matchKey,
                                     const QString& side, QWidget* parent)
    : QDialog(parent)
    , getter(std::move(getter))
    , store(store)
    , matchKey(matchKey)
    , side(side)
{
    const QList<int> kinds = defaultTechKinds();
    selectedKinds = QSet<int>(kinds.cbegin(), kinds.cend());
    // The league that the same-league pill compares each past game with.
    if (store)
        league = store->meta.value(matchKey).league;
    teamName = side == QLatin1String("h") ? homeTeam(matchKey) : awayTeam(matchKey);
    setWindowTitle(QStringLiteral("%1  历史赛程").arg(teamName));
    resize(1040, 780);

    auto* layout = new QVBoxLayout(this);
    statusLabel = makeLabel(QString(), 10.5, false);
    statusLabel->setStyleSheet(colourSheet(currentTheme().red));
    layout->addWidget(statusLabel);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    content = new QWidget;
    auto* inner = new QVBoxLayout(content);
    inner->setSpacing(10);
    inner->addLayout(filterRow());
    inner->addWidget(chartBox());
    summary = summaryBox();
    inner->addWidget(summary);
    table = historyTable();
    inner->addWidget(table, 1);
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);

    // Has to follow the builder calls above, which create the pills, labels, chart, cards and
    // table it writes to. It shows the dialog without games until the form reply arrives.
    rebuild();
    loadForm();

    pollTimer = new QTimer(this);
    pollTimer->setInterval(kPollMs);
    // The timer runs as long as the dialog exists, and a tick does nothing unless the last
    // statistics reply said the server was still filling. The member needs this-> because the
    // constructor parameter has the same name.
    connect(pollTimer, &QTimer::timeout, this, [this] {
        if (filling && !this->matchKey.isEmpty())
            loadTechs();
    });
    pollTimer->start();
}

TeamHistoryDialog::~TeamHistoryDialog() = default;

QLabel* TeamHistoryDialog::makeLabel(const QString& text, double pointSize, bool bold)
{
    auto* label = new QLabel;
    // Plain text, so that markup characters in a text from the server show as they are.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    QFont font = label->font();
    font.setPointSizeF(pointSize);
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    label->setFont(font);
    return label;
}

QPushButton* TeamHistoryDialog::pillButton(const QString& text, bool checked, std::function<void(bool)> onToggle)
{
    auto* button = new QPushButton(text);
    button->setCheckable(true);
    // Set before the signal is connected, so the starting state does not run the callback.
    button->setChecked(checked);
    stylePill(button);
    // The callback runs first because it may call rebuild(), which can switch the button back; the
    // style is then taken from the state it ended in. The button is also the connection's context,
    // so the connection ends with it.
    connect(button, &QPushButton::toggled, button, [button, onToggle = std::move(onToggle)](bool on) {
        if (onToggle)
            onToggle(on);
        stylePill(button);
    });
    return button;
}

void TeamHistoryDialog::stylePill(QPushButton* button)
{
    const Theme& t = currentTheme();
    const bool on = button->isChecked();
    restyle(button, QStringLiteral("QPushButton{background:%1;color:%2;border:1px solid %3;border-radius:11px;"
                                   "padding:2px 12px;}QPushButton:pressed{opacity:0.8;}")
                        .arg(hex(on ? t.accent : t.base), on ? QStringLiteral("#ffffff") : hex(t.text),
                             hex(t.borderStrong)));
}

void TeamHistoryDialog::ask(const QString& path,
                            void (TeamHistoryDialog::*handler)(const std::optional<QJsonObject>&, const QString&))
{
    // The session is fetched anew for each request. Without one nothing is sent and the handler is
    // not called.
    Session* session = getter ? getter() : nullptr;
    if (!session)
        return;
    // The reply may arrive after the dialog is gone. The guarded pointer is null by then and the
    // reply is dropped, where a plain this would be a dangling pointer.
    QPointer<TeamHistoryDialog> self(this);
    session->getJson(path, kTimeoutSeconds, [self, handler](std::optional<QJsonObject> reply, const QString& error) {
        if (self)
            (self.data()->*handler)(reply, error);
    });
}

void TeamHistoryDialog::loadForm()
{
    ask(teamFormPath(matchKey, side), &TeamHistoryDialog::onFormReply);
}

void TeamHistoryDialog::loadTechs()
{
    ask(teamTechsPath(matchKey, side), &TeamHistoryDialog::onTechsReply);
}

void TeamHistoryDialog::onFormReply(const std::optional<QJsonObject>& reply, const QString& error)
{
    // On failure the games already shown stay and no statistics are requested.
    if (!reply) {
        statusLabel->setText(error);
        return;
    }
    statusLabel->clear();
    // Needed before rebuild(), since the id decides which side's numbers are read and which games
    // count as home or away.
    teamId = wholeOr0(reply->value(QLatin1StringView("team")));
    games.clear();
    const QJsonArray list = reply->value(QLatin1StringView("games")).toArray();
    // Entries past kMaxGames are ignored. An entry that is no object still adds a game, with the
    // defaults of TeamGame.
    for (qsizetype i = 0; i < list.size() && i < kMaxGames; ++i)
        games.append(TeamGame::fromJson(list.at(i).toObject()));
    // Shows the games at once; until the statistics arrive, their cells hold dashes.
    rebuild();
    loadTechs();
}

void TeamHistoryDialog::onTechsReply(const std::optional<QJsonObject>& reply, const QString&)
{
    // A failed poll changes nothing: while filling, the next one asks again.
    if (!reply)
        return;
    TeamTechs parsed = parseTeamTechs(*reply);
    const QJsonValue fill = reply->value(QLatin1StringView("filling"));
    const bool nowFilling = fill.isBool() && fill.toBool();
    const int nowHave = wholeOr0(reply->value(QLatin1StringView("have")));
    const int nowTotal = wholeOr0(reply->value(QLatin1StringView("total")));
    // A poll that brings nothing new touches nothing; statistics that stay
    // the same keep their container, so the chart is not redrawn for them.
    const bool sameTechs = parsed == techs;
    if (nowFilling == filling && nowHave == have && nowTotal == total && sameTechs)
        return;
    // With equal statistics but new counters the rebuild below still runs, to bring the progress
    // text up to date.
    if (!sameTechs)
        techs = std::move(parsed);
    filling = nowFilling;
    have = nowHave;
    total = nowTotal;
    rebuild();
}

QList<TeamGame> TeamHistoryDialog::filteredGames() const
{
    QList<TeamGame> out;
    for (const TeamGame& g : games) {
        // Counts the games that passed the filters, not those looked at: with 10 and home games
        // selected, the result is the first 10 home games of the list, however many away games lie
        // between them. Fewer matches give a shorter list.
        if (out.size() >= count)
            break;
        if ((filter == 1 && g.hid != teamId) || (filter == 2 && g.aid != teamId))
            continue;
        if (sameLeague && g.lg != league)
            continue;
        out.append(g);
    }
    return out;
}

QString TeamHistoryDialog::averageText(const QList<TeamGame>& shown, int kind, bool firstThree) const
{
    double mean = 0;
    int counted = 0;
    // The first three places of the list, not the first three with numbers: if one of them has no
    // statistics, the mean is over the other two.
    const qsizetype end = firstThree ? std::min<qsizetype>(3, shown.size()) : shown.size();
    for (qsizetype i = 0; i < end; ++i) {
        const double v = teamTechValue(techs, shown.at(i), teamId, kind);
        // A running mean: 10, 14 and 9 take it from 10 to 12 to 11, shown as "11.0". Games without
        // a number are passed over and do not pull it towards 0.
        if (!std::isnan(v))
            mean += (v - mean) / ++counted;
    }
    return counted == 0 ? QStringLiteral("—") : QString::number(mean, 'f', 1);
}

// Safe to call after any change of state, because each step compares or overwrites what is there
// and no step depends on what changed. The pills come first, then the progress text, the chart and
// finally the filtered games.
void TeamHistoryDialog::rebuild()
{
    // A click flips the button by itself, even on the pill of a choice that stays in force. Asking
    // each pill's state function here puts such a button back and switches off the one chosen
    // before.
    for (const Pill& p : pills) {
        const bool on = p.checked();
        if (p.button->isChecked() != on) {
            // Set from the state, not a click: no callback.
            const QSignalBlocker quiet(p.button);
            p.button->setChecked(on);
        }
        stylePill(p.button);
    }

    const Theme& t = currentTheme();
    // Without a total there is no "have of total" to show, so the label stays hidden even while
    // filling.
    const bool progress = filling && !matchKey.isEmpty() && total > 0;
    progressLabel->setText(progress ? QStringLiteral("技术数据补全中 %1/%2（第一次打开要等半分钟左右，之后会直接显示）")
                                          .arg(have)
                                          .arg(total)
                                    : QString());
    progressLabel->setVisible(progress);
    const QList<TechStat> stats = chartStats();
    // Comparing the kinds is enough to notice a new selection, since the entries all come from the
    // same catalogue.
    auto kindsOf = [](const QList<TechStat>& list) {
        QList<int> out;
        for (const TechStat& s : list)
            out.append(s.kind);
        return out;
    };
    // The chart keeps shared copies: unchanged data shares its containers.
    if (!chart->games.isSharedWith(games) || !chart->techs.isSharedWith(techs) || chart->teamId != teamId
        || kindsOf(chart->stats) != kindsOf(stats))
        chart->setData(games, teamId, techs, stats);
    restyle(chart->parentWidget(), frameSheet(t, 12));
    restyle(hintLabel, colourSheet(t.accent));

    // One filtered list feeds both cards and table, so they describe the same games.
    const QList<TeamGame> shown = filteredGames();
    showSummary(shown);
    showTable(shown);
}

QPushButton* TeamHistoryDialog::pill(const QString& text, std::function<bool()> checked,
                                     std::function<void(bool)> onToggle)
{
    QPushButton* button = pillButton(text, checked(), std::move(onToggle));
    // Registered together with its state function, so that rebuild() can correct the button later.
    // A button made with pillButton alone would not follow the state.
    pills.append({button, std::move(checked)});
    return button;
}

QLayout* TeamHistoryDialog::filterRow()
{
    auto* filters = new QHBoxLayout;
    filters->setSpacing(6);
    const QStringList venues = {QStringLiteral("全部"), QStringLiteral("主场"), QStringLiteral("客场")};
    // The position in the list is the value filteredGames() tests: 1 keeps home games, 2 away
    // games and 0 both.
    for (int i = 0; i < venues.size(); ++i) {
        filters->addWidget(pill(
            venues.at(i), [this, i] { return filter == i; },
            [this, i](bool) {
                filter = i;
                rebuild();
            }));
    }
    filters->addWidget(pill(
        QStringLiteral("同联赛"), [this] { return sameLeague; },
        [this](bool on) {
            sameLeague = on;
            rebuild();
        }));
    filters->addStretch(1);
    // These three exclude each other through the shared count, in the same way as the venue pills.
    for (const int n : {10, 20, 30}) {
        filters->addWidget(pill(
            QStringLiteral("近%1场").arg(n), [this, n] { return count == n; },
            [this, n](bool) {
                count = n;
                rebuild();
            }));
    }
    return filters;
}

QList<TechStat> TeamHistoryDialog::chartStats() const
{
    QList<TechStat> out;
    // Walks the catalogue and not the selected set, which has no order of its own, so the chart
    // gets its indicators in pill order.
    for (const TechStat& s : techStatCatalogue()) {
        if (selectedKinds.contains(s.kind))
            out.append(s);
    }
    return out;
}

QWidget* TeamHistoryDialog::chartBox()
{
    const Theme& t = currentTheme();
    auto* box = new QFrame;
    box->setStyleSheet(frameSheet(t, 12));
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(12, 8, 12, 8);

    auto* header = new QHBoxLayout;
    header->addWidget(makeLabel(QStringLiteral("技术指标走势（综合）"), 12.5, true));
    progressLabel = makeLabel(QString(), 10.5, false);
    progressLabel->hide();
    header->addWidget(progressLabel);
    header->addStretch(1);
    layout->addLayout(header);

    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    for (const TechStat& s : techStatCatalogue()) {
        const int kind = s.kind;
        row->addWidget(pill(
            s.name, [this, kind] { return selectedKinds.contains(kind); }, [this, kind](bool) { toggleKind(kind); }));
    }
    row->addStretch(1);
    hintLabel = makeLabel(QStringLiteral("综合（点一个指标=单项）"), 10.5, false);
    hintLabel->setStyleSheet(colourSheet(t.accent));
    row->addWidget(hintLabel);
    layout->addLayout(row);

    // The layout makes the box the chart's parent, which rebuild() relies on when it styles the
    // frame through parentWidget().
    chart = new TechChart;
    chart->setData(games, teamId, techs, chartStats());
    layout->addWidget(chart);
    return box;
}

void TeamHistoryDialog::toggleKind(int kind)
{
    // The last selected indicator stays selected.
    if (selectedKinds.contains(kind) && selectedKinds.size() > 1)
        selectedKinds.remove(kind);
    else
        selectedKinds.insert(kind);
    // Also needed when the selection did not change: the click has already unchecked the last
    // pill, and this checks it again.
    rebuild();
}

QWidget* TeamHistoryDialog::summaryBox()
{
    auto* box = new QWidget;
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    // showSummary() addresses the cards by position, 0 to 5, so it needs all six.
    for (int i = 0; i < 6; ++i) {
        auto* frame = new QFrame;
        auto* lines = new QVBoxLayout(frame);
        lines->setContentsMargins(10, 6, 10, 6);
        lines->setSpacing(3);
        // The small label starts as null; setCard() creates it once there is a text for it.
        Card card{makeLabel(QString(), 10.5, false), makeLabel(QString(), 14.5, true), nullptr};
        lines->addWidget(card.title);
        lines->addWidget(card.value);
        lines->addStretch(0);
        cards.append(card);
        layout->addWidget(frame, 2);
    }
    return box;
}

void TeamHistoryDialog::showSummary(const QList<TeamGame>& shown)
{
    const Tally t = tally(shown);
    // The win rate is over all games, draws included: 5 wins, 3 draws and 2 losses give 50%. With
    // no games the small text is empty, which removes its label and avoids a division by zero.
    setCard(cards[0], QStringLiteral("%1场战绩").arg(t.games),
            QStringLiteral("%1胜%2平%3负").arg(t.won).arg(t.drawn).arg(t.lost),
            t.games == 0 ? QString() : QStringLiteral("胜率 %1%").arg(percentOf(t.won, t.games)));
    setCard(cards[1], QStringLiteral("盘路"), rateText(QStringLiteral("赢盘率"), t.covered, t.uncovered),
            QStringLiteral("赢%1 走%2").arg(t.covered).arg(t.pushed));
    setCard(cards[2], QStringLiteral("大球"), rateText(QStringLiteral("大球率"), t.over, t.under),
            QStringLiteral("大%1").arg(t.over));
    // The numbers are indicator kinds from the catalogue: shots, shots on target and corners, for
    // the cards 3 to 5.
    const QList<std::pair<QString, int>> averages = {
        {QStringLiteral("射门 场均"), 4}, {QStringLiteral("射正 场均"), 5}, {QStringLiteral("角球 场均"), 0}};
    for (int i = 0; i < averages.size(); ++i) {
        const auto& [title, kind] = averages.at(i);
        setCard(cards[3 + i], title, averageText(shown, kind, false),
                QStringLiteral("最近3场 %1").arg(averageText(shown, kind, true)));
    }
}

void TeamHistoryDialog::setCard(Card& card, const QString& title, const QString& value, const QString& small)
{
    const Theme& t = currentTheme();
    restyle(card.title->parentWidget(), frameSheet(t, 10));
    restyle(card.title, colourSheet(t.textMuted));
    card.title->setText(title);
    card.value->setText(value);
    // A card without a small line has no label for it at all.
    if (small.isEmpty() && card.small) {
        // Deleting the label also takes it out of the layout; the pointer must be reset, as the
        // next call tests it.
        delete card.small;
        card.small = nullptr;
    } else if (!small.isEmpty() && !card.small) {
        card.small = makeLabel(small, 10, true);
        // Position 2 is below title and value and above the stretch. The cast holds because
        // summaryBox() gives each frame a QVBoxLayout.
        static_cast<QVBoxLayout*>(card.title->parentWidget()->layout())->insertWidget(2, card.small);
    }
    if (card.small) {
        restyle(card.small, colourSheet(t.textSecondary));
        card.small->setText(small);
    }
}

QTableWidget* TeamHistoryDialog::historyTable()
{
    // The order must match the put() calls in showTable(), which fill the columns from left to
    // right.
    const QStringList headers = {
        QStringLiteral("时间"), QStringLiteral("赛事"), QStringLiteral("主队"), QStringLiteral("比分(半场)"),
        QStringLiteral("客队"), QStringLiteral("胜负"), QStringLiteral("盘口"), QStringLiteral("盘路"),
        QStringLiteral("大小"), QStringLiteral("射门/射正"), QStringLiteral("角球"), QStringLiteral("控球"),
        QStringLiteral("详情")};
    auto* view = new QTableWidget(0, int(headers.size()));
    view->setHorizontalHeaderLabels(headers);
    view->verticalHeader()->hide();
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    connect(view, &QTableWidget::cellClicked, this, [this](int row, int) {
        // A click in any column opens the details. The row is an index into shownGames, which
        // showTable() replaces together with the rows.
        if (row < 0 || row >= shownGames.size())
            return;
        auto* detail = new TechDetailDialog(getter, shownGames.at(row), this);
        detail->show();
    });
    return view;
}

void TeamHistoryDialog::showTable(const QList<TeamGame>& shown)
{
    const Theme& t = currentTheme();
    shownGames = shown;
    // Compared before the row count is set, because removed rows leave no changed cell behind for
    // setCell() to report.
    bool changed = table->rowCount() != shown.size();
    table->setRowCount(int(shown.size()));
    for (int row = 0; row < shown.size(); ++row) {
        const TeamGame& g = shown.at(row);
        // One missing half-time number is enough for a dash, as in "2-1(—)".
        const QString half = g.hth < 0 || g.hta < 0 ? QStringLiteral("—") : QStringLiteral("%1-%2").arg(g.hth).arg(g.hta);
        const double shots = teamTechValue(techs, g, teamId, 4);
        const double onTarget = teamTechValue(techs, g, teamId, 5);
        const double possession = teamTechValue(techs, g, teamId, 11);
        // Corners come from the game itself, not from the statistics, so they can show before
        // those arrive. An id that is not the home side's reads the away number, as in
        // teamTechValue().
        const int corners = teamId == g.hid ? g.ch : g.ca;
        int column = 0;
        auto put = [&](const QString& text, const std::optional<QColor>& colour = std::nullopt) {
            // setCell() stands left of the || on purpose: the other way round, the first change
            // would short-circuit the rest and leave the later cells with old content.
            changed = setCell(table, row, column++, text, colour) || changed;
        };
        put(shortDate(g.d));
        put(g.lg);
        put(g.home);
        put(QStringLiteral("%1-%2(%3)").arg(g.hg).arg(g.ag).arg(half));
        put(g.away);
        put(matchResultText(g.res), outcomeColour(matchOutcome(g.res), t, t.textSecondary));
        put(g.hh ? handicapName(g.hcp) : QStringLiteral("—"));
        // The text needs its own test of hh, since handicapResultText() sees the code alone;
        // handicapOutcome() makes that test itself.
        put(g.hh ? handicapResultText(g.pan) : QStringLiteral("—"), outcomeColour(handicapOutcome(g), t));
        put(ouResultText(g.ou), outcomeColour(lineOutcome(g.ou), t));
        // Without shots the whole cell is a dash; with shots but no number on target it reads like
        // "12/-".
        put(std::isnan(shots) ? QStringLiteral("—")
                              : QStringLiteral("%1/%2").arg(wholeText(shots), std::isnan(onTarget) ? QStringLiteral("-")
                                                                                                  : wholeText(onTarget)));
        put(corners < 0 ? QStringLiteral("—") : QString::number(corners));
        put(std::isnan(possession) ? QStringLiteral("—") : wholeText(possession) + QLatin1Char('%'));
        put(QStringLiteral("详情 ▸"), t.bestText);
    }
    // Fitting the columns measures their contents, so it is left out when a rebuild changed no
    // cell.
    if (changed)
        table->resizeColumnsToContents();
}

} // namespace lumo
