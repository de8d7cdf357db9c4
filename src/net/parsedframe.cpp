#include "net/parsedframe.h"

#include "market/clock.h"
#include "market/profilescope.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>
#include <limits>

namespace lumo {

namespace {

// A JSON number as an unsigned 64-bit count, the fraction dropped; anything
// else, and values below 0, read as 0.
quint64 feedCount(const QJsonValue& v)
{
    if (!v.isDouble())
        return 0;
    const qint64 exact = v.toInteger(-1);
    if (exact >= 0)
        return quint64(exact);
    const double d = v.toDouble();
    if (std::isnan(d) || d < 1)
        return 0;
    if (d >= 18446744073709551616.0) // 2^64
        return std::numeric_limits<quint64>::max();
    return quint64(d);
}

} // namespace

void parseFrame(ParsedFrame& out, const QString& text)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        out.type.clear();
        return;
    }
    const QJsonObject frame = doc.object();
    const QJsonValue type = frame.value(QLatin1String("type"));
    out.type = type.isString() ? type.toString() : QString();

    if (out.type == QLatin1String("snapshot")) {
        out.seq = feedCount(frame.value(QLatin1String("seq")));
        const QJsonArray items = frame.value(QLatin1String("quotes")).toArray();
        for (const QJsonValue& v : items) {
            bool accepted = false;
            const Quote q = Quote::fromJson(v, &accepted);
            if (accepted)
                out.store.applyDelta(q, false);
        }
        out.store.rebuildRows(nowMs());
    } else if (out.type == QLatin1String("deltas")) {
        const QJsonArray items = frame.value(QLatin1String("items")).toArray();
        out.deltas.reserve(items.size());
        for (const QJsonValue& v : items) {
            const QJsonObject entry = v.toObject();
            Delta d;
            d.seq = feedCount(entry.value(QLatin1String("s")));
            d.quote = Quote::fromJson(entry.value(QLatin1String("q")), &d.hasQuote);
            out.deltas.append(std::move(d));
        }
    } else if (out.type == QLatin1String("alerts") || out.type == QLatin1String("alert")) {
        const QJsonArray items = frame.value(QLatin1String("items")).toArray();
        out.alerts.reserve(items.size());
        for (const QJsonValue& v : items)
            out.alerts.append(v);
    } else if (out.type == QLatin1String("fresh")) {
        out.fresh = frame.value(QLatin1String("books")).toObject();
    } else if (out.type == QLatin1String("books")) {
        out.books = frame.value(QLatin1String("items")).toArray();
    }
}

void commitFrame(MarketStore& store, ParsedFrame& frame)
{
    ProfileScope prof("commit");
    const QString& type = frame.type;
    if (type == QLatin1String("snapshot")) {
        store.adoptSnapshot(frame.store, frame.seq);
    } else if (type == QLatin1String("deltas")) {
        // Entries at or below the last applied sequence were seen before (a
        // resumed connection replays from its resume point); an entry whose
        // item was not accepted still moves the sequence on.
        QList<Quote> batch;
        batch.reserve(frame.deltas.size());
        for (Delta& d : frame.deltas) {
            if (d.seq <= store.lastSeq)
                continue;
            if (d.hasQuote)
                batch.append(std::move(d.quote));
            store.lastSeq = d.seq;
        }
        store.applyDeltas(batch, true);
    } else if (type == QLatin1String("alerts") || type == QLatin1String("alert")) {
        store.applyAlerts(frame.alerts);
    } else if (type == QLatin1String("fresh")) {
        store.applyFresh(frame.fresh);
    } else if (type == QLatin1String("books")) {
        store.applyBooks(frame.books);
    } else if (type == QLatin1String("resync")) {
        store.lastSeq = 0;
    }
}

} // namespace lumo
