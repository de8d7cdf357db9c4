/*
 * Turns a market store into text lines and those into one hash, so that two stores can be compared
 * as strings. Each section of the store adds its lines with a prefix of its own, except the two
 * quote tables, and one sort at the end makes the result independent of the order in which the
 * containers are walked. marketDigest() hashes exactly what marketDigestLines() returns, so when
 * two digests differ, comparing the lines shows where.
 */
#include "support/marketdigest.h"

#include "market/marketstore.h"
#include "market/numtext.h"

#include <QCryptographicHash>

#include <algorithm>

namespace lumo::test {

namespace {

// An empty list gives an empty string, so an entry without values still has its line, ending in
// "|".
template <typename List>
QString numbers(const List& values)
{
    QStringList parts;
    parts.reserve(values.size());
    for (double v : values)
        parts << numText(v);
    return parts.join(QLatin1Char(','));
}

} // namespace

QStringList marketDigestLines(const MarketStore& store)
{
    QStringList lines;
    // Lines of both tables look alike: a quote that moves from one table to the other with the
    // same key and values leaves the digest unchanged.
    for (const QuoteTable* table : {&store.quotes, &store.allQuotes}) {
        for (auto it = table->cbegin(); it != table->cend(); ++it)
            lines << it.key() + QLatin1Char('|') + numText(it->line) + QLatin1Char('|') + numbers(it->prices);
    }
    for (auto it = store.meta.cbegin(); it != store.meta.cend(); ++it)
        lines << QStringLiteral("meta|") + it.key() + QLatin1Char('|') + QString::number(it->kickoff) + QLatin1Char('|')
                + it->league;
    for (const QString& m : store.lotteryMatches)
        lines << QStringLiteral("jc|") + m;
    for (auto it = store.liveStates.cbegin(); it != store.liveStates.cend(); ++it)
        lines << QStringLiteral("live|") + it.key() + QLatin1Char('|') + numText(it->minute) + QLatin1Char('|')
                + numbers(it->values);
    for (const QString& m : store.closedMatches)
        lines << QStringLiteral("closed|") + m;
    // Only whole lines are sorted, so the events of a match keep their list order and another
    // order gives another digest. The text is added after the arg() calls, so a "%1" inside it is
    // not taken for a place marker.
    for (auto it = store.events.cbegin(); it != store.events.cend(); ++it) {
        QStringList events;
        for (const MatchEvent& e : *it)
            events << QStringLiteral("%1,%2,%3,%4,").arg(e.side).arg(e.kind).arg(e.minute).arg(e.extra) + e.text;
        lines << QStringLiteral("ev|") + it.key() + QLatin1Char('|') + events.join(QLatin1Char(';'));
    }
    for (auto it = store.stats.cbegin(); it != store.stats.cend(); ++it)
        lines << QStringLiteral("stat|") + it.key() + QLatin1Char('|') + numbers(*it);
    for (auto it = store.techs.cbegin(); it != store.techs.cend(); ++it)
        lines << QStringLiteral("tech|") + it.key() + QLatin1Char('|') + numbers(*it);
    for (auto it = store.openings.cbegin(); it != store.openings.cend(); ++it)
        lines << QStringLiteral("open|") + it.key() + QLatin1Char('|') + numbers(*it);
    // One line per inner key; a match whose inner map is empty leaves no trace in the digest.
    for (auto m = store.suspensions.cbegin(); m != store.suspensions.cend(); ++m) {
        for (auto k = m->cbegin(); k != m->cend(); ++k)
            lines << QStringLiteral("susp|") + m.key() + QLatin1Char('|') + k.key() + QLatin1Char('|') + k.value();
    }
    // operator< on QString compares UTF-16 code units, as the server's sort does.
    std::sort(lines.begin(), lines.end(), [](const QString& a, const QString& b) { return a < b; });
    return lines;
}

QString marketDigest(const MarketStore& store)
{
    const QByteArray text = marketDigestLines(store).join(QLatin1Char('\n')).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex());
}

} // namespace lumo::test
