#pragma once

#include "radar/dashguards.h"
#include "radar/radarrecords.h"

#include <QDeadlineTimer>
#include <QFutureWatcher>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace lumo {

class MarketStore;
class RadarHistoryStore;
struct EventRow;
struct LineGroupPlan;
struct LinePlan;
struct Quote;
struct WaterPlan;

// One turn of applying a table scan's result on the GUI thread: whether
// anything visible changed, and whether it stopped at its deadline with more
// to do (it is called again in a later turn of the event loop).
struct TableApplyTurn
{
    bool changed = false;
    bool more = false;
};
using TableApply = std::function<TableApplyTurn(const QDeadlineTimer& deadline)>;

// One table scan, split at the store so that it can run on a worker over a
// consistent copy of it: `read` uses only the store it is handed and what it
// captured; the closure it returns applies the result to the hub on the GUI
// thread, a slice at a time.
struct RadarTableScan
{
    QString kind;
    std::function<TableApply(const MarketStore&)> read;
};

// The league filter of a kind's rule: only a stored boolean "leagueOnly"
// switches it on.
bool ruleAllowsLeague(const MarketStore& store, const QVariantMap& rule, const QString& match);
// The dash scan's time gate for a match, over the store it is handed.
bool dashTimeGate(const MarketStore& store, const QVariantMap& rule, const QString& match, qint64 now);

// The radar engine: the rules of the six kinds ("dash", "mis", "eu",
// "water", "line", "hist"), the hits the scanners raise, the keys already
// announced and the scan schedule. The window's radar timer calls tick()
// and tickDash() once a second. GUI thread only; nothing here waits on the
// network, and a tick is never re-entered.
class RadarHub : public QObject
{
    Q_OBJECT

public:
    struct ScanMark
    {
        QString fingerprint;
        qint64 due = 0;
    };

    using DashHook = std::function<void(const radarrec::DashHit&)>;
    // Sends one push and returns at once; `done` is called later on the GUI
    // thread with the error text (empty = sent). A `done` that outlives the
    // hub does nothing.
    using PushDone = std::function<void(const QString& error)>;
    using PushHook = std::function<void(const QString& title, const QString& text, PushDone done)>;

    // Reads no settings and no files; load() does.
    RadarHub(MarketStore* store, const QString& dataDir, QObject* parent = nullptr);
    ~RadarHub() override;

    // ---- installed by the window (each may be empty)
    DashHook dashHook;
    PushHook pushHook;
    std::function<void(const QString& id)> soundSink; // the app's alert player
    std::function<qint64()> clock;                    // epoch ms; the system clock when empty

    // The history files' store: the constructor builds one on historyDir();
    // tests hand in their own before load(). Without one nothing is kept.
    void setHistoryStore(std::unique_ptr<RadarHistoryStore> history);
    RadarHistoryStore* historyStore() const;
    QString historyDir() const;

    // ---- life cycle
    // The rules from the settings (every kind switched off), the 24-hour
    // logs from the history files, the dash guards; journal rows from before
    // the load are never handed over.
    void load();
    bool isLoaded() const;
    // A burst of journal rows is worked through in slices of a few ms in
    // later turns of the event loop; the tick's rechecks, scans and
    // changed() follow the last slice. Ticks meanwhile do nothing.
    void tick(qint64 now);
    void tickDash();
    // The last tick is still being worked through.
    bool tickPending() const;

    // ---- rules (copies in, copies out)
    QVariantMap rule(const QString& kind) const;
    // Takes effect at the next tick; writes and announces nothing.
    void setRule(const QString& kind, const QVariantMap& rule);
    // Writes the kind's rule to the settings and rescans it at the next tick.
    void saveRule(const QString& kind);

    // Drops a kind's live hits and announced keys ("hist": the journal list
    // starts over).
    void clear(const QString& kind);
    // Empties a kind's history ("dash": its hits and guards too).
    void clearHistory(const QString& kind);

    // The error of the last push reply, shown and cleared by the window.
    QString pushError() const;
    void clearPushError();

