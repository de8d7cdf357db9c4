#include "market/marketstore.h"
#include "market/options.h"
#include "support/syntheticmarket.h"

#include <QJsonDocument>
#include <QTest>

using namespace lumo;
using lumo::test::SyntheticMarket;
using lumo::test::SyntheticOptions;

class TestSyntheticMarket : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void sameSeedSameMarket();
    void snapshotShape();
    void jsonReadsBack();
    void streamsFollowTheMarket();
};

namespace {

SyntheticOptions small()
{
    SyntheticOptions o;
    o.matches = 12;
    o.books = 4;
    o.seed = 5;
    o.liveShare = 0.5;
    o.baseMs = 1797307200000;
    return o;
}

} // namespace

void TestSyntheticMarket::sameSeedSameMarket()
{
    SyntheticMarket a(small()), b(small());
    QCOMPARE(QJsonDocument(a.snapshotJson()).toJson(), QJsonDocument(b.snapshotJson()).toJson());
    QCOMPARE(QJsonDocument(SyntheticMarket::toJson(a.mixedUpdates(300, 0.05, 0.05))).toJson(),
             QJsonDocument(SyntheticMarket::toJson(b.mixedUpdates(300, 0.05, 0.05))).toJson());
    SyntheticOptions other = small();
    other.seed = 6;
    QVERIFY(SyntheticMarket(other).snapshotJson() != a.snapshotJson());
}

void TestSyntheticMarket::snapshotShape()
{
    const SyntheticMarket m(small());
    QCOMPARE(m.matchIds().size(), 12);
    for (const QString& id : m.matchIds())
        QVERIFY2(matchIdPattern.match(id).hasMatch(), qPrintable(id));
    QCOMPARE(QSet<QString>(m.matchIds().cbegin(), m.matchIds().cend()).size(), 12);

    MarketStore s;
    for (const Quote& q : m.snapshotItems())
        s.applyDelta(q, false);
    // 7 main markets per book and match, 5-line ladders of the 4 line markets.
    QCOMPARE(s.quotes.size(), 12 * 4 * 7);
    QCOMPARE(s.allQuotes.size(), 12 * 4 * 4 * 5);
    QCOMPARE(s.meta.size(), 12);
    QVERIFY(!s.lotteryMatches.isEmpty());
    QCOMPARE(s.liveStates.size(), m.liveMatches().size());
    QVERIFY(!m.liveMatches().isEmpty());
    for (const Quote& q : std::as_const(s.quotes)) {
        const bool three = q.market.startsWith("1x2") || q.market.startsWith("hh");
        QCOMPARE(q.prices.size(), three ? 3 : 2);
        for (double p : q.prices)
            QVERIFY(p > 1.0);
    }
}

void TestSyntheticMarket::jsonReadsBack()
{
    SyntheticMarket m(small());
    const QList<Quote> items = m.snapshotItems();
    const QJsonArray arr = SyntheticMarket::toJson(items);
    QCOMPARE(arr.size(), items.size());
    for (qsizetype i = 0; i < items.size(); i += 37) {
        const Quote back = Quote::fromJson(arr.at(i));
        QCOMPARE(back.match, items.at(i).match);
        QCOMPARE(back.market, items.at(i).market);
        QCOMPARE(back.line, items.at(i).line);
        QCOMPARE(back.prices, items.at(i).prices);
        QCOMPARE(back.text, items.at(i).text);
    }
    const QJsonObject frame = SyntheticMarket::deltasFrame(items.mid(0, 3), 10);
    QCOMPARE(frame.value("items").toArray().at(2).toObject().value("s").toInteger(), 12);
}

// Applied as a feed would, the streams move prices, lines and ladders.
void TestSyntheticMarket::streamsFollowTheMarket()
{
    SyntheticMarket m(small());
    MarketStore s;
    for (const Quote& q : m.snapshotItems())
        s.applyDelta(q, false);
    const qsizetype ladderSize = s.allQuotes.size();
    int goals = 0;
    s.onGoal = [&goals](const GoalEvent&) { ++goals; };

    s.applyDeltas(m.priceUpdates(200), true);
    for (const EventRow& r : s.journal)
        QCOMPARE(r.kind, QStringLiteral("water"));
    QVERIFY(s.journal.size() >= 200);

    for (int i = 0; i < 10; ++i)
        s.applyDeltas(m.mixedUpdates(100, 0.05, 0.05), true);
    int mainMoves = 0, ladderMoves = 0;
    for (const EventRow& r : s.journal) {
        if (r.kind == "line")
            ++(r.market.endsWith("_all") ? ladderMoves : mainMoves);
    }
    QVERIFY(mainMoves > 0);
    QCOMPARE(ladderMoves, mainMoves); // every ladder shift is recognised
    QCOMPARE(s.allQuotes.size(), ladderSize);
    QVERIFY(goals > 0);
    for (const auto* table : {&s.quotes, &s.allQuotes}) {
        for (const Quote& q : *table)
            QCOMPARE(q.moves.size(), q.prices.size());
    }
}

QTEST_APPLESS_MAIN(TestSyntheticMarket)
#include "tst_syntheticmarket.moc"
