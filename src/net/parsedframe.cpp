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

#include <QSet>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <bit>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <vector>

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

// The names of one filling thread, texts of its own: threads that filled
// quotes with the pool's texts would all count references on the same few
// hundred texts, and those counts would pass from core to core at every
// item. Bounded like the pool: past it a name is a text of its own.
class ThreadNames
{
public:
    QString text(std::string_view bytes)
    {
        const auto it = m_names.find(bytes);
        if (it != m_names.end())
            return it->second;
        QString name = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
        if (m_names.size() < maxNames)
            m_names.emplace(bytes, name);
        return name;
    }

private:
    static constexpr size_t maxNames = 4096;
    // The bytes are the parser's, valid for the frame.
    std::unordered_map<std::string_view, QString> m_names;
};

struct LastNames
{
    LastName match;
    LastName market;
    LastName book;
    ThreadNames* own = nullptr; // else the pool's texts
};

QString nameOf(const element& e, LastName& last, ThreadNames* own)
{
    if (e.type() != element_type::STRING)
        return feedText(scalar(e));
    const std::string_view bytes(e);
    if (bytes.empty() || bytes != last.bytes) {
        last.text = own ? own->text(bytes) : NamePool::intern(bytes);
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
                q.match = nameOf(v, last.match, last.own);
                break;
            case 'b':
                q.book = nameOf(v, last.book, last.own);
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
            q.market = nameOf(v, last.market, last.own);
        }
    }
    return q;
}

// Applies the object items of a list in order, on this thread.
template <typename Items>
void fillInOrder(MarketStore& store, const Items& items, qint64 now)
{
    LastNames last;
    for (const element v : items) {
        if (v.type() != element_type::OBJECT)
            continue;
        Quote q = readItem(simdjson::dom::object(v), last);
        if (q.withinBounds())
            store.applyDelta(std::move(q), false, now);
    }
}

// ---- a snapshot's quotes filled on several threads
//
// The quotes of one match never meet those of another: each match part is
// a group of its own in both tables, and applying a quote reads nothing
// else of the store but its bookmaker counts. So the items are split by
// match, each thread fills the matches it takes into a store of its own,
// item by item in frame order, and the groups then move into the frame's
// store. What the order of all items decides is made equal afterwards:
// the creation serials (taken from frame positions), the order in which
// the groups join each table, the bookmaker counts and the data revision.
// The other items (meta, events, scores, ...) touch no quote and are
// applied in their own order on the parsing thread.

// Smaller snapshots are filled in order on the parsing thread.
constexpr size_t fillApartItems = 16384;
constexpr int fillThreads = 8;

// What the split needs of an item: its match's bytes, and whether it is a
// quote. False when the match is not a plain text without '|' (whose
// group another text's parts may share): such a frame is filled in order.
bool splitKey(const simdjson::dom::object& o, std::string_view* match, bool* quote)
{
    element m, mk;
    bool hasMatch = false, hasMarket = false;
    for (const simdjson::dom::key_value_pair field : o) {
        if (field.key == "m") {
            m = field.value;
            hasMatch = true;
        } else if (field.key == "mk") {
            mk = field.value;
            hasMarket = true;
        }
    }
    if (hasMatch && m.type() != element_type::STRING)
        return false;
    *match = hasMatch ? std::string_view(m) : std::string_view();
    if (match->find('|') != std::string_view::npos)
        return false;
    *quote = true;
    // The kinds' keys are short and ASCII: a longer or other key, or one
    // that is not a text, is a quote's market.
    if (hasMarket && mk.type() == element_type::STRING) {
        const std::string_view k(mk);
        char16_t wide[8] = {};
        if (k.size() <= std::size(wide)) {
            bool ascii = true;
            for (size_t i = 0; i < k.size(); ++i) {
                ascii = ascii && uchar(k[i]) < 0x80;
                wide[i] = char16_t(uchar(k[i]));
            }
            *quote = !ascii || isQuoteMarket(QStringView(wide, qsizetype(k.size())));
        }
    }
    return true;
}

