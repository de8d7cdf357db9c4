#include "net/session.h"

#include "market/releaseelsewhere.h"
#include "net/nettexts.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSettings>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <climits>
#include <deque>

namespace lumo {

namespace {

int timeoutOverrideMs = 0;
qint64 poolParseOverride = -1;

qint64 poolParseBytes()
{
    return poolParseOverride >= 0 ? poolParseOverride : kPoolParseBytes;
}

// One manager for the whole process, so connections are reused across login
// attempts and sessions. It is never destroyed: replies may outlive any session.
QNetworkAccessManager* sharedManager()
{
    static QNetworkAccessManager* manager = [] {
        auto* m = new QNetworkAccessManager();
        m->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        return m;
    }();
    return manager;
}

int timeoutMs(int seconds)
{
    if (timeoutOverrideMs > 0)
        return timeoutOverrideMs;
    return int(std::clamp<qint64>(qint64(seconds) * 1000, 0, INT_MAX));
}

QString sizeText(qint64 bytes)
{
    return bytes >= 1024 * 1024 ? QStringLiteral("%1 MB").arg(bytes / (1024 * 1024))
                                : QStringLiteral("%1 KB").arg(bytes / 1024);
}

// The body of one reply as it arrives, bounded.
struct Incoming
{
    QByteArray body;
    bool tooLarge = false;
};

// No redirect is followed: none of our endpoints needs one, and a followed
// redirect would carry the Authorization header (and, for 307 and 308, the
// login or password body) to whatever host the Location names. The reply
// ends with the redirect's own status. The body is read as it arrives and the
// reply aborted as soon as it passes `limit`, so an endless or huge body costs
// at most the bound.
void sendRequest(QNetworkAccessManager* manager, QNetworkRequest request, const std::optional<QByteArray>& body,
                 int seconds, qint64 limit, std::function<void(const HttpResult&)> handler)
{
    request.setRawHeader("Cache-Control", "no-store");
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = body ? manager->post(request, *body) : manager->get(request);
    // Back-pressure: the network thread stops reading once this much waits
    // unread, and so it hears an abort at once. Qt passes the size on only to
    // a request that has started, which a POST does later, from the event
    // loop: it is given again from there, before any reply can have come.
    constexpr qint64 readBuffer = 256 * 1024;
    reply->setReadBufferSize(readBuffer);
    QMetaObject::invokeMethod(reply, [reply] { reply->setReadBufferSize(readBuffer); }, Qt::QueuedConnection);
    auto incoming = std::make_shared<Incoming>();
    auto take = [reply, incoming, limit] {
        if (incoming->tooLarge)
            return;
        const qint64 room = limit - incoming->body.size();
        if (reply->bytesAvailable() > room) {
            incoming->tooLarge = true;
            incoming->body.clear();
            reply->abort();
            return;
        }
        incoming->body += reply->readAll();
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, incoming, limit] {
        const QVariant declared = reply->header(QNetworkRequest::ContentLengthHeader);
        if (declared.isValid() && declared.toLongLong() > limit && !incoming->tooLarge) {
            incoming->tooLarge = true;
            reply->abort();
        } else if (declared.isValid() && declared.toLongLong() > incoming->body.size()) {
            // Growing a body of megabytes step by step copies it again and again.
            incoming->body.reserve(declared.toLongLong());
        }
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, take);
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, reply, &QNetworkReply::abort);
    QObject::connect(reply, &QNetworkReply::finished, reply,
                     [reply, timer, incoming, take, handler = std::move(handler)] {
        timer->stop();
        // An aborted reply is closed and has nothing left to read.
        if (reply->isOpen())
            take();
        HttpResult result;
        result.body = std::move(incoming->body);
        result.tooLarge = incoming->tooLarge;
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.error = int(reply->error());
        handler(result);
        reply->deleteLater();
    });
    timer->start(timeoutMs(seconds));
}

qint64 replyLimit(const QString& path)
{
    return path.startsWith(QLatin1String("/api/history")) ? kHistoryReplyLimit : kReplyLimit;
}

// The URL of one call. Plain HTTP survives only towards a loopback host, even
// when the text was crafted so that its parts parse differently together.
QUrl callUrl(const QString& base, const QString& path)
{
    QUrl url(base + path, QUrl::TolerantMode);
    if (url.scheme() == QStringLiteral("http") && !isLoopbackHost(url.host()))
        url.setScheme(QStringLiteral("https"));
    return url;
}

QNetworkRequest makeRequest(const Session& s, const QString& path, bool withToken, bool json)
{
    QNetworkRequest request(callUrl(s.baseUrl(), path));
    if (withToken)
        request.setRawHeader("Authorization", QByteArray("Bearer ") + s.token.toUtf8());
    if (json)
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    return request;
}

QByteArray compactJson(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// A reply body read leniently: anything that is not a JSON object is empty.
QJsonObject lenientObject(const QByteArray& body)
{
    return QJsonDocument::fromJson(body).object();
}

std::optional<QJsonObject> strictObject(const QByteArray& body)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

// The same on a pool thread, where no exception may escape: a document too
// large for the memory left reads as no object.
std::optional<QJsonObject> strictObjectOnPool(const QByteArray& body)
{
    try {
        return strictObject(body);
    } catch (...) {
        return std::nullopt;
    }
}

// JSON numbers are doubles; keep the cast defined for absurd values.
qint64 epochSeconds(const QJsonValue& value)
{
    const double d = std::clamp(value.toDouble(), -9.0e15, 9.0e15);
    return qint64(d);
}

bool noReply(const HttpResult& r)
{
    return r.error != 0 && r.status == 0;
}

bool isTimeout(int error)
{
    return error == QNetworkReply::TimeoutError || error == QNetworkReply::OperationCanceledError;
}

// A body for the user's eyes: one line, secrets hidden, at most 80 characters.
QString bodyExcerpt(const QString& body)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    QString text = body;
    text.replace(blanks, QStringLiteral(" "));
    text = redactUrl(text.trimmed());
    if (text.size() > 80) {
        qsizetype n = 80;
        if (text.at(n - 1).isHighSurrogate())
            --n;
        text.truncate(n);
    }
    return text;
}

QString notNormalData(const HttpResult& r, const QString& body)
{
    QString text = QStringLiteral("连不上服务器：返回的不是正常数据（HTTP %1）").arg(r.status);
    const QString excerpt = bodyExcerpt(body);
    if (!excerpt.isEmpty())
        text += QStringLiteral("：%1").arg(excerpt);
    return text;
}

QString tooLargeText(qint64 limit)
{
    return QStringLiteral("服务器返回的数据太大（超过 %1）").arg(sizeText(limit));
}

// The same for a call whose failures must read as connection failures.
QString tooLargeLoginText(qint64 limit)
{
    return QStringLiteral("连不上服务器：返回的数据太大（超过 %1）").arg(sizeText(limit));
}

QString serverErrorText(const QJsonObject& object)
{
    return redactUrl(object.value(QStringLiteral("error")).toString());
}

} // namespace

