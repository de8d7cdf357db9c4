#pragma once

#include <QString>

namespace lumo {

// Exception-like name of a QNetworkReply::NetworkError code: "SocketException",
// "TimeoutException", "HandshakeException" or "ClientException".
QString networkErrorName(int networkError);

// The text shown for a login or connection failure: anything that comes from
// the connection rather than from the account becomes "暂时无法连接服务器".
QString friendlyError(const QString& text);

// Hides secrets in a text that may be shown or logged: the values of the
// query keys token, device and password, the JSON string members "token" and
// "password", and bearer credentials all become "***".
QString redactUrl(const QString& text);

// True for a host that names this machine: 127.0.0.0/8, ::1 or "localhost".
bool isLoopbackHost(const QString& host);

// Gives an "http://" server (scheme in any letter case) the scheme "https"
// unless its parsed host is a loopback host; every other text is returned
// unchanged.
QString normaliseServer(const QString& server);

} // namespace lumo
