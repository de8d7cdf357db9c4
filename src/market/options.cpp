/*
 * Defines the tables that pair stored keys with the labels shown for them, plus the default server
 * URLs, the match id pattern and the application's identity strings. The lists keep the order
 * written here, while the hashes serve lookup by key and have no dependable order. These objects
 * are filled during static initialisation, so a static initialiser in another source file cannot
 * count on them being ready.
 */
#include "market/options.h"

#ifndef LUMO_DEFAULT_SERVER_HOST
// Must expand to a quoted literal without a scheme, because defaultServers joins it to its
// prefixes as adjacent string literals.
#define LUMO_DEFAULT_SERVER_HOST "odds.lumo.invalid"
#endif

namespace lumo {

const QList<OptionRow> oddsFormatOptions = {
    {QStringLiteral("hk"), QStringLiteral("香港盘")},
    {QStringLiteral("my"), QStringLiteral("马来盘")},
    {QStringLiteral("mix"), QStringLiteral("混合盘")},
};

const QList<LineCountOption> lineCountOptions = {
    {1, QStringLiteral("单盘")},
    {2, QStringLiteral("双盘")},
    {3, QStringLiteral("三盘")},
    {5, QStringLiteral("多盘(5)")},
};

// A combined key joins two single keys with '+', and each part also stands here as an entry of its
// own.
const QList<OptionRow> marketOptions = {
    {QStringLiteral("ah"), QStringLiteral("让球")},
    {QStringLiteral("ou"), QStringLiteral("大小球")},
    {QStringLiteral("1x2"), QStringLiteral("胜平负")},
    {QStringLiteral("hh"), QStringLiteral("让球胜平负")},
    {QStringLiteral("ah+ou"), QStringLiteral("让球+大小球")},
    {QStringLiteral("ah+1x2"), QStringLiteral("让球+胜平负")},
    {QStringLiteral("ah+hh"), QStringLiteral("让球+让球胜平负")},
    {QStringLiteral("1x2+hh"), QStringLiteral("胜平负+让球胜平负")},
    {QStringLiteral("ou+1x2"), QStringLiteral("大小球+胜平负")},
    {QStringLiteral("ah_ht"), QStringLiteral("半场让球")},
    {QStringLiteral("ou_ht"), QStringLiteral("半场大小球")},
    {QStringLiteral("1x2_ht"), QStringLiteral("半场胜平负")},
    {QStringLiteral("ah_ht+ou_ht"), QStringLiteral("半场让球+大小球")},
    {QStringLiteral("ah_ht+1x2_ht"), QStringLiteral("半场让球+胜平负")},
    {QStringLiteral("ou_ht+1x2_ht"), QStringLiteral("半场大小球+胜平负")},
    {QStringLiteral("1x2+1x2_ht"), QStringLiteral("胜平负+半场胜平负")},
};

const QList<OptionRow> tabOptions = {
    {QStringLiteral("today"), QStringLiteral("今日")},
    {QStringLiteral("live"), QStringLiteral("滚球")},
    {QStringLiteral("early"), QStringLiteral("早盘")},
    {QStringLiteral("jc"), QStringLiteral("足彩")},
};

const QHash<QString, QString> radarEuMarketLabels = {
    {QStringLiteral("pre_1x2"), QStringLiteral("单式胜平负")},
    {QStringLiteral("pre_1x2_ht"), QStringLiteral("单式半场胜平负")},
    {QStringLiteral("pre_hh"), QStringLiteral("单式让球胜平负")},
    {QStringLiteral("live_1x2"), QStringLiteral("滚球胜平负")},
    {QStringLiteral("live_1x2_ht"), QStringLiteral("滚球半场胜平负")},
    {QStringLiteral("live_hh"), QStringLiteral("滚球让球胜平负")},
};

const QHash<QString, QString> radarMarketLabels = {
    {QStringLiteral("pre_ah"), QStringLiteral("单式让球")},
    {QStringLiteral("pre_ou"), QStringLiteral("单式大小")},
    {QStringLiteral("pre_ah_ht"), QStringLiteral("单式半场让球")},
    {QStringLiteral("pre_ou_ht"), QStringLiteral("单式半场大小")},
    {QStringLiteral("live_ah"), QStringLiteral("滚球让球")},
    {QStringLiteral("live_ou"), QStringLiteral("滚球大小")},
    {QStringLiteral("live_ah_ht"), QStringLiteral("滚球上半场让球")},
    {QStringLiteral("live_ou_ht"), QStringLiteral("滚球上半场大小")},
};

// Same keys as tabOptions, but "today" reads 单式 here and 今日 there, so the tables are not
// interchangeable.
const QHash<QString, QString> radarScopeLabels = {
    {QStringLiteral("today"), QStringLiteral("单式")},
    {QStringLiteral("live"), QStringLiteral("滚球")},
    {QStringLiteral("early"), QStringLiteral("早盘")},
    {QStringLiteral("jc"), QStringLiteral("足彩")},
};

// Hands out a reference to a global hash without copying. The two hashes share no key, so "pre_ah"
// looked up under "eu" finds nothing.
const QHash<QString, QString>& radarMarketLabelsFor(const QString& kind)
{
    return kind == QLatin1String("eu") ? radarEuMarketLabels : radarMarketLabels;
}

// The four live sides repeat the order of the four pre sides.
const QStringList radarSides = {
    QStringLiteral("preFav"), QStringLiteral("preDog"), QStringLiteral("preOver"), QStringLiteral("preUnder"),
    QStringLiteral("liveFav"), QStringLiteral("liveDog"), QStringLiteral("liveOver"), QStringLiteral("liveUnder"),
};

const QString keyringFileName = QStringLiteral("keyring.json");

// The host is a deployment value, set at configure time (LUMO_DEFAULT_SERVER_HOST).
const QStringList defaultServers = {
    QStringLiteral("https://" LUMO_DEFAULT_SERVER_HOST),
    QStringLiteral("http://" LUMO_DEFAULT_SERVER_HOST),
};

// The team groups are greedy, so the split falls at the last " v ": "03-14 A v B v C" gives "A v
// B" and "C". homeTeam and awayTeam read groups 2 and 3 by number.
const QRegularExpression matchIdPattern(QStringLiteral("^(\\d\\d-\\d\\d) (.*) v (.*)"));

QString configuredThemeId = QStringLiteral("light");

QString appId() { return QStringLiteral("LuMoTreVolQt"); }
QString appFolderName() { return QStringLiteral("LuMoTreVol"); }
QString orgName() { return QStringLiteral("LuMo"); }
QString appVersion() { return QStringLiteral("0.1.0"); }

} // namespace lumo
