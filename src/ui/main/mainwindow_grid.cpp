// The odds grid's mouse and menu: the live card on hover, histories on
// clicks, copies on double clicks, the row menu, and jumps to a match.
#include "ui/main/mainwindow.h"

#include "market/marketstore.h"
#include "market/markettexts.h"
#include "net/appcontroller.h"
#include "ui/common/clipboard.h"
#include "ui/main/markettablemodel.h"
#include "ui/main/oddsgridview.h"
#include "ui/match/historydialog.h"
#include "ui/match/matchcardpopup.h"
#include "ui/match/teamhistorydialog.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QTableView>

namespace lumo {

namespace {

// How long the pointer has to rest in a league cell before the live card shows; onGridHover()
// starts the wait again on each move.
constexpr int kHoverMs = 120;
// The two column numbers are compared with QModelIndex::column(), so they must follow the model's
// column order. Bookmaker columns have no number here: the model's bookAt() tells them apart.
constexpr int kLeagueColumn = 1;
constexpr int kTeamsColumn = 3;

// "&" in a name from the feed is a literal, not a mnemonic.
QString menuText(QString text)
{
    // "A&B" becomes "A&&B", which a menu draws as "A&B"; a single "&" would vanish and underline
    // the B.
    return text.replace(QLatin1Char('&'), QLatin1String("&&"));
}

} // namespace

// The getter holds the controller weakly and not the window, so it may be kept and called after
// either is gone. It reads the session at each call: one getter gives null after a logout and the
// new session after the next login.
std::function<Session*()> MainWindow::sessionGetter() const
{
    return [controller = QPointer<AppController>(m_controller)]() -> Session* {
        return controller ? controller->session : nullptr;
    };
}

// Needs m_gridView to exist, and must run once: a second call would connect each handler twice,
// and one click would open two histories.
void MainWindow::connectGridInteractions()
{
    m_hoverTimer = new QTimer(this);
    m_hoverTimer->setSingleShot(true);
    m_hoverTimer->setInterval(kHoverMs);
    connect(m_hoverTimer, &QTimer::timeout, this, [this] { showHoverCard(m_hoverPos); });
    connect(m_gridView, &QWidget::customContextMenuRequested, this, &MainWindow::onTableMenu);
    connect(m_gridView, &QAbstractItemView::clicked, this, &MainWindow::onGridClicked);
    connect(m_gridView, &QAbstractItemView::doubleClicked, this, &MainWindow::onGridDoubleClicked);
}

// Fed by eventFilter() with the viewport's events before the viewport handles them. It only
// observes, nothing is consumed here. Positions are in viewport coordinates, which is what
// indexAt() expects.
void MainWindow::onGridViewportEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseMove:
        onGridHover(static_cast<QMouseEvent*>(event)->position().toPoint());
        break;
    case QEvent::MouseButtonDblClick:
        // Seen here before the view turns it into doubleClicked.
        m_doubleClickPos = static_cast<QMouseEvent*>(event)->position().toPoint();
        break;
    // Hide counts as leaving: the page switch at logout takes the grid away without the pointer
    // moving.
    case QEvent::Leave:
    case QEvent::Hide:
        hideHoverCard();
        break;
    default:
        break;
    }
}

// A match comes back only in the league column, on the "live" tab and with a live state in the
// store. Empty therefore means "no card here" to both callers.
QString MainWindow::hoverMatchAt(const QPoint& pos) const
{
    const QModelIndex index = m_gridView->indexAt(pos);
    if (!index.isValid() || index.column() != kLeagueColumn)
        return {};
    const QString match = m_gridModel->matchAt(index.row());
    const MarketStore* store = m_controller->store;
    if (match.isEmpty() || store->tab != QLatin1String("live") || !store->liveStates.contains(match))
        return {};
    return match;
}

