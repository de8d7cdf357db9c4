/*
 * Builds two windows about recorded bets: a card with the indicators and bookmaker prices stored
 * with one bet, and a table of a group of bets under a line of totals. openBetCard takes both
 * parts out of the bet's snapshot and hands them to showBetCard, which fills its labels at once
 * and does not need the record afterwards. A double click in the group table leads to the same
 * card. Both functions return while their window is still open, and the window deletes itself on
 * close, so a caller must not keep the returned pointer beyond that.
 */
#include "ui/sim/betcard.h"

#include "market/markettexts.h"
#include "ui/sim/bettablemodel.h"
#include "ui/sim/bettexts.h"
#include "ui/sim/simpage.h"

#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTableView>
#include <QVBoxLayout>

namespace lumo {

namespace {

// Feed texts (names, bookmakers) never become markup.
QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    return l;
}

QLabel* boldLabel(const QString& text, QWidget* parent)
{
    QLabel* l = plainLabel(text, parent);
    QFont f = l->font();
    f.setWeight(QFont::Bold);
    l->setFont(f);
    return l;
}

QString bookLine(const QString& book, const QJsonObject& entry)
{
    // Each price is shown less 1, as the gain per unit staked: 1.95 appears as 0.95. Several
    // prices are joined with slashes in their stored order, and an entry without prices leaves
    // that part empty.
    QStringList prices;
    for (const QJsonValue& p : entry.value(QLatin1String("p")).toArray())
        prices.append(QString::number(p.toDouble() - 1, 'f', 2));
    return QStringLiteral("%1   %2   %3").arg(book, lineText(entry.value(QLatin1String("l")).toDouble()),
                                             prices.join(QStringLiteral(" / ")));
}

} // namespace

QDialog* showBetCard(QWidget* parent, const QString& title, const QJsonObject& ind, const QJsonObject& books)
{
    auto* d = new QDialog(parent);
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->setWindowTitle(QStringLiteral("出单时的全部指标"));
    d->resize(700, 560);
    // The style sheet below selects by this name. That keeps the border and rounded corners on the
    // dialog itself; a rule without the name could reach widgets inside it.
    d->setObjectName(QStringLiteral("betCard"));
    d->setStyleSheet(QStringLiteral(
        "QDialog#betCard{background:palette(Window);border:1px solid palette(Mid);border-radius:10px;}"));
    auto* layout = new QVBoxLayout(d);
    layout->setContentsMargins(22, 16, 22, 14);

    QLabel* head = plainLabel(title, d);
    head->setObjectName(QStringLiteral("betCardTitle"));
    QFont f = head->font();
    f.setPointSizeF(f.pointSizeF() + 2.5);
    f.setWeight(QFont::Bold);
    head->setFont(f);
    head->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(head);
    layout->addWidget(boldLabel(QStringLiteral("出单时的全部指标"), d));

    auto* scroll = new QScrollArea(d);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* grid = new QWidget(scroll);
    grid->setObjectName(QStringLiteral("betCardIndicators"));
    auto* g = new QGridLayout(grid);
    g->setContentsMargins(0, 4, 0, 4);
    g->setHorizontalSpacing(18);
    g->setVerticalSpacing(3);
    // The entries fill three columns row by row: entry 7, counted from 0, lands in row 2, column
    // 1. Those without a value stay in their place in a paler colour, so the layout does not shift
    // from bet to bet.
    const QList<IndicatorEntry> entries = indicatorEntries(ind);
    for (int k = 0; k < entries.size(); ++k) {
        QLabel* l = plainLabel(QStringLiteral("%1: %2").arg(entries.at(k).label, entries.at(k).text), grid);
        l->setMinimumWidth(200);
        if (!entries.at(k).has)
            l->setStyleSheet(QStringLiteral("color:palette(PlaceholderText);"));
        g->addWidget(l, k / 3, k % 3);
    }
    for (int c = 0; c < 3; ++c)
        g->setColumnStretch(c, 1);
    // An empty row past the last entry takes the spare height and keeps the others packed at the
    // top. Seven entries use rows 0 to 2 and the stretch goes to row 3.
    g->setRowStretch(int(entries.size()) / 3 + 1, 1);
    scroll->setWidget(grid);
    layout->addWidget(scroll, 1);

    // A bet without stored prices gets no heading and no empty box. Otherwise the books appear in
    // key order, as a JSON object keeps its keys sorted, within a limited height so that the
    // indicators keep most of the card.
    if (!books.isEmpty()) {
        layout->addWidget(boldLabel(QStringLiteral("当时各公司盘口赔率"), d));
        auto* bookScroll = new QScrollArea(d);
        bookScroll->setWidgetResizable(true);
        bookScroll->setFrameShape(QFrame::NoFrame);
        bookScroll->setMaximumHeight(150);
        auto* list = new QWidget(bookScroll);
        list->setObjectName(QStringLiteral("betCardBooks"));
        auto* v = new QVBoxLayout(list);
        v->setContentsMargins(0, 2, 0, 2);
        v->setSpacing(1);
        for (auto it = books.constBegin(); it != books.constEnd(); ++it)
            v->addWidget(plainLabel(bookLine(it.key(), it.value().toObject()), list));
        v->addStretch();
        bookScroll->setWidget(list);
        layout->addWidget(bookScroll);
    }

    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    auto* close = new QPushButton(QStringLiteral("关闭"), d);
    QObject::connect(close, &QPushButton::clicked, d, &QDialog::reject);
    bottom->addWidget(close);
    layout->addLayout(bottom);
    d->setWindowModality(Qt::WindowModal);
    d->open();
    return d;
}

