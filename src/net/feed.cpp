#include "net/feed.h"

#include "market/clock.h"
#include "market/marketstore.h"
#include "market/profilescope.h"
#include "market/releaseelsewhere.h"
#include "net/feedurl.h"
#include "net/nettexts.h"
#include "net/parsedframe.h"
#include "net/session.h"
#include "net/wsclient.h"

#include <QFutureWatcher>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cstdio>

namespace lumo {

namespace {

// From this size (UTF-16 code units) a frame is parsed off the GUI thread.
constexpr qsizetype poolThreshold = 150000;

// Whether the message's text holds poolThreshold or more UTF-16 code units,
// counted on its UTF-8 bytes: a code unit takes one to three bytes (a pair of
// them four), so only messages in between need their bytes counted.
bool parsedOnPool(const QByteArray& utf8)
{
    const qsizetype bytes = utf8.size();
    if (bytes < poolThreshold)
        return false;
    if (bytes >= 3 * poolThreshold)
        return true;
    qsizetype units = 0;
    for (const char c : utf8) {
        const auto b = static_cast<unsigned char>(c);
        // Every byte but a continuation starts a code unit; a four-byte
        // sequence makes two.
        units += (b & 0xC0) != 0x80;
        units += b >= 0xF0;
    }
    return units >= poolThreshold;
}

FeedTimings& processTimings()
{
    static FeedTimings t;
    return t;
}

bool wsLog()
{
    bool ok = false;
    const int v = qEnvironmentVariableIntValue("LUMO_WS_LOG", &ok);
    return ok && v != 0;
}

long long epochSeconds()
{
    return static_cast<long long>(nowMs() / 1000);
}

} // namespace

FeedTimings Feed::timings()
{
    return processTimings();
}

void Feed::setTimings(const FeedTimings& timings)
{
    processTimings() = timings;
}

Feed::Feed(Session* session, MarketStore* store, QObject* parent)
    : QObject(parent)
    , session(session)
    , store(store)
    , watchdog(this)
    , reconnectTimer(this)
{
    const FeedTimings& t = processTimings();
    retryFastMs = t.retryFastMs;
    retryMidMs = t.retryMidMs;
    retrySlowMs = t.retrySlowMs;
    watchdogMs = t.watchdogMs;
    idleLimitMs = t.idleLimitMs;
    firstFrameLimitMs = t.firstFrameLimitMs;
    m_flapWindowMs = t.flapWindowMs;
    m_closeDelayMs = t.closeDelayMs;
    m_pingIntervalMs = t.pingIntervalMs;
    m_threadWaitMs = t.threadWaitMs;
    m_maxQueuedBytes = t.maxQueuedBytes;

    watchdog.setInterval(watchdogMs);
    connect(&watchdog, &QTimer::timeout, this, &Feed::checkIdle);
    reconnectTimer.setSingleShot(true);
    connect(&reconnectTimer, &QTimer::timeout, this, &Feed::connectNow);
}

Feed::~Feed()
{
    stopped = true;
    watchdog.stop();
    reconnectTimer.stop();
    newGeneration();
    dropClient(false);
    if (!ioThread)
        return;
    ioThread->quit();
    if (ioThread->wait(m_threadWaitMs))
        return;
    // Still busy: destroying a running QThread would abort the program, so
    // the thread is let go and deletes itself once it has finished.
    QThread* thread = ioThread;
    ioThread = nullptr;
    thread->setParent(nullptr);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    if (thread->isFinished())
        thread->deleteLater();
}

void Feed::start()
{
    if (!stopped && (client || reconnectTimer.isActive())) {
        watchdog.start(watchdogMs);
        return;
    }
    store->clearOnLoss = false;
    stopped = false;
    watchdog.start(watchdogMs);
    connectNow();
}

void Feed::stop()
{
    stopped = true;
    watchdog.stop();
    reconnectTimer.stop();
    newGeneration();
    dropClient(false);
}

void Feed::refresh()
{
    if (stopped)
        return;
    store->lastSeq = 0;
    failures = 0;
    closeAndReconnect(QStringLiteral("刷新中…"), true);
}

void Feed::newGeneration()
{
    ++generation;
    // Texts of the connection that just ended go: committing them behind a
    // dropped pooled parse would apply its frames out of order, and the next
    // connection resumes from what was really committed. A pooled parse still
    // under way keeps the pump busy, so the next connection's texts wait
    // behind it and at most one pooled parse ever runs.
    queue.clear();
    m_queuedBytes = 0;
    m_slicing.reset();
    busy = m_parse != nullptr;
}

void Feed::dropClient(bool closeFirst)
{
    if (!client)
        return;
    WsClient* c = client;
    client = nullptr;
    if (closeFirst)
        QMetaObject::invokeMethod(c, [c] { c->close(1000); }, Qt::QueuedConnection);
    else
        QMetaObject::invokeMethod(c, [c] { c->abort(); }, Qt::QueuedConnection);
    c->deleteLater();
}

bool Feed::current(const WsClient* c, quint64 gen) const
{
    return c == client && gen == generation;
}

void Feed::connectNow()
{
    if (stopped)
        return;
    newGeneration();
    dropClient(false);

    const quint64 resume = store->lastSeq;
    // Written directly: no change notification, and the stale mark stays.
    store->statusText = QStringLiteral("连接中…");
    store->online = false;

    const QUrl url = feedUrl(session->baseUrl(), session->token, session->device + deviceSuffix, resume);
    gotFrame = false;
    lastActivityMs = nowMs();

    auto* c = new WsClient();
    c->setPingInterval(m_pingIntervalMs);
    if (!ioThread) {
        ioThread = new QThread(this);
        ioThread->setObjectName(QStringLiteral("ws-io"));
        ioThread->start();
    }
    c->moveToThread(ioThread);
    client = c;

    const quint64 gen = generation;
    auto handled = std::make_shared<bool>(false);
    connect(c, &WsClient::messageReceived, this, [this, c, gen](const QByteArray& utf8) {
        if (current(c, gen))
            onText(utf8);
    }, Qt::QueuedConnection);
    connect(c, &WsClient::bytesReceived, this, [this, c, gen](qlonglong count) {
        if (current(c, gen))
            onBytes(count);
    }, Qt::QueuedConnection);
    connect(c, &WsClient::disconnected, this, [this, c, gen, handled] { onDisconnected(c, gen, handled); },
            Qt::QueuedConnection);

    if (wsLog()) {
        std::fprintf(stderr, "[ws] OPEN t=%lld gen=%llu url=%s resume=%llu\n", epochSeconds(),
                     static_cast<unsigned long long>(generation),
                     hideToken(url.toString(QUrl::FullyEncoded)).toUtf8().constData(),
                     static_cast<unsigned long long>(resume));
    }
    QMetaObject::invokeMethod(c, [c, url] { c->open(url); }, Qt::QueuedConnection);
}

void Feed::closeAndReconnect(const QString& reason, bool immediately)
{
    reconnectTimer.stop();
    dropClient(true);
    newGeneration();
    store->setLinkState(reason, false);
    if (onConnected)
        onConnected(false);
    reconnectTimer.start(immediately ? 0 : retryFastMs);
}

void Feed::checkIdle()
{
    if (stopped || !client)
        return;
    const qint64 silence = nowMs() - lastActivityMs;
    if (silence > (gotFrame ? idleLimitMs : firstFrameLimitMs))
        closeAndReconnect(QStringLiteral("长时间没有数据，重连中"), false);
}

void Feed::onBytes(qlonglong count)
{
    if (count > 0)
        lastActivityMs = nowMs();
}

void Feed::onText(const QByteArray& text)
{
    lastActivityMs = nowMs();
    if (!gotFrame) {
        gotFrame = true;
        failures = 0;
        reconnectTimer.stop();
        store->setLinkState(QStringLiteral("已连接"), true);
        if (onConnected)
            onConnected(true);
    }
    enqueue(text);
}

void Feed::onDisconnected(WsClient* c, quint64 gen, const std::shared_ptr<bool>& handled)
{
    if (!current(c, gen) || *handled)
        return;
    *handled = true;
    QTimer::singleShot(m_closeDelayMs, this, [this, c, gen] {
        if (current(c, gen))
            onClosed(c, gen);
    });
}

void Feed::onClosed(WsClient* c, quint64 gen)
{
    Q_UNUSED(gen);
    // Final since the client emitted disconnected().
    const quint16 code = c->closeCode();
    // A close reason is shown and logged: it must not carry a secret.
    const QString reason = redactUrl(c->closeReason());
    client = nullptr;
    c->deleteLater();
    if (code == 1008) {
        store->setLinkState(QStringLiteral("连接已结束(code=1008)：%1").arg(reason), false);
        if (onKicked)
            onKicked(reason);
        return;
    }
    lost(code, reason);
}

void Feed::lost(quint16 code, const QString& reason)
{
    ++failures;
    newGeneration();
    // A loss noticed while the socket is still up (a large frame that did not
    // parse) ends that connection too.
    dropClient(false);

    const qint64 now = nowMs();
    lossTimes.append(now);
    while (!lossTimes.isEmpty() && now - lossTimes.first() > m_flapWindowMs)
        lossTimes.removeFirst();

    const QString codeText = code == 0 ? QStringLiteral("无close帧") : QString::number(code);
    const QString reasonText = reason.isEmpty() ? QStringLiteral("连接被对端关闭") : reason;
    // One fill: a "%1" inside the peer's close reason stays as it came.
    const QString text = QStringLiteral("已断开(code=%1:%2)，正在第%3次重连…").arg(codeText, reasonText, QString::number(failures));

    const bool log = wsLog();
    if (log) {
        std::fprintf(stderr, "[ws] LOST t=%lld code=%u reason=%s fails=%d suffix=%s\n", epochSeconds(),
                     unsigned(code), redactUrl(reason).toUtf8().constData(), failures,
                     deviceSuffix.toUtf8().constData());
    }
    if (lossTimes.size() >= 3 && deviceSuffix.isEmpty()) {
        deviceSuffix = QStringLiteral("-r1");
        if (log)
            std::fprintf(stderr, "[ws] AUTO-ROTATE device suffix (flap) -> %s\n", deviceSuffix.toUtf8().constData());
    }

    store->setLinkState(text, false);
    if (onConnected)
        onConnected(false);

    const int delay = failures < 3 ? retryFastMs : failures < 8 ? retryMidMs : retrySlowMs;
    reconnectTimer.stop();
    if (failures < 3 || failures % 3 != 0) {
        reconnectTimer.start(delay);
        return;
    }
    // Every third failure asks whether the token still holds, so a token the
    // server no longer takes ends the feed instead of reconnecting for ever.
    const quint64 held = generation;
    session->probe([self = QPointer<Feed>(this), held, delay](int status) {
        if (self)
            self->onProbe(status, held, delay);
    });
}

void Feed::onProbe(int status, quint64 heldGeneration, int delay)
{
    if (stopped)
        return;
    if (status == 401 || status == 403) {
        store->setLinkState(QStringLiteral("登录已失效"), false);
        if (onKicked)
            onKicked(QStringLiteral("登录已失效，请重新登录"));
        return;
    }
    if (heldGeneration == generation)
        reconnectTimer.start(delay);
}

void Feed::enqueue(const QByteArray& text)
{
    if (busy || parsedOnPool(text)) {
        // A text alone is always taken (the WebSocket bound keeps it below
        // the queue's), so the feed moves on whatever the bound.
        const qint64 bytes = text.size();
        if (queuedBytes() > 0 && queuedBytes() + bytes > m_maxQueuedBytes) {
            overflow();
            return;
        }
        queue.append(text);
        m_queuedBytes += bytes;
        if (!busy) {
            busy = true;
            pumpNext();
        }
        return;
    }
    ParsedFrame frame;
    frame.store.copyRowView(*store);
    parseFrame(frame, text);
    commit(frame);
}

void Feed::pumpNext()
{
    const quint64 gen = generation;
    while (gen == generation) {
        if (m_parse || m_slicing)
            return; // resumes in onParsed or after the last slice
        if (queue.isEmpty()) {
            busy = false;
            return;
        }
        const QByteArray text = queue.takeFirst();
        m_queuedBytes -= text.size();
        if (parsedOnPool(text)) {
            m_parseBytes = text.size();
            m_parse = new ParseWatcher(this);
            ParseWatcher* watcher = m_parse;
            connect(watcher, &ParseWatcher::finished, this, [this, watcher, gen] { onParsed(watcher, gen); });
            // A snapshot's rows are built for the view on screen now; a view
            // changed before the commit has them built again.
            auto frame = std::make_shared<ParsedFrame>();
            frame->store.copyRowView(*store);
            watcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), [text, frame] {
                parseFrame(*frame, text);
                return frame;
            }));
            return;
        }
        ParsedFrame frame;
        frame.store.copyRowView(*store);
        parseFrame(frame, text);
        commit(frame);
    }
}

