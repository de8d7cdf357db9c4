#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace lumo {
class Session;
}

namespace lumo::sim {

class SimEngine;

// Settles the engine's pending bets through the odds server, at most one
// request at a time and one a minute, and fetches the server's lottery marks
// in a chain of dated requests. It holds no session: it asks the getter for
// the current one before each request. GUI thread only.
class SettlementGateway : public QObject
{
    Q_OBJECT
public:
    using SessionGetter = std::function<Session*()>;

    SettlementGateway(SessionGetter getter, SimEngine* engine, QObject* parent = nullptr);
    ~SettlementGateway() override;

    SessionGetter sessionGetter;
    SimEngine* engine = nullptr; // not owned
    qint64 lastAskMs = 0;
    bool settleBusy = false;
    bool jcBusy = false;
    qint64 serverTimeMs = 0;
    int jcRequests = 0; // lottery requests since the last chain ended
    // The wall clock (tests replace it).
    std::function<qint64()> clock;

    // At every login: the offline rule (or the revival of older voids), then
    // a settle request.
    void start();
    // Every second: a settle request once a minute.
    void tick(qint64 now);
    // Lottery marks from `from` ("yyyy-MM-dd"; empty: the day after the
    // stored date, or 14 days ago).
    void syncJc(const QString& from);
    // At logout: replies of requests sent so far change nothing any more.
    void stop();

Q_SIGNALS:
    void done(int settled, QString err);
    void note(QString text);
    void jcMarksSynced(int added);
    void serverTime(qlonglong epochMs);

private:
    void askServer();
    void askJc(const QString& from);
    void onSettleReply(const std::optional<QJsonObject>& reply, const QString& reason);
    void onJcMarks(const std::optional<QJsonObject>& reply);
    Session* currentSession() const;

    // Bumped by start() and stop(): a reply of an earlier run is dropped.
    quint64 m_run = 0;
};

} // namespace lumo::sim
