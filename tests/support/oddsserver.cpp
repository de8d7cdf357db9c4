/*
 * Runs the server script under Node as a child process and talks to it through its stdout, one
 * JSON object per line. start() consumes lines up to the "listening" one, which brings the ports;
 * readEvents() later collects the reports into m_events. m_taken runs parallel to that list, so
 * waitForEvent() can hand out each report once while events() still sees them all.
 */
#include "support/oddsserver.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

namespace lumo::test {

OddsServer::~OddsServer()
{
    stop();
}

QString OddsServer::serverScript()
{
    return QStringLiteral(LUMO_SOURCE_DIR "/tools/odds-server/server.js");
}

// Can be called again: a running server is stopped and the state of the last run cleared. The
// time-out counts once for starting the process and then anew for the listening line.
bool OddsServer::start(const QStringList& args, int timeoutMs)
{
    stop();
    m_ports.clear();
    m_events.clear();
    m_taken.clear();
    m_error.clear();
    m_stderr.clear();
    m_tls = args.contains(QStringLiteral("--tls-cert"));
    QString node = qEnvironmentVariable("LUMO_NODE", QStringLiteral("node"));
    m_proc.setProgram(node);
    m_proc.setArguments(QStringList{serverScript()} + args);
    m_proc.setProcessChannelMode(QProcess::SeparateChannels);
    m_proc.start();
    if (!m_proc.waitForStarted(timeoutMs)) {
        m_error = QStringLiteral("cannot start %1: %2").arg(node, m_proc.errorString());
        return false;
    }
    QDeadlineTimer deadline(timeoutMs);
    QByteArray buffer;
    while (!deadline.hasExpired()) {
        // canReadLine() comes first because waitForReadyRead() waits for new data and would sit
        // out a line that is already buffered.
        if (!m_proc.canReadLine() && !m_proc.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())))) {
            // A failed wait is either a time-out, which the loop condition handles, or a dead
            // process, for which more waiting is pointless.
            if (m_proc.state() != QProcess::Running)
                break;
            continue;
        }
        while (m_proc.canReadLine()) {
            const QByteArray line = m_proc.readLine().trimmed();
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            // Lines that are not JSON parse to an empty object and are passed over. Lines after
            // this one stay in the process buffer for readEvents().
            if (o.value(QStringLiteral("event")).toString() == QStringLiteral("listening")) {
                for (const QJsonValue& v : o.value(QStringLiteral("ports")).toArray())
                    m_ports.append(v.toInt());
                return !m_ports.isEmpty();
            }
        }
    }
    m_stderr += m_proc.readAllStandardError();
    m_error = QStringLiteral("odds server did not come up: %1").arg(QString::fromUtf8(m_stderr));
    stop();
    return false;
}

void OddsServer::stop()
{
    if (m_proc.state() == QProcess::NotRunning)
        return;
    m_proc.closeWriteChannel();
    m_proc.terminate();
    // The server gets 3 s to end in an orderly way before it is killed.
    if (!m_proc.waitForFinished(3000)) {
        m_proc.kill();
        m_proc.waitForFinished(3000);
    }
}

bool OddsServer::running() const
{
    return m_proc.state() == QProcess::Running;
}

// An index without a port gives port 0, as port() falls back to a default value.
QString OddsServer::baseUrl(int i) const
{
    return QStringLiteral("%1://127.0.0.1:%2").arg(m_tls ? QStringLiteral("https") : QStringLiteral("http")).arg(port(i));
}

QByteArray OddsServer::stderrText()
{
    m_stderr += m_proc.readAllStandardError();
    return m_stderr;
}

void OddsServer::readEvents()
{
    // A line still incomplete stays in the buffer until its end arrives. Both lists must grow
    // together, since they share their index.
    while (m_proc.canReadLine()) {
        const QJsonObject o = QJsonDocument::fromJson(m_proc.readLine()).object();
        if (o.contains(QStringLiteral("event"))) {
            m_events.append(o);
            m_taken.append(false);
        }
    }
}

QJsonObject OddsServer::waitForEvent(const QString& event, const QString& tag, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // Reading and searching come before the deadline check, so a report that is already there
        // is found even with a time-out of 0.
        readEvents();
        for (qsizetype i = 0; i < m_events.size(); ++i) {
            const QJsonObject& o = m_events.at(i);
            if (!m_taken.at(i) && o.value(QStringLiteral("event")).toString() == event
                && o.value(QStringLiteral("tag")).toString() == tag) {
                m_taken[i] = true;
                return o;
            }
        }
        if (deadline.hasExpired() || m_proc.state() != QProcess::Running)
            return {};
        // The client under test usually runs on this thread: keep its events going.
        QEventLoop loop;
        QObject::connect(&m_proc, &QProcess::readyReadStandardOutput, &loop, &QEventLoop::quit);
        QTimer::singleShot(int(qMax<qint64>(1, deadline.remainingTime())), &loop, &QEventLoop::quit);
        loop.exec();
    }
}

QList<QJsonObject> OddsServer::events(const QString& tag)
{
    readEvents();
    QList<QJsonObject> out;
    for (const QJsonObject& o : std::as_const(m_events)) {
        if (o.value(QStringLiteral("tag")).toString() == tag)
            out.append(o);
    }
    return out;
}

} // namespace lumo::test
