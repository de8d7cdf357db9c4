/*
 * Feeds small hand-built markets to SimEngine and checks which quotes become bets, and what is
 * written down for each bet. A test fills a Scene from JSON strings, builds a plan from a patch
 * over a common base, then calls scanPlan for one plan or a scan pass for the engine's whole plan
 * list. The engine reads the scene's store and adds to its own bets, price tracks and pre-match
 * lines, which the tests then inspect. Time comes from the scene's clock, so a test that needs a
 * later moment adds milliseconds to it or passes a later time. A pass has three steps, begin, run
 * and finish, and the later tests change the engine or the store between them.
 */
#include "sim/metriccatalogue.h"
#include "sim/simengine.h"
#include "support/storefixture.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <thread>

using namespace lumo;
using namespace lumo::sim;
using lumo::test::addQuote;

namespace {

// Scene::add falls back to this book, and it has to be the one a plan takes by default as well:
// planFrom sets no book, yet the baseline row of gates expects a bet.
const QString crown = QStringLiteral("皇冠");
// Default match id. The league word rows rely on its text: the word "Rovers" hits this id, while
// "rovers" does not.
const QString M = QStringLiteral("03-04 Alder v Rovers");

// The text carries no offset, so Qt reads it as local time and the result depends on the zone the
// process runs in.
qint64 localMs(const char* text)
{
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate).toMSecsSinceEpoch();
}

// Tuesday 2025-03-04 14:00 in the tests' zone (Asia/Shanghai); the day of
// the ranges runs from 12:00 to 12:00 there.
const qint64 baseNow = localMs("2025-03-04T14:00:00");

// Malformed JSON gives an empty object without an error, so a typo in a test string shows up as a
// match or plan made of defaults.
QJsonObject parse(const QByteArray& json)
{
    return QJsonDocument::fromJson(json).object();
}

// A small market for one plan: matches described by JSON.
struct Scene
{
    // Declared before the engine, which holds a pointer to it: members are built in this order and
    // destroyed in reverse, so the store outlives the engine.
    MarketStore store;
    SimEngine engine{&store, QString()};
    // Milliseconds. Relative values given to add() are worked out from it at the time of the call;
    // moving it later does not shift matches already added.
    qint64 now = baseNow;

    Scene()
    {
        // The lambda reads the member at each call, so advancing it moves the engine's clock too.
        // It captures this, and the engine points at the store, so a Scene must stay where it was
        // built.
        engine.wallClock = [this] { return now; };
    }

    // Keys: "id", "book", "mk", "line", "prices", "league" (absent: no
    // meta), "kick" (seconds from now) or "kickAt" (local time), "live"
    // (numbers), "minute", "lottery", "susp" (suspension key), "goalAgo" (ms).
    void add(const QJsonObject& d)
    {
        // The default is used when the key is absent or not a string. Two calls with the same id
        // and another market or book describe one match with several quotes.
        const QString id = d.value("id").toString(M);
        const QString book = d.value("book").toString(crown);
        const QString mk = d.value("mk").toString(QStringLiteral("ah"));
        QList<double> prices = {1.9, 1.95};
        // A given list replaces both default prices, which lets a row offer a single price.
        if (d.contains("prices")) {
            prices.clear();
            for (const QJsonValue& p : d.value("prices").toArray())
                prices << p.toDouble();
        }
        addQuote(store, id, mk, book, d.value("line").toDouble(-0.5), prices);
        // Kick-off is kept in seconds while the clock is in milliseconds, hence the divisions.
        // "kickAt" wins when both keys are present.
        qint64 kick = 0;
        if (d.contains("kickAt"))
            kick = localMs(d.value("kickAt").toString().toLatin1().constData()) / 1000;
        else if (d.contains("kick"))
            kick = now / 1000 + d.value("kick").toInteger();
        // The test is on the computed time, not on the offset: "kick":0 means a kick-off right now
        // and still writes meta. With neither key nor a league the match has no meta at all, a
        // case several rows need.
        if (d.contains("league") || kick != 0)
            store.meta.insert(id, MatchMeta{kick, d.value("league").toString()});
        // The numbers are home goals, away goals and period: [2,1,3] comes back from betRecord as
        // 2 and 1. Any length is accepted, so a row can leave the period out.
        if (d.contains("live")) {
            QList<double> numbers;
            for (const QJsonValue& v : d.value("live").toArray())
                numbers << v.toDouble();
            store.liveStates.insert(id, LiveState{d.value("minute").toDouble(30), numbers, now});
        }
        if (d.value("lottery").toBool())
            store.lotteryMatches.insert(id);
        // The key is either "match" or a book's name, and the stored value tells the two kinds
        // apart.
        if (d.contains("susp"))
            store.suspensions[id].insert(d.value("susp").toString(),
                                         d.value("susp") == QLatin1String("match") ? QStringLiteral("match")
                                                                                   : QStringLiteral("book"));
        // The time of the last goal belongs to the engine's live tracks, not to the store, so this
        // is the one key that writes to the engine.
        if (d.contains("goalAgo"))
            engine.liveTracks[id].lastGoalMs = now - d.value("goalAgo").toInteger();
    }

    // Starts from an enabled plan on the home side with the price condition off, then lays the
    // patch over it, so a test names just what matters to it.
    static plan::Plan planFrom(const QByteArray& patch)
    {
        QJsonObject o = parse(R"({"enabled":true,"side":"home","cond":{"price":{"on":false}}})");
        const QJsonObject p = parse(patch);
        // Replacement is by top-level key, not a deep merge. A patch that brings its own "cond"
        // drops the price entry of the base as well, and what it leaves out is up to fromJson.
        for (auto it = p.constBegin(); it != p.constEnd(); ++it)
            o.insert(it.key(), it.value());
        return plan::Plan::fromJson(o);
    }
};

} // namespace

