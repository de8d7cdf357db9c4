#pragma once

#include "sim/betrecord.h"
#include "sim/metriccatalogue.h"
#include "sim/plan.h"
#include "sim/quoteindex.h"
#include "sim/simrecords.h"

#include <QHash>
#include <QJsonObject>
#include <QMap>

#include <array>
#include <functional>
#include <optional>
#include <vector>

namespace lumo::sim {

// A price track's quote: match, market and bookmaker (the parts of its key in
// the store's table), hashed without joining them into a text.
struct TrackKey
{
    QString m;
    QString mk;
    QString book;
    bool operator==(const TrackKey& o) const = default;
    // From a key text "match|market|book", read as the store's table reads
    // its keys: the match up to the first '|', the market up to the next.
    static TrackKey parse(const QString& key);
};
size_t qHash(const TrackKey& key, size_t seed = 0) noexcept;
using PriceTracks = QHash<TrackKey, QList<PriceTrackPoint>>;
using PreLines = QHash<QString, QHash<QString, double>>; // match -> "ah|<book>" -> line
using LiveTracks = QMap<QString, LiveTrack>;

// This pass's update of one price track, applied on the GUI thread after the
// pass; scans of the pass read the tracks as if it were applied.
struct TrackVisit
{
    bool append = false;
    PriceTrackPoint point;
    // The track as the pass read it, in the engine's own table (the pass
    // reads a shared copy of it); null for a new track.
    const QList<PriceTrackPoint>* track = nullptr;
};
using TrackVisits = QHash<TrackKey, TrackVisit>;
using AcceptFilter = std::function<bool(const QString&)>;
using HitCallback = std::function<void(const ResearchHit&)>;

// Bets per plan, match and market: the per-match limit without walking the
// bet list.
struct BetKey
{
    QString plan;
    QString m;
    QString mk;
    bool operator==(const BetKey& o) const = default;
};
size_t qHash(const BetKey& key, size_t seed = 0) noexcept;
using BetCounts = QHash<BetKey, int>;

// Indicator values by catalogue index: the scan's working form, turned into
// keyed maps and JSON only for the matches that need them.
struct MetricValues
{
    static_assert(plan::MetricCount <= 64);
    std::array<double, plan::MetricCount> v{};
    quint64 mask = 0;

    void set(int m, double x)
    {
        v[size_t(m)] = x;
        mask |= quint64(1) << m;
    }
    bool has(int m) const { return (mask >> m) & 1U; }
    const double* get(int m) const { return has(m) ? &v[size_t(m)] : nullptr; }
    QMap<QString, double> toMap() const;
    // Every catalogue key: its value, or null.
    QJsonObject toJson() const;
};

// What a scan reads besides the store: the engine's records. The index
// carries the store.
struct ScanSources
{
    const QuoteIndex* index = nullptr;
    const PreLines* preLines = nullptr;
    const PriceTracks* priceTracks = nullptr;
    const TrackVisits* trackVisits = nullptr; // the pass's own track updates
    const LiveTracks* liveTracks = nullptr;
    const BetCounts* betCounts = nullptr; // real scans only
    qint64 wallMs = 0;                    // the clock of the "today" and "early" ranges
};

// Runs plans over one index. Reads only; keeps per-match facts (local
// kick-off time, team names, engine records) for the plans after the first.
// One thread at a time.
class PlanScanner
{
public:
    enum class Kind { Real, Research, Trial };

    explicit PlanScanner(const ScanSources& sources);

    // Real scans append the new bets (id 0; the engine numbers them) to
    // *bets; research scans call *hit; trial scans count into *trial.
    // True when a bet was appended.
    bool scan(const plan::Plan& plan, qint64 now, Kind kind, const AcceptFilter* accept, const HitCallback* hit,
              TrialResult* trial, QList<BetRecord>* bets);

    // The quote a plan scans: its market, line, first two prices and track.
    struct Own
    {
        const QString& market;
        double line;
        double p0;
        double p1;
        TrackKey key;
    };
    static Own ownOf(const Quote& q);

    // The match-level indicators of the quote of the plan's bookmaker in the
    // match in `slot`, and the strong side.
    void snapshot(int slot, const plan::Plan& plan, const Own& own, const LiveState* live, qint64 now,
                  MetricValues& values, bool& strongKnown, bool& strongHome);
    // The values that depend on the side backed (0 home/over, 1 away/under).
    void sideValues(int slot, const plan::Plan& plan, const Own& own, int side, qint64 now, MetricValues& values);

    // The newest point at least `minutes` old of a track of two points or
    // more, seen with this pass's visit applied (`visits` may be null).
    static const PriceTrackPoint* pointAgo(const PriceTracks& tracks, const TrackVisits* visits, const TrackKey& key,
                                           int minutes, qint64 now);
    // The points of a track that the trimming keeps; a track idle for
    // longer than any look-back counts as gone.
    static constexpr qint64 trackKeepMs = 4200000;
    static std::optional<double> recordedLine(const PreLines& lines, const QString& match, const QString& key);

private:
    struct MatchFacts
    {
        bool kickRead = false;
        int weekday = 0;     // local, 1 Monday .. 7 Sunday
        int hour = 0;
        int minuteOfDay = 0;
        bool textRead = false;
        QString leagueText;  // "league home away", for league words
        bool recordsRead = false;
        const LiveTrack* track = nullptr;
        const QHash<QString, double>* pre = nullptr;
    };
    // Plans on the same market and bookmaker see a match alike (but for
    // their look-back): its values are taken once per pass.
    // The six values that depend on the side backed, kept small: a pass
    // keeps them for every match of every market and bookmaker scanned.
    struct SideSet
    {
        static constexpr int keys[6] = {plan::SideWaterMove, plan::OpenSideWater, plan::SideWaterVsOpen,
                                        plan::BookCount,     plan::PriceVsBest,   plan::DashRate};
        quint8 mask = 0;
        double v[6] = {};
        void take(const MetricValues& values);
        const double* get(int metric) const;
        void addTo(MetricValues& values) const;
    };
    // What both halves of a snapshot look up, looked up once.
    struct Lookups
    {
        bool read = false;
        const QList<double>* openings = nullptr; // the match's and plan book's opening numbers
        const PriceTrackPoint* point = nullptr;  // the change indicators' baseline
    };
    struct Memo
    {
        bool done = false;
        Lookups lookups;
        bool strongKnown = false;
        bool strongHome = false;
        bool sideDone[2] = {false, false};
        MetricValues base;
        SideSet side[2];
    };

    MatchFacts& facts(int slot);
    void look(Lookups& l, int slot, const plan::Plan& plan, const Own& own, qint64 now);
    void snapshot(int slot, const plan::Plan& plan, const Own& own, const LiveState* live, qint64 now,
                  Lookups& l, MetricValues& values, bool& strongKnown, bool& strongHome);
    void sideValues(int slot, const plan::Plan& plan, const Own& own, int side, Lookups& l, MetricValues& values);
    void readKick(MatchFacts& f, qint64 kick);
    void readRecords(int slot, MatchFacts& f);
    std::optional<double> preLine(int slot, int market, int book, const QString& bookName);
    std::vector<Memo>& memoFor(int market, int book, int lookBack);
    QJsonObject betSnapshot(int slot, const QJsonObject& planCfg, const plan::Plan& plan, int market,
                            const MetricValues& values, bool strongKnown, bool strongHome, qint64 kick);

    ScanSources m_src;
    int m_crown = -1;
    std::vector<MatchFacts> m_facts;
    QHash<quint64, std::vector<Memo>> m_memo;
    qint64 m_memoNow = 0;
};

} // namespace lumo::sim
