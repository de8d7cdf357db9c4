/*
 * Holds the fixed table of indicators that a plan can test, and says which of them cannot work for
 * a given market and mode. The table is built once, on first use, together with a hash from key to
 * position; lookups by key go through that hash and then into the list. The conflict rules are
 * separate from the table and work on the key, market and mode texts alone. describeCondition
 * joins the two: it runs the rules over a plan's enabled conditions and puts the table's labels in
 * front of the reasons.
 */
#include "sim/metriccatalogue.h"

#include <QHash>
#include <QSet>

namespace lumo::plan {

namespace {

// The list keeps the order of the rows, the hash finds a row by key. The stored positions hold
// only as long as the list is not changed, which the const access of catalogue() ensures.
struct Catalogue
{
    QList<MetricInfo> entries;
    QHash<QString, int> index;
};

const Catalogue& catalogue()
{
    // A local static is initialised once, even when several threads call at the same time, and is
    // not changed afterwards. References and pointers into it therefore stay valid until the
    // program's statics are destroyed.
    static const Catalogue c = [] {
        // Group names are shared by the rows below, so that rows of one group carry exactly the
        // same text.
        const QString odds = QStringLiteral("盘口赔率");
        const QString open = QStringLiteral("初盘");
        const QString moves = QStringLiteral("升降水·升降盘");
        const QString multi = QStringLiteral("打水·多公司");
        const QString cross = QStringLiteral("交叉印证");
        const QString progress = QStringLiteral("比赛进程");
        const QString cards = QStringLiteral("牌与角球");
        const QString tech = QStringLiteral("技术指标");
        // The flags of a row are told apart by position only: line, directional, technical. L, D
        // and T are all simply true, so a letter in the wrong column compiles and sets the wrong
        // flag. For example, L, D, o makes lineDiff a directional line value, and o, o, T makes
        // possStrong a technical one.
        constexpr bool L = true;  // line
        constexpr bool D = true;  // directional
        constexpr bool T = true;  // technical
        constexpr bool o = false;
        Catalogue out;
        // The position of a row is what metricIndex returns: price is 0, totalWater 1, preAh 2.
        // Inserting or moving a row shifts the index of those behind it. An empty last field means
        // that the row has no help text.
        out.entries = {
            {QStringLiteral("price"), QStringLiteral("投注赔率(港)"), odds, o, o, o,
             QStringLiteral("你投注的这一边现在的香港盘水位。例：0.90 = 投 1 元赢 0.9 元。")},
            {QStringLiteral("totalWater"), QStringLiteral("总水位"), odds, o, o, o,
             QStringLiteral("这个盘口两边水位相加（港）。越高说明这家公司抽水越轻。")},
            {QStringLiteral("preAh"), QStringLiteral("临场让球盘"), odds, L, o, o,
             QStringLiteral("临场 = 开赛那一刻（临近开赛时）这家公司的最终让球盘口，只用于滚球中的比赛（自动从服务器历史记录取，"
                            "不用提前开着软件）。不分主让客让，取绝对值。")},
            {QStringLiteral("preOu"), QStringLiteral("临场大小盘"), odds, L, o, o,
             QStringLiteral("临场 = 开赛那一刻（临近开赛时）这家公司的最终大小球盘口，只用于滚球中的比赛（自动从服务器历史记录取）。")},
            {QStringLiteral("liveAh"), QStringLiteral("滚球让盘"), odds, L, o, o,
             QStringLiteral("滚球中，这家公司此刻的让球盘口（取绝对值）。不管扫描的是让球还是大小，都可以用它做交叉条件。")},
            {QStringLiteral("liveOu"), QStringLiteral("滚球大小盘"), odds, L, o, o,
             QStringLiteral("滚球中，这家公司此刻的大小球盘口。")},
            {QStringLiteral("lineDiff"), QStringLiteral("滚球盘口与临场相差"), odds, L, D, o,
             QStringLiteral("滚球盘口比临场（开赛时）盘口大（升）或小（降）多少。0 至 0 = 盘口没变；0 至 0.25 = 没变或只差一档。"
                            "可选只看升盘或只看降盘。")},
            {QStringLiteral("lineGap"), QStringLiteral("大小盘口减当前进球数"), odds, L, o, o,
             QStringLiteral("大小球盘口减去场上已进球数 = 还要进几个球才打穿盘口。只适用大小球、滚球。")},
            {QStringLiteral("openAh"), QStringLiteral("初盘让球盘"), open, L, o, o,
             QStringLiteral("这家公司最早开出的全场让球盘口（取绝对值）。初盘来自捷报，只有澳门、立博、皇冠、沙巴、利记、易胜博、"
                            "bet365 有；服务器要先运行捷报采集器。")},
            {QStringLiteral("openOu"), QStringLiteral("初盘大小盘"), open, L, o, o,
             QStringLiteral("这家公司最早开出的全场大小球盘口。")},
            {QStringLiteral("openSideWater"), QStringLiteral("初盘投注方水位(港)"), open, o, o, o,
             QStringLiteral("你扫描的这个盘口（半场盘就看半场初盘），初盘时你投注这一边的香港盘水位。")},
            {QStringLiteral("nowVsOpen"), QStringLiteral("当前盘口比初盘升降"), open, L, D, o,
             QStringLiteral("你扫描的这个盘口现在比初盘升（正）或降（负）了多少球。让球按绝对值算。0 至 0 = 和初盘一样。"
                            "可选只看升盘或只看降盘。")},
            {QStringLiteral("sideWaterVsOpen"), QStringLiteral("投注方水位比初盘变化"), open, o, o, o,
             QStringLiteral("盘口和初盘相同时，你投注这一边现在的水位减初盘水位（0.01 = 1 水）。正 = 比初盘升水。"
                            "盘口已经变了就没有这个值。")},
            {QStringLiteral("preVsOpenAh"), QStringLiteral("临场让球比初盘升降"), open, L, D, o,
             QStringLiteral("开赛那一刻的让球盘口比初盘升（正）或降（负）了多少球（绝对值）。只用于滚球中的比赛。")},
            {QStringLiteral("preVsOpenOu"), QStringLiteral("临场大小比初盘升降"), open, L, D, o,
             QStringLiteral("开赛那一刻的大小盘口比初盘升（正）或降（负）了多少球。只用于滚球中的比赛。")},
            {QStringLiteral("waterMove"), QStringLiteral("总水位变化(0.01=1水)"), moves, o, o, o,
             QStringLiteral("“监测分钟”内，两边水位相加的变化。正 = 整体升水，负 = 降水。")},
            {QStringLiteral("sideWaterMove"), QStringLiteral("投注方水位变化(0.01=1水)"), moves, o, o, o,
             QStringLiteral("“监测分钟”内，你投注的这一边水位的变化。正 = 升水，负 = 降水。")},
            {QStringLiteral("lineMove"), QStringLiteral("盘口变化"), moves, L, D, o,
             QStringLiteral("“监测分钟”内盘口升降了几档（0.25 球 = 1 档，让球取绝对值）。可选只看升盘或只看降盘。")},
            {QStringLiteral("dashRate"), QStringLiteral("与其它公司对打回报率(%)"), multi, o, o, o,
             QStringLiteral("你投注的这一边，配上另一家公司同盘口的对面一边，两边都买能锁定的回报率（和打水雷达同样算法）。"
                            "正数 = 有空间。")},
            {QStringLiteral("priceVsBest"), QStringLiteral("水位比其它公司最高高多少"), multi, o, o, o,
             QStringLiteral("你投注这一边的水位，减去其它公司同盘口里最高的水位。正 = 这家公司水位最高；负 = 别家更高。")},
            {QStringLiteral("bookCount"), QStringLiteral("同盘口有报价的公司数"), multi, o, o, o,
             QStringLiteral("有多少家公司现在开着和这家公司一样的盘口。数量多说明这个盘口是市场共识。")},
            {QStringLiteral("xOverAh"), QStringLiteral("大球水位 − 强队让球水位"), cross, o, o, o,
             QStringLiteral("同一家公司：大球水位减强队让球水位。例：投强队让球时，大球水位比它高 0.05 以上，"
                            "说明市场更看好大球一侧。需分得出强弱队。")},
            {QStringLiteral("xUnderAh"), QStringLiteral("小球水位 − 强队让球水位"), cross, o, o, o,
             QStringLiteral("同一家公司：小球水位减强队让球水位。")},
            {QStringLiteral("xAhGap"), QStringLiteral("强队让球水位 − 弱队让球水位"), cross, o, o, o,
             QStringLiteral("让球盘两边的水位差。正 = 强队这边水位更高（被冷落）。")},
            {QStringLiteral("xOuGap"), QStringLiteral("大球水位 − 小球水位"), cross, o, o, o,
             QStringLiteral("大小球两边的水位差。正 = 大球水位更高。")},
            {QStringLiteral("minute"), QStringLiteral("比赛分钟"), progress, o, o, o,
             QStringLiteral("比赛已经进行的分钟数。滚球最晚 85 分钟出单（半场盘 40 分钟），再晚盘口快关了、价格不准。")},
            {QStringLiteral("goalsTotal"), QStringLiteral("进球总数"), progress, o, o, o, {}},
            {QStringLiteral("goalsStrong"), QStringLiteral("强队进球"), progress, o, o, o, {}},
            {QStringLiteral("goalsWeak"), QStringLiteral("弱队进球"), progress, o, o, o, {}},
            {QStringLiteral("goalDiff"), QStringLiteral("强队净胜球"), progress, o, o, o, {}},
            {QStringLiteral("goalsSame"), QStringLiteral("双方进球相同(1是0否)"), progress, o, o, o, {}},
            {QStringLiteral("htTotal"), QStringLiteral("上半场完场进球总数"), progress, o, o, o, {}},
            {QStringLiteral("htStrong"), QStringLiteral("上半场完场强队进球"), progress, o, o, o, {}},
            {QStringLiteral("htWeak"), QStringLiteral("上半场完场弱队进球"), progress, o, o, o, {}},
            {QStringLiteral("redStrong"), QStringLiteral("强队红牌"), cards, o, o, o, {}},
            {QStringLiteral("redWeak"), QStringLiteral("弱队红牌"), cards, o, o, o, {}},
            {QStringLiteral("yellowTotal"), QStringLiteral("总黄牌"), cards, o, o, o, {}},
            {QStringLiteral("yellowStrong"), QStringLiteral("强队黄牌"), cards, o, o, o, {}},
            {QStringLiteral("yellowWeak"), QStringLiteral("弱队黄牌"), cards, o, o, o, {}},
            {QStringLiteral("cornerTotal"), QStringLiteral("角球总数"), cards, o, o, o, {}},
            {QStringLiteral("cornerStrong"), QStringLiteral("强队角球"), cards, o, o, o, {}},
            {QStringLiteral("cornerWeak"), QStringLiteral("弱队角球"), cards, o, o, o, {}},
            {QStringLiteral("possStrong"), QStringLiteral("强队控球%"), tech, o, o, T, {}},
            {QStringLiteral("possDiff"), QStringLiteral("控球差(强-弱)"), tech, o, o, T, {}},
            {QStringLiteral("attTotal"), QStringLiteral("总进攻"), tech, o, o, T, {}},
            {QStringLiteral("dangTotal"), QStringLiteral("总危险进攻"), tech, o, o, T, {}},
            {QStringLiteral("dangDiff"), QStringLiteral("危攻差(强-弱)"), tech, o, o, T, {}},
            {QStringLiteral("shotTotal"), QStringLiteral("总射门"), tech, o, o, T, {}},
            {QStringLiteral("shotDiff"), QStringLiteral("射门差(强-弱)"), tech, o, o, T, {}},
            {QStringLiteral("onTotal"), QStringLiteral("总射正"), tech, o, o, T, {}},
            {QStringLiteral("onDiff"), QStringLiteral("射正差(强-弱)"), tech, o, o, T, {}},
            {QStringLiteral("offTotal"), QStringLiteral("总射偏"), tech, o, o, T, {}},
            {QStringLiteral("possWeak"), QStringLiteral("弱队控球%"), tech, o, o, T, {}},
            {QStringLiteral("attStrong"), QStringLiteral("强队进攻"), tech, o, o, T, {}},
            {QStringLiteral("attWeak"), QStringLiteral("弱队进攻"), tech, o, o, T, {}},
            {QStringLiteral("dangStrong"), QStringLiteral("强队危险进攻"), tech, o, o, T, {}},
            {QStringLiteral("dangWeak"), QStringLiteral("弱队危险进攻"), tech, o, o, T, {}},
            {QStringLiteral("shotStrong"), QStringLiteral("强队射门"), tech, o, o, T, {}},
            {QStringLiteral("shotWeak"), QStringLiteral("弱队射门"), tech, o, o, T, {}},
            {QStringLiteral("onStrong"), QStringLiteral("强队射正"), tech, o, o, T, {}},
            {QStringLiteral("onWeak"), QStringLiteral("弱队射正"), tech, o, o, T, {}},
            {QStringLiteral("offStrong"), QStringLiteral("强队射偏"), tech, o, o, T, {}},
            {QStringLiteral("offWeak"), QStringLiteral("弱队射偏"), tech, o, o, T, {}},
        };
        // Ties the table to the MetricCount constant, so adding or removing a row means changing
        // both. The check runs only in builds with assertions enabled.
        Q_ASSERT(out.entries.size() == MetricCount);
        // Keys must be unique: for a repeated key the later insert would replace the earlier
        // position, and the first row could no longer be found by key.
        for (int i = 0; i < out.entries.size(); ++i)
            out.index.insert(out.entries.at(i).key, i);
        return out;
    }();
    return c;
}

// The keys that metricConflict rejects for plans in "pre" mode. The set is kept by hand and is not
// derived from the group or the flags of the table, so a new indicator that has no value before
// kick-off must be entered here as well. A misspelt key would go unnoticed, since nothing compares
// the set with the table.
const QSet<QString>& preMatchMissing()
{
    static const QSet<QString> keys = {
        QStringLiteral("preAh"),        QStringLiteral("preOu"),       QStringLiteral("lineDiff"),
        QStringLiteral("liveAh"),       QStringLiteral("liveOu"),      QStringLiteral("minute"),
        QStringLiteral("goalsTotal"),   QStringLiteral("goalsStrong"), QStringLiteral("goalsWeak"),
        QStringLiteral("goalDiff"),     QStringLiteral("goalsSame"),   QStringLiteral("htTotal"),
        QStringLiteral("htStrong"),     QStringLiteral("htWeak"),      QStringLiteral("redStrong"),
        QStringLiteral("redWeak"),      QStringLiteral("yellowTotal"), QStringLiteral("yellowStrong"),
        QStringLiteral("yellowWeak"),   QStringLiteral("cornerTotal"), QStringLiteral("cornerStrong"),
        QStringLiteral("cornerWeak"),   QStringLiteral("lineGap"),
    };
    return keys;
}

} // namespace

// Returns the shared list itself, not a copy, in table order; an index from metricIndex can be
// used on it directly.
const QList<MetricInfo>& metricCatalogue()
{
    return catalogue().entries;
}

// An unknown key gives -1. Since 0 is the valid index of price, callers have to test for a
// negative result and not for zero. The comparison is exact, so "minute" is found and "Minute" is
// not.
int metricIndex(const QString& key)
{
    return catalogue().index.value(key, -1);
}

// Null for an unknown key, otherwise a pointer into the shared table, which the caller must not
// delete. It needs no refreshing, because the list does not grow or move once built.
const MetricInfo* metricByKey(const QString& key)
{
    const int i = metricIndex(key);
    return i < 0 ? nullptr : &catalogue().entries.at(i);
}

QString metricLabel(const QString& key)
{
    const MetricInfo* m = metricByKey(key);
    // An unknown key is shown as it stands, so a plan that names an indicator outside the table
    // still gives a readable text.
    return m ? m->label : key;
}

// Supplies the flag that Condition::matches takes as its directional argument. The rows with this
// flag are changes of a line, where up and down can be chosen separately. An unknown key counts as
// not directional, so the dir of its condition has no effect.
bool isDirectionalMetric(const QString& key)
{
    const MetricInfo* m = metricByKey(key);
    return m && m->directional;
}

// Returns the reason why an indicator cannot be used, or an empty string when no rule objects. The
// rules run in order and the first hit wins: lineGap on a handicap market in "pre" mode reports
// the missing pre-match data, not the wrong market. A key that is not in the table matches no rule
// and so gives no reason.
QString metricConflict(const QString& key, const QString& market, const QString& mode)
{
    // Only the exact text "pre" triggers this rule; with another mode, an empty one included, just
    // the market rules below apply.
    if (mode == QLatin1String("pre") && preMatchMissing().contains(key))
        return QStringLiteral("未开场没有这项数据");
    // The market is judged by its text: the prefix "ou" marks totals and the suffix "_ht" the
    // first half. A market "ou_ht" therefore passes this rule for lineGap but is refused by the
    // next one for lineDiff.
    if (key == QLatin1String("lineGap") && !market.startsWith(QLatin1String("ou")))
        return QStringLiteral("只适用于大小球盘");
    if (key == QLatin1String("lineDiff") && market.endsWith(QLatin1String("_ht")))
        return QStringLiteral("半场盘没有对应的临场盘口");
    // These three hold the final first-half score, which does not exist yet while a first-half
    // market can still be bet on.
    if ((key == QLatin1String("htTotal") || key == QLatin1String("htStrong") || key == QLatin1String("htWeak"))
        && market.endsWith(QLatin1String("_ht")))
        return QStringLiteral("半场盘出单时上半场还没结束");
    return {};
}

// Lists the conflicts of a plan, not its conditions: each line is an indicator's label followed by
// the reason from metricConflict. An empty list means that no enabled condition is in conflict.
// The lines come in the iteration order of plan.cond, which need not be the order of the table.
QStringList describeCondition(const Plan& plan)
{
    QStringList out;
    for (auto it = plan.cond.cbegin(); it != plan.cond.cend(); ++it) {
        // A condition that is switched off lets any value pass in Condition::matches, so a
        // conflict there would have no effect on the plan.
        if (!it.value().on)
            continue;
        const QString why = metricConflict(it.key(), plan.market, plan.mode);
        const MetricInfo* m = metricByKey(it.key());
        // Both parts are needed for a line: the reason from the rules and the label from the
        // table. A key without a row is skipped here, unlike in metricLabel, which falls back to
        // the key.
        if (!why.isEmpty() && m)
            out << m->label + QStringLiteral("：") + why;
    }
    return out;
}

} // namespace lumo::plan