// A snapshot that lacks either part gives an empty object here. For the books this simply leaves
// out the section.
QDialog* openBetCard(QWidget* parent, const sim::BetRecord& bet)
{
    return showBetCard(parent, betTitle(bet), bet.snap.value(QLatin1String("ind")).toObject(),
                       bet.snap.value(QLatin1String("books")).toObject());
}

// The totals are worked out by index, so the list `all` names every bet once. The window gets its
// own copy of the rows through the model and does not depend on the caller's list after the
// return.
QDialog* showGroupBetsDialog(QWidget* parent, const QString& title, const QList<sim::BetRecord>& bets)
{
    QList<int> all;
    all.reserve(bets.size());
    for (int i = 0; i < bets.size(); ++i)
        all.append(i);
    const GroupTotals t = totalsOf(bets, all);

    auto* d = new QDialog(parent);
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->setWindowTitle(title);
    d->resize(1060, 560);
    auto* layout = new QVBoxLayout(d);
    layout->addWidget(plainLabel(
        QStringLiteral("%1　共 %2 张　赢 %3　输 %4　走 %5　胜率 %6　盈亏 %7　回报率 %8　（双击任意一行看该单出单时的全部 63 项指标）")
            .arg(title)
            .arg(t.count)
            .arg(t.wins)
            .arg(t.losses)
            .arg(t.pushes)
            .arg(winRateText(t), QString::number(t.profit, 'f', 2), returnText(t)),
        d));
    // Newest (last given) first.
    QList<int> rows;
    rows.reserve(bets.size());
    // Builds the display order as indexes and leaves the bets where they are: three bets give 2,
    // 1, 0. The signed counter matters, because an empty list starts at -1 and skips the loop.
    for (qsizetype i = bets.size() - 1; i >= 0; --i)
        rows.append(int(i));
    auto* model = new BetTableModel(BetTableModel::Layout::GroupDialog, d);
    model->setOwnedRows(bets, std::move(rows));
    QTableView* view = makeTableView(model, d);
    view->setObjectName(QStringLiteral("groupBetsTable"));
    // Sizing to contents reads every row: only the first screenfuls count.
    view->horizontalHeader()->setResizeContentsPrecision(200);
    view->resizeColumnsToContents();
    layout->addWidget(view, 1);
    // The clicked row is a position in the table, not an index into `bets`: row 0 holds the last
    // bet. The model is therefore asked for the record, and a null answer opens nothing.
    QObject::connect(view, &QTableView::doubleClicked, view, [view, model](const QModelIndex& i) {
        if (const sim::BetRecord* bet = model->betAt(i.row()))
            openBetCard(view, *bet);
    });
    // Shown without being modal, unlike the card, so the user can go on working in the main window
    // beside the table.
    d->show();
    return d;
}

} // namespace lumo
