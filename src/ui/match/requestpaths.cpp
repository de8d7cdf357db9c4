/*
 * Builds the request paths for match and team data, encoding match ids and market keys so that
 * their characters cannot break up the query.
 */
#include "ui/match/requestpaths.h"

#include <QUrl>

namespace lumo {

QString percentEncoded(const QString& text)
{
    // With nothing excluded or included, QUrl keeps exactly the unreserved set.
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

QString historyPath(const QString& match, const QString& marketKey, int hours)
{
    // The three values go in with one arg call: chained calls would search the encoded text too
    // and take an escape such as "%2F" for the marker %2.
    return QStringLiteral("/api/history?match=%1&market=%2&hours=%3")
        .arg(percentEncoded(match), percentEncoded(marketKey), QString::number(hours));
}

QString scoreLogPath(const QString& match, int hours)
{
    return QStringLiteral("/api/history?match=%1&market=scorelog&hours=%2")
        .arg(percentEncoded(match), QString::number(hours));
}

QString teamFormPath(const QString& match, const QString& side)
{
    // The side goes in as it is, so it must need no encoding.
    return QStringLiteral("/api/team/form?m=%1&side=%2").arg(percentEncoded(match), side);
}

QString teamTechsPath(const QString& match, const QString& side)
{
    return QStringLiteral("/api/team/techs?m=%1&side=%2&n=30").arg(percentEncoded(match), side);
}

QString pastMatchPath(int mid)
{
    return QStringLiteral("/api/hist/tech?mid=%1").arg(mid);
}

} // namespace lumo
