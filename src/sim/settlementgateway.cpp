/*
 * Carries the engine's unsettled bets to the server and brings results and lottery marks back. A
 * login or the minute tick leads to askServer, whose reply goes through onSettleReply into the
 * engine and out again as signals. Lottery marks follow a second path, where each reply may start
 * the next request from the date it ends with. The two paths have separate busy flags but share
 * the run number, which ties a reply to the login that asked for it.
 */
#include "sim/settlementgateway.h"

#include "market/clock.h"
#include "net/session.h"
#include "sim/simengine.h"

#include <QDate>
#include <QDateTime>
#include <QJsonArray>
#include <QPointer>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

#include <cmath>
#include <utility>

namespace lumo::sim {

namespace {

constexpr qint64 kThreeDaysMs = 259200000;
constexpr qint64 kAskEveryMs = 60000;
constexpr int kMarksTimeoutSeconds = 40;
constexpr int kMaxMarksRequests = 30;
// Seconds since the epoch that still fit milliseconds in 64 bits with room.
constexpr double kMaxServerSeconds = 9.0e12;

// The one form a date may take in a request path: the stored date and the
// server's "upto" are outside input.
QDate strictDate(const QString& text)
{
    // The pattern checks the shape and fromString the calendar: 2023-02-30 passes the first and
    // comes out of the second as an invalid date.
    static const QRegularExpression form(QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}$"));
    if (!form.match(text).hasMatch())
        return {};
    return QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
}

} // namespace

SettlementGateway::SettlementGateway(SessionGetter getter, SimEngine* simEngine, QObject* parent)
    : QObject(parent)
    , sessionGetter(std::move(getter))
    , engine(simEngine)
    , clock([] { return nowMs(); })
{
}

SettlementGateway::~SettlementGateway() = default;

Session* SettlementGateway::currentSession() const
{
    return sessionGetter ? sessionGetter() : nullptr;
}

void SettlementGateway::start()
{
    // Replies still on their way carry the old run number and are dropped, so they can't clear the
    // busy flags themselves; that is why both are reset here.
    ++m_run;
    const qint64 now = clock();
    lastAskMs = now;
    settleBusy = false;
    jcBusy = false;
    if (!engine)
        return;
    // Taken and zeroed in one step, so a second login without a new value in lastOnline can't
    // apply the offline rule again for the same absence.
    const qint64 lastOnline = std::exchange(engine->lastOnline, 0);
    QStringList notes;
    // An unknown last time, or an absence of exactly three days or less, takes the revival path;
    // only a longer one voids bets.
    if (lastOnline <= 0 || now - lastOnline <= kThreeDaysMs) {
        engine->reviveLegacyVoids(now);
    } else if (const int n = engine->voidOffline3d(lastOnline, now); n > 0) {
        notes << QStringLiteral("超过3天未登录，已作废 %1 张三天前的未结算单").arg(n);
    }
    if (!notes.isEmpty())
        Q_EMIT note(notes.join(QStringLiteral("；")));
    askServer();
}

void SettlementGateway::stop()
{
    ++m_run;
    settleBusy = false;
    jcBusy = false;
}

void SettlementGateway::tick(qint64 now)
{
    // The time is not moved while a request is pending, so an overdue question goes out on the
    // first tick after the reply.
    if (settleBusy || now - lastAskMs < kAskEveryMs)
        return;
    lastAskMs = now;
    askServer();
}

void SettlementGateway::askServer()
{
    Session* session = currentSession();
    if (!session || settleBusy || !engine)
        return;
    const QJsonArray items = engine->buildSettleItems();
    if (items.isEmpty())
        return;
    // Set only once there is something to send; an earlier return would otherwise leave it set
    // with no reply to clear it.
    settleBusy = true;
    const QJsonObject body{{QStringLiteral("resolve"), true}, {QStringLiteral("items"), items}};
    // The reply may arrive after this object is gone or after a logout, so the callback holds a
    // guarded pointer and the run it belongs to.
    session->postJson(QStringLiteral("/api/settle"), body,
                      [self = QPointer<SettlementGateway>(this), run = m_run](std::optional<QJsonObject> reply,
                                                                               const QString& reason) {
                          if (self && self->m_run == run)
                              self->onSettleReply(reply, reason);
                      });
}

void SettlementGateway::onSettleReply(const std::optional<QJsonObject>& reply, const QString& reason)
{
    settleBusy = false;
    if (!reply) {
        Q_EMIT done(0, reason.isEmpty() ? QStringLiteral("结算请求失败") : reason);
        return;
    }
    const int n = engine ? engine->applyServerResults(*reply) : 0;
    const double t = reply->value(QLatin1String("now")).toDouble(0);
    // A missing or non-numeric "now" reads as 0 and is ignored; the upper bound keeps the
    // multiplication by 1000 within 64 bits.
    if (t >= 1 && t < kMaxServerSeconds) {
        serverTimeMs = qint64(std::floor(t)) * 1000;
        Q_EMIT serverTime(serverTimeMs);
    }
    // Comes after the results are applied, so a bet settled by this very reply is not voided for
    // want of a score.
    if (engine) {
        if (const int v = engine->voidNoScore3d(clock()); v > 0)
            Q_EMIT note(QStringLiteral("有 %1 张模拟单三天内未取得有效比分，已作废").arg(v));
    }
    Q_EMIT done(n, QString());
}

void SettlementGateway::syncJc(const QString& from)
{
    if (!currentSession() || jcBusy)
        return;
    QString start = from;
    if (start.isEmpty()) {
        // The stored day is already covered, hence the day after it. An absent or malformed date
        // falls back to 14 days before the local date.
        const QDate stored = engine ? strictDate(engine->readJcUpto()) : QDate();
        const QDate day = stored.isValid() ? stored.addDays(1)
                                           : QDateTime::fromMSecsSinceEpoch(clock()).date().addDays(-14);
        start = day.toString(QStringLiteral("yyyy-MM-dd"));
    }
    askJc(start);
}

void SettlementGateway::askJc(const QString& from)
{
    if (jcBusy || jcRequests >= kMaxMarksRequests)
        return;
    Session* session = currentSession();
    if (!session)
        return;
    if (!strictDate(from).isValid()) {
        // No request path is built from anything but a date.
        jcRequests = 0;
        return;
    }
    jcBusy = true;
    ++jcRequests;
    const QString path =
        QStringLiteral("/api/jc/marks?from=%1").arg(QString::fromLatin1(QUrl::toPercentEncoding(from)));
    session->getJson(path, kMarksTimeoutSeconds,
                     [self = QPointer<SettlementGateway>(this), run = m_run](std::optional<QJsonObject> reply,
                                                                              const QString&) {
                         if (self && self->m_run == run)
                             self->onJcMarks(reply);
                     });
}

void SettlementGateway::onJcMarks(const std::optional<QJsonObject>& reply)
{
    // Must be cleared before askJc below, which returns at once while a request is marked as
    // pending.
    jcBusy = false;
    if (!reply)
        return;
    const int n = engine ? engine->mergeJcMarks(*reply) : 0;
    const QString upto = reply->value(QLatin1String("upto")).toString();
    const bool more = reply->value(QLatin1String("more")).toBool(false);
    if (n > 0)
        Q_EMIT jcMarksSynced(n);
    // The server's "upto" becomes the next "from"; askJc checks its form before using it.
    if (more && !upto.isEmpty())
        askJc(upto);
    else
        jcRequests = 0;
}

} // namespace lumo::sim
