#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

// Byte-level pieces of the WebSocket wire (RFC 6455, RFC 7692 on the
// receiving side) that need no socket: the upgrade request, the check of the
// server's reply, and the client's masked frames.
namespace lumo {

// One frame and one assembled message may each carry at most 64 MiB.
constexpr qsizetype wsMaxMessageBytes = 64 * 1024 * 1024;
// The server's reply headers must end within this many bytes.
constexpr qsizetype wsMaxHandshakeBytes = 16 * 1024;
// Spare room after the end of a delivered message: the JSON parser reads up
// to 64 bytes past the end and takes the message in place when they are there.
constexpr qsizetype wsMessagePadding = 64;

enum WsOpcode : quint8 {
    WsOpContinuation = 0x0,
    WsOpText = 0x1,
    WsOpBinary = 0x2,
    WsOpClose = 0x8,
    WsOpPing = 0x9,
    WsOpPong = 0xA,
};

// Base64 of SHA-1(key + the RFC 6455 GUID): the accept value a server must send.
QByteArray wsAcceptFor(const QByteArray& key);

// The upgrade request, every line ended by CR LF, closed by an empty line.
// host is the URL's host in encoded form; the port is left out of "Host"
// when it is the scheme's default.
QByteArray wsHandshakeRequest(const QUrl& url, const QString& host, int port, bool secure,
                              const QByteArray& key, bool offerDeflate);

struct WsReplyCheck
{
    QString error; // empty when the reply is accepted
    bool deflate = false; // the server accepted permessage-deflate
};

// Checks the reply's header block (everything before the first CR LF CR LF).
WsReplyCheck checkWsHandshakeReply(const QByteArray& headerBlock, const QByteArray& expectedAccept,
                                   bool offerDeflate);

// A frame header: the first byte (FIN, RSV, opcode) and the payload length
// in its shortest form, with the mask bit set when masked (the key follows).
QByteArray wsFrameHeader(quint8 firstByte, quint64 length, bool masked);

// One unfragmented client frame: FIN set, RSV clear, masked with maskKey
// (its four bytes in big-endian order).
QByteArray wsClientFrame(quint8 opcode, const QByteArray& payload, quint32 maskKey);

// A close payload: the code big-endian, then at most 120 bytes of the reason in
// UTF-8, cut back to a whole character so the peer never sees broken UTF-8.
QByteArray wsClosePayload(quint16 code, const QString& reason);

} // namespace lumo
