#pragma once

#include "market/datafiles.h"
#include "market/marketstore.h"
#include "sim/betrecord.h"
#include "sim/plan.h"
#include "sim/planscanner.h"
#include "sim/simrecords.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace lumo::sim {

class SaveCache;
struct SaveGate;

// Everything one scan pass reads from the engine, taken on the GUI thread.
// The containers are implicitly shared copies: taking them costs nothing,
// and the pass detaches only what it changes.
struct ScanPassInput
{
    qint64 now = 0;
    qint64 wallMs = 0;
    quint64 recordsGeneration = 0;
    QList<plan::Plan> plans;
    PreLines preLines;
    QHash<QString, qint64> preLineTimes;
    PriceTracks priceTracks;
    LiveTracks liveTracks;
    BetCounts betCounts;
};

// What a pass hands back to the GUI thread.
struct ScanPassResult
{
    qint64 now = 0;
    quint64 recordsGeneration = 0;
    PreLines preLines;
    QHash<QString, qint64> preLineTimes;
    TrackVisits trackVisits;
    QList<BetRecord> bets; // in pass order, not yet numbered
    QList<int> limits;     // maxPerMatch of each bet's plan
};

// A save taken on the GUI thread; runSave() may run on any thread.
struct SaveJob
{
    QString folder;
    quint64 generation = 0;
    int commitSerial = 0;
    bool withPlans = false;
    bool withBets = false;
    bool withTracks = false;
    QList<plan::Plan> plans;
    QList<BetRecord> bets;
    PreLines preLines;
    QSet<QString> blocked; // damaged files not to be written over
    // Only learn what the files read at load hold (`readAtLoad`): texts for
    // the cache, nothing written.
    bool warmOnly = false;
    QSet<QString> readAtLoad;
    std::shared_ptr<const SaveCache> cache;
    std::shared_ptr<SaveGate> gate;
    qint64 onlineAt = 0; // the stamp "/online.txt" is due to get; 0: none
};

// What a trial run reads besides the store, taken on the GUI thread as
// implicitly shared copies.
struct TrialInput
{
    plan::Plan plan;
    qint64 now = 0;
    qint64 wallMs = 0;
    PreLines preLines;
    PriceTracks priceTracks;
    LiveTracks liveTracks;
};

// What load() reads from the data folder, read on any thread; a file that
// is missing or damaged leaves its part empty.
struct LoadedFiles
{
    QString folder;
    bool ok = true;
    QString reason;
    std::optional<qint64> lastOnline;
    std::optional<QList<plan::Plan>> plans;
    std::optional<QList<BetRecord>> bets;
    std::optional<QMap<QString, QString>> jcMarks;
    std::optional<PreLines> preLines;
    QSet<QString> read;    // read whole: what the save cache may learn
    QSet<QString> damaged; // kept aside, not to be written over
};

struct SaveResult
{
    quint64 generation = 0;
    bool ok = false;
    QString reason;
    QSet<QString> written;
    std::shared_ptr<const SaveCache> cache;
};

// Owner of plans, simulated bets, lottery marks, the recorded pre-match
// lines and the per-match tracks, and of their files in the data folder.
// Not a QObject; used on the GUI thread. The scan pass and the save are
// also offered in three steps (begin on the GUI thread, run anywhere, finish
// on the GUI thread) so that their heavy middle can run on a worker.
class SimEngine
{
public:
    using ResearchHit = lumo::sim::ResearchHit;

    explicit SimEngine(MarketStore* store, const QString& dataFolder = dataDir());
    ~SimEngine();
    SimEngine(const SimEngine&) = delete;
    SimEngine& operator=(const SimEngine&) = delete;

    QString dataFolder;
    qint64 lastOnline = 0;
    bool active = true;
    QList<plan::Plan> plans;
    QList<BetRecord> bets;
    QMap<QString, QString> jcMarks;
    QString lastNotice;
    std::function<void(const QString& id)> onPlansChanged;
    // Called on the GUI thread with each bet a real scan appended.
    std::function<void(const BetRecord& bet)> onBetPlaced;
    MarketStore* store = nullptr;
    QList<SettleItem> settleItems;
    int settleFrom = 0;
    int settleTo = 0;
    PreLines preLines;
    LiveTracks liveTracks;
    PriceTracks priceTracks;
    qint64 lastOnlineWrite = 0;
    int settleNext = 0;
    bool jcDirty = false;
    // The wall clock (tests replace it): saves, the "today" and "early"
    // ranges, the lottery dates.
    std::function<qint64()> wallClock;

