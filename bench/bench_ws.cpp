// Receive throughput of feed-sized JSON text messages over loopback: many
// small "deltas" frames and a few multi-MB snapshots, replayed from recorded
// server bytes by a thread of this process, so the server costs next to
// nothing. Compared: lumo::WsClient uncompressed and with permessage-deflate,
// Qt's QWebSocket on the uncompressed stream (it has no permessage-deflate),
// and bare zlib inflation of the compressed payloads as the ceiling.
#include "net/wsclient.h"
#include "net/wsprotocol.h"
#include "support/wsframes.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QTimer>
#include <QWebSocket>

#include "benchsupport.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace {

// Filled once per compression mode by recording() and read-only afterwards, which lets the server
// thread send from it without a lock while the benchmark checks its totals.
struct Recording
{
    QByteArray frames; // everything the server sends after its reply headers
    QList<QByteArray> payloads; // compressed payload of each message (compressed recordings)
    // Counted before compression in both modes, so plain and compressed runs give their rates over
    // the same text; frames.size() is the size on the wire.
    qint64 textBytes = 0;
    int messages = 0;
    bool compressed = false;
};

// Holds 1 to 12 items numbered from seq * 16, so numbers never repeat between messages: seq 3
// gives 48 up to at most 59, and seq 4 starts at 64.
QByteArray deltasText(QRandomGenerator& rng, int seq)
{
    QByteArray out = R"({"type":"deltas","items":[)";
    const int items = 1 + int(rng.bounded(12));
    for (int i = 0; i < items; ++i) {
        if (i)
            out += ',';
        // bounded(-8, 9) excludes its upper end, so the quarter steps run from -2 to 2. Adding
        // 10000000 keeps the last part of "t" at eight digits. The text must stay ASCII:
        // receiveAll() compares string lengths with byte counts.
        out += R"({"s":)" + QByteArray::number(seq * 16 + i) + R"(,"q":{"m":"2026)"
            + QByteArray::number(100000 + rng.bounded(900)) + R"(","mk":"ah:)"
            + QByteArray::number(0.25 * rng.bounded(-8, 9)) + R"(","b":"b)" + QByteArray::number(rng.bounded(40))
            + R"(","p":[)" + QByteArray::number(0.80 + rng.bounded(30) / 100.0) + ','
            + QByteArray::number(0.80 + rng.bounded(30) / 100.0) + R"(],"t":17180)"
            + QByteArray::number(10000000 + rng.bounded(9000000)) + "}}";
    }
    return out + "]}";
}

QByteArray snapshotText(QRandomGenerator& rng, int seq)
{
    QByteArray out = R"({"type":"snapshot","seq":)" + QByteArray::number(seq) + R"(,"quotes":[)";
    // The size is tested before each quote, so the text passes 3,000,000 bytes by at most one
    // quote and the closing brackets.
    for (int i = 0; out.size() < 3 * 1000 * 1000; ++i) {
        if (i)
            out += ',';
        // Sixty quotes in a row share one "m": i = 59 still gives 2026100000, i = 60 gives
        // 2026100001.
        out += R"({"m":"2026)" + QByteArray::number(100000 + i / 60) + R"(","mk":")"
            + (i % 3 == 0 ? "ah" : i % 3 == 1 ? "ou" : "1x2") + ':' + QByteArray::number(0.25 * (i % 9)) + R"(","b":"b)"
            + QByteArray::number(i % 40) + R"(","p":[)" + QByteArray::number(0.80 + rng.bounded(30) / 100.0) + ','
            + QByteArray::number(0.80 + rng.bounded(30) / 100.0) + R"(],"i":"live","t":17180)"
            + QByteArray::number(10000000 + rng.bounded(9000000)) + "}";
    }
    return out + "]}";
}

// RSV1 is the bit with which permessage-deflate marks a compressed message, so it must be set for
// packed payloads and clear for plain text.
QByteArray serverFrame(const QByteArray& payload, bool rsv1)
{
    return lumo::test::wsServerFrame(lumo::WsOpText, payload, true, rsv1);
}