void Feed::onParsed(ParseWatcher* watcher, quint64 parsedGeneration)
{
    ProfileScope scope("onParsed");
    std::shared_ptr<ParsedFrame> frame = watcher->future().takeResult();
    watcher->deleteLater();
    if (watcher == m_parse) {
        m_parse = nullptr;
        m_parseBytes = 0;
    }
    if (parsedGeneration == generation) {
        if (frame->type.isEmpty())
            lost(0, QString());
        else
            commit(*frame);
    }
    // A pooled frame is large: a stale one still holds its whole market, and
    // a committed one the rest of the market it replaced.
    releaseElsewhere(std::move(frame));
    pumpNext();
}

void Feed::commit(ParsedFrame& frame)
{
    if (frame.type != QLatin1String("deltas") || frame.deltas.size() <= bounds::commitSliceEntries) {
        commitFrame(*store, frame);
        return;
    }
    // Too many entries for one turn of the event loop: the frame's entries
    // move to the heap and are committed a slice at a time, in order, while
    // every later text waits in the queue.
    auto slicing = std::make_shared<ParsedFrame>();
    slicing->type = frame.type;
    slicing->deltas = std::move(frame.deltas);
    m_slicing = std::move(slicing);
    m_sliceAt = 0;
    busy = true;
    commitSlice(++m_sliceSerial);
}

