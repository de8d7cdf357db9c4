#include "market/numtext.h"

#include <QRandomGenerator>
#include <QTest>

#include <cstring>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

using namespace lumo;

class TestNumText : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void numText_data();
    void numText();
    void numTextRoundTrips();
    void numTextFixed_data();
    void numTextFixed();
    void numTextFixedMatchesExactRounding();
};

void TestNumText::numText_data()
{
    QTest::addColumn<double>("x");
    QTest::addColumn<QString>("text");
    const double inf = std::numeric_limits<double>::infinity();
    QTest::newRow("quarter") << 0.25 << "0.25";
    QTest::newRow("integral keeps .0") << 2.0 << "2.0";
    QTest::newRow("negative half") << -0.5 << "-0.5";
    QTest::newRow("negative integral") << -1.0 << "-1.0";
    QTest::newRow("hundred") << 100.0 << "100.0";
    QTest::newRow("fraction") << 123.456 << "123.456";
    // The sum is a different double from 0.3, so it needs 17 digits to read back, while 0.3 in the
    // next row needs one.
    QTest::newRow("0.1+0.2") << 0.1 + 0.2 << "0.30000000000000004";
    QTest::newRow("0.3") << 0.3 << "0.3";
    // This row and the next three pin the lower switch to exponent form: 0.000001 stays plain,
    // 9e-7 does not.
    QTest::newRow("1e-6 plain") << 0.000001 << "0.000001";
    QTest::newRow("9e-7") << 0.0000009 << "9e-7";
    QTest::newRow("1e-7") << 0.0000001 << "1e-7";
    QTest::newRow("1.5e-7") << 0.00000015 << "1.5e-7";
    QTest::newRow("1e20") << 1e20 << "100000000000000000000.0";
    QTest::newRow("21 digits") << 123456789012345680000.0 << "123456789012345680000.0";
    // The last double below 1e21. Its shortest digits are sixteen nines, padded with zeros; the
    // "just below 1e21" row of numTextFixed expects the exact stored value 999999999999999868928
    // instead.
    QTest::newRow("largest plain") << 999999999999999900000.0 << "999999999999999900000.0";
    QTest::newRow("1e21 no .0") << 1e21 << "1e+21";
    QTest::newRow("23 digits") << 12345678901234567890123.0 << "1.2345678901234568e+22";
    QTest::newRow("max") << std::numeric_limits<double>::max() << "1.7976931348623157e+308";
    QTest::newRow("min subnormal") << std::numeric_limits<double>::denorm_min() << "5e-324";
    QTest::newRow("negative exp") << -1.5e-10 << "-1.5e-10";
    QTest::newRow("zero") << 0.0 << "0.0";
    // The sign of a negative zero is dropped, so both zeros share one text.
    QTest::newRow("minus zero") << -0.0 << "0.0";
    QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << "NaN";
    QTest::newRow("inf") << inf << "Infinity";
    QTest::newRow("-inf") << -inf << "-Infinity";
}

void TestNumText::numText()
{
    QFETCH(double, x);
    QFETCH(QString, text);
    QCOMPARE(lumo::numText(x), text);
}

// The text must read back to the same double, for values of every magnitude.
void TestNumText::numTextRoundTrips()
{
    QRandomGenerator rng(42);
    for (int i = 0; i < 20000; ++i) {
        // Random bits rather than a random number: the exponent field then takes every value
        // equally often, which spreads the draws over all magnitudes, subnormals included.
        quint64 bits = rng.generate64();
        double x = 0;
        std::memcpy(&x, &bits, sizeof x);
        // About one draw in 2048 has the exponent of an infinity or NaN. NaN would fail the
        // comparison below because it never equals itself.
        if (!std::isfinite(x))
            continue;
        const QString t = lumo::numText(x);
        bool ok = false;
        const double back = t.toDouble(&ok);
        QVERIFY2(ok && back == x, qPrintable(t));
    }
}

