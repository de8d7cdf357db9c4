// The simulation window: construction, the single instance, the header,
// the full refresh, the research holder and closing.

#include "ui/sim/simpage.h"

#include "market/profilescope.h"
#include "sim/simengine.h"
#include "ui/sim/airesearchtab.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLayoutItem>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace lumo {

namespace {

// The guarded pointer turns null by itself when the window is destroyed, so open() then builds a
// new one instead of using a dead pointer.
QPointer<SimPage>& theWindow()
{
    static QPointer<SimPage> window;
    return window;
}

// Serves both as the tab's title and as the key by which setResearcher finds the tab again, so the
// two must stay the same string.
const QString researchTabText = QStringLiteral("智能研究");

void showResearchOff(QWidget* page, QVBoxLayout* holder)
{
    holder->addWidget(new QLabel(QStringLiteral("智能研究未启用（登录后自动开启）"), page));
    holder->addStretch();
}

} // namespace

// The table has no parent yet; placing it in a layout or giving it a parent settles who deletes
// it.
QTableWidget* makeTable(const QStringList& headers)
{
    auto* t = new QTableWidget(0, int(headers.size()));
    t->setHorizontalHeaderLabels(headers);
    t->verticalHeader()->hide();
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->horizontalHeader()->setStretchLastSection(false);
    t->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    return t;
}

void fitToolsSplitter(QWidget* area, QSplitter* splitter, bool anyToolOpen, int toolsHintHeight)
{
    if (!area || !splitter)
        return;
    if (anyToolOpen) {
        // The cap from the closed state has to go first, or the area could not grow to its share.
        // The splitter treats the sizes as proportions, so 360 to 420 holds at other window
        // heights too.
        area->setMaximumHeight(QWIDGETSIZE_MAX);
        splitter->setSizes({360, 420});
        return;
    }
    // A hint of 20 gives 36, a hint of 50 stays 50. The cap stops the area from growing past that,
    // and the huge second size hands the remaining height to the table.
    const int h = std::max(toolsHintHeight, 36);
    area->setMaximumHeight(h);
    splitter->setSizes({h, 999999});
}

// The engine must not be null and must outlive the window, which keeps a plain pointer to it. The
// tabs are built before the first refresh because refreshing fills their widgets.
SimPage::SimPage(sim::SimEngine* engine, QWidget* parent) : QWidget(parent), engine(engine)
{
    theWindow() = this;
    setWindowTitle(QStringLiteral("策略雷达（模拟）"));
    resize(1180, 680);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 6);
    header = new QLabel(this);
    header->setObjectName(QStringLiteral("simHeader"));
    // Notices from the research page land in this label as well; plain text keeps them from being
    // read as markup.
    header->setTextFormat(Qt::PlainText);
    layout->addWidget(header);
    tabs = new QTabWidget(this);
    layout->addWidget(tabs);
    tabs->addTab(buildPlansTab(), QStringLiteral("方案"));
    tabs->addTab(buildBetsTab(), QStringLiteral("出单"));
    tabs->addTab(buildStatsTab(), QStringLiteral("统计"));
    tabs->addTab(buildResearchTab(), researchTabText);

    const QPointer<SimPage> self(this);
    engine->onPlansChanged = [self](const QString& id) {
        if (!self)
            return;
        self->refreshAll();
        // An empty id means that no particular plan is to be selected, just the views brought up
        // to date.
        if (!id.isEmpty())
            self->selectPlan(id);
    };
    refreshAll();
}

SimPage::~SimPage()
{
    // The hook holds only a weak reference, but a window of an engine that
    // lives on leaves nothing behind.
    if (engine)
        engine->onPlansChanged = nullptr;
}

SimPage* SimPage::instance()
{
    return theWindow();
}

// When a window already exists it keeps the engine it was built with, and the argument goes
// unused.
SimPage* SimPage::open(sim::SimEngine* engine)
{
    if (SimPage* w = theWindow()) {
        if (!w->isVisible())
            w->show();
        w->raise();
        w->activateWindow();
        w->refreshAll();
        return w;
    }
    auto* w = new SimPage(engine);
    // A simulation window left open does not keep the application running once its other windows
    // are closed.
    w->setAttribute(Qt::WA_QuitOnClose, false);
    w->show();
    return w;
}

void SimPage::save()
{
    // A failed save keeps the data in memory; the next save writes them.
    engine->save();
}

void SimPage::refreshAll()
{
    ProfileScope scope("refreshAll");
    const auto running = std::count_if(engine->plans.cbegin(), engine->plans.cend(),
                                       [](const plan::Plan& p) { return p.enabled; });
    // This also replaces a research notice still standing in the header.
    header->setText(
        QStringLiteral("策略雷达（模拟）  运行中方案 %1 个  模拟单 %2 张").arg(running).arg(engine->bets.size()));
    refreshPlans();
    refreshBets();
    refreshStats();
}

QWidget* SimPage::buildResearchTab()
{
    auto* page = new QWidget;
    researchHolder = new QVBoxLayout(page);
    // setResearcher looks the layout up by this name.
    researchHolder->setObjectName(QStringLiteral("aiTabHolder"));
    showResearchOff(page, researchHolder);
    return page;
}

void SimPage::setResearcher(research::Researcher* researcher)
{
    int tab = -1;
    for (int i = 0; i < tabs->count(); ++i) {
        if (tabs->tabText(i) == researchTabText) {
            tab = i;
            break;
        }
    }
    QWidget* page = tab >= 0 ? tabs->widget(tab) : nullptr;
    auto* holder = page ? page->findChild<QVBoxLayout*>(QStringLiteral("aiTabHolder")) : nullptr;
    if (!holder)
        return;
    // takeAt hands over the layout item, and deleting that item does not delete its widget, so
    // both are released here. A stretch has no widget. Emptying the holder first means that
    // repeated calls never stack pages.
    while (QLayoutItem* item = holder->takeAt(0)) {
        if (QWidget* w = item->widget())
            w->deleteLater();
        delete item;
    }
    // Without an engine (logout) the tab says research is off again; a
    // page also watches its engine's lifetime on its own.
    if (!researcher) {
        showResearchOff(page, holder);
        return;
    }
    auto* research = new AiResearchTab(researcher, page);
    holder->addWidget(research);
    // The connection ends when the research page is deleted, so a replaced page no longer writes
    // to the header.
    connect(research, &AiResearchTab::notice, header, &QLabel::setText);
}

void SimPage::closeEvent(QCloseEvent* event)
{
    // Closing just hides the window, as it is not set to delete itself, so this is the point where
    // its state is saved.
    save();
    QWidget::closeEvent(event);
}

} // namespace lumo
