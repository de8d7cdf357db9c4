#pragma once

#include "market/inlinelist.h"

#include <QList>
#include <QString>

#include <limits>

namespace lumo {

// One row of the change journal that the radars poll.
struct EventRow
{
    qint64 seq = 0;     // serial over the whole run, never restarts
    QString kind;       // "line" or "water"
    qint64 time = 0;    // epoch ms
    QString match;
    QString market;     // with "_all" for ladder quotes
    QString book;
    double line = 0;    // line after the change
    int index = 0;      // "water": price index; "line": 0
    double oldValue = 0;
    double newValue = 0;
    PriceList prices; // after the change
};

struct GoalEvent
{
    QString match;
    QString title; // league, may be empty
    QString home;
    QString away;
    int side = 0;  // 0 home scored, 1 away
    int homeGoals = 0;
    int awayGoals = 0;
    int minute = 0;
};

// Stored as received; the store does not interpret it.
struct ServerAlert
{
    QString k;
    QString m;
    QString mk;
    QString b;
    double l = 0;
    double ol = 0;
    double o = 0;
    double n = 0;
    double oll = 0;
    QString ob;
    qint64 t = 0;
};

struct BookFreshness
{
    int age = 0;
    int avg = 0;
    qint64 receivedAt = 0; // epoch ms
};

// An opening-odds lookup; a default one (NaN line, no prices) means none.
struct OpenLine
{
    double line = std::numeric_limits<double>::quiet_NaN();
    QList<double> prices;
};

} // namespace lumo
