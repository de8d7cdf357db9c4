#include "ui/main/namecolor.h"

#include <QTest>

using namespace lumo;

class TestNameColor : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void hues_data();
    void hues();
};

void TestNameColor::hues_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("hue"); // degrees
    QTest::newRow("abc: hash 96354") << "abc" << 234;
    QTest::newRow("empty") << "" << 0;
    // Hashes that pass 2^31 on the way: without clearing bit 31 at every
    // step these would give 111 and 190.
    QTest::newRow("long Chinese name") << "西班牙甲级联赛" << 343;
    QTest::newRow("long Latin name") << "Bundesliga" << 62;
}

void TestNameColor::hues()
{
    QFETCH(QString, name);
    QFETCH(int, hue);
    const QColor c = colorForName(name);
    QCOMPARE(c, c.toHsl()); // made as an HSL colour
    QCOMPARE(c.hslHue(), hue);
    QVERIFY(qAbs(c.hslSaturationF() - 0.55f) < 0.001f);
    QVERIFY(qAbs(c.lightnessF() - 0.42f) < 0.001f);
    QCOMPARE(c.alphaF(), 1.0f);
    QCOMPARE(colorForName(QString(name)), c);
}

QTEST_APPLESS_MAIN(TestNameColor)
#include "tst_namecolor.moc"
