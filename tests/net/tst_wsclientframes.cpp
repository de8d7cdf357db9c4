// The WebSocket client's byte-level parts without a socket: the frame reader
// under every way a stream can be cut into reads, the inflater's bounds, the
// client's frames and its upgrade request.
#include "net/wsframereader.h"
#include "net/wsinflater.h"
#include "net/wsprotocol.h"
#include "support/wsframes.h"

#include <QRandomGenerator>
#include <QTest>

#include <zlib.h>

using lumo::WsFrameReader;
using lumo::WsInflater;
using lumo::test::wsServerFrame;

namespace {

// A server's compressor: one raw deflate stream for the connection, each
// message sync-flushed and its 00 00 FF FF tail removed (RFC 7692).
class Deflater
{
public:
    // Negative window bits select raw deflate with no zlib header or checksum, and 15 gives the
    // full 32 KiB window.
    Deflater() { deflateInit2(&m_s, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY); }
    ~Deflater() { deflateEnd(&m_s); }
    // A copied z_stream would share its heap state with the original, and both destructors would
    // then release it.
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // Calls share m_s, so a message may refer back to earlier ones. The results must be inflated
    // in the order they were made.
    QByteArray message(const QByteArray& data)
    {
        // The extra 64 bytes leave room for the sync-flush block after the compressed data, so a
        // single deflate() call can finish.
        QByteArray out(int(deflateBound(&m_s, uLong(data.size())) + 64), Qt::Uninitialized);
        // Plain zlib declares next_in without const; deflate() only reads from it.
        m_s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
        m_s.avail_in = uInt(data.size());
        m_s.next_out = reinterpret_cast<Bytef*>(out.data());
        m_s.avail_out = uInt(out.size());
        // A sync flush ends on a byte boundary but keeps the window, which is what lets the next
        // message reuse this one.
        deflate(&m_s, Z_SYNC_FLUSH);
        out.truncate(out.size() - qsizetype(m_s.avail_out));
        Q_ASSERT(out.endsWith(QByteArray::fromHex("0000ffff")));
        out.chop(4);
        return out;
    }

private:
    z_stream m_s{};
};

// Turns an event into one string, so a whole run compares as a QStringList. Binary payloads become
// hex, and a close shows its code and reason, as in "close:4000:bye".
QString describe(const WsFrameReader::Event& e)
{
    using K = WsFrameReader::Kind;
    switch (e.kind) {
    case K::NeedMore:
        return QStringLiteral("need-more");
    case K::Text:
        return QStringLiteral("text:") + QString::fromUtf8(e.payload);
    case K::Binary:
        return QStringLiteral("binary:") + QString::fromLatin1(e.payload.toHex());
    case K::Ping:
        return QStringLiteral("ping:") + QString::fromUtf8(e.payload);
    case K::Pong:
        return QStringLiteral("pong:") + QString::fromUtf8(e.payload);
    case K::Close:
        // The reason goes in last, so a percent sign in it is not taken for a placeholder.
        return QStringLiteral("close:%1:%2").arg(e.code).arg(e.text);
    case K::Failed:
        return QStringLiteral("fail:") + e.text;
    }
    return {};
}

// Feeds stream in reads of chunk bytes (0: all at once) and lists the events.
QStringList readAll(const QByteArray& stream, bool deflate, qsizetype chunk)
{
    WsFrameReader reader;
    reader.setDeflate(deflate);
    QStringList out;
    // With chunk 3, a 10-byte stream arrives as 3, 3, 3 and 1 bytes, because mid() clamps the last
    // read.
    const qsizetype step = chunk > 0 ? chunk : qMax<qsizetype>(1, stream.size());
    for (qsizetype at = 0; at < stream.size(); at += step) {
        reader.append(stream.mid(at, step));
        // One read can complete several messages, so the reader is drained until it asks for more
        // bytes.
        for (;;) {
            const WsFrameReader::Event e = reader.next();
            if (e.kind == WsFrameReader::Kind::NeedMore)
                break;
            out.append(describe(e));
            // A close or a failure is terminal: later bytes are not fed, and the leftover check
            // below is skipped.
            if (e.kind == WsFrameReader::Kind::Failed || e.kind == WsFrameReader::Kind::Close)
                return out;
        }
    }
    // Bytes that never became an event add an extra entry, so a truncated or miscounted frame
    // breaks the comparison.
    if (reader.bufferedBytes() != 0)
        out.append(QStringLiteral("left:%1").arg(reader.bufferedBytes()));
    return out;
}

// Only the number after "s" changes with i (1000, 1001 and so on), so successive messages are
// nearly identical and compress mostly to back-references.
QByteArray feedText(int i)
{
    return QByteArrayLiteral(R"({"type":"deltas","items":[{"s":)") + QByteArray::number(1000 + i)
        + QByteArrayLiteral(R"(,"q":{"m":"20260614-ARG-FRA","mk":"ah:-0.25","b":"b12","p":[0.93,0.95]}}]})");
}

} // namespace

