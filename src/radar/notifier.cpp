/*
 * Builds one JSON body from the push settings and a message, posts it through the current session
 * and turns the reply into a text, where empty means success. post() and sendDash() both go
 * through postCfg(); the first adds a time limit, the second one delayed retry. The settings live
 * in two places: plain fields as JSON in QSettings, the token and the mail password in
 * CredentialStore. A reply can arrive after the Notifier is gone, so its handler checks a QPointer
 * to m_context, which dies with the Notifier.
 */
#include "radar/notifier.h"

#include "net/credentialstore.h"
#include "net/session.h"
#include "radar/radartexts.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QObject>
#include <QPointer>
#include <QRegularExpression>
#include <QSettings>
#include <QTimer>

namespace lumo::notify {

namespace {

const QString settingsKey = QStringLiteral("notify_cfg");
const QString nothingReady = QStringLiteral("还没有填好任何一种推送方式（或没有勾选启用）");

bool filled(const QString& s)
{
    return !s.trimmed().isEmpty();
}

// Null, undefined, arrays and objects give an empty text, which resultText() passes over as a
// channel without an error.
QString jsonText(const QJsonValue& v)
{
    switch (v.type()) {
    case QJsonValue::String:
        return v.toString();
    case QJsonValue::Bool:
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        const double d = v.toDouble();
        // A whole number prints without fraction or exponent, so a port stored as 465.0 reads 465.
        // Others get 17 significant digits: 0.1 becomes 0.10000000000000001.
        const qint64 whole = qint64(d);
        return double(whole) == d ? QString::number(whole) : QString::number(d, 'g', 17);
    }
    default:
        return {};
    }
}

// A value of another type counts as absent and is not converted: a number under "tgChats" reads as
// empty.
QString stringOf(const QJsonObject& o, const char* key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? v.toString() : QString();
}

// The failed channels of a reply, one line each, "email" before "telegram".
QString resultText(const QJsonObject& reply)
{
    // A reply without a "results" object gives no lines, and the empty text that follows means
    // success to the callers. QJsonObject iterates in key order, which settles the order of the
    // lines.
    const QJsonObject results = reply.value(QStringLiteral("results")).toObject();
    QStringList lines;
    for (auto it = results.constBegin(); it != results.constEnd(); ++it) {
        const QString text = jsonText(it.value());
        if (text.isEmpty())
            continue;
        const QString channel = it.key() == QLatin1String("telegram") ? QStringLiteral("Telegram") : QStringLiteral("邮箱");
        lines.append(QStringLiteral("%1：%2").arg(channel, text));
    }
    return lines.join(QLatin1Char('\n'));
}

QByteArray storedText(const Cfg& cfg)
{
    return QJsonDocument(cfg.toJson()).toJson(QJsonDocument::Compact);
}

// Writes a secret (an empty one is removed) and reads it back.
bool storeSecret(const QString& entry, const QString& value)
{
    if (value.isEmpty()) {
        // The removal is judged by its effect: it succeeded if a load() right after it fails.
        CredentialStore::remove(entry);
        QString left;
        return !CredentialStore::load(entry, left);
    }
    if (!CredentialStore::save(entry, value))
        return false;
    // A save counts only when the same text comes back, because loadCfg() drops the copy in the
    // settings on the strength of this result.
    QString back;
    return CredentialStore::load(entry, back) && back == value;
}

} // namespace

bool Cfg::telegramComplete() const
{
    return tgOn && filled(tgToken) && filled(tgChats);
}

// Host and recipient may be blank; pushBody() then sends them as empty texts.
bool Cfg::mailComplete() const
{
    return mailOn && filled(mailUser) && filled(mailPass);
}

bool Cfg::ready() const
{
    return telegramComplete() || mailComplete();
}

QJsonObject Cfg::pushBody(const QString& title, const QString& text) const
{
    QJsonObject body{{QStringLiteral("title"), title}, {QStringLiteral("text"), text}};
    if (telegramComplete()) {
        static const QRegularExpression separators(QStringLiteral("[,，;；\\s]+"));
        QJsonArray ids;
        // Runs of separators count as one and empty parts are skipped, so "12, ;34," gives 12 and
        // 34.
        for (const QString& part : tgChats.split(separators, Qt::SkipEmptyParts)) {
            // Without Unicode properties \s misses spaces such as the wide U+3000, so each part is
            // trimmed again and dropped if nothing is left.
            const QString id = part.trimmed();
            if (!id.isEmpty())
                ids.append(id);
        }
        body.insert(QStringLiteral("telegram"),
                    QJsonObject{{QStringLiteral("token"), tgToken.trimmed()}, {QStringLiteral("chat_ids"), ids}});
    }
    if (mailComplete()) {
        // Blank text or text that is no number leaves ok false, and 465 is sent. " 587 " is
        // trimmed and gives 587.
        bool ok = false;
        const int port = mailPort.trimmed().toInt(&ok, 10);
        // The password goes as typed: spaces can be part of it.
        body.insert(QStringLiteral("email"), QJsonObject{{QStringLiteral("host"), mailHost.trimmed()},
                                                         {QStringLiteral("port"), ok ? port : 465},
                                                         {QStringLiteral("user"), mailUser.trimmed()},
                                                         {QStringLiteral("pass"), mailPass},
                                                         {QStringLiteral("to"), mailTo.trimmed()}});
    }
    return body;
}

