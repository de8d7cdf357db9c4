// The main window's share of the radar: the hub and the notifier made at the
// first login, the radar timer, the hooks the hub calls, and the push
// settings dialog.

#include "ui/main/mainwindow.h"

#include "market/clock.h"
#include "market/datafiles.h"
#include "market/profilescope.h"
#include "net/appcontroller.h"
#include "radar/notifier.h"
#include "radar/radarhistorystore.h"
#include "radar/radarhub.h"
#include "ui/main/alertsound.h"
#include "ui/main/notifydialog.h"
#include "ui/radar/radarwindow.h"

#include <QDateTime>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>

namespace lumo {

void MainWindow::setupRadar()
{
    ProfileScope scope("setupRadar");
    if (m_radarHub) {
        m_radarTimer->start();
        return;
    }
    MarketStore* store = m_controller->store;
    m_radarHub = new RadarHub(store, dataDir(), this);
    m_radarHub->load();
    m_notifier = std::make_shared<notify::Notifier>(sessionGetter());
    m_notifier->cfg = notify::loadCfg();

    const std::weak_ptr<notify::Notifier> notifier = m_notifier;
    m_radarHub->soundSink = [](const QString& id) { playAlertSound(id); };
    m_radarHub->dashHook = [this, notifier, store](const radarrec::DashHit& hit) {
        if (const auto n = notifier.lock(); n && n->cfg.ready())
            n->sendDash(hit, store);
        statusBar()->showMessage(QStringLiteral("打水出单：%1").arg(hit.m), 8000);
    };
    // Returns at once: the hub keeps the reply's error when it comes (a
    // reply later than the notifier's limit counts as a failure).
    m_radarHub->pushHook = [this, notifier](const QString& title, const QString& text, RadarHub::PushDone done) {
        const auto n = notifier.lock();
        if (n && n->cfg.ready())
            n->post(title, text, std::move(done));
        else
            done({});
        statusBar()->showMessage(QStringLiteral("%1：%2").arg(title, text), 8000);
    };

    m_radarTimer = new QTimer(this);
    m_radarTimer->setObjectName(QStringLiteral("radarTimer"));
    m_radarTimer->setInterval(1000);
    connect(m_radarTimer, &QTimer::timeout, this, &MainWindow::radarTick);
    m_radarTimer->start();
    connect(m_pushButton, &QPushButton::clicked, this, &MainWindow::openNotifySettings);
    // The radar kinds' buttons; the simulation's follows its engine.
    for (QAbstractButton* button : std::as_const(m_radarToolButtons))
        if (button->property("radarTool").toString() != QLatin1String("sim"))
            button->setEnabled(true);
}

void MainWindow::radarTick()
{
    m_radarHub->tick(QDateTime::currentMSecsSinceEpoch());
    m_radarHub->tickDash();
    const QString error = m_radarHub->pushError();
    if (!error.isEmpty()) {
        statusBar()->showMessage(QStringLiteral("推送失败：%1").arg(error), 6000);
        m_radarHub->clearPushError();
    }
}

void MainWindow::stopRadar()
{
    if (!m_radarHub)
        return;
    m_radarTimer->stop();
    // What the last ticks found reaches the history files now.
    if (RadarHistoryStore* history = m_radarHub->historyStore())
        history->flush(nowMs());
}

RadarHub* MainWindow::radarHub() const
{
    return m_radarHub;
}

notify::Notifier* MainWindow::notifier() const
{
    return m_notifier.get();
}

void MainWindow::openNotifySettings()
{
    if (!m_notifier)
        return;
    // Window-modal without a nested event loop: saving happens on accept.
    auto* dialog = new NotifyDialog(m_notifier.get(), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, dialog] {
        const notify::Cfg cfg = dialog->collect();
        m_notifier->cfg = cfg;
        QString error;
        if (!notify::saveCfg(cfg, error))
            showNotice(this, QMessageBox::Warning, QStringLiteral("推送设置"), error);
    });
    dialog->open();
}

void MainWindow::openRadarTool(const QString& kind)
{
    ProfileScope scope("openRadarTool");
    if (kind == QLatin1String("sim")) {
        if (!m_simEngine)
            return;
        m_simWindow = SimPage::open(m_simEngine.get());
        if (research::Researcher* r = researcher())
            m_simWindow->setResearcher(r);
        return;
    }
    if (!m_radarHub)
        return;
    RadarWindow* window = RadarWindow::openFor(kind, m_radarHub, nullptr);
    // Opening again must not jump twice per click.
    disconnect(window, &RadarWindow::jumpTo, this, nullptr);
    connect(window, &RadarWindow::jumpTo, this, &MainWindow::jumpToMatch);
}

} // namespace lumo