void MainWindow::onGridHover(const QPoint& pos)
{
    const QString match = hoverMatchAt(pos);
    // Leaving the league column drops the card at once. Moving to another live match's league cell
    // leaves it up until the timer fires and showFor() replaces its content.
    if (match.isEmpty()) {
        hideHoverCard();
        return;
    }
    // A repeated event at the same spot must not put the card off. After hideHoverCard() has
    // cleared the match, the same spot starts the wait afresh.
    if (match == m_hoveredMatch && pos == m_hoverPos)
        return;
    m_hoverPos = pos;
    m_hoveredMatch = match;
    // start() on a running timer restarts it: with a move at 0 ms and another at 80 ms, the card
    // comes at 200 ms, not at 120.
    m_hoverTimer->start();
}

// Can run before the first card or the timer is made, hence the null checks. The timer is stopped
// as well, or a pending timeout would bring the card up after the pointer has left.
void MainWindow::hideHoverCard()
{
    if (m_hoverPopup)
        m_hoverPopup->hideCard();
    m_hoveredMatch.clear();
    if (m_hoverTimer)
        m_hoverTimer->stop();
}

void MainWindow::showHoverCard(const QPoint& pos)
{
    // Looked up again and not taken from m_hoveredMatch: during the wait the grid may have
    // refreshed or the tab changed, so another match or none may be under the position.
    const QString match = hoverMatchAt(pos);
    if (match.isEmpty()) {
        if (m_hoverPopup)
            m_hoverPopup->hideCard();
        return;
    }
    if (!m_hoverPopup)
        m_hoverPopup = new MatchCardPopup(this);
    const int row = m_gridView->indexAt(pos).row();
    const QPoint corner(m_gridView->columnViewportPosition(kLeagueColumn), m_gridView->rowViewportPosition(row));
    // The anchor is the league cell in screen coordinates, not the pointer. With the viewport's
    // origin at (300, 200) on screen, a cell at (40, 90) gives the corner (340, 290).
    const QRect anchor(m_gridView->viewport()->mapToGlobal(corner),
                       QSize(m_gridView->columnWidth(kLeagueColumn), m_gridView->rowHeight(row)));
    m_hoverPopup->showFor(match, m_controller->store, anchor);
}

void MainWindow::onGridClicked(const QModelIndex& index)
{
    if (!index.isValid() || !m_gridModel)
        return;
    const QString book = m_gridModel->bookAt(index.column());
    const QString match = m_gridModel->matchAt(index.row());
    // Outside the bookmaker columns bookAt() is empty and a single click does nothing. The row's
    // own market is passed on, which need not be the grid's.
    if (!book.isEmpty() && !match.isEmpty())
        openHistory(match, book, m_gridModel->marketKeyAt(index.row()));
}

// The column decides: the league cell copies the league, the teams cell copies one team, and a
// cell outside the bookmaker columns opens the match's history.
void MainWindow::onGridDoubleClicked(const QModelIndex& index)
{
    if (!index.isValid() || !m_gridModel)
        return;
    const int row = index.row();
    const QPoint global = m_gridView->viewport()->mapToGlobal(m_doubleClickPos);
    if (index.column() == kLeagueColumn) {
        copyToClipboard(m_gridModel->leagueAt(row), m_gridView, global);
        return;
    }
    const QString match = m_gridModel->matchAt(row);
    if (index.column() == kTeamsColumn) {
        const QRect cell = m_gridView->visualRect(index);
        // The upper half of the cell stands for the home team, the lower for the away team. With
        // top 100 and height 40 the middle is 120: y = 120 copies the home team, y = 121 the away
        // team.
        const bool lower = m_doubleClickPos.y() > cell.top() + cell.height() / 2;
        QString text = lower ? awayTeam(match) : homeTeam(match);
        // When no team name can be had from the match, the cell's displayed text is copied
        // instead.
        if (text.isEmpty())
            text = index.data(Qt::DisplayRole).toString();
        copyToClipboard(text, m_gridView, global);
        return;
    }
    const QString book = m_gridModel->bookAt(index.column());
    // On an odds cell the double click's first click has opened this
    // bookmaker's history already; a second dialog would only cover it.
    if (match.isEmpty() || !book.isEmpty())
        return;
    // No bookmaker is preselected, and the empty market makes openHistory() take the grid's.
    openHistory(match, QString(), QString());
}

