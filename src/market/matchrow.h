#pragma once

#include "market/quote.h"

#include <QHash>
#include <QList>
#include <QString>

namespace lumo {

// One shown line of a market in the odds grid.
struct RowLine
{
    double line = 0; // 0 for three-way markets
    // By value (implicitly shared, so cheap): a row stays valid after later
    // commits change the quote tables.
    QHash<QString, Quote> quotes; // bookmaker -> quote at this line
    QList<double> best;           // highest price per index
    bool main = false;            // the market's consensus line
};

struct RowMarket
{
    QString key;
    QList<RowLine> lines; // display order
};

// One display row of the odds grid: one match, filtered and grouped for the view.
struct MatchRow
{
    QString matchId;
    QString league;
    QString home;
    QString away;
    qint64 kickoff = 0; // epoch seconds, 0 unknown
    bool live = false;
    QList<RowMarket> markets;
};

// Three-way markets ("1x2", "1x2_ht"): one line, no handicap.
bool isOneXTwoKey(const QString& key);

} // namespace lumo