class TestWsClientFrames : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void streams_data();
    void streams();
    void inflateStopsAtLimit();
    void inflateOutputOfExactSteps();
    void clientFrame_data();
    void clientFrame();
    void request_data();
    void request();
    void reply_data();
    void reply();
};

// Rows pair raw server bytes with the events they must yield. In the first row, 41 0c is a
// non-final text frame with RSV1 and 12 payload bytes, and 89 01 70 is the ping "p". The ping is
// expected first because the text is complete only after its third fragment.
void TestWsClientFrames::streams_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<bool>("deflate");
    QTest::addColumn<QStringList>("expected");

    // Captured from the ws package: a compressed message in three fragments
    // (the first two keep their sync-flush tails) with a ping between them.
    QTest::newRow("ws fragments with a ping")
        << QByteArray::fromHex("410c4acb2c2a2e5100000000ffff890170000d2a4e4dcecf4b5100000000ffff80072ac9c82c4a0100")
        << true << QStringList{"ping:p", "text:first second third"};

    {
        // Context takeover: later messages refer back into earlier ones.
        Deflater d;
        QByteArray stream;
        QStringList expected;
        for (int i = 0; i < 6; ++i) {
            // The last two arguments set the final bit and RSV1, the bit that marks a message as
            // compressed.
            stream += wsServerFrame(lumo::WsOpText, d.message(feedText(i)), true, true);
            expected << QStringLiteral("text:") + QString::fromUtf8(feedText(i));
        }
        // A message sent uncompressed in between leaves the inflater alone.
        stream += wsServerFrame(lumo::WsOpText, "plain");
        expected << QStringLiteral("text:plain");
        // The compressor never saw "plain", so this message still refers back to the six before
        // it. An inflater that was reset or fed the plain text would lose step here.
        stream += wsServerFrame(lumo::WsOpText, d.message(feedText(1)), true, true);
        expected << QStringLiteral("text:") + QString::fromUtf8(feedText(1));
        QTest::newRow("context takeover") << stream << true << expected;
    }
    {
        // One compressed message cut at arbitrary bytes into fragments, RSV1 on the first only.
        Deflater d;
        // Sent first so that the fragmented message after it depends on an existing window.
        const QByteArray first = d.message(feedText(7));
        const QByteArray big = QByteArray(feedText(8)).repeated(300);
        const QByteArray packed = d.message(big);
        QByteArray stream = wsServerFrame(lumo::WsOpText, first, true, true);
        // Integer thirds: 100 packed bytes would be cut at 33 and 66, giving pieces of 33, 33 and
        // 34.
        const qsizetype a = packed.size() / 3;
        const qsizetype b = 2 * packed.size() / 3;
        stream += wsServerFrame(lumo::WsOpBinary, packed.left(a), false, true);
        // A control frame may sit between fragments. It is reported at once, so the pong is
        // expected before the binary message.
        stream += wsServerFrame(lumo::WsOpPong, "between");
        stream += wsServerFrame(lumo::WsOpContinuation, packed.mid(a, b - a), false);
        stream += wsServerFrame(lumo::WsOpContinuation, packed.mid(b), true);
        QTest::newRow("compressed message in fragments")
            << stream << true
            << QStringList{QStringLiteral("text:") + QString::fromUtf8(feedText(7)), "pong:between",
                           QStringLiteral("binary:") + QString::fromLatin1(big.toHex())};
    }
    // 125 is the last size held in the 7-bit length, 126 and 65535 are the ends of the 16-bit
    // form, and 65536 is the first to need 64 bits.
    QTest::newRow("sizes across the length forms")
        << wsServerFrame(lumo::WsOpText, QByteArray(125, 'a')) + wsServerFrame(lumo::WsOpText, QByteArray(126, 'b'))
               + wsServerFrame(lumo::WsOpText, QByteArray(65535, 'c'))
               + wsServerFrame(lumo::WsOpText, QByteArray(65536, 'd'))
        << false
        << QStringList{"text:" + QString(125, u'a'), "text:" + QString(126, u'b'),
                       "text:" + QString(65535, u'c'), "text:" + QString(65536, u'd')};
    // An empty final frame is still a message. In the second message, only the middle of three
    // fragments carries data, and the empty last one completes it.
    QTest::newRow("empty message and fragments")
        << wsServerFrame(lumo::WsOpText, "") + wsServerFrame(lumo::WsOpText, "", false)
               + wsServerFrame(lumo::WsOpContinuation, "x", false) + wsServerFrame(lumo::WsOpContinuation, "")
        << false << QStringList{"text:", "text:x"};
    // The code is big-endian: 0f a0 is 15 * 256 + 160 = 4000. The rest is the UTF-8 reason, and
    // the text frame after the close must not show up.
    QTest::newRow("close with code and reason")
        << wsServerFrame(lumo::WsOpText, "last") + wsServerFrame(lumo::WsOpClose, "\x0f\xa0再见")
               + wsServerFrame(lumo::WsOpText, "never")
        << false << QStringList{"text:last", "close:4000:再见"};
    // 1005 is the reserved code for "no status received"; it stands for an absent code and is not
    // sent on the wire.
    QTest::newRow("close without payload") << wsServerFrame(lumo::WsOpClose, "") << false
                                           << QStringList{"close:1005:"};
    // One byte cannot hold the two-byte code, so it is expected to read like an empty payload.
    QTest::newRow("close with one byte") << wsServerFrame(lumo::WsOpClose, "\x03") << false
                                         << QStringList{"close:1005:"};
}