    // ---- what the windows list
    const MarketStore* store() const;
    const QHash<QString, radarrec::DashHit>& liveDash() const;
    const QList<radarrec::DashHit>& issuedDash() const;
    const QHash<QString, radarrec::MisHit>& liveMis() const;
    const QList<radarrec::MisHit>& misLog() const;
    const QHash<QString, radarrec::EuHit>& liveEu() const;
    const QList<radarrec::EuHit>& euLog() const;
    const QList<radarrec::WaterHit>& waterHits() const;
    const QList<radarrec::WaterHit>& waterLog() const;
    const QList<radarrec::LineHit>& lineHits() const;
    const QList<radarrec::LineHit>& lineLog() const;
    quint64 startMark() const;
    QString guardError() const;
    bool dashOpen() const;
    const DashGuards& dashGuards() const;
    int guardGeneration() const;
    quint64 lastSerial() const;
    const QHash<QString, QSet<QString>>& notified() const;
    const QHash<QString, ScanMark>& scanState() const;

    // ---- shared by the scanners
    // Is a table scan of the kind due (the market, the rule or the clock moved)?
    bool needsScan(const QString& kind, qint64 now);
    bool leagueAllowed(const QString& kind, const QString& match) const;
    // The dash scan's time gate for a match.
    bool dashWindow(const QVariantMap& rule, const QString& match, qint64 now) const;
    // The odds format of a book under a display setting ("mix", "hk", "my").
    QString oddsFormatFor(const QString& disp, const QString& book) const;
    // Announces a hit once per key; `text` is called only then.
    void fire(const QString& kind, const QString& key, const std::function<QString()>& text);
    // Hands a newly issued hit to the history with its match's league and kick-off.
    void recordHistory(const QString& kind, const QJsonObject& hit, const QString& match);
    const Quote* quoteFor(const EventRow& row) const;
    void playSound(const QString& id) const;
    // The water book rule that applies to a book, none when the rule has none.
    std::optional<QVariantMap> waterRuleFor(const QString& book) const;
    // Reads every scan on a worker over a copy of the store, then applies
    // the results in order on the GUI thread and emits changed() when any
    // of them changed something. One run at a time.
    void runTableScans(const QList<RadarTableScan>& scans);
    // A table scan is being read and not yet applied.
    bool scanning() const;

Q_SIGNALS:
    void changed();

protected:
    // The water and line radars' row handlers: true when the row raised a hit.
    virtual bool onWater(const EventRow& row);
    virtual bool onLineRow(const EventRow& row);

private:
    void continueTick();
    void queueSlice();
    // Hands the tick's rows over for a slice's time, then finishes the tick.
    void workTick();
    // Rechecks, then (in a turn of their own after long rechecks) table
    // scans, the history flush and changed().
    void finishTick(qint64 now);
    bool recheckWater(qint64 now);
    bool recheckLines(qint64 now);
    bool onLineGroup(const EventRow& row, const LineGroupPlan& group, int index);
    // The water and line rules as read, rebuilt when the rule is replaced.
    std::shared_ptr<const WaterPlan> waterPlan();
    std::shared_ptr<const LinePlan> linePlan();
    // A tick's water and line hits sound each id once: a sound restarted
    // within the same tick is heard once anyway.
    void playTickSound(const QString& id);
    // The table scans, made ready on the GUI thread; none when not due.
    std::optional<RadarTableScan> dashScan(qint64 now, bool playSound, bool recordHistory);
    std::optional<RadarTableScan> toolScan(const QString& kind, qint64 now);
    std::optional<RadarTableScan> euScan(qint64 now);
    void scanDash(qint64 now, bool playSound, bool recordHistory);
    // A mis or eu scan's hits, best first, merged into the live ones until
    // the deadline: new hits go to the history and may sound, announced keys
    // follow the kept hits. Changed when a hit was dropped or live hits remain.
    template <typename Hit>
    struct TableMerge;
    template <typename Hit, typename NotifyKey, typename Text>
    TableApplyTurn mergeTableHits(const QString& kind, TableMerge<Hit>& merge, const QVariantList& groups,
                                  QHash<QString, Hit>& live, QList<Hit>& log, NotifyKey notifyKey, Text text,
                                  const QDeadlineTimer& deadline);
    // The table scans' read is done: apply it, a slice per turn of the event loop.
    void applyTableScans();
    void continueApplies();
    void loadDashGuards();
    void resetDash();

