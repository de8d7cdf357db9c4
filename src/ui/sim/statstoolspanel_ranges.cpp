// The range filter: ranges on indicators, the settled bets of the scope that
// fall inside all of them, and a plan made from those bets.

#include "sim/metriccatalogue.h"
#include "sim/simengine.h"
#include "ui/common/flowlayout.h"
#include "ui/sim/planproposal.h"
#include "ui/sim/statstoolspanel.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace lumo {

// Builds the group box and its widgets. rangeToggle, clearRangesButton and rangesPlanButton are
// not made here, yet refreshRanges writes to them, so they must exist before its first call.
QGroupBox* StatsToolsPanel::buildRangeSection()
{
    rangeBox = new QGroupBox(QStringLiteral("指标范围筛选（像设置策略一样给指标设范围，只统计命中的单）"), this);
    auto* v = new QVBoxLayout(rangeBox);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("指标"), rangeBox));
    rangeMetricCombo = new QComboBox(rangeBox);
    // The label is only shown; the key travels as item data, and addRange reads that. Labels can
    // change without touching stored ranges.
    for (const plan::MetricInfo& m : plan::metricCatalogue())
        rangeMetricCombo->addItem(m.label, m.key);
    row->addWidget(rangeMetricCombo, 1);
    rangeMinEdit = new QLineEdit(rangeBox);
    rangeMinEdit->setPlaceholderText(QStringLiteral("最小"));
    row->addWidget(rangeMinEdit);
    row->addWidget(new QLabel(QStringLiteral("～"), rangeBox));
    rangeMaxEdit = new QLineEdit(rangeBox);
    rangeMaxEdit->setPlaceholderText(QStringLiteral("最大"));
    row->addWidget(rangeMaxEdit);
    auto* add = new QPushButton(QStringLiteral("添加范围"), rangeBox);
    connect(add, &QPushButton::clicked, this, &StatsToolsPanel::addRange);
    row->addWidget(add);
    v->addLayout(row);
    rangeChips = new QWidget(rangeBox);
    // refreshRanges reaches this layout through rangeChips->layout(), so the chip container needs
    // it before the first refresh.
    new FlowLayout(rangeChips, -1, -1);
    v->addWidget(rangeChips);
    rangeHitLabel = new QLabel(rangeBox);
    v->addWidget(rangeHitLabel);
    return rangeBox;
}

// Stores one condition per indicator: adding a second range for the same key replaces the first.
// With "1.5" as minimum and an empty maximum, the entry holds hasMin true, min 1.5, hasMax false
// and max 0.
void StatsToolsPanel::addRange()
{
    const QString key = rangeMetricCombo->currentData().toString();
    bool okMin = false, okMax = false;
    const double lo = rangeMinEdit->text().trimmed().toDouble(&okMin);
    const double hi = rangeMaxEdit->text().trimmed().toDouble(&okMax);
    if (!okMin && !okMax) {
        refuse(QStringLiteral("请至少填一个边界"));
        return;
    }
    plan::Condition c;
    c.on = true;
    c.hasMin = okMin;
    c.min = okMin ? lo : 0;
    c.hasMax = okMax;
    c.max = okMax ? hi : 0;
    ranges[key] = c;
    refreshRanges();
}

// Keeps the keys and resets the values, so no entry is erased during the loop. A default Condition
// has to count as off for this and for the chips' click to work.
void StatsToolsPanel::clearRanges()
{
    for (auto it = ranges.begin(); it != ranges.end(); ++it)
        it.value() = plan::Condition();
    refreshRanges();
}

// Switched-off entries stay in the map, so its size is not the number of active ranges; this copy
// holds the active ones.
QHash<QString, plan::Condition> StatsToolsPanel::rangesOn() const
{
    QHash<QString, plan::Condition> on;
    for (auto it = ranges.cbegin(); it != ranges.cend(); ++it) {
        if (it.value().on)
            on.insert(it.key(), it.value());
    }
    return on;
}

// Filters a copy: a range that does not apply to this market and mode is left out here but stays
// set on the panel.
QHash<QString, plan::Condition> StatsToolsPanel::rangesOn(const QString& market, const QString& mode) const
{
    QHash<QString, plan::Condition> on = rangesOn();
    on.removeIf([&](const auto& it) { return !metricInScope(it.key(), market, mode); });
    return on;
}

// The result holds indexes into engine->bets and is good only while that list stays as it is.
// Without an engine it is empty.
QList<int> StatsToolsPanel::rangeHits() const
{
    return engine ? betsInRanges(engine->bets, scopeBets, rangesOn()) : QList<int>();
}

void StatsToolsPanel::refreshRanges()
{
    refreshRanges(nullptr);
}