void TestNumText::numTextFixed_data()
{
    QTest::addColumn<double>("x");
    QTest::addColumn<int>("digits");
    QTest::addColumn<QString>("text");
    QTest::newRow("two decimals") << 123.456 << 2 << "123.46";
    // 0.125 is stored exactly, so this is a true tie. It goes up to 0.13, where ties-to-even would
    // give 0.12.
    QTest::newRow("exact half up") << 0.125 << 2 << "0.13";
    // The nearest double to 1.005 lies slightly below it, so the stored value rounds down. The
    // rounding must work on the stored value, not on its short decimal text.
    QTest::newRow("stored below half") << 1.005 << 2 << "1.00";
    QTest::newRow("1.45 stored below") << 1.45 << 1 << "1.4";
    QTest::newRow("2.5 up") << 2.5 << 0 << "3";
    QTest::newRow("-2.5 away") << -2.5 << 0 << "-3";
    QTest::newRow("0.5") << 0.5 << 0 << "1";
    // The sign follows the value before rounding: -0.001 is below zero and keeps its minus, while
    // -0.0 is not below zero and gets none.
    QTest::newRow("negative to zero keeps sign") << -0.001 << 2 << "-0.00";
    QTest::newRow("zero") << 0.0 << 2 << "0.00";
    QTest::newRow("minus zero no sign") << -0.0 << 2 << "0.00";
    QTest::newRow("pads") << 1.2 << 3 << "1.200";
    QTest::newRow("leading zeros") << 0.05 << 3 << "0.050";
    QTest::newRow("1e21 fallback") << 1e21 << 2 << "1000000000000000000000.00";
    QTest::newRow("-1e21 fallback") << -1e21 << 0 << "-1000000000000000000000";
    // The double 0.1 is 0.1000000000000000055 and some more digits, so 18 decimals end in 6 and 17
    // decimals end in 1.
    QTest::newRow("18 digits fallback") << 0.1 << 18 << "0.100000000000000006";
    QTest::newRow("17 digits exact") << 0.1 << 17 << "0.10000000000000001";
    QTest::newRow("negative digits") << 2.5 << -3 << "3";
    QTest::newRow("large integral") << 123456789012345678.0 << 1 << "123456789012345680.0";
    QTest::newRow("just below 1e21") << 999999999999999900000.0 << 0 << "999999999999999868928";
    QTest::newRow("tiny rounds to zero") << std::ldexp(1.0, -80) << 17 << "0.00000000000000000";
    QTest::newRow("tiny rounds up") << 5e-18 << 17 << "0.00000000000000001";
    QTest::newRow("9.995 stored below") << 9.995 << 2 << "9.99";
    // Rounding up carries through both nines and the point, so the text grows from one integer
    // digit to two.
    QTest::newRow("carry adds a digit") << 9.9951 << 2 << "10.00";
    QTest::newRow("carry 99.5") << 99.5 << 0 << "100";
    QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << 2 << "NaN";
    QTest::newRow("-inf") << -std::numeric_limits<double>::infinity() << 2 << "-Infinity";
}

void TestNumText::numTextFixed()
{
    QFETCH(double, x);
    QFETCH(int, digits);
    QFETCH(QString, text);
    QCOMPARE(lumo::numTextFixed(x, digits), text);
}

// Away from exact ties, rounding the exact value must agree with the C
// library, which rounds the exact binary value too (ties to even); on a
// tie the result is the magnitude rounded up.
void TestNumText::numTextFixedMatchesExactRounding()
{
    QRandomGenerator rng(7);
    int ties = 0;
    for (int i = 0; i < 40000; ++i) {
        // Every other value with the few decimals (and price-like sizes) of
        // the grid's texts, which take a shorter way.
        const bool grid = i % 2 == 1;
        // The bound is exclusive: 0 to 3 decimals for grid values, 0 to 17 for the others.
        const int digits = int(rng.bounded(grid ? 4 : 18));
        // Magnitudes from 1e-18 to 1e20, plus values on a fine dyadic grid
        // that produce exact ties.
        double x = 0;
        // A fraction over a power of two ends in 5, so it is a tie when it has one decimal more
        // than asked for. For example 5/8 = 0.625 with two digits must give 0.63.
        if (i % 4 == 0 || i % 4 == 1)
            x = double(rng.bounded(1 << 20)) / double(1 << int(rng.bounded(12)));
        else if (grid)
            x = std::pow(10.0, rng.generateDouble() * 20.0 - 5.0);
        else
            x = std::pow(10.0, rng.generateDouble() * 38.0 - 18.0);
        if (rng.bounded(2))
            x = -x;
        char ref[512];
        std::snprintf(ref, sizeof ref, "%.*f", digits, x);
        // The smallest magnitude, 1e-18, has its last bit at 2^-112, so 112 decimals hold any of
        // these values in full and 300 show it exactly. With at most 20 integer digits the text
        // fits the buffer.
        char exact[512];
        std::snprintf(exact, sizeof exact, "%.300f", std::fabs(x));
        const std::string e(exact);
        const std::string tail = e.substr(e.find('.') + 1 + std::size_t(digits));
        // A tie is a 5 followed by nothing but zeros after the last kept digit; a later non-zero
        // digit puts the value above half.
        const bool tie = tail.size() > 0 && tail[0] == '5' && tail.find_first_not_of('0', 1) == std::string::npos;
        const QString got = lumo::numTextFixed(x, digits);
        if (!tie) {
            QCOMPARE(got, QString::fromLatin1(ref));
            continue;
        }
        ++ties;
        // On a tie the truncated exact digits plus one unit in the last place.
        std::string up = e.substr(0, e.find('.') + (digits > 0 ? 1 + std::size_t(digits) : 0));
        int pos = int(up.size()) - 1;
        // Adds one unit from the right as on paper: a 9 becomes 0 and carries on, and the point is
        // stepped over.
        for (; pos >= 0; --pos) {
            if (up[std::size_t(pos)] == '.')
                continue;
            if (up[std::size_t(pos)] != '9') {
                ++up[std::size_t(pos)];
                break;
            }
            up[std::size_t(pos)] = '0';
        }
        // Every digit was a 9, as in 99.5 with no decimals: "99" has become "00" and needs a
        // leading 1 to read "100".
        if (pos < 0)
            up.insert(0, 1, '1');
        QCOMPARE(got, QString::fromLatin1((x < 0 ? "-" : "") + up));
    }
    QVERIFY(ties > 100); // the grid above must have produced ties
}

QTEST_APPLESS_MAIN(TestNumText)
#include "tst_numtext.moc"
