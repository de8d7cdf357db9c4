/*
 * Checks how bets are settled, from the bare arithmetic up to whole server replies, without any
 * network. settleAsian() turns a score into a text and a profit factor; settleBet() and
 * settleFromResult() settle one record. buildSettleItems() and applyServerResults() work as a
 * pair: the first fixes a window of pending match and kick-off pairs between settleFrom and
 * settleTo, the second applies a reply to that window and moves on. The engines have no data
 * folder and hold just the bets a test puts in.
 */
#include "sim/settlement.h"
#include "sim/simengine.h"

#include <QJsonArray>
#include <QTest>

using namespace lumo;
using namespace lumo::sim;

namespace {

const QString kMatch = QStringLiteral("05-01 Alder v Rovers");

// The mode in the bet's snapshot decides whether it counts as in play, and so whether the goals
// before the bet matter for a handicap.
QJsonObject liveCfg(bool live)
{
    return QJsonObject{{QStringLiteral("planCfg"),
                        QJsonObject{{QStringLiteral("mode"), live ? QStringLiteral("live") : QStringLiteral("pre")}}}};
}

// kick is in seconds. The prefix test also covers first-half totals such as ou_ht. With these
// lines a 1:0 result wins the handicap bet and loses the total.
BetRecord pending(const QString& match, qint64 kick, const QString& mk = QStringLiteral("ah"))
{
    BetRecord b;
    b.m = match;
    b.kick = kick;
    b.mk = mk;
    b.sk = mk.startsWith(QLatin1String("ou")) ? QStringLiteral("over") : QStringLiteral("home");
    b.line = mk.startsWith(QLatin1String("ou")) ? 2.5 : -0.5;
    b.price = 1.9;
    b.stake = 1000;
    b.snap = liveCfg(false);
    return b;
}

QString pairsOf(const QJsonArray& items)
{
    QStringList out;
    for (const QJsonValue& v : items)
        out << v[QLatin1String("m")].toString() + QLatin1Char('@') + QString::number(v[QLatin1String("kick")].toInteger());
    return out.join(QLatin1Char(','));
}

} // namespace

class TestSettlement : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void asianTable_data();
    void asianTable();
    void settleBetRoundsAndKeepsGoals();
    void serverResult_data();
    void serverResult();
    void windowsRotateThroughPairs();
    void pairsAreDistinctByKickOff();
    void replyAppliesOnlyToTheWindowSent();
    void replyWithoutResultsStillAdvances();
};

