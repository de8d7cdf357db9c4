#include "net/appcontroller.h"

#include "market/clock.h"
#include "market/marketstore.h"
#include "market/options.h"
#include "net/credentialstore.h"
#include "net/feed.h"
#include "net/nettexts.h"

#include <QPointer>
#include <QSettings>

namespace lumo {

namespace {

const QString tokenKick = QStringLiteral("登录已失效，请重新登录");

ControllerTimings& processTimings()
{
    static ControllerTimings t;
    return t;
}

// Sessions of finished login attempts wait here for a later pass of the event
// loop, so that none is destroyed inside its own reply handler.
QList<std::shared_ptr<Session>>& retiredSessions()
{
    static QList<std::shared_ptr<Session>> list;
    return list;
}

} // namespace

struct AppController::Ctx
{
    int index = 0;
    QString lastError;
    QList<QString> order;
    QString user;
    QString password;
    bool remember = false;
};

ControllerTimings AppController::timings()
{
    return processTimings();
}

void AppController::setTimings(const ControllerTimings& timings)
{
    processTimings() = timings;
}

AppController::AppController(QObject* parent)
    : QObject(parent)
    , servers(defaultServers)
    , alive(std::make_shared<std::atomic<bool>>(true))
    , store(new MarketStore())
    , keepAliveTimer(this)
    , m_kickStepMs(processTimings().kickStepMs)
{
    store->onChanged = [this] { Q_EMIT statusTick(); };
    keepAliveTimer.setInterval(processTimings().keepAliveMs);
    connect(&keepAliveTimer, &QTimer::timeout, this, &AppController::keepAliveTick);
}

AppController::~AppController()
{
    alive->store(false);
    if (feed)
        feed->stop();
    keepAliveTimer.stop();
    delete store;
    store = nullptr;
    delete session;
    session = nullptr;
    // The feed, a child, goes with the other children.
}

QString AppController::savedUser()
{
    return QSettings().value(QStringLiteral("user")).toString();
}

QString AppController::savedPassword(const QString& login)
{
    if (login.isEmpty())
        return QString();
    QString password;
    if (!CredentialStore::load(login, password))
        return QString();
    return password;
}

void AppController::login(const QString& user, const QString& password, bool remember)
{
    auto ctx = std::make_shared<Ctx>();
    ctx->user = user.trimmed();
    ctx->password = password;
    ctx->remember = remember;

    // Every address is taken in its HTTPS form unless it names this machine,
    // so the plain-HTTP entries of the list and a saved plain-HTTP server
    // never send a password unencrypted; entries that then coincide are
    // tried once.
    QList<QString> list;
    for (const QString& s : std::as_const(servers)) {
        const QString n = normaliseServer(s.trimmed());
        if (!n.isEmpty() && !list.contains(n))
            list.append(n);
    }
    const QString saved = normaliseServer(QSettings().value(QStringLiteral("server")).toString().trimmed());
    if (!saved.isEmpty() && list.contains(saved))
        ctx->order.append(saved);
    for (const QString& s : std::as_const(list)) {
        if (s != saved)
            ctx->order.append(s);
    }
    tryNext(ctx);
}

void AppController::tryNext(const std::shared_ptr<Ctx>& ctx)
{
    if (ctx->index >= ctx->order.size()) {
        Q_EMIT loginFailed(friendlyError(ctx->lastError));
        return;
    }
    const QString server = ctx->order.at(ctx->index).trimmed();
    ++ctx->index;
    auto attempt = std::make_shared<Session>(server);
    attempt->device = deviceId();
    attempt->login(ctx->user, ctx->password, guarded([this, ctx, attempt](std::optional<QString> error) {
        attemptDone(ctx, attempt, error);
    }));
}

void AppController::attemptDone(const std::shared_ptr<Ctx>& ctx, const std::shared_ptr<Session>& attempt,
                                const std::optional<QString>& error)
{
    retiredSessions().append(attempt);
    QTimer::singleShot(0, [] { retiredSessions().clear(); });

    if (error) {
        ctx->lastError = *error;
        if (error->startsWith(QStringLiteral("连不上")))
            tryNext(ctx);
        else
            Q_EMIT loginFailed(friendlyError(ctx->lastError));
        return;
    }

    QSettings settings;
    settings.setValue(QStringLiteral("server"), normaliseServer(attempt->server));
    settings.setValue(QStringLiteral("user"), attempt->user);
    if (ctx->remember)
        CredentialStore::save(attempt->user, ctx->password);
    else
        CredentialStore::remove(attempt->user);

    if (feed) {
        feed->stop();
        delete feed;
        feed = nullptr;
    }
    store->clear();

    auto* kept = new Session(attempt->server);
    delete session;
    session = kept;
    kept->device = attempt->device;
    kept->token = attempt->token;
    kept->expiresAt = attempt->expiresAt;
    kept->user = attempt->user;
    kept->password = attempt->password;

    feed = new Feed(kept, store, this);
    feed->onKicked = guarded([this](const QString& reason) { onKicked(reason); });
    feed->start();

    kept->version(guarded([this](const QString& version) { serverVersion = version; }));
    kept->me(guarded([this](const std::optional<Me>& account) { onMe(account); }));
}

void AppController::onMe(const std::optional<Me>& account)
{
    if (!account) {
        Q_EMIT loginFailed(QStringLiteral("登录已失效，请重试"));
        logout(QString());
        return;
    }
    me = *account;
    kickCount = 0;
    if (feed)
        feed->deviceSuffix.clear();
    keepAliveTimer.start();
    Q_EMIT loginOk(me);
}

void AppController::logout(const QString& reason)
{
    keepAliveTimer.stop();
    if (feed) {
        feed->stop();
        feed->deleteLater();
        feed = nullptr;
    }
    if (session) {
        Session* old = session;
        session = nullptr;
        delete old;
    }
    me = Me();
    serverVersion.clear();
    store->setLinkState(QStringLiteral("未连接"), false);
    Q_EMIT loggedOut(reason.isEmpty() ? QStringLiteral("已退出登录") : reason);
}

void AppController::onKicked(const QString& reason)
{
    if (reason == tokenKick) {
        renewAfterTokenKick();
        return;
    }
    if (reason.contains(QStringLiteral("logged in elsewhere")) || reason.contains(QStringLiteral("device limit"))) {
        if (kickCount >= 5) {
            logout(QStringLiteral("该账号在其它窗口/设备上有连接（设备上限）。\n请关闭另一个程序或设备，稍后再登录。"));
            return;
        }
        ++kickCount;
        if (!feed || !session)
            return;
        feed->deviceSuffix = QStringLiteral("-r%1").arg(kickCount);
        store->setLinkState(
            QStringLiteral("检测到另一会话占用原设备通道，已切换新线路重连（第 %1/5 次）…").arg(kickCount), false);
        QTimer::singleShot(kickCount * m_kickStepMs, this, [this, kicked = QPointer<Feed>(feed)] {
            if (feed && session && feed == kicked)
                feed->start();
        });
        return;
    }
    logout(friendlyError(QStringLiteral("连接已结束：%1").arg(reason)));
}

// The probe found the token refused. The token's own expiry may still be far
// off (a revoked token), so it is renewed whatever that expiry says: a
// refresh, else a fresh login with the stored credentials; a restart with
// the same token would only be refused again, for ever.
void AppController::renewAfterTokenKick()
{
    Session* s = session;
    if (!s) {
        logout(tokenKick);
        return;
    }
    auto done = guarded([this, s](bool ok) {
        if (session != s)
            return; // a logout or a newer login took over meanwhile
        if (ok && feed)
            feed->start();
        else
            logout(tokenKick);
    });
    s->refresh([s, done](bool ok) {
        if (ok) {
            done(true);
        } else if (s->user.isEmpty() || s->password.isEmpty()) {
            done(false);
        } else {
            s->login(s->user, s->password, [done](const std::optional<QString>& error) { done(!error); });
        }
    });
}

void AppController::keepAliveTick()
{
    if (session && !session->token.isEmpty())
        session->keepAlive([](bool) {});
    // The same 20-minute rhythm suits the store's upkeep of long-gone matches.
    store->forgetDepartedMatches(nowMs());
}

} // namespace lumo
