#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace lumo::test {

// The local odds server (tools/odds-server) as a child process of a test.
// It listens on free loopback ports and exits by itself when this process
// goes away (its stdin closes), so a crashed test leaves nothing behind.
class OddsServer
{
public:
    OddsServer() = default;
    ~OddsServer();
    OddsServer(const OddsServer&) = delete;
    OddsServer& operator=(const OddsServer&) = delete;

    // Starts "node server.js <args>" and waits for its listening line.
    // Returns false (with errorText()) when it did not come up in time.
    bool start(const QStringList& args, int timeoutMs = 15000);
    void stop();
    bool running() const;

    QList<int> ports() const { return m_ports; }
    int port(int i = 0) const { return m_ports.value(i); }
    // "http://127.0.0.1:<port>" (or https when started with TLS).
    QString baseUrl(int i = 0) const;
    QString errorText() const { return m_error; }
    // Everything the server wrote on stderr so far, for failure messages.
    QByteArray stderrText();
    QProcess& process() { return m_proc; }

    // The scripted modes report what happened as JSON lines on stdout
    // ({"event": ..., "tag": ...}). Returns the oldest such report not taken
    // yet, running the event loop while it waits; an empty object on time-out.
    QJsonObject waitForEvent(const QString& event, const QString& tag, int timeoutMs = 10000);
    // Every report of tag seen so far, taken or not.
    QList<QJsonObject> events(const QString& tag);

    static QString serverScript();

private:
    void readEvents();

    QProcess m_proc;
    QList<QJsonObject> m_events;
    QList<bool> m_taken;
    QList<int> m_ports;
    QString m_error;
    QByteArray m_stderr;
    bool m_tls = false;
};

} // namespace lumo::test
