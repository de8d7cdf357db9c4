// The WebSocket client against real peers: the ws package for what a server
// does ("--mode script"), raw scripted bytes for what no correct server does
// ("--mode raw").
#include "net/wsclient.h"
#include "support/oddsserver.h"
#include "wsharness.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMetaObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>
#include <QThread>

#include <atomic>

#include <zlib.h>

using lumo::WsClient;
using lumo::test::OddsServer;

namespace {

// Raw deflate of data; with finish the stream ends with a final block.
QByteArray rawDeflate(const QByteArray& data, bool finish)
{
    // Zeroed allocator fields make zlib use its own malloc and free, and they have to be set
    // before deflateInit2 reads them.
    z_stream s{};
    // Negative window bits give a bare deflate stream over a 32 KiB window, without the zlib
    // header and checksum, which is the form permessage-deflate carries.
    deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // The whole input goes through one deflate() call, so the buffer must hold the result at once.
    // deflateBound covers a finishing pass, and the 16 spare bytes leave room for the marker a
    // sync flush adds.
    QByteArray out(int(deflateBound(&s, uLong(data.size())) + 16), Qt::Uninitialized);
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    s.avail_in = uInt(data.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = uInt(out.size());
    deflate(&s, finish ? Z_FINISH : Z_SYNC_FLUSH);
    // avail_out is what deflate left unused, so the difference is the number of bytes written.
    out.truncate(out.size() - qsizetype(s.avail_out));
    deflateEnd(&s);
    // A sync flush ends in an empty stored block, whose last four bytes (00 00 ff ff)
    // permessage-deflate leaves out of the message; the receiver puts them back before inflating.
    // A finished stream has no such tail and is kept whole.
    if (!finish)
        out.chop(4);
    return out;
}

// Sets LUMO_WS_NODEFLATE for one scope.
class NoDeflate
{
public:
    // With on false the guard does nothing at either end, so a data-driven test can declare it
    // unconditionally and let the row decide.
    explicit NoDeflate(bool on)
        : m_on(on)
    {
        if (m_on)
            qputenv("LUMO_WS_NODEFLATE", "1");
    }
    ~NoDeflate()
    {
        if (m_on)
            qunsetenv("LUMO_WS_NODEFLATE");
    }
    // A copy would clear the variable at its own end while the first guard is still in scope.
    NoDeflate(const NoDeflate&) = delete;
    NoDeflate& operator=(const NoDeflate&) = delete;

private:
    // Kept so that the destructor unsets the variable just when this object set it.
    bool m_on;
};

// Serves both directions of the raw script: payloads to send are written as hex in the steps, and
// received payloads are compared as hex.
QString hex(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

} // namespace

// Both servers run for the whole test case and are shared by the rows. Each connection therefore
// carries a tag, usually the row's name, by which its events are found again; two connections with
// one tag would mix their events. Most tests open a WsRun on a scripted URL, wait on what the
// client signalled, then check what the server recorded.
class TestWsClient : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();

    void messages_data();
    void messages();
    void serverClose_data();
    void serverClose();
    void clientClose_data();
    void clientClose();
    void abortAndEarlyClose();
    void pings_data();
    void pings();
    void badPath();
    void refused();
    void threaded();

    void request_data();
    void request();
    void accepted_data();
    void accepted();
    void failures_data();
    void failures();

private:
    // Makes the URL and nothing more: the steps travel inside it, so the server learns what to do
    // from the request itself. The extra pairs carry per-connection settings, such as deflate or
    // pong.
    QUrl scriptServer(const QString& tag, const QString& steps,
                      const QList<std::pair<QString, QString>>& extra = {})
    {
        return scriptUrl(QStringLiteral("ws"), m_script.port(), tag, steps, extra);
    }
    QUrl rawServer(const QString& tag, const QString& steps)
    {
        return scriptUrl(QStringLiteral("ws"), m_raw.port(), tag, steps);
    }

    // The ports in the URLs come from these objects, so they must be started before a URL is
    // built.
    OddsServer m_script;
    OddsServer m_raw;
};

// Qt Test runs this once before the other tests and runs none of them if it fails, so a server
// that does not start is reported here with its own error text instead of as a row of timeouts.
void TestWsClient::initTestCase()
{
    QVERIFY2(m_script.start({QStringLiteral("--mode"), QStringLiteral("script")}),
             qPrintable(m_script.errorText()));
    QVERIFY2(m_raw.start({QStringLiteral("--mode"), QStringLiteral("raw")}),
             qPrintable(m_raw.errorText()));
}

void TestWsClient::messages_data()
{
    QTest::addColumn<QString>("deflate");
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QString>("negotiated"); // a part of the accepted extensions, or "-" for none

    // One snippet is 56 bytes and ASCII, so 40 copies make 2240 bytes and 60000 copies about 3.4
    // MB.
    const QString snippet = QStringLiteral(R"({"m":"1234567","mk":"ah:0.25","b":"b7","p":[0.91,0.97]},)");
    const QStringList three = {snippet.repeated(40), snippet.repeated(40), snippet.repeated(40)};
    // One arg() call fills the three %1 places, as arg replaces each occurrence of its marker. The
    // quotes are escaped because the snippet sits inside a JSON string, and on a copy because
    // replace() changes its object. The last message goes uncompressed, so a plain frame follows
    // compressed ones on the same connection.
    const QString threeSteps = QStringLiteral(R"([{"text":"%1","repeat":40},{"text":"%1","repeat":40},)"
                                              R"({"text":"%1","repeat":40,"compress":false}])")
                                   .arg(QString(snippet).replace(u'"', QStringLiteral("\\\"")));

    QTest::newRow("text and utf-8") << "0" << R"([{"text":"hello"},{"text":"鹿墨 ⚽"}])"
                                    << QStringList{"hello", "鹿墨 ⚽"} << "-";
    // The text after the binary frame is the proof: once it has arrived, the binary frame has been
    // passed too, and it must not have added an entry.
    QTest::newRow("binary is consumed silently")
        << "0" << R"([{"binary":"bin"},{"text":"after"}])" << QStringList{"after"} << "-";
    // 126 is the first length that no longer fits the 7-bit field of the frame header.
    QTest::newRow("16-bit length") << "0" << R"([{"text":"a","repeat":126}])"
                                   << QStringList{QString(126, u'a')} << "-";
    // 70000 exceeds 65535, the most the 16-bit length can express.
    QTest::newRow("64-bit length") << "0" << R"([{"text":"b","repeat":70000}])"
                                   << QStringList{QString(70000, u'b')} << "-";
    // Fragments are closed by the following text step, so ab, cd and ef form one message. The
    // separate "next" shows that the assembly starts empty again afterwards.
    QTest::newRow("fragments with a ping between")
        << "0" << R"([{"frag":"ab"},{"ping":"mid"},{"frag":"cd"},{"text":"ef"},{"text":"next"}])"
        << QStringList{"abcdef", "next"} << "-";
    // With context takeover the second message may refer back into the first one's bytes, so the
    // inflate window has to survive from message to message.
    QTest::newRow("deflate with context takeover")
        << "1" << threeSteps << three << "permessage-deflate";
    // Here the server starts each message with an empty window; the texts are the same as above,
    // so just the negotiation differs.
    QTest::newRow("deflate without context takeover")
        << "nocontext" << threeSteps << three << "server_no_context_takeover";
    // "first again" repeats the start of the message before it, which gives the compressor
    // something to refer back to across the message boundary.
    QTest::newRow("compressed fragments with a ping between")
        << "1" << R"([{"frag":"first "},{"ping":"p"},{"frag":"second "},{"text":"third"},{"text":"first again"}])"
        << QStringList{"first second third", "first again"} << "permessage-deflate";
    // The inflated size is a power of two, where an inflater that fills fixed blocks can end
    // exactly on a full block. The second message, of another letter, shows that nothing was left
    // over from the first.
    QTest::newRow("compressed output of exactly 64 KiB")
        << "1" << R"([{"text":"x","repeat":65536},{"text":"y","repeat":65536}])"
        << QStringList{QString(65536, u'x'), QString(65536, u'y')} << "permessage-deflate";
    QTest::newRow("compressed 3 MB message")
        << "1" << QStringLiteral(R"([{"text":"%1","repeat":60000}])").arg(QString(snippet).replace(u'"', QStringLiteral("\\\"")))
        << QStringList{snippet.repeated(60000)} << "permessage-deflate";
}

// Whole messages come out once each, in order, whatever the framing and the
// compression; the client's answers to pings reach the server.
void TestWsClient::messages()
{
    // The row's deflate value goes to the server, which decides the negotiation; the client is
    // opened the same way in each row.
    QFETCH(QString, deflate);
    QFETCH(QString, steps);
    QFETCH(QStringList, expected);
    QFETCH(QString, negotiated);
    const QString tag = QString::fromLatin1(QTest::currentDataTag());

    WsRun run;
    run.client.open(scriptServer(tag, steps, {{QStringLiteral("deflate"), deflate}}));
    // Waits for the count first, then compares the contents, so a wrong text fails at once and not
    // after the full timeout.
    QTRY_COMPARE_WITH_TIMEOUT(run.texts.size(), expected.size(), 10000);
    QCOMPARE(run.textList(), expected);
    QVERIFY(run.errors.isEmpty());
    QCOMPARE(run.client.state(), WsClient::State::Open);

    const QJsonObject open = m_script.waitForEvent(QStringLiteral("ws-open"), tag);
    const QString accepted = open.value(QStringLiteral("negotiated")).toString();
    // "-" stands for no extension at all, since an empty string would be contained in any answer
    // and check nothing.
    if (negotiated == "-")
        QVERIFY2(accepted.isEmpty(), qPrintable(accepted));
    else
        QVERIFY2(accepted.contains(negotiated), qPrintable(accepted));
    // An answer of "permessage-deflate; server_no_context_takeover" also contains
    // "permessage-deflate", so without this check the takeover rows could pass without any
    // takeover.
    if (negotiated == QLatin1String("permessage-deflate"))
        QVERIFY2(!accepted.contains(QLatin1String("server_no_context_takeover")), qPrintable(accepted));

    // The steps text itself tells whether the row pings; the quotes around the word keep it from
    // matching other text.
    if (steps.contains(QLatin1String("\"ping\""))) {
        const QJsonObject pong = m_script.waitForEvent(QStringLiteral("ws-pong"), tag);
        QVERIFY(!pong.isEmpty());
    }
    // close() without arguments must reach the server as code 1000.
    run.client.close();
    QCOMPARE(m_script.waitForEvent(QStringLiteral("ws-close"), tag).value(QStringLiteral("code")).toInt(), 1000);
}

// 1005 and 1006 never travel in a close frame: 1005 says that a frame came without a code, 1006
// that the connection ended without a close frame.
void TestWsClient::serverClose_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("serverSaw"); // the close code the server got back; 0 to skip