// Runs first() and then work() on this thread, and work() on up to
// threads - 1 idle threads of the pool, until all are done. work() takes
// its own units, so a busy pool costs only time, never a wait for a
// thread. The pool's threads keep their heaps from one snapshot to the next.
template <typename First, typename Work>
void runOnThreads(int threads, First&& first, Work&& work)
{
    QSemaphore done;
    int started = 0;
    for (int i = 1; i < threads; ++i) {
        if (!QThreadPool::globalInstance()->tryStart([&work, &done] {
                work();
                done.release();
            }))
            break;
        ++started;
    }
    first();
    work();
    done.acquire(started);
}

struct FillShare
{
    MarketStore store;
    std::vector<quint32> createdAt; // the positions of the quote items that made a quote
    QSet<QString> books;            // of the items with prices
};

struct MatchFill
{
    QString match;
    int share = -1;
    qint64 firstMain = -1;   // position of the item that made its main group
    qint64 firstLadder = -1; // and its ladder group
    bool built = false;      // its row parts, built by the thread that filled it
    MarketStore::RowParts parts;
};

enum class ItemClass : quint8 { Quote, Other };

// Consecutive items of one class, and of one match when they are quotes'.
struct ItemRun
{
    std::string_view match;
    quint32 from = 0; // item positions [from, to)
    quint32 to = 0;
    ItemClass kind = ItemClass::Other;
};

// A run of one match's quote items; `quoteAt` is the position of its first
// item among all quote items, in frame order.
struct QuoteRun
{
    quint32 from = 0;
    quint32 to = 0;
    quint32 quoteAt = 0;
};

// The object items of a list, found on every thread at once. The DOM can
// only step through a list from its start, one item after the other, and
// that walk of a full snapshot takes longer than filling its quotes on
// eight threads. The document's tape behind it allows more: each object's
// word holds the place just past its end, and that end's word the place of
// its start, so a thread can guess where an item starts in any stretch of
// the tape and walk on from there. A guess is trusted only once the walk of
// the stretch before it, itself checked, ends on it; a wrong one (inside an
// item: a nested object, a number's raw bits) has its stretch walked again
// from that end. Nothing reads an item's fields before that check.
using TapePlace = simdjson::internal::tape_ref;
static_assert(sizeof(TapePlace) == sizeof(element) && std::is_trivially_copyable_v<element>
                  && std::is_trivially_copyable_v<simdjson::dom::array> && sizeof(simdjson::dom::array) == sizeof(element),
              "a DOM value is its place on the tape");

class ItemSplit
{
public:
    // Walks the list's tape and reads its items on `threads` threads; false
    // when a match id prevents the split.
    bool run(const simdjson::dom::array& list, int threads)
    {
        const TapePlace at = std::bit_cast<TapePlace>(list);
        m_doc = at.doc;
        m_tape = at.doc->tape.get();
        m_listEnd = quint32(m_tape[at.json_index]) - 1; // the ']' word
        const size_t first = at.json_index + 1;
        const size_t words = m_listEnd - first;
        m_stretches.resize(size_t(threads));
        for (size_t k = 0; k < m_stretches.size(); ++k) {
            m_stretches[k].from = first + words * k / size_t(threads);
            m_stretches[k].until = first + words * (k + 1) / size_t(threads);
        }
        for (Stretch& s : m_stretches)
            s.starts.reserve(list.size() / size_t(threads) + 1024);
        m_stretches.front().start = first;
        m_stretches.front().guessed = true;

        std::atomic<size_t> next{0};
        runOnThreads(
            threads, [] {},
            [&] {
                for (size_t k; (k = next.fetch_add(1)) < m_stretches.size();) {
                    Stretch& s = m_stretches[k];
                    if (k > 0)
                        s.guessed = guessStart(s);
                    if (s.guessed)
                        walk(s);
                }
            });
        // Each stretch starts where the one before it ended, or walks again
        // from there: the first one starts at the list's first item.
        for (size_t k = 1; k < m_stretches.size(); ++k) {
            Stretch& s = m_stretches[k];
            const size_t end = m_stretches[k - 1].end;
            if (!s.guessed || s.start != end) {
                s.start = end;
                s.starts.clear();
                walk(s);
            }
        }
        if (m_stretches.back().end != m_listEnd)
            return false;

        size_t count = 0;
        for (Stretch& s : m_stretches) {
            s.offset = count;
            count += s.starts.size();
        }
        m_places = std::make_unique_for_overwrite<quint32[]>(count);
        std::atomic<size_t> nextRead{0};
        std::atomic<bool> unsplit{false};
        runOnThreads(
            threads, [] {},
            [&] {
                for (size_t k; (k = nextRead.fetch_add(1)) < m_stretches.size();) {
                    if (!classify(m_stretches[k]))
                        unsplit.store(true, std::memory_order_relaxed);
                }
            });
        return !unsplit.load();
    }

