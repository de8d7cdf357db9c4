#pragma once

#include <QString>
#include <QUrl>

namespace lumo {

// The feed's WebSocket address for a server base URL: "/ws" after whatever
// follows the scheme, with the query items token, device and, when above 0,
// since. "wss" unless the base is plain HTTP towards a loopback host, so a
// remote server is never reached unencrypted whatever the base says.
QUrl feedUrl(const QString& baseUrl, const QString& token, const QString& device, quint64 since);

// The URL text with the value of every "token=" item written as "***".
QString hideToken(const QString& urlText);

} // namespace lumo