    // 1005 on the server's side: the client answered with an empty close frame.
    QTest::newRow("code and reason") << R"([{"close":4001,"reason":"bye 再见"}])" << 4001
                                     << "bye 再见" << 1005;
    QTest::newRow("kick") << R"([{"close":1008,"reason":"another device"}])" << 1008
                          << "another device" << 1005;
    QTest::newRow("no payload") << R"([{"close":null}])" << 1005 << "" << 1005;
    // The text before the drop puts the loss after a working handshake. With no close frame, code
    // and reason are the client's own. Nothing is checked on the server's side, hence 0.
    QTest::newRow("dropped without close") << R"([{"text":"x"},{"drop":true}])" << 1006
                                           << "remote closed" << 0;
}

void TestWsClient::serverClose()
{
    QFETCH(QString, steps);
    QFETCH(int, code);
    QFETCH(QString, reason);
    QFETCH(int, serverSaw);
    const QString tag = QString::fromLatin1(QTest::currentDataTag());

    WsRun run;
    run.client.open(scriptServer(tag, steps));
    QTRY_COMPARE_WITH_TIMEOUT(run.disconnects.size(), 1, 10000);
    // An end brought about by the server is not an error, not even the bare drop: it is told
    // through disconnected and the close code alone.
    QVERIFY2(run.errors.isEmpty(), qPrintable(run.error()));
    QCOMPARE(run.client.state(), WsClient::State::Closed);
    QCOMPARE(run.client.closeCode(), quint16(code));
    QCOMPARE(run.client.closeReason(), reason);
    if (serverSaw) {
        const QJsonObject closed = m_script.waitForEvent(QStringLiteral("ws-close"), tag);
        QCOMPARE(closed.value(QStringLiteral("code")).toInt(), serverSaw);
    }
    // After the close frame the socket itself still goes down. The pause gives a second
    // disconnected signal time to show up, which a single check right after the first would miss.
    QTest::qWait(50);
    QCOMPARE(run.disconnects.size(), 1);
}