// factor is the profit per unit staked: price - 1 for a win, -1 for a loss, 0 for a push, and the
// mean of both halves on a quarter line. Home -0.75 at 1.9 is half on -0.5 and half on -1: winning
// by one gives (0.9 + 0) / 2 = 0.45. line is stated from the home side, for away bets too.
void TestSettlement::asianTable_data()
{
    QTest::addColumn<QString>("mk");
    QTest::addColumn<QString>("side");
    QTest::addColumn<double>("line");
    QTest::addColumn<double>("price");
    QTest::addColumn<bool>("live");
    QTest::addColumn<int>("homeAtBet");
    QTest::addColumn<int>("awayAtBet");
    QTest::addColumn<int>("home");
    QTest::addColumn<int>("away");
    QTest::addColumn<QString>("text"); // empty: refused
    QTest::addColumn<double>("factor");

    // Quarter lines: each half stake on its own line.
    QTest::newRow("home -0.75 wins by one") << "ah" << "home" << -0.75 << 1.9 << false << 0 << 0 << 1 << 0 << "赢半" << 0.45;
    QTest::newRow("home -0.75 wins by two") << "ah" << "home" << -0.75 << 1.9 << false << 0 << 0 << 2 << 0 << "赢" << 0.9;
    QTest::newRow("home -0.75 draws") << "ah" << "home" << -0.75 << 1.9 << false << 0 << 0 << 1 << 1 << "输" << -1.0;
    QTest::newRow("home -0.25 draws") << "ah" << "home" << -0.25 << 1.9 << false << 0 << 0 << 0 << 0 << "输半" << -0.5;
    QTest::newRow("home +0.25 draws") << "ah" << "home" << 0.25 << 1.9 << false << 0 << 0 << 0 << 0 << "赢半" << 0.45;
    // Home -0.25 is +0.25 for the away side: on a draw the half on 0 is returned and the half on
    // +0.5 wins.
    QTest::newRow("away vs -0.25 draws") << "ah" << "away" << -0.25 << 1.9 << false << 0 << 0 << 1 << 1 << "赢半" << 0.45;
    QTest::newRow("away vs -0.75 away wins") << "ah" << "away" << -0.75 << 2.0 << false << 0 << 0 << 0 << 1 << "赢" << 1.0;
    QTest::newRow("home -1.25 wins by one") << "ah" << "home" << -1.25 << 1.8 << false << 0 << 0 << 2 << 1 << "输半" << -0.5;
    QTest::newRow("home -1.75 wins by two") << "ah" << "home" << -1.75 << 1.8 << false << 0 << 0 << 2 << 0 << "赢半" << 0.4;
    // Two goals push on the half at 2 and lose on the half at 2.5.
    QTest::newRow("over 2.25 total 2") << "ou" << "over" << 2.25 << 1.85 << false << 0 << 0 << 1 << 1 << "输半" << -0.5;
    QTest::newRow("over 2.75 total 3") << "ou" << "over" << 2.75 << 1.9 << false << 0 << 0 << 2 << 1 << "赢半" << 0.45;
    QTest::newRow("under 2.75 total 3") << "ou" << "under" << 2.75 << 1.9 << false << 0 << 0 << 2 << 1 << "输半" << -0.5;
    QTest::newRow("over 2.75 total 4") << "ou" << "over" << 2.75 << 1.9 << false << 0 << 0 << 2 << 2 << "赢" << 0.9;
    // Whole and half lines.
    QTest::newRow("home -1 wins by one") << "ah" << "home" << -1.0 << 1.9 << false << 0 << 0 << 1 << 0 << "走" << 0.0;
    QTest::newRow("level draw") << "ah" << "home" << 0.0 << 1.9 << false << 0 << 0 << 2 << 2 << "走" << 0.0;
    QTest::newRow("away +0.5 loses") << "ah" << "away" << -0.5 << 1.9 << false << 0 << 0 << 1 << 0 << "输" << -1.0;
    // 2 - 1.999 leaves 0.001, which still counts as level; the margin is not compared with exactly
    // zero.
    QTest::newRow("margin 0.001 is a push") << "ou" << "over" << 1.999 << 1.9 << false << 0 << 0 << 1 << 1 << "走" << 0.0;
    QTest::newRow("first-half under 0.5") << "ou_ht" << "under" << 0.5 << 1.8 << false << 0 << 0 << 0 << 0 << "赢" << 0.8;
    // In play: handicaps count the goals after the bet, totals all goals.
    QTest::newRow("live home -0.5 at 1:0 ends 2:1") << "ah" << "home" << -0.5 << 1.9 << true << 1 << 0 << 2 << 1 << "输" << -1.0;
    QTest::newRow("live home -0.5 at 1:0 ends 3:1") << "ah" << "home" << -0.5 << 1.9 << true << 1 << 0 << 3 << 1 << "赢" << 0.9;
    // Since the bet the goals are 1:0, a home margin of 1 - 0.25 = 0.75, so both halves of the
    // away bet lose although the match ended level.
    QTest::newRow("live away -0.25 at 0:1 ends 1:1") << "ah" << "away" << -0.25 << 1.9 << true << 0 << 1 << 1 << 1 << "输" << -1.0;
    QTest::newRow("pre-match home -0.5 ends 2:1") << "ah" << "home" << -0.5 << 1.9 << false << 1 << 0 << 2 << 1 << "赢" << 0.9;
    QTest::newRow("live over 2.5 at 1:0 ends 2:1") << "ou" << "over" << 2.5 << 1.9 << true << 1 << 0 << 2 << 1 << "赢" << 0.9;
    QTest::newRow("live at 1:0 result 0:0 refused") << "ah" << "home" << -0.5 << 1.9 << true << 1 << 0 << 0 << 0 << "" << 0.0;
    // The total is 1 both times, but the away side fell from 1 to 0. A score lower than at the bet
    // on either side is refused, not just a lower sum.
    QTest::newRow("live over at 0:1 result 1:0 refused") << "ou" << "over" << 2.5 << 1.9 << true << 0 << 1 << 1 << 0 << "" << 0.0;
}

void TestSettlement::asianTable()
{
    QFETCH(QString, mk);
    QFETCH(QString, side);
    QFETCH(double, line);
    QFETCH(double, price);
    QFETCH(bool, live);
    QFETCH(int, homeAtBet);
    QFETCH(int, awayAtBet);
    QFETCH(int, home);
    QFETCH(int, away);
    QFETCH(QString, text);
    QFETCH(double, factor);

    const std::optional<AsianOutcome> r = settleAsian(mk, side, line, price, homeAtBet, awayAtBet, live, home, away);
    if (text.isEmpty()) {
        QVERIFY(!r);
        return;
    }
    QVERIFY(r);
    QCOMPARE(r->text, text);
    // An absolute tolerance, since the pushes expect 0, where the relative comparison of QCOMPARE
    // for doubles is of little use.
    QVERIFY2(qAbs(r->factor - factor) < 1e-9, qPrintable(QString::number(r->factor)));
}