Cfg Cfg::fromJson(const QJsonObject& o)
{
    Cfg c;
    c.tgOn = o.value(QStringLiteral("tgOn")).toBool(false);
    c.mailOn = o.value(QStringLiteral("mailOn")).toBool(false);
    c.tgChats = stringOf(o, "tgChats");
    c.mailUser = stringOf(o, "mailUser");
    c.mailHost = stringOf(o, "mailHost");
    c.mailTo = stringOf(o, "mailTo");
    // Without this key the default port of Cfg stays. A port stored as a number is turned into
    // text here.
    if (o.contains(QStringLiteral("mailPort")))
        c.mailPort = jsonText(o.value(QStringLiteral("mailPort")));
    c.tgToken = stringOf(o, "tgToken");
    c.mailPass = stringOf(o, "mailPass");
    return c;
}

QJsonObject Cfg::toJson() const
{
    return {{QStringLiteral("tgOn"), tgOn},         {QStringLiteral("mailOn"), mailOn},
            {QStringLiteral("tgChats"), tgChats},   {QStringLiteral("mailUser"), mailUser},
            {QStringLiteral("mailHost"), mailHost}, {QStringLiteral("mailPort"), mailPort},
            {QStringLiteral("mailTo"), mailTo}};
}

Cfg loadCfg()
{
    QSettings settings;
    const QByteArray raw = settings.value(settingsKey).toByteArray();
    // Malformed JSON also ends as an empty object, from which fromJson() makes the default
    // settings.
    const QJsonObject stored = raw.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(raw).object();
    Cfg cfg = Cfg::fromJson(stored);
    const bool oldToken = stored.contains(QStringLiteral("tgToken"));
    const bool oldPass = stored.contains(QStringLiteral("mailPass"));
    // The key's presence decides, not its content: a secret still in the settings wins over the
    // one in the secret store, even if it is empty.
    if (!oldToken)
        CredentialStore::load(tokenEntry, cfg.tgToken);
    if (!oldPass)
        CredentialStore::load(passEntry, cfg.mailPass);
    if ((oldToken || oldPass) && !CredentialStore::disabled()) {
        // The settings lose a secret only once the secret store holds it.
        const bool moved =
            (!oldToken || storeSecret(tokenEntry, cfg.tgToken)) && (!oldPass || storeSecret(passEntry, cfg.mailPass));
        // storedText() leaves out both secrets at once, so the rewrite waits until each old one is
        // confirmed. If one fails, the settings stay as they are and the next load tries again.
        if (moved)
            settings.setValue(settingsKey, storedText(cfg));
    }
    return cfg;
}

// On success error is left untouched, so callers must go by the return value and not by the text.
bool saveCfg(const Cfg& cfg, QString& error)
{
    if (!storeSecret(tokenEntry, cfg.tgToken) || !storeSecret(passEntry, cfg.mailPass)) {
        error = QStringLiteral("无法把机器人令牌或邮箱密码存入系统密钥库，推送设置没有保存");
        return false;
    }
    QSettings().setValue(settingsKey, storedText(cfg));
    return true;
}

Notifier::Notifier(std::function<Session*()> getSession)
    : getSession(std::move(getSession))
    , m_context(std::make_unique<QObject>())
{
}

// Defined here because the header only declares QObject, and unique_ptr needs the complete type to
// delete it.
Notifier::~Notifier() = default;