// A control frame holds at most 125 payload bytes, two of them for the code, so a reason can have
// 123; the client cuts at 120 bytes of UTF-8, never inside a character. In the last row "x" and 59
// two-byte characters make 1 + 118 = 119 bytes, and one more character would make 121.
void TestWsClient::clientClose_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("sentBytes"); // reason bytes in the close frame

    QTest::newRow("default") << 1000 << "" << 0;
    QTest::newRow("200 ascii bytes, 120 sent") << 4000 << QString(200, u'r') << 120;
    // 67 three-byte characters: the cut at 120 bytes falls on a character boundary.
    QTest::newRow("201 bytes of Chinese") << 4000 << QString(67, u'盘') << 120;
    // "x" and two-byte characters: byte 120 starts a character, so 119 go out.
    QTest::newRow("cut back to a whole character") << 4000 << (u'x' + QString(80, u'é')) << 119;
}

void TestWsClient::clientClose()
{
    QFETCH(int, code);
    QFETCH(QString, reason);
    QFETCH(int, sentBytes);
    const QString tag = QString::fromLatin1(QTest::currentDataTag());

    WsRun run;
    run.client.open(scriptServer(tag, QStringLiteral(R"([{"text":"ready"}])")));
    // The text proves that the connection is open; a close() before that would send no frame and
    // the server would have no code to report.
    QTRY_COMPARE_WITH_TIMEOUT(run.texts.size(), 1, 10000);
    run.client.close(quint16(code), reason);
    // Compared without waiting: close() signals disconnected before it returns, not when the
    // server answers.
    QCOMPARE(run.disconnects.size(), 1);
    QVERIFY(run.errors.isEmpty());
    QCOMPARE(run.client.closeCode(), quint16(code));
    // The client keeps the full reason it was given; just the copy in the frame is shortened.
    QCOMPARE(run.client.closeReason(), reason);

    const QJsonObject closed = m_script.waitForEvent(QStringLiteral("ws-close"), tag);
    QCOMPARE(closed.value(QStringLiteral("code")).toInt(), code);
    QCOMPARE(closed.value(QStringLiteral("reasonBytes")).toInt(), sentBytes);
    // Besides the length, the text must be a true prefix. Had a character been split, its remains
    // would decode to a replacement character and the prefix would no longer match.
    QVERIFY(reason.toUtf8().startsWith(closed.value(QStringLiteral("reason")).toString().toUtf8()));

    // The first close wins: a later one neither signals again nor replaces the stored code.
    run.client.close(4999, QStringLiteral("again"));
    QCOMPARE(run.disconnects.size(), 1);
    QCOMPARE(run.client.closeCode(), quint16(code));
}

