#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

class QNetworkAccessManager;

namespace lumo::test {

// Drives the local odds server's "/_control/" endpoints from a test: scripted
// replies, token expiry and revocation, the log of requests that arrived, and
// the feed's connections and market.
// Every call waits for the server's answer.
class OddsControl
{
public:
    explicit OddsControl(const QString& baseUrl);
    ~OddsControl();
    OddsControl(const OddsControl&) = delete;
    OddsControl& operator=(const OddsControl&) = delete;

    // One rule: {path, method?, status?, json?, body?, contentType?, delayMs?,
    // hang?, count?} (see tools/odds-server/lib/control.js).
    bool force(const QJsonObject& rule);
    bool reset();
    bool expire(const QJsonObject& which); // {"token": t} or {"login": l}
    bool revoke(const QJsonObject& which);
    // Requests since the last reset, oldest first: {method, url, headers, body}
    // with header names in lower case.
    QJsonArray requests();
    // The requests whose path (query removed) is `path`.
    QJsonArray requestsTo(const QString& path);
    // Any other control endpoint (tools/odds-server/lib/feed.js): the answer,
    // or an empty object when none came.
    QJsonObject post(const QString& path, const QJsonObject& body = {});
    QJsonObject get(const QString& path);

private:
    QJsonObject call(const QString& method, const QString& path, const QJsonObject& body);

    QString m_base;
    QNetworkAccessManager* m_manager;
};

} // namespace lumo::test
