#pragma once

#include "market/marketstore.h"
#include "market/quote.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

namespace lumo {

// One feed text message, parsed and ready to be committed. A snapshot comes
// with a complete market store of its own, rows built, so that its commit on
// the GUI thread is a swap of containers. Never copied: it embeds a store.
struct ParsedFrame
{
    QString type;         // empty: the text was not a JSON object
    quint64 seq = 0;      // "snapshot" only
    MarketStore store;    // "snapshot": the market of the frame
    QList<Delta> deltas;  // "deltas", in frame order
    QList<QJsonValue> alerts; // "alerts" / "alert"
    QJsonObject fresh;    // "fresh"
    QJsonArray books;     // "books"
};

// Fills `out` from one text message. Touches nothing but its arguments (and
// the clock), so it may run on any thread.
void parseFrame(ParsedFrame& out, const QString& text);
// Where a snapshot's parse spends its time, for the benchmarks: the JSON
// document, reading its items into the store, building the rows.
struct ParseSplit
{
    qint64 jsonNs = 0;
    qint64 storeNs = 0;
    qint64 rowsNs = 0;
    bool filledApart = false; // the quotes were filled on several threads
};

// The same from the message's UTF-8 bytes, as the WebSocket client has them.
void parseFrame(ParsedFrame& out, const QByteArray& utf8, ParseSplit* split = nullptr);

// Applies a parsed frame to the application store; GUI thread only. A
// snapshot's own store is swapped into `store`, and the market it replaced
// is released on a pool thread; the caller destroys the frame afterwards.
void commitFrame(MarketStore& store, ParsedFrame& frame);

// Commits the entries [from, to) of a deltas frame as one batch, as
// commitFrame does with all of them; a huge frame is committed in such slices.
void commitDeltaSlice(MarketStore& store, ParsedFrame& frame, qsizetype from, qsizetype to);

} // namespace lumo
