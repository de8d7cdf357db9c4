// The research engine's share of the main window: an engine of its own for
// each login over the simulation, driven by the simulation's timer.

#include "ui/main/mainwindow.h"

#include "market/datafiles.h"
#include "net/appcontroller.h"
#include "ui/main/researchwiring.h"
#include "ui/sim/simpage.h"

namespace lumo {

void MainWindow::attachResearcher()
{
    if (!m_simEngine)
        return;
    if (!m_research) {
        m_research = std::make_unique<ResearchWiring>(
            sessionGetter(), [this](const QString& text, int ms) { showTimedStatus(text, ms); });
        // The research page shows the unlocked state.
        m_research->onKeyAnswered = [this] {
            if (m_simWindow && researcher())
                m_simWindow->setResearcher(researcher());
        };
    }
    m_research->attach(m_simEngine.get(), m_controller->store, dataDir() + QStringLiteral("/ai"));
    if (m_simWindow && researcher())
        m_simWindow->setResearcher(researcher());
}

research::Researcher* MainWindow::researcher() const
{
    return m_research ? m_research->researcher() : nullptr;
}

} // namespace lumo
