/*
 * Builds the WebSocket address the feed connects to, and masks the token in an address's text so
 * that it can be logged.
 */
#include "net/feedurl.h"

#include "net/nettexts.h"

#include <QRegularExpression>

namespace lumo {

QUrl feedUrl(const QString& baseUrl, const QString& token, const QString& device, quint64 since)
{
    static const QRegularExpression scheme(QStringLiteral("^https?://"), QRegularExpression::CaseInsensitiveOption);
    const QString base = normaliseServer(baseUrl);
    const QRegularExpressionMatch m = scheme.match(base);
    QString rest = m.hasMatch() ? base.mid(m.capturedLength()) : base;
    while (rest.endsWith(QLatin1Char('/')))
        rest.chop(1);
    QUrl url(QStringLiteral("wss://") + rest + QStringLiteral("/ws"), QUrl::TolerantMode);
    // The host of the URL that is opened decides, not the text before it.
    if (base.startsWith(QStringLiteral("http://"), Qt::CaseInsensitive) && isLoopbackHost(url.host()))
        url.setScheme(QStringLiteral("ws"));
    // Encoding turns "&" into "%26" and "=" into "%3D", so a token or device holding them cannot
    // start another query item.
    QString query = QStringLiteral("token=") + QString::fromLatin1(QUrl::toPercentEncoding(token))
        + QStringLiteral("&device=") + QString::fromLatin1(QUrl::toPercentEncoding(device));
    if (since > 0)
        query += QStringLiteral("&since=") + QString::number(since);
    url.setQuery(query, QUrl::StrictMode);
    return url;
}

QString hideToken(const QString& urlText)
{
    // The value ends at the next "&", so the device and since items after it stay readable.
    static const QRegularExpression token(QStringLiteral("token=[^&]*"));
    QString out = urlText;
    out.replace(token, QStringLiteral("token=***"));
    return out;
}

} // namespace lumo