// Qt Test runs each private slot as a test. A slot ending in _data is not a test of its own: it
// fills the rows, and the slot of the same name without the suffix runs once per row.
class TestPlanScan : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void sideMustFitMarket();
    void gates_data();
    void gates();
    void sidesAndPrices_data();
    void sidesAndPrices();
    void conditionsDecide();
    void betRecord();
    void perMatchLimit();
    void researchHits();
    void trialCounts();
    void passPlacesBetsInPlanOrder();
    void passKeepsRecordsWhileStale();
    void passAppliedLateKeepsLimit();
    void passInBackground();
    void preLineCapKeepsNewYear();
    void preLineCapFromFile();
};

// "strong" is a handicap side and has no meaning for an over/under quote, so the plan places
// nothing. The second scan uses the same quote with "over" and bets, which shows that the side
// alone caused the refusal.
void TestPlanScan::sideMustFitMarket()
{
    Scene s;
    s.add(parse(R"({"mk":"ou","line":2.5,"live":[0,0,1]})"));
    QVERIFY(!s.engine.scanPlan(Scene::planFrom(R"({"market":"ou","side":"strong"})"), s.now));
    QVERIFY(s.engine.bets.isEmpty());
    QVERIFY(s.engine.scanPlan(Scene::planFrom(R"({"market":"ou","side":"over"})"), s.now));
}

