/*
 * Checks that QuoteTable, which is written and searched by match, market, book and line, behaves
 * like a hash keyed by the joined text of MarketStore::quoteKey. The helpers write quotes through
 * slot() and read a whole table back through its iterators into a QHash, so that two states can be
 * compared in one step. Hand-picked keys cover odd texts and numbers, and a long random run is
 * held against a real QHash. Further tests cover copies, the walk over one match and empty names.
 */
#include "market/marketstore.h"
#include "market/quotetable.h"
#include "support/storefixture.h"

#include <QHash>
#include <QRandomGenerator>
#include <QTest>

#include <cmath>
#include <limits>

using namespace lumo;
using lumo::test::item;

namespace {

Quote priced(const QString& match, const QString& market, const QString& book, double line, double price)
{
    Quote q = item(match, market, book, line, {price, 2.0});
    // Derived from the price, 1900 for 1.9, so a lookup can be checked to return the whole quote
    // and not just its price.
    q.serial = qint64(price * 1000);
    return q;
}

void put(QuoteTable& t, const Quote& q)
{
    // slot() gives a reference to the entry for this key, made if absent, so the assignment either
    // adds a quote or replaces the old one entirely.
    t.slot(q.match, q.market, q.book, q.line, nullptr) = q;
}

// Everything the table holds, by the key text each iteration step reports.
QHash<QString, double> contents(const QuoteTable& t)
{
    QHash<QString, double> out;
    for (auto it = t.cbegin(); it != t.cend(); ++it) {
        // A plain insert would hide a key that the iteration reports twice. The extra entry makes
        // any comparison with the expected contents fail instead.
        if (out.contains(it.key()))
            out.insert(QStringLiteral("duplicate ") + it.key(), 0);
        out.insert(it.key(), it->prices.first());
    }
    return out;
}

} // namespace

class TestQuoteTable : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void keyTexts_data();
    void keyTexts();
    void sameKeyTextIsOneEntry();
    void unknownKeys_data();
    void unknownKeys();
    void matchesAReferenceHash();
    void copiesAreIndependent();
    void forEachOfMatch();
    void emptyTextsWithAndWithoutData();
};

void TestQuoteTable::keyTexts_data()
{
    QTest::addColumn<QString>("match");
    QTest::addColumn<QString>("market");
    QTest::addColumn<QString>("book");
    QTest::addColumn<double>("line");

    const QString m = QStringLiteral("03-14 Alder v Rovers");
    QTest::newRow("main") << m << "ah" << "皇冠" << -0.5;
    // Markets ending in "_all" carry the line in their key text, while "ah" above does not.
    QTest::newRow("ladder") << m << "ah_all" << "皇冠" << -0.75;
    QTest::newRow("ladder zero") << m << "ou_all" << "B" << 0.0;
    QTest::newRow("ladder negative zero") << m << "ou_all" << "B" << -0.0;
    QTest::newRow("ladder exponent") << m << "ou_all" << "B" << 1e21;
    QTest::newRow("ladder tiny") << m << "ou_all" << "B" << 1.5e-7;
    // NaN equals nothing, itself included, so this entry can only be found again if lines are
    // matched by their text.
    QTest::newRow("ladder NaN") << m << "ah_all" << "B" << std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("ladder infinity") << m << "ah_all" << "B" << -std::numeric_limits<double>::infinity();
    // A bar inside a part means the key text can be split in more than one way, and a lookup by
    // text must still reach the entry.
    QTest::newRow("bar in match") << "a|b v c" << "ah" << "B" << 0.25;
    QTest::newRow("bar in book") << m << "ah_all" << "x|y" << 0.25;
    QTest::newRow("bar in market") << m << "a|h" << "B" << 0.25;
    QTest::newRow("empty parts") << "" << "" << "" << 0.0;
}

void TestQuoteTable::keyTexts()
{
    QFETCH(QString, match);
    QFETCH(QString, market);
    QFETCH(QString, book);
    QFETCH(double, line);

    QuoteTable t;
    // A second entry shows that a lookup picks the right one, and it must survive the removal
    // below.
    put(t, priced("other", "ah", "B", 0, 1.5));
    const Quote q = priced(match, market, book, line, 1.9);
    put(t, q);
    const QString key = MarketStore::quoteKey(q);

    QCOMPARE(t.size(), 2);
    QVERIFY(t.contains(key));
    QCOMPARE(t.value(key).prices.first(), 1.9);
    QVERIFY(t.find(match, market, book, line));
    const auto it = t.constFind(key);
    QVERIFY(it != t.constEnd());
    QCOMPARE(it.key(), key);
    QCOMPARE(it->serial, q.serial);
    QVERIFY(contents(t).contains(key));

    QVERIFY(t.remove(match, market, book, line));
    QVERIFY(!t.contains(key));
    QCOMPARE(t.size(), 1);
}