    // The stretches' runs in frame order, item positions counting the
    // list's objects.
    template <typename Visit>
    void forEachRun(Visit&& visit) const
    {
        for (const Stretch& s : m_stretches) {
            for (const ItemRun& run : s.runs)
                visit(run);
        }
    }

    // The object item at a position, counting the list's objects.
    element item(size_t at) const { return std::bit_cast<element>(TapePlace(m_doc, m_places[at])); }

private:
    struct Stretch
    {
        size_t from = 0;  // the words this stretch guesses its start in
        size_t until = 0; // and walks up to: its last item starts before
        size_t start = 0; // the tape place of its first item
        size_t end = 0;   // where its walk stopped: the next stretch's start
        bool guessed = false;
        std::vector<quint32> starts; // the places of its object items
        size_t offset = 0;           // of its first item among all
        std::vector<ItemRun> runs;
    };

    static char kind(uint64_t word) { return char(word >> 56); }

    // The tape is read in order, but a walk learns its next place only from
    // the word it reads, one fetch from memory after the other: the lines
    // ahead are asked for while it goes on.
    class ReadAhead
    {
    public:
        ReadAhead(const uint64_t* tape, size_t from, size_t end) : m_tape(tape), m_next(from), m_end(end) { }
        void reading(size_t at)
        {
            m_next = std::max(m_next, at); // not the lines of an item stepped over
            for (const size_t to = std::min(at + distance, m_end); m_next < to; m_next += lineWords)
                __builtin_prefetch(m_tape + m_next);
        }

    private:
        static constexpr size_t lineWords = 64 / sizeof(uint64_t);
        static constexpr size_t distance = 32 * lineWords;
        const uint64_t* m_tape;
        size_t m_next;
        size_t m_end;
    };

    // The first object word in [from, until) whose end word points back at it.
    bool guessStart(Stretch& s) const
    {
        for (size_t i = s.from; i < s.until; ++i) {
            const uint64_t word = m_tape[i];
            if (kind(word) != '{')
                continue;
            const size_t after = quint32(word);
            if (after > i + 1 && after <= m_listEnd && kind(m_tape[after - 1]) == '}'
                && quint32(m_tape[after - 1]) == i) {
                s.start = i;
                return true;
            }
        }
        return false;
    }

    // Steps from item to item as the DOM does, up to the stretch's end. A
    // step that does not move forward within the list can only come from a
    // wrong guess, which the check then finds: the walk stops there.
    void walk(Stretch& s) const
    {
        size_t i = s.start;
        ReadAhead ahead(m_tape, i, m_listEnd);
        while (i < s.until) {
            ahead.reading(i);
            const uint64_t word = m_tape[i];
            switch (kind(word)) {
            case '{':
            case '[': {
                const size_t after = quint32(word);
                if (after <= i || after > m_listEnd) {
                    s.end = 0;
                    return;
                }
                if (kind(word) == '{')
                    s.starts.push_back(quint32(i));
                i = after;
                break;
            }
            case 'l':
            case 'u':
            case 'd':
                i += 2;
                break;
            default:
                ++i;
                break;
            }
        }
        s.end = i;
    }

    bool classify(Stretch& s)
    {
        std::vector<ItemRun>& runs = s.runs;
        for (size_t j = 0; j < s.starts.size(); ++j) {
            const quint32 at = quint32(s.offset + j);
            m_places[at] = s.starts[j];
            const element item = this->item(at);
            std::string_view match;
            bool quote = false;
            if (!splitKey(simdjson::dom::object(item), &match, &quote))
                return false;
            const ItemClass kind = quote ? ItemClass::Quote : ItemClass::Other;
            if (!runs.empty() && runs.back().kind == kind && (!quote || runs.back().match == match)) {
                ++runs.back().to;
                continue;
            }
            runs.push_back(ItemRun{quote ? match : std::string_view(), at, at + 1, kind});
        }
        return true;
    }

