// The lock-plan tool: settled bets of one kind whose ticked indicators were
// equal (or in one band) when they were placed, with a high enough win rate.

#include "sim/metriccatalogue.h"
#include "sim/simengine.h"
#include "ui/common/theme.h"
#include "ui/sim/planproposal.h"
#include "ui/sim/statstoolspanel.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace lumo {

namespace {

// Two decimals, halves away from zero, decided on the decimal digits: 1.005
// is 1.00499999999999989 in doubles, and rounding x * 100 would give 1.
double round2Exact(double x)
{
    // Written as a negation so that NaN also returns here. The limit keeps the cents below 1e14,
    // well inside qint64.
    if (!(std::fabs(x) < 1e12))
        return x;
    // Ten decimals bring the decimal digits back: 1.005 prints as 1.0050000000, which gives 100
    // cents and a third decimal of 5, so the result is 1.01. The sign is put back at the end, so
    // -1.005 becomes -1.01.
    const QString t = QString::number(std::fabs(x), 'f', 10);
    const qsizetype dot = t.indexOf(QLatin1Char('.'));
    qint64 cents = t.left(dot).toLongLong() * 100 + t.mid(dot + 1, 2).toLongLong();
    if (t.at(dot + 3) >= QLatin1Char('5'))
        ++cents;
    return (x < 0 ? -1 : 1) * double(cents) / 100;
}

QString spanNumber(double x)
{
    const QString s = QString::number(round2Exact(x), 'g', 6);
    // A small negative such as -0.001 rounds to negative zero, which should read as plain 0.
    return s == QLatin1String("-0") ? QStringLiteral("0") : s;
}

QString bandText(double value, double width)
{
    // The text is the number of the band: at width 0.5 both 1.2 and 1.4 fall in band 2, while 1.5
    // starts band 3. Rounding down keeps -0.2 in band -1, apart from 0.2 in band 0.
    if (width > 0)
        return QString::number(std::floor(value / width), 'g', 6);
    // With no width, values count as equal when their four decimals agree, which hides the noise
    // of doubles.
    return QString::number(value, 'f', 4);
}

} // namespace

QGroupBox* StatsToolsPanel::buildLockSection()
{
    lockBox = new QGroupBox(QStringLiteral("锁定出单方案：指标相同 + 胜率达标"), this);
    auto* v = new QVBoxLayout(lockBox);
    v->addWidget(new QLabel(
        QStringLiteral("先勾选要「相同」的指标（出单时这些指标完全一样的单归成一组），再输入胜率，点「查找」："), lockBox));
    lockChecks = new QWidget(lockBox);
    auto* rows = new QVBoxLayout(lockChecks);
    rows->setContentsMargins(0, 0, 0, 0);
    QString section;
    QHBoxLayout* boxes = nullptr;
    // This runs from the constructor while market and mode are still empty, a scope that admits
    // every key. Later scopes untick boxes in setScope and do not rebuild the rows.
    for (const plan::MetricInfo& m : plan::metricCatalogue()) {
        if (!metricInScope(m.key))
            continue;
        // A row begins whenever the section changes, so metrics share one row only if they stand
        // next to each other in the catalogue.
        if (!boxes || m.section != section) {
            section = m.section;
            auto* row = new QHBoxLayout;
            row->setContentsMargins(0, 1, 0, 1);
            auto* name = new QLabel(m.section, lockChecks);
            name->setMinimumWidth(62);
            row->addWidget(name);
            auto* holder = new QWidget(lockChecks);
            boxes = new QHBoxLayout(holder);
            boxes->setContentsMargins(0, 0, 0, 0);
            boxes->setSpacing(4);
            row->addWidget(holder, 1);
            row->addStretch(0);
            rows->addLayout(row);
        }
        auto* box = new QCheckBox(m.label, lockChecks);
        // setScope finds the box of a key through this property.
        box->setProperty("metricKey", m.key);
        const QString key = m.key;
        connect(box, &QCheckBox::toggled, this, [this, key](bool on) {
            if (on)
                lockKeys.insert(key);
            else
                lockKeys.remove(key);
        });
        boxes->addWidget(box);
    }
    v->addWidget(lockChecks);

    auto* inputs = new QHBoxLayout;
    const auto edit = [this](const QString& text) {
        auto* e = new QLineEdit(text, lockBox);
        e->setFixedWidth(56);
        return e;
    };
    inputs->addWidget(new QLabel(QStringLiteral("胜率不低于"), lockBox));
    lockRateEdit = edit(QStringLiteral("60"));
    inputs->addWidget(lockRateEdit);
    inputs->addWidget(new QLabel(QStringLiteral("%    最少单数"), lockBox));
    lockCountEdit = edit(QStringLiteral("3"));
    inputs->addWidget(lockCountEdit);
    inputs->addWidget(new QLabel(QStringLiteral("    区间宽度"), lockBox));
    lockBandEdit = edit(QStringLiteral("0"));
    inputs->addWidget(lockBandEdit);
    inputs->addWidget(new QLabel(QStringLiteral("（0 = 数值必须完全相同）"), lockBox));
    auto* find = new QPushButton(QStringLiteral("查找"), lockBox);
    connect(find, &QPushButton::clicked, this, &StatsToolsPanel::findLockGroups);
    inputs->addWidget(find);
    inputs->addStretch(0);
    v->addLayout(inputs);

    lockTable = new QTableWidget(0, 7, lockBox);
    lockTable->setHorizontalHeaderLabels({QStringLiteral("方案"), QStringLiteral("相同的指标取值"), QStringLiteral("单数"),
                                          QStringLiteral("胜率"), QStringLiteral("盈亏"), QStringLiteral("回报率"),
                                          QStringLiteral("生成")});
    lockTable->verticalHeader()->setDefaultSectionSize(26);
    lockTable->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    lockTable->setColumnWidth(0, 44);
    lockTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lockTable->setMaximumHeight(260);
    connect(lockTable, &QTableWidget::cellClicked, this, &StatsToolsPanel::planFromLockGroup);
    v->addWidget(lockTable);
    return lockBox;
}