// The same message stream each time: about 2000 deltas frames with three 3 MB
// snapshots among them. Compressed as a server does it: one deflate stream
// with context takeover, each message sync-flushed and its tail removed.
const Recording& recording(bool compressed)
{
    // One slot and one flag per mode, so a run of the plain benchmarks alone does not pay for
    // compression. The returned reference stays valid until the process exits.
    static Recording built[2];
    static std::once_flag once[2];
    std::call_once(once[compressed], [compressed] {
        Recording& r = built[compressed];
        r.compressed = compressed;
        // The fixed seed is used for both modes, so they carry identical texts and equal
        // textBytes.
        QRandomGenerator rng(2026);
        z_stream z{};
        // Negative window bits select raw deflate with a 32 KiB window and no zlib header, the
        // form permessage-deflate carries. BM_ZlibInflate must open its stream with the same -15.
        deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        for (int i = 0; i < 2003; ++i) {
            const QByteArray text = (i == 0 || i == 700 || i == 1400) ? snapshotText(rng, i) : deltasText(rng, i);
            r.textBytes += text.size();
            ++r.messages;
            if (!compressed) {
                r.frames += serverFrame(text, false);
                continue;
            }
            // The spare room lets one deflate() call finish the flush. Cutting off the tail relies
            // on that: the last four bytes are the flush marker only once the flush is complete.
            QByteArray packed(int(deflateBound(&z, uLong(text.size())) + 64), Qt::Uninitialized);
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.constData()));
            z.avail_in = uInt(text.size());
            z.next_out = reinterpret_cast<Bytef*>(packed.data());
            z.avail_out = uInt(packed.size());
            deflate(&z, Z_SYNC_FLUSH);
            // With a 1000-byte buffer and 300 bytes left over, 700 were written and 696 are kept.
            packed.truncate(packed.size() - qsizetype(z.avail_out) - 4);
            r.payloads.append(packed);
            r.frames += serverFrame(packed, true);
        }
        deflateEnd(&z);
    });
    return built[compressed];
}

// Answers each upgrade with a valid reply and the recorded frames, then waits
// for the client to go away.
class ReplayServer
{
public:
    explicit ReplayServer(const Recording& rec)
        : m_rec(rec)
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port stays 0, so the kernel picks a free one; getsockname() below reads back which.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(m_listen, 4);
        socklen_t len = sizeof addr;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        // Started last, when the socket already listens: a client may connect as soon as the
        // constructor returns, and waits in the backlog until run() accepts it.
        m_thread = std::thread([this] { run(); });
    }
    ~ReplayServer()
    {
        // Set before accept() is woken, so the loop ends even if the thread is just finishing a
        // connection. The join waits for serve(), which lasts until its client disconnects, so
        // clients must be gone before the server is destroyed.
        m_stop = true;
        ::shutdown(m_listen, SHUT_RDWR);
        ::close(m_listen);
        m_thread.join();
    }
    ReplayServer(const ReplayServer&) = delete;
    ReplayServer& operator=(const ReplayServer&) = delete;

    QUrl url() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(m_port)); }

private:
    void run()
    {
        // Connections are served one at a time; the next iteration's client queues until the
        // previous one has closed.
        while (!m_stop) {
            const int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd < 0)
                return;
            serve(fd);
            ::close(fd);
        }
    }
    void serve(int fd)
    {
        QByteArray request;
        char buf[4096];
        // The request may arrive in pieces, so reading goes on until the blank line that ends the
        // headers. A close or error before that drops the connection without a reply.
        while (!request.contains("\r\n\r\n")) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                return;
            request.append(buf, n);
        }
        QByteArray key;
        for (const QByteArray& line : request.split('\n')) {
            // Header names are matched in lower case, but the value comes from the original line
            // because the key is case-sensitive. The name and colon take 18 characters, and
            // trimmed() removes the '\r' left by the split.
            if (line.toLower().startsWith("sec-websocket-key:"))
                key = line.mid(18).trimmed();
        }
        QByteArray reply = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Accept: " + lumo::wsAcceptFor(key) + "\r\n";
        // Without this agreement a client has to reject frames with RSV1 set. No parameters are
        // given, so context takeover stays allowed, as the single deflate stream needs.
        if (m_rec.compressed)
            reply += "Sec-WebSocket-Extensions: permessage-deflate\r\n";
        reply += "\r\n";
        if (!sendAll(fd, reply) || !sendAll(fd, m_rec.frames))
            return;
        while (::recv(fd, buf, sizeof buf, 0) > 0) {
        }
    }
    static bool sendAll(int fd, const QByteArray& data)
    {
        qsizetype at = 0;
        while (at < data.size()) {
            // send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a vanished
            // client into an error return instead of a SIGPIPE that would end the process.
            const ssize_t n = ::send(fd, data.constData() + at, size_t(data.size() - at), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            at += n;
        }
        return true;
    }

    // Not owned: it must outlive the server thread, as the statics of recording() do.
    const Recording& m_rec;
    int m_listen = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop = false;
    std::thread m_thread;
};

void report(benchmark::State& state, const Recording& rec)
{
    // Text bytes of all iterations over elapsed time: 10 MB of text, 20 iterations and 2 s give
    // 100 MB/s. The other two counters describe a single pass.
    state.counters["MB/s"] = benchmark::Counter(double(rec.textBytes) / 1e6 * double(state.iterations()),
                                                benchmark::Counter::kIsRate);
    state.counters["msgs"] = rec.messages;
    state.counters["wireMB"] = double(rec.frames.size()) / 1e6;
}