void Notifier::postCfg(const Cfg& with, const QString& title, const QString& text, Done done)
{
    const QJsonObject body = with.pushBody(title, text);
    // pushBody() leaves out incomplete channels, so a body with neither key has no receiver. Here
    // and without a session, done runs before postCfg() returns.
    if (!body.contains(QStringLiteral("telegram")) && !body.contains(QStringLiteral("email"))) {
        if (done)
            done(nothingReady);
        return;
    }
    Session* session = getSession ? getSession() : nullptr;
    if (!session) {
        if (done)
            done(QStringLiteral("没有登录，推送没有发出"));
        return;
    }
    // owner turns null when the Notifier is destroyed, and the reply is then dropped. A missing
    // reply without an error text gets one here, since an empty text would pass for success.
    session->postJson(QStringLiteral("/api/notify"), body,
                      [owner = QPointer<QObject>(m_context.get()), done](std::optional<QJsonObject> reply,
                                                                         const QString& error) {
                          if (!owner || !done)
                              return;
                          if (!reply)
                              done(error.isEmpty() ? QStringLiteral("连不上服务器") : error);
                          else
                              done(resultText(*reply));
                      });
}

void Notifier::post(const QString& title, const QString& text, Done done)
{
    // Whichever comes first, the reply or the time limit, is the result.
    auto settled = std::make_shared<bool>(false);
    // settle is copied into the reply handler and the timer. The flag is shared between the
    // copies; with a bool of its own in each, done could run twice.
    const auto settle = [settled, done](const QString& error) {
        if (*settled)
            return;
        *settled = true;
        if (done)
            done(error);
    };
    postCfg(cfg, title, text, settle);
    // postCfg() may have settled within the call, and then no timer is started. A reply that comes
    // after the limit finds the flag set and is ignored.
    if (!*settled)
        QTimer::singleShot(replyLimitMs, m_context.get(), [settle] { settle(QStringLiteral("推送超时")); });
}

void Notifier::sendDash(const radarrec::DashHit& hit, const MarketStore* store)
{
    if (!cfg.ready())
        return;
    // Rule 0 is shown as 1. The cast comes before the addition, so the sum is made in 64 bits.
    const QString title = QStringLiteral("鹿墨看盘 · 打水雷达 · 对打规则 %1").arg(qint64(hit.rule) + 1);
    // Made once before sending: the retry repeats the same words and needs neither hit nor store,
    // which may be gone by then.
    const QString text = dashHitText(hit, store);
    // Any error leads to the retry, even the one given at once for want of a session, as a login
    // may follow during the wait. owner is tested before this is used.
    postCfg(cfg, title, text, [this, owner = QPointer<QObject>(m_context.get()), title, text](const QString& error) {
        if (error.isEmpty() || !owner)
            return;
        // With m_context as its context the timer's lambda is dropped if the Notifier goes first,
        // so this is still valid whenever the lambda runs.
        QTimer::singleShot(retryDelayMs, owner.data(), [this, title, text] {
            // After a logout there is nobody to send for.
            if (!getSession || !getSession())
                return;
            // cfg is read afresh, so settings changed during the wait apply. The empty callback
            // ends the chain: a second failure is not reported or retried.
            postCfg(cfg, title, text, {});
        });
    });
}

std::pair<QString, QString> Notifier::smtpPreset(const QString& address)
{
    const qsizetype at = address.indexOf(QLatin1Char('@'));
    if (at < 0)
        return {};
    // Built once, on the first call whose text contains an @, and kept for later calls.
    static const QHash<QString, std::pair<QString, QString>> presets = [] {
        const QString ssl = QStringLiteral("465");
        const QString tls = QStringLiteral("587");
        return QHash<QString, std::pair<QString, QString>>{
            {QStringLiteral("qq.com"), {QStringLiteral("smtp.qq.com"), ssl}},
            {QStringLiteral("foxmail.com"), {QStringLiteral("smtp.qq.com"), ssl}},
            {QStringLiteral("163.com"), {QStringLiteral("smtp.163.com"), ssl}},
            {QStringLiteral("126.com"), {QStringLiteral("smtp.126.com"), ssl}},
            {QStringLiteral("yeah.net"), {QStringLiteral("smtp.yeah.net"), ssl}},
            {QStringLiteral("sina.com"), {QStringLiteral("smtp.sina.com"), ssl}},
            {QStringLiteral("sohu.com"), {QStringLiteral("smtp.sohu.com"), ssl}},
            {QStringLiteral("aliyun.com"), {QStringLiteral("smtp.aliyun.com"), ssl}},
            {QStringLiteral("139.com"), {QStringLiteral("smtp.139.com"), ssl}},
            {QStringLiteral("gmail.com"), {QStringLiteral("smtp.gmail.com"), tls}},
            {QStringLiteral("outlook.com"), {QStringLiteral("smtp.office365.com"), tls}},
            {QStringLiteral("hotmail.com"), {QStringLiteral("smtp.office365.com"), tls}},
        };
    }();
    // The keys are lowercase, so the text behind the first @ is trimmed and lowercased before the
    // lookup: "QQ.com " finds qq.com.
    return presets.value(address.mid(at + 1).trimmed().toLower());
}

} // namespace lumo::notify