// Each row is a plan patch, a match and whether a bet is expected. Many rows change one thing
// against the baseline, and limits are tested from both sides, so a row that flips points at one
// gate.
void TestPlanScan::gates_data()
{
    QTest::addColumn<QByteArray>("plan");
    QTest::addColumn<QByteArray>("match");
    QTest::addColumn<bool>("bet");

    // Fields without the outer braces, so that a row can append more of them; m() closes the
    // object.
    const QByteArray live(R"("live":[0,0,1],"kick":-1800,"league":"英超")");
    // Naming the return type makes the lambda hand back a finished QByteArray even where Qt's +
    // builds a lazy expression that refers to temporaries.
    const auto m = [](const QByteArray& fields) -> QByteArray { return "{" + fields + "}"; };
    QTest::newRow("baseline") << QByteArray("{}") << m(live) << true;
    QTest::newRow("other book") << QByteArray("{}") << m(live + R"(,"book":"澳门")") << false;
    QTest::newRow("other market") << QByteArray("{}") << m(live + R"(,"mk":"ah_ht")") << false;
    QTest::newRow("one price") << QByteArray("{}") << m(live + R"(,"prices":[1.9])") << false;
    // A suspension blocks the bet when it covers the whole match or the plan's own book. One for
    // another book has no effect.
    QTest::newRow("suspended match") << QByteArray("{}") << m(live + R"(,"susp":"match")") << false;
    QTest::newRow("suspended for the book") << QByteArray("{}") << m(live + R"(,"susp":"皇冠")") << false;
    QTest::newRow("suspended for another book") << QByteArray("{}") << m(live + R"(,"susp":"澳门")") << true;

    QTest::newRow("live plan, match not started") << QByteArray("{}") << m(R"("kick":600)") << false;
    QTest::newRow("pre plan, match in play") << QByteArray(R"({"mode":"pre"})") << m(live) << false;
    // A pre-match plan needs a kick-off strictly later than now: one second ahead passes, the same
    // second does not. Without meta there is no kick-off to compare, and the match is refused.
    QTest::newRow("pre, one second before kick-off") << QByteArray(R"({"mode":"pre"})") << m(R"("kick":1)") << true;
    QTest::newRow("pre, at kick-off") << QByteArray(R"({"mode":"pre"})") << m(R"("kick":0,"league":"x")") << false;
    QTest::newRow("pre, no meta") << QByteArray(R"({"mode":"pre"})") << m("") << false;

    QTest::newRow("jc, not listed") << QByteArray(R"({"range":"jc"})") << m(live) << false;
    QTest::newRow("jc, listed") << QByteArray(R"({"range":"jc"})") << m(live + R"(,"lottery":true)") << true;
    // Now is 14:00 on 4 March, so the current day runs from 12:00 on the 4th up to, but not
    // including, 12:00 on the 5th. 11:59 still counts as today, 12:00 already as early. A match in
    // play with no known kick-off counts as today.
    const QByteArray pre(R"({"mode":"pre","range":"today"})");
    QTest::newRow("today, before noon tomorrow") << pre << m(R"("kickAt":"2025-03-05T11:59:00")") << true;
    QTest::newRow("today, after noon tomorrow") << pre << m(R"("kickAt":"2025-03-05T12:00:00")") << false;
    QTest::newRow("today, no kick-off") << QByteArray(R"({"range":"today"})") << m(R"("live":[0,0,1])") << true;
    const QByteArray early(R"({"mode":"pre","range":"early"})");
    QTest::newRow("early, today") << early << m(R"("kickAt":"2025-03-05T11:59:00")") << false;
    QTest::newRow("early, tomorrow") << early << m(R"("kickAt":"2025-03-05T12:00:00")") << true;
    QTest::newRow("early, no kick-off") << QByteArray(R"({"range":"early"})") << m(R"("live":[0,0,1])") << false;

    // The words are split at full-width commas here; later rows use ASCII commas and semicolons
    // too. A plain word hits when it occurs in the league name or in the teams.
    const QByteArray include(R"({"leagueMode":"include","leagueWords":"英超，西甲"})");
    const QByteArray exclude(R"({"leagueMode":"exclude","leagueWords":"英超，西甲"})");
    QTest::newRow("include, league hit") << include << m(live) << true;
    QTest::newRow("include, no hit") << include << m(R"("live":[0,0,1],"league":"德甲")") << false;
    QTest::newRow("include, team hit") << QByteArray(R"({"leagueMode":"include","leagueWords":"x; Rovers"})")
                                       << m(R"("live":[0,0,1],"league":"德甲")") << true;
    // A match without meta is filed under this league name, so a plan can include it by that word.
    QTest::newRow("include, no meta reads 其他") << QByteArray(R"({"leagueMode":"include","leagueWords":"其他"})")
                                                << m(R"("live":[0,0,1])") << true;
    QTest::newRow("exclude, hit") << exclude << m(live) << false;
    QTest::newRow("exclude, no hit") << exclude << m(R"("live":[0,0,1],"league":"德甲")") << true;
    // Separators and blanks leave no words, and an empty list does not filter, even in include
    // mode.
    QTest::newRow("words only separators") << QByteArray(R"({"leagueMode":"include","leagueWords":" ，, ;"})")
                                           << m(R"("live":[0,0,1],"league":"德甲")") << true;
    // A leading "=" asks for the exact league name. "=英超" therefore refuses "英超预备", which the
    // plain word would hit, and such a word is not compared with team names.
    const auto whole = [](const QByteArray& words) -> QByteArray {
        return QByteArray(R"({"leagueMode":"include","leagueWords":")") + words + "\"}";
    };
    QTest::newRow("whole name hit") << whole("=德甲, =英超") << m(live) << true;
    QTest::newRow("whole name, longer league") << whole("=英超") << m(R"("live":[0,0,1],"league":"英超预备")")
                                               << false;
    QTest::newRow("whole name never hits a team") << whole("=Rovers") << m(R"("live":[0,0,1],"league":"德甲")")
                                                  << false;
    // A blank inside a word does not split it. Split in two, "=Premier" would wrongly hit the
    // league of the next row.
    QTest::newRow("whole name with blanks") << whole("=Premier League")
                                            << m(R"("live":[0,0,1],"league":"Premier League")") << true;
    QTest::newRow("whole name, part of it") << whole("=Premier League")
                                            << m(R"("live":[0,0,1],"league":"Premier")") << false;
    QTest::newRow("case-sensitive words") << QByteArray(R"({"leagueMode":"include","leagueWords":"rovers"})")
                                          << m(R"("live":[0,0,1],"league":"德甲")") << false;

    // 5 March 2025 is a Wednesday, day 3 when Monday is 1.
    const QByteArray wednesday(R"("kickAt":"2025-03-05T23:30:00")");
    QTest::newRow("weekday in days") << QByteArray(R"({"mode":"pre","days":[3]})") << m(wednesday) << true;
    QTest::newRow("weekday not in days") << QByteArray(R"({"mode":"pre","days":[1,2,4,5,6,7]})") << m(wednesday)
                                         << false;
    // An empty day list admits no weekday, but the test applies only to a known kick-off: the next
    // row has none and passes.
    QTest::newRow("no days") << QByteArray(R"({"mode":"pre","days":[]})") << m(wednesday) << false;
    QTest::newRow("no days, no kick-off") << QByteArray(R"({"days":[]})") << m(R"("live":[0,0,1])") << true;
    // The start is later than the end, so the window wraps past midnight: 23:30 and 01:15 lie
    // inside, 12:00 outside, and the end minute belongs to it.
    const QByteArray night(R"({"mode":"pre","kickFrom":"22:00","kickTo":"02:00"})");
    QTest::newRow("window 23:30") << night << m(wednesday) << true;
    QTest::newRow("window 01:15") << night << m(R"("kickAt":"2025-03-06T01:15:00")") << true;
    QTest::newRow("window 02:00 inclusive") << night << m(R"("kickAt":"2025-03-06T02:00:00")") << true;
    QTest::newRow("window 12:00") << night << m(R"("kickAt":"2025-03-06T12:00:00")") << false;
    // "2am" is not a readable time. With one end missing the whole window is dropped, otherwise
    // 12:00 would fail against 22:00.
    QTest::newRow("window one end") << QByteArray(R"({"mode":"pre","kickFrom":"22:00","kickTo":"2am"})")
                                    << m(R"("kickAt":"2025-03-06T12:00:00")") << true;
    QTest::newRow("day window") << QByteArray(R"({"mode":"pre","kickFrom":"12:00","kickTo":"12:00"})")
                                << m(R"("kickAt":"2025-03-06T12:00:00")") << true;

    // Period 2 is the break: closed unless the plan sets includeHT, and closed to half-time
    // markets even then.
    QTest::newRow("break without includeHT") << QByteArray("{}") << m(R"("live":[0,0,2])") << false;
    QTest::newRow("break with includeHT") << QByteArray(R"({"includeHT":true})") << m(R"("live":[0,0,2])") << true;
    QTest::newRow("half market at the break")
        << QByteArray(R"({"includeHT":true,"market":"ah_ht"})") << m(R"("live":[0,0,2],"mk":"ah_ht")") << false;
    QTest::newRow("half market, first half") << QByteArray(R"({"market":"ah_ht"})")
                                             << m(R"("live":[0,0,1],"mk":"ah_ht")") << true;
    QTest::newRow("half market, second half") << QByteArray(R"({"market":"ah_ht"})")
                                              << m(R"("live":[0,0,3],"mk":"ah_ht","minute":50)") << false;
    // Without a third number there is no period, and the match does not count as in play. Of the
    // periods, 1 and 3 are open, and 2 as described above.
    QTest::newRow("two live numbers") << QByteArray("{}") << m(R"("live":[0,0])") << false;
    QTest::newRow("period 0") << QByteArray("{}") << m(R"("live":[0,0,0])") << false;
    QTest::newRow("period 4") << QByteArray("{}") << m(R"("live":[0,0,4])") << false;
    QTest::newRow("period -1, finished") << QByteArray("{}") << m(R"("live":[0,0,-1])") << false;
    // The latest minute is inclusive and compared unrounded: 85.0 passes, 85.1 does not. For
    // half-time markets the limit is 40.
    QTest::newRow("85.0 minutes") << QByteArray("{}") << m(R"("live":[0,0,3],"minute":85)") << true;
    QTest::newRow("85.1 minutes") << QByteArray("{}") << m(R"("live":[0,0,3],"minute":85.1)") << false;
    QTest::newRow("half market 40.0") << QByteArray(R"({"market":"ah_ht"})")
                                      << m(R"("live":[0,0,1],"mk":"ah_ht","minute":40)") << true;
    QTest::newRow("half market 40.1") << QByteArray(R"({"market":"ah_ht"})")
                                      << m(R"("live":[0,0,1],"mk":"ah_ht","minute":40.1)") << false;
    // Betting pauses for 120000 ms after a goal, and the pause is over at exactly that age.
    QTest::newRow("goal 119999 ms ago") << QByteArray("{}") << m(live + R"(,"goalAgo":119999)") << false;
    QTest::newRow("goal 120000 ms ago") << QByteArray("{}") << m(live + R"(,"goalAgo":120000)") << true;

    // A line of 0 favours neither team, so a plan on the strong side has nothing to back, while a
    // plan on a named side is unaffected.
    QTest::newRow("strong side unknown, strong plan") << QByteArray(R"({"side":"strong"})")
                                                      << m(live + R"(,"line":0)") << false;
    QTest::newRow("strong side unknown, home plan") << QByteArray("{}") << m(live + R"(,"line":0)") << true;
}

