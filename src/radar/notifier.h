#pragma once

// Pushes of radar hits through the odds server, which relays them to
// Telegram chats and to a mail box; the push settings and their storage.
// GUI thread only.

#include "radar/radarrecords.h"

#include <QJsonObject>
#include <QString>

#include <functional>
#include <memory>
#include <utility>

class QObject;

namespace lumo {

class MarketStore;
class Session;

namespace notify {

// The secret store's entries of the two secrets.
inline const QString tokenEntry = QStringLiteral("notify.tgToken");
inline const QString passEntry = QStringLiteral("notify.mailPass");

struct Cfg
{
    bool tgOn = false;
    bool mailOn = false;
    QString tgToken; // secret
    QString tgChats; // ids separated by commas, semicolons or white space
    QString mailUser;
    QString mailPass; // secret
    QString mailHost;
    QString mailPort = QStringLiteral("465");
    QString mailTo;

    // Switched on with both required values filled (white space alone does
    // not count).
    bool telegramComplete() const;
    bool mailComplete() const;
    bool ready() const;
    // The body of POST "/api/notify": the complete channels only.
    QJsonObject pushBody(const QString& title, const QString& text) const;
    // The stored object; an older one that still holds the secrets gives them too.
    static Cfg fromJson(const QJsonObject& o);
    // The stored object: never the secrets.
    QJsonObject toJson() const;
};

// The settings under "notify_cfg" with the secrets from the secret store. An
// older value that still holds a secret has it moved into the secret store
// (written, read back, and only then the value rewritten without it); in
// memory mode it stays where it is.
Cfg loadCfg();
// Writes the secrets into the secret store and then "notify_cfg" without
// them. False (and nothing written to the settings) when the secret store
// refused; `error` then says so.
bool saveCfg(const Cfg& cfg, QString& error);

class Notifier
{
public:
    using Done = std::function<void(const QString& error)>;

    explicit Notifier(std::function<Session*()> getSession);
    ~Notifier();
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    Cfg cfg;
    std::function<Session*()> getSession;
    // Test seams: the dash retry's delay and how long post() waits for a reply.
    int retryDelayMs = 6000;
    int replyLimitMs = 15000;

    // Sends one push with `cfg` and returns at once; `done` gets the error
    // text later (empty: every channel took it), or at once when nothing can
    // be sent. It is not called once the notifier is gone.
    void postCfg(const Cfg& cfg, const QString& title, const QString& text, Done done);
    // The same with the saved settings; no reply within replyLimitMs is a failure.
    void post(const QString& title, const QString& text, Done done);
    // An issued dash hit; a failed push is sent once more after retryDelayMs.
    void sendDash(const radarrec::DashHit& hit, const MarketStore* store);

    // SMTP host and port of a well-known mail provider, two empty texts when
    // the address's domain is not one.
    static std::pair<QString, QString> smtpPreset(const QString& address);

private:
    // Parent of the timers and the owner the replies check: they die with it.
    std::unique_ptr<QObject> m_context;
};

} // namespace notify
} // namespace lumo
