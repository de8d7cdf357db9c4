/*
 * Turns each dash hit into compact JSON array texts and uses them as keys into two sorted maps,
 * one of issue counts and one of side bits. allows() reads the maps and record() changes them, so
 * a hit has to be checked before it is recorded. Both take their key pieces from HitKeys; a piece
 * spelled differently in one of them would stop the other from finding its entries. fileText()
 * writes the maps out by hand, and fromJson() fills them from a parsed object.
 */
#include "radar/dashguards.h"

#include "market/numtext.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <limits>

namespace lumo {

namespace {

// First elements of guard keys. A pair key begins with [, so none of these three texts can be
// mistaken for one, and entries of different scope stay apart in the same map.
const QString matchTag = QStringLiteral("match");
const QString typeTag = QStringLiteral("type");
const QString allPairs = QStringLiteral("*");

// Side 0 gives 1 and any other side 2, so one number can remember both: a book that took side 0
// and later side 1 ends at 1 | 2 = 3.
qint32 sideBit(qint32 side)
{
    return side == 0 ? 1 : 2;
}

// A stored number, truncated and held in range; anything else is 0.
qint32 storedInt(const QJsonValue& v)
{
    if (!v.isDouble())
        return 0;
    // The clamp works on the double, because casting one outside the qint32 range is undefined.
    // 3e9 becomes 2147483647 and -2.7 becomes -2.
    const double d = std::trunc(v.toDouble());
    return qint32(std::clamp(d, double(std::numeric_limits<qint32>::min()), double(std::numeric_limits<qint32>::max())));
}

// A missing key and text that is no number both give 0, which allows() takes as no limit.
qint32 limitOf(const QVariantMap& pair, const char* key)
{
    const auto it = pair.constFind(QString::fromLatin1(key));
    if (it == pair.constEnd())
        return 0;
    const double d = std::trunc(it->toDouble());
    // std::clamp lets NaN through, and casting NaN to an integer is undefined. Infinity stops here
    // as well and gives 0, not the largest limit.
    if (!std::isfinite(d))
        return 0;
    return qint32(std::clamp(d, double(std::numeric_limits<qint32>::min()), double(std::numeric_limits<qint32>::max())));
}

// Writes the JSON string as Qt's writer does for text without surrogates:
// runs that need no escape go in whole.
void appendJsonString(QString& out, const QString& s)
{
    static const char hex[] = "0123456789abcdef";
    out.append(QLatin1Char('"'));
    const QChar* data = s.constData();
    qsizetype run = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t u = data[i].unicode();
        // Plain characters just lengthen the run. An escaped one first flushes the run before it
        // and starts the next run right behind itself; the append after the loop writes the last
        // run.
        if (u >= 0x20 && u != u'"' && u != u'\\')
            continue;
        out.append(QStringView(data + run, i - run));
        run = i + 1;
        switch (u) {
        case u'"':
            out.append(QLatin1String("\\\""));
            break;
        case u'\\':
            out.append(QLatin1String("\\\\"));
            break;
        case u'\b':
            out.append(QLatin1String("\\b"));
            break;
        case u'\f':
            out.append(QLatin1String("\\f"));
            break;
        case u'\n':
            out.append(QLatin1String("\\n"));
            break;
        case u'\r':
            out.append(QLatin1String("\\r"));
            break;
        case u'\t':
            out.append(QLatin1String("\\t"));
            break;
        default:
            out.append(QLatin1String("\\u00"));
            out.append(QLatin1Char(hex[u >> 4]));
            out.append(QLatin1Char(hex[u & 0xf]));
        }
    }
    out.append(QStringView(data + run, s.size() - run));
    out.append(QLatin1Char('"'));
}

// The key pieces every guard key of a hit is made of.
struct HitKeys
{
    // Itself a guardKey() text, so its quotes are escaped once more when it becomes an element of
    // a longer key.
    QString pair;
    QString match;
    QString type;
    QString line;
    QString bookA;
    QString bookB;

    explicit HitKeys(const radarrec::DashHit& h)
        : pair(guardPairKey(h))
        , match(h.m)
        , type(guardType(h))
        , line(numTextFixed(h.line, 6))
        , bookA(h.a.b)
        , bookB(h.b.b)
    {
    }
    // With the pair key as prefix the entry covers one pair; with allPairs it covers the book in
    // this match and type against any partner.
    QString direction(const QString& prefix, const QString& book) const
    {
        return guardKey({prefix, match, type, book});
    }
};

// A valid surrogate pair counts as well as a lone half, so a character beyond U+FFFF is enough to
// send the text to Qt's writer.
bool hasSurrogates(const QString& text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSurrogate(); });
}

// A JSON string exactly as Qt writes it.
void appendQtString(QString& out, const QString& text)
{
    if (!hasSurrogates(text)) {
        appendJsonString(out, text);
        return;
    }
    // The string travels in a one-element array, whose brackets are then cut off: ["x"] loses its
    // first and last byte and keeps x with its quotes.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    out.append(QString::fromUtf8(array.mid(1, array.size() - 2)));
}

QJsonObject object(const QMap<QString, qint32>& map)
{
    QJsonObject o;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        o.insert(it.key(), it.value());
    return o;
}

void appendObject(QString& out, const QMap<QString, qint32>& map)
{
    out.append(QLatin1Char('{'));
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (it != map.cbegin())
            out.append(QLatin1Char(','));
        appendQtString(out, it.key());
        out.append(QLatin1Char(':'));
        out.append(QString::number(it.value()));
    }
    out.append(QLatin1Char('}'));
}