    // ---- files
    bool load(QString* reason = nullptr);
    // load() in two steps: reading and parsing on any thread, then taking
    // the result over on the GUI thread.
    static LoadedFiles readFiles(const QString& folder, qint64 stampMs);
    bool adoptFiles(LoadedFiles files, QString* reason = nullptr);
    // Reads on the global thread pool and adopts on the GUI thread, then
    // calls `done` there. Saves are refused until it is in, so that an
    // engine that holds nothing yet never writes over the files.
    void loadInBackground(std::function<void(bool ok, const QString& reason)> done);
    bool loadRunning() const { return m_loading; }
    // Plans, bets and tracks as one group commit, each only when it differs
    // from what the last save wrote; "/online.txt" at most once a minute
    // while active.
    bool save(QString* reason = nullptr);
    // "/plans.json" alone: for edits of plans, which leave the bets as they were.
    bool savePlans(QString* reason = nullptr);
    // save() in three steps.
    SaveJob beginSave();
    static SaveResult runSave(SaveJob job);
    bool finishSave(SaveResult result, QString* reason = nullptr);
    // Runs the save on the global thread pool and finishes it on the GUI
    // thread; `done` (may be empty) gets the outcome there. A call while one
    // runs makes it save once more when it ends. Overlapping with save() is
    // safe: a file is never written over by an older save.
    void saveInBackground(std::function<void(bool ok, const QString& reason)> done = {});
    bool saveRunning() const { return m_backgroundSave; }

    // ---- records
    void recordPreLines(qint64 now = -1);
    void syncJcMarks();
    int mergeJcMarks(const QJsonObject& reply);
    QString readJcUpto() const;
    QString nextFreePlanName() const;
    // Removes the plan and every bet of it, saves and tells onPlansChanged
    // (with an empty id); returns the number of bets removed.
    int removePlan(const QString& id);

    // ---- scanning (the store is the live one: GUI thread)
    // Real scan with all three null; research scan with `hit`; trial scan
    // with `trial`. True when a bet was appended.
    bool scanPlan(const plan::Plan& plan, qint64 now, const AcceptFilter* accept = nullptr,
                  const HitCallback* hit = nullptr, TrialResult* trial = nullptr);
    // The same over an index the caller built once for many scans of the
    // same unchanged store.
    bool scanPlan(const QuoteIndex& index, const plan::Plan& plan, qint64 now, const AcceptFilter* accept = nullptr,
                  const HitCallback* hit = nullptr, TrialResult* trial = nullptr);
    MetricSnapshot snapshotMetrics(const plan::Plan& plan, const Quote& quote, const LiveState* live,
                                   qint64 now) const;
    void metricValues(const Quote& quote, int side, QMap<QString, double>& values, const plan::Plan& plan,
                      qint64 now) const;
    void updatePriceTracks(qint64 now);
    const PriceTrackPoint* priceTrackPointAgo(const QString& key, int minutes, qint64 now) const;
    std::optional<double> kickoffLine(const QString& match, const QString& market, const QString& book) const;
    std::optional<double> recordedPreLine(const QString& match, const QString& market, const QString& book) const;

    // ---- the pass: pre-match lines, price tracks and every enabled plan
    // whose bookmaker is listed (no plan while the store is stale).
    ScanPassInput beginScanPass(qint64 now);
    static ScanPassResult runScanPass(const MarketStore& market, ScanPassInput input);
    void finishScanPass(ScanPassResult result);
    // All three on the live store, on the calling (GUI) thread.
    void scanPass(qint64 now);
    // The middle step on the global thread pool over a consistent copy of the
    // store; the bets are applied on the GUI thread when it is done, then
    // `done` (may be empty) runs there. False, and nothing started, while
    // the previous pass still runs.
    bool scanPassInBackground(qint64 now, std::function<void()> done = {});
    bool scanPassRunning() const { return m_backgroundPass; }

    // ---- settlement (simengine_settle.cpp)
    // Settles `bet` with the given goals (full or half time); false, and the
    // bet unchanged, when the rules refuse the score.
    bool settleBet(BetRecord& bet, int home, int away);
    // The next window of at most 500 distinct (match, kick-off) pairs of
    // pending bets, remembered for applyServerResults().
    QJsonArray buildSettleItems();
    // Applies a settle reply to the bets of the remembered window only;
    // returns how many changed and forgets the window.
    int applyServerResults(const QJsonObject& reply);
    bool settleFromResult(BetRecord& bet, const QJsonObject& result);

