/*
 * Checks how a recorded bet is turned back into a plan: its mode and side are read, its kind is
 * labelled, bets of one kind are grouped, and a dialog asks when a group mixes kinds. Each test
 * starts from a fixture bet and edits its snapshot, where "planCfg" holds the set-up used when the
 * bet was placed. Functions that need more context get an engine without a market store, whose
 * plans and bets are filled in by hand. Kinds carry indices into the engine's bet list, not copies
 * of bets.
 */
#include "betfixture.h"
#include "sim/simengine.h"
#include "ui/sim/planproposal.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QJsonArray>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

using namespace lumo;
using test::BetSpec;
using test::makeBet;

namespace {

// Lays the patch over the bet's own set-up, so keys the patch doesn't name keep the fixture's
// values. The JSON object read out is a copy, hence the insert that puts it back. A bet without
// "planCfg" starts from an empty object.
sim::BetRecord withCfg(sim::BetRecord b, const QJsonObject& patch)
{
    QJsonObject cfg = b.snap.value(QLatin1String("planCfg")).toObject();
    for (auto it = patch.constBegin(); it != patch.constEnd(); ++it)
        cfg.insert(it.key(), it.value());
    b.snap.insert(QStringLiteral("planCfg"), cfg);
    return b;
}

} // namespace

class TestPlanProposal : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void modeAndSide_data();
    void modeAndSide();
    void kindLabel();
    void planFromBetFallsBack();
    void kindsMostBetsFirst();
    void oneKindNeedsNoDialog();
    void dialogPicksAKind();
    void canGenerateRefusesDeadConditions();

private:
    QTemporaryDir m_dir;
};

void TestPlanProposal::initTestCase()
{
    // Points QStandardPaths at Qt's test locations, so a run leaves the user's own settings and
    // data alone.
    QStandardPaths::setTestModeEnabled(true);
}

void TestPlanProposal::modeAndSide_data()
{
    QTest::addColumn<QJsonObject>("snap");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("side");

    const QJsonObject minute{{QStringLiteral("minute"), 30}};
    // Minute 30 alone would mean "live", so this row proves that the plan's own mode wins. A
    // missing side reads as "home".
    QTest::newRow("plan says pre") << QJsonObject{{QStringLiteral("planCfg"), QJsonObject{{QStringLiteral("mode"), QStringLiteral("pre")}}},
                                                  {QStringLiteral("ind"), minute}}
                                   << QStringLiteral("pre") << QStringLiteral("home");
    QTest::newRow("no mode, minute") << QJsonObject{{QStringLiteral("ind"), minute}} << QStringLiteral("live")
                                     << QStringLiteral("home");
    // The key being there is enough for "live", even with a null value; reading the minute as a
    // number would lose that.
    QTest::newRow("no mode, null minute")
        << QJsonObject{{QStringLiteral("ind"), QJsonObject{{QStringLiteral("minute"), QJsonValue::Null}}}}
        << QStringLiteral("live") << QStringLiteral("home");
    // "x" is no known mode, so the minute rule decides, and without a minute that gives "pre". The
    // side is taken as written.
    QTest::newRow("odd mode, no minute")
        << QJsonObject{{QStringLiteral("planCfg"), QJsonObject{{QStringLiteral("mode"), QStringLiteral("x")},
                                                               {QStringLiteral("side"), QStringLiteral("weak")}}}}
        << QStringLiteral("pre") << QStringLiteral("weak");
}

void TestPlanProposal::modeAndSide()
{
    QFETCH(QJsonObject, snap);
    sim::BetRecord b = makeBet({});
    // Replaces the whole snapshot, so nothing the fixture put there can decide the result.
    b.snap = snap;
    QTEST(betMode(b), "mode");
    QTEST(betSide(b), "side");
}

void TestPlanProposal::kindLabel()
{
    sim::BetRecord b = withCfg(makeBet({.mk = QStringLiteral("ou_ht")}), {{QStringLiteral("side"), QStringLiteral("over")}});
    QCOMPARE(betKindLabel(b), QStringLiteral("方案A · 滚球 · 半场大小 · 皇冠 · 投大球"));
    // A market and a side without a display name appear raw in the label, here "1x2" and "draw",
    // and a reversed bet gets a suffix.
    b.snap.insert(QStringLiteral("reverse"), true);
    b.mk = QStringLiteral("1x2");
    b.snap.insert(QStringLiteral("planCfg"), QJsonObject{{QStringLiteral("mode"), QStringLiteral("pre")},
                                                         {QStringLiteral("side"), QStringLiteral("draw")}});
    QCOMPARE(betKindLabel(b), QStringLiteral("方案A · 赛前 · 1x2 · 皇冠 · draw（反投）"));
}

void TestPlanProposal::planFromBetFallsBack()
{
    sim::SimEngine engine(nullptr, m_dir.path());
    plan::Plan b;
    b.id = QStringLiteral("B");
    // Three different stakes show which source was used: 40 from the snapshot, 250 from the
    // engine's plan, or the default of a fresh Plan.
    b.stake = 250;
    engine.plans = {b};

    sim::BetRecord bet = makeBet({.plan = QStringLiteral("B"), .mk = QStringLiteral("ou")});
    bet.book = QStringLiteral("澳门");
    // The snapshot names only a stake, so the market and book must come from the bet itself.
    bet.snap.insert(QStringLiteral("planCfg"), QJsonObject{{QStringLiteral("stake"), 40}});
    plan::Plan p = planFromBet(engine, bet);
    QCOMPARE(p.stake, 40.0);
    QCOMPARE(p.market, QStringLiteral("ou"));
    QCOMPARE(p.book, QStringLiteral("澳门"));

    bet.snap.remove(QStringLiteral("planCfg"));
    QCOMPARE(planFromBet(engine, bet).stake, 250.0);
    // No plan "Z" exists, so the last fallback is a default plan, still with the bet's market and
    // book.
    bet.plan = QStringLiteral("Z");
    p = planFromBet(engine, bet);
    QCOMPARE(p.stake, plan::Plan().stake);
    QCOMPARE(p.market, QStringLiteral("ou"));
    QCOMPARE(p.book, QStringLiteral("澳门"));
}

