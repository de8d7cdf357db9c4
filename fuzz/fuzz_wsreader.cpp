// Arbitrary server bytes after an accepted upgrade, fed to the frame reader
// in reads of varying size. Byte 0 chooses the connection: bit 0 turns
// permessage-deflate on, bits 1-7 give the read size (1 to 128 bytes).
#include "net/wsframereader.h"
#include "net/wsprotocol.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace {

// Traps in every build type, so the fuzzer records a broken rule as a crash.
void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool deflate = data[0] & 1;
    // Byte 0x0B, for example, turns deflate on and gives reads of 1 + 5 = 6 bytes.
    const qsizetype readSize = 1 + (data[0] >> 1);

    static const QByteArray key = "dGhlIHNhbXBsZSBub25jZQ==";
    static const QByteArray accept = lumo::wsAcceptFor(key);
    QByteArray reply = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                       "Sec-WebSocket-Accept: " + accept;
    if (deflate)
        reply += "\r\nSec-WebSocket-Extensions: permessage-deflate; client_max_window_bits=15";
    const lumo::WsReplyCheck handshake = lumo::checkWsHandshakeReply(reply, accept, true);
    // The reply is fixed apart from the extension line, so this holds for any input; fuzzed bytes
    // reach only the frame reader.
    check(handshake.error.isEmpty() && handshake.deflate == deflate);

    lumo::WsFrameReader reader;
    reader.setDeflate(handshake.deflate);
    const char* p = reinterpret_cast<const char*>(data) + 1;
    qsizetype left = qsizetype(size) - 1;
    qsizetype fed = 0;
    while (left > 0) {
        const qsizetype n = qMin(readSize, left);
        reader.append(QByteArray(p, n));
        p += n;
        left -= n;
        fed += n;
        // Drains every event the latest read completed before feeding more. `continue` asks for
        // the next event; NeedMore breaks out of the switch and reaches the `break` below it,
        // which ends this loop.
        for (;;) {
            const lumo::WsFrameReader::Event e = reader.next();
            using K = lumo::WsFrameReader::Kind;
            // The reader may not hold more than it was given so far.
            check(reader.bufferedBytes() <= fed);
            switch (e.kind) {
            case K::NeedMore:
                break;
            case K::Text:
                check(e.payload.size() <= lumo::wsMaxMessageBytes);
                (void)QString::fromUtf8(e.payload);
                continue;
            case K::Binary:
                check(e.payload.size() <= lumo::wsMaxMessageBytes);
                continue;
            case K::Ping: {
                // The client's answer: a masked pong of at most 125 bytes.
                const QByteArray pong = lumo::wsClientFrame(lumo::WsOpPong, e.payload.left(125), 0x5A17C0DE);
                // Two header bytes, four mask bytes and the payload: a 300-byte payload would be
                // cut to 125 and give 131.
                check(pong.size() == 2 + 4 + qMin<qsizetype>(125, e.payload.size()));
                continue;
            }
            case K::Pong:
                continue;
            // Close and Failed end the run, so the reader is not used after either.
            case K::Close:
                check(lumo::wsClosePayload(e.code, e.text).size() <= 122);
                return 0;
            case K::Failed:
                // A failure must carry a reason.
                check(!e.text.isEmpty());
                return 0;
            }
            break;
        }
    }
    return 0;
}