// abort() only aborts the socket; an open connection then ends through the
// socket's disconnection. close() before the connection is open sends nothing.
void TestWsClient::abortAndEarlyClose()
{
    {
        // Never opened, so both calls have nothing to act on: the state stays Idle and no
        // disconnected is signalled.
        WsRun idle;
        idle.client.abort();
        idle.client.close(4000, QStringLiteral("nothing to close"));
        QCOMPARE(idle.client.state(), WsClient::State::Idle);
        QVERIFY(idle.disconnects.isEmpty());
    }
    {
        const QString tag = QStringLiteral("abort");
        WsRun run;
        run.client.open(scriptServer(tag, QStringLiteral(R"([{"text":"up"}])")));
        QTRY_COMPARE_WITH_TIMEOUT(run.texts.size(), 1, 10000);
        run.client.abort();
        QTRY_COMPARE_WITH_TIMEOUT(run.disconnects.size(), 1, 5000);
        QVERIFY(run.errors.isEmpty());
        // To its owner an aborted connection looks the same as one dropped by the peer, with the
        // same code and text as in the "dropped without close" row.
        QCOMPARE(run.client.closeCode(), quint16(1006));
        QCOMPARE(run.client.closeReason(), QStringLiteral("remote closed"));
        // The server sees 1006 too, which shows that abort() sent no close frame.
        QCOMPARE(m_script.waitForEvent(QStringLiteral("ws-close"), tag).value(QStringLiteral("code")).toInt(), 1006);
    }
    {
        const QString tag = QStringLiteral("early close");
        WsRun run;
        // An empty script never replies, which holds the client in the middle of the handshake for
        // as long as the test needs.
        run.client.open(rawServer(tag, QStringLiteral("[]")));
        // Waiting for the request on the server's side makes sure that it has been sent before the
        // state is checked.
        QVERIFY(!m_raw.waitForEvent(QStringLiteral("raw-request"), tag).isEmpty());
        QCOMPARE(run.client.state(), WsClient::State::HandshakeSent);
        run.client.close(4003, QStringLiteral("early"));
        QCOMPARE(run.disconnects.size(), 1);
        QVERIFY(run.errors.isEmpty());
        QCOMPARE(run.client.closeCode(), quint16(4003));
        QCOMPARE(run.client.closeReason(), QStringLiteral("early"));
        // The end of the connection is awaited before the events are scanned, so a frame sent by
        // mistake would already be recorded by then.
        QVERIFY(!m_raw.waitForEvent(QStringLiteral("raw-closed"), tag).isEmpty());
        for (const QJsonObject& ev : m_raw.events(tag))
            QVERIFY(ev.value(QStringLiteral("event")).toString() != QLatin1String("raw-frame"));
    }
}

void TestWsClient::pings_data()
{
    QTest::addColumn<QString>("pong");
    QTest::addColumn<QString>("error");

    QTest::newRow("answered") << "auto" << "";
    QTest::newRow("never answered") << "none" << "pong timeout";
    QTest::newRow("answered with another payload") << "wrong" << "pong timeout";
}

// The client pings every interval and fails at the next tick when the pending
// ping was not answered with its own payload.
void TestWsClient::pings()
{
    QFETCH(QString, pong);
    QFETCH(QString, error);
    const QString tag = QString::fromLatin1(QTest::currentDataTag());

    WsRun run;
    // Set before open(), so that the first ping already follows the short interval.
    run.client.setPingInterval(100);
    // Lower bound for the time stamp inside the ping payload, taken before the client can have
    // sent one.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    run.client.open(scriptServer(tag, QStringLiteral("[]"), {{QStringLiteral("pong"), pong}}));
    const QJsonObject ping = m_script.waitForEvent(QStringLiteral("ws-ping"), tag);
    const QString payload = ping.value(QStringLiteral("data")).toString();
    // The payload is a "q" followed by the sending time in milliseconds, which makes successive
    // pings distinguishable and a stale or foreign pong recognisable.
    QVERIFY2(QRegularExpression(QStringLiteral("^q\\d+$")).match(payload).hasMatch(), qPrintable(payload));
    const qint64 stamp = payload.mid(1).toLongLong();
    QVERIFY(stamp >= before && stamp <= QDateTime::currentMSecsSinceEpoch());

    if (error.isEmpty()) {
        // Six intervals without a failure, each ping answered.
        QTest::qWait(600);
        QVERIFY2(run.errors.isEmpty(), qPrintable(run.error()));
        QCOMPARE(run.client.state(), WsClient::State::Open);
        // 600 ms hold about six ticks of 100 ms; asking for four leaves slack for late timers on a
        // busy machine.
        int pings = 0;
        for (const QJsonObject& ev : m_script.events(tag))
            pings += ev.value(QStringLiteral("event")).toString() == QLatin1String("ws-ping");
        QVERIFY2(pings >= 4, qPrintable(QString::number(pings)));
        run.client.close();
        return;
    }
    // One tick sends the ping and the next finds it unanswered, so the failure is due some 200 ms
    // into the connection; the 5 seconds are just a ceiling.
    QTRY_COMPARE_WITH_TIMEOUT(run.disconnects.size(), 1, 5000);
    QCOMPARE(run.error(), error);
    QCOMPARE(run.client.closeCode(), quint16(1000));
    QVERIFY(run.client.closeReason().isEmpty());
}

void TestWsClient::badPath()
{
    WsRun run;
    // setPath() below replaces the path alone, so the tag and the steps stay in the query.
    QUrl url = scriptServer(QStringLiteral("404"), QStringLiteral("[]"));
    url.setPath(QStringLiteral("/nowhere"));
    run.client.open(url);
    QTRY_COMPARE_WITH_TIMEOUT(run.disconnects.size(), 1, 10000);
    // The error quotes the complete status line, so a rejected upgrade can be told from the text
    // alone.
    QCOMPARE(run.error(), QStringLiteral("bad handshake status: HTTP/1.1 404 Not Found"));
}

