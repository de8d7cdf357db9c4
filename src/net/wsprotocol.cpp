/*
 * Builds and checks what the WebSocket client puts on the wire, without keeping any state. The
 * value from wsAcceptFor() is what checkWsHandshakeReply() demands of the server, so it must come
 * from the same key as the request. Outgoing frames are a wsFrameHeader(), the mask key and the
 * masked payload.
 */
#include "net/wsprotocol.h"

#include <QCryptographicHash>
#include <QList>

namespace lumo {

QByteArray wsAcceptFor(const QByteArray& key)
{
    // The constant is the GUID fixed by RFC 6455. The hash runs over the key's base64 text, not
    // over its decoded bytes.
    const QByteArray text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    return QCryptographicHash::hash(text,
                                    QCryptographicHash::Sha1)
        .toBase64();
}

QByteArray wsHandshakeRequest(const QUrl& url, const QString& host, int port, bool secure,
                              const QByteArray& key, bool offerDeflate)
{
    QByteArray path = url.path(QUrl::FullyEncoded).toUtf8();
    if (path.isEmpty())
        path = "/";
    if (url.hasQuery())
        path += '?' + url.query(QUrl::FullyEncoded).toUtf8();

    // An IPv6 literal needs its brackets back in "Host" (RFC 7230), or the
    // port would read as part of the address.
    QByteArray hostHeader = host.toUtf8();
    if (hostHeader.contains(':'))
        hostHeader = '[' + hostHeader + ']';
    // Left out when it is the scheme's default: ws to ::1 on port 8080 gives "[::1]:8080", on port
    // 80 just "[::1]".
    if (port != (secure ? 443 : 80))
        hostHeader += ':' + QByteArray::number(port);

    QByteArray out;
    out.reserve(256 + path.size());
    out += "GET " + path + " HTTP/1.1\r\n";
    out += "Host: " + hostHeader + "\r\n";
    out += "Upgrade: websocket\r\n";
    out += "Connection: Upgrade\r\n";
    out += "Sec-WebSocket-Key: " + key + "\r\n";
    out += "Sec-WebSocket-Version: 13\r\n";
    // The reply check must get the same offerDeflate, as it refuses any extension when none was
    // offered.
    if (offerDeflate)
        out += "Sec-WebSocket-Extensions: permessage-deflate; client_max_window_bits=15\r\n";
    out += "\r\n";
    return out;
}

WsReplyCheck checkWsHandshakeReply(const QByteArray& headerBlock, const QByteArray& expectedAccept,
                                   bool offerDeflate)
{
    WsReplyCheck result;
    const QList<QByteArray> lines = headerBlock.split('\n');
    // Splitting at the line feed leaves a carriage return on the line, which trimmed() removes.
    const QByteArray status = lines.value(0).trimmed();
    if (!status.startsWith("HTTP/1.1 101") && !status.startsWith("HTTP/1.0 101")) {
        result.error = QStringLiteral("bad handshake status: %1").arg(QString::fromLatin1(status));
        return result;
    }
    static constexpr QByteArrayView acceptName("sec-websocket-accept:");
    static constexpr QByteArrayView extensionsName("sec-websocket-extensions:");
    bool accepted = false;
    for (const QByteArray& line : lines) {
        // Header names ignore case but the base64 accept value does not, so the value is taken
        // from line, not from lower.
        const QByteArray lower = line.toLower();
        if (lower.startsWith(acceptName)) {
            accepted = line.mid(acceptName.size()).trimmed() == expectedAccept;
        } else if (lower.startsWith(extensionsName)) {
            // An extension that was not offered could change the frame layout in ways the reader
            // does not know, so it fails the handshake.
            result.deflate = offerDeflate
                && lower.mid(extensionsName.size()).trimmed().contains("permessage-deflate");
            if (!result.deflate) {
                result.error = QStringLiteral("server negotiated unexpected extensions: %1")
                                   .arg(QString::fromLatin1(line.trimmed()));
                return result;
            }
        }
    }
    // Also catches a reply that has no accept header.
    if (!accepted)
        result.error = QStringLiteral("Sec-WebSocket-Accept mismatch");
    return result;
}

QByteArray wsFrameHeader(quint8 firstByte, quint64 length, bool masked)
{
    const char mask = masked ? char(0x80) : char(0);
    QByteArray out;
    out += char(firstByte);
    // Up to 125 the length sits in the second byte; 126 and 127 there announce two or eight
    // big-endian length bytes. A length of 300 gives 126, 01, 2C.
    if (length < 126) {
        out += char(mask | char(length));
    } else if (length <= 0xFFFF) {
        out += char(mask | 126);
        out += char(length >> 8);
        out += char(length & 0xFF);
    } else {
        out += char(mask | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            out += char((length >> shift) & 0xFF);
    }
    return out;
}

QByteArray wsClientFrame(quint8 opcode, const QByteArray& payload, quint32 maskKey)
{
    QByteArray out;
    // 14 is the longest prefix: 2 bytes, 8 of extended length and 4 of mask key.
    out.reserve(qsizetype(14 + payload.size()));
    // 0x80 is the FIN bit: client messages are sent unfragmented.
    out += wsFrameHeader(quint8(0x80 | (opcode & 0x0F)), quint64(payload.size()), true);
    const char key[4] = {char(maskKey >> 24), char(maskKey >> 16), char(maskKey >> 8), char(maskKey)};
    out.append(key, 4);
    const qsizetype start = out.size();
    out += payload;
    // Taken after the last append, which may have moved the buffer.
    char* p = out.data() + start;
    for (qsizetype i = 0; i < payload.size(); ++i)
        p[i] = char(p[i] ^ key[i & 3]);
    return out;
}

QByteArray wsClosePayload(quint16 code, const QString& reason)
{
    QByteArray text = reason.toUtf8();
    // With the two code bytes, 120 bytes of text stay below the 125 a control frame may carry.
    if (text.size() > 120) {
        // If a three-byte character starts at byte 119, byte 120 is a continuation byte, so the
        // cut moves to 119 and the whole character goes.
        qsizetype cut = 120;
        // Step back over continuation bytes (10xxxxxx) to a character start.
        while (cut > 0 && (quint8(text.at(cut)) & 0xC0) == 0x80)
            --cut;
        text.truncate(cut);
    }
    QByteArray out;
    out.reserve(2 + text.size());
    out += char(code >> 8);
    out += char(code & 0xFF);
    out += text;
    return out;
}

} // namespace lumo