    // The store the journal handlers read on the GUI thread: the live one.
    const MarketStore& scanSource() const;
    qint64 currentTime() const;
    bool isOn(const QString& kind) const;
    // The 24-hour logs: an issued hit with its record time, oldest first.
    template <typename Hit>
    static void appendLog(QList<Hit>& log, Hit hit);
    // A log from the stored rows that read as hits of its kind.
    template <typename Hit>
    static void restoreLog(QList<Hit>& log, const QList<QJsonObject>& rows);
    // The water and line lists: past 800 hits only the newest 600 stay.
    template <typename Hit>
    static void trimHits(QList<Hit>& hits);
    bool purgeLogs(qint64 now);

    quint64 m_startMark = 0;
    QString m_pushError;
    MarketStore* m_store;
    QString m_historyDir;
    std::unique_ptr<RadarHistoryStore> m_history;
    QHash<QString, QVariantMap> m_rules;
    // Each rule's text and whether it reads the clock, made when the rule is
    // set: a tick's scan schedule compares them, and the text is dear to make.
    struct RuleMark
    {
        QString text;
        bool usesWindow = false;
    };
    QHash<QString, RuleMark> m_ruleMarks;
    void markRule(const QString& kind);
    QHash<QString, radarrec::DashHit> m_liveDash;
    QList<radarrec::DashHit> m_issuedDash;
    QHash<QString, radarrec::MisHit> m_liveMis;
    QList<radarrec::MisHit> m_misLog;
    QHash<QString, radarrec::EuHit> m_liveEu;
    QList<radarrec::EuHit> m_euLog;
    QList<radarrec::WaterHit> m_waterHits;
    QList<radarrec::WaterHit> m_waterLog;
    QList<radarrec::LineHit> m_lineHits;
    QList<radarrec::LineHit> m_lineLog;
    DashGuards m_dashGuards;
    bool m_dashOpen = true;
    int m_guardGeneration = 0;
    quint64 m_lastSerial = 0;
    bool m_loaded = false;
    QString m_guardError;
    QHash<QString, ScanMark> m_scanState;
    QSet<QString> m_dashState;
    QHash<QString, QSet<QString>> m_notified;
    bool m_ticking = false;
    bool m_scanning = false;
    QFutureWatcher<QList<TableApply>>* m_scanWatcher;
    // The read's applies still to run (scanning() stays true until they are done).
    QList<TableApply> m_applies;
    qsizetype m_applyIndex = 0;
    bool m_applyChanged = false;
    // Moves whenever the dash hits or guards are replaced outside a scan, so
    // that a scan read before that applies nothing.
    quint64 m_dashEpoch = 0;
    // The same for the mis and eu hits, per kind: moves when they are cleared.
    QHash<QString, quint64> m_tableEpoch;
    std::shared_ptr<const WaterPlan> m_waterPlan;
    std::shared_ptr<const LinePlan> m_linePlan;
    QSet<QString> m_tickSounds;
    // The tick being worked through: its time, the newest row it hands
    // over (0: none left) and what it found so far.
    bool m_tickOpen = false;
    qint64 m_tickNow = 0;
    quint64 m_rowsEnd = 0;
    bool m_tickRows = false;
    bool m_tickDirty = false;
    bool m_tickRechecked = false;
    bool m_sliceQueued = false;
};

// A log keeps a day of hits, and at most this many.
inline constexpr qsizetype radarLogCap = 20000;

template <typename Hit>
void RadarHub::appendLog(QList<Hit>& log, Hit hit)
{
    hit.end = hit.t;
    hit.why = QStringLiteral("命中");
    log.append(std::move(hit));
    if (log.size() > radarLogCap)
        log.remove(0, log.size() - radarLogCap);
}

template <typename Hit>
void RadarHub::trimHits(QList<Hit>& hits)
{
    if (hits.size() > 800)
        hits.remove(0, hits.size() - 600);
}

} // namespace lumo