// A session's finished replies, oldest first. A reply is handed to its
// decoder once it is at the front and its body has been parsed, so a large
// body parsed on the pool holds back the replies that finished after it and
// callers see their replies in the order they arrived. GUI thread only; the
// pool only ever carries the pointers on.
struct ReplyQueue
{
    struct Slot
    {
        HttpResult result;
        std::optional<QJsonObject> object;
        Session::ResultHandler decode;
        bool ready = false;
        bool pooled = false;
    };

    std::shared_ptr<std::atomic<bool>> alive;
    std::deque<std::shared_ptr<Slot>> waiting;
};

namespace {

void drain(const std::shared_ptr<ReplyQueue>& queue)
{
    while (!queue->waiting.empty() && queue->waiting.front()->ready) {
        const std::shared_ptr<ReplyQueue::Slot> slot = queue->waiting.front();
        queue->waiting.pop_front();
        // A callback may destroy the session: the rest then stay silent.
        if (queue->alive->load())
            slot->decode(slot->result, slot->object);
        // The caller holds what it keeps; freeing a large document would
        // cost the GUI thread about as much as parsing it.
        if (slot->pooled)
            releaseElsewhere(std::move(slot->object));
    }
}

void finish(std::shared_ptr<ReplyQueue> queue, const HttpResult& result, bool parse, Session::ResultHandler decode)
{
    // A destroyed session's replies are not even parsed.
    if (!queue->alive->load())
        return;
    auto slot = std::make_shared<ReplyQueue::Slot>();
    slot->result = result;
    slot->decode = std::move(decode);
    queue->waiting.push_back(slot);
    if (!parse || result.body.size() < poolParseBytes()) {
        if (parse)
            slot->object = strictObject(result.body);
        slot->ready = true;
        drain(queue);
        return;
    }
    slot->pooled = true;
    slot->result.body = QByteArray(); // the worker frees it once parsed
    QThreadPool::globalInstance()->start([queue = std::move(queue), slot = std::move(slot), body = result.body]() mutable {
        std::optional<QJsonObject> object;
        if (queue->alive->load())
            object = strictObjectOnPool(body);
        body = QByteArray();
        // Moved on, so that the slot and its callback are released on the GUI thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [queue = std::move(queue), slot = std::move(slot), object = std::move(object)]() mutable {
                slot->object = std::move(object);
                slot->ready = true;
                drain(queue);
            },
            Qt::QueuedConnection);
    });
}