// The events do not depend on how the stream is cut into reads.
void TestWsClientFrames::streams()
{
    QFETCH(QByteArray, stream);
    QFETCH(bool, deflate);
    QFETCH(QStringList, expected);

    QCOMPARE(readAll(stream, deflate, 0), expected);
    // Reads of one byte split every header, length and payload; the larger sizes put the cuts at
    // varying places.
    for (qsizetype chunk : {1, 2, 3, 7, 10, 64, 1000}) {
        const QStringList got = readAll(stream, deflate, chunk);
        // Some rows hold strings of 65536 characters, so the failure message is cut to 300.
        QVERIFY2(got == expected, qPrintable(QStringLiteral("chunk %1: %2").arg(chunk).arg(got.join(u'|').left(300))));
    }
}

// A few KiB that inflate to 100 MiB stop right after the limit.
void TestWsClientFrames::inflateStopsAtLimit()
{
    Deflater d;
    // Deflate shrinks by at most about 1032 to 1, so 100 MiB of zeros still takes roughly 100 KiB.
    const QByteArray bomb = d.message(QByteArray(100 * 1024 * 1024, '\0'));
    QVERIFY(bomb.size() < 200 * 1024);

    WsInflater inflater;
    QByteArray out;
    const qsizetype limit = 1024 * 1024;
    QCOMPARE(inflater.inflate(bomb.constData(), bomb.size(), out, limit), WsInflater::Result::TooBig);
    QVERIFY(out.size() > limit);
    // The overshoot may be one 64 KiB output step at most: with a limit of 1048576, out may hold
    // up to 1114112 bytes.
    QVERIFY2(out.size() <= limit + 64 * 1024, qPrintable(QString::number(out.size())));

    // Through the reader, the same message fails at the 64 MiB bound.
    WsFrameReader reader;
    reader.setDeflate(true);
    reader.append(wsServerFrame(lumo::WsOpText, bomb, true, true));
    const WsFrameReader::Event e = reader.next();
    QCOMPARE(e.kind, WsFrameReader::Kind::Failed);
    QCOMPARE(e.text, QStringLiteral("accumulated message too big"));
}

