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

using PriceTracks = QHash<QString, QList<PriceTrackPoint>>;
using PreLines = QHash<QString, QHash<QString, double>>; // match -> "ah|<book>" -> line
using LiveTracks = QMap<QString, LiveTrack>;

// This pass's update of one price track, applied on the GUI thread after the
// pass; scans of the pass read the tracks as if it were applied.
struct TrackVisit
{
    bool append = false;
    PriceTrackPoint point;
};
using TrackVisits = QHash<QString, TrackVisit>; // quote key -> visit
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

    // The match-level indicators of the quote of `book` in `market` of the
    // match in `slot`, and the strong side.
    void snapshot(int slot, const plan::Plan& plan, const Quote& own, const QString& ownKey, const LiveState* live,
                  qint64 now, MetricValues& values, bool& strongKnown, bool& strongHome);
    // The values that depend on the side backed (0 home/over, 1 away/under).
    void sideValues(int slot, const plan::Plan& plan, const Quote& own, const QString& ownKey, int side, qint64 now,
                    MetricValues& values);

    // The newest point at least `minutes` old of a track of two points or
    // more, seen with this pass's visit applied (`visits` may be null).
    static const PriceTrackPoint* pointAgo(const PriceTracks& tracks, const TrackVisits* visits, const QString& key,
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

    MatchFacts& facts(int slot);
    void readKick(MatchFacts& f, qint64 kick);
    void readRecords(int slot, MatchFacts& f);
    std::optional<double> preLine(int slot, const QString& key);
    QJsonObject betSnapshot(int slot, const plan::Plan& plan, const QJsonObject& planCfg, int market,
                            const MetricValues& values, bool strongKnown, bool strongHome, qint64 kick);

    ScanSources m_src;
    std::vector<MatchFacts> m_facts;
};

} // namespace lumo::sim
