#pragma once

#include "net/session.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <memory>
#include <optional>

namespace lumo {

class Feed;
class MarketStore;

// The controller's timer settings; tests shorten them with
// AppController::setTimings before they build a controller.
struct ControllerTimings
{
    int keepAliveMs = 1200000; // token keep-alive, 20 minutes
    int kickStepMs = 400;      // the n-th device-channel reconnect waits n steps
};

// The application's one login and connection controller: logs in over the
// server list, owns the market store for the run, creates the session and
// the feed of each login, keeps the token alive, reacts to the feed's kicks
// and logs out. GUI thread only.
class AppController : public QObject
{
    Q_OBJECT
public:
    explicit AppController(QObject* parent = nullptr);
    ~AppController() override;

    void login(const QString& user, const QString& password, bool remember);
    void logout(const QString& reason);

    static QString savedUser();
    static QString savedPassword(const QString& login);

    static ControllerTimings timings();
    static void setTimings(const ControllerTimings& timings); // tests only

    QList<QString> servers;
    int kickCount = 0;
    std::shared_ptr<std::atomic<bool>> alive;
    Session* session = nullptr;
    MarketStore* store = nullptr;
    Feed* feed = nullptr;
    Me me;
    QString serverVersion;
    QTimer keepAliveTimer;

Q_SIGNALS:
    void loginFailed(QString shownMessage);
    void loginOk(lumo::Me me);
    void loggedOut(QString shownMessage);
    void statusTick();

private:
    struct Ctx;

    void tryNext(const std::shared_ptr<Ctx>& ctx);
    void attemptDone(const std::shared_ptr<Ctx>& ctx, const std::shared_ptr<Session>& attempt,
                     const std::optional<QString>& error);
    void onMe(const std::optional<Me>& account);
    void onKicked(const QString& reason);
    void renewAfterTokenKick();
    void keepAliveTick();

    template<typename Handler>
    auto guarded(Handler handler) const
    {
        return [flag = alive, handler = std::move(handler)](auto&&... args) {
            if (flag->load())
                handler(std::forward<decltype(args)>(args)...);
        };
    }

    int m_kickStepMs = 400;
};

} // namespace lumo