// As in a hash keyed by the key text: parts that join to the same text are
// the same entry, and a ladder line is the same whenever its text is.
void TestQuoteTable::sameKeyTextIsOneEntry()
{
    QuoteTable t;
    put(t, priced("a|ah", "ah", "x", 0, 1.1));
    // Both sets of parts join to "a|ah|ah|x", so this quote replaces the first.
    put(t, priced("a", "ah", "ah|x", 0, 1.2));
    QCOMPARE(t.size(), 1);
    QCOMPARE(t.value("a|ah|ah|x").prices.first(), 1.2);

    put(t, priced("m", "ou_all", "B", 0.0, 1.3));
    put(t, priced("m", "ou_all", "B", -0.0, 1.4));
    // These two NaNs differ in their bits but share the text "NaN", so they are one entry, as 0.0
    // and -0.0 are one above. That leaves three entries in the table.
    put(t, priced("m", "ou_all", "B", std::nan("1"), 1.5));
    put(t, priced("m", "ou_all", "B", -std::numeric_limits<double>::quiet_NaN(), 1.6));
    QCOMPARE(t.size(), 3);
    QCOMPARE(t.value("m|ou_all|B|0.0").prices.first(), 1.4);
    QCOMPARE(t.value("m|ou_all|B|NaN").prices.first(), 1.6);
    // The line of a main market is no part of its key.
    put(t, priced("m", "ou", "B", 2.5, 1.7));
    put(t, priced("m", "ou", "B", 2.75, 1.8));
    QCOMPARE(t.size(), 4);
    QCOMPARE(t.value("m|ou|B").line, 2.75);
}

void TestQuoteTable::unknownKeys_data()
{
    QTest::addColumn<QString>("key");
    QTest::newRow("no bar") << "m";
    QTest::newRow("one bar") << "m|ah";
    QTest::newRow("ladder without line") << "m|ah_all|B";
    QTest::newRow("line not a number text") << "m|ah_all|B|half";
    // The text reads as the stored line -0.5, but the key spells it "-0.5". Only the exact
    // spelling of the key counts, so "2" in the next row does not find "2.0" either.
    QTest::newRow("line in another form") << "m|ah_all|B|-0.50";
    QTest::newRow("line without its zero") << "m|ah_all|B|2";
    QTest::newRow("other book") << "m|ah|C";
    QTest::newRow("other match") << "n|ah|B";
}

void TestQuoteTable::unknownKeys()
{
    QFETCH(QString, key);
    QuoteTable t;
    put(t, priced("m", "ah", "B", 0, 1.5));
    put(t, priced("m", "ah_all", "B", -0.5, 1.5));
    put(t, priced("m", "ah_all", "B", 2, 1.5));
    QVERIFY(!t.contains(key));
    QVERIFY(t.constFind(key) == t.constEnd());
    QVERIFY(!t.remove(key));
    // Neither the lookups nor the failed removal may add or drop an entry.
    QCOMPARE(t.size(), 3);
    QVERIFY(t.contains("m|ah_all|B|2.0"));
}