// A new Scene per row keeps bets of earlier rows from using up the match limit. The return value
// and the number of bets must agree.
void TestPlanScan::gates()
{
    QFETCH(QByteArray, plan);
    QFETCH(QByteArray, match);
    QFETCH(bool, bet);
    Scene s;
    s.add(parse(match));
    QCOMPARE(s.engine.scanPlan(Scene::planFrom(plan), s.now), bet);
    QCOMPARE(s.engine.bets.size(), bet ? 1 : 0);
}

// A negative line makes home the strong side, a positive one away. The first price, 1.80, belongs
// to home or over, the second, 2.05, to away or under. Reverse swaps the side after it has been
// worked out: strong at -0.5 is home, reversed it is away at 2.05.
void TestPlanScan::sidesAndPrices_data()
{
    QTest::addColumn<QByteArray>("plan");
    QTest::addColumn<double>("line");
    QTest::addColumn<QString>("pick");
    QTest::addColumn<double>("price");
    QTest::newRow("strong home") << QByteArray(R"({"side":"strong"})") << -0.5 << "home" << 1.80;
    QTest::newRow("strong away") << QByteArray(R"({"side":"strong"})") << 0.5 << "away" << 2.05;
    QTest::newRow("reversed strong backs weak") << QByteArray(R"({"side":"strong","reverse":true})") << -0.5 << "away"
                                                << 2.05;
    QTest::newRow("weak") << QByteArray(R"({"side":"weak"})") << -0.25 << "away" << 2.05;
    QTest::newRow("away") << QByteArray(R"({"side":"away"})") << -0.5 << "away" << 2.05;
    QTest::newRow("reversed home") << QByteArray(R"({"side":"home","reverse":true})") << -0.5 << "away" << 2.05;
    QTest::newRow("over") << QByteArray(R"({"market":"ou","side":"over"})") << 2.5 << "over" << 1.80;
    QTest::newRow("reversed over backs under") << QByteArray(R"({"market":"ou","side":"over","reverse":true})")
                                               << 2.5 << "under" << 2.05;
}

void TestPlanScan::sidesAndPrices()
{
    QFETCH(QByteArray, plan);
    QFETCH(double, line);
    QFETCH(QString, pick);
    QFETCH(double, price);
    Scene s;
    const plan::Plan p = Scene::planFrom(plan);
    // The market is taken from the parsed plan, so rows that name none get a quote in the plan's
    // default market.
    s.add(parse(QStringLiteral(R"({"live":[1,0,1],"mk":"%1","line":%2,"prices":[1.80,2.05]})")
                    .arg(p.market)
                    .arg(line)
                    .toUtf8()));
    QVERIFY(s.engine.scanPlan(p, s.now));
    const BetRecord& b = s.engine.bets.first();
    QCOMPARE(b.sk, pick);
    QCOMPARE(b.price, price);
    // The outer parentheses are needed: the preprocessor would otherwise split the macro's
    // arguments at the commas inside the braces.
    QCOMPARE(b.sl, (QHash<QString, QString>{{"home", "主队"}, {"away", "客队"}, {"over", "大球"}, {"under", "小球"}}
                        .value(pick)));
    // The price indicator is the price without the returned stake: 1.80 is stored as 0.80. Limits
    // of a price condition are on that scale.
    QCOMPARE(b.snap.value("ind").toObject().value("price").toDouble(), price - 1);
    QCOMPARE(b.snap.value("reverse").toBool(), p.reverse);
}