void TestWsClient::refused()
{
    // Listening without a port lets the system pick a free one. Once the probe is closed nothing
    // listens there, so a connection to it is refused.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();

    WsRun run;
    run.client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(port)));
    QTRY_COMPARE_WITH_TIMEOUT(run.disconnects.size(), 1, 10000);
    QCOMPARE(run.errors.size(), 1);
    QVERIFY(!run.error().isEmpty());
    // The text of a refused connection comes from the socket and differs between platforms, so it
    // is checked for being present and for not being the handshake's own error, which would mean
    // that the connection had been made.
    QVERIFY(run.error() != QLatin1String("connection closed during handshake"));
    QCOMPARE(run.client.state(), WsClient::State::Closed);

    // A closed client may open again, starting afresh.
    const QString tag = QStringLiteral("reopened");
    run.client.open(scriptServer(tag, QStringLiteral(R"([{"text":"second life"},{"close":4004}])"),
                                 {{QStringLiteral("deflate"), QStringLiteral("1")}}));
    // The run keeps collecting over both connections: this is the second disconnected, while the
    // error count must stay at the one from the refusal.
    QTRY_COMPARE_WITH_TIMEOUT(run.disconnects.size(), 2, 10000);
    QCOMPARE(run.textList(), QStringList{QStringLiteral("second life")});
    QCOMPARE(run.errors.size(), 1);
    // The code of the second connection replaces what the failed first one left.
    QCOMPARE(run.client.closeCode(), quint16(4004));
}

// As the feed runs it: the client on its own thread, driven by queued
// invocations, heard through queued signals, deleted there.
void TestWsClient::threaded()
{
    const QString tag = QStringLiteral("threaded");
    QThread io;
    io.setObjectName(QStringLiteral("ws-io"));
    io.start();
    // Created without a parent, since moveToThread() refuses an object that has one; deleteLater()
    // below frees it.
    auto* client = new WsClient;
    // Called before the move, while the client still belongs to this thread; afterwards it is
    // driven by queued calls.
    client->setPingInterval(100);
    client->moveToThread(&io);
    // Receivers on this thread: the signals arrive queued, as the feed hears them.
    QStringList texts;
    int disconnects = 0;
    // The context object lives on this thread, so the lambda runs here and the plain list and
    // counter need no lock.
    connect(client, &WsClient::textMessageReceived, this, [&](const QString& t) { texts.append(t); });
    connect(client, &WsClient::disconnected, this, [&] { ++disconnects; });
    // Written on the client's thread and read on this one, hence atomic. The direct connection
    // runs the lambda inside the destruction itself, without needing an event loop to deliver it.
    std::atomic<bool> destroyed = false;
    connect(client, &QObject::destroyed, client, [&] { destroyed = true; }, Qt::DirectConnection);

    // The method is looked up by name at run time. invokeMethod returns false if the name or the
    // argument types do not match, so the check guards the signature the feed relies on.
    QVERIFY(QMetaObject::invokeMethod(client, "open", Qt::QueuedConnection,
                                      Q_ARG(QUrl, scriptServer(tag, QStringLiteral(R"([{"text":"on io"}])"),
                                                               {{QStringLiteral("deflate"), QStringLiteral("1")}}))));
    // The wait also runs this thread's event loop, without which the queued signals would never be
    // delivered.
    QTRY_COMPARE_WITH_TIMEOUT(texts, QStringList{QStringLiteral("on io")}, 10000);
    // The ping timer moved with the client and fires on its thread.
    QVERIFY(!m_script.waitForEvent(QStringLiteral("ws-ping"), tag).isEmpty());

    // close() with the code alone, by name, as a queued call can make it.
    QVERIFY(QMetaObject::invokeMethod(client, "close", Qt::QueuedConnection, Q_ARG(quint16, 4002)));
    QTRY_COMPARE_WITH_TIMEOUT(disconnects, 1, 10000);
    QCOMPARE(m_script.waitForEvent(QStringLiteral("ws-close"), tag).value(QStringLiteral("code")).toInt(), 4002);
    // Read across threads, but not before the queued disconnected has arrived, by which time the
    // code has been stored.
    QCOMPARE(client->closeCode(), quint16(4002));
    QVERIFY(client->closeReason().isEmpty());

    // The deletion is posted to the client's own thread ahead of quit(), and QThread also carries
    // out pending deletions while it finishes. wait() must succeed before the flag is read and
    // before io leaves the scope, because destroying a running QThread aborts the program.
    client->deleteLater();
    io.quit();
    QVERIFY(io.wait(3000));
    QVERIFY(destroyed);
}

void TestWsClient::request_data()
{
    QTest::addColumn<bool>("noDeflate");
    QTest::newRow("offers deflate") << false;
    QTest::newRow("LUMO_WS_NODEFLATE") << true;
}