bool noObject(const HttpResult&)
{
    return false;
}

// A decoder that reads the body itself (bounded to a few KiB).
template<typename Decode>
Session::ResultHandler bodyDecoder(Decode decode)
{
    return [decode = std::move(decode)](const HttpResult& r, const std::optional<QJsonObject>&) { decode(r); };
}

} // namespace

QString deviceId()
{
    // Only the form made here is used: a hand-edited value can be anything,
    // and one of 20 KB made a connection URL that no server takes.
    static const QRegularExpression made(QRegularExpression::anchoredPattern(QStringLiteral("win-[0-9a-f]{16}")));
    QSettings settings;
    QString id = settings.value(QStringLiteral("device")).toString();
    if (!made.match(id).hasMatch()) {
        static const char digits[] = "0123456789abcdef";
        id = QStringLiteral("win-");
        for (int i = 0; i < 16; ++i)
            id += QLatin1Char(digits[(QRandomGenerator::system()->generate() >> 28) & 0xf]);
        settings.setValue(QStringLiteral("device"), id);
    }
    return id;
}

Session::Session(const QString& server, QObject* parent)
    : QObject(parent)
    , server(server)
    , manager(sharedManager())
    , alive(std::make_shared<std::atomic<bool>>(true))
    , replies(std::make_shared<ReplyQueue>())
{
    replies->alive = alive;
}

Session::~Session()
{
    alive->store(false);
}

void Session::setTimeoutOverrideMs(int ms)
{
    timeoutOverrideMs = std::max(0, ms);
}

void Session::setPoolParseBytesOverride(qint64 bytes)
{
    poolParseOverride = bytes;
}

void Session::send(QNetworkRequest request, const std::optional<QByteArray>& body, int seconds, qint64 limit,
                   bool (*wantsObject)(const HttpResult&), ResultHandler decode)
{
    sendRequest(manager, std::move(request), body, seconds, limit,
                [queue = replies, wantsObject, decode = std::move(decode)](const HttpResult& r) {
                    finish(queue, r, wantsObject(r), decode);
                });
}

QString Session::baseUrl() const
{
    const bool hasScheme = server.startsWith(QStringLiteral("http://"), Qt::CaseInsensitive)
        || server.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive);
    return normaliseServer(hasScheme ? server : QStringLiteral("http://") + server);
}

