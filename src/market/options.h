#pragma once

#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace lumo {

// A selector entry: the stored key and the label the user sees.
struct OptionRow
{
    QString key;
    QString label;
};

struct LineCountOption
{
    int value;
    QString label;
};

// Keys are stored in the view settings and the radar rules: they are part of
// the stored format and must never change.
extern const QList<OptionRow> oddsFormatOptions;
extern const QList<LineCountOption> lineCountOptions;
extern const QList<OptionRow> marketOptions;
extern const QList<OptionRow> tabOptions;

extern const QHash<QString, QString> radarEuMarketLabels;
extern const QHash<QString, QString> radarMarketLabels;
extern const QHash<QString, QString> radarScopeLabels;
// The market groups of a radar kind: "eu" has the 1x2 groups, every other kind
// (unknown ones included) the handicap and total groups.
const QHash<QString, QString>& radarMarketLabelsFor(const QString& kind);

extern const QStringList radarSides;
extern const QString keyringFileName;
// The default odds server, HTTPS form first, plain HTTP form second.
extern const QStringList defaultServers;
// "^(\d\d-\d\d) (.*) v (.*)": month-day, home team, away team.
extern const QRegularExpression matchIdPattern;
// Replaced only by the theme code (setCurrentTheme).
extern QString configuredThemeId;

QString appId();
QString appFolderName();
QString orgName();
QString appVersion();

} // namespace lumo
