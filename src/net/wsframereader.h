#pragma once

#include "net/wsinflater.h"

#include <QByteArray>
#include <QString>

namespace lumo {

// Turns the bytes a server sends after the upgrade into WebSocket events:
// frames are checked against the client's limits, fragments are assembled,
// compressed messages are inflated by one inflater kept for the connection,
// and control frames come out between the fragments of a message.
// It owns no socket, so the client, the tests and the fuzzer drive it alike.
class WsFrameReader
{
public:
    enum class Kind {
        NeedMore, // nothing complete is buffered
        Text, // payload: a whole text message in UTF-8
        Binary, // payload: a whole binary message
        Ping, // payload: the ping's application data
        Pong, // payload: the pong's application data
        Close, // code and text (the reason) of the server's close frame
        Failed, // text: why the connection must fail; the reader is spent
    };
    struct Event
    {
        Kind kind = Kind::NeedMore;
        QByteArray payload;
        quint16 code = 0;
        QString text;
    };

    // Whether the server accepted permessage-deflate on this connection.
    void setDeflate(bool on) { m_deflate = on; }

    void append(const QByteArray& bytes);
    // The next event; NeedMore once every complete frame has been handled.
    Event next();

    // Drops buffered bytes and the message being assembled.
    void clear();
    // clear(), and a new inflater for a new connection.
    void reset();

    qsizetype bufferedBytes() const { return m_rxBuffer.size() - m_rxPos; }

private:
    Event failed(const QString& text) const;
    // Inflates one frame's payload onto out; an empty text means success. The
    // tail of the previous message goes in first when the frame starts one.
    QString inflateOnto(const char* data, qsizetype size, QByteArray& out, bool messageStart);

    QByteArray m_rxBuffer;
    qsizetype m_rxPos = 0; // bytes of m_rxBuffer already consumed
    QByteArray m_message;
    bool m_inMessage = false;
    bool m_messageIsText = false;
    bool m_messageCompressed = false;
    bool m_deflate = false;
    bool m_firstCompressed = true;
    WsInflater m_inflater;
};

} // namespace lumo