// The upgrade request exactly as a server receives it.
void TestWsClient::request()
{
    QFETCH(bool, noDeflate);
    const QString tag = QString::fromLatin1(QTest::currentDataTag());
    // Declared before the client, so the variable is set before the request is made and, as locals
    // go in reverse order, cleared after the client is gone.
    const NoDeflate env(noDeflate);

    WsRun run;
    const QUrl url = rawServer(tag, QStringLiteral(R"([{"reply":{}}])"));
    run.client.open(url);
    const QString head = m_raw.waitForEvent(QStringLiteral("raw-request"), tag)
                             .value(QStringLiteral("head")).toString();
    // The lines are compared by position, so the order of the headers is part of what is fixed
    // here, not just their presence.
    const QStringList lines = head.split(QStringLiteral("\r\n"));
    // The query holds the JSON steps, so it is compared in its fully encoded form, as it stands on
    // the wire.
    QCOMPARE(lines.value(0), QStringLiteral("GET /ws?%1 HTTP/1.1").arg(url.query(QUrl::FullyEncoded)));
    QCOMPARE(lines.value(1), QStringLiteral("Host: 127.0.0.1:%1").arg(m_raw.port()));
    QCOMPARE(lines.value(2), QStringLiteral("Upgrade: websocket"));
    QCOMPARE(lines.value(3), QStringLiteral("Connection: Upgrade"));
    QVERIFY(lines.value(4).startsWith(QLatin1String("Sec-WebSocket-Key: ")));
    // "Sec-WebSocket-Key: " is 19 characters long; what follows must decode to the 16 bytes the
    // protocol asks for.
    QCOMPARE(QByteArray::fromBase64(lines.value(4).mid(19).toLatin1()).size(), 16);
    QCOMPARE(lines.value(5), QStringLiteral("Sec-WebSocket-Version: 13"));
    if (noDeflate) {
        // The request line and five headers. The count also shows that no extension header, or any
        // other, was added.
        QCOMPARE(lines.size(), 6);
    } else {
        QCOMPARE(lines.size(), 7);
        QCOMPARE(lines.value(6),
                 QStringLiteral("Sec-WebSocket-Extensions: permessage-deflate; client_max_window_bits=15"));
    }
    QTRY_COMPARE_WITH_TIMEOUT(run.client.state(), WsClient::State::Open, 10000);

    // A second connection carries a fresh key.
    WsRun again;
    // A tag of its own keeps this request apart from the first one's events. The script is empty
    // because the request is wanted, not a connection.
    again.client.open(rawServer(tag + QStringLiteral("-2"), QStringLiteral("[]")));
    const QString head2 = m_raw.waitForEvent(QStringLiteral("raw-request"), tag + QStringLiteral("-2"))
                              .value(QStringLiteral("head")).toString();
    QVERIFY(!head2.isEmpty());
    // Compares the whole key line; a key made once and reused would be the same here.
    QVERIFY(head2.split(QStringLiteral("\r\n")).value(4) != lines.value(4));
}

void TestWsClient::accepted_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("readsAtFirstText"); // reads seen when the first text came; 0 to skip

    // The frame may arrive in the same read as the end of the headers, so the bytes behind the
    // blank line must go on to the frame parser and not be dropped or left waiting for another
    // read.
    QTest::newRow("headers and first frame in one read")
        << R"([{"reply":{}},{"frame":{"data":"first"}}])" << QStringList{"first"} << 1;
    // The pause makes the frame arrive on its own, so the first text comes with the second read.
    QTest::newRow("headers and frame in separate reads")
        << R"([{"reply":{}},{"wait":50},{"frame":{"data":"later"}}])" << QStringList{"later"} << 2;
    // Just the 101 counts: neither the HTTP version nor the text after the code is held against
    // the server.
    QTest::newRow("HTTP/1.0 101 with any text")
        << R"([{"reply":{"status":"HTTP/1.0 101 Whatever Works"}},{"frame":{"data":"ok"}}])"
        << QStringList{"ok"} << 0;
    // HTTP header names are case-insensitive.
    QTest::newRow("accept header name in capitals")
        << R"([{"reply":{"acceptName":"SEC-WEBSOCKET-ACCEPT"}},{"frame":{"data":"ok"}}])"
        << QStringList{"ok"} << 0;
    // The client offers 15 window bits and the server answers with 10; the connection opens all
    // the same and the compressed frame is inflated.
    QTest::newRow("extension parameters are not examined")
        << R"([{"reply":{"extensions":"permessage-deflate; server_no_context_takeover; client_max_window_bits=10"}},)"
           R"({"frame":{"data":"packed","rsv1":true,"deflate":true}}])"
        << QStringList{"packed"} << 0;
    // Headers and payloads are cut at arbitrary places, so the parser must keep its position
    // between reads. The binary frame in the middle gives no text, and "slow" and "ly" stay two
    // messages.
    QTest::newRow("byte by byte")
        << R"([{"reply":{}},{"frame":{"data":"slow"}},{"frame":{"op":2,"data":"bin"}},{"frame":{"data":"ly"}},{"trickle":2}])"
        << QStringList{"slow", "ly"} << 0;
    // The smallest length that may use the 16-bit form; the row after it has the smallest for the
    // 64-bit form. The failures rows cover lengths that are too small for their form.
    QTest::newRow("16-bit form at 126 bytes") << R"([{"reply":{}},{"frame":{"fill":{"byte":97,"count":126}}}])"
                                              << QStringList{QString(126, u'a')} << 0;
    QTest::newRow("64-bit form at 65536 bytes")
        << R"([{"reply":{}},{"frame":{"fill":{"byte":98,"count":65536}}}])"
        << QStringList{QString(65536, u'b')} << 0;
    // Control frames are not checked for FIN, RSV1 or length.
    QTest::newRow("oversized ping with RSV1 between fragments")
        << R"([{"reply":{}},{"frame":{"data":"a","fin":false}},{"frame":{"op":9,"rsv1":true,"fill":{"byte":112,"count":200}}},)"
           R"({"frame":{"op":0,"data":"b"}}])"
        << QStringList{"ab"} << 0;
}