void Feed::commitSlice(quint64 serial)
{
    // A new connection dropped the frame, or a later one is being sliced.
    if (!m_slicing || serial != m_sliceSerial)
        return;
    ProfileScope prof("commit");
    const std::shared_ptr<ParsedFrame> frame = m_slicing;
    const QList<Delta>& entries = frame->deltas;
    const qsizetype n = entries.size();
    qsizetype end = std::min(m_sliceAt + bounds::commitSliceEntries, n);
    const auto sameGroup = [&entries](qsizetype i) {
        const Quote& a = entries.at(i - 1).quote;
        const Quote& b = entries.at(i).quote;
        return a.match == b.match && a.book == b.book;
    };
    for (const qsizetype limit = std::min(end + bounds::sliceRunOn, n); end < limit && sameGroup(end);)
        ++end;
    commitDeltaSlice(*store, *frame, m_sliceAt, end);
    m_sliceAt = end;
    if (m_slicing != frame) // the store's callbacks ended the connection
        return;
    if (end < n) {
        QTimer::singleShot(0, this, [this, serial] { commitSlice(serial); });
        return;
    }
    m_slicing.reset();
    pumpNext();
}

void Feed::overflow()
{
    // The server sends faster than its frames can be parsed. Catching up
    // would only grow the backlog: it goes, and a fresh connection without a
    // resume point brings one snapshot of the market as it is now.
    if (wsLog())
        std::fprintf(stderr, "[ws] BACKLOG t=%lld bytes=%lld -> resync\n", epochSeconds(),
                     static_cast<long long>(queuedBytes()));
    store->lastSeq = 0;
    closeAndReconnect(QStringLiteral("数据积压过多，正在重新同步…"), false);
}

} // namespace lumo
