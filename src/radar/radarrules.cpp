/*
 * Builds the maps that hold radar rules. The key set of a default map doubles as its schema:
 * stored values are laid over a fresh default, so unknown keys fall away and absent ones get their
 * default. Groups and dash pairs do this through overlay(), stored text through the matching loop
 * in ruleFromJson(). Both copies are shallow and take a value whatever its type, while isTrue()
 * and isFalse() look at the stored type when a flag is read. effectiveGroups() turns a kind rule
 * into the complete groups to work through.
 */
#include "radar/radarrules.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace lumo {

namespace {

QString s(const char* text)
{
    return QString::fromUtf8(text);
}

// Every default number is a double; the few integer keys say so.
QVariant num(double x)
{
    return QVariant(x);
}

// "types" and "ranges" are inserted as invalid variants rather than left out: the key has to exist
// or overlay() and ruleFromJson() would drop a stored choice. Null stands for "nothing chosen",
// which lets "scope" and "preMode" decide.
void addShared(QVariantMap& rule)
{
    rule.insert(s("notify"), false);
    rule.insert(s("leagueOnly"), false);
    rule.insert(s("leagues"), QVariantList());
    rule.insert(s("types"), QVariant());
    rule.insert(s("ranges"), QVariant());
}

// These are the keys of the kind as a whole. The settings of a single pair, such as books, ratios
// and limits, come from defaultDashRule() and are completed by dashRuleFrom().
QVariantMap dashKind()
{
    return {{s("snd"), true}, {s("rules"), QVariantList()}, {s("mixedNoHead"), false}};
}

// "allRule" nests a whole book rule. Laying a stored rule over this one replaces that nested map
// in one piece, so a stored "allRule" that lacks a key does not get it back from here.
QVariantMap waterKind()
{
    return {{s("preMode"), s("pre")},  {s("minutes"), num(0)}, {s("keep"), false},
            {s("fast"), false},        {s("fastMax"), num(0.3)}, {s("dec"), num(3)},
            {s("preMin"), num(0)},     {s("endMin"), num(0)},  {s("snd"), false},
            {s("sndId"), s("ding")},   {s("disp"), s("mix")},  {s("same"), true},
            {s("allRule"), defaultWaterRule(s("*"))},          {s("rules"), QVariantList()}};
}

QVariantMap lineKind()
{
    return {{s("preMode"), s("pre")}, {s("snd"), false},     {s("sndId"), s("pop")},  {s("dirUp"), true},
            {s("dirDown"), true},     {s("limit"), false},   {s("minutes"), num(0)},  {s("thr"), num(0)},
            {s("preMin"), num(0)},    {s("endMin"), num(0)}, {s("disp"), s("mix")},   {s("book"), QString()}};
}

// These values also fill the gaps of stored groups, through groupBase() and groupRuleFrom().
// Changing one therefore changes the meaning of every stored group that lacks the key; what only
// new groups should start with belongs in newGroupRule().
QVariantMap misKind()
{
    return {{s("snd"), false},           {s("sndId"), s("chime")},     {s("preMode"), s("pre")},
            {s("preMin"), num(0)},       {s("skipMin"), num(0)},       {s("minRate"), num(-2)},
            {s("low"), num(0.7)},        {s("disp"), s("hk")},         {s("sameCo"), true},
            {s("onlyGap"), true},        {s("minGap"), num(0.25)},     {s("maxGap"), num(1)},
            {s("maxLoss"), num(5)},      {s("stake"), num(1000)},      {s("ratioA"), num(1)},
            {s("ratioB"), num(1)},       {s("rebA"), num(0)},          {s("rebB"), num(0)},
            {s("calculatorPercent"), false}, {s("fUp"), false},        {s("fDown"), false},
            {s("fAny"), false},          {s("cos"), QVariantList()},   {s("useCo"), false},
            {s("A"), QString()},         {s("B"), QString()},          {s("fixedMode"), s("A")},
            {s("roundBase"), num(0)},    {s("roundMode"), s("round")}, {s("legs"), s("both")}};
}

QVariantMap euKind()
{
    return {{s("snd"), false},         {s("sndId"), s("coin")},      {s("preMode"), s("pre")},
            {s("preMin"), num(0)},     {s("skipMin"), num(0)},       {s("minRate"), num(-2)},
            {s("low"), num(1.5)},      {s("stake"), num(1000)},      {s("sameCo"), false},
            {s("cos"), QVariantList()}, {s("useCo"), false},         {s("fee"), num(0)},
            {s("rebate"), num(0)},     {s("fixSide"), s("none")},    {s("fixAmt"), num(0)},
            {s("prio"), s("bank")},    {s("roundBase"), num(0)},     {s("roundMode"), s("round")},
            {s("balance"), false},     {s("count"), s("legacy")},    {s("A"), QString()},
            {s("B"), QString()},       {s("C"), QString()},          {s("feeA"), num(0)},
            {s("feeB"), num(0)},       {s("feeC"), num(0)},          {s("rebA"), num(0)},
            {s("rebB"), num(0)},       {s("rebC"), num(0)}};
}

// Must name the kinds whose rule gets a "groups" key. Without that key in the default,
// ruleFromJson() would drop the stored groups.
bool hasGroups(const QString& kind)
{
    return kind == QLatin1String("line") || kind == QLatin1String("mis") || kind == QLatin1String("eu");
}

// Steps 1 and 2 of every group builder.
QVariantMap groupBase(const QString& kind)
{
    // Because the base lacks "on" and has "enabled", a later overlay() cannot bring "on" back. A
    // group made from a whole kind rule is thus enabled even if the rule's "on" is false, unless
    // the source itself carries "enabled".
    QVariantMap g = defaultRule(kind);
    g.remove(s("on"));
    g.insert(s("enabled"), true);
    g.insert(s("notify"), false);
    return g;
}

// Keeps the keys of `into`, taking the values that `source` has for them.
void overlay(QVariantMap& into, const QVariantMap& source)
{
    // Values are only assigned, with no insertion or removal, so the iterator stays valid. A key
    // stored as null counts as present and replaces the default with null.
    for (auto it = into.begin(); it != into.end(); ++it) {
        const auto found = source.constFind(it.key());
        if (found != source.constEnd())
            it.value() = found.value();
    }
}

} // namespace

