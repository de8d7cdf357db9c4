#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace lumo {

class MarketStore;
class Session;
class SimResearchHost;

namespace research {
class Researcher;
}
namespace sim {
class SimEngine;
}

// The research engine of one login and what the window gives it: its host
// over the simulation, the server key that unlocks its folder, the server's
// match results, and status-line texts. GUI thread only; nothing here waits
// for the network.
class ResearchWiring : public QObject
{
    Q_OBJECT
public:
    using SessionGetter = std::function<Session*()>;
    using StatusSink = std::function<void(const QString& text, int ms)>;

    ResearchWiring(SessionGetter session, StatusSink status, QObject* parent = nullptr);
    // Closing the program: pending samples are written and a run is stopped.
    ~ResearchWiring() override;

    // Creates the engine over the simulation and the store in `dir`, unless
    // one exists, and asks the server for the key of its folder.
    void attach(sim::SimEngine* engine, MarketStore* store, const QString& dir);
    // Logout: pending samples are written, a run stops, and the engine goes
    // in a later turn of the event loop; replies still on their way then
    // reach nothing.
    void detach();
    // The engine's per-second pass, when there is one.
    void tick(qint64 nowMs);

    research::Researcher* researcher() const;

    // How long a result request may take before the engine hears "no answer"
    // (tests shorten it). A later reply is dropped.
    int settleWaitMs = 15000;
    // After the engine's key answer, whatever it was (may be empty).
    std::function<void()> onKeyAnswered;

private:
    struct Engine;
    void requestKey();
    void fetchResults(const QJsonArray& items, std::function<void(const QJsonObject&)> reply);

    SessionGetter m_session;
    StatusSink m_status;
    std::unique_ptr<Engine> m_engine;
    // Counts engines: a key reply for an engine that went is dropped.
    quint64 m_serial = 0;
};

} // namespace lumo