// A seeded mix of inserts, updates and removals over few matches and books
// with many lines, so that large leaves and groups (with their indexes and
// the removal that closes probe gaps) are exercised; the table must agree
// with a hash keyed by the key text after every step.
void TestQuoteTable::matchesAReferenceHash()
{
    QRandomGenerator rng(7);
    QuoteTable t;
    QHash<QString, double> reference;
    for (int step = 0; step < 20000; ++step) {
        const QString match = QStringLiteral("m%1").arg(rng.bounded(3));
        const QString book = QStringLiteral("b%1").arg(rng.bounded(70));
        // The two kinds get different loads: "ou" has only 3 * 70 = 210 keys, so it is updated and
        // removed again and again, while the ladder has 25200 and mostly grows.
        const QString market = rng.bounded(2) ? QStringLiteral("ah_all") : QStringLiteral("ou");
        // Quarter steps from -10 to 19.75, which doubles hold exactly.
        const double line = rng.bounded(120) * 0.25 - 10;
        const double price = 1 + rng.bounded(1000) / 1000.0;
        const QString key = MarketStore::quoteKey(priced(match, market, book, line, price));
        if (rng.bounded(3) == 0) {
            // Both calls report whether the key was there, so removing an absent quote is checked
            // too.
            QCOMPARE(t.remove(match, market, book, line), reference.remove(key));
        } else {
            put(t, priced(match, market, book, line, price));
            reference.insert(key, price);
        }
        QCOMPARE(t.size(), reference.size());
        // Prices start at 1, so the 0 that both sides give for a missing key cannot be mistaken
        // for a stored price.
        QCOMPARE(t.value(key).prices.value(0), reference.value(key));
    }
    QCOMPARE(contents(t), reference);
}

void TestQuoteTable::copiesAreIndependent()
{
    QuoteTable t;
    // 40 books with 30 lines each put 1200 quotes under one match, and the single quote of "n"
    // makes a second, tiny match.
    for (int b = 0; b < 40; ++b) {
        for (int l = 0; l < 30; ++l)
            put(t, priced("m", "ah_all", QString::number(b), l * 0.25, 1.5));
    }
    put(t, priced("n", "ah_all", "0", 0, 1.5));
    const QuoteTable copy = t;
    const QHash<QString, double> before = contents(copy);

    t.findForWrite("m", "ah_all", "3", 1.0)->prices = {1.9, 2.0};
    t.slot("m", "ah_all", "3", 1.0, nullptr).history.append({{1.9, 2.0}, 1.0, 5});
    put(t, priced("m", "ah_all", "new", 0, 1.7));
    QVERIFY(t.remove("m", "ah_all", "7", 0.5));
    // This was the only quote of "n", so the removal empties a whole match.
    QVERIFY(t.remove("n", "ah_all", "0", 0));
    t.clear();

    QCOMPARE(copy.size(), 40 * 30 + 1);
    QCOMPARE(contents(copy), before);
    // contents() compares first prices only, so the history added through slot() needs a check of
    // its own.
    QVERIFY(copy.value("m|ah_all|3|1.0").history.isEmpty());
    QVERIFY(t.isEmpty());
}

void TestQuoteTable::forEachOfMatch()
{
    QuoteTable t;
    put(t, priced("m", "ah", "A", 0, 1.1));
    put(t, priced("m", "ou", "B", 0, 1.2));
    put(t, priced("n", "ah", "A", 0, 1.3));
    put(t, priced("m|x", "ah", "A", 0, 1.4)); // grouped with "m": its key starts "m|"
    QList<double> seen;
    t.forEachOfMatch("m", [&seen](const Quote& q) { seen << q.prices.first(); });
    // Sorted because the order of the visits is not part of what is tested.
    std::sort(seen.begin(), seen.end());
    QCOMPARE(seen, (QList<double>{1.1, 1.2, 1.4}));
}

// An empty name may come with or without a buffer (a null text, or one made
// from an empty value); both name one entry, and the comparison never hands
// a null pointer to memcmp (the sanitizer build catches that).
void TestQuoteTable::emptyTextsWithAndWithoutData()
{
    const QString m = QStringLiteral("03-14 Alder v Rovers");
    // Cutting a non-empty text to length 0 gives a string that is empty but not null.
    const QString withBuffer = QString::fromUtf8("x").left(0);
    // Runs both ways round: stored as null and asked for with a buffer, then the reverse.
    for (const auto& [stored, asked] : {std::pair{QString(), withBuffer}, std::pair{withBuffer, QString()}}) {
        QuoteTable t;
        put(t, priced(m, "ah", stored, 0, 1.5));
        put(t, priced(m, "ah", "B", 0, 1.6));
        const Quote* found = t.find(m, QStringLiteral("ah"), asked, 0);
        QVERIFY(found);
        QCOMPARE(found->prices.first(), 1.5);
        QVERIFY(t.remove(m, QStringLiteral("ah"), asked, 0));
        QCOMPARE(t.size(), 1);
    }
}

QTEST_APPLESS_MAIN(TestQuoteTable)
#include "tst_quotetable.moc"
