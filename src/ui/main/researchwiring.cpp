/*
 * Builds, feeds and retires the research engine, and carries its requests to the session and its
 * messages to the status sink. attach makes the host and the researcher, hooks the researcher's
 * callbacks and then asks for the key; the reply goes into setKey. Key answers carry the m_serial
 * they were sent under, and attach and detach both move that number on, so an answer for an
 * earlier engine is dropped. The session is fetched through the getter at each use, because it may
 * be null or another one by then.
 */
#include "ui/main/researchwiring.h"

#include "net/session.h"
#include "research/researcher.h"
#include "ui/main/simresearchhost.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

namespace lumo {

namespace {

constexpr int kKeyWaitSeconds = 20;

} // namespace

// The host outlives the engine: members go in reverse order.
struct ResearchWiring::Engine
{
    std::unique_ptr<SimResearchHost> host;
    std::unique_ptr<research::Researcher> researcher;
};

ResearchWiring::ResearchWiring(SessionGetter session, StatusSink status, QObject* parent)
    : QObject(parent), m_session(std::move(session)), m_status(std::move(status))
{
}

ResearchWiring::~ResearchWiring() = default;

research::Researcher* ResearchWiring::researcher() const
{
    // Null before attach and after detach. A caller should ask again rather than keep the pointer
    // across a detach.
    return m_engine ? m_engine->researcher.get() : nullptr;
}

void ResearchWiring::attach(sim::SimEngine* engine, MarketStore* store, const QString& dir)
{
    // A second attach is ignored even with another engine, store or dir; detach must come first to
    // switch.
    if (m_engine)
        return;
    // Raised before requestKey reads it. The first attach gives 1, detach 2 and the next attach 3,
    // so a reply tagged 1 no longer matches.
    ++m_serial;
    m_engine = std::make_unique<Engine>();
    m_engine->host = std::make_unique<SimResearchHost>(engine, store);
    m_engine->researcher = std::make_unique<research::Researcher>(m_engine->host.get(), dir);
    research::Researcher* r = m_engine->researcher.get();
    r->onDirChanged = [this](const QString& to) {
        if (m_status)
            m_status(QStringLiteral("智能研究数据已切换到新数据位置：%1").arg(to), 10000);
    };
    r->settleFetcher = [this](const QJsonArray& items, research::Researcher::SettleReply reply) {
        fetchResults(items, std::move(reply));
    };
    requestKey();
}

void ResearchWiring::detach()
{
    if (!m_engine)
        return;
    // Moved on before shutdown, so a key callback that fires during it already counts as stale.
    ++m_serial;
    m_engine->researcher->shutdown();
    // Deleted from the event loop, never from inside a call that may still
    // be on the stack (a reply, a tick).
    std::shared_ptr<Engine> gone(std::move(m_engine));
    // The context is the application, not this object, so the deletion still runs if the wiring
    // goes first.
    QTimer::singleShot(0, QCoreApplication::instance(), [gone]() mutable { gone.reset(); });
}

void ResearchWiring::tick(qint64 nowMs)
{
    if (m_engine)
        m_engine->researcher->tick(nowMs);
}

void ResearchWiring::requestKey()
{
    Session* session = m_session ? m_session() : nullptr;
    // Captures a plain this, so it may be called only after the reply handler has checked self.
    auto failed = [this](const QString& error) {
        if (m_status)
            m_status(QStringLiteral("智能研究：拿不到本机数据密钥（%1），继续离线积累")
                         .arg(error.isEmpty() ? QStringLiteral("未登录") : error),
                     8000);
    };
    if (!session)
        return;
    const QPointer<ResearchWiring> self(this);
    const quint64 serial = m_serial;
    session->getJson(QStringLiteral("/api/vault/key"), kKeyWaitSeconds,
                     [self, serial, failed](std::optional<QJsonObject> reply, const QString& error) {
                         if (!self || serial != self->m_serial || !self->m_engine)
                             return; // the engine of that login is gone
                         if (!reply) {
                             failed(error);
                             return;
                         }
                         // Asked for again, since the session may have changed during the wait;
                         // without one the password is empty.
                         Session* now = self->m_session ? self->m_session() : nullptr;
                         self->m_engine->researcher->setKey(
                             *reply, now ? now->password : QString(), [self, serial](const QString& err) {
                                 // The same test again: the engine can be replaced between setKey
                                 // and its answer.
                                 if (!self || serial != self->m_serial)
                                     return;
                                 if (self->m_status) {
                                     if (err.isEmpty())
                                         self->m_status(QStringLiteral("智能研究已就绪（本地数据已解锁）"), 9000);
                                     else
                                         self->m_status(QStringLiteral("智能研究：%1").arg(err), 9000);
                                 }
                                 if (self->onKeyAnswered)
                                     self->onKeyAnswered();
                             });
                     });
}

void ResearchWiring::fetchResults(const QJsonArray& items, std::function<void(const QJsonObject&)> reply)
{
    Session* session = m_session ? m_session() : nullptr;
    if (!session) {
        // Answers inside the call itself, so the caller must be ready for the reply before this
        // returns.
        reply({});
        return;
    }
    // One answer per request: the reply or, after the wait, an empty object.
    auto answer = std::make_shared<std::function<void(const QJsonObject&)>>(std::move(reply));
    // The timer and the network reply share one function. The first to come empties it before
    // calling it, so the second finds nothing to call.
    auto give = [answer](const QJsonObject& o) {
        if (auto f = std::exchange(*answer, {}))
            f(o);
    };
    QTimer::singleShot(settleWaitMs, this, [give] { give({}); });
    // A failed request gives the same empty object as a timeout, so the engine can't tell them
    // apart.
    session->postJson(QStringLiteral("/api/settle"),
                      QJsonObject {{QStringLiteral("items"), items}, {QStringLiteral("resolve"), true}},
                      [give](std::optional<QJsonObject> o, const QString&) { give(o.value_or(QJsonObject())); });
}

} // namespace lumo
