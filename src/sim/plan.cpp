/*
 * Converts a betting plan to and from JSON and answers small questions about its fields. Reading
 * starts from the default plan and overwrites only what the object supplies; conditions pass
 * through readConditions, which also translates two older keys. Writing produces the full field
 * set, and toConfigJson() reuses that result with the condition map narrowed. The free functions
 * at the end build and read text fields that the scanner later interprets: the league filter and
 * the two ends of the kick-off window.
 */
#include "sim/plan.h"

#include "market/feedvalue.h"
#include "sim/jsonfields.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <algorithm>

namespace lumo::plan {

namespace {

const QString priceKey = QStringLiteral("price");

// The scanner supplies the Price indicator as decimal price minus 1, so 0.75 to 8 here stands for
// prices from 1.75 to 9.
Condition defaultPriceCondition()
{
    Condition c;
    c.on = true;
    c.hasMin = true;
    c.hasMax = true;
    c.min = 0.75;
    c.max = 8;
    return c;
}

// Older files: "liveLine" meant the live line of the plan's own market kind,
// "sameAsPre" an unchanged line since kick-off.
void readConditions(const QJsonObject& object, const QString& market, QMap<QString, Condition>& cond)
{
    // Defaults are blanked but their keys stay, so a file whose conditions lack "price" does not
    // silently inherit the 0.75 to 8 range.
    for (auto it = cond.begin(); it != cond.end(); ++it)
        *it = Condition();
    // Order decides which entry wins, because insert() replaces. "liveLine" sorts after "liveAh"
    // and before "liveOu", so it overrides a stored "liveAh" but yields to a stored "liveOu";
    // "sameAsPre" sorts after "lineDiff" and overrides it.
    QStringList keys = object.keys();
    std::sort(keys.begin(), keys.end());
    for (const QString& key : std::as_const(keys)) {
        const Condition c = Condition::fromJson(object.value(key));
        if (key == QLatin1String("liveLine")) {
            cond.insert(market.startsWith(QLatin1String("ou")) ? QStringLiteral("liveOu") : QStringLiteral("liveAh"), c);
        } else if (key == QLatin1String("sameAsPre")) {
            // A switched-off old condition is dropped here, so it cannot replace a "lineDiff" read
            // earlier in the loop.
            if (!c.on)
                continue;
            Condition diff;
            diff.on = true;
            diff.hasMin = true;
            diff.min = 0;
            // A minimum of 1 gives the range 0 to 0, an unchanged line; with no minimum, or one
            // below 0.5, only the lower bound 0 is set.
            if (c.hasMin && c.min >= 0.5) {
                diff.hasMax = true;
                diff.max = 0;
            }
            cond.insert(QStringLiteral("lineDiff"), diff);
        } else {
            cond.insert(key, c);
        }
    }
}

} // namespace

// Weekdays follow Qt's numbering, 1 for Monday to 7 for Sunday, which the scanner compares with
// the local kick-off date.
Plan::Plan()
    : days{1, 2, 3, 4, 5, 6, 7}
    , cond{{priceKey, defaultPriceCondition()}}
{
}

Plan Plan::fromJson(const QJsonObject& o)
{
    Plan p;
    sim::readField(o, QLatin1String("id"), p.id);
    sim::readField(o, QLatin1String("name"), p.name);
    sim::readField(o, QLatin1String("enabled"), p.enabled);
    sim::readField(o, QLatin1String("range"), p.range);
    sim::readField(o, QLatin1String("reverse"), p.reverse);
    sim::readField(o, QLatin1String("notify"), p.notify);
    sim::readField(o, QLatin1String("market"), p.market);
    sim::readField(o, QLatin1String("book"), p.book);
    sim::readField(o, QLatin1String("mode"), p.mode);
    sim::readField(o, QLatin1String("side"), p.side);
    sim::readField(o, QLatin1String("stake"), p.stake);
    sim::readField(o, QLatin1String("maxPerMatch"), p.maxPerMatch);
    sim::readField(o, QLatin1String("waterMoveMin"), p.waterMoveMin);
    sim::readField(o, QLatin1String("includeHT"), p.includeHT);
    sim::readField(o, QLatin1String("leagueMode"), p.leagueMode);
    sim::readField(o, QLatin1String("leagueWords"), p.leagueWords);
    const QJsonValue days = o.value(QLatin1String("days"));
    // An array replaces the whole default set. An empty one leaves no weekday, and the scanner
    // then skips matches with a known kick-off.
    if (days.isArray()) {
        p.days.clear();
        const QJsonArray a = days.toArray();
        for (const QJsonValue& d : a)
            p.days.insert(feedInt32(d));
    }
    sim::readField(o, QLatin1String("kickFrom"), p.kickFrom);
    sim::readField(o, QLatin1String("kickTo"), p.kickTo);
    // The market must be read before this point, since it decides what an old "liveLine" becomes.
    const QJsonValue cond = o.value(QLatin1String("cond"));
    if (cond.isObject())
        readConditions(cond.toObject(), p.market, p.cond);
    sim::readField(o, QLatin1String("triggerSide"), p.triggerSide);
    sim::readField(o, QLatin1String("executionSide"), p.executionSide);
    sim::readField(o, QLatin1String("policyVersion"), p.policyVersion);
    return p;
}

QJsonObject Plan::toJson() const
{
    // A QSet has no fixed order; sorting keeps the stored text the same for the same days.
    QList<int> sortedDays = days.values();
    std::sort(sortedDays.begin(), sortedDays.end());
    QJsonArray dayArray;
    for (int d : std::as_const(sortedDays))
        dayArray.append(d);
    QJsonObject conditions;
    for (auto it = cond.cbegin(); it != cond.cend(); ++it)
        conditions.insert(it.key(), it.value().toJson());

    QJsonObject o{
        {QStringLiteral("id"), id},
        {QStringLiteral("name"), name},
        {QStringLiteral("enabled"), enabled},
        {QStringLiteral("range"), range},
        {QStringLiteral("reverse"), reverse},
        {QStringLiteral("notify"), notify},
        {QStringLiteral("market"), market},
        {QStringLiteral("book"), book},
        {QStringLiteral("mode"), mode},
        {QStringLiteral("side"), side},
        {QStringLiteral("stake"), stake},
        {QStringLiteral("maxPerMatch"), maxPerMatch},
        {QStringLiteral("waterMoveMin"), waterMoveMin},
        {QStringLiteral("includeHT"), includeHT},
        {QStringLiteral("leagueMode"), leagueMode},
        {QStringLiteral("leagueWords"), leagueWords},
        {QStringLiteral("days"), dayArray},
        {QStringLiteral("kickFrom"), kickFrom},
        {QStringLiteral("kickTo"), kickTo},
        {QStringLiteral("cond"), conditions},
    };
    // These three are written only when filled; leaving them out reads back as the same empty
    // string.
    if (!triggerSide.isEmpty())
        o.insert(QStringLiteral("triggerSide"), triggerSide);
    if (!executionSide.isEmpty())
        o.insert(QStringLiteral("executionSide"), executionSide);
    if (!policyVersion.isEmpty())
        o.insert(QStringLiteral("policyVersion"), policyVersion);
    return o;
}

QJsonObject Plan::toConfigJson() const
{
    QJsonObject o = toJson();
    QJsonObject ticked;
    for (auto it = cond.cbegin(); it != cond.cend(); ++it) {
        if (it.value().on)
            ticked.insert(it.key(), it.value().toJson());
    }
    o.insert(QStringLiteral("cond"), ticked);
    return o;
}

// The prefix test also covers "ou_ht". Any market without it is treated as a handicap market.
// PlanScanner::scan() refuses a plan that fails here.
bool Plan::sideFitsMarket() const
{
    if (market.startsWith(QLatin1String("ou")))
        return side == QLatin1String("over") || side == QLatin1String("under");
    return side == QLatin1String("strong") || side == QLatin1String("weak") || side == QLatin1String("home")
        || side == QLatin1String("away");
}

bool Plan::bookUnlisted(const QStringList& books) const
{
    return !books.isEmpty() && !books.contains(book, Qt::CaseSensitive);
}

// The "=" marks a whole name and the comma separates entries for leagueWordList() in the scanner,
// which trims the blank after it.
QString wholeLeagueWords(const QStringList& leagues)
{
    QStringList parts;
    parts.reserve(leagues.size());
    for (const QString& league : leagues)
        parts.append(QLatin1Char('=') + league);
    return parts.join(QStringLiteral(", "));
}

// "9:05" gives 9 * 60 + 5 = 545, while "9:5" and "24:00" give -1. The scanner applies its kick-off
// window only when both ends parse.
int parseHhMm(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^(\\d{1,2}):(\\d{2})$"));
    const QRegularExpressionMatch m = pattern.match(text.trimmed());
    if (!m.hasMatch())
        return -1;
    const int h = m.capturedView(1).toInt();
    const int min = m.capturedView(2).toInt();
    if (h > 23 || min >= 60)
        return -1;
    return h * 60 + min;
}

} // namespace lumo::plan