void TestPlanScan::conditionsDecide()
{
    Scene s;
    s.add(parse(R"({"live":[0,0,1],"minute":30,"prices":[1.9,1.95]})"));
    s.add(parse(R"({"id":"03-04 Brook v City","live":[0,0,3],"minute":70,"prices":[1.9,1.95]})"));
    // Both matches pass the price range, with 1.9 giving 0.9. The minute decides: 30 is within the
    // maximum of 45, 70 is not.
    plan::Plan p = Scene::planFrom(R"({"cond":{"minute":{"on":true,"max":45},"price":{"on":true,"min":0.75,"max":8}}})");
    QVERIFY(s.engine.scanPlan(p, s.now));
    QCOMPARE(s.engine.bets.size(), 1);
    QCOMPARE(s.engine.bets.first().m, M);

    // A condition on an indicator without a value fails; one that is off does not.
    p.cond[QStringLiteral("openAh")].on = true;
    // A fresh plan id gives the plan its own match limit; otherwise the bet placed above would be
    // enough to refuse the scan.
    p.id = QStringLiteral("B");
    QVERIFY(!s.engine.scanPlan(p, s.now));
    p.cond[QStringLiteral("openAh")].on = false;
    // A key that names no indicator has no value either, so switching it on makes the condition
    // fail rather than being ignored.
    p.cond[QStringLiteral("noSuchKey")].on = true;
    QVERIFY(!s.engine.scanPlan(p, s.now));
}

// Checks every part of the record against one match with known values, then the parts that are
// empty when the strong side or the kick-off is unknown.
void TestPlanScan::betRecord()
{
    Scene s;
    // The third book has no quote for the match, and the snapshot's list of books below leaves it
    // out.
    s.store.rowBooks = {crown, QStringLiteral("澳门"), QStringLiteral("沙巴")};
    s.add(parse(R"({"live":[2,1,3],"minute":63.6,"kickAt":"2025-03-04T13:00:00","league":"英超","line":-0.75,
                   "prices":[1.9,1.95]})"));
    addQuote(s.store, M, QStringLiteral("ah"), QStringLiteral("澳门"), -0.5, {1.8, 2.0, 7});
    s.engine.bets.append(BetRecord()); // one bet already held
    plan::Plan p = Scene::planFrom(R"({"id":"K","side":"strong","stake":250})");
    QVERIFY(s.engine.scanPlan(p, s.now));
    const BetRecord& b = s.engine.bets.last();
    // An id is the time in milliseconds times 1000 plus the number of bets already held, here the
    // one appended above.
    QCOMPARE(b.id, s.now * 1000 + 1);
    QCOMPARE(b.plan, QStringLiteral("K"));
    QCOMPARE(b.m, M);
    QCOMPARE(b.league, QStringLiteral("英超"));
    QCOMPARE(b.mk, QStringLiteral("ah"));
    QCOMPARE(b.book, crown);
    QCOMPARE(b.sk, QStringLiteral("home"));
    QCOMPARE(b.line, -0.75);
    QCOMPARE(b.price, 1.9);
    QCOMPARE(b.stake, 250.0);
    QCOMPARE(b.ts, s.now);
    QCOMPARE(b.kick, localMs("2025-03-04T13:00:00") / 1000);
    // The record holds whole minutes, rounded: 63.6 becomes 64.
    QCOMPARE(b.minute, 64);
    QCOMPARE(b.h, 2);
    QCOMPARE(b.a, 1);
    QCOMPARE(b.status, QStringLiteral("pending"));
    QCOMPARE(b.fh, -1);

    const QJsonObject ind = b.snap.value("ind").toObject();
    // An indicator without a value stays in the object as null, so the size does not depend on the
    // match. value() on a missing key gives undefined, not null, so the next check also proves
    // that openAh is present. Adding an indicator changes this number.
    QCOMPARE(ind.size(), 63);
    QVERIFY(ind.value("openAh").isNull());
    // The line of -0.75 makes home the strong side, so its goals are the 2 of 2:1.
    QCOMPARE(ind.value("goalsStrong").toDouble(), 2.0);
    QCOMPARE(b.snap.value("strongHome"), QJsonValue(true));
    QCOMPARE(b.snap.value("plan").toString(), QStringLiteral("K"));
    QCOMPARE(b.snap.value("planCfg").toObject(), p.toConfigJson());
    // The third price of the other book is kept, although the bet itself uses two.
    QCOMPARE(b.snap.value("books").toObject(),
             parse(R"({"皇冠":{"l":-0.75,"p":[1.9,1.95]},"澳门":{"l":-0.5,"p":[1.8,2,7]}})"));
    QCOMPARE(b.snap.value("weekday").toInt(), 2);
    QCOMPARE(b.snap.value("kickHour").toInt(), 13);
    QVERIFY(b.isLive());

    // Unknown strong side: null; no kick-off: no weekday or hour.
    Scene t;
    t.add(parse(R"({"live":[0,0,1],"line":0})"));
    QVERIFY(t.engine.scanPlan(Scene::planFrom("{}"), t.now));
    // The key must be present with null here, whereas weekday must be missing altogether.
    QVERIFY(t.engine.bets.first().snap.value("strongHome").isNull());
    QVERIFY(!t.engine.bets.first().snap.contains("weekday"));
    QCOMPARE(t.engine.bets.first().league, QStringLiteral("其他"));
}

