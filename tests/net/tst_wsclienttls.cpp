// "wss" against the local odds server with a throwaway CA made by openssl:
// trusted only through the client's own TLS configuration, never process-wide.
#include "net/wsclient.h"
#include "support/oddsserver.h"
#include "wsharness.h"

#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>

using lumo::WsClient;
using lumo::test::OddsServer;

// Qt Test runs initTestCase first and then the other slots in the order declared here. The tests
// share the certificates and two running servers, so each connection carries its own tag, by which
// the server's recorded events are told apart.
class TestWsClientTls : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void trusted();
    void untrusted();
    void errorWhileOpen();

private:
    bool openssl(const QStringList& args);
    QSslConfiguration trusting() const;

    // Holds the keys and certificates and is the working directory of each openssl call. Declared
    // before the servers, it is destroyed after them, so the files they were given outlive them.
    QTemporaryDir m_dir;
    // Filled at the end of the openssl steps; trusting() called before that would give a
    // configuration with no CA at all.
    QList<QSslCertificate> m_ca;
    OddsServer m_script;
    OddsServer m_raw;
};

// Relative file names in the arguments land in m_dir. A program that cannot be started, runs
// longer than 30 seconds or exits with a non-zero code gives false, with its error output in the
// test log.
bool TestWsClientTls::openssl(const QStringList& args)
{
    QProcess p;
    p.setWorkingDirectory(m_dir.path());
    p.start(QStringLiteral("openssl"), args);
    if (!p.waitForFinished(30000) || p.exitCode() != 0) {
        qWarning("openssl %s: %s", qPrintable(args.join(u' ')), p.readAllStandardError().constData());
        return false;
    }
    return true;
}

// Changes a copy of the default configuration, and its CA list holds nothing but the test's CA.
// The default itself stays as it was, which untrusted() depends on.
QSslConfiguration TestWsClientTls::trusting() const
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setCaCertificates(m_ca);
    return config;
}

