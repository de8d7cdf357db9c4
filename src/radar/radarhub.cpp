#include "radar/radarhub.h"

#include "market/clock.h"
#include "market/marketstore.h"
#include "market/markettexts.h"
#include "market/radarranges.h"
#include "market/releaseelsewhere.h"
#include "radar/radargrouping.h"
#include "radar/radarhistory.h"
#include "radar/radarrules.h"
#include "radar/radarscope.h"
#include "radar/radartexts.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFuture>
#include <QFutureWatcher>
#include <QPointer>
#include <QScopedValueRollback>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <utility>

namespace lumo {

namespace {

constexpr qsizetype notifiedCap = 2000;
// A burst of journal rows is worked through in slices of about this long,
// so that the window's event loop keeps turning.
constexpr qint64 rowSliceNs = 4'000'000;
// Applying a table scan's result (hits, history rows) goes in slices as well.
constexpr qint64 applySliceNs = 4'000'000;
constexpr qint64 dayMs = 86400000;

// Keys whose positive number makes a rule's result depend on the clock.
bool isWindowKey(const QString& key)
{
    static const QSet<QString> keys = {QStringLiteral("preFrom"), QStringLiteral("preTo"),   QStringLiteral("liveFrom"),
                                       QStringLiteral("liveTo"),  QStringLiteral("preMin"),  QStringLiteral("skipMin"),
                                       QStringLiteral("endMin")};
    return keys.contains(key);
}

// A stored number: JSON gives integral numbers back as integers; booleans,
// texts and null are no numbers.
bool positiveNumber(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return v.toDouble() > 0;
    default:
        return false;
    }
}

bool usesWindow(const QVariant& v);

bool mapUsesWindow(const QVariantMap& map)
{
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if ((isWindowKey(it.key()) && positiveNumber(it.value())) || usesWindow(it.value()))
            return true;
    }
    return false;
}

bool usesWindow(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::QVariantMap:
        return mapUsesWindow(v.toMap());
    case QMetaType::QVariantHash: {
        const QVariantHash hash = v.toHash();
        for (auto it = hash.cbegin(); it != hash.cend(); ++it) {
            if ((isWindowKey(it.key()) && positiveNumber(it.value())) || usesWindow(it.value()))
                return true;
        }
        return false;
    }
    case QMetaType::QVariantList: {
        const QVariantList items = v.toList();
        return std::any_of(items.cbegin(), items.cend(), [](const QVariant& x) { return usesWindow(x); });
    }
    default:
        return false;
    }
}

template <typename Hit>
bool dropOlder(QList<Hit>& log, qint64 cutoff)
{
    qsizetype n = 0;
    while (n < log.size() && log.at(n).t < cutoff)
        ++n;
    log.remove(0, n);
    return n > 0;
}

} // namespace