void Session::login(const QString& loginName, const QString& pass, std::function<void(std::optional<QString>)> callback)
{
    const QJsonObject body{{QStringLiteral("login"), loginName}, {QStringLiteral("password"), pass}};
    auto decode = [this, loginName, pass, callback = std::move(callback)](const HttpResult& r) {
        if (r.tooLarge) {
            callback(tooLargeLoginText(kAccountReplyLimit));
            return;
        }
        if (noReply(r)) {
            callback(QStringLiteral("连不上服务器：%1").arg(networkErrorName(r.error)));
            return;
        }
        // Bounded to a few KiB, so the text is decoded whole for the checks.
        const QString text = QString::fromUtf8(r.body);
        qsizetype first = 0;
        while (first < text.size() && text.at(first).isSpace())
            ++first;
        if (first == text.size() || text.at(first) != QLatin1Char('{')) {
            callback(notNormalData(r, text));
            return;
        }
        const QJsonObject o = lenientObject(r.body);
        if (r.status == 200) {
            const QString newToken = o.value(QStringLiteral("token")).toString();
            // A "success" without a token would only fail later, at the first call.
            if (newToken.isEmpty()) {
                callback(notNormalData(r, text));
                return;
            }
            token = newToken;
            expiresAt = epochSeconds(o.value(QStringLiteral("expires")));
            user = loginName;
            password = pass;
            callback(std::nullopt);
        } else if (r.status == 408 || r.status == 429 || r.status >= 500) {
            callback(QStringLiteral("连不上服务器"));
        } else if (o.contains(QStringLiteral("error"))) {
            callback(serverErrorText(o));
        } else {
            callback(QStringLiteral("登录失败 (%1)").arg(r.status));
        }
    };
    send(makeRequest(*this, QStringLiteral("/api/login"), false, true), compactJson(body), 20,
         kAccountReplyLimit, noObject, bodyDecoder(std::move(decode)));
}

void Session::refresh(std::function<void(bool)> callback)
{
    auto decode = [this, callback = std::move(callback)](const HttpResult& r) {
        if (r.status != 200 || r.tooLarge) {
            callback(false);
            return;
        }
        const QJsonObject o = lenientObject(r.body);
        const QString newToken = o.value(QStringLiteral("token")).toString();
        if (newToken.isEmpty()) {
            callback(false);
            return;
        }
        token = newToken;
        expiresAt = epochSeconds(o.value(QStringLiteral("expires")));
        callback(true);
    };
    send(makeRequest(*this, QStringLiteral("/api/refresh"), true, false), QByteArray(), 15,
         kAccountReplyLimit, noObject, bodyDecoder(std::move(decode)));
}

void Session::me(std::function<void(std::optional<Me>)> callback)
{
    auto decode = [callback = std::move(callback)](const HttpResult& r) {
        if (r.status != 200 || r.tooLarge) {
            callback(std::nullopt);
            return;
        }
        const QJsonObject o = lenientObject(r.body);
        Me account;
        account.login = o.value(QStringLiteral("login")).toVariant().toString();
        account.role = o.value(QStringLiteral("role")).toVariant().toString();
        callback(account);
    };
    send(makeRequest(*this, QStringLiteral("/api/me"), true, false), std::nullopt, 10,
         kAccountReplyLimit, noObject, bodyDecoder(std::move(decode)));
}

void Session::probe(std::function<void(int)> callback)
{
    auto decode = [callback = std::move(callback)](const HttpResult& r) { callback(r.status); };
    send(makeRequest(*this, QStringLiteral("/api/me"), true, false), std::nullopt, 8,
         kAccountReplyLimit, noObject, bodyDecoder(std::move(decode)));
}

void Session::version(std::function<void(QString)> callback)
{
    auto decode = [callback = std::move(callback)](const HttpResult& r) {
        if (r.status != 200 || r.tooLarge) {
            callback(QString());
            return;
        }
        callback(lenientObject(r.body).value(QStringLiteral("version")).toString());
    };
    send(makeRequest(*this, QStringLiteral("/api/version"), false, false), std::nullopt, 10,
         kAccountReplyLimit, noObject, bodyDecoder(std::move(decode)));
}