// A missing key gives false here and in isFalse() too, so !isTrue() is not the same as isFalse().
// Which of the two a caller uses decides how an absent or wrongly typed flag counts.
bool isTrue(const QVariantMap& map, const QString& key)
{
    const auto it = map.constFind(key);
    return it != map.constEnd() && it->typeId() == QMetaType::Bool && it->toBool();
}

bool isFalse(const QVariantMap& map, const QString& key)
{
    const auto it = map.constFind(key);
    return it != map.constEnd() && it->typeId() == QMetaType::Bool && !it->toBool();
}

QVariantMap defaultRule(const QString& kind)
{
    QVariantMap rule;
    if (kind == QLatin1String("dash"))
        rule = dashKind();
    else if (kind == QLatin1String("water"))
        rule = waterKind();
    else if (kind == QLatin1String("line"))
        rule = lineKind();
    else if (kind == QLatin1String("mis"))
        rule = misKind();
    else if (kind == QLatin1String("eu"))
        rule = euKind();
    // Has to be taken before "scope" goes in, since afterwards the map is never empty. "hist"
    // matches no branch above, so it counts as unknown here and gets no "on".
    const bool known = !rule.isEmpty();
    rule.insert(s("scope"), s("full"));
    if (known)
        rule.insert(s("on"), false);
    if (kind == QLatin1String("hist"))
        return rule;
    addShared(rule);
    if (hasGroups(kind))
        rule.insert(s("groups"), QVariantList());
    return rule;
}

// All eight types are spelled out, so a new pair does not depend on its "scope" and "preMode" for
// its markets. The limits and "round" are integers on purpose, the other numbers doubles.
QVariantMap defaultDashRule()
{
    const QVariantList types = {s("pre_ah"),  s("pre_ou"),  s("pre_ah_ht"),  s("pre_ou_ht"),
                                s("live_ah"), s("live_ou"), s("live_ah_ht"), s("live_ou_ht")};
    return {{s("on"), true},          {s("notify"), false},     {s("scope"), s("full")},
            {s("types"), types},      {s("ranges"), QVariant()}, {s("preMode"), s("pre")},
            {s("noHead"), false},     {s("matchLimit"), 0},     {s("typeLimit"), 0},
            {s("lineLimit"), 0},      {s("snd"), true},         {s("sndId"), s("bell")},
            {s("preFrom"), num(0)},   {s("preTo"), num(0)},     {s("liveFrom"), num(0)},
            {s("liveTo"), num(0)},    {s("A"), QString()},      {s("B"), QString()},
            {s("ratioA"), num(1)},    {s("ratioB"), num(1)},    {s("fixSide"), s("A")},
            {s("amount"), num(1000)}, {s("round"), 1},          {s("totalMin"), num(0)},
            {s("totalMax"), num(0)},  {s("sumMode"), s("add")}, {s("sideMin"), num(0)},
            {s("sideMax"), num(0)},   {s("rebA"), num(0)},      {s("rebB"), num(0)},
            {s("disp"), s("mix")}};
}