RadarHub::RadarHub(MarketStore* store, const QString& dataDir, QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_historyDir(QDir(dataDir).filePath(QStringLiteral("radar-history")))
    , m_scanWatcher(new QFutureWatcher<QList<TableApply>>(this))
{
    // A child: when the hub goes first, a read still running is never applied.
    connect(m_scanWatcher, &QFutureWatcherBase::finished, this, &RadarHub::applyTableScans);
    auto history = std::make_unique<RadarHistory>(m_historyDir);
    // Its day cutoff at a load follows the hub's clock.
    history->clock = [this] { return currentTime(); };
    m_history = std::move(history);
}

RadarHub::~RadarHub()
{
    // The store outlives the hub; it must stop holding rows for it.
    m_store->journalReadMark = -1;
}

void RadarHub::setHistoryStore(std::unique_ptr<RadarHistoryStore> history)
{
    m_history = std::move(history);
}

RadarHistoryStore* RadarHub::historyStore() const
{
    return m_history.get();
}

QString RadarHub::historyDir() const
{
    return m_historyDir;
}

bool RadarHub::isLoaded() const
{
    return m_loaded;
}

qint64 RadarHub::currentTime() const
{
    return clock ? clock() : nowMs();
}

bool RadarHub::isOn(const QString& kind) const
{
    return m_rules.value(kind).value(QStringLiteral("on")).toBool();
}

void RadarHub::tick(qint64 now)
{
    if (!m_loaded || m_store->stale || m_ticking || m_sliceQueued)
        return;
    const QScopedValueRollback<bool> inTick(m_ticking, true);
    if (!m_tickOpen) {
        m_tickOpen = true;
        m_tickSounds.clear();
        m_tickDirty = false;
        m_tickRows = false;
    }
    m_tickNow = now;
    // A tick a stale store held open rechecks at the new time.
    m_tickRechecked = false;
    // The rows up to the journal's newest, with those an unfinished tick left.
    const auto& journal = m_store->journal;
    if (!journal.isEmpty()) {
        const quint64 newest = quint64(journal.at(journal.size() - 1).seq);
        if (newest > std::max(m_lastSerial, m_rowsEnd)) {
            m_rowsEnd = newest;
            m_tickRows = true;
        }
    }
    workTick();
}

void RadarHub::continueTick()
{
    m_sliceQueued = false;
    // A stale store holds the rest until the next tick.
    if (!m_loaded || m_store->stale || m_ticking)
        return;
    const QScopedValueRollback<bool> inTick(m_ticking, true);
    workTick();
}

bool RadarHub::tickPending() const
{
    return m_tickOpen;
}

void RadarHub::queueSlice()
{
    m_sliceQueued = true;
    QTimer::singleShot(0, this, &RadarHub::continueTick);
}

void RadarHub::workTick()
{
    QElapsedTimer slice;
    slice.start();
    const auto& journal = m_store->journal;
    qsizetype i = journal.size();
    while (i > 0 && quint64(journal.at(i - 1).seq) > m_lastSerial)
        --i;
    const bool waterOn = isOn(QStringLiteral("water"));
    const bool lineOn = isOn(QStringLiteral("line"));
    for (qsizetype done = 1; m_rowsEnd != 0 && i < journal.size(); ++i, ++done) {
        // A copy: a hook may let the feed write the journal.
        const EventRow row = journal.at(i);
        if (quint64(row.seq) > m_rowsEnd)
            break;
        if (waterOn && row.kind == QLatin1String("water"))
            m_tickDirty |= onWater(row);
        if (lineOn && row.kind == QLatin1String("line"))
            m_tickDirty |= onLineRow(row);
        m_lastSerial = quint64(row.seq);
        if (done % 32 == 0 && m_lastSerial < m_rowsEnd && slice.nsecsElapsed() > rowSliceNs) {
            // The journal keeps the rows above the mark until we come back.
            m_store->journalReadMark = qint64(m_lastSerial);
            queueSlice();
            return;
        }
    }
    // Rows a snapshot or a clear took away count as handed over.
    m_lastSerial = std::max(m_lastSerial, m_rowsEnd);
    m_rowsEnd = 0;
    m_store->journalReadMark = qint64(m_lastSerial);
    // After a long slice of rows the rechecks and scans get a turn of their own.
    if (slice.nsecsElapsed() > rowSliceNs / 2) {
        queueSlice();
        return;
    }
    finishTick(m_tickNow);
}

void RadarHub::finishTick(qint64 now)
{
    if (!m_tickRechecked) {
        QElapsedTimer step;
        step.start();
        m_tickDirty |= recheckWater(now);
        m_tickDirty |= recheckLines(now);
        m_tickRechecked = true;
        // After long rechecks the scans get a turn of their own.
        if (step.nsecsElapsed() > rowSliceNs / 2) {
            queueSlice();
            return;
        }
    }
    m_tickOpen = false;
    m_tickRechecked = false;
    bool dirty = m_tickDirty;

    // One read at a time: a scan is prepared (and its schedule marked) only
    // once the last one has been applied.
    if (!m_scanning) {
        QList<RadarTableScan> scans;
        if (isOn(QStringLiteral("dash"))) {
            if (auto scan = dashScan(now, true, true))
                scans.append(std::move(*scan));
        }
        if (isOn(QStringLiteral("mis"))) {
            if (auto scan = toolScan(QStringLiteral("mis"), now))
                scans.append(std::move(*scan));
        }
        if (isOn(QStringLiteral("eu"))) {
            if (auto scan = euScan(now))
                scans.append(std::move(*scan));
        }
        runTableScans(scans);
    }

    if (m_history)
        dirty |= m_history->flush(now);
    dirty |= purgeLogs(now);
    if (dirty || m_tickRows)
        Q_EMIT changed();
}

void RadarHub::tickDash()
{
    // A stale store holds no news for the dash either.
    if (!m_loaded || m_store->stale || m_ticking)
        return;
    const QScopedValueRollback<bool> inTick(m_ticking, true);
    if (isOn(QStringLiteral("dash"))) {
        const qint64 now = currentTime();
        scanDash(now, false, true);
        if (m_history)
            m_history->flush(now);
    } else {
        m_liveDash.clear();
        m_dashState.clear();
        m_scanState.remove(QStringLiteral("dash"));
        ++m_dashEpoch;
    }
}

void RadarHub::scanDash(qint64 now, bool playSound, bool recordHistory)
{
    if (m_scanning)
        return;
    if (auto scan = dashScan(now, playSound, recordHistory))
        runTableScans({std::move(*scan)});
}

const MarketStore& RadarHub::scanSource() const
{
    return *m_store;
}

bool RadarHub::scanning() const
{
    return m_scanning;
}

void RadarHub::runTableScans(const QList<RadarTableScan>& scans)
{
    if (scans.isEmpty())
        return;
    m_scanning = true;
    QFuture<QList<TableApply>> reads = QtConcurrent::run([scans, copy = m_store->cloneMarket()]() mutable {
        QList<TableApply> applies;
        try {
            for (const RadarTableScan& scan : scans)
                applies.append(scan.read(*copy));
        } catch (...) {
            applies.clear(); // a failed read applies nothing; a later tick scans again
        }
        // By now the copy may own much of an older market alone: it is
        // freed here, not on the GUI thread.
        copy.reset();
        return applies;
    });
    m_scanWatcher->setFuture(reads);
}

void RadarHub::applyTableScans()
{
    // Taken out of the future: each apply's state goes once it is done, in
    // its own slice, not all at once when the next read replaces the future.
    m_applies = m_scanWatcher->future().takeResult();
    m_applyIndex = 0;
    m_applyChanged = false;
    continueApplies();
}

void RadarHub::continueApplies()
{
    const QDeadlineTimer deadline{std::chrono::nanoseconds(applySliceNs)};
    const auto later = [this] { QTimer::singleShot(0, this, &RadarHub::continueApplies); };
    for (; m_applyIndex < m_applies.size(); ++m_applyIndex) {
        if (deadline.hasExpired())
            return later();
        TableApply& apply = m_applies[m_applyIndex];
        const TableApplyTurn turn = apply ? apply(deadline) : TableApplyTurn{};
        m_applyChanged |= turn.changed;
        if (turn.more)
            return later();
        // What it holds was mostly allocated by the read's thread; freeing it
        // here took up to 10 ms (the allocator giving that thread's memory
        // back to the system).
        releaseElsewhere(std::exchange(apply, TableApply()));
    }
    // The history flush gets time of its own too.
    if (deadline.hasExpired())
        return later();
    m_applies.clear();
    m_scanning = false;
    bool dirty = m_applyChanged;
    // What the scans issued reaches the files now, not a tick later.
    if (m_history)
        dirty |= m_history->flush(currentTime());
    if (dirty)
        Q_EMIT changed();
}

bool RadarHub::purgeLogs(qint64 now)
{
    const qint64 cutoff = now - dayMs;
    bool dropped = dropOlder(m_issuedDash, cutoff);
    dropped |= dropOlder(m_misLog, cutoff);
    dropped |= dropOlder(m_euLog, cutoff);
    dropped |= dropOlder(m_waterLog, cutoff);
    dropped |= dropOlder(m_lineLog, cutoff);
    return dropped;
}

void RadarHub::markRule(const QString& kind)
{
    const QVariantMap& rule = m_rules[kind];
    m_ruleMarks.insert(kind, RuleMark{ruleToJson(rule), mapUsesWindow(rule)});
}

bool RadarHub::needsScan(const QString& kind, qint64 now)
{
    const RuleMark rule = m_ruleMarks.value(kind);
    const QString fingerprint = QStringLiteral("%1|%2|%3|%4")
                                    .arg(m_store->dataRevision + m_store->viewRevision)
                                    .arg(m_store->quotes.size())
                                    .arg(m_store->allQuotes.size())
                                    .arg(rule.text);
    const auto mark = m_scanState.constFind(kind);
    if (mark != m_scanState.constEnd() && mark->fingerprint == fingerprint && now < mark->due)
        return false;
    qint64 due = now + (rule.usesWindow ? 1000 : 30000);
    for (auto it = m_store->meta.cbegin(); it != m_store->meta.cend(); ++it) {
        if (it->kickoff <= 0)
            continue;
        const qint64 k = kickoffMs(it->kickoff);
        if (k > now && k < due)
            due = k;
    }
    m_scanState.insert(kind, ScanMark{fingerprint, due});
    return true;
}

bool ruleAllowsLeague(const MarketStore& store, const QVariantMap& rule, const QString& match)
{
    const QVariant only = rule.value(QStringLiteral("leagueOnly"));
    if (only.typeId() != QMetaType::Bool || !only.toBool())
        return true;
    return rule.value(QStringLiteral("leagues")).toStringList().contains(store.meta.value(match).league);
}

bool dashTimeGate(const MarketStore& store, const QVariantMap& rule, const QString& match, qint64 now)
{
    const auto live = store.liveStates.constFind(match);
    const bool running = live != store.liveStates.constEnd();
    if (running && livePeriod(*live) == 2)
        return false;
    if (!matchInRanges(store, rule, match))
        return false;
    if (running) {
        return inBounds(matchClockMinutes(*live, now), rule.value(QStringLiteral("liveFrom")).toDouble(),
                        rule.value(QStringLiteral("liveTo")).toDouble());
    }
    const double from = rule.value(QStringLiteral("preFrom")).toDouble();
    const double to = rule.value(QStringLiteral("preTo")).toDouble();
    if (from == 0 && to == 0)
        return true;
    const qint64 kickoff = store.meta.value(match).kickoff;
    if (kickoff <= 0)
        return false;
    return inBounds(double(kickoffMs(kickoff) - now) / 60000.0, from, to);
}

bool RadarHub::leagueAllowed(const QString& kind, const QString& match) const
{
    return ruleAllowsLeague(*m_store, m_rules.value(kind), match);
}

bool RadarHub::dashWindow(const QVariantMap& rule, const QString& match, qint64 now) const
{
    return dashTimeGate(*m_store, rule, match, now);
}

void RadarHub::fire(const QString& kind, const QString& key, const std::function<QString()>& text)
{
    QSet<QString>& keys = m_notified[kind];
    if (keys.contains(key))
        return;
    keys.insert(key);
    if (keys.size() > notifiedCap) {
        for (auto it = keys.begin(); it != keys.end(); ++it) {
            if (*it != key) {
                keys.erase(it);
                break;
            }
        }
    }
    const QString message = text();
    if (!pushHook) {
        m_pushError.clear();
        return;
    }
    // The reply comes later; a tick never waits for it.
    pushHook(radarTitle(kind), message, [hub = QPointer<RadarHub>(this)](const QString& error) {
        if (!hub)
            return;
        hub->m_pushError = error;
        if (!error.isEmpty())
            Q_EMIT hub->changed();
    });
}

void RadarHub::recordHistory(const QString& kind, const QJsonObject& hit, const QString& match)
{
    if (!m_history)
        return;
    radarrec::RadarMatchInfo info;
    const auto meta = m_store->meta.constFind(match);
    if (meta != m_store->meta.constEnd()) {
        info.kick = meta->kickoff;
        info.league = meta->league;
    }
    m_history->add(kind, hit, info);
}

const Quote* RadarHub::quoteFor(const EventRow& row) const
{
    return radarQuote(*m_store, row.match, row.market, row.book, row.line);
}

void RadarHub::playSound(const QString& id) const
{
    if (soundSink)
        soundSink(id);
}

void RadarHub::clear(const QString& kind)
{
    m_scanState.remove(kind);
    m_notified.remove(kind);
    if (kind == QLatin1String("dash")) {
        m_dashState.clear();
        m_liveDash.clear();
        ++m_dashEpoch;
    } else if (kind == QLatin1String("water")) {
        m_waterHits.clear();
    } else if (kind == QLatin1String("line")) {
        m_lineHits.clear();
    } else if (kind == QLatin1String("mis")) {
        m_liveMis.clear();
        ++m_tableEpoch[kind];
    } else if (kind == QLatin1String("eu")) {
        m_liveEu.clear();
        ++m_tableEpoch[kind];
    } else if (kind == QLatin1String("hist")) {
        m_startMark = quint64(m_store->journalSerial);
    }
    Q_EMIT changed();
}

void RadarHub::clearHistory(const QString& kind)
{
    if (kind == QLatin1String("dash")) {
        resetDash();
        Q_EMIT changed();
        return;
    }
    if (m_history && !m_history->clearKind(kind))
        return;
    // The 24-hour view lists the history: it empties with it.
    if (kind == QLatin1String("mis"))
        m_misLog.clear();
    else if (kind == QLatin1String("eu"))
        m_euLog.clear();
    else if (kind == QLatin1String("water"))
        m_waterLog.clear();
    else if (kind == QLatin1String("line"))
        m_lineLog.clear();
    Q_EMIT changed();
}

QString RadarHub::pushError() const
{
    return m_pushError;
}

void RadarHub::clearPushError()
{
    m_pushError.clear();
}

const MarketStore* RadarHub::store() const
{
    return m_store;
}

const QHash<QString, radarrec::DashHit>& RadarHub::liveDash() const
{
    return m_liveDash;
}

const QList<radarrec::DashHit>& RadarHub::issuedDash() const
{
    return m_issuedDash;
}

const QHash<QString, radarrec::MisHit>& RadarHub::liveMis() const
{
    return m_liveMis;
}

const QList<radarrec::MisHit>& RadarHub::misLog() const
{
    return m_misLog;
}

const QHash<QString, radarrec::EuHit>& RadarHub::liveEu() const
{
    return m_liveEu;
}

const QList<radarrec::EuHit>& RadarHub::euLog() const
{
    return m_euLog;
}

const QList<radarrec::WaterHit>& RadarHub::waterHits() const
{
    return m_waterHits;
}

const QList<radarrec::WaterHit>& RadarHub::waterLog() const
{
    return m_waterLog;
}

const QList<radarrec::LineHit>& RadarHub::lineHits() const
{
    return m_lineHits;
}

const QList<radarrec::LineHit>& RadarHub::lineLog() const
{
    return m_lineLog;
}

quint64 RadarHub::startMark() const
{
    return m_startMark;
}

QString RadarHub::guardError() const
{
    return m_guardError;
}

bool RadarHub::dashOpen() const
{
    return m_dashOpen;
}

const DashGuards& RadarHub::dashGuards() const
{
    return m_dashGuards;
}

int RadarHub::guardGeneration() const
{
    return m_guardGeneration;
}

quint64 RadarHub::lastSerial() const
{
    return m_lastSerial;
}

const QHash<QString, QSet<QString>>& RadarHub::notified() const
{
    return m_notified;
}

const QHash<QString, RadarHub::ScanMark>& RadarHub::scanState() const
{
    return m_scanState;
}

} // namespace lumo
