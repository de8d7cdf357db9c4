#pragma once

#include <QColor>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace lumo {

// One past game of a team, as the team-form reply lists it. Every field is
// named after its JSON key.
struct TeamGame
{
    QString d;  // date text as the server sends it ("yy-MM-dd")
    QString lg; // league
    QString home;
    QString away;
    int hid = 0; // team ids of the two sides
    int aid = 0;
    int hg = 0; // full-time goals
    int ag = 0;
    int hth = -1; // half-time goals; -1 when not given
    int hta = -1;
    int res = 0;  // result for the viewed team, see matchOutcome
    int pan = -2; // handicap result, see lineOutcome
    int ou = -2;  // over/under result, see lineOutcome
    int mid = 0;  // id of the past match: key of its statistics
    int ch = -1;  // corners; -1 when not given
    int ca = -1;
    double hcp = 0.0; // handicap line in goals
    bool hh = false;  // the game has a handicap line: hcp and pan mean something

    // Never fails: a missing or mistyped key keeps its default.
    static TeamGame fromJson(const QJsonObject& object);
};

// Match id -> indicator kind -> the numbers of that game, home side first.
using TeamTechs = QHash<int, QHash<int, QList<double>>>;

// One technical indicator of the trend chart and its pills.
struct TechStat
{
    int kind = 0;
    QString name;
    QColor color;
    bool percent = false;
};

// The classes a result code reads as. The server codes every result field by
// its sign: a positive code is a win (胜, 赢, 大), a negative one a loss (负,
// 输, 小) and 0 a draw or push (平, 走); -2 in `pan` and `ou` is no value.
// Texts, colours, counts, rates and chart marks all read codes through these.
enum class Outcome { Win, Draw, Loss, None };

// 胜, 平 or 负; never None.
Outcome matchOutcome(int res);
// 赢/大, 走, 输/小, or None for -2.
Outcome lineOutcome(int code);
// The handicap result of a game: None when it has no handicap line.
Outcome handicapOutcome(const TeamGame& game);

QString matchResultText(int res);
QString handicapResultText(int pan);
QString ouResultText(int ou);

// The Chinese name of a handicap line ("平手" .. "四球" by quarter goals,
// the number beyond); a negative line gets a leading "*".
QString handicapName(double line);

// The "techs" member of a team-techs reply; never fails.
TeamTechs parseTeamTechs(const QJsonObject& reply);
// The viewed team's number of one indicator in one game, NaN when none. A
// team id matching neither side reads the away side's number.
double teamTechValue(const TeamTechs& techs, const TeamGame& game, int teamId, int kind);

// The eleven indicators, in pill and drawing order; built once.
const QList<TechStat>& techStatCatalogue();
// The indicators selected when a team's history opens.
QList<int> defaultTechKinds();

} // namespace lumo
