/*
 * Drives one WebSocket connection as a state machine fed by socket signals. open() prepares the
 * key and the socket; once TCP, and TLS for wss, is up, the upgrade request goes out and
 * readHandshake() judges the reply. From then on reads go into m_reader, and processFrames() turns
 * its events into signals and answers. fail() and finish() both tear the connection down through
 * endConnection() before they emit, so slots already see the Closed state.
 */
#include "net/wsclient.h"

#include "net/wsprotocol.h"

#include <QDateTime>
#include <QMetaMethod>
#include <QRandomGenerator>
#include <QSslSocket>
#include <QTcpSocket>

#include <array>

namespace lumo {

WsClient::WsClient(QObject* parent)
    : QObject(parent)
    , m_pingTimer(this)
{
    connect(&m_pingTimer, &QTimer::timeout, this, &WsClient::onPingTimer);
}

WsClient::~WsClient()
{
    if (m_socket) {
        // Cut first, or the signals raised by abort() would call into an object that is being
        // destroyed.
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

void WsClient::open(const QUrl& url)
{
    // Ignored while a connection is in progress. A closed object may be opened again, which is why
    // the per-connection fields are set afresh below.
    if (m_state != State::Idle && m_state != State::Closed)
        return;
    m_url = url;
    m_secure = url.scheme().compare(QLatin1String("wss"), Qt::CaseInsensitive) == 0;
    m_host = url.host(QUrl::FullyEncoded);
    // A port in the URL wins; otherwise wss gives 443 and anything else 80.
    m_port = url.port(m_secure ? 443 : 80);

    m_rxBuffer.clear();
    m_reader.reset();
    bool ok = false;
    // Only an integer other than 0 turns the offer off; unset, 0 or unparsable text leaves it on.
    const int noDeflate = qEnvironmentVariableIntValue("LUMO_WS_NODEFLATE", &ok);
    m_offerDeflate = !(ok && noDeflate != 0);
    m_pendingPing.clear();
    m_closeSent = false;
    m_closeCode = 1000;
    m_closeReason.clear();

    std::array<quint32, 4> random;
    // Four 32-bit words make the 16 random bytes RFC 6455 asks for, which base64 turns into a
    // 24-character key.
    QRandomGenerator::system()->fillRange(random.data(), random.size());
    m_key = QByteArray(reinterpret_cast<const char*>(random.data()), 16).toBase64();
    m_expectedAccept = wsAcceptFor(m_key);

    if (m_secure) {
        auto* ssl = new QSslSocket(this);
        if (m_sslConfig)
            ssl->setSslConfiguration(*m_sslConfig);
        connect(ssl, &QSslSocket::encrypted, this, &WsClient::onEncrypted);
        // Passed on, never ignored: the TLS handshake then fails and the
        // connection ends through the socket's error.
        connect(ssl, &QSslSocket::sslErrors, this, &WsClient::sslErrors);
        m_socket = ssl;
    } else {
        m_socket = new QTcpSocket(this);
    }
    connect(m_socket, &QAbstractSocket::connected, this, &WsClient::onConnected);
    connect(m_socket, &QAbstractSocket::disconnected, this, &WsClient::onSocketDisconnected);
    connect(m_socket, &QAbstractSocket::errorOccurred, this, &WsClient::onSocketError);
    connect(m_socket, &QIODevice::readyRead, this, &WsClient::onReadyRead);

    // Set before connecting starts, because onConnected() and onEncrypted() return in any other
    // state.
    m_state = State::Connecting;
    // TLS starts once TCP stands, with the host as the peer name.
    m_socket->connectToHost(m_host, quint16(m_port), QIODevice::ReadWrite,
                            QAbstractSocket::AnyIPProtocol);
}

void WsClient::close(quint16 code, const QString& reason)
{
    if (m_state == State::Idle || m_state == State::Closed)
        return;
    // Before Open the server expects HTTP, not frames, so the socket is dropped without a close
    // frame.
    if (m_state == State::Open) {
        sendFrame(WsOpClose, wsClosePayload(code, reason));
        m_closeSent = true;
    }
    // Does not wait for the server's close frame: the socket is flushed and aborted, and
    // disconnected() is emitted before this returns.
    finish(code, reason);
}

void WsClient::abort()
{
    if (m_socket)
        m_socket->abort();
}

void WsClient::onConnected()
{
    if (m_state != State::Connecting)
        return;
    // Under TLS the request waits for onEncrypted(), which needs the state to be Connecting still.
    // The cast holds because open() creates a QSslSocket whenever m_secure is set.
    if (m_secure) {
        static_cast<QSslSocket*>(m_socket)->startClientEncryption();
        return;
    }
    m_state = State::HandshakeSent;
    sendHandshake();
}

void WsClient::onEncrypted()
{
    if (m_state != State::Connecting)
        return;
    m_state = State::HandshakeSent;
    sendHandshake();
}

void WsClient::onSocketDisconnected()
{
    // A loss before Open is an error; after it, a close with 1006, the RFC 6455 code for an end
    // without a close frame.
    switch (m_state) {
    case State::Connecting:
    case State::HandshakeSent:
        fail(QStringLiteral("connection closed during handshake"));
        break;
    case State::Open:
        finish(1006, QStringLiteral("remote closed"));
        break;
    case State::Idle:
    case State::Closed:
        break;
    }
}

void WsClient::onSocketError(QAbstractSocket::SocketError error)
{
    if (m_state == State::Closed || !m_socket)
        return;
    // Qt reports a peer's close as this error just before "disconnected";
    // it is the closing of the socket, not a failure of it.
    if (error == QAbstractSocket::RemoteHostClosedError) {
        // This leaves the state Closed and the socket's signals cut, so the end is not reported a
        // second time.
        onSocketDisconnected();
        return;
    }
    if (m_state == State::Open)
        finish(1006, m_socket->errorString());
    else
        fail(m_socket->errorString());
}

void WsClient::sendHandshake()
{
    if (!m_socket)
        return;
    m_socket->write(wsHandshakeRequest(m_url, m_host, m_port, m_secure, m_key, m_offerDeflate));
}

void WsClient::onReadyRead()
{
    if (!m_socket)
        return;
    const QByteArray data = m_socket->readAll();
    if (data.isEmpty())
        return;
    // Counts bytes as read from the socket, handshake included and before any inflating.
    Q_EMIT bytesReceived(data.size());
    // A slot connected directly may have closed the connection during the emit.
    if (m_state == State::Closed)
        return;
    if (m_state == State::Open) {
        m_reader.append(data);
    } else {
        m_rxBuffer.append(data);
        // An accepted reply goes on to processFrames() in this same call, since frames that came
        // with the headers may bring no further readyRead.
        if (m_state != State::HandshakeSent || !readHandshake())
            return;
    }
    processFrames();
}

// True once the reply is accepted and the connection is open; what followed
// the headers in the same read has then been handed to the frame reader.
bool WsClient::readHandshake()
{
    // The whole buffer is searched each time, so a terminator split over two reads is still found.
    const qsizetype end = m_rxBuffer.indexOf("\r\n\r\n");
    if (end < 0) {
        if (m_rxBuffer.size() > wsMaxHandshakeBytes)
            fail(QStringLiteral("handshake headers too big"));
        return false;
    }
    const WsReplyCheck check = checkWsHandshakeReply(m_rxBuffer.left(end), m_expectedAccept,
                                                     m_offerDeflate);
    if (!check.error.isEmpty()) {
        fail(check.error);
        return false;
    }
    // Must precede the first next(), because the reader refuses compressed frames while this is
    // off.
    m_reader.setDeflate(check.deflate);
    // Skips the four terminator bytes: with 150 bytes of headers, frames start at offset 154.
    m_reader.append(m_rxBuffer.mid(end + 4));
    m_rxBuffer.clear();
    m_state = State::Open;
    m_pingTimer.start(m_pingIntervalMs);
    return true;
}

void WsClient::processFrames()
{
    // Re-checked after every event: a slot connected directly may have closed us.
    while (m_state == State::Open) {
        WsFrameReader::Event e = m_reader.next();
        switch (e.kind) {
        case WsFrameReader::Kind::NeedMore:
            return;
        case WsFrameReader::Kind::Text:
            Q_EMIT messageReceived(e.payload);
            if (m_state == State::Open
                && isSignalConnected(QMetaMethod::fromSignal(&WsClient::textMessageReceived)))
                Q_EMIT textMessageReceived(QString::fromUtf8(e.payload));
            break;
        // Binary messages are assembled by the reader like text, then dropped here without a
        // signal.
        case WsFrameReader::Kind::Binary:
            break;
        case WsFrameReader::Kind::Ping:
            // A control frame may carry at most 125 bytes.
            sendFrame(WsOpPong, e.payload.left(125));
            break;
        case WsFrameReader::Kind::Pong:
            // Only an exact echo of the outstanding ping ends the wait; other pongs are ignored.
            if (!m_pendingPing.isEmpty() && e.payload == m_pendingPing)
                m_pendingPing.clear();
            break;
        case WsFrameReader::Kind::Close:
            if (!m_closeSent)
                sendFrame(WsOpClose, QByteArray());
            finish(e.code, e.text);
            return;
        case WsFrameReader::Kind::Failed:
            fail(e.text);
            return;
        }
    }
}

void WsClient::sendFrame(quint8 opcode, const QByteArray& payload)
{
    if (!m_socket)
        return;
    m_socket->write(wsClientFrame(opcode, payload, QRandomGenerator::system()->generate()));
}

void WsClient::onPingTimer()
{
    if (m_state != State::Open)
        return;
    // One timer period is the whole allowance: at the default 15000 ms, a ping sent at 15 s and
    // unanswered at 30 s ends the connection. Other traffic does not count as an answer.
    if (!m_pendingPing.isEmpty()) {
        fail(QStringLiteral("pong timeout"));
        return;
    }
    m_pendingPing = 'q' + QByteArray::number(QDateTime::currentMSecsSinceEpoch());
    sendFrame(WsOpPing, m_pendingPing);
}

void WsClient::fail(const QString& text)
{
    if (m_state == State::Closed)
        return;
    endConnection();
    Q_EMIT errorOccurred(text);
    Q_EMIT disconnected();
}

void WsClient::finish(quint16 code, const QString& reason)
{
    if (m_state == State::Closed)
        return;
    // Stored before the emit, so that slots of disconnected() can read them.
    m_closeCode = code;
    m_closeReason = reason;
    endConnection();
    Q_EMIT disconnected();
}

void WsClient::endConnection()
{
    // Set first, so that a call arriving during the teardown finds the connection closed and
    // returns.
    m_state = State::Closed;
    m_pingTimer.stop();
    m_pendingPing.clear();
    if (QAbstractSocket* socket = m_socket) {
        m_socket = nullptr;
        socket->disconnect(this);
        // abort() drops unwritten data: push out a close frame written just now.
        socket->flush();
        socket->abort();
        // Not deleted directly, because this often runs inside one of the socket's own signals.
        socket->deleteLater();
    }
    m_rxBuffer.clear();
    m_reader.clear();
}

} // namespace lumo