// A caller that already has the hits passes them to spare a second pass over the bets; only their
// number is read. A null pointer means they are counted here.
void StatsToolsPanel::refreshRanges(const QList<int>* counted)
{
    QLayout* chips = rangeChips->layout();
    // takeAt hands over the layout item but not its widget, so both are disposed of. The widget
    // goes through deleteLater because this can run inside the clicked signal of the very chip
    // being removed.
    while (QLayoutItem* item = chips->takeAt(0)) {
        if (QWidget* w = item->widget())
            w->deleteLater();
        delete item;
    }
    int n = 0;
    for (auto it = ranges.cbegin(); it != ranges.cend(); ++it) {
        if (!it.value().on)
            continue;
        ++n;
        const QString key = it.key();
        const QString name = plan::metricLabel(key);
        // The label starts with the name; the chip names the indicator once.
        QString text = smart::conditionLabel(key, it.value());
        if (text.startsWith(name))
            text = text.mid(name.size()).trimmed();
        auto* chip = new QToolButton(rangeChips);
        chip->setText(QStringLiteral("%1 %2 ✕").arg(name, text));
        chip->setToolTip(QStringLiteral("点击取消这个范围"));
        // The key is captured by value, since the handler outlives the loop and its iterator.
        connect(chip, &QToolButton::clicked, this, [this, key] {
            ranges[key] = plan::Condition();
            refreshRanges();
        });
        chips->addWidget(chip);
    }
    const int hits = n == 0 ? 0 : counted ? int(counted->size()) : int(rangeHits().size());
    rangeToggle->setText(QStringLiteral("指标范围筛选%1").arg(n ? QStringLiteral("（已设 %1 项）").arg(n) : QString()));
    clearRangesButton->setVisible(n >= 1);
    rangesPlanButton->setVisible(n >= 1);
    rangeHitLabel->setText(n ? QStringLiteral("命中 %1 单。").arg(hits) : QStringLiteral("未设范围。"));
    rangeHitLabel->setVisible(n >= 1);
}

void StatsToolsPanel::planFromRanges()
{
    const QList<int> rangeHitList = rangeHits();
    if (rangeHitList.isEmpty() || !engine) {
        refuse(QStringLiteral("没有命中的单"));
        return;
    }
    QHash<QString, plan::Condition> conds;
    for (auto it = ranges.cbegin(); it != ranges.cend(); ++it) {
        const plan::Condition& c = it.value();
        // An open side is passed as nullopt, so the 0 stored beside a false hasMin or hasMax does
        // not turn into a real bound.
        if (c.on)
            conds.insert(it.key(), smart::makeCondition(it.key(), c.hasMin ? std::optional<double>(c.min) : std::nullopt,
                                                        c.hasMax ? std::optional<double>(c.max) : std::nullopt));
    }
    // The ranges count a directional indicator both ways, the plan bets one
    // way: its title and template come from the bets it would have made.
    QList<int> hits;
    for (int i : rangeHitList) {
        const QHash<QString, double> values = betIndicators(engine->bets.at(i));
        bool ok = true;
        for (auto it = conds.cbegin(); ok && it != conds.cend(); ++it) {
            // An indicator the bet lacks reaches matches() as a null pointer, which keeps it apart
            // from a real value of 0.
            const auto v = values.constFind(it.key());
            const double x = v == values.cend() ? 0 : v.value();
            ok = it.value().matches(v == values.cend() ? nullptr : &x, plan::isDirectionalMetric(it.key()));
        }
        if (ok)
            hits.append(i);
    }
    if (hits.isEmpty()) {
        refuse(QStringLiteral("没有命中的单"));
        return;
    }
    // Taken before the choice is offered, while the indexes still fit the list; resolveSubset
    // needs them afterwards.
    const QList<BetRef> refs = refsOf(hits);
    QPointer<StatsToolsPanel> self(this);
    pickTemplate(this, *engine, hits, QStringLiteral("按筛选范围生成方案"), [self, hits, refs, conds](const QList<int>& kind) {
        if (!self)
            return;
        // The choice may come after the bet list changed.
        const QList<int> chosen = self->resolveSubset(kind, hits, refs);
        if (chosen.isEmpty()) {
            self->refuse(QStringLiteral("没有命中的单"));
            return;
        }
        BetStats stats;
        // Starts from the first chosen bet, which exists after the check above. On equal times the
        // earlier entry in the list stays, and its plan name goes into the title.
        int newest = chosen.first();
        for (int i : chosen) {
            const sim::BetRecord& b = self->engine->bets.at(i);
            stats.add(b);
            if (b.ts > self->engine->bets.at(newest).ts)
                newest = i;
        }
        const QString title = QStringLiteral("由%1筛选生成：胜率%2（%3单）")
                                  .arg(self->engine->bets.at(newest).plan, winRateText(stats),
                                       QString::number(stats.count));
        self->proposePlan(chosen, conds, title, false, std::nullopt);
    });
}

} // namespace lumo
