#pragma once

// The rule cards of the settings dialog: a dash pair, a scan group of the
// table radars, a water book rule. Each reads the store's bookmaker list once
// and appends its collectors to the vector it is handed.

#include "ui/radar/ruleeditor.h"

namespace lumo {
class MarketStore;
}

namespace lumo::ruleedit {

QWidget* dashRuleCard(const MarketStore* store, const QVariantMap& rule, Collectors& collectors, int index,
                      std::function<void()> remove);

// The rows a group card of the kind shows under its header, in order; which
// of them apply to one group is decided by their `when`.
const QList<RowDef>& groupRows(const QString& kind);
QWidget* groupCard(const QString& kind, const MarketStore* store, const QVariantMap& group, int index,
                   Collectors& collectors, std::function<void()> remove);

// An empty `title` lets the user choose the book; otherwise the title is shown
// and "book" is left as it is.
QWidget* waterRuleCard(const MarketStore* store, const QVariantMap& rule, Collectors& collectors,
                       const QString& title, std::function<void()> remove);

// The dash card's trial line: the stake split at 0.95 on both sides.
QString dashTrialText(double ratioA, double ratioB, const QVariantMap& rule, double amount);

} // namespace lumo::ruleedit