void TestWsClientTls::initTestCase()
{
    // Without a TLS backend "wss" cannot work at all: that is a broken build.
    QVERIFY2(QSslSocket::supportsSsl(), "Qt has no TLS backend");
    QVERIFY(m_dir.isValid());
    // "-nodes" leaves the private keys unencrypted, so openssl does not stop to ask for a
    // passphrase.
    const QStringList ecKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    QVERIFY(openssl(QStringList{"req", "-x509"} + ecKey
                    + QStringList{"-keyout", "ca.key", "-out", "ca.crt", "-days", "2", "-subj", "/CN=LuMo test CA",
                                  "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                                  "keyUsage=critical,keyCertSign,cRLSign"}));
    QVERIFY(openssl(QStringList{"req"} + ecKey
                    + QStringList{"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=localhost"}));
    QFile ext(m_dir.filePath(QStringLiteral("server.ext")));
    QVERIFY(ext.open(QIODevice::WriteOnly));
    ext.write("subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
              "extendedKeyUsage=serverAuth\n");
    // Closing flushes the text to disk before the openssl process below reads it.
    ext.close();
    QVERIFY(openssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial",
                     "-out", "server.crt", "-days", "2", "-extfile", "server.ext"}));
    m_ca = QSslCertificate::fromPath(m_dir.filePath(QStringLiteral("ca.crt")));
    // fromPath() gives an empty list when nothing can be read, so a bad CA file shows up here and
    // not later as a puzzling handshake error.
    QCOMPARE(m_ca.size(), 1);

    const QStringList tls = {"--tls-cert", m_dir.filePath(QStringLiteral("server.crt")), "--tls-key",
                             m_dir.filePath(QStringLiteral("server.key"))};
    QVERIFY2(m_script.start(QStringList{"--mode", "script"} + tls), qPrintable(m_script.errorText()));
    QVERIFY2(m_raw.start(QStringList{"--mode", "raw"} + tls), qPrintable(m_raw.errorText()));
}

void TestWsClientTls::trusted()
{
    for (const QString& host : {QStringLiteral("127.0.0.1"), QStringLiteral("localhost")}) {
        const QString tag = QStringLiteral("trusted ") + host;
        WsRun run;
        run.client.setSslConfiguration(trusting());
        QSignalSpy sslErrors(&run.client, &WsClient::sslErrors);
        QUrl url = scriptUrl(QStringLiteral("wss"), m_script.port(), tag,
                             QStringLiteral(R"([{"text":"over tls"},{"text":"x","repeat":5000}])"),
                             {{QStringLiteral("deflate"), QStringLiteral("1")}});
        url.setHost(host);
        run.client.open(url);
        // Both messages must be in before the close below, or the script could be cut short.
        QTRY_COMPARE_WITH_TIMEOUT(run.texts.size(), 2, 10000);
        QCOMPARE(run.textList(), (QStringList{QStringLiteral("over tls"), QString(5000, u'x')}));
        QVERIFY(sslErrors.isEmpty());
        QVERIFY(run.errors.isEmpty());
        run.client.close(4100, QStringLiteral("tls bye"));
        // Looks at what the server received, which shows that code and reason really crossed the
        // connection and were not just kept in the client.
        const QJsonObject closed = m_script.waitForEvent(QStringLiteral("ws-close"), tag);
        QCOMPARE(closed.value(QStringLiteral("code")).toInt(), 4100);
        QCOMPARE(closed.value(QStringLiteral("reason")).toString(), QStringLiteral("tls bye"));
    }
}

// Without the test's CA the certificate is rejected and the connection ends
// before any WebSocket byte is exchanged.
void TestWsClientTls::untrusted()
{
    const QString tag = QStringLiteral("untrusted");
    WsRun run;
    QSignalSpy sslErrors(&run.client, &WsClient::sslErrors);
    // No setSslConfiguration() before this open(): that is the only difference in trust from
    // trusted().
    run.client.open(scriptUrl(QStringLiteral("wss"), m_script.port(), tag, QStringLiteral(R"([{"text":"never"}])")));
    QTRY_COMPARE_WITH_TIMEOUT(run.disconnects.size(), 1, 10000);
    QCOMPARE(sslErrors.size(), 1);
    const QList<QSslError> errors = sslErrors.first().at(0).value<QList<QSslError>>();
    QVERIFY(!errors.isEmpty());
    QCOMPARE(run.errors.size(), 1);
    // The one error reported is the text of the first TLS error in the list, not a general
    // message.
    QCOMPARE(run.error(), errors.first().errorString());
    QVERIFY(run.texts.isEmpty());
    // A rejected handshake leaves the code at 1000 and reports an error; errorWhileOpen() expects
    // the reverse, 1006 and no error.
    QCOMPARE(run.client.closeCode(), quint16(1000));
    QCOMPARE(run.client.state(), WsClient::State::Closed);
    // Gives an event that is still on its way time to be recorded, since the next check is for its
    // absence.
    QTest::qWait(100);
    QVERIFY(m_script.events(tag).isEmpty());
}

// Bytes that break the TLS layer of an open connection: a socket error while
// open, which ends it with 1006 and the socket's text rather than a failure.
void TestWsClientTls::errorWhileOpen()
{
    const QString tag = QStringLiteral("garbage");
    WsRun run;
    run.client.setSslConfiguration(trusting());
    run.client.open(scriptUrl(QStringLiteral("wss"), m_raw.port(), tag,
                              QStringLiteral(R"([{"reply":{}},{"frame":{"data":"up"}},)"
                                             R"({"garbage":"170303000a00112233445566778899"}])")));
    QTRY_COMPARE_WITH_TIMEOUT(run.disconnects.size(), 1, 10000);
    // The frame sent before the garbage has arrived, which proves that the connection was open
    // when it broke.
    QCOMPARE(run.textList(), QStringList{QStringLiteral("up")});
    QVERIFY2(run.errors.isEmpty(), qPrintable(run.error()));
    QCOMPARE(run.client.closeCode(), quint16(1006));
    QVERIFY(!run.client.closeReason().isEmpty());
    QVERIFY2(run.client.closeReason() != QLatin1String("remote closed"), qPrintable(run.client.closeReason()));
}

QTEST_MAIN(TestWsClientTls)
#include "tst_wsclienttls.moc"