// The limit counts bets per plan, match and market. Each scan adds at most one per match, so two
// scans over two matches give four.
void TestPlanScan::perMatchLimit()
{
    Scene s;
    s.add(parse(R"({"live":[0,0,1]})"));
    s.add(parse(R"({"id":"03-04 Brook v City","live":[0,0,1]})"));
    const plan::Plan p = Scene::planFrom(R"({"maxPerMatch":2})");
    QVERIFY(s.engine.scanPlan(p, s.now));
    s.now += 1000;
    QVERIFY(s.engine.scanPlan(p, s.now));
    QCOMPARE(s.engine.bets.size(), 4);
    // Numbered on with the engine's count.
    QCOMPARE(s.engine.bets.at(2).id % 1000, 2);
    QCOMPARE(s.engine.bets.at(3).id, s.now * 1000 + 3);
    // A voided bet still takes up its place, so the third scan finds both matches full.
    s.engine.bets[0].status = QStringLiteral("void");
    s.now += 1000;
    QVERIFY(!s.engine.scanPlan(p, s.now));
    // Another plan, or the same plan on another market, has its own count.
    plan::Plan q = p;
    q.id = QStringLiteral("B");
    // The new plan id starts at zero on both matches, which takes the four bets to six.
    QVERIFY(s.engine.scanPlan(q, s.now));
    QCOMPARE(s.engine.bets.size(), 6);
    // Removing bets frees the places again.
    s.engine.bets.removeIf([](const BetRecord& b) { return b.plan == QLatin1String("A") && b.m == M; });
    QVERIFY(s.engine.scanPlan(p, s.now));
    QCOMPARE(s.engine.bets.last().m, M);
}

// With a hit callback scanPlan reports candidates instead of betting, and returns false. Of the
// four matches the second is past the latest minute, the fourth is still in the pause after a
// goal, and the third is turned away by the filter.
void TestPlanScan::researchHits()
{
    Scene s;
    s.add(parse(R"({"live":[0,0,3],"minute":79,"line":-0.5,"prices":[1.8,2.05],"kick":-5000,"league":"x"})"));
    s.add(parse(R"({"id":"03-04 Brook v City","live":[0,0,3],"minute":81})"));
    s.add(parse(R"({"id":"03-04 Cedar v Town","live":[0,0,1],"line":0})"));
    s.add(parse(R"({"id":"03-04 Elm v United","live":[0,0,1],"goalAgo":1000})"));
    // No match here is within minute 1, so a hit proves that the conditions were skipped.
    const plan::Plan p = Scene::planFrom(R"({"side":"home","cond":{"minute":{"on":true,"max":1}}})");
    QList<ResearchHit> hits;
    QStringList asked;
    const HitCallback hit = [&hits](const ResearchHit& h) { hits << h; };
    // The filter gets match, market, book and side joined by "|", and is asked after the gates:
    // the two matches that fail them do not appear in the list.
    const AcceptFilter accept = [&asked](const QString& key) {
        asked << key;
        return !key.startsWith(QLatin1String("03-04 Cedar"));
    };
    QVERIFY(!s.engine.scanPlan(p, s.now, &accept, &hit));
    QVERIFY(s.engine.bets.isEmpty());
    // The latest minute is 80, the pause after a goal holds, no condition is tested.
    asked.sort();
    QCOMPARE(asked, (QStringList{"03-04 Alder v Rovers|ah|皇冠|home", "03-04 Cedar v Town|ah|皇冠|home"}));
    QCOMPARE(hits.size(), 1);
    const ResearchHit& h = hits.first();
    QCOMPARE(h.m, M);
    QCOMPARE(h.side, QStringLiteral("home"));
    QCOMPARE(h.line, -0.5);
    QCOMPARE(h.price, 1.8);
    QCOMPARE(h.kick, s.now / 1000 - 5000);
    QVERIFY(h.live);
    // 1.0 says that the strong side is home, as the line of -0.5 makes it.
    QCOMPARE(h.ind.value("_sh"), 1.0);
    QVERIFY(std::fabs(h.ind.value("price") - 0.8) < 1e-12);
    QCOMPARE(h.ind.value("minute"), 79.0);

    // Without a filter every candidate is a hit; "_sh" only with a known strong side.
    hits.clear();
    QVERIFY(!s.engine.scanPlan(p, s.now, nullptr, &hit));
    QCOMPARE(hits.size(), 2);
    for (const ResearchHit& r : std::as_const(hits))
        QCOMPARE(r.ind.contains("_sh"), r.m == M);
}