void TestWsClient::accepted()
{
    QFETCH(QString, steps);
    QFETCH(QStringList, expected);
    QFETCH(int, readsAtFirstText);
    const QString tag = QString::fromLatin1(QTest::currentDataTag());

    WsRun run;
    // -1 means no text yet. The count is taken at the first text and then left alone, as later
    // reads say nothing about how the headers and the first frame arrived.
    int readsSeen = -1;
    connect(&run.client, &WsClient::textMessageReceived, this, [&] {
        if (readsSeen < 0)
            readsSeen = int(run.reads.size());
    });
    run.client.open(rawServer(tag, steps));
    QTRY_COMPARE_WITH_TIMEOUT(run.texts.size(), expected.size(), 10000);
    QCOMPARE(run.textList(), expected);
    QVERIFY2(run.errors.isEmpty(), qPrintable(run.error()));
    // Rows with 0 leave it out, because how their bytes are split into reads is not fixed.
    if (readsAtFirstText)
        QCOMPARE(readsSeen, readsAtFirstText);
    if (steps.contains(QLatin1String("\"op\":9"))) {
        // The pong carries the first 125 bytes of the ping, masked.
        const QJsonObject pong = m_raw.waitForEvent(QStringLiteral("raw-frame"), tag);
        QCOMPARE(pong.value(QStringLiteral("op")).toInt(), 10);
        QVERIFY(pong.value(QStringLiteral("masked")).toBool());
        QVERIFY(pong.value(QStringLiteral("fin")).toBool());
        // The ping carried 200 bytes of 112, which is 'p'; 125 is the most a control frame may
        // answer with.
        QCOMPARE(pong.value(QStringLiteral("hex")).toString(), hex(QByteArray(125, 'p')));
    }
    run.client.close(1001, QStringLiteral("going"));
    // In the ping row this wait has to yield the frame after the pong taken above, so the close is
    // checked there too.
    const QJsonObject closed = m_raw.waitForEvent(QStringLiteral("raw-frame"), tag);
    QCOMPARE(closed.value(QStringLiteral("op")).toInt(), 8);
    QCOMPARE(closed.value(QStringLiteral("code")).toInt(), 1001);
    QCOMPARE(closed.value(QStringLiteral("reason")).toString(), QStringLiteral("going"));
}

