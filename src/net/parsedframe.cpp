#include "net/parsedframe.h"

#include "market/clock.h"
#include "market/feedbounds.h"
#include "market/feedvalue.h"
#include "market/namepool.h"
#include "market/profilescope.h"
#include "market/releaseelsewhere.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonParseError>

#include <simdjson.h>

#include <mutex>
#include <optional>

namespace lumo {

namespace {

// A sequence number: a whole JSON number from 0 to 2^53; a missing key reads
// as 0. Anything else is malformed: a fraction, a negative or huge value, a
// text. One absurd value taken as the last sequence would make the feed skip
// every later delta.
std::optional<quint64> feedSequence(const QJsonValue& v)
{
    if (v.isUndefined())
        return 0;
    if (!v.isDouble())
        return std::nullopt;
    const qint64 exact = v.toInteger(-1);
    if (exact < 0 || quint64(exact) > bounds::maxSequence)
        return std::nullopt;
    return quint64(exact);
}

// ---- the general path: Qt's parser, for every frame type

void parseDocument(ParsedFrame& out, const QJsonObject& frame)
{
    const QJsonValue type = frame.value(QLatin1String("type"));
    out.type = type.isString() ? type.toString() : QString();

    if (out.type == QLatin1String("snapshot")) {
        out.seq = feedSequence(frame.value(QLatin1String("seq"))).value_or(0);
        const QJsonArray items = frame.value(QLatin1String("quotes")).toArray();
        const qint64 now = nowMs();
        for (const QJsonValue& v : items) {
            bool accepted = false;
            const Quote q = Quote::fromJson(v, &accepted);
            if (accepted)
                out.store.applyDelta(q, false, now);
        }
        out.store.rebuildRows(nowMs());
    } else if (out.type == QLatin1String("deltas")) {
        const QJsonArray items = frame.value(QLatin1String("items")).toArray();
        out.deltas.reserve(items.size());
        for (const QJsonValue& v : items) {
            const QJsonObject entry = v.toObject();
            const std::optional<quint64> seq = feedSequence(entry.value(QLatin1String("s")));
            if (!seq)
                continue;
            Delta d;
            d.seq = *seq;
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

void parseWithQt(ParsedFrame& out, const QByteArray& utf8)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(utf8, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        out.type.clear();
        return;
    }
    parseDocument(out, doc.object());
}

// ---- the fast path for the item frames
//
// Releasing a QJsonDocument of a full snapshot costs as much as parsing it,
// and both cost more than filling the store. Snapshot and deltas frames are
// therefore read from simdjson's document, which is released in a few large
// blocks. Its values are handed to the same lenient readers as Qt's (numbers
// as QJsonValue scalars) so both paths read an item alike; simdjson is a
// strict parser, and a text it refuses goes the general path, so that the
// accepted texts are Qt's.

using simdjson::dom::element;
using simdjson::dom::element_type;

// A scalar as Qt's parser stores it: integers within 64 signed bits exactly,
// others as doubles. Strings are read apart (textOf), containers read as
// nothing.
QJsonValue scalar(const element& e)
{
    switch (e.type()) {
    case element_type::INT64:
        return QJsonValue(qint64(int64_t(e)));
    case element_type::UINT64:
        return QJsonValue(double(uint64_t(e)));
    case element_type::DOUBLE:
        return QJsonValue(double(e));
    case element_type::BOOL:
        return QJsonValue(bool(e));
    case element_type::STRING: {
        const std::string_view sv(e);
        return QJsonValue(QString::fromUtf8(sv.data(), qsizetype(sv.size())));
    }
    default:
        return QJsonValue(QJsonValue::Null);
    }
}

QString textOf(const element& e)
{
    if (e.type() == element_type::STRING) {
        const std::string_view sv(e);
        return QString::fromUtf8(sv.data(), qsizetype(sv.size()));
    }
    return feedText(scalar(e));
}

// A name of an item (match id, market key, bookmaker): the shared text of
// the pool, so that reading an item allocates no text.
QString nameOf(const element& e)
{
    if (e.type() == element_type::STRING)
        return NamePool::intern(std::string_view(e));
    return feedText(scalar(e));
}

// The name read last for one field of a frame's items. A snapshot's items
// come in runs of one match and bookmaker, and the market keys of a match
// repeat from one bookmaker to the next, so most names are the one before
// and need no pool look-up. The bytes are the parser's, valid for the frame.
struct LastName
{
    std::string_view bytes;
    QString text;
};

struct LastNames
{
    LastName match;
    LastName market;
    LastName book;
};

QString nameOf(const element& e, LastName& last)
{
    if (e.type() != element_type::STRING)
        return feedText(scalar(e));
    const std::string_view bytes(e);
    if (bytes.empty() || bytes != last.bytes) {
        last.text = NamePool::intern(bytes);
        last.bytes = bytes;
    }
    return last.text;
}

// feedNumber of the scalar, without making one: the prices of every item.
double numberOf(const element& e)
{
    switch (e.type()) {
    case element_type::INT64:
        return double(int64_t(e));
    case element_type::UINT64:
        return double(uint64_t(e));
    case element_type::DOUBLE:
        return double(e);
    default:
        return 0;
    }
}

// Quote::fromJson for an object of the strict document; a key given twice
// counts with its last value, as with Qt's parser.
Quote readItem(const simdjson::dom::object& o, LastNames& last)
{
    Quote q;
    for (const simdjson::dom::key_value_pair field : o) {
        const std::string_view key = field.key;
        const element& v = field.value;
        if (key.size() == 1) {
            switch (key[0]) {
            case 'm':
                q.match = nameOf(v, last.match);
                break;
            case 'b':
                q.book = nameOf(v, last.book);
                break;
            case 'l':
                q.line = v.type() == element_type::STRING ? feedNumberOrText(scalar(v)) : numberOf(v);
                break;
            case 'p':
                q.prices.clear();
                if (v.type() == element_type::ARRAY) {
                    const simdjson::dom::array a(v);
                    q.prices.reserve(qsizetype(a.size()));
                    for (const element p : a)
                        q.prices.append(numberOf(p));
                }
                break;
            case 'i':
                // Leagues repeat like names; event lists and longer texts do not.
                q.text = v.type() == element_type::STRING && std::string_view(v).size() <= 64 ? nameOf(v) : textOf(v);
                break;
            case 't':
                q.time = v.type() == element_type::INT64 ? qint64(int64_t(v)) : feedInt64(scalar(v));
                break;
            default:
                break;
            }
        } else if (key == "mk") {
            q.market = nameOf(v, last.market);
        }
    }
    return q;
}

// Fills `out` for a snapshot or deltas frame and returns true; false for
// every other frame, which then goes the general path.
bool parseItemFrame(ParsedFrame& out, const element& root, ParseSplit* split)
{
    const simdjson::dom::object frame(root);
    element type, seq, items;
    bool hasType = false, hasSeq = false, hasQuotes = false, hasItems = false;
    element quotes;
    for (const simdjson::dom::key_value_pair field : frame) {
        if (field.key == "type") {
            type = field.value;
            hasType = true;
        } else if (field.key == "seq") {
            seq = field.value;
            hasSeq = true;
        } else if (field.key == "quotes") {
            quotes = field.value;
            hasQuotes = true;
        } else if (field.key == "items") {
            items = field.value;
            hasItems = true;
        }
    }
    if (!hasType || type.type() != element_type::STRING)
        return false;
    const std::string_view name(type);
    if (name == "snapshot") {
        out.type = QStringLiteral("snapshot");
        out.seq = hasSeq ? feedSequence(scalar(seq)).value_or(0) : 0;
        QElapsedTimer clock;
        if (split)
            clock.start();
        if (hasQuotes && quotes.type() == element_type::ARRAY) {
            const qint64 now = nowMs();
            LastNames last;
            for (const element v : simdjson::dom::array(quotes)) {
                if (v.type() != element_type::OBJECT)
                    continue;
                Quote q = readItem(simdjson::dom::object(v), last);
                if (q.withinBounds())
                    out.store.applyDelta(std::move(q), false, now);
            }
        }
        if (split)
            split->storeNs = clock.nsecsElapsed();
        out.store.rebuildRows(nowMs());
        if (split)
            split->rowsNs = clock.nsecsElapsed() - split->storeNs;
        return true;
    }
    if (name == "deltas") {
        out.type = QStringLiteral("deltas");
        if (!hasItems || items.type() != element_type::ARRAY)
            return true;
        const simdjson::dom::array list(items);
        out.deltas.reserve(qsizetype(list.size()));
        LastNames last;
        for (const element v : list) {
            Delta d;
            bool wellNumbered = true;
            if (v.type() == element_type::OBJECT) {
                for (const simdjson::dom::key_value_pair field : simdjson::dom::object(v)) {
                    if (field.key == "s") {
                        const std::optional<quint64> seq = feedSequence(scalar(field.value));
                        wellNumbered = seq.has_value();
                        d.seq = seq.value_or(0);
                    } else if (field.key == "q") {
                        d.quote = field.value.type() == element_type::OBJECT
                            ? readItem(simdjson::dom::object(field.value), last)
                            : Quote();
                        d.hasQuote = field.value.type() == element_type::OBJECT && d.quote.withinBounds();
                        if (!d.hasQuote)
                            d.quote = Quote();
                    }
                }
            }
            if (wellNumbered)
                out.deltas.append(std::move(d));
        }
        return true;
    }
    return false;
}

// The market data that a snapshot replaced. Freeing a full market takes about
// as long as parsing it, so the commit does not leave it to the frame's
// deletion on the GUI thread but releases it on a pool thread. Nothing else
// holds these containers; the quotes inside may share text and lists with
// rows the GUI still holds, and that sharing is thread-safe.
struct SpentMarket
{
    QuoteTable quotes;
    QuoteTable allQuotes;
    EventJournal journal;
    QList<MatchRow> rows;
};

void releaseMarket(MarketStore& spent)
{
    if (spent.quotes.isEmpty() && spent.allQuotes.isEmpty() && spent.rowCache.isEmpty())
        return;
    SpentMarket market;
    market.quotes.swap(spent.quotes);
    market.allQuotes.swap(spent.allQuotes);
    market.journal.swap(spent.journal);
    market.rows.swap(spent.rowCache);
    releaseElsewhere(std::move(market));
}

} // namespace

void parseFrame(ParsedFrame& out, const QString& text)
{
    parseFrame(out, text.toUtf8());
}

void parseFrame(ParsedFrame& out, const QByteArray& utf8, ParseSplit* split)
{
    {
        // A parser keeps its buffers from one frame to the next. Frames
        // parsed on the pool (snapshots) share one, taken in turn: the feed
        // parses one such frame at a time, and a parser per pool thread
        // would keep a snapshot's worth of buffers on each.
        constexpr qsizetype largeFrame = 1 << 20;
        thread_local simdjson::dom::parser small;
        static simdjson::dom::parser large;
        static std::mutex largeLock;
        std::unique_lock<std::mutex> guard(largeLock, std::defer_lock);
        simdjson::dom::parser* parser = &small;
        if (utf8.size() > largeFrame) {
            guard.lock();
            parser = &large;
        }
        // The parser reads a little past the end: bytes that the array has
        // room for are read in place, without a padded copy.
        const bool padded = utf8.capacity() - utf8.size() >= qsizetype(simdjson::SIMDJSON_PADDING);
        QElapsedTimer clock;
        if (split)
            clock.start();
        element root;
        const bool parsed = !parser->parse(utf8.constData(), size_t(utf8.size()), !padded).get(root);
        if (split)
            split->jsonNs = clock.nsecsElapsed();
        if (parsed && root.type() == element_type::OBJECT && parseItemFrame(out, root, split))
            return;
    }
    // The client's text was decoded from UTF-8 with bad sequences replaced;
    // Qt's parser refuses them, so bytes that are not UTF-8 are read as that text.
    if (!simdjson::validate_utf8(utf8.constData(), size_t(utf8.size()))) {
        parseWithQt(out, QString::fromUtf8(utf8).toUtf8());
        return;
    }
    parseWithQt(out, utf8);
}

void commitDeltaSlice(MarketStore& store, ParsedFrame& frame, qsizetype from, qsizetype to)
{
    // Entries at or below the last applied sequence were seen before (a
    // resumed connection replays from its resume point); an entry whose item
    // was not accepted still moves the sequence on.
    QList<Quote> batch;
    batch.reserve(to - from);
    for (qsizetype i = from; i < to; ++i) {
        Delta& d = frame.deltas[i];
        if (d.seq <= store.lastSeq)
            continue;
        if (d.hasQuote)
            batch.append(std::move(d.quote));
        store.lastSeq = d.seq;
    }
    store.applyDeltas(batch, true);
}

void commitFrame(MarketStore& store, ParsedFrame& frame)
{
    ProfileScope prof("commit");
    const QString& type = frame.type;
    if (type == QLatin1String("snapshot")) {
        store.adoptSnapshot(frame.store, frame.seq);
        releaseMarket(frame.store);
    } else if (type == QLatin1String("deltas")) {
        commitDeltaSlice(store, frame, 0, frame.deltas.size());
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