void TestSettlement::settleBetRoundsAndKeepsGoals()
{
    SimEngine e(nullptr, QString());
    BetRecord b = pending(kMatch, 0);
    b.line = -0.75;
    b.price = 1.915;
    b.stake = 333;
    QVERIFY(e.settleBet(b, 1, 0));
    QCOMPARE(b.status, QStringLiteral("settled"));
    QCOMPARE(b.result, QStringLiteral("赢半"));
    QCOMPARE(b.profit, 152.35); // 0.4575 * 333 = 152.3475
    QCOMPARE(b.fh, 1);
    QCOMPARE(b.fa, 0);

    // A settled bet settles again on a new score.
    QVERIFY(e.settleBet(b, 0, 0));
    QCOMPARE(b.result, QStringLiteral("输"));
    QCOMPARE(b.profit, -333.0);

    BetRecord live = pending(kMatch, 0);
    live.snap = liveCfg(true);
    live.h = 1;
    // The bet was made at 1:0, so 0:0 is impossible. A refused score must leave the whole record
    // as it was, not just its status.
    const BetRecord before = live;
    QVERIFY(!e.settleBet(live, 0, 0));
    QVERIFY(live == before);
}

void TestSettlement::serverResult_data()
{
    QTest::addColumn<QString>("mk");
    QTest::addColumn<QJsonObject>("result");
    QTest::addColumn<bool>("changed");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("text");

    const qint64 kick = 1714550400;
    // Full time is 2:0 and half time 0:1, so home -0.5 wins on one score and loses on the other:
    // the text of a settled row shows which pair of goals was used.
    const auto r = [kick](double s, qint64 k = 1714550400) {
        return QJsonObject{{"kick", double(k)}, {"s", s}, {"h", 2}, {"a", 0}, {"hh", 0}, {"ha", 1}};
    };
    QTest::newRow("final") << "ah" << r(-1) << true << "settled" << "赢";
    // The limit includes 900 s; as the next row shows, 901 s in the other direction is too far.
    QTest::newRow("kick-off 900 s off is the same fixture") << "ah" << r(-1, kick + 900) << true << "settled" << "赢";
    QTest::newRow("kick-off 901 s off is another fixture") << "ah" << r(-1, kick - 901) << false << "pending" << "";
    QTest::newRow("second half waits") << "ah" << r(3) << false << "pending" << "";
    QTest::newRow("first half at the break") << "ah_ht" << r(2) << true << "settled" << "输";
    QTest::newRow("first half in the second half") << "ah_ht" << r(3) << true << "settled" << "输";
    QTest::newRow("first half in play") << "ah_ht" << r(1) << false << "pending" << "";
    QTest::newRow("postponed") << "ah" << r(-100) << true << "void" << "作废(赛事延期或取消)";
    // The rows from here on send no kick, which by itself does not stop a bet from settling, as
    // the last row shows. A missing or non-numeric state or goal does.
    QTest::newRow("no state") << "ah" << QJsonObject{{"h", 2}, {"a", 0}} << false << "pending" << "";
    QTest::newRow("state as text") << "ah" << QJsonObject{{"s", "-1"}, {"h", 2}, {"a", 0}} << false << "pending" << "";
    QTest::newRow("negative goals") << "ah" << QJsonObject{{"s", -1}, {"h", -1}, {"a", 0}} << false << "pending" << "";
    QTest::newRow("goals as text") << "ah" << QJsonObject{{"s", -1}, {"h", "2"}, {"a", 0}} << false << "pending" << "";
    QTest::newRow("absurd goals") << "ah" << QJsonObject{{"s", -1}, {"h", 1e300}, {"a", 0}} << false << "pending" << "";
    QTest::newRow("fractional goals truncate") << "ah" << QJsonObject{{"s", -1}, {"h", 1.9}, {"a", 0}} << true << "settled" << "赢";
}

void TestSettlement::serverResult()
{
    QFETCH(QString, mk);
    QFETCH(QJsonObject, result);
    QFETCH(bool, changed);
    QFETCH(QString, status);
    QFETCH(QString, text);

    SimEngine e(nullptr, QString());
    BetRecord b = pending(kMatch, 1714550400, mk);
    QCOMPARE(e.settleFromResult(b, result), changed);
    QCOMPARE(b.status, status);
    QCOMPARE(b.result, text);
}

