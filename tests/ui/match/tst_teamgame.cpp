/*
 * Tests how game records and team statistics are read from JSON, and how their codes and handicap
 * lines turn into texts and outcomes. Most tests take rows of JSON text or numbers and compare the
 * result with one expected value; records and nested tables are first flattened into a single
 * string, so that a failure shows everything at once. The rule behind many rows is that a value of
 * the wrong type does not stop the reading but leaves a default, a 0 or no entry.
 */
#include "ui/match/teamgame.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <cmath>

using namespace lumo;

namespace {

// Text that is not valid JSON, or not an object, gives an empty object here. A typing error in a
// data row would therefore show up as a record of defaults, not as a parse error.
QJsonObject json(const char* text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// The fields in declaration order, as one comparable text.
QString fields(const TeamGame& g)
{
    return QStringList{g.d, g.lg, g.home, g.away, QString::number(g.hid), QString::number(g.aid),
                       QString::number(g.hg), QString::number(g.ag), QString::number(g.hth), QString::number(g.hta),
                       QString::number(g.res), QString::number(g.pan), QString::number(g.ou), QString::number(g.mid),
                       QString::number(g.ch), QString::number(g.ca), QString::number(g.hcp),
                       g.hh ? QStringLiteral("true") : QStringLiteral("false")}
        .join(QLatin1Char('|'));
}

} // namespace

class TestTeamGame : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void fromJson_data();
    void fromJson();
    void handicapName_data();
    void handicapName();
    void resultClasses_data();
    void resultClasses();
    void handicapNeedsALine();
    void parseTeamTechs_data();
    void parseTeamTechs();
    void teamTechValue_data();
    void teamTechValue();
    void catalogue();
};

void TestTeamGame::fromJson_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<QString>("expected");
    // QtTest stores a plain string literal as a QString, so it fits the QString columns. The
    // defaults are not all 0: some fields start at -1 and pan and ou at -2, the code that
    // handicapResultText() and ouResultText() show as a dash.
    QTest::newRow("empty: the defaults") << "{}" << "||||0|0|0|0|-1|-1|0|-2|-2|0|-1|-1|0|false";
    QTest::newRow("every field")
        << R"({"d":"24-05-12","lg":"英超","home":"A","away":"B","hid":7,"aid":9,"hg":2,"ag":1,"hth":1,"hta":0,
              "res":1,"pan":-1,"ou":0,"mid":123,"ch":5,"ca":3,"hcp":-0.25,"hh":true})"
        << "24-05-12|英超|A|B|7|9|2|1|1|0|1|-1|0|123|5|3|-0.25|true";
    // 2.5 becomes 3 and -2.5 becomes -3, while 0.4 goes to 0 and -0.6 to -1.
    QTest::newRow("halves away from zero") << R"({"hg":2.5,"ag":-2.5,"res":0.4,"mid":-0.6})"
                                           << "||||0|0|3|-3|-1|-1|0|-2|-2|-1|-1|-1|0|false";
    // A number in quotes, a bool, null, an array and an object all leave the default of the field,
    // so hth stays -1 and pan stays -2 and neither turns into 0.
    QTest::newRow("integers only from numbers")
        << R"({"hid":"12","aid":true,"hg":null,"ag":[1],"hth":{"v":1},"pan":"1"})"
        << "||||0|0|0|0|-1|-1|0|-2|-2|0|-1|-1|0|false";
    // Text fields are more lenient than the integers above: a number or bool is written out as
    // text, and null gives an empty string.
    QTest::newRow("texts from any scalar") << R"({"d":20240512,"lg":true,"home":null,"away":2.5})"
                                           << "20240512|true||2.5|0|0|0|0|-1|-1|0|-2|-2|0|-1|-1|0|false";
    QTest::newRow("no text from containers") << R"({"d":[1],"lg":{"a":1}})"
                                             << "||||0|0|0|0|-1|-1|0|-2|-2|0|-1|-1|0|false";
    QTest::newRow("hcp a number, hh a bool") << R"({"hcp":"0.5","hh":1})"
                                             << "||||0|0|0|0|-1|-1|0|-2|-2|0|-1|-1|0|false";
    // Numbers beyond the int range stop at its ends. The lower end is -2147483647, not the
    // smallest int, so the range is the same on both sides of zero.
    QTest::newRow("huge numbers stay in range") << R"({"mid":1e300,"hg":-1e300})"
                                                << "||||0|0|-2147483647|0|-1|-1|0|-2|-2|2147483647|-1|-1|0|false";
}

void TestTeamGame::fromJson()
{
    QFETCH(QString, object);
    QFETCH(QString, expected);
    QCOMPARE(fields(TeamGame::fromJson(json(object.toUtf8().constData()))), expected);
}