void TestPlanProposal::kindsMostBetsFirst()
{
    sim::SimEngine engine(nullptr, m_dir.path());
    sim::BetRecord rev = makeBet({});
    rev.snap.insert(QStringLiteral("reverse"), true);
    sim::BetRecord otherBook = makeBet({});
    otherBook.book = QStringLiteral("澳门");
    engine.bets = {makeBet({}), rev, rev, makeBet({.plan = QStringLiteral("B")}), rev, otherBook};
    // Index 99 is past the end and is skipped. The three reversed bets come first; the kinds with
    // one bet each keep the order in which they were met: 0, 3, 5.
    const QList<BetKind> kinds = betKinds(engine, {0, 1, 2, 3, 4, 5, 99});
    QCOMPARE(kinds.size(), 4);
    QCOMPARE(kinds.at(0).bets, (QList<int>{1, 2, 4}));
    QVERIFY(kinds.at(0).label.endsWith(QStringLiteral("（反投）")));
    QCOMPARE(kinds.at(1).bets, QList<int>{0});
    QCOMPARE(kinds.at(2).bets, QList<int>{3});
    QCOMPARE(kinds.at(3).bets, QList<int>{5});
}

void TestPlanProposal::oneKindNeedsNoDialog()
{
    sim::SimEngine engine(nullptr, m_dir.path());
    // Profit is not part of a kind, so these two bets count as one.
    engine.bets = {makeBet({}), makeBet({.profit = 5})};
    QWidget parent;
    QList<int> got;
    int calls = 0;
    // With a single kind the callback runs before the call returns, and the null result says that
    // no dialog was opened.
    QCOMPARE(pickTemplate(&parent, engine, {0, 1}, QStringLiteral("g"), [&](const QList<int>& b) {
                 got = b;
                 ++calls;
             }),
             nullptr);
    QCOMPARE(calls, 1);
    QCOMPARE(got, (QList<int>{0, 1}));
    // An empty group has no kind to offer: no dialog and no callback.
    QCOMPARE(pickTemplate(&parent, engine, {}, QStringLiteral("g"), [&](const QList<int>&) { ++calls; }), nullptr);
    QCOMPARE(calls, 1);
}

void TestPlanProposal::dialogPicksAKind()
{
    sim::SimEngine engine(nullptr, m_dir.path());
    engine.bets = {makeBet({.plan = QStringLiteral("B"), .profit = 0}), makeBet({.profit = 90, .stake = 100}),
                   makeBet({.profit = -100, .stake = 100})};
    QWidget parent;
    QList<int> got;
    int calls = 0;
    const auto record = [&](const QList<int>& b) {
        got = b;
        ++calls;
    };
    auto* dialog = qobject_cast<QDialog*>(pickTemplate(&parent, engine, {0, 1, 2}, QStringLiteral("联赛 英超"), record));
    QVERIFY(dialog);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("联赛 英超：这一组混合了 2 种出单方式"));
    auto* table = dialog->findChild<QTableWidget*>();
    QCOMPARE(table->rowCount(), 2);
    QCOMPARE(table->item(0, 0)->text(), betKindLabel(engine.bets.at(1)));
    // The bets made 90 and lost 100 on 200 staked: -10 / 200 = -5.0%.
    QCOMPARE(table->item(0, 1)->text(), QStringLiteral("2 单  赢 1  输 1  走 0  胜率 50.0%  盈亏 -10.00  回报率 -5.0%"));
    // A push is neither won nor lost, so the hit rate has nothing to divide by and shows "-",
    // while the return on the stake is a real 0.0%.
    QCOMPARE(table->item(1, 1)->text(), QStringLiteral("1 单  赢 0  输 0  走 1  胜率 -  盈亏 0.00  回报率 0.0%"));
    QCOMPARE(calls, 0);
    // Row 1 is the smaller kind, plan B, whose only bet is index 0 of the engine's list.
    table->setCurrentCell(1, 0);
    auto* ok = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    QCOMPARE(ok->text(), QStringLiteral("照这个生成"));
    ok->click();
    QCOMPARE(calls, 1);
    QCOMPARE(got, QList<int>{0});

    // Cancelled: nothing.
    dialog = qobject_cast<QDialog*>(pickTemplate(&parent, engine, {0, 1, 2}, QStringLiteral("g"), record));
    dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
    QCOMPARE(calls, 1);
}

void TestPlanProposal::canGenerateRefusesDeadConditions()
{
    plan::Plan p;
    p.mode = QStringLiteral("pre");
    QVERIFY(canGenerate(nullptr, p));
    // A match that hasn't started has no minute, so a "pre" plan with this condition could never
    // place a bet.
    p.cond[QStringLiteral("minute")].on = true;
    QWidget w;
    QVERIFY(!canGenerate(&w, p));
}

QTEST_MAIN(TestPlanProposal)
#include "tst_planproposal.moc"