// A window counts pairs, not bets. The 2400 bets make 1200 pairs, and m0 drops out because both of
// its bets are settled, which leaves 1199. Position 0 is therefore m1 and position 500 is m501.
// The empty replies settle nothing, so the list keeps its length.
void TestSettlement::windowsRotateThroughPairs()
{
    SimEngine e(nullptr, QString());
    for (int i = 0; i < 1200; ++i) {
        e.bets.append(pending(QStringLiteral("m%1").arg(i), 1000 + i));
        e.bets.append(pending(QStringLiteral("m%1").arg(i), 1000 + i, QStringLiteral("ou")));
    }
    // A settled bet is not asked for.
    e.bets[0].status = QStringLiteral("settled");
    e.bets[1].status = QStringLiteral("settled");

    const QList<QPair<int, int>> expected = {{0, 500}, {500, 1000}, {1000, 1199}, {0, 500}};
    for (const auto& [from, to] : expected) {
        const QJsonArray items = e.buildSettleItems();
        QCOMPARE(e.settleFrom, from);
        QCOMPARE(e.settleTo, to);
        QCOMPARE(items.size(), to - from);
        QCOMPARE(items.first()[QLatin1String("m")].toString(), QStringLiteral("m%1").arg(from + 1));
        QVERIFY(items.first()[QLatin1String("kick")].isDouble());
        QCOMPARE(e.applyServerResults(QJsonObject{}), 0);
    }

    // Without a reply in between the same window goes out again.
    const QString first = pairsOf(e.buildSettleItems());
    // Building does not move the window on; applying a reply does. A request left unanswered is
    // thus repeated with the same pairs.
    QCOMPARE(pairsOf(e.buildSettleItems()), first);

    // Nothing pending: an empty window, and a reply changes nothing.
    for (BetRecord& b : e.bets)
        b.status = QStringLiteral("void");
    QVERIFY(e.buildSettleItems().isEmpty());
    QCOMPARE(e.settleFrom, 0);
    QCOMPARE(e.settleTo, 0);
    QCOMPARE(e.applyServerResults(QJsonObject{{"results", QJsonObject{}}}), 0);
}

void TestSettlement::pairsAreDistinctByKickOff()
{
    SimEngine e(nullptr, QString());
    e.bets = {pending(kMatch, 1000), pending(kMatch, 1000, QStringLiteral("ou")), pending(kMatch, 5000)};
    QCOMPARE(pairsOf(e.buildSettleItems()), kMatch + "@1000," + kMatch + "@5000");

    // One result under the match id serves both items; the kick-off guard
    // keeps the other fixture's bet pending.
    const QJsonObject result{{"kick", 1000}, {"s", -1}, {"h", 1}, {"a", 0}};
    // The count is of bets changed, not of items. The third bet gets the same result, but its
    // kick-off is 4000 s away, beyond the 900 s allowed.
    QCOMPARE(e.applyServerResults(QJsonObject{{"results", QJsonObject{{kMatch, result}}}}), 2);
    QCOMPARE(e.bets.at(0).status, QStringLiteral("settled"));
    QCOMPARE(e.bets.at(1).status, QStringLiteral("settled"));
    QCOMPARE(e.bets.at(2).status, QStringLiteral("pending"));
}

void TestSettlement::replyAppliesOnlyToTheWindowSent()
{
    SimEngine e(nullptr, QString());
    e.bets = {pending(QStringLiteral("a"), 0), pending(QStringLiteral("b"), 0)};
    QCOMPARE(e.buildSettleItems().size(), 2);
    const QJsonObject result{{"s", -1}, {"h", 1}, {"a", 0}};

    // A bet placed after the window was built is not part of it.
    e.bets.append(pending(QStringLiteral("c"), 0));
    // c has a result but was not in the window; b is in the window but its entry is no object and
    // is passed over without stopping the rest.
    const QJsonObject reply{{"results", QJsonObject{{"a", result}, {"c", result}, {"b", 7}}}};
    QCOMPARE(e.applyServerResults(reply), 1);
    QCOMPARE(e.bets.at(0).status, QStringLiteral("settled"));
    QCOMPARE(e.bets.at(1).status, QStringLiteral("pending"));
    QCOMPARE(e.bets.at(2).status, QStringLiteral("pending"));

    // The window is used once: the same reply again changes nothing.
    e.bets[0].status = QStringLiteral("pending");
    // Bet a is pending again, so the used-up window is what keeps it from settling a second time.
    QCOMPARE(e.applyServerResults(reply), 0);
    QCOMPARE(e.bets.at(0).status, QStringLiteral("pending"));
}

// A reply without usable results has to move the window on too; otherwise one bad answer,
// repeated, would keep the later pairs from being asked for.
void TestSettlement::replyWithoutResultsStillAdvances()
{
    SimEngine e(nullptr, QString());
    for (int i = 0; i < 700; ++i)
        e.bets.append(pending(QStringLiteral("m%1").arg(i), 0));
    e.buildSettleItems();
    QCOMPARE(e.applyServerResults(QJsonObject{{"results", "not an object"}}), 0);
    e.buildSettleItems();
    QCOMPARE(e.settleFrom, 500);
    QCOMPARE(e.settleTo, 700);
}

QTEST_GUILESS_MAIN(TestSettlement)
#include "tst_settlement.moc"
