#pragma once

// The kick-off range filter of the radar rules. It sits with the store
// because the store's own radar time gate (MarketStore::radarWindow) needs it.

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

namespace lumo {

class MarketStore;

// A kick-off in epoch seconds as epoch ms, saturating: the feed's value is
// not trusted to stay in range.
qint64 kickoffMs(qint64 seconds);

// A rule key counts as chosen when it holds a list (of variants or of texts);
// anything else, null included, means the user has picked nothing.
bool isChosenList(const QVariant& value);
// The text items of a chosen list, in order; other items are skipped.
QStringList chosenTexts(const QVariant& value);
// The chosen texts that are among `allowed`, once each, in order.
QStringList chosenAmong(const QVariant& value, const QStringList& allowed);

// The effective kick-off ranges ("today", "live", "early", "jc") of a rule:
// its chosen "ranges" (known ids, once each), else the one range its
// "preMode" names, else all four.
QStringList rangeList(const QVariantMap& rule);

// Does the match fall in the rule's kick-off ranges? Without chosen ranges
// the rule's "preMode" decides, and "pre" (the default) lets every match through.
bool matchInRanges(const MarketStore& store, const QVariantMap& rule, const QString& match);

} // namespace lumo
