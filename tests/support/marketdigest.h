#pragma once

#include <QString>
#include <QStringList>

namespace lumo {
class MarketStore;
}

namespace lumo::test {

// The market of a store in the digest form of the local odds server's model
// (tools/odds-server/lib/market.js holds the same definition): one line per
// quote, meta entry, lottery match, live state, closed match, event list,
// statistics, suspension and opening, sorted by UTF-16 code units.
QStringList marketDigestLines(const MarketStore& store);
// SHA-256 (lower-case hex) of the sorted lines joined by "\n", as UTF-8.
QString marketDigest(const MarketStore& store);

} // namespace lumo::test