void Session::changePassword(const QString& oldPassword, const QString& newPassword,
                             std::function<void(std::optional<QString>)> callback)
{
    const QJsonObject body{{QStringLiteral("old"), oldPassword}, {QStringLiteral("new"), newPassword}};
    auto decode = [this, newPassword, callback = std::move(callback)](const HttpResult& r) {
        if (r.tooLarge) {
            callback(tooLargeLoginText(kAccountReplyLimit));
            return;
        }
        if (noReply(r)) {
            callback(QStringLiteral("连不上服务器：%1").arg(networkErrorName(r.error)));
            return;
        }
        switch (r.status) {
        case 200:
            password = newPassword;
            callback(std::nullopt);
            break;
        case 400:
            callback(QStringLiteral("新密码至少要 8 位"));
            break;
        case 401:
            callback(QStringLiteral("原密码不对"));
            break;
        case 429:
            callback(QStringLiteral("尝试次数太多，请过几分钟再试"));
            break;
        default:
            callback(QStringLiteral("修改失败（服务器返回 %1）").arg(r.status));
            break;
        }
    };
    send(makeRequest(*this, QStringLiteral("/api/password"), true, true), compactJson(body), 15,
         kAccountReplyLimit, noObject, bodyDecoder(std::move(decode)));
}

void Session::getJson(const QString& path, int seconds, ReplyCallback callback)
{
    lastError.clear();
    const qint64 limit = replyLimit(path);
    auto decode = [this, seconds, limit, callback = std::move(callback)](const HttpResult& r,
                                                                         const std::optional<QJsonObject>& object) {
        if (r.tooLarge) {
            lastError = tooLargeText(limit);
            callback(std::nullopt, lastError);
            return;
        }
        if (noReply(r)) {
            lastError = isTimeout(r.error) ? QStringLiteral("等待服务器超过 %1 秒").arg(seconds)
                                           : networkErrorName(r.error);
            callback(std::nullopt, lastError);
            return;
        }
        if (r.status == 200) {
            if (object) {
                callback(object, QString());
                return;
            }
            lastError = QStringLiteral("FormatException");
        } else if (object && object->contains(QStringLiteral("error"))) {
            lastError = serverErrorText(*object);
        } else {
            lastError = QStringLiteral("服务器返回 %1").arg(r.status);
        }
        callback(std::nullopt, lastError);
    };
    // Every body that arrived whole is read, error replies included.
    auto wantsObject = [](const HttpResult& r) { return !r.tooLarge && !noReply(r); };
    send(makeRequest(*this, path, true, false), std::nullopt, seconds, limit, wantsObject, std::move(decode));
}

void Session::postJson(const QString& path, const QJsonObject& body, ReplyCallback callback)
{
    const qint64 limit = replyLimit(path);
    auto decode = [limit, callback = std::move(callback)](const HttpResult& r, const std::optional<QJsonObject>& object) {
        if (r.tooLarge) {
            callback(std::nullopt, tooLargeText(limit));
            return;
        }
        if (r.status != 200) {
            callback(std::nullopt, QStringLiteral("服务器返回 %1").arg(r.status));
            return;
        }
        if (!object) {
            callback(std::nullopt, QStringLiteral("FormatException"));
            return;
        }
        callback(object, QString());
    };
    auto wantsObject = [](const HttpResult& r) { return !r.tooLarge && r.status == 200; };
    send(makeRequest(*this, path, true, true), compactJson(body), 25, limit, wantsObject, std::move(decode));
}

void Session::keepAlive(std::function<void(bool)> callback)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch() / 1000;
    if (expiresAt > 0 && expiresAt - now > 28800) {
        callback(true);
        return;
    }
    auto relogin = aliveWrap([this, callback] {
        if (user.isEmpty() || password.isEmpty()) {
            callback(false);
            return;
        }
        login(user, password, aliveWrap([callback](std::optional<QString> error) { callback(!error); }));
    });
    if (now < expiresAt) {
        refresh(aliveWrap([callback, relogin](bool ok) {
            if (ok)
                callback(true);
            else
                relogin();
        }));
        return;
    }
    relogin();
}

std::optional<QString> Session::validateNewPassword(const QString& current, const QString& newPassword,
                                                    const QString& repeat)
{
    if (current.isEmpty())
        return QStringLiteral("请输入当前密码");
    if (newPassword.isEmpty())
        return QStringLiteral("请输入新密码");
    if (newPassword.size() < 8)
        return QStringLiteral("新密码至少 8 位");
    if (newPassword != repeat)
        return QStringLiteral("两次输入的新密码不一致");
    if (newPassword == current)
        return QStringLiteral("新密码不能与当前密码相同");
    return std::nullopt;
}

} // namespace lumo
