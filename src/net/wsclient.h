#pragma once

#include "net/wsframereader.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslConfiguration>
#include <QSslError>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <optional>

namespace lumo {

// The WebSocket client of the live feed (RFC 6455 over QTcpSocket or
// QSslSocket, permessage-deflate on the receiving side). One object carries
// one connection. It lives on the feed's I/O thread: the owner calls the
// invokable methods through queued invocations, listens through queued
// connections and deletes it with deleteLater().
class WsClient : public QObject
{
    Q_OBJECT
public:
    enum class State { Idle, Connecting, HandshakeSent, Open, Closed };
    Q_ENUM(State)

    explicit WsClient(QObject* parent = nullptr);
    ~WsClient() override;

    Q_INVOKABLE void open(const QUrl& url);
    Q_INVOKABLE void close(quint16 code = 1000, const QString& reason = QString());
    Q_INVOKABLE void abort();

    State state() const { return m_state; }
    // Final once disconnected() has been emitted; 1000 and empty after a failure.
    quint16 closeCode() const { return m_closeCode; }
    QString closeReason() const { return m_closeReason; }

    // Test seams: a shorter ping period, and the TLS configuration of the next
    // open() (a test trusts its throwaway CA this way, never process-wide).
    void setPingInterval(int ms) { m_pingIntervalMs = ms; }
    void setSslConfiguration(const QSslConfiguration& config) { m_sslConfig = config; }

Q_SIGNALS:
    // One complete text message as its UTF-8 bytes, with room after the end
    // (wsMessagePadding) so that a parser may take it in place.
    void messageReceived(const QByteArray& utf8);
    // The same message decoded, only made while something is connected to it.
    void textMessageReceived(const QString& text);
    void bytesReceived(qlonglong count);
    void errorOccurred(const QString& errorString);
    void disconnected();
    void sslErrors(const QList<QSslError>& errors);

private:
    void onConnected();
    void onEncrypted();
    void onSocketDisconnected();
    void onSocketError(QAbstractSocket::SocketError error);
    void onReadyRead();
    void onPingTimer();

    void sendHandshake();
    bool readHandshake();
    void processFrames();
    void sendFrame(quint8 opcode, const QByteArray& payload);
    void fail(const QString& text);
    void finish(quint16 code, const QString& reason);
    void endConnection();

    QAbstractSocket* m_socket = nullptr;
    QUrl m_url;
    bool m_secure = false;
    State m_state = State::Idle;
    QByteArray m_rxBuffer; // the reply headers until the connection is open
    WsFrameReader m_reader; // frames, the message being assembled, the inflater
    bool m_offerDeflate = true;
    QTimer m_pingTimer;
    int m_pingIntervalMs = 15000;
    QByteArray m_pendingPing;
    bool m_closeSent = false;
    quint16 m_closeCode = 1000;
    QString m_closeReason;
    QByteArray m_expectedAccept;
    QString m_host;
    int m_port = 0;
    QByteArray m_key;
    std::optional<QSslConfiguration> m_sslConfig;
};

} // namespace lumo