// A frame whose output fills the 64 KiB step exactly, with all input used,
// leaves zlib with nothing to do on the next step: that is not an error.
void TestWsClientFrames::inflateOutputOfExactSteps()
{
    QByteArray data(65536 * 2, Qt::Uninitialized);
    // The fixed seed makes the data the same on every run. Sixteen random letters, a to p, keep
    // the compressed form large, at around half the input.
    QRandomGenerator rng(7);
    for (char& c : data)
        c = char('a' + rng.bounded(16));
    Deflater d;
    // Both come from one compressor, so two can only be inflated after one.
    const QByteArray one = d.message(data.left(65536));
    const QByteArray two = d.message(data);

    WsInflater inflater;
    QByteArray out;
    QCOMPARE(inflater.inflate(one.constData(), one.size(), out, lumo::wsMaxMessageBytes),
             WsInflater::Result::Ok);
    QCOMPARE(out, data.left(65536));

    // The reader has its own inflater, which starts with an empty window, so it needs message one
    // again before two.
    WsFrameReader reader;
    reader.setDeflate(true);
    reader.append(wsServerFrame(lumo::WsOpText, one, true, true) + wsServerFrame(lumo::WsOpText, two, true, true));
    QCOMPARE(describe(reader.next()), QStringLiteral("text:") + QString::fromLatin1(data.left(65536)));
    QCOMPARE(describe(reader.next()), QStringLiteral("text:") + QString::fromLatin1(data));
}

void TestWsClientFrames::clientFrame_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QByteArray>("lengthBytes"); // byte 1 and the extended length

    // Byte 1 is the mask bit 0x80 plus the length: 125 gives fd. From 126 on it holds 126 or 127
    // and the real size follows in 2 or 8 bytes, so 70000 ends in 011170.
    QTest::newRow("empty") << 0 << QByteArray::fromHex("80");
    QTest::newRow("125") << 125 << QByteArray::fromHex("fd");
    QTest::newRow("126") << 126 << QByteArray::fromHex("fe007e");
    QTest::newRow("65535") << 65535 << QByteArray::fromHex("feffff");
    QTest::newRow("65536") << 65536 << QByteArray::fromHex("ff0000000000010000");
    QTest::newRow("70000") << 70000 << QByteArray::fromHex("ff0000000000011170");
}

// Every client frame is one masked, final frame with the shortest length form.
void TestWsClientFrames::clientFrame()
{
    QFETCH(int, size);
    QFETCH(QByteArray, lengthBytes);

    // Neighbouring payload bytes differ, so a mask applied at the wrong offset cannot go
    // unnoticed.
    QByteArray payload(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        payload[i] = char(i * 7 + 3);
    const quint32 key = 0xA1B2C3D4;
    const QByteArray frame = lumo::wsClientFrame(lumo::WsOpPing, payload, key);

    // 0x89 is the final bit 0x80 plus the ping opcode 9.
    QCOMPARE(quint8(frame.at(0)), quint8(0x89));
    QCOMPARE(frame.mid(1, lengthBytes.size()), lengthBytes);
    // The key follows the length bytes: at offset 2 for an empty payload, 4 for 126 bytes and 10
    // for 65536.
    const qsizetype keyAt = 1 + lengthBytes.size();
    QCOMPARE(frame.mid(keyAt, 4), QByteArray::fromHex("a1b2c3d4"));
    // An empty payload thus gives exactly 6 bytes; nothing may trail the payload.
    QCOMPARE(frame.size(), keyAt + 4 + size);
    QByteArray unmasked = frame.mid(keyAt + 4);
    // Masking is an XOR with the four key bytes in turn, so applying it again restores the
    // payload.
    for (qsizetype i = 0; i < unmasked.size(); ++i)
        unmasked[i] = char(unmasked[i] ^ frame.at(keyAt + (i & 3)));
    QCOMPARE(unmasked, payload);
}

void TestWsClientFrames::request_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("requestLine");
    QTest::addColumn<QString>("hostLine");

    // The %26 must stay encoded; decoded, it would become a separator and cut the token short.
    QTest::newRow("ws default port") << "ws://odds.example.com/ws?token=a%26b&device=d1"
                                     << "GET /ws?token=a%26b&device=d1 HTTP/1.1" << "Host: odds.example.com";
    QTest::newRow("ws other port") << "ws://127.0.0.1:8765/ws" << "GET /ws HTTP/1.1" << "Host: 127.0.0.1:8765";
    QTest::newRow("wss default port") << "wss://odds.example.com:443/ws" << "GET /ws HTTP/1.1"
                                      << "Host: odds.example.com";
    // Port 80 is the default for ws only, so with wss it has to appear in the Host line.
    QTest::newRow("wss on port 80") << "wss://odds.example.com:80/ws" << "GET /ws HTTP/1.1"
                                    << "Host: odds.example.com:80";
    QTest::newRow("empty path") << "ws://h.example" << "GET / HTTP/1.1" << "Host: h.example";
    QTest::newRow("encoded path") << "ws://h.example/a b/ws" << "GET /a%20b/ws HTTP/1.1" << "Host: h.example";
    QTest::newRow("international host") << "wss://例子.测试/ws" << "GET /ws HTTP/1.1"
                                        << "Host: xn--fsqu00a.xn--0zwm56d";
    // QUrl::host() returns an IPv6 address without its brackets, and the Host line needs them to
    // keep the address apart from the port.
    QTest::newRow("IPv6 literal") << "ws://[::1]:9000/ws" << "GET /ws HTTP/1.1" << "Host: [::1]:9000";
}

