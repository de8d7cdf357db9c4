#pragma once

#include "sim/betrecord.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <mutex>

namespace lumo::sim {

// What the last saves wrote: the compact JSON of every bet (re-serialising
// 20 000 bets costs seconds), and the texts of the other files, so a save
// writes only files that changed. Immutable once built; each save builds
// the next one.
class SaveCache
{
public:
    struct Bet
    {
        BetRecord record; // shares its data with the engine's bet
        QByteArray json;
    };
    QList<Bet> bets; // in the order of the last bets text
    QHash<qint64, qsizetype> byId;
    QHash<QString, QByteArray> texts;        // file name -> last text built
    QHash<QString, quint64> committedAt;     // file name -> generation that wrote texts[name]

    // The cached entry of `bet` when it has not changed since.
    const Bet* find(qsizetype position, const BetRecord& bet) const;
};

// Orders the commits of saves that overlap (one on a worker, one on the GUI
// thread): a file is written only by a save newer than the one that wrote
// it last.
struct SaveGate
{
    std::mutex mutex;
    QHash<QString, quint64> committed; // file name -> generation on disk
};

} // namespace lumo::sim
