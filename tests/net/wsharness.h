/*
 * Records what a WebSocket client emits and builds the URL that carries a test's script to the
 * server. A test configures the client, opens a URL from scriptUrl() and waits on the spies, which
 * listen from construction on and so miss no early signal.
 */
#pragma once

#include "net/wsclient.h"

#include <QList>
#include <QSignalSpy>
#include <QString>
#include <QStringList>
#include <QUrl>

// A client under test with spies on everything it emits.
struct WsRun
{
    // Must stay the first member: the spies below connect to it as they are initialised, in
    // declaration order.
    lumo::WsClient client;
    QSignalSpy texts{&client, &lumo::WsClient::textMessageReceived};
    QSignalSpy errors{&client, &lumo::WsClient::errorOccurred};
    QSignalSpy disconnects{&client, &lumo::WsClient::disconnected};
    QSignalSpy reads{&client, &lumo::WsClient::bytesReceived};

    QStringList textList() const
    {
        QStringList out;
        for (const QList<QVariant>& args : texts)
            out.append(args.at(0).toString());
        return out;
    }
    // The first error only, or an empty string if there was none; tests check the count through
    // the spy.
    QString error() const { return errors.isEmpty() ? QString() : errors.first().at(0).toString(); }
};

// "ws://127.0.0.1:<port>/ws?tag=<tag>&s=<steps>" plus extra query items, each
// value percent-encoded so the JSON survives the trip intact.
inline QUrl scriptUrl(const QString& scheme, int port, const QString& tag, const QString& steps,
                      const QList<std::pair<QString, QString>>& extra = {},
                      const QString& path = QStringLiteral("/ws"))
{
    QString query = QStringLiteral("tag=") + QString::fromLatin1(QUrl::toPercentEncoding(tag))
        + QStringLiteral("&s=") + QString::fromLatin1(QUrl::toPercentEncoding(steps));
    // Keys are added as they are, so they must need no encoding: deflate and 1 give "&deflate=1".
    for (const auto& [key, value] : extra)
        query += u'&' + key + u'=' + QString::fromLatin1(QUrl::toPercentEncoding(value));
    QUrl url;
    url.setScheme(scheme);
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(port);
    url.setPath(path);
    url.setQuery(query);
    return url;
}