// With a trial result scanPlan places nothing and counts instead: how many quotes pass the gates,
// how many meet all conditions, and how each condition fares by itself.
void TestPlanScan::trialCounts()
{
    Scene s;
    // Minutes 10, 20 up to 70, all below the plan's maximum of 75. Every match had a goal 10 ms
    // ago, which would stop a real scan.
    for (int i = 0; i < 7; ++i)
        s.add(parse(QStringLiteral(R"({"id":"03-04 T%1 v U","live":[0,0,1],"minute":%2,"goalAgo":10})")
                        .arg(i)
                        .arg(10 + i * 10)
                        .toUtf8()));
    s.add(parse(R"({"id":"03-04 Z v Y","live":[0,0,3],"minute":86})"));
    const plan::Plan p = Scene::planFrom(
        R"({"cond":{"minute":{"on":true,"max":75},"openAh":{"on":true},"price":{"on":true,"min":0.75},"zz":{"on":false}}})");
    // One bet is held beforehand, so the count below shows that the trial leaves the list as it
    // was.
    s.engine.bets.append(BetRecord());
    TrialResult t;
    QVERIFY(!s.engine.scanPlan(p, s.now, nullptr, nullptr, &t));
    QCOMPARE(s.engine.bets.size(), 1);
    QCOMPARE(t.candidates, 7); // the goal pause does not count; minute 86 does
    // openAh has no data in any match, which is enough to keep every candidate from matching.
    QCOMPARE(t.matched, 0);
    // The condition that is switched off gets no statistics.
    QCOMPARE(t.conditionStats.size(), 3);
    QCOMPARE(t.conditionStats.at(0).key, QStringLiteral("minute"));
    QCOMPARE(t.conditionStats.at(0).label, QStringLiteral("比赛分钟"));
    QCOMPARE(t.conditionStats.at(0).withData, 7);
    QCOMPARE(t.conditionStats.at(0).passed, 7);
    QCOMPARE(t.conditionStats.at(1).key, QStringLiteral("openAh"));
    QCOMPARE(t.conditionStats.at(1).withData, 0);
    // Each condition is counted independently: price passes in all seven although openAh has
    // already failed there.
    QCOMPARE(t.conditionStats.at(2).passed, 7);

    plan::Plan q = p;
    q.cond.remove(QStringLiteral("openAh"));
    TrialResult u;
    s.engine.scanPlan(q, s.now, nullptr, nullptr, &u);
    QCOMPARE(u.matched, 7);
    // Seven match, but the list of samples stops at five.
    QCOMPARE(u.sampleMatches.size(), 5);
}

// The pass follows the order of the plan list, not of the ids: C comes before A. D is left out
// because its book is not among all books, E because it is disabled.
void TestPlanScan::passPlacesBetsInPlanOrder()
{
    Scene s;
    s.add(parse(R"({"live":[0,0,1]})"));
    s.add(parse(R"({"live":[0,0,1],"mk":"ou","line":2.5})"));
    s.add(parse(R"({"live":[0,0,1],"book":"澳门"})"));
    s.store.allBooks = {crown, QStringLiteral("沙巴")};
    s.engine.plans = {Scene::planFrom(R"({"id":"C","market":"ou","side":"over"})"), Scene::planFrom(R"({"id":"A"})"),
                      Scene::planFrom(R"({"id":"D","book":"澳门"})"), Scene::planFrom(R"({"id":"E","enabled":false})")};
    s.engine.scanPass(s.now);
    QCOMPARE(s.engine.bets.size(), 2);
    QCOMPARE(s.engine.bets.at(0).plan, QStringLiteral("C"));
    QCOMPARE(s.engine.bets.at(1).plan, QStringLiteral("A"));
    QCOMPARE(s.engine.bets.at(1).id, s.now * 1000 + 1);
    // Both plans have used up their place on the match, so a repeated pass adds nothing.
    s.engine.scanPass(s.now + 1000);
    QCOMPARE(s.engine.bets.size(), 2);

    // With no list of all books every enabled plan is scanned.
    s.store.allBooks.clear();
    s.engine.scanPass(s.now + 2000);
    QCOMPARE(s.engine.bets.size(), 3);
    QCOMPARE(s.engine.bets.last().plan, QStringLiteral("D"));
}

// Stale data stops the betting but not the recording: the pre-match line and the price track are
// still written, and the next pass with fresh data places the bet.
void TestPlanScan::passKeepsRecordsWhileStale()
{
    Scene s;
    s.add(parse(R"({"live":[0,0,1]})"));
    // Kicks off in two hours, so its line is recorded, but the default plan bets in play and
    // leaves it alone.
    s.add(parse(R"({"id":"03-05 Pre v Match","kick":7200,"league":"x","line":0.25})"));
    s.engine.plans = {Scene::planFrom("{}")};
    s.store.stale = true;
    s.engine.scanPass(s.now);
    QVERIFY(s.engine.bets.isEmpty());
    QCOMPARE(s.engine.recordedPreLine("03-05 Pre v Match", "ah", crown), 0.25);
    QVERIFY(!s.engine.recordedPreLine(M, "ah", crown)); // in play: not recorded
    QCOMPARE(s.engine.priceTracks.value(TrackKey{M, "ah", crown}).size(), 1);
    s.store.stale = false;
    s.engine.scanPass(s.now + 1000);
    QCOMPARE(s.engine.bets.size(), 1);
}

