/*
 * Sends JSON requests to the server at m_base and blocks until the answer is there. The public
 * methods all go through call(), which waits in a nested event loop, so a client living on the
 * same thread keeps working meanwhile. The bool methods return the "ok" field of the answer; a
 * time-out, an answer that is not a JSON object and a missing field therefore all read as false.
 */
#include "support/oddscontrol.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QUrl>

namespace lumo::test {

OddsControl::OddsControl(const QString& baseUrl)
    : m_base(baseUrl)
    , m_manager(new QNetworkAccessManager())
{
}

OddsControl::~OddsControl()
{
    delete m_manager;
}

// Whatever is not "GET" goes out as a POST, and a GET drops the body. The HTTP status is not
// looked at: an error reply with a JSON object is returned like any other.
QJsonObject OddsControl::call(const QString& method, const QString& path, const QJsonObject& body)
{
    QNetworkRequest request(QUrl(m_base + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    QNetworkReply* reply = method == QStringLiteral("GET")
        ? m_manager->get(request)
        : m_manager->post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // With the loop as its context, a timer still pending when the call returns goes away with the
    // loop.
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    const QJsonObject answer = reply->isFinished() ? QJsonDocument::fromJson(reply->readAll()).object() : QJsonObject();
    // Ends a request that ran into the time-out. It must follow readAll(), because abort() closes
    // the reply.
    reply->abort();
    reply->deleteLater();
    return answer;
}

bool OddsControl::force(const QJsonObject& rule)
{
    return call(QStringLiteral("POST"), QStringLiteral("/_control/force"), rule).value(QStringLiteral("ok")).toBool();
}

bool OddsControl::reset()
{
    return call(QStringLiteral("POST"), QStringLiteral("/_control/reset"), {}).value(QStringLiteral("ok")).toBool();
}

bool OddsControl::expire(const QJsonObject& which)
{
    return call(QStringLiteral("POST"), QStringLiteral("/_control/expire"), which).value(QStringLiteral("ok")).toBool();
}

bool OddsControl::revoke(const QJsonObject& which)
{
    return call(QStringLiteral("POST"), QStringLiteral("/_control/revoke"), which).value(QStringLiteral("ok")).toBool();
}

QJsonArray OddsControl::requests()
{
    return call(QStringLiteral("GET"), QStringLiteral("/_control/requests"), {})
        .value(QStringLiteral("requests"))
        .toArray();
}

// Fetches the whole log on each call and compares paths exactly: "/a?x=1" counts for "/a", "/a/b"
// does not.
QJsonArray OddsControl::requestsTo(const QString& path)
{
    QJsonArray out;
    for (const QJsonValue& v : requests()) {
        const QString url = v.toObject().value(QStringLiteral("url")).toString();
        if (url.section(QLatin1Char('?'), 0, 0) == path)
            out.append(v);
    }
    return out;
}

QJsonObject OddsControl::post(const QString& path, const QJsonObject& body)
{
    return call(QStringLiteral("POST"), path, body);
}

QJsonObject OddsControl::get(const QString& path)
{
    return call(QStringLiteral("GET"), path, {});
}

} // namespace lumo::test
