/*
 * Shortens Chinese league names by a fixed table first and by rules second. The rules cut out the
 * women and age marks, split off a known country prefix, reduce the remainder to a one-character
 * level where they can, and then put the marks back behind the result. The tables are built once
 * on first use and only read afterwards, so threads share them without a lock; the cached entry
 * point guards its own hash with a mutex.
 */
#include "market/leaguenames.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QRegularExpressionMatch>

#include <algorithm>
#include <utility>

namespace lumo {

namespace {

using NamePair = std::pair<QString, QString>;

// Cup and league names whose short form no rule would find.
const QHash<QString, QString>& exactNames()
{
    // A hit here is returned as it stands, without the marks, the level or the length cut that the
    // rules apply.
    static const QHash<QString, QString> names = {
        {QStringLiteral("欧洲冠军联赛"), QStringLiteral("欧冠")},
        {QStringLiteral("欧洲联赛"), QStringLiteral("欧联")},
        {QStringLiteral("欧罗巴联赛"), QStringLiteral("欧联")},
        {QStringLiteral("欧洲协会联赛"), QStringLiteral("欧协联")},
        {QStringLiteral("欧洲会议联赛"), QStringLiteral("欧协联")},
        {QStringLiteral("欧会杯"), QStringLiteral("欧协联")},
        {QStringLiteral("美国职业大联盟"), QStringLiteral("美职联")},
        {QStringLiteral("美国职业联赛"), QStringLiteral("美职联")},
        {QStringLiteral("美职联"), QStringLiteral("美职联")},
        {QStringLiteral("国际友谊赛"), QStringLiteral("友谊")},
        {QStringLiteral("国际友谊"), QStringLiteral("友谊")},
        {QStringLiteral("俱乐部友谊"), QStringLiteral("友谊")},
        {QStringLiteral("俱乐部友谊赛"), QStringLiteral("友谊")},
        {QStringLiteral("世界杯"), QStringLiteral("世界杯")},
        {QStringLiteral("亚洲冠军联赛"), QStringLiteral("亚冠")},
        {QStringLiteral("亚冠精英联赛"), QStringLiteral("亚冠")},
        {QStringLiteral("南美解放者杯"), QStringLiteral("解放者")},
        {QStringLiteral("南美杯"), QStringLiteral("南美杯")},
        {QStringLiteral("中北美冠军联赛"), QStringLiteral("中北冠")},
        {QStringLiteral("澳大利亚超级联赛"), QStringLiteral("澳超")},
        {QStringLiteral("澳大利亚甲级联赛"), QStringLiteral("澳超")},
        {QStringLiteral("中国超级联赛"), QStringLiteral("中超")},
        {QStringLiteral("日本职业联赛"), QStringLiteral("日职")},
        {QStringLiteral("日本J1联赛"), QStringLiteral("日职")},
        {QStringLiteral("日本J2联赛"), QStringLiteral("日乙")},
        {QStringLiteral("韩国K联赛"), QStringLiteral("韩K")},
        {QStringLiteral("沙特职业联赛"), QStringLiteral("沙特超")},
        {QStringLiteral("沙特超级联赛"), QStringLiteral("沙特超")},
        {QStringLiteral("阿联酋职业联赛"), QStringLiteral("阿联酋超")},
    };
    return names;
}

// Country prefixes, longest first so that "北爱尔兰" wins over "爱尔兰" and
// "印度尼西亚" over "印度"; equal lengths keep the table order.
const QList<NamePair>& countries()
{
    static const QList<NamePair> list = [] {
        QList<NamePair> l = {
            {QStringLiteral("英格兰"), QStringLiteral("英")},
            {QStringLiteral("英国"), QStringLiteral("英")},
            {QStringLiteral("苏格兰"), QStringLiteral("苏格")},
            {QStringLiteral("威尔士"), QStringLiteral("威尔")},
            {QStringLiteral("北爱尔兰"), QStringLiteral("北爱")},
            {QStringLiteral("爱尔兰"), QStringLiteral("爱尔")},
            {QStringLiteral("西班牙"), QStringLiteral("西")},
            {QStringLiteral("意大利"), QStringLiteral("意")},
            {QStringLiteral("德国"), QStringLiteral("德")},
            {QStringLiteral("法国"), QStringLiteral("法")},
            {QStringLiteral("荷兰"), QStringLiteral("荷")},
            {QStringLiteral("葡萄牙"), QStringLiteral("葡")},
            {QStringLiteral("比利时"), QStringLiteral("比")},
            {QStringLiteral("瑞士"), QStringLiteral("瑞士")},
            {QStringLiteral("奥地利"), QStringLiteral("奥地利")},
            {QStringLiteral("希腊"), QStringLiteral("希腊")},
            {QStringLiteral("土耳其"), QStringLiteral("土")},
            {QStringLiteral("俄罗斯"), QStringLiteral("俄")},
            {QStringLiteral("乌克兰"), QStringLiteral("乌克兰")},
            {QStringLiteral("波兰"), QStringLiteral("波兰")},
            {QStringLiteral("捷克"), QStringLiteral("捷克")},
            {QStringLiteral("斯洛伐克"), QStringLiteral("斯伐")},
            {QStringLiteral("匈牙利"), QStringLiteral("匈")},
            {QStringLiteral("罗马尼亚"), QStringLiteral("罗马尼亚")},
            {QStringLiteral("保加利亚"), QStringLiteral("保")},
            {QStringLiteral("塞尔维亚"), QStringLiteral("塞尔")},
            {QStringLiteral("克罗地亚"), QStringLiteral("克")},
            {QStringLiteral("丹麦"), QStringLiteral("丹麦")},
            {QStringLiteral("瑞典"), QStringLiteral("瑞典")},
            {QStringLiteral("挪威"), QStringLiteral("挪威")},
            {QStringLiteral("芬兰"), QStringLiteral("芬兰")},
            {QStringLiteral("冰岛"), QStringLiteral("冰岛")},
            {QStringLiteral("日本"), QStringLiteral("日")},
            {QStringLiteral("韩国"), QStringLiteral("韩")},
            {QStringLiteral("中国"), QStringLiteral("中")},
            {QStringLiteral("澳大利亚"), QStringLiteral("澳")},
            {QStringLiteral("美国"), QStringLiteral("美")},
            {QStringLiteral("加拿大"), QStringLiteral("加")},
            {QStringLiteral("墨西哥"), QStringLiteral("墨")},
            {QStringLiteral("巴西"), QStringLiteral("巴西")},
            {QStringLiteral("阿根廷"), QStringLiteral("阿根廷")},
            {QStringLiteral("智利"), QStringLiteral("智利")},
            {QStringLiteral("哥伦比亚"), QStringLiteral("哥")},
            {QStringLiteral("乌拉圭"), QStringLiteral("乌拉圭")},
            {QStringLiteral("秘鲁"), QStringLiteral("秘鲁")},
            {QStringLiteral("巴拉圭"), QStringLiteral("巴拉圭")},
            {QStringLiteral("厄瓜多尔"), QStringLiteral("厄瓜多尔")},
            {QStringLiteral("沙特"), QStringLiteral("沙特")},
            {QStringLiteral("阿联酋"), QStringLiteral("阿联酋")},
            {QStringLiteral("卡塔尔"), QStringLiteral("卡塔尔")},
            {QStringLiteral("伊朗"), QStringLiteral("伊朗")},
            {QStringLiteral("埃及"), QStringLiteral("埃及")},
            {QStringLiteral("南非"), QStringLiteral("南非")},
            {QStringLiteral("以色列"), QStringLiteral("以色列")},
            {QStringLiteral("印度"), QStringLiteral("印度")},
            {QStringLiteral("泰国"), QStringLiteral("泰国")},
            {QStringLiteral("越南"), QStringLiteral("越南")},
            {QStringLiteral("印尼"), QStringLiteral("印尼")},
            {QStringLiteral("马来西亚"), QStringLiteral("马来")},
            {QStringLiteral("新加坡"), QStringLiteral("新加坡")},
            {QStringLiteral("白俄罗斯"), QStringLiteral("白俄")},
            {QStringLiteral("爱沙尼亚"), QStringLiteral("爱沙")},
            {QStringLiteral("拉脱维亚"), QStringLiteral("拉脱")},
            {QStringLiteral("立陶宛"), QStringLiteral("立陶")},
            {QStringLiteral("斯洛文尼亚"), QStringLiteral("斯洛文")},
            {QStringLiteral("塞浦路斯"), QStringLiteral("塞浦")},
            {QStringLiteral("卢森堡"), QStringLiteral("卢森堡")},
            {QStringLiteral("阿尔巴尼亚"), QStringLiteral("阿尔巴")},
            {QStringLiteral("格鲁吉亚"), QStringLiteral("格鲁")},
            {QStringLiteral("亚美尼亚"), QStringLiteral("亚美")},
            {QStringLiteral("哈萨克斯坦"), QStringLiteral("哈萨")},
            {QStringLiteral("危地马拉"), QStringLiteral("危地")},
            {QStringLiteral("哥斯达黎加"), QStringLiteral("哥斯")},
            {QStringLiteral("洪都拉斯"), QStringLiteral("洪都")},
            {QStringLiteral("巴拿马"), QStringLiteral("巴拿马")},
            {QStringLiteral("玻利维亚"), QStringLiteral("玻利维亚")},
            {QStringLiteral("委内瑞拉"), QStringLiteral("委内")},
            {QStringLiteral("乌兹别克斯坦"), QStringLiteral("乌兹")},
            {QStringLiteral("印度尼西亚"), QStringLiteral("印尼")},
        };
        // Without this order 印度尼西亚超级联赛 would match 印度 and become 印度超; with it the five-character
        // prefix is tried first and the result is 印尼超.
        std::stable_sort(l.begin(), l.end(), [](const NamePair& a, const NamePair& b) {
            return a.first.size() > b.first.size();
        });
        return l;
    }();
    return list;
}

// Each thread keeps its own compiled patterns: the cached names are built on
// pool workers as well as on the GUI thread.
const QRegularExpression& ageGroupPattern()
{
    // Only the digits are captured, so "u19", "U 19" and "U19" all end as the same tag.
    thread_local const QRegularExpression re(QStringLiteral("U\\s?(\\d{2})"),
                                             QRegularExpression::CaseInsensitiveOption);
    return re;
}

// Used where a country is known but no level was found. 巴西锦标赛 leaves nothing after the removal,
// and the name becomes just 巴西.
const QRegularExpression& leagueWordsPattern()
{
    thread_local const QRegularExpression re(QStringLiteral("联赛|联盟|锦标赛"));
    return re;
}

// Used for cups, where 锦标赛 is left in the title.
const QRegularExpression& leagueWordsNoTitlePattern()
{
    thread_local const QRegularExpression re(QStringLiteral("联赛|联盟"));
    return re;
}

// Reduces the text after the country to one level character, or to an empty string when nothing
// fits. The tests run from the most specific to the most general and the first hit wins, so their
// order is part of the result.
QString levelOf(const QString& rest)
{
    // 职业联赛 counts as a top division and has to be tested here, because the plain 联赛 test at the
    // end would accept it too and give 联.
    if (rest.contains(u"超级") || rest.startsWith(u'超') || rest.contains(u"超联") || rest.contains(u"职业联赛")
        || rest.contains(u"顶级"))
        return QStringLiteral("超");
    if (rest.contains(u"冠军联赛") || rest.contains(u'冠'))
        return QStringLiteral("冠");
    // The first division character in the text wins. It is looked for before 联赛, so 德国乙级联赛 becomes
    // 德乙 and not 德联.
    for (const QChar c : rest) {
        if (c == u'甲' || c == u'乙' || c == u'丙' || c == u'丁' || c == u'戊')
            return QString(c);
    }
    if (rest.contains(u'杯'))
        return QStringLiteral("杯");
    // Reached only by leagues that name no division, such as 法国联赛, which becomes 法联.
    if (rest.contains(u"联赛") || rest.contains(u"联盟"))
        return QStringLiteral("联");
    return {};
}

} // namespace

// For 英格兰女子超级联赛 the women mark is cut out, 英格兰 gives 英, the remaining 超级联赛 gives 超, and the mark
// returns at the end: 英超女.
QString leagueShortName(const QString& name)
{
    // The table keys carry no outer blanks, so the name is trimmed before the lookup. The full
    // name is looked up once; it is not tried again after the marks are cut out.
    QString s = name.trimmed();
    const auto exact = exactNames().constFind(s);
    if (exact != exactNames().constEnd())
        return *exact;

    // A lone 女 counts only at the end of the name. The mark has to go before the country and level
    // are read, since it may stand between them or at the very front.
    const bool women = s.contains(u"女子") || s.endsWith(u'女') || s.contains(u"女足");
    if (women) {
        s.remove(QStringLiteral("女子"));
        s.remove(QStringLiteral("女足"));
        if (s.endsWith(u'女'))
            s.chop(1);
    }

    // The tag is cut out wherever it stands, so 法国U19联赛 is read as 法国联赛 and gives 法联, with U19
    // added below.
    QString age;
    const QRegularExpressionMatch ageMatch = ageGroupPattern().match(s);
    if (ageMatch.hasMatch()) {
        age = QLatin1Char('U') + ageMatch.captured(1);
        s.remove(ageMatch.capturedStart(0), ageMatch.capturedLength(0));
    }

    QString country;
    QString rest = s;
    // The list is sorted longest first, so the first hit is the most specific one. With no hit the
    // country stays empty and the rest is the whole name.
    for (const NamePair& c : countries()) {
        if (s.startsWith(c.first)) {
            country = c.second;
            rest = s.mid(c.first.size());
            break;
        }
    }

    const QString level = levelOf(rest);
    QString out;
    // Without a country the level is not used; the name keeps its own words and loses one generic
    // ending, so 亚洲锦标赛 becomes 亚洲.
    if (country.isEmpty()) {
        QString t = s;
        for (const char16_t* ending : {u"联赛", u"联盟", u"锦标赛"}) {
            const QStringView e(ending);
            if (t.endsWith(e)) {
                t.chop(e.size());
                break;
            }
        }
        // A name that consists of nothing but the ending is kept whole instead of becoming empty.
        out = t.isEmpty() ? s : t;
    } else if (level.isEmpty()) {
        QString t = rest;
        t.remove(leagueWordsPattern());
        out = country + (t.size() > 2 ? t.left(2) : t);
    } else if (level == u"杯") {
        // A cup title of up to three characters is kept, so 英格兰足总杯 becomes 英足总杯. 英格兰联赛杯 loses 联赛
        // and becomes 英杯, and a longer title shrinks to 杯.
        QString t = rest;
        t.remove(leagueWordsNoTitlePattern());
        out = country + (t.size() > 3 ? QStringLiteral("杯") : t);
    } else {
        // A super cup has the level 超 because that test comes before the one for 杯. The cup
        // character is added here to tell it from the league: 德国超级杯 becomes 德超杯, not 德超.
        out = country + level;
        if (rest.contains(u'杯'))
            out += u'杯';
    }

    out += age;
    if (women)
        out += u'女';
    // The larger limit makes room for the three characters of an age tag beside four others. The
    // cut comes after the marks are added, so they count toward the limit.
    out.truncate(age.isEmpty() ? 4 : 7);
    // The result is empty only when the name is empty or blank, and then the name goes back as
    // given.
    return out.isEmpty() ? name : out;
}

// The key is the untrimmed name, so spellings that differ only in outer blanks take separate
// entries. Entries are not removed, so the hash grows with the number of distinct names.
QString leagueShortNameCached(const QString& name)
{
    static QMutex mutex;
    static QHash<QString, QString> cache;
    {
        const QMutexLocker lock(&mutex);
        // The text is copied into the return value while the lock is still held, so a later insert
        // by another thread cannot disturb it.
        const auto it = cache.constFind(name);
        if (it != cache.constEnd())
            return *it;
    }
    // Computed outside the lock; threads racing on a new name compute the
    // same text, and the first one stored stays.
    const QString shortName = leagueShortName(name);
    const QMutexLocker lock(&mutex);
    // Looked up again because another thread may have stored the name while no lock was held.
    auto it = cache.constFind(name);
    if (it == cache.constEnd())
        it = cache.insert(name, shortName);
    return *it;
}

} // namespace lumo
