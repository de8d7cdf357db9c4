#pragma once

// Server frames as a WebSocket server writes them (never masked), for feeding
// the client's reader in tests and benchmarks.

#include "net/wsprotocol.h"

#include <QByteArray>

namespace lumo::test {

inline QByteArray wsServerFrame(quint8 opcode, const QByteArray& payload, bool fin = true, bool rsv1 = false)
{
    const quint8 first = quint8((fin ? 0x80 : 0) | (rsv1 ? 0x40 : 0) | (opcode & 0x0F));
    return lumo::wsFrameHeader(first, quint64(payload.size()), false) + payload;
}

} // namespace lumo::test
