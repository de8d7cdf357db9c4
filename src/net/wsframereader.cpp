/*
 * Parses the server's byte stream into one event per call of next(). append() adds bytes behind a
 * read position; next() checks a frame's header, waits until the frame is complete, then returns a
 * control frame at once or adds the data to the current message, which comes out with its final
 * fragment. Compressed payloads pass through one inflater whose window carries over between
 * messages, so frames must be handled strictly in order.
 */
#include "net/wsframereader.h"

#include "net/wsprotocol.h"

namespace lumo {

namespace {

// RFC 7692 strips this empty stored block from the end of every compressed
// message; it goes back in front of the next one instead, so a message is
// inflated the moment it arrives.
constexpr char syncTail[4] = {'\x00', '\x00', '\xff', '\xff'};

} // namespace

void WsFrameReader::append(const QByteArray& bytes)
{
    // Nothing left over: share the read instead of copying it.
    if (m_rxPos == m_rxBuffer.size()) {
        m_rxBuffer = bytes;
        m_rxPos = 0;
        return;
    }
    m_rxBuffer.append(bytes);
}

void WsFrameReader::clear()
{
    m_rxBuffer.clear();
    m_rxPos = 0;
    m_message.clear();
    m_inMessage = false;
    m_messageIsText = false;
    m_messageCompressed = false;
}

void WsFrameReader::reset()
{
    clear();
    m_deflate = false;
    // A new inflater has no earlier message whose stripped tail is still owed.
    m_firstCompressed = true;
    m_inflater.reset();
}

WsFrameReader::Event WsFrameReader::failed(const QString& text) const
{
    Event e;
    e.kind = Kind::Failed;
    e.text = text;
    return e;
}

QString WsFrameReader::inflateOnto(const char* data, qsizetype size, QByteArray& out,
                                   bool messageStart)
{
    // The room left in this message, not the full limit: with 60 of 64 MiB already assembled, the
    // fragment may inflate to 4 MiB at most.
    const qsizetype limit = wsMaxMessageBytes - out.size();
    WsInflater::Result r = WsInflater::Result::Ok;
    if (messageStart) {
        // The tail is an empty block and yields no output, so the same limit still fits the second
        // call.
        if (!m_firstCompressed)
            r = m_inflater.inflate(syncTail, sizeof syncTail, out, limit);
        m_firstCompressed = false;
    }
    if (r == WsInflater::Result::Ok)
        r = m_inflater.inflate(data, size, out, limit);
    switch (r) {
    case WsInflater::Result::Ok:
        return {};
    case WsInflater::Result::TooBig:
        return QStringLiteral("accumulated message too big");
    case WsInflater::Result::Failed:
        break;
    }
    return QStringLiteral("permessage-deflate inflate error %1").arg(m_inflater.errorText());
}

WsFrameReader::Event WsFrameReader::next()
{
    // A fragment that does not finish its message gives no event, so the loop goes on to the next
    // frame.
    for (;;) {
        const qsizetype avail = m_rxBuffer.size() - m_rxPos;
        const auto* p = reinterpret_cast<const uchar*>(m_rxBuffer.constData()) + m_rxPos;
        quint64 len = 0;
        qsizetype header = 2;
        if (avail >= 2) {
            // 0x30 covers RSV2 and RSV3, which no extension offered here uses; 0x80 in the second
            // byte is the mask bit, which a server must not set. Two bytes are enough to fail,
            // before the payload arrives.
            if ((p[0] & 0x30) || (p[1] & 0x80))
                return failed(QStringLiteral("frame protocol violation"));
            len = p[1] & 0x7F;
            if (len == 126) {
                header = 4;
                if (avail >= header) {
                    len = quint64(p[2]) << 8 | p[3];
                    // RFC 6455 demands the shortest length form: 126 followed by 00 7D means 125,
                    // which belongs in the single byte, so it is refused.
                    if (len <= 125)
                        return failed(QStringLiteral("frame protocol violation"));
                }
            } else if (len == 127) {
                header = 10;
                if (avail >= header) {
                    len = 0;
                    // The most significant byte comes first: 00 00 00 00 00 01 00 00 gives 65536,
                    // the smallest length accepted in this form.
                    for (int i = 2; i < 10; ++i)
                        len = len << 8 | p[i];
                    if (len < 65536)
                        return failed(QStringLiteral("frame protocol violation"));
                }
            }
            // Judged from the header alone, so an oversized frame fails before its payload is
            // buffered. The limit also keeps the later cast to qsizetype in range.
            if (avail >= header && len > quint64(wsMaxMessageBytes))
                return failed(QStringLiteral("message too big: %1").arg(len));
        }
        // The header test must come before the subtraction: a negative difference cast to quint64
        // would look like plenty of data.
        if (avail < 2 || avail < header || quint64(avail - header) < len) {
            // Partial data waits; drop what has been consumed so the buffer
            // never holds more than one unfinished frame plus the last read.
            if (m_rxPos > 0) {
                m_rxBuffer.remove(0, m_rxPos);
                m_rxPos = 0;
            }
            // A default Event has kind NeedMore.
            return {};
        }

        const bool fin = p[0] & 0x80;
        const bool rsv1 = p[0] & 0x40;
        const quint8 opcode = p[0] & 0x0F;
        const char* payload = reinterpret_cast<const char*>(p) + header;
        const qsizetype size = qsizetype(len);
        // The payload stays valid until the buffer is next modified, which
        // only append() and the compaction above do.
        m_rxPos += header + size;

        // Control frames return before any message state is touched, so a ping between two
        // fragments leaves m_message as it was.
        switch (opcode) {
        case WsOpClose: {
            Event e;
            e.kind = Kind::Close;
            // 1005 means that no status code was received. A one-byte payload cannot hold a code
            // and is reported the same way.
            e.code = 1005;
            if (size >= 2) {
                // Big-endian: the bytes 03 E8 give 1000. The rest of the payload is the reason.
                e.code = quint16(quint8(payload[0]) << 8 | quint8(payload[1]));
                e.text = QString::fromUtf8(payload + 2, size - 2);
            }
            return e;
        }
        case WsOpPing:
        case WsOpPong: {
            Event e;
            e.kind = opcode == WsOpPing ? Kind::Ping : Kind::Pong;
            // A real copy, since the event may outlive the receive buffer.
            e.payload = QByteArray(payload, size);
            return e;
        }
        default:
            break;
        }

        // A compressed start frame is inflated aside, since a message may
        // still be open (interleaving is only detected afterwards).
        QByteArray started;
        bool inflated = false;
        if (rsv1) {
            // RSV1 marks compression and belongs only on the frame that starts a message; later
            // fragments go by m_messageCompressed.
            if (!m_deflate || (opcode != WsOpText && opcode != WsOpBinary))
                return failed(QStringLiteral("unexpected RSV1"));
            const QString error = inflateOnto(payload, size, started, true);
            if (!error.isEmpty())
                return failed(error);
            inflated = true;
        } else if (opcode == WsOpContinuation) {
            if (!m_inMessage)
                return failed(QStringLiteral("continuation without start"));
            if (m_messageCompressed) {
                // A continuation carries on the same deflate data, so no tail goes in before it.
                const QString error = inflateOnto(payload, size, m_message, false);
                if (!error.isEmpty())
                    return failed(error);
                inflated = true;
            }
        }

        if (opcode == WsOpText || opcode == WsOpBinary) {
            if (m_inMessage)
                return failed(QStringLiteral("interleaved data frame"));
            m_inMessage = true;
            m_messageIsText = opcode == WsOpText;
            m_messageCompressed = rsv1;
            if (inflated) {
                m_message = std::move(started);
            } else {
                m_message = QByteArray();
                // When this frame is the whole message, the padding is reserved at once and saves
                // a reallocation at the end.
                m_message.reserve(size + (fin ? wsMessagePadding : 0));
                m_message.append(payload, size);
            }
        } else if (opcode == WsOpContinuation) {
            if (!inflated) {
                // Checked before the copy so a 64 MiB fragment on top of a
                // 64 MiB message is never held.
                if (m_message.size() + size > wsMaxMessageBytes)
                    return failed(QStringLiteral("accumulated message too big"));
                m_message.append(payload, size);
            }
        } else {
            // Without RSV1, opcodes 3 to 7 and 11 to 15 end here.
            return failed(QStringLiteral("unknown opcode %1").arg(opcode));
        }
        if (m_message.size() > wsMaxMessageBytes)
            return failed(QStringLiteral("accumulated message too big"));

        if (fin) {
            Event e;
            e.kind = m_messageIsText ? Kind::Text : Kind::Binary;
            // Only capacity grows; the payload's size stays that of the message.
            if (m_message.capacity() - m_message.size() < wsMessagePadding)
                m_message.reserve(m_message.size() + wsMessagePadding);
            e.payload = std::move(m_message);
            // Gives the moved-from member a definite empty value before the next message.
            m_message = QByteArray();
            m_inMessage = false;
            return e;
        }
    }
}

} // namespace lumo
