#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkRequest;

namespace lumo {

// The raw outcome of one HTTP request.
struct HttpResult
{
    QByteArray body;       // the whole body as it came (UTF-8), parsed from these bytes
    int status = 0;        // HTTP status; 0 when no HTTP reply arrived
    int error = 0;         // QNetworkReply::NetworkError; 0 when none
    bool tooLarge = false; // the body passed its bound and the reply was aborted
};

// Reply bounds in bytes, by what an endpoint can carry. The largest reply is
// the odds history of 72 hours for every bookmaker of a match: one change a
// minute for 40 bookmakers is 172 800 points of about 80 bytes, 14 MB, so
// "/api/history" gets 32 MiB. The account endpoints answer a few hundred
// bytes; every other reply (notices, team form, settlement) stays far below 4 MiB.
constexpr qint64 kAccountReplyLimit = 64 * 1024;
constexpr qint64 kHistoryReplyLimit = 32 * 1024 * 1024;
constexpr qint64 kReplyLimit = 4 * 1024 * 1024;

// JSON bodies of at least this many bytes are parsed on the global thread
// pool: an odds history's parse and release pass 2 ms at about 80 KB
// (bench_session); smaller ones stay on the GUI thread and skip the round trip.
constexpr qint64 kPoolParseBytes = 64 * 1024;

// The account that "/api/me" returns.
struct Me
{
    QString login;
    QString role;
};

struct ReplyQueue;

// The device identifier of this installation, made once and kept under the
// settings key "device".
QString deviceId();

// Client of the odds server's HTTP JSON API for one login. Every call sends
// one request and returns at once; its callback runs later on the GUI thread,
// exactly once, unless the session has been destroyed by then. Callbacks run
// in the order the replies finished, also when a large body is still being
// parsed on the pool while a later reply comes in.
class Session : public QObject
{
    Q_OBJECT
public:
    using ReplyCallback = std::function<void(std::optional<QJsonObject>, const QString&)>;
    // A finished request, with its body parsed as a JSON object when the
    // operation asked for that (empty when it is none).
    using ResultHandler = std::function<void(const HttpResult&, const std::optional<QJsonObject>&)>;

    explicit Session(const QString& server, QObject* parent = nullptr);
    ~Session() override;

    QString server;
    QString token;
    QString device;
    QString user;
    QString password;
    qint64 expiresAt = 0; // epoch seconds; 0 when the server gave none
    QString lastError;    // failure text of the last getJson
    QNetworkAccessManager* manager = nullptr; // shared by every session, not owned
    std::shared_ptr<std::atomic<bool>> alive;

    // Empty optional: success; a text: the reason shown to the user.
    void login(const QString& loginName, const QString& pass, std::function<void(std::optional<QString>)> callback);
    void refresh(std::function<void(bool)> callback);
    void me(std::function<void(std::optional<Me>)> callback);
    // The HTTP status of GET "/api/me", 0 when none arrived.
    void probe(std::function<void(int)> callback);
    void version(std::function<void(QString)> callback);
    void changePassword(const QString& oldPassword, const QString& newPassword,
                        std::function<void(std::optional<QString>)> callback);
    void getJson(const QString& path, int seconds, ReplyCallback callback);
    void postJson(const QString& path, const QJsonObject& body, ReplyCallback callback);
    // Makes sure a valid token is in place: nothing while more than eight hours
    // remain, else a refresh, else a fresh login with the stored credentials.
    void keepAlive(std::function<void(bool)> callback);

    // The server as a base URL: "http://" is put before a bare host, and plain
    // HTTP is kept only for loopback hosts.
    QString baseUrl() const;

    // The first problem of a password-change form, or empty when it is fine.
    static std::optional<QString> validateNewPassword(const QString& current, const QString& newPassword,
                                                      const QString& repeat);

    // Test seam: a positive value replaces every request's time-out by that
    // many milliseconds; 0 restores the real time-outs.
    static void setTimeoutOverrideMs(int ms);
    // Test seam: bodies of at least `bytes` are parsed on the pool (0: every
    // body); a negative value restores kPoolParseBytes.
    static void setPoolParseBytesOverride(qint64 bytes);

private:
    // Replies that finished and wait for their turn (or their parse).
    std::shared_ptr<ReplyQueue> replies;

    void send(QNetworkRequest request, const std::optional<QByteArray>& body, int seconds, qint64 limit,
              bool (*wantsObject)(const HttpResult&), ResultHandler decode);

    template<typename Handler>
    auto aliveWrap(Handler handler) const
    {
        return [flag = alive, handler = std::move(handler)](auto&&... args) {
            if (flag->load())
                handler(std::forward<decltype(args)>(args)...);
        };
    }
};

} // namespace lumo