void TestTeamGame::handicapName_data()
{
    QTest::addColumn<double>("line");
    QTest::addColumn<QString>("name");
    QTest::newRow("0") << 0.0 << "平手";
    QTest::newRow("0.1 rounds to level") << 0.1 << "平手";
    QTest::newRow("0.125 rounds up") << 0.125 << "平/半";
    QTest::newRow("0.25") << 0.25 << "平/半";
    QTest::newRow("-0.5") << -0.5 << "*半球";
    // Negative zero compares equal to zero, so a test for "less than zero" adds no star.
    QTest::newRow("-0.0 is not below zero") << -0.0 << "平手";
    QTest::newRow("1.75") << 1.75 << "球半/两";
    QTest::newRow("-2.25") << -2.25 << "*两/两半";
    QTest::newRow("3.75") << 3.75 << "三半/四";
    QTest::newRow("4") << 4.0 << "四球";
    // 4.1 * 4 = 16.4 rounds to 16, the last step with a name. 4.25 gives 17, so that line is
    // written as a number, with the star kept for negative ones.
    QTest::newRow("4.1 still rounds to 16") << 4.1 << "四球";
    QTest::newRow("4.25 as a number") << 4.25 << "4.25";
    QTest::newRow("-4.25") << -4.25 << "*4.25";
    QTest::newRow("six significant digits") << 12.3456789 << "12.3457";
    QTest::newRow("huge") << 1e300 << "1e+300";
}

void TestTeamGame::handicapName()
{
    QFETCH(double, line);
    QFETCH(QString, name);
    // Inside this class the plain name would find the test slot, so the function has to be named
    // with its namespace. The same goes for parseTeamTechs and teamTechValue below.
    QCOMPARE(lumo::handicapName(line), name);
}

void TestTeamGame::resultClasses_data()
{
    // Codes by sign: positive won / covered / over, negative lost / not
    // covered / under, 0 draw or push; -2 is no value in pan and ou only.
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("res");
    QTest::addColumn<QString>("pan");
    QTest::addColumn<QString>("ou");
    QTest::addColumn<int>("line"); // lineOutcome
    // The outcome is stored as an int, so the column needs no enum type and a failure prints a
    // number.
    QTest::newRow("1") << 1 << "胜" << "赢" << "大" << int(Outcome::Win);
    QTest::newRow("3") << 3 << "胜" << "赢" << "大" << int(Outcome::Win);
    QTest::newRow("0") << 0 << "平" << "走" << "走" << int(Outcome::Draw);
    QTest::newRow("-1") << -1 << "负" << "输" << "小" << int(Outcome::Loss);
    QTest::newRow("-2: no value") << -2 << "负" << "—" << "—" << int(Outcome::None);
    QTest::newRow("-3") << -3 << "负" << "输" << "小" << int(Outcome::Loss);
}

void TestTeamGame::resultClasses()
{
    QFETCH(int, code);
    QFETCH(QString, res);
    QFETCH(QString, pan);
    QFETCH(QString, ou);
    QFETCH(int, line);
    QCOMPARE(matchResultText(code), res);
    QCOMPARE(handicapResultText(code), pan);
    QCOMPARE(ouResultText(code), ou);
    QCOMPARE(int(lineOutcome(code)), line);
    // A match result has no code for "no value": even -2 counts as lost here, while lineOutcome()
    // gives None for it.
    QVERIFY(matchOutcome(code) != Outcome::None);
}

// The code in pan counts only once hh is set. A fresh record with pan = 1 therefore has no
// outcome, and with hh set the code -2 still means none.
void TestTeamGame::handicapNeedsALine()
{
    TeamGame g;
    g.pan = 1;
    QCOMPARE(handicapOutcome(g), Outcome::None);
    g.hh = true;
    QCOMPARE(handicapOutcome(g), Outcome::Win);
    g.pan = -2;
    QCOMPARE(handicapOutcome(g), Outcome::None);
}

