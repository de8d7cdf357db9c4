/*
 * Turns network failures into texts fit to show and decides which servers may keep plain HTTP.
 * networkErrorName reduces Qt's codes to a few names, which friendlyError finds anywhere in a
 * message and answers with one general sentence. redactUrl masks credentials but leaves the
 * surrounding text, while normaliseServer relies on isLoopbackHost for its choice of scheme.
 */
#include "net/nettexts.h"

#include <QHostAddress>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QUrl>

namespace lumo {

QString networkErrorName(int networkError)
{
    switch (networkError) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
        return QStringLiteral("SocketException");
    case QNetworkReply::TimeoutError:
    // Qt also reports a request ended by its transfer timeout as cancelled, so both codes share a
    // name.
    case QNetworkReply::OperationCanceledError:
        return QStringLiteral("TimeoutException");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("HandshakeException");
    default:
        return QStringLiteral("ClientException");
    }
}

QString friendlyError(const QString& text)
{
    // Holds each name networkErrorName can return; one added there but not here would be shown as
    // it is.
    static const QRegularExpression technical(
        QStringLiteral("https?://|wss?://|SocketException|HandshakeException|TimeoutException|"
                       "ClientException|FormatException"),
        QRegularExpression::CaseInsensitiveOption);
    if (text.startsWith(QStringLiteral("连不上")) || technical.match(text).hasMatch())
        return QStringLiteral("暂时无法连接服务器");
    return text;
}

QString redactUrl(const QString& text)
{
    // Query values stop at the next parameter, a blank or a quote; JSON string
    // values run to their closing quote, escapes included.
    static const QRegularExpression query(
        QStringLiteral("([?&](?:token|device|password)=)[^&\\s\"']*"),
        QRegularExpression::CaseInsensitiveOption);
    // An escaped quote does not end the value: "token":"a\"b" becomes "token":"***", the closing
    // quote staying outside the match.
    static const QRegularExpression json(
        QStringLiteral("(\"(?:token|password)\"\\s*:\\s*\")(?:[^\"\\\\]|\\\\.)*"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression bearer(
        QStringLiteral("(\\bBearer\\s+)[^\\s\"',;]+"),
        QRegularExpression::CaseInsensitiveOption);
    QString out = text;
    out.replace(query, QStringLiteral("\\1***"));
    out.replace(json, QStringLiteral("\\1***"));
    out.replace(bearer, QStringLiteral("\\1***"));
    return out;
}

bool isLoopbackHost(const QString& host)
{
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    // setAddress parses without looking anything up, so a host name other than "localhost" gives
    // false even if it resolves to this machine.
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

QString normaliseServer(const QString& server)
{
    static const QString plain = QStringLiteral("http://");
    if (!server.startsWith(plain, Qt::CaseInsensitive))
        return server;
    // The host is taken from the parsed URL, so "http://localhost.example.net"
    // or "http://localhost@example.net" are not mistaken for this machine.
    if (isLoopbackHost(QUrl(server, QUrl::TolerantMode).host()))
        return server;
    return QStringLiteral("https") + server.mid(4);
}

} // namespace lumo