// Runs the event loop until count messages have arrived (or 60 s have gone),
// taken from `signal` (texts, or the client's UTF-8 bytes).
template <typename Socket, typename Message>
void receiveAll(Socket& socket, void (Socket::*signal)(const Message&), const QUrl& url, const Recording& rec,
                benchmark::State& state)
{
    int got = 0;
    qint64 chars = 0;
    QEventLoop loop;
    // The loop is the context object, so the connection ends with it and the lambda cannot touch
    // these locals after the function returns.
    QObject::connect(&socket, signal, &loop, [&](const Message& text) {
        chars += text.size();
        if (++got == rec.messages)
            loop.quit();
    });
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    socket.open(url);
    loop.exec();
    // The count reveals missing messages or the timeout, the sum reveals shortened ones. It works
    // for both signal types because ASCII has one UTF-16 unit per byte.
    if (got != rec.messages || chars != rec.textBytes)
        state.SkipWithError("the stream did not arrive whole");
}

// The feed takes the client's UTF-8 bytes; the text signal is the one that
// compares with QWebSocket's.
void wsClient(benchmark::State& state, bool compressed, bool bytes)
{
    // Built before the timed loop, so generating and compressing the stream is not measured.
    // Connecting and the handshake are, since each iteration opens a new client.
    const Recording& rec = recording(compressed);
    ReplayServer server(rec);
    for (auto _ : state) {
        lumo::WsClient client;
        if (bytes)
            receiveAll(client, &lumo::WsClient::messageReceived, server.url(), rec, state);
        else
            receiveAll(client, &lumo::WsClient::textMessageReceived, server.url(), rec, state);
        client.close();
    }
    report(state, rec);
}

void BM_WsClientPlain(benchmark::State& state)
{
    wsClient(state, false, false);
}

void BM_WsClientPlainBytes(benchmark::State& state)
{
    wsClient(state, false, true);
}

void BM_WsClientDeflate(benchmark::State& state)
{
    wsClient(state, true, false);
}

void BM_WsClientDeflateBytes(benchmark::State& state)
{
    wsClient(state, true, true);
}

void BM_QWebSocketPlain(benchmark::State& state)
{
    const Recording& rec = recording(false);
    ReplayServer server(rec);
    for (auto _ : state) {
        QWebSocket socket;
        receiveAll(socket, &QWebSocket::textMessageReceived, server.url(), rec, state);
        // Drops the connection at once; the server never answers a close frame, so there is no
        // closing handshake to wait for.
        socket.abort();
    }
    report(state, rec);
}

// zlib alone on the same compressed payloads: one stream, 64 KiB output steps.
void BM_ZlibInflate(benchmark::State& state)
{
    const Recording& rec = recording(true);
    static const char tail[4] = {'\x00', '\x00', '\xff', '\xff'};
    QByteArray out(64 * 1024, Qt::Uninitialized);
    for (auto _ : state) {
        z_stream z{};
        inflateInit2(&z, -15);
        qint64 produced = 0;
        bool first = true;
        for (const QByteArray& payload : rec.payloads) {
            // Puts back the tail that recording() cut off, but only between messages: payloads A,
            // B, C are fed as A, tail, B, tail, C. Part 0 is the tail, part 1 the payload.
            for (int part = first ? 1 : 0; part < 2; ++part) {
                z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(part ? payload.constData() : tail));
                z.avail_in = uInt(part ? payload.size() : 4);
                // A full output buffer may mean more is pending even with no input left. A
                // 150,000-byte text takes steps of 65,536, 65,536 and 18,928 bytes.
                do {
                    z.next_out = reinterpret_cast<Bytef*>(out.data());
                    z.avail_out = uInt(out.size());
                    const int r = inflate(&z, Z_NO_FLUSH);
                    // Z_BUF_ERROR only means no progress was possible, as when the text ended
                    // exactly at the buffer's end. Other results leave this inner loop, and the
                    // total below then shows the shortfall.
                    if (r != Z_OK && r != Z_BUF_ERROR)
                        break;
                    produced += out.size() - qsizetype(z.avail_out);
                } while (z.avail_in > 0 || z.avail_out == 0);
            }
            first = false;
        }
        inflateEnd(&z);
        benchmark::DoNotOptimize(produced);
        if (produced != rec.textBytes)
            state.SkipWithError("inflation lost bytes");
    }
    state.counters["MB/s"] = benchmark::Counter(double(rec.textBytes) / 1e6 * double(state.iterations()),
                                                benchmark::Counter::kIsRate);
}

} // namespace

// Wall-clock time, because the receiving thread also waits for the socket, which its CPU time
// would leave out.
BENCHMARK(BM_WsClientPlain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WsClientPlainBytes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WsClientDeflate)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WsClientDeflateBytes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QWebSocketPlain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZlibInflate)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    // Must exist before the benchmarks run, as their event loops and sockets depend on it.
    QCoreApplication app(argc, argv);
    return runBenchmarks(argc, argv);
}