void StatsToolsPanel::findLockGroups()
{
    // Text that is no number counts as 0: an empty rate then lets any rate pass, and an empty
    // width asks for equal values.
    const auto number = [](const QLineEdit* e) {
        bool ok = false;
        const double v = e->text().trimmed().toDouble(&ok);
        return ok ? v : 0.0;
    };
    const double rate = number(lockRateEdit);
    bool countOk = false;
    int minCount = lockCountEdit->text().trimmed().toInt(&countOk, 10);
    if (!countOk)
        minCount = 0;
    const double width = number(lockBandEdit);
    // The set has no order of its own; sorting gives the parts of the group key a fixed one.
    QStringList keys = lockKeys.values();
    keys.sort(Qt::CaseSensitive);
    // planFromLockGroup uses the table row as an index into lockGroups, so list and rows have to
    // be emptied together, also on the early return.
    lockGroups.clear();
    if (keys.isEmpty() || !engine) {
        lockTable->setRowCount(0);
        return;
    }

    QList<LockGroup> groups;
    QHash<QString, int> byKey;
    for (int i : scopeBets) {
        if (i < 0 || i >= engine->bets.size())
            continue;
        const sim::BetRecord& bet = engine->bets.at(i);
        const QHash<QString, double> vals = betIndicators(bet);
        QStringList parts{betKindKey(bet)};
        bool complete = true;
        for (const QString& k : keys) {
            const auto v = vals.constFind(k);
            // A bet that lacks one of the ticked indicators joins no group, as its value can't be
            // called equal to another.
            if (v == vals.cend()) {
                complete = false;
                break;
            }
            parts.append(bandText(v.value(), width));
        }
        if (!complete)
            continue;
        const QString groupKey = parts.join(QLatin1Char('|'));
        auto at = byKey.constFind(groupKey);
        // The hash holds positions and not pointers, because appending to `groups` may move its
        // elements. For the same reason the reference below is taken only after the append.
        if (at == byKey.cend()) {
            LockGroup g;
            g.planId = bet.plan;
            groups.append(g);
            at = byKey.insert(groupKey, int(groups.size() - 1));
        }
        LockGroup& g = groups[at.value()];
        // The span records the values that occurred, not the edges of the band: 1.2 and 1.4 at
        // width 0.5 give 1.2 to 1.4, and not 1.0 to 1.5.
        for (const QString& k : keys) {
            const double v = vals.value(k);
            auto span = g.spans.find(k);
            if (span == g.spans.end())
                g.spans.insert(k, {v, v});
            else
                *span = {std::min(span->first, v), std::max(span->second, v)};
        }
        g.stats.add(bet);
        g.bets.append(i);
        // Kept in step with g.bets, so that resolve can find these bets again when the row is
        // clicked much later.
        g.refs.append({bet.id, bet.ts});
    }

    // Pushes do not enter the rate: 6 wins and 4 losses give 0.6 however many pushes there are.
    // The group needs at least one win or loss, which the filter below tests before it calls this.
    const auto share = [](const LockGroup& g) { return double(g.stats.wins) / (g.stats.wins + g.stats.losses); };
    for (const LockGroup& g : groups) {
        // The small allowance keeps a group that sits exactly on the limit, such as 3 wins of 5 at
        // 60 %, from failing on the last bits of a division.
        if (g.stats.count >= minCount && g.stats.wins + g.stats.losses > 0 && share(g) + 1e-9 >= rate / 100)
            lockGroups.append(g);
    }
    // The highest rate comes first, and among equal rates the group with fewer bets. Full ties
    // keep the order in which the scope first met the groups.
    std::stable_sort(lockGroups.begin(), lockGroups.end(), [&](const LockGroup& a, const LockGroup& b) {
        if (share(a) != share(b))
            return share(a) > share(b);
        return a.stats.count < b.stats.count;
    });

    const Theme& theme = currentTheme();
    lockTable->setRowCount(int(lockGroups.size()));
    for (int r = 0; r < lockGroups.size(); ++r) {
        const LockGroup& g = lockGroups.at(r);
        // The positions were read from the engine's list earlier in this same call, so they can be
        // used directly here. All bets of a group share one kind, so the first can stand for them.
        const sim::BetRecord& first = engine->bets.at(g.bets.first());
        QString kind = betKindLabel(first);
        // The plan already has its own column, so its prefix is cut from the label.
        kind.remove(QStringLiteral("方案%1 · ").arg(g.planId));
        QString spans;
        for (auto it = g.spans.cbegin(); it != g.spans.cend(); ++it) {
            const auto [lo, hi] = it.value();
            const QString name = plan::metricLabel(it.key());
            spans += lo == hi ? QStringLiteral("%1=%2；").arg(name, spanNumber(lo))
                              : QStringLiteral("%1 %2~%3；").arg(name, spanNumber(lo), spanNumber(hi));
        }
        const auto cell = [&](int column, const QString& text) {
            auto* item = new QTableWidgetItem(text);
            lockTable->setItem(r, column, item);
            return item;
        };
        cell(0, g.planId);
        cell(1, QStringLiteral("%1：%2").arg(kind, spans));
        const BetStats& t = g.stats;
        cell(2, QString::number(t.count));
        QTableWidgetItem* rateItem = cell(3, t.wins + t.losses ? percentText(share(g)) : QStringLiteral("-"));
        QFont bold = rateItem->font();
        bold.setWeight(QFont::Bold);
        rateItem->setFont(bold);
        QTableWidgetItem* profit = cell(4, QString::number(t.profit, 'f', 2));
        profit->setForeground(t.profit > 0.001    ? QBrush(theme.red)
                              : t.profit < -0.001 ? QBrush(theme.green)
                                                  : QBrush(QColor()));
        cell(5, returnText(t));
        cell(6, QStringLiteral("生成出单方案"))->setForeground(theme.bestText);
    }
}

void StatsToolsPanel::planFromLockGroup(int row, int column)
{
    // Only the last column acts as a button; a click on another cell does nothing.
    if (column != 6 || row < 0 || row >= lockGroups.size() || !engine)
        return;
    const LockGroup& g = lockGroups.at(row);
    QHash<QString, plan::Condition> conds;
    // The conditions are made from the lowest and highest value found in the group.
    for (auto it = g.spans.cbegin(); it != g.spans.cend(); ++it)
        conds.insert(it.key(), smart::makeCondition(it.key(), it.value().first, it.value().second));
    // The rows hold the bets of the search; the list may have changed since.
    const QList<int> bets = resolve(g.bets, g.refs);
    // Counted again over the bets that still exist, so the title agrees with the bets handed on: a
    // group of 5 that lost one reads 4. If none is left, proposePlan refuses the empty list.
    BetStats stats;
    for (int i : bets)
        stats.add(engine->bets.at(i));
    const QString title =
        QStringLiteral("由%1锁定：胜率%2（%3单）").arg(g.planId, winRateText(stats), QString::number(stats.count));
    // These conditions replace the template's own ones whole, and the plan's reverse setting is
    // left alone.
    proposePlan(bets, conds, title, false, std::nullopt);
}

} // namespace lumo
