/*
 * Works out which market types a rule covers, as ids made of a phase and a market, such as
 * "pre_ah_ht". An explicit choice in "types" wins; otherwise "scope" gives the markets, "preMode"
 * the phases, and cross() combines them. typeList() is the common source for marketsOf(),
 * typeEnabled(), RadarTypeSet::of() and normaliseScope(), so they agree on what is covered. It
 * builds its list anew on each call, which RadarTypeSet avoids for repeated tests.
 */
#include "radar/radarscope.h"

#include "market/options.h"
#include "radar/radargrouping.h"

#include <QRegularExpression>

#include <algorithm>
#include <utility>

namespace lumo {

namespace {

// Any mode not named here, "pre" included, yields both phases. "single" means pre-match only for
// the handicap and total types; typeList() passes false for "eu", where it yields both.
QStringList phasesFor(const QString& mode, bool singleIsPre)
{
    if (mode == QLatin1String("live"))
        return {QStringLiteral("live")};
    if (mode == QLatin1String("today") || mode == QLatin1String("early")
        || (singleIsPre && mode == QLatin1String("single")))
        return {QStringLiteral("pre")};
    return {QStringLiteral("pre"), QStringLiteral("live")};
}

// The phase varies slowest: pre and live with ah and ou give pre_ah, pre_ou, live_ah, live_ou.
QStringList cross(const QStringList& phases, const QStringList& markets)
{
    QStringList out;
    for (const QString& phase : phases) {
        for (const QString& market : markets)
            out.append(phase + QLatin1Char('_') + market);
    }
    return out;
}

} // namespace

QStringList marketTypesFor(const QString& kind)
{
    QStringList ids = radarMarketLabelsFor(kind).keys();
    std::sort(ids.begin(), ids.end());
    return ids;
}

QStringList handicapTypeList(const QVariantMap& rule)
{
    const QVariant types = rule.value(QStringLiteral("types"));
    if (isChosenList(types)) {
        // Unknown ids are dropped, and the function returns even if nothing is left. A choice made
        // up of unknown ids thus covers no market rather than falling back to "scope".
        QStringList out;
        for (const QString& id : chosenTexts(types)) {
            if (radarMarketLabels.contains(id))
                out.append(id);
        }
        return out;
    }
    const QString scope = rule.value(QStringLiteral("scope")).toString();
    QStringList markets;
    if (scope == QLatin1String("half"))
        markets = {QStringLiteral("ah_ht"), QStringLiteral("ou_ht")};
    else if (scope == QLatin1String("ah") || scope == QLatin1String("ou") || scope == QLatin1String("ah_ht")
             || scope == QLatin1String("ou_ht"))
        markets = {scope};
    else
        markets = {QStringLiteral("ah"), QStringLiteral("ou")};
    // For example, scope "half" with preMode "today" gives pre_ah_ht and pre_ou_ht.
    return cross(phasesFor(rule.value(QStringLiteral("preMode")).toString(), true), markets);
}

QStringList typeList(const QString& kind, const QVariantMap& rule)
{
    const QVariant types = rule.value(QStringLiteral("types"));
    // Chosen types are settled here for all kinds, limited to those the kind may use. The choice
    // branch in handicapTypeList() therefore matters only to callers that use that function
    // directly.
    if (isChosenList(types))
        return chosenAmong(types, marketTypesFor(kind));
    if (kind != QLatin1String("eu"))
        return handicapTypeList(rule);
    const QString scope = rule.value(QStringLiteral("scope")).toString();
    QStringList markets;
    // Scopes that mean nothing for 1x2, such as "ou", end in the last branch and cover the
    // full-time market.
    if (scope == QLatin1String("half"))
        markets = {QStringLiteral("1x2_ht")};
    else if (scope == QLatin1String("hh"))
        markets = {QStringLiteral("hh")};
    else if (scope == QLatin1String("all"))
        markets = {QStringLiteral("1x2"), QStringLiteral("1x2_ht"), QStringLiteral("hh")};
    else
        markets = {QStringLiteral("1x2")};
    return cross(phasesFor(rule.value(QStringLiteral("preMode")).toString(), false), markets);
}

QStringList marketsOf(const QString& kind, const QVariantMap& rule)
{
    // Anchored, so only the leading phase goes: "live_1x2_ht" becomes "1x2_ht". The loop below
    // takes each id by value because it edits it.
    static const QRegularExpression phase(QStringLiteral("^(pre|live)_"));
    QStringList out;
    for (QString id : typeList(kind, rule)) {
        id.remove(phase);
        if (!out.contains(id))
            out.append(id);
    }
    return out;
}

bool typeEnabled(const QString& kind, const QVariantMap& rule, const QString& market, bool live)
{
    const QString id = (live ? QStringLiteral("live_") : QStringLiteral("pre_")) + marketWithoutAll(market);
    return typeList(kind, rule).contains(id);
}

RadarTypeSet RadarTypeSet::of(const QString& kind, const QVariantMap& rule)
{
    RadarTypeSet set;
    const QString ladder = QStringLiteral("_all");
    for (const QString& id : typeList(kind, rule)) {
        // Cuts at the first underscore because markets contain underscores themselves:
        // "live_ah_ht" splits into "live" and "ah_ht".
        const qsizetype cut = id.indexOf(QLatin1Char('_'));
        if (cut < 0)
            continue;
        const QString market = id.mid(cut + 1);
        QSet<QString>& into = id.startsWith(QLatin1String("live_")) ? set.live : set.pre;
        // Storing both spellings, "ah_ht" and "ah_ht_all", lets enabled() look up a market as it
        // is written, where typeEnabled() has to strip the suffix each time.
        into.insert(market);
        into.insert(market + ladder);
    }
    return set;
}

bool RadarTypeSet::enabled(const QString& market, bool inPlay) const
{
    return (inPlay ? live : pre).contains(market);
}

void normaliseScope(const QString& kind, QVariantMap& rule)
{
    // Both lists are worked out before either key is written, so neither result depends on a value
    // just replaced.
    const QStringList types = typeList(kind, rule);
    const QStringList ranges = rangeList(rule);
    rule.insert(QStringLiteral("types"), types);
    rule.insert(QStringLiteral("ranges"), ranges);
}

QHash<QString, QString> scopeLabels()
{
    static const QHash<QString, QString> labels = {
        {QStringLiteral("full"), QStringLiteral("全场（让球+大小球）")},
        {QStringLiteral("half"), QStringLiteral("半场（让球+大小球）")},
        {QStringLiteral("ah"), QStringLiteral("全场让球")},
        {QStringLiteral("ou"), QStringLiteral("全场大小球")},
        {QStringLiteral("ah_ht"), QStringLiteral("半场让球")},
        {QStringLiteral("ou_ht"), QStringLiteral("半场大小球")},
    };
    return labels;
}

bool inBounds(double value, double low, double high)
{
    if (low == 0 && high == 0)
        return true;
    // Swaps only when both bounds are set: 1.2 to 0.8 becomes 0.8 to 1.2, while 1.2 to 0 stays "at
    // least 1.2".
    if (low > 0 && high > 0 && low > high)
        std::swap(low, high);
    if (low > 0 && value < low - 1e-9)
        return false;
    if (high > 0 && value > high + 1e-9)
        return false;
    return true;
}

} // namespace lumo