void TestTeamGame::parseTeamTechs_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("expected"); // "mid:kind=v,v;..." sorted

    // Members are dropped one by one: "x" is not a number, the value of "5" is not a list and
    // "abc" is no match number, yet "4" under 123 survives.
    QTest::newRow("only well-formed members")
        << R"({"techs":{"123":{"4":[7,3],"x":[1,2],"5":4},"abc":{"4":[1,1]}}})" << "123:4=7,3";
    // An unreadable element becomes 0 and is not left out, because teamTechValue() goes by
    // position and a gap would move the later numbers to the wrong side.
    QTest::newRow("elements that are not numbers read 0")
        << R"({"techs":{"1":{"4":[null,"5",2.5,true]}}})" << "1:4=0,0,2.5,0";
    QTest::newRow("a match with no list gets no entry") << R"({"techs":{"1":{"x":[1]},"2":[1,2],"3":{}}})" << "";
    QTest::newRow("other kinds stay") << R"({"techs":{"9":{"13":[1,2],"0":[]}}})" << "9:0=;9:13=1,2";
    // "07" and "7" are the same number. QJsonObject hands out its keys sorted, so "07" comes first
    // and is overwritten by "7".
    QTest::newRow("the later of two equal keys wins") << R"({"techs":{"5":{"07":[1,1],"7":[2,2]}}})" << "5:7=2,2";
    QTest::newRow("no techs object") << R"({"techs":[1,2]})" << "";
    QTest::newRow("no techs") << R"({})" << "";
    QTest::newRow("signed keys") << R"({"techs":{"-4":{"+2":[1,0]}}})" << "-4:2=1,0";
}

void TestTeamGame::parseTeamTechs()
{
    QFETCH(QString, reply);
    QFETCH(QString, expected);
    const TeamTechs techs = lumo::parseTeamTechs(json(reply.toUtf8().constData()));
    QStringList got;
    for (auto m = techs.cbegin(); m != techs.cend(); ++m) {
        for (auto k = m->cbegin(); k != m->cend(); ++k) {
            QStringList numbers;
            for (double v : k.value())
                numbers << QString::number(v);
            got << QStringLiteral("%1:%2=%3").arg(m.key()).arg(k.key()).arg(numbers.join(QLatin1Char(',')));
        }
    }
    // Sorting the finished strings makes the comparison independent of the order in which the
    // container returns its keys.
    got.sort();
    QCOMPARE(got.join(QLatin1Char(';')), expected);
}

void TestTeamGame::teamTechValue_data()
{
    QTest::addColumn<QList<double>>("numbers"); // under [123][4]
    QTest::addColumn<int>("mid");
    QTest::addColumn<int>("teamId");
    QTest::addColumn<int>("kind");
    QTest::addColumn<double>("value"); // NaN: none
    const double none = std::nan("");
    // The game: mid 123, home side 7, away side 9.
    QTest::newRow("home team reads the first") << QList<double>{7, 3} << 123 << 7 << 4 << 7.0;
    QTest::newRow("away team reads the second") << QList<double>{7, 3} << 123 << 9 << 4 << 3.0;
    QTest::newRow("neither side reads the second") << QList<double>{7, 3} << 123 << 42 << 4 << 3.0;
    // A list with one number gives no value even for the home team, whose number would be there:
    // both sides are needed.
    QTest::newRow("one number is none") << QList<double>{7} << 123 << 7 << 4 << none;
    QTest::newRow("other kind") << QList<double>{7, 3} << 123 << 7 << 5 << none;
    QTest::newRow("other match") << QList<double>{7, 3} << 124 << 7 << 4 << none;
}

void TestTeamGame::teamTechValue()
{
    QFETCH(QList<double>, numbers);
    QFETCH(int, mid);
    QFETCH(int, teamId);
    QFETCH(int, kind);
    QFETCH(double, value);
    TeamTechs techs;
    // The table always holds match 123 and kind 4; the rows vary what is asked for, so a different
    // match or kind has to end in NaN.
    techs[123][4] = numbers;
    TeamGame g;
    g.mid = mid;
    g.hid = 7;
    g.aid = 9;
    const double got = lumo::teamTechValue(techs, g, teamId, kind);
    // NaN is not equal to anything, itself included, so a missing value is checked with isnan and
    // not by comparison.
    if (std::isnan(value))
        QVERIFY(std::isnan(got));
    else
        QCOMPARE(got, value);
}

void TestTeamGame::catalogue()
{
    const QList<TechStat>& all = techStatCatalogue();
    // Comparing the addresses makes sure that each call returns the same list and not a new copy,
    // so references to its entries stay usable between calls.
    QCOMPARE(&all, &techStatCatalogue());
    QList<int> kinds;
    for (const TechStat& s : all) {
        kinds << s.kind;
        QCOMPARE(s.percent, s.kind == 11);
        QCOMPARE(s.color.alpha(), 255);
    }
    // The order counts here, not just the set of kinds. The outer brackets are needed because the
    // macro would otherwise split the list at its commas.
    QCOMPARE(kinds, (QList<int>{4, 5, 6, 11, 0, 15, 2, 16, 8, 9, 23}));
    // A default kind that is not in the catalogue would have no entry to take its colour or
    // percent flag from.
    for (int k : defaultTechKinds())
        QVERIFY(kinds.contains(k));
}

QTEST_MAIN(TestTeamGame)
#include "tst_teamgame.moc"
