// The simulation's share of the main window: the engine and its settlement
// gateway made at the first login, the one-second timer with the periodic
// save, and the saves at logout and at exit.

#include "ui/main/mainwindow.h"

#include "market/clock.h"
#include "market/datafiles.h"
#include "market/profilescope.h"
#include "net/appcontroller.h"
#include "radar/notifier.h"
#include "sim/settlementgateway.h"
#include "sim/simengine.h"
#include "ui/main/researchwiring.h"
#include "ui/sim/bettexts.h"
#include "ui/sim/simpage.h"

#include <QAbstractButton>
#include <QStatusBar>

namespace lumo {

namespace {

constexpr int kSimIntervalMs = 1000;
constexpr int kSaveEveryTicks = 30;

} // namespace

void MainWindow::showTimedStatus(const QString& text, int ms)
{
    m_timedStatusUntil = nowMs() + ms;
    statusBar()->showMessage(text, ms);
}

void MainWindow::setupSim()
{
    ProfileScope scope("setupSim");
    if (m_simEngine) {
        m_simEngine->active = true;
        m_simTimer->start(kSimIntervalMs);
        // Still loading: the gateway and research start when the files are in.
        if (m_settleGateway) {
            startSimGateway();
            attachResearcher();
        }
        return;
    }
    m_simEngine = std::make_unique<sim::SimEngine>(m_controller->store, dataDir());
    m_simEngine->active = true;
    m_simEngine->onBetPlaced = [this](const sim::BetRecord& bet) { pushBet(bet); };
    m_simTimer = new QTimer(this);
    m_simTimer->setObjectName(QStringLiteral("simTimer"));
    connect(m_simTimer, &QTimer::timeout, this, [this] { simTick(nowMs()); });
    m_simTimer->start(kSimIntervalMs);
    if (!m_radarToolButtons.isEmpty())
        m_radarToolButtons.constFirst()->setEnabled(true);

    // At 100 000 bets the files take seconds to read: the pool reads them,
    // and the timer's passes wait until they are in.
    m_simEngine->loadInBackground([this](bool ok, const QString& reason) {
        if (!ok)
            showTimedStatus(QStringLiteral("策略数据载入告警：%1").arg(reason), 6000);
        m_simEngine->runMigrations();
        m_settleGateway = new sim::SettlementGateway(sessionGetter(), m_simEngine.get(), this);
        connect(m_settleGateway, &sim::SettlementGateway::done, this, [this](int settled, const QString& err) {
            if (settled > 0)
                showTimedStatus(QStringLiteral("策略结算：%1 张已结").arg(settled), 5000);
            if (!err.isEmpty())
                showTimedStatus(QStringLiteral("结算请求：%1").arg(err), 5000);
            refreshSimWindow();
        });
        connect(m_settleGateway, &sim::SettlementGateway::note, this, [this](const QString& text) {
            showTimedStatus(text, 8000);
            refreshSimWindow();
        });
        connect(m_settleGateway, &sim::SettlementGateway::jcMarksSynced, this, [this] { refreshSimWindow(); });
        // A window opened while the files were read shows them now.
        refreshSimWindow();
        // A logout while loading: the next login starts it.
        if (m_loggedIn) {
            startSimGateway();
            attachResearcher();
        }
    });
}

void MainWindow::startSimGateway()
{
    m_settleGateway->start();
    if (!std::exchange(m_marksAsked, true))
        m_settleGateway->syncJc(QString());
}

void MainWindow::simTick(qint64 nowMs)
{
    if (!m_simEngine || m_simEngine->loadRunning())
        return;
    m_simEngine->tick(nowMs);
    if (!m_simEngine->lastNotice.isEmpty())
        showTimedStatus(std::exchange(m_simEngine->lastNotice, QString()), 8000);
    if (m_settleGateway)
        m_settleGateway->tick(nowMs);
    if (m_research)
        m_research->tick(nowMs);
    if (++m_simTicks % kSaveEveryTicks == 0) {
        m_simEngine->saveInBackground();
        refreshSimWindow();
    }
}

void MainWindow::refreshSimWindow()
{
    if (m_simWindow && m_simWindow->isVisible())
        m_simWindow->refreshAll();
}

void MainWindow::pushBet(const sim::BetRecord& bet)
{
    const auto plan = std::find_if(m_simEngine->plans.cbegin(), m_simEngine->plans.cend(),
                                   [&bet](const plan::Plan& p) { return p.id == bet.plan; });
    if (plan == m_simEngine->plans.cend() || !plan->notify || !m_notifier || !m_notifier->cfg.ready())
        return;
    const QPointer<MainWindow> self(this);
    m_notifier->post(betPushTitle(bet), betPushText(bet), [self](const QString& error) {
        if (self && !error.isEmpty())
            self->showTimedStatus(QStringLiteral("推送失败：%1").arg(error), 6000);
    });
}

void MainWindow::stopSim()
{
    m_timedStatusUntil = 0;
    if (!m_simEngine)
        return;
    m_simTimer->stop();
    m_simEngine->active = false;
    // Replies of this login's requests change nothing any more.
    if (m_settleGateway)
        m_settleGateway->stop();
    // The research page goes before the engine it reads.
    if (m_simWindow)
        m_simWindow->setResearcher(nullptr);
    if (m_research)
        m_research->detach();
    m_simEngine->saveInBackground();
}

void MainWindow::saveSimBeforeExit()
{
    // The window is closing: the final save runs here, whole, so that no
    // bet of the last seconds is lost.
    if (m_simEngine && !m_simEngine->loadRunning())
        m_simEngine->save();
    if (m_simWindow)
        m_simWindow->setResearcher(nullptr);
    // Pending samples are written and a mining run stops.
    m_research.reset();
}

} // namespace lumo