// The pass may run on a worker: bets it found are checked against the
// limit again when they are applied.
void TestPlanScan::passAppliedLateKeepsLimit()
{
    Scene s;
    s.add(parse(R"({"live":[0,0,1]})"));
    s.engine.plans = {Scene::planFrom("{}")};
    // The input is taken from the engine first; the run itself is static and works on that input
    // and the store, which is what lets it leave the engine's thread.
    ScanPassInput input = s.engine.beginScanPass(s.now);
    ScanPassResult result;
    std::thread worker([&] { result = SimEngine::runScanPass(s.store, std::move(input)); });
    // Joined before the store or the engine is touched again, as the worker uses both the store
    // and the result by reference.
    worker.join();
    QCOMPARE(result.bets.size(), 1);
    QVERIFY(s.engine.scanPlan(s.engine.plans.first(), s.now)); // the GUI thread got there first
    s.engine.finishScanPass(std::move(result));
    // The pass brought one bet and the direct scan placed one. The plan's limit is one per match,
    // so the late bet is dropped.
    QCOMPARE(s.engine.bets.size(), 1);
    QCOMPARE(s.engine.priceTracks.size(), 1);

    // Tracks changed on the GUI thread while a pass ran: the pass's points
    // still land on the right tracks, and the change stays.
    const TrackKey key{M, QStringLiteral("ah"), crown};
    // Changed prices give the next pass a new point to record.
    addQuote(s.store, M, QStringLiteral("ah"), crown, -0.5, {1.7, 2.2});
    input = s.engine.beginScanPass(s.now + 1000);
    result = SimEngine::runScanPass(s.store, std::move(input));
    // One change adds a track and the other shifts the points of an existing one, so a pass that
    // remembered positions would write to the wrong place.
    s.engine.priceTracks.insert(TrackKey{"other", "ah", crown}, {{s.now, 1, 1, 0}});
    s.engine.priceTracks[key].prepend({s.now - 2000, 1.5, 2.5, 0});
    s.engine.finishScanPass(std::move(result));
    QCOMPARE(s.engine.priceTracks.size(), 2);
    const QList<PriceTrackPoint> track = s.engine.priceTracks.value(key);
    // The prepended point, the one of the first pass and the one of the second, which must be
    // last.
    QCOMPARE(track.size(), 3);
    QCOMPARE(track.last().t, s.now + 1000);
    QCOMPARE(track.last().p0, 1.7);
}

void TestPlanScan::passInBackground()
{
    Scene s;
    s.add(parse(R"({"live":[0,0,1],"line":-0.5})"));
    s.engine.plans = {Scene::planFrom("{}")};
    bool done = false;
    // Starting returns true; while that pass is under way a second start is refused with false.
    QVERIFY(s.engine.scanPassInBackground(s.now, [&done] { done = true; }));
    QVERIFY(!s.engine.scanPassInBackground(s.now + 1));
    // The feed goes on meanwhile; the pass reads the market as it was.
    addQuote(s.store, M, QStringLiteral("ah"), crown, -0.75, {2.0, 1.8});
    // Holds as long as the result waits for this thread's event loop, which qWaitFor below is the
    // first to run. It also keeps the test alive until the callback has used the local flag.
    QVERIFY(s.engine.bets.isEmpty());
    QVERIFY(QTest::qWaitFor([&done] { return done; }, 20000));
    QVERIFY(!s.engine.scanPassRunning());
    QCOMPARE(s.engine.bets.size(), 1);
    // The line from the start of the pass, not the -0.75 that arrived afterwards.
    QCOMPARE(s.engine.bets.first().line, -0.5);
    QCOMPARE(s.engine.priceTracks.value(TrackKey{M, "ah", crown}).size(), 1);
}

// Match ids start with the date: from 1 January the new season's ids sort
// before last year's, and must not be the ones evicted.
void TestPlanScan::preLineCapKeepsNewYear()
{
    Scene s;
    // Fills the recordings to the cap of 6000. The zero padding makes the ids sort by number, so
    // Team0000 comes first.
    for (int i = 0; i < 6000; ++i)
        s.engine.preLines[QStringLiteral("12-31 Team%1 v Other").arg(i, 4, 10, QLatin1Char('0'))].insert("ah|皇冠", -0.5);
    // The oldest recording: loaded from the file, never seen since.
    s.add(parse(R"({"id":"12-31 Team0001 v Other","kick":3600,"league":"x"})"));
    // The match is already recorded, so the size stays, but seeing it now makes its recording a
    // recent one.
    s.engine.recordPreLines(s.now);
    QCOMPARE(s.engine.preLines.size(), 6000);

    // Leaves the new match as the only quote, so the next call does not refresh Team0001 again.
    s.store.quotes.clear();
    s.add(parse(R"({"id":"01-01 New v Year","kick":7200,"league":"x","line":-1})"));
    s.engine.recordPreLines(s.now + 1000);
    QCOMPARE(s.engine.preLines.size(), 6000);
    QCOMPARE(s.engine.recordedPreLine("01-01 New v Year", "ah", crown), -1.0);
    QVERIFY(s.engine.preLines.contains("12-31 Team0001 v Other"));
    // The 6001st entry pushes one out. By id alone that would be the new match; among the
    // recordings not seen in this run Team0000 sorts first, and Team0001 is spared because it was
    // seen.
    QVERIFY(!s.engine.preLines.contains("12-31 Team0000 v Other"));
}

// More recordings than the cap may be there before the first pass. A pass without quotes or plans
// still trims them, and with none seen in this run the lowest id goes.
void TestPlanScan::preLineCapFromFile()
{
    Scene s;
    for (int i = 0; i < 6001; ++i)
        s.engine.preLines[QStringLiteral("03-%1 Team v Other").arg(i, 4, 10, QLatin1Char('0'))].insert("ah|皇冠", 0.5);
    s.engine.scanPass(s.now);
    QCOMPARE(s.engine.preLines.size(), 6000);
    QVERIFY(!s.engine.preLines.contains("03-0000 Team v Other"));
}

// Creates a QCoreApplication, whose event loop the background test needs, without requiring a
// display. The include after it brings in the moc output for the class with Q_OBJECT defined in
// this source.
QTEST_GUILESS_MAIN(TestPlanScan)
#include "tst_planscan.moc"