// Clearing first means that a missing value, or one that is no object, leaves the map empty
// instead of keeping old entries.
void readMap(QMap<QString, qint32>& into, const QJsonValue& value)
{
    into.clear();
    const QJsonObject o = value.toObject();
    for (auto it = o.constBegin(); it != o.constEnd(); ++it)
        into.insert(it.key(), storedInt(it.value()));
}

} // namespace

QString guardKey(const QStringList& parts)
{
    if (std::any_of(parts.cbegin(), parts.cend(), hasSurrogates))
        return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(parts)).toJson(QJsonDocument::Compact));
    QString out;
    // Two brackets, then two quotes and a comma for each part: "match" and "12" reserve 2 + 8 + 5
    // = 15 for 14 characters. Escapes can exceed this, and the string then grows.
    qsizetype size = 2;
    for (const QString& p : parts)
        size += p.size() + 3;
    out.reserve(size);
    out.append(QLatin1Char('['));
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i > 0)
            out.append(QLatin1Char(','));
        appendJsonString(out, parts.at(i));
    }
    out.append(QLatin1Char(']'));
    return out;
}

QString guardPairKey(const radarrec::DashHit& hit)
{
    QStringList books = {hit.a.b, hit.b.b};
    if (books.at(1) < books.at(0))
        books.swapItemsAt(0, 1);
    return guardKey(books);
}

QString guardType(const radarrec::DashHit& hit)
{
    return hit.type.isEmpty() ? QStringLiteral("pre_") + hit.mk : hit.type;
}

bool DashGuards::allows(const radarrec::DashHit& hit, const QVariantMap& pair, bool mixedNoHead) const
{
    const HitKeys k(hit);
    // A count equal to the limit already refuses: with a limit of 3 and three issued hits, the
    // fourth is turned down. value() reads an unseen key as 0 without adding it.
    const auto over = [this](const QString& key, qint32 limit) {
        return limit > 0 && counts.value(key) >= limit;
    };
    // The match and type keys carry no pair, so hits issued for one pair use up the limits of
    // another. The line count belongs to this pair alone.
    if (over(guardKey({matchTag, k.match}), limitOf(pair, "matchLimit"))
        || over(guardKey({typeTag, k.match, k.type}), limitOf(pair, "typeLimit"))
        || over(guardKey({k.pair, k.match, k.type, k.line}), limitOf(pair, "lineLimit")))
        return false;

    // Book A must not have taken the other side, nor book B the side A takes now.
    const qint32 mine = sideBit(hit.sideA);
    const qint32 other = sideBit(hit.sideA == 0 ? 1 : 0);
    // With sideA 0, mine is 1 and other is 2. The hit is head-on if book A's entry contains 2 or
    // book B's entry contains 1.
    const auto headOn = [&](const QString& prefix) {
        return (directions.value(k.direction(prefix, k.bookA)) & other) != 0
               || (directions.value(k.direction(prefix, k.bookB)) & mine) != 0;
    };
    if (pair.value(QStringLiteral("noHead")).toBool() && headOn(k.pair))
        return false;
    // This wider check also finds a side that one of the books took against a third book.
    if (mixedNoHead && headOn(allPairs))
        return false;
    return true;
}

void DashGuards::record(const radarrec::DashHit& hit)
{
    const HitKeys k(hit);
    for (const QStringList& parts : {QStringList{matchTag, k.match}, QStringList{typeTag, k.match, k.type},
                                     QStringList{k.pair, k.match}, QStringList{k.pair, k.match, k.type},
                                     QStringList{k.pair, k.match, k.type, k.line}}) {
        qint32& n = counts[guardKey(parts)];
        // The count stays at the maximum, since one more step would be signed overflow.
        if (n < std::numeric_limits<qint32>::max())
            ++n;
    }
    const qint32 mine = sideBit(hit.sideA);
    const qint32 other = sideBit(hit.sideA == 0 ? 1 : 0);
    // Book A gets its own side and book B the opposite one. Both scopes are written whatever the
    // rules say, so a check switched on later still sees earlier hits.
    for (const QString& prefix : {k.pair, allPairs}) {
        directions[k.direction(prefix, k.bookA)] |= mine;
        directions[k.direction(prefix, k.bookB)] |= other;
    }
}

QJsonObject DashGuards::toJson() const
{
    return {{QStringLiteral("counts"), object(counts)}, {QStringLiteral("directions"), object(directions)}};
}

// The three names stand in alphabetical order, as QJsonObject keeps its keys. A new field has to
// go in at its sorted place, or the text no longer matches Qt's.
QByteArray DashGuards::fileText(int generation) const
{
    QString out;
    out.reserve(64 * (counts.size() + directions.size()) + 64);
    out.append(QLatin1String("{\"counts\":"));
    appendObject(out, counts);
    out.append(QLatin1String(",\"directions\":"));
    appendObject(out, directions);
    out.append(QLatin1String(",\"generation\":"));
    out.append(QString::number(generation));
    out.append(QLatin1Char('}'));
    return out.toUtf8();
}

// The generation that fileText() adds is not read here; a caller that needs it must take it from
// the object.
void DashGuards::fromJson(const QJsonObject& o)
{
    readMap(counts, o.value(QStringLiteral("counts")));
    readMap(directions, o.value(QStringLiteral("directions")));
}

} // namespace lumo
