#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

namespace lumo {

// The bookmaker view state as the bookmaker dialog edits it, handed to the
// store whole when the user confirms (MarketStore::applyBookChoice).
struct BookChoice
{
    QList<QString> order;            // every bookmaker key, in column order
    QSet<QString> hidden;            // keys the grid does not show
    QHash<QString, QString> formats; // key -> "hk" | "my"; no entry counts as "hk"
    bool formatsChanged = false;     // the user picked a format
};

} // namespace lumo
