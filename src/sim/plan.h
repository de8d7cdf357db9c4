#pragma once

#include "sim/condition.h"

#include <QJsonObject>
#include <QMap>
#include <QMetaType>
#include <QSet>
#include <QString>
#include <QStringList>

namespace lumo::plan {

// One betting rule of the simulation: which quotes of which bookmaker to
// scan, which matches qualify, which side to back and the conditions on
// indicators. A plain value; stored as one object of "/plans.json".
struct Plan
{
    QString id = QStringLiteral("A");
    QString name;
    bool enabled = false;
    bool reverse = false;
    bool notify = false;
    QString market = QStringLiteral("ah");
    QString book = QStringLiteral("皇冠");
    QString mode = QStringLiteral("live");
    QString range = QStringLiteral("all");
    QString side = QStringLiteral("strong");
    double stake = 1000;
    qint32 maxPerMatch = 1;
    qint32 waterMoveMin = 5;
    bool includeHT = false;
    QString leagueMode = QStringLiteral("off");
    QString leagueWords;
    QSet<int> days;
    QString kickFrom;
    QString kickTo;
    QMap<QString, Condition> cond;
    // Carried through files and copies; nothing reads them.
    QString triggerSide;
    QString executionSide;
    QString policyVersion;

    // The default plan: all weekdays, one condition "price" from 0.75 to 8.
    Plan();

    // Never fails: absent keys and values of another JSON type keep the
    // defaults; older condition keys are carried over to their new ones.
    static Plan fromJson(const QJsonObject& o);
    QJsonObject toJson() const;
    // toJson() with only the conditions that are on: the form a bet keeps.
    QJsonObject toConfigJson() const;

    bool sideFitsMarket() const;
    // True when `books` is not empty and does not hold `book`.
    bool bookUnlisted(const QStringList& books) const;
};

// League names as whole names for `leagueWords` ("=英超, =西甲"): each
// matches only a league of exactly that name, never a part of another name.
QString wholeLeagueWords(const QStringList& leagues);

// Minutes after midnight of "H:MM" or "HH:MM" (trimmed), or -1.
int parseHhMm(const QString& text);

} // namespace lumo::plan

Q_DECLARE_METATYPE(lumo::plan::Plan)