    const simdjson::dom::document* m_doc = nullptr;
    const uint64_t* m_tape = nullptr;
    size_t m_listEnd = 0;
    std::vector<Stretch> m_stretches;
    std::unique_ptr<quint32[]> m_places;
};

bool fillApart(MarketStore& store, const simdjson::dom::array& list, qint64 now)
{
    const int threads = std::min(fillThreads, QThread::idealThreadCount());
    if (threads < 2 || list.size() < fillApartItems
        || !store.quotes.isEmpty() || !store.allQuotes.isEmpty() || !store.bookQuoteCounts.isEmpty())
        return false;

    ItemSplit split;
    if (!split.run(list, threads))
        return false;

    // The quote runs by match (in frame order within each), the other
    // items in frame order.
    std::vector<element> otherItems;
    std::vector<std::vector<QuoteRun>> runsOf;
    std::unordered_map<std::string_view, quint32> matchIndex;
    quint32 quoteItems = 0;
    {
        std::string_view lastMatch;
        quint32 lastIndex = 0;
        split.forEachRun([&](const ItemRun& run) {
            if (run.kind == ItemClass::Other) {
                for (quint32 i = run.from; i < run.to; ++i)
                    otherItems.push_back(split.item(i));
                return;
            }
            if (runsOf.empty() || run.match != lastMatch) {
                const auto [it, added] = matchIndex.emplace(run.match, quint32(runsOf.size()));
                if (added)
                    runsOf.emplace_back();
                lastIndex = it->second;
                lastMatch = run.match;
            }
            runsOf[lastIndex].push_back(QuoteRun{run.from, run.to, quoteItems});
            quoteItems += run.to - run.from;
        });
    }
    const size_t matches = runsOf.size();

    // A quote made by the item at position p takes the serial base + p: right
    // as long as every item before it made one, as in a whole snapshot.
    const qint64 base = store.quoteSerial;
    std::vector<MatchFill> fills(matches);
    std::vector<std::unique_ptr<FillShare>> shares;
    for (int i = 0; i < threads; ++i)
        shares.push_back(std::make_unique<FillShare>());
    std::atomic<size_t> nextMatch{0};
    std::atomic<int> nextShare{0};
    // A match's row parts read its suspensions, which come with the other
    // items: they are built once those are all in the frame's store, which
    // nothing writes after that until the threads are done.
    std::atomic<bool> othersIn{false};
    runOnThreads(
        threads,
        [&] {
            fillInOrder(store, otherItems, now);
            othersIn.store(true, std::memory_order_release);
        },
        [&] {
            const int me = nextShare.fetch_add(1);
            FillShare& share = *shares[size_t(me)];
            ThreadNames names;
            LastNames last;
            last.own = &names;
            const QString* lastBook = nullptr;
            const auto fillItem = [&](MatchFill& fill, const element& item, quint32 at) {
                Quote q = readItem(simdjson::dom::object(item), last);
                if (!q.withinBounds())
                    return;
                const bool ladder = isAllLinesMarket(q.market);
                if (!q.prices.isEmpty() && (!lastBook || lastBook->constData() != q.book.constData()
                                            || lastBook->size() != q.book.size())) {
                    lastBook = &*share.books.insert(q.book);
                }
                if (fill.match.isNull())
                    fill.match = q.match;
                const qint64 serial = base + at;
                share.store.quoteSerial = serial;
                share.store.applyDelta(std::move(q), false, now);
                if (share.store.quoteSerial == serial)
                    return;
                share.createdAt.push_back(at);
                qint64& first = ladder ? fill.firstLadder : fill.firstMain;
                if (first < 0)
                    first = at;
            };
            // Built while the match's quotes are still in the cache; those
            // filled before the other items were in wait for them, and if
            // they still are not in at the end, the row build does them.
            std::vector<MatchFill*> unbuilt;
            const auto buildParts = [&](MatchFill& fill) {
                if (fill.match.isNull())
                    return;
                fill.parts = store.rowPartsFrom(share.store, fill.match);
                fill.built = true;
            };
            for (size_t m; (m = nextMatch.fetch_add(1)) < matches;) {
                MatchFill& fill = fills[m];
                fill.share = me;
                for (const QuoteRun& run : runsOf[m]) {
                    for (quint32 i = run.from; i < run.to; ++i)
                        fillItem(fill, split.item(i), run.quoteAt + (i - run.from));
                }
                unbuilt.push_back(&fill);
                if (othersIn.load(std::memory_order_acquire)) {
                    for (MatchFill* f : unbuilt)
                        buildParts(*f);
                    unbuilt.clear();
                }
            }
            if (othersIn.load(std::memory_order_acquire)) {
                for (MatchFill* f : unbuilt)
                    buildParts(*f);
            }
        });

    // Each thread's quotes were held against its own bookmaker bound; past
    // the bound for all of them together, the order of the items decides
    // which go, so the quotes are filled again in order.
    QSet<QString> books;
    for (const auto& share : shares)
        books.unite(share->books);
    if (books.size() > bounds::maxBooks) {
        shares.clear();
        std::vector<const QuoteRun*> inOrder;
        for (const std::vector<QuoteRun>& runs : runsOf) {
            for (const QuoteRun& run : runs)
                inOrder.push_back(&run);
        }
        std::sort(inOrder.begin(), inOrder.end(), [](const QuoteRun* a, const QuoteRun* b) { return a->from < b->from; });
        std::vector<element> quoteList;
        quoteList.reserve(quoteItems);
        for (const QuoteRun* run : inOrder)
            for (quint32 i = run->from; i < run->to; ++i)
                quoteList.push_back(split.item(i));
        fillInOrder(store, quoteList, now);
        return true;
    }

    // Where an item made no quote (a withdrawal, a repeated key, an item
    // out of bounds), the serials after it are one too high: a quote's
    // serial is base + the count of quotes made before it in frame order.
    qint64 created = 0;
    for (const auto& share : shares)
        created += qint64(share->createdAt.size());
    if (created != qint64(quoteItems)) {
        const size_t words = (size_t(quoteItems) + 63) / 64;
        std::vector<quint64> made(words, 0);
        for (const auto& share : shares) {
            for (const quint32 at : share->createdAt)
                made[at / 64] |= quint64(1) << (at % 64);
        }
        std::vector<qint64> before(words + 1, 0);
        for (size_t w = 0; w < words; ++w)
            before[w + 1] = before[w] + std::popcount(made[w]);
        const auto renumber = [&](Quote& q) {
            const quint64 at = quint64(q.serial - base);
            q.serial = base + before[at / 64] + std::popcount(made[at / 64] & ((quint64(1) << (at % 64)) - 1));
        };
        std::atomic<size_t> nextShare2{0};
        runOnThreads(
            threads, [] {},
            [&] {
                for (size_t i; (i = nextShare2.fetch_add(1)) < shares.size();) {
                    shares[i]->store.quotes.forEachForWrite(renumber);
                    shares[i]->store.allQuotes.forEachForWrite(renumber);
                }
            });
    }
    store.quoteSerial = base + created;

    // The groups join each table in the order the first quote of each was made.
    for (const bool ladder : {false, true}) {
        std::vector<const MatchFill*> joining;
        for (const MatchFill& f : fills) {
            if ((ladder ? f.firstLadder : f.firstMain) >= 0)
                joining.push_back(&f);
        }
        std::sort(joining.begin(), joining.end(), [ladder](const MatchFill* a, const MatchFill* b) {
            return ladder ? a->firstLadder < b->firstLadder : a->firstMain < b->firstMain;
        });
        QuoteTable& to = ladder ? store.allQuotes : store.quotes;
        for (const MatchFill* f : joining) {
            MarketStore& from = shares[size_t(f->share)]->store;
            to.takePart(ladder ? from.allQuotes : from.quotes, f->match);
        }
    }
    for (const auto& share : shares) {
        // Each item counted once in its thread's store; the serials above
        // stand for its quote counter.
        store.dataRevision += share->store.dataRevision;
        for (auto it = share->store.bookQuoteCounts.cbegin(); it != share->store.bookQuoteCounts.cend(); ++it)
            store.bookQuoteCounts[it.key()] += it.value();
    }
    // The new serials keep each match's order of quotes, which is all its
    // row parts take of them.
    for (MatchFill& f : fills) {
        if (f.built)
            store.adoptRowParts(f.match, std::move(f.parts));
    }
    return true;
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
            const simdjson::dom::array list(quotes);
            const bool apart = fillApart(out.store, list, now);
            if (!apart)
                fillInOrder(out.store, list, now);
            if (split)
                split->filledApart = apart;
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
