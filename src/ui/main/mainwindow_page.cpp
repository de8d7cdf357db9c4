// What the main page's controls do beyond writing a store field: themes,
// dialogs and their follow-ups, notices, and the grid's resize pass.
#include "ui/main/mainwindow.h"

#include "market/marketstore.h"
#include "market/options.h"
#include "net/appcontroller.h"
#include "ui/common/theme.h"
#include "ui/main/accountdialog.h"
#include "ui/main/booksdialog.h"
#include "ui/main/gridlayout.h"
#include "ui/main/leaguepickdialog.h"
#include "ui/main/markettablemodel.h"
#include "ui/main/oddsgridview.h"
#include "ui/main/noticeboard.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QMenu>
#include <QPushButton>
#include <QResizeEvent>
#include <QSettings>
#include <QTableView>

#include <algorithm>

namespace lumo {

void MainWindow::viewChanged()
{
    m_controller->store->touchView();
    refreshGrid();
}

void MainWindow::selectTab(int index)
{
    if (tabOptions.isEmpty())
        return;
    MarketStore* store = m_controller->store;
    store->tab = tabOptions.at(std::max(0, std::min(index, int(tabOptions.size()) - 1))).key;
    store->touchView();
    // Also after a click on the checked button, which Qt would uncheck.
    syncTabButtons();
    refreshGrid();
}

void MainWindow::checkThemeMenu()
{
    // "auto" stays checked while it is configured, whatever it resolves to.
    const QString id = currentThemeId();
    for (QAction* action : m_themeMenu->actions())
        action->setChecked(action->data().toString() == id);
}

void MainWindow::applyTheme(const QString& id)
{
    setCurrentTheme(id);
    applyThemePalette();
    qApp->setStyleSheet(themeStyleSheet());
    QSettings().setValue(QStringLiteral("view/theme"), id);
    restyleThemed();
    updateStatusWidgets();
    if (m_gridModel)
        Q_EMIT m_gridModel->layoutChanged();
    if (m_gridView)
        m_gridView->viewport()->update();
}

void MainWindow::loadNotices()
{
    m_notices->loadNotices();
}

void MainWindow::showNoticeList()
{
    m_notices->showNoticeList(this);
}

void MainWindow::updateNoticeBar()
{
    m_notices->updateNoticeBar();
}

void MainWindow::openAccountInfo()
{
    AccountDialog dialog(m_controller->me, [this] { return m_controller->session; }, this);
    dialog.exec();
}

void MainWindow::openBookmakers()
{
    MarketStore* store = m_controller->store;
    BooksDialog dialog(store, this);
    if (dialog.exec() == QDialog::Accepted) {
        // The dialog switches the format to "mix" when a bookmaker's own
        // format was picked.
        selectItemWithData(m_oddsFormatBox, store->oddsFormat);
        refreshGrid();
    }
    saveSettings();
}

void MainWindow::openLeaguePicker()
{
    MarketStore* store = m_controller->store;
    LeaguePickDialog dialog(store, this);
    dialog.exec();
    // Whatever the outcome: the league list may have moved on meanwhile.
    m_leaguesButton->setText(LeaguePickDialog::summaryText(store->pickedLeagues, store->leagueList));
    refreshGrid();
    saveSettings();
}

void MainWindow::selectItemWithData(QComboBox* box, const QVariant& value)
{
    if (!box || box->count() == 0)
        return;
    box->setCurrentIndex(std::clamp(box->findData(value), 0, box->count() - 1));
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (m_gridView && watched == m_gridView->viewport()) {
        // The layout pass follows the width only. A change of height (a goal
        // card, the window's height) would clear and set every span again
        // and repaint the whole grid for the same layout.
        if (event->type() == QEvent::Resize) {
            const auto* resize = static_cast<QResizeEvent*>(event);
            if (resize->size().width() != resize->oldSize().width())
                applyGridLayout(m_gridView, m_gridModel, m_spanner, m_spanTimer);
        }
        onGridViewportEvent(event);
    }
    return QMainWindow::eventFilter(watched, event);
}

} // namespace lumo