void MainWindow::onTableMenu(const QPoint& pos)
{
    if (!m_gridModel)
        return;
    const QModelIndex index = m_gridView->indexAt(pos);
    const QString match = index.isValid() ? m_gridModel->matchAt(index.row()) : QString();
    // Past this check the index is valid, so its row and column can be used below.
    if (match.isEmpty())
        return;
    MarketStore* store = m_controller->store;
    // What the menu acts on is taken now: the grid may rebuild while it is open.
    const QString book = m_gridModel->bookAt(index.column());
    const QString rowMarket = m_gridModel->marketKeyAt(index.row());
    // value() gives a default entry for a match without metadata, so the league may be empty from
    // here on.
    const QString league = store->meta.value(match).league;

    // Shown with popup(), not exec(): the window's event loop never nests.
    auto* menu = new QMenu(this);
    // The window is the parent, so without this each menu opened would stay in memory until the
    // window goes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const bool followed = store->favourites.contains(match);
    // The actions run after this function has returned, so they capture copies. Capturing followed
    // makes the action do what its label said, even if the favourites changed while the menu was
    // open.
    menu->addAction(followed ? QStringLiteral("取消关注") : QStringLiteral("关注本场"), this, [this, match, followed] {
        MarketStore* s = m_controller->store;
        if (followed)
            s->favourites.remove(match);
        else
            s->favourites.insert(match);
        viewChanged();
    });
    menu->addAction(QStringLiteral("复制比赛名"), this, [this, match] {
        QGuiApplication::clipboard()->setText(match, QClipboard::Clipboard);
        viewChanged();
    });
    menu->addSeparator();
    if (index.column() == kTeamsColumn) {
        const TeamsInfo teams = m_gridModel->teamsAt(index.row());
        menu->addAction(QStringLiteral("历史赛程：%1（主队）").arg(menuText(teams.home)), this,
                        [this, match] { openTeamHistory(match, false); });
        menu->addAction(QStringLiteral("历史赛程：%1（客队）").arg(menuText(teams.away)), this,
                        [this, match] { openTeamHistory(match, true); });
        menu->addSeparator();
    }
    menu->addAction(QStringLiteral("赔率走势图"), this,
                    [this, match, book, rowMarket] { openHistory(match, book, rowMarket); });
    menu->addSeparator();
    menu->addAction(QStringLiteral("隐藏联赛：%1").arg(menuText(league)), this, [this, league] {
        // A match without metadata has no league name, and an empty one must not get into the
        // hidden set.
        if (!league.isEmpty())
            m_controller->store->hiddenLeagues.insert(league);
        viewChanged();
    });
    menu->addAction(QStringLiteral("隐藏本场"), this, [this, match] {
        m_controller->store->hiddenMatches.insert(match);
        viewChanged();
    });
    menu->popup(m_gridView->viewport()->mapToGlobal(pos));
}

void MainWindow::jumpToMatch(const QString& match, const QString&, const QString&)
{
    if (!m_gridModel)
        return;
    // A match can take several rows; the scan stops at the first.
    for (int row = 0; row < m_gridModel->rowCount(); ++row) {
        if (m_gridModel->matchAt(row) == match) {
            // Centred with its whole block, which needs its span.
            m_spanner.reveal(m_gridView, m_gridModel, row);
            m_gridView->selectRow(row);
            m_gridView->scrollTo(m_gridModel->index(row, 0), QAbstractItemView::PositionAtCenter);
            return;
        }
    }
}

void MainWindow::openHistory(const QString& match, const QString& book, const QString& marketKey)
{
    MarketStore* store = m_controller->store;
    const QString market = marketKey.isEmpty() ? store->marketKey : marketKey;
    // The dialog is modeless and the session can change while it is open, so it gets the getter
    // and not a session pointer.
    auto* dialog = new HistoryDialog(sessionGetter(), store, match, market, book, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
}

// The side reaches the dialog as a letter: away = false gives "h", true gives "a".
void MainWindow::openTeamHistory(const QString& match, bool away)
{
    auto* dialog = new TeamHistoryDialog(sessionGetter(), m_controller->store, match, away ? QStringLiteral("a")
                                                                                            : QStringLiteral("h"),
                                         this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
}

} // namespace lumo