QVariantMap dashRuleFrom(const QVariantMap& stored)
{
    QVariantMap pair = defaultDashRule();
    // The default lists all eight types, which would override the scope of a stored pair that has
    // no "types". With scope "half", for example, the pair would suddenly cover full-time markets
    // as well. The reset must come before the overlay, so that a stored choice still wins.
    if (!stored.contains(s("types")))
        pair.insert(s("types"), QVariant());
    overlay(pair, stored);
    return pair;
}

QVariantMap defaultWaterRule(const QString& book)
{
    QVariantMap rule = {{s("notify"), false}, {s("book"), book}, {s("th"), num(0.02)}, {s("sndId"), s("ding")},
                        {s("up"), true},      {s("down"), true}, {s("fav"), true},     {s("dog"), true},
                        {s("home"), true},    {s("away"), true}, {s("over"), true},    {s("under"), true}};
    for (const char* band : {"preFav", "preDog", "preOver", "preUnder", "liveFav", "liveDog", "liveOver", "liveUnder"})
        rule.insert(s(band), QVariantList{num(0), num(0)});
    return rule;
}

// A group the user adds starts from other values than those groupRuleFrom() fills in: "count" is
// "2" here, while a stored eu group without the key reads as "legacy".
QVariantMap newGroupRule(const QString& kind)
{
    QVariantMap g = groupBase(kind);
    if (kind == QLatin1String("eu")) {
        g.insert(s("count"), s("2"));
    } else if (kind == QLatin1String("mis")) {
        // With this flag MisSplitParams::from() divides the rebates by 100, so 0.5 means 0.005 of
        // the stake. Stored groups without the key keep false, and their 0.5 stays 0.5.
        g.insert(s("calculatorPercent"), true);
        g.insert(s("sameCo"), false);
    }
    return g;
}

// The result has exactly the keys of groupBase(), whatever the source holds. Given a whole kind
// rule it picks out the settings a group shares with it.
QVariantMap groupRuleFrom(const QString& kind, const QVariantMap& source)
{
    QVariantMap g = groupBase(kind);
    overlay(g, source);
    return g;
}

QVariantList effectiveGroups(const QString& kind, const QVariantMap& rule)
{
    QVariantList groups;
    const QVariantList items = rule.value(s("groups")).toList();
    for (const QVariant& item : items) {
        // The cap counts groups taken, not items read, so entries that are not maps use up no
        // place. Disabled groups do: "enabled" is not looked at here and is left to the caller.
        if (groups.size() == 10)
            break;
        if (item.typeId() == QMetaType::QVariantMap) {
            groups.append(groupRuleFrom(kind, item.toMap()));
        } else if (item.typeId() == QMetaType::QVariantHash) {
            // overlay() works on a QVariantMap, so a group that arrives as a hash is copied into
            // one first.
            const QVariantHash hash = item.toHash();
            QVariantMap map;
            for (auto it = hash.cbegin(); it != hash.cend(); ++it)
                map.insert(it.key(), it.value());
            groups.append(groupRuleFrom(kind, map));
        }
    }
    // Also reached when the list has items but none of them is a map or hash.
    if (groups.isEmpty())
        groups.append(groupRuleFrom(kind, rule));
    return groups;
}

QVariantMap ruleFromJson(const QVariantMap& defaults, const QString& text)
{
    QVariantMap rule = defaults;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    // Empty or malformed text parses to a null document, which is not an object either, so it ends
    // here with the defaults.
    if (!doc.isObject())
        return rule;
    const QJsonObject o = doc.object();
    // A member replaces the default together with its type, and a list or nested map is taken
    // whole. JSON null overwrites the default, so a "types" stored as not chosen stays that way.
    for (auto it = rule.begin(); it != rule.end(); ++it) {
        const auto member = o.constFind(it.key());
        if (member != o.constEnd())
            it.value() = member.value().toVariant();
    }
    return rule;
}

// Invalid variants become JSON null instead of vanishing, which keeps "not chosen" distinct from
// "key missing" when ruleFromJson() reads the text back.
QString ruleToJson(const QVariantMap& rule)
{
    return QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(rule)).toJson(QJsonDocument::Compact));
}

} // namespace lumo
