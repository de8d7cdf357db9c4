/*
 * Reads a team's past games and their statistics from JSON and turns the result codes into
 * outcomes and display texts. Parsing tolerates bad input: a mistyped field keeps its default and
 * an unusable statistics entry is skipped. The parsed statistics are keyed by match id and then by
 * indicator kind, and a lookup takes the match id from a parsed game. The result texts go through
 * the same outcome functions that callers can use for colours and counts, so the two agree.
 */
#include "ui/match/teamgame.h"

#include "ui/match/counts.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QVariant>

#include <array>
#include <cmath>
#include <limits>

namespace lumo {

namespace {

// Going through QVariant lets a number come out as its text too; a missing key gives an empty
// string.
QString textOf(const QJsonObject& o, QLatin1StringView key)
{
    return o.value(key).toVariant().toString();
}

// Leaves the field alone unless the value is a number, which is how the defaults of TeamGame, such
// as -1 for missing corners, survive.
void readInt(const QJsonObject& o, QLatin1StringView key, int& field)
{
    const QJsonValue v = o.value(key);
    if (v.isDouble())
        field = roundedInt(v.toDouble());
}

// A key that reads wholly as a base-10 integer.
bool intKey(const QString& key, int& out)
{
    bool ok = false;
    out = key.toInt(&ok, 10);
    return ok;
}

} // namespace

TeamGame TeamGame::fromJson(const QJsonObject& o)
{
    TeamGame g;
    g.d = textOf(o, QLatin1StringView("d"));
    g.lg = textOf(o, QLatin1StringView("lg"));
    g.home = textOf(o, QLatin1StringView("home"));
    g.away = textOf(o, QLatin1StringView("away"));
    readInt(o, QLatin1StringView("hid"), g.hid);
    readInt(o, QLatin1StringView("aid"), g.aid);
    readInt(o, QLatin1StringView("hg"), g.hg);
    readInt(o, QLatin1StringView("ag"), g.ag);
    readInt(o, QLatin1StringView("hth"), g.hth);
    readInt(o, QLatin1StringView("hta"), g.hta);
    readInt(o, QLatin1StringView("res"), g.res);
    readInt(o, QLatin1StringView("pan"), g.pan);
    readInt(o, QLatin1StringView("ou"), g.ou);
    readInt(o, QLatin1StringView("mid"), g.mid);
    readInt(o, QLatin1StringView("ch"), g.ch);
    readInt(o, QLatin1StringView("ca"), g.ca);
    const QJsonValue hcp = o.value(QLatin1StringView("hcp"));
    if (hcp.isDouble())
        g.hcp = hcp.toDouble();
    const QJsonValue hh = o.value(QLatin1StringView("hh"));
    if (hh.isBool())
        g.hh = hh.toBool();
    return g;
}

Outcome matchOutcome(int res)
{
    return res > 0 ? Outcome::Win : res < 0 ? Outcome::Loss : Outcome::Draw;
}

Outcome lineOutcome(int code)
{
    // Must come before the sign test, which would read -2 as a loss.
    if (code == -2)
        return Outcome::None;
    return matchOutcome(code);
}

Outcome handicapOutcome(const TeamGame& game)
{
    // Without a line the code in pan is ignored, even one that would read as a push or a win.
    return game.hh ? lineOutcome(game.pan) : Outcome::None;
}

QString matchResultText(int res)
{
    switch (matchOutcome(res)) {
    case Outcome::Win:
        return QStringLiteral("胜");
    case Outcome::Loss:
        return QStringLiteral("负");
    default:
        return QStringLiteral("平");
    }
}

namespace {

QString lineResultText(int code, const QString& win, const QString& loss)
{
    switch (lineOutcome(code)) {
    case Outcome::Win:
        return win;
    case Outcome::Loss:
        return loss;
    case Outcome::Draw:
        return QStringLiteral("走");
    default:
        return QStringLiteral("—");
    }
}

} // namespace

QString handicapResultText(int pan)
{
    return lineResultText(pan, QStringLiteral("赢"), QStringLiteral("输"));
}

QString ouResultText(int ou)
{
    return lineResultText(ou, QStringLiteral("大"), QStringLiteral("小"));
}

QString handicapName(double line)
{
    static const std::array<const char*, 17> names = {
        "平手", "平/半", "半球", "半/一", "一球", "一/球半", "球半", "球半/两", "两球",
        "两/两半", "两球半", "两半/三", "三球", "三/三半", "三球半", "三半/四", "四球",
    };
    const double size = std::abs(line);
    // Compared as a double: NaN and huge lines never reach an integer cast.
    const double index = std::round(size * 4);
    const QString name = index >= 0 && index <= 16 ? QString::fromUtf8(names[size_t(index)])
                                                   : QString::number(size, 'g', 6);
    return line < 0 ? QStringLiteral("*") + name : name;
}

TeamTechs parseTeamTechs(const QJsonObject& reply)
{
    TeamTechs out;
    const QJsonObject techs = reply.value(QLatin1StringView("techs")).toObject();
    for (auto match = techs.constBegin(); match != techs.constEnd(); ++match) {
        int mid = 0;
        // A key that is no integer or a value that is no object drops this match alone; the loop
        // goes on with the others.
        if (!intKey(match.key(), mid) || !match.value().isObject())
            continue;
        const QJsonObject kinds = match.value().toObject();
        QHash<int, QList<double>> lists;
        for (auto kind = kinds.constBegin(); kind != kinds.constEnd(); ++kind) {
            int k = 0;
            if (!intKey(kind.key(), k) || !kind.value().isArray())
                continue;
            const QJsonArray array = kind.value().toArray();
            QList<double> numbers;
            numbers.reserve(array.size());
            // An entry that is no number becomes 0 and is not skipped, so the home number stays at
            // position 0 and the away number at position 1.
            for (const QJsonValue& v : array)
                numbers.append(v.toDouble(0.0));
            lists.insert(k, numbers);
        }
        // A match without one usable list is left out, so a lookup treats it like a match the
        // reply did not mention.
        if (!lists.isEmpty())
            out.insert(mid, lists);
    }
    return out;
}

double teamTechValue(const TeamTechs& techs, const TeamGame& game, int teamId, int kind)
{
    const auto match = techs.constFind(game.mid);
    if (match == techs.constEnd())
        return std::numeric_limits<double>::quiet_NaN();
    // A missing kind yields an empty list, so the size check below covers it together with a list
    // that lacks the away number.
    const QList<double> numbers = match->value(kind);
    if (numbers.size() < 2)
        return std::numeric_limits<double>::quiet_NaN();
    return teamId == game.hid ? numbers.at(0) : numbers.at(1);
}

const QList<TechStat>& techStatCatalogue()
{
    static const QList<TechStat> catalogue = {
        {4, QStringLiteral("射门"), QColor(228, 87, 46), false},
        {5, QStringLiteral("射正"), QColor(23, 162, 184), false},
        {6, QStringLiteral("进攻"), QColor(123, 97, 255), false},
        {11, QStringLiteral("控球率"), QColor(46, 158, 91), true},
        {0, QStringLiteral("角球"), QColor(240, 162, 2), false},
        {15, QStringLiteral("犯规"), QColor(141, 110, 99), false},
        {2, QStringLiteral("黄牌"), QColor(201, 164, 0), false},
        {16, QStringLiteral("越位"), QColor(92, 107, 192), false},
        {8, QStringLiteral("射门不中"), QColor(216, 27, 96), false},
        {9, QStringLiteral("射门被挡"), QColor(0, 137, 123), false},
        {23, QStringLiteral("界外球"), QColor(84, 110, 122), false},
    };
    return catalogue;
}

QList<int> defaultTechKinds()
{
    // These are the first four entries of the catalogue.
    return {4, 5, 6, 11};
}

} // namespace lumo