void TestWsClient::failures_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<bool>("noDeflate");
    QTest::addColumn<QString>("error");

    // Accepts compression, for the rows whose fault lies in a compressed frame; without it RSV1
    // alone would already be the error.
    const QString deflateReply = QStringLiteral(R"({"reply":{"extensions":"permessage-deflate"}})");

    QTest::newRow("closed before the reply") << R"([{"end":true}])" << false
                                             << "connection closed during handshake";
    // The pause lets the partial reply arrive as data before the connection ends; a started reply
    // gives the same error as none.
    QTest::newRow("closed inside the reply")
        << R"([{"bytes":"485454502f312e31203130312053776974"},{"wait":30},{"end":true}])" << false
        << "connection closed during handshake";
    // One byte more than 16 KiB and no end of headers in sight: the client gives up on the size
    // instead of collecting without limit.
    QTest::newRow("headers too big") << R"([{"fill":{"byte":65,"count":16385}}])" << false
                                     << "handshake headers too big";
    QTest::newRow("status 200") << R"([{"reply":{"status":"HTTP/1.1 200 OK"}}])" << false
                                << "bad handshake status: HTTP/1.1 200 OK";
    // With the variable set the client offers nothing, so even permessage-deflate counts as
    // unexpected.
    QTest::newRow("extension not offered")
        << R"([{"reply":{"extensions":"permessage-deflate"}}])" << true
        << "server negotiated unexpected extensions: Sec-WebSocket-Extensions: permessage-deflate";
    QTest::newRow("unknown extension")
        << R"([{"reply":{"extensions":"x-webkit-deflate-frame"}}])" << false
        << "server negotiated unexpected extensions: Sec-WebSocket-Extensions: x-webkit-deflate-frame";
    QTest::newRow("wrong accept") << R"([{"reply":{"accept":"bad"}}])" << false
                                  << "Sec-WebSocket-Accept mismatch";
    QTest::newRow("no accept") << R"([{"reply":{"accept":"none"}}])" << false
                               << "Sec-WebSocket-Accept mismatch";
    // The reply holds the right value and then a second header with a wrong one: a single match is
    // not enough when another accept header contradicts it.
    QTest::newRow("wrong accept after a right one")
        << R"([{"reply":{"extra":["Sec-WebSocket-Accept: c29tZXRoaW5nIGVsc2U="]}}])" << false
        << "Sec-WebSocket-Accept mismatch";
    QTest::newRow("RSV2") << R"([{"reply":{}},{"frame":{"data":"x","rsv2":true}}])" << false
                          << "frame protocol violation";
    // On a ping, which may carry RSV1 unnoticed in the accepted rows: RSV2 and RSV3 are refused on
    // control frames as well.
    QTest::newRow("RSV3") << R"([{"reply":{}},{"frame":{"op":9,"rsv3":true}}])" << false
                          << "frame protocol violation";
    // Masking is for the client's direction; a server's frame must come unmasked.
    QTest::newRow("masked") << R"([{"reply":{}},{"frame":{"data":"x","mask":true}}])" << false
                            << "frame protocol violation";
    // Lengths must use the shortest form that holds them: 100 fits the 7-bit field, and the 1000
    // of the next row fits 16 bits.
    QTest::newRow("100 bytes in the 16-bit form")
        << R"([{"reply":{}},{"frame":{"fill":{"byte":97,"count":100},"len":16}}])" << false
        << "frame protocol violation";
    QTest::newRow("1000 bytes in the 64-bit form")
        << R"([{"reply":{}},{"frame":{"fill":{"byte":97,"count":1000},"len":64}}])" << false
        << "frame protocol violation";
    // 64 MiB are 67108864 bytes, so this is one over the limit, and the error names the announced
    // length.
    QTest::newRow("frame above 64 MiB") << R"([{"reply":{}},{"frame":{"announce":67108865}}])" << false
                                        << "message too big: 67108865";
    QTest::newRow("RSV1 without deflate") << R"([{"reply":{}},{"frame":{"data":"x","rsv1":true}}])" << false
                                          << "unexpected RSV1";
    // RSV1 marks a whole message as compressed and belongs on its first frame; the continuation
    // may not repeat it.
    QTest::newRow("RSV1 on a continuation")
        << QStringLiteral(R"([%1,{"frame":{"data":"a","fin":false,"rsv1":true,"deflate":true}},)"
                          R"({"frame":{"op":0,"data":"b","rsv1":true,"deflate":true}}])").arg(deflateReply)
        << false << "unexpected RSV1";
    // The frame breaks two rules, and the expected text fixes their order: RSV1 is judged before
    // the opcode, or "unknown opcode 3" would come out.
    QTest::newRow("RSV1 on an unknown opcode")
        << QStringLiteral(R"([%1,{"frame":{"op":3,"rsv1":true}}])").arg(deflateReply) << false
        << "unexpected RSV1";
    // The low three bits of the first byte ask for a final block of type 3, which deflate
    // reserves, so zlib reports a data error (-3).
    QTest::newRow("inflate error")
        << QStringLiteral(R"([%1,{"frame":{"rsv1":true,"hex":"ffffffff"}}])").arg(deflateReply) << false
        << "permessage-deflate inflate error zlib r=-3 msg=invalid block type";
    // The finished stream ends in a final block, after which zlib returns 1 (end of stream); the
    // zero byte appended behind it is input that nothing can consume.
    QTest::newRow("deflate stream ended with input left")
        << QStringLiteral(R"([%1,{"frame":{"rsv1":true,"hex":"%2"}}])")
               .arg(deflateReply, hex(rawDeflate("final block", true) + QByteArray(1, '\0')))
        << false << "permessage-deflate inflate error zlib r=1 msg=input after the end of the stream";
    QTest::newRow("continuation without start") << R"([{"reply":{}},{"frame":{"op":0,"data":"x"}}])"
                                                << false << "continuation without start";
    // Once a message is begun, data frames must be continuations until its last one; control
    // frames alone may come between.
    QTest::newRow("interleaved data frame")
        << R"([{"reply":{}},{"frame":{"data":"a","fin":false}},{"frame":{"data":"b"}}])" << false
        << "interleaved data frame";
    // 3 lies in the range reserved for data frames and the 11 of the next row in the one for
    // control frames, so both branches of an opcode check are reached.
    QTest::newRow("opcode 3") << R"([{"reply":{}},{"frame":{"op":3}}])" << false << "unknown opcode 3";
    QTest::newRow("opcode 11") << R"([{"reply":{}},{"frame":{"op":11}}])" << false << "unknown opcode 11";
    // 33554432 + 33554433 = 67108865: each frame is well within the limit for one frame, and just
    // their sum passes 64 MiB, by one byte.
    QTest::newRow("fragments above 64 MiB")
        << R"([{"reply":{}},{"frame":{"fill":{"byte":97,"count":33554432},"fin":false}},)"
           R"({"frame":{"op":0,"fill":{"byte":97,"count":33554433}}}])"
        << false << "accumulated message too big";
    // 70 million equal bytes shrink to a tiny fraction, so the frame length gives no warning; the
    // limit has to be applied to the inflated output.
    QTest::newRow("compressed bomb above 64 MiB")
        << QStringLiteral(R"([%1,{"frame":{"rsv1":true,"deflate":true,"fill":{"byte":0,"count":70000000}}}])")
               .arg(deflateReply)
        << false << "accumulated message too big";
}

// Every way a server can break the protocol fails the connection with its own
// text; a failure leaves the close code at 1000 and the reason empty.
void TestWsClient::failures()
{
    QFETCH(QString, steps);
    QFETCH(bool, noDeflate);
    QFETCH(QString, error);
    const QString tag = QString::fromLatin1(QTest::currentDataTag());
    const NoDeflate env(noDeflate);

    WsRun run;
    run.client.open(rawServer(tag, steps));
    // Longer than elsewhere, as some rows move or inflate tens of megabytes before they fail.
    QTRY_COMPARE_WITH_TIMEOUT(run.disconnects.size(), 1, 20000);
    QCOMPARE(run.errors.size(), 1);
    QCOMPARE(run.error(), error);
    // Holds also where a valid first fragment came before the fault: an unfinished message is
    // never handed out.
    QVERIFY(run.texts.isEmpty());
    QCOMPARE(run.client.state(), WsClient::State::Closed);
    QCOMPARE(run.client.closeCode(), quint16(1000));
    QVERIFY(run.client.closeReason().isEmpty());
    // The connection is gone on the server's side too.
    QVERIFY(!m_raw.waitForEvent(QStringLiteral("raw-closed"), tag).isEmpty());
    // Checked again after the server saw the end, so that the socket going down has not signalled
    // a second time.
    QCOMPARE(run.disconnects.size(), 1);
}

// The application object made here gives the sockets, timers and waits their event loop. The moc
// output is included below because the Q_OBJECT class is declared in this source file and not in a
// header.
QTEST_MAIN(TestWsClient)
#include "tst_wsclient.moc"
