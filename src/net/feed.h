#pragma once

#include "market/feedbounds.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class QThread;
template<typename T>
class QFutureWatcher;

namespace lumo {

class MarketStore;
class Session;
class WsClient;
struct ParsedFrame;

// The feed's timer settings and its queue bound. The defaults are the
// product's; a feed takes the process-wide values at construction, so tests
// shorten them with Feed::setTimings before they build one.
struct FeedTimings
{
    int retryFastMs = 1000;
    int retryMidMs = 3000;
    int retrySlowMs = 6000;
    int watchdogMs = 5000;
    int idleLimitMs = 40000;
    int firstFrameLimitMs = 15000;
    int flapWindowMs = 120000;  // three losses within it switch the device channel
    int closeDelayMs = 5;       // from the client's disconnection to its handling
    int pingIntervalMs = 15000; // the client's own pings
    int threadWaitMs = 3000;    // how long the destructor waits for "ws-io"
    qint64 maxQueuedBytes = bounds::maxQueuedTextBytes;
};

// Keeps the live connection of one login alive and turns its text messages
// into changes of the market store: resume from the last applied sequence
// number, back-off, token probe, device rotation on flapping, watchdog.
// GUI thread only; the WebSocket clients run on the feed's "ws-io" thread and
// large frames are parsed on the global thread pool.
class Feed : public QObject
{
    Q_OBJECT
public:
    Feed(Session* session, MarketStore* store, QObject* parent = nullptr);
    ~Feed() override;

    void start();
    void stop();
    // Reconnects at once without a resume point, so the next connection
    // brings the whole market.
    void refresh();
    // Applies a parsed frame; a deltas frame of more than
    // bounds::commitSliceEntries entries is committed in slices, one per turn
    // of the event loop, with every later text waiting behind it.
    void commit(ParsedFrame& frame);
    // Bytes (UTF-16) of the texts waiting to be parsed, the one being parsed included.
    qint64 queuedBytes() const { return m_queuedBytes + m_parseBytes; }

    static FeedTimings timings();
    static void setTimings(const FeedTimings& timings); // tests only

    std::function<void(const QString&)> onKicked;
    std::function<void(bool)> onConnected;
    Session* session = nullptr;
    MarketStore* store = nullptr;
    WsClient* client = nullptr;  // lives on ioThread; deleted only with deleteLater
    QThread* ioThread = nullptr; // "ws-io", a child of the feed
    QTimer watchdog;
    QTimer reconnectTimer;
    int retryFastMs = 1000;
    int retryMidMs = 3000;
    int retrySlowMs = 6000;
    int watchdogMs = 5000;
    int idleLimitMs = 40000;
    int firstFrameLimitMs = 15000;
    QList<qint64> lossTimes;
    QString deviceSuffix;
    int failures = 0;
    quint64 generation = 0;
    bool gotFrame = false;
    bool stopped = true;
    qint64 lastActivityMs = 0;
    QList<QByteArray> queue; // UTF-8 texts of the messages, as the client hands them over
    bool busy = false;

private:
    using ParseWatcher = QFutureWatcher<std::shared_ptr<ParsedFrame>>;

    void connectNow();
    void closeAndReconnect(const QString& reason, bool immediately);
    void checkIdle();
    void lost(quint16 code, const QString& reason);
    void onProbe(int status, quint64 heldGeneration, int delay);
    void onText(const QByteArray& text);
    void onBytes(qlonglong count);
    void onDisconnected(WsClient* c, quint64 gen, const std::shared_ptr<bool>& handled);
    void onClosed(WsClient* c, quint64 gen);
    void enqueue(const QByteArray& text);
    void pumpNext();
    void onParsed(ParseWatcher* watcher, quint64 parsedGeneration);
    void commitSlice(quint64 serial);
    // The backlog passed its bound: dropped, and a fresh connection resyncs.
    void overflow();
    bool current(const WsClient* c, quint64 gen) const;
    // The end of a connection: a new generation, and nothing received on the
    // old one may be committed any more.
    void newGeneration();
    void dropClient(bool closeFirst);

    int m_flapWindowMs = 120000;
    int m_closeDelayMs = 5;
    int m_pingIntervalMs = 15000;
    int m_threadWaitMs = 3000;
    ParseWatcher* m_parse = nullptr; // the one pooled parse under way, if any
    qint64 m_maxQueuedBytes = bounds::maxQueuedTextBytes;
    qint64 m_queuedBytes = 0; // UTF-8 bytes of the texts in `queue`
    qint64 m_parseBytes = 0;  // the text of the pooled parse
    // A huge deltas frame being committed in slices, its next entry, and a
    // serial that tells a later frame's slices from its own.
    std::shared_ptr<ParsedFrame> m_slicing;
    qsizetype m_sliceAt = 0;
    quint64 m_sliceSerial = 0;
};

} // namespace lumo