    // ---- voiding and one-time repairs; each returns how many bets changed
    int voidBeforeGoal(const QString& match, qint64 now);
    int voidNoScore3d(qint64 now);
    int voidOffline3d(qint64 lastOnlineMs, qint64 now);
    int reviveLegacyVoids(qint64 now);
    int voidLatePreMatch();
    int reopenHalfTimeBets();
    int resettleLiveHandicap();
    // The repairs whose marker file is missing, once per data folder.
    void runMigrations();

    // ---- the one-second pass (simengine_tick.cpp): live scores, then the
    // scan pass in the background, first halves settled, lottery marks.
    void tick(qint64 now);
    void trackLiveScores(qint64 now);
    // Pending first-half bets of matches whose half-time score is known.
    int settleFirstHalves();

    // Appends a bet made by a scan, numbered as the engine numbers bets;
    // false when its plan already has `limit` bets on the match and market.
    bool addScannedBet(BetRecord bet, int limit);

    // Tracks of matches and quotes not seen for longer than any reader
    // looks back.
    static constexpr qint64 priceTrackIdleMs = 4200000;
    static constexpr qint64 liveTrackIdleMs = 6 * 3600 * 1000;
    void dropIdleTracks(qint64 now);

    // ---- the plan check: validation, then a trial scan that places no bet
    // and changes nothing in the engine.
    // Why an indicator may have no value, by key (not every key has one).
    static const QMap<QString, QString>& metricUnavailableReasons();
    TrialResult trialRun(const plan::Plan& plan, qint64 now);
    // trialRun() in two steps; `market` may be null (no store: no candidate).
    TrialInput beginTrial(const plan::Plan& plan, qint64 now) const;
    static TrialResult runTrial(const MarketStore* market, TrialInput input);
    // The scan on the global thread pool over a consistent copy of the
    // store; `done` gets the result on the GUI thread, unless the engine is
    // gone by then. Without a store or an application it runs in place.
    void trialRunInBackground(const plan::Plan& plan, qint64 now, std::function<void(TrialResult)> done);

private:
    // The markets beyond the four line markets that the plans scan.
    static QStringList extraMarkets(const QList<plan::Plan>& plans);
    qint64 clockNow() const;
    const BetCounts& betCounts();
    ScanSources sourcesFor(const QuoteIndex& index, qint64 now);
    static void recordPreLines(const QuoteIndex& index, qint64 now, PreLines& lines, QHash<QString, qint64>& times);
    static TrackVisits visitPriceTracks(const QuoteIndex& index, const QList<plan::Plan>& plans, qint64 now,
                                        const PriceTracks& tracks);
    void applyTrackVisits(const TrackVisits& visits, qint64 now, bool tracksAsRead);
    SaveJob makeSaveJob(bool withPlans, bool withBets, bool withTracks);
    qint64 takeOnlineStamp(qint64 now);
    void runInBackground(SaveJob job);
    // The files read at load hold what the engine holds now: learnt on the
    // pool, so that the first save writes only what changed since.
    void learnLoadedFiles(const QSet<QString>& read);
    static QString keepDamaged(const QString& folder, const QString& name, const QString& why, qint64 stampMs);
    // Bets a pass hands in after the goal they preceded was seen.
    void voidLateBets(qsizetype from);
    // The positions of the match's bets in `bets`, or null; valid until
    // the list changes.
    const QList<qsizetype>* betsOfMatch(const QString& match);
    bool writeJcMarks();

    BetCounts m_betCounts;
    qsizetype m_countedBets = 0;
    qint64 m_countedLastId = 0;
    QHash<QString, qint64> m_preLineTimes;
    quint64 m_recordsGeneration = 0;
    qint64 m_lastIdleDrop = 0;
    PriceTracks m_tracksAsRead; // the tracks as the running pass read them
    QSet<QString> m_blocked;
    std::shared_ptr<const SaveCache> m_saveCache;
    std::shared_ptr<SaveGate> m_saveGate;
    quint64 m_saveGeneration = 0;
    quint64 m_cacheGeneration = 0;
    int m_commitSerial = 0;
    bool m_backgroundSave = false;
    bool m_backgroundPass = false;
    bool m_saveAgain = false;
    bool m_loading = false;
    qsizetype m_passFirstNew = 0; // where the last finished pass's bets begin
    // Positions of the bets by match, whatever their status; valid while
    // the list only grew behind the last indexed bet.
    QHash<QString, QList<qsizetype>> m_betsByMatch;
    qsizetype m_indexedBets = -1;
    qint64 m_indexedLastId = 0;
    QHash<QString, qint64> m_goalRises; // match -> pass that saw its total rise, the last minute only
    QList<std::function<void(bool, const QString&)>> m_saveWaiters;
    std::shared_ptr<bool> m_alive;
};

} // namespace lumo::sim