void TestWsClientFrames::request()
{
    QFETCH(QString, url);
    QFETCH(QString, requestLine);
    QFETCH(QString, hostLine);

    const QUrl u(url);
    const bool secure = u.scheme() == QLatin1String("wss");
    // FullyEncoded yields the ASCII form of an international host name, and port() falls back to
    // the scheme's default.
    const QByteArray text = lumo::wsHandshakeRequest(u, u.host(QUrl::FullyEncoded), u.port(secure ? 443 : 80),
                                                     secure, "a2V5a2V5a2V5a2V5a2V5aw==", false);
    // Splitting at the line feed leaves the carriage return on each line, so the expected strings
    // add one.
    const QList<QByteArray> lines = text.split('\n');
    QCOMPARE(QString::fromLatin1(lines.value(0)), requestLine + u'\r');
    QCOMPARE(QString::fromLatin1(lines.value(1)), hostLine + u'\r');
    QVERIFY(text.endsWith("Sec-WebSocket-Version: 13\r\n\r\n"));
}

// Each header block ends in a lone carriage return, so the last header must be understood without
// a line feed.
void TestWsClientFrames::reply_data()
{
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("deflate");

    const QByteArray accept = lumo::wsAcceptFor("dGhlIHNhbXBsZSBub25jZQ==");
    QCOMPARE(accept, QByteArray("s3pPLMBiTxaQ9kYGzzhZRbK+xOo=")); // the example of RFC 6455
    const QByteArray status = "HTTP/1.1 101 Switching Protocols\r\n";

    // The second accept line also has a lower-case name, no blank after the colon and trailing
    // blanks, none of which may matter.
    QTest::newRow("last accept line decides")
        << status + "Sec-WebSocket-Accept: wrong\r\nsec-websocket-accept:" + accept + "  \r" << "" << false;
    QTest::newRow("extension value in capitals")
        << status + "Sec-WebSocket-Accept: " + accept + "\r\nSEC-WEBSOCKET-EXTENSIONS: PerMessage-Deflate\r"
        << "" << true;
    // The first line alone would turn deflate on; the other extension must still reject the reply,
    // with the offending line quoted in the error.
    QTest::newRow("a second extensions line that is not deflate")
        << status + "Sec-WebSocket-Extensions: permessage-deflate\r\nSec-WebSocket-Extensions: x-other\r\n"
               "Sec-WebSocket-Accept: " + accept + "\r"
        << "server negotiated unexpected extensions: Sec-WebSocket-Extensions: x-other" << false;
    QTest::newRow("status with leading blanks")
        << "  HTTP/1.1 101 OK\r\nSec-WebSocket-Accept: " + accept + "\r" << "" << false;
}

void TestWsClientFrames::reply()
{
    QFETCH(QByteArray, headers);
    QFETCH(QString, error);
    QFETCH(bool, deflate);

    const lumo::WsReplyCheck check
        = lumo::checkWsHandshakeReply(headers, lumo::wsAcceptFor("dGhlIHNhbXBsZSBub25jZQ=="), true);
    // Both fields are compared, so a rejected reply must also leave deflate off.
    QCOMPARE(check.error, error);
    QCOMPARE(check.deflate, deflate);
}

QTEST_MAIN(TestWsClientFrames)
#include "tst_wsclientframes.moc"
