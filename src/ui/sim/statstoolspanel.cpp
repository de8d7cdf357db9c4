/*
 * Builds the toggle bar with its three foldable sections, keeps the scope of bets they work on,
 * and turns a set of bets with conditions into a proposed plan. setScope stores the bets, market
 * and mode, switches off ranges and lock keys that do not fit them, then refreshes the range hits.
 * Since the engine's list can change, bets are remembered as positions paired with id and time,
 * and resolve turns those pairs into current positions. proposePlan needs current positions and
 * emits planProposed once its checks pass.
 */
#include "ui/sim/statstoolspanel.h"

#include "sim/metriccatalogue.h"
#include "sim/simengine.h"
#include "ui/sim/planproposal.h"

#include <QCheckBox>
#include <QCursor>
#include <QFutureWatcher>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QMultiHash>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

namespace lumo {

QHash<QString, double> betIndicators(const sim::BetRecord& bet)
{
    QHash<QString, double> out;
    const QJsonObject ind = bet.snap.value(QLatin1String("ind")).toObject();
    out.reserve(ind.size());
    for (auto it = ind.constBegin(); it != ind.constEnd(); ++it) {
        // A member that is not a number is left out and not stored as 0, so callers can tell a
        // missing indicator from a zero one.
        if (!it.value().isDouble())
            continue;
        // The catalogue's own text: 100 000 bets of 60 indicators then hold
        // one copy of each key, not six million.
        const QString key = it.key();
        const plan::MetricInfo* m = plan::metricByKey(key);
        out.insert(m ? m->key : key, it.value().toDouble());
    }
    return out;
}

QString percentText(double x)
{
    return QStringLiteral("%1%").arg(x * 100, 0, 'f', 1);
}

QString betKindKey(const sim::BetRecord& bet)
{
    // All six values go into one arg call, which fills the places in a single pass; a percent sign
    // inside a name is then not taken for a place.
    return QStringLiteral("%1|%2|%3|%4|%5|%6")
        .arg(bet.plan, betMode(bet), bet.mk, bet.book, betSide(bet),
             bet.snap.value(QLatin1String("reverse")).toBool() ? QStringLiteral("1") : QStringLiteral("0"));
}

StatsToolsPanel::StatsToolsPanel(sim::SimEngine* engine, MarketStore* store, QWidget* parent)
    : QWidget(parent), engine(engine), store(store)
{
    // The default search captures nothing, so a copy of it can run without touching the panel.
    m_search = [](const smart::Dataset& d, int maxConditions, bool lossGoal, const smart::SearchControl& control) {
        return smart::search(d, d.preference, d.minConditions, maxConditions, 15, lossGoal, d.slow, control);
    };
    // The layout must be set before buildUi, which adds the bar and the sections through layout().
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 2, 0, 0);
    layout->setSpacing(2);
    buildUi();
}

StatsToolsPanel::~StatsToolsPanel()
{
    // A run still going has nobody to report to: it stops at its next check
    // and its result is dropped with the watcher.
    if (m_smartStop)
        m_smartStop->store(true);
}

void StatsToolsPanel::buildUi()
{
    buildToggleBar();
    auto* container = new QWidget(this);
    auto* v = new QVBoxLayout(container);
    v->setContentsMargins(0, 0, 0, 0);
    v->addWidget(buildRangeSection(), 0);
    v->addWidget(buildLockSection(), 0);
    v->addWidget(buildSmartSection(), 1);
    container->setStyleSheet(QStringLiteral(
        "QGroupBox,QGroupBox::title,QLabel,QCheckBox,QPushButton,QComboBox,QSpinBox,QDoubleSpinBox,QLineEdit,"
        "QTableView,QHeaderView,QTableView::item{font-size:13px;}"));
    layout()->addWidget(container);
    // The toggles start unchecked, so the sections start hidden to match.
    rangeBox->hide();
    lockBox->hide();
    smartBox->hide();
}

void StatsToolsPanel::buildToggleBar()
{
    auto* bar = new QHBoxLayout;
    const auto button = [this](const QString& text, bool checkable) {
        auto* b = new QToolButton(this);
        b->setText(text);
        b->setCheckable(checkable);
        return b;
    };
    rangeToggle = button(QStringLiteral("指标范围筛选"), true);
    clearRangesButton = button(QStringLiteral("清除筛选"), false);
    rangesPlanButton = button(QStringLiteral("按这些范围生成方案"), false);
    lockToggle = button(QStringLiteral("锁定出单方案：指标相同 + 胜率达标"), true);
    smartToggle = button(QStringLiteral("智能分析：出单多 + 胜率高"), true);
    clearRangesButton->hide();
    rangesPlanButton->hide();
    bar->addStretch(1);
    for (QToolButton* b : {rangeToggle, clearRangesButton, rangesPlanButton, lockToggle, smartToggle})
        bar->addWidget(b);
    bar->addStretch(1);
    static_cast<QVBoxLayout*>(layout())->addLayout(bar);

    // The bar is built before the sections, when the box members are still null. The address of
    // the member is captured and read at each toggle; capturing its value would keep the null.
    const auto toggles = [this](QToolButton* toggle, QGroupBox* const* section) {
        connect(toggle, &QToolButton::toggled, this, [this, section](bool on) {
            if (*section)
                (*section)->setVisible(on);
            notifyExpanded();
        });
    };
    toggles(rangeToggle, &rangeBox);
    toggles(lockToggle, &lockBox);
    toggles(smartToggle, &smartBox);
    connect(clearRangesButton, &QToolButton::clicked, this, &StatsToolsPanel::clearRanges);
    connect(rangesPlanButton, &QToolButton::clicked, this, &StatsToolsPanel::planFromRanges);
}

bool StatsToolsPanel::anyToolOpen() const
{
    for (const QGroupBox* box : {rangeBox, lockBox, smartBox}) {
        // isVisible is also false while a parent is hidden, so an open tool does not count as open
        // when the panel itself is not shown.
        if (box && box->isVisible())
            return true;
    }
    return false;
}

void StatsToolsPanel::notifyExpanded()
{
    Q_EMIT toolsExpandedChanged(anyToolOpen());
}

bool StatsToolsPanel::metricInScope(const QString& key) const
{
    return metricInScope(key, scopeMarket, scopeMode);
}

bool StatsToolsPanel::metricInScope(const QString& key, const QString& market, const QString& mode)
{
    // Before the match an empty market is checked as "ah". In the other modes an empty market lets
    // every key through, and a named one is checked as "live".
    if (mode == QLatin1String("pre"))
        return plan::metricConflict(key, market.isEmpty() ? QStringLiteral("ah") : market, QStringLiteral("pre"))
            .isEmpty();
    if (market.isEmpty())
        return true;
    return plan::metricConflict(key, market, QStringLiteral("live")).isEmpty();
}

void StatsToolsPanel::setScope(const QList<int>& bets, const QString& market, const QString& mode)
{
    setScope(bets, refsOf(bets), market, mode);
}

void StatsToolsPanel::setScope(const QList<int>& bets, QList<BetRef> refs, const QString& market, const QString& mode,
                               const RangeCount* counted)
{
    // Market and mode are stored before the loops below, because the one-argument metricInScope
    // reads them.
    scopeBets = bets;
    scopeMarket = market;
    scopeMode = mode;
    m_scopeRefs = std::move(refs);
    for (auto it = ranges.begin(); it != ranges.end(); ++it) {
        // The range is switched off but stays in the hash with its bounds.
        if (it.value().on && !metricInScope(it.key()))
            it.value().on = false;
    }
    // The loop walks a copy of the set, since it removes keys from lockKeys on the way.
    for (const QString& key : QSet<QString>(lockKeys)) {
        if (metricInScope(key))
            continue;
        lockKeys.remove(key);
        if (lockChecks) {
            for (QCheckBox* box : lockChecks->findChildren<QCheckBox*>()) {
                if (box->property("metricKey").toString() == key) {
                    // The key has already left lockKeys, so the box is unticked without running
                    // its toggled handler.
                    const QSignalBlocker block(box);
                    box->setChecked(false);
                }
            }
        }
    }
    // The worker's count holds when it used the ranges now on (the user may
    // have changed them while it ran).
    refreshRanges(counted && counted->ranges == rangesOn() ? &counted->hits : nullptr);
}

void StatsToolsPanel::setSearchFunction(SearchFn fn)
{
    m_search = std::move(fn);
}

void StatsToolsPanel::refuse(const QString& text)
{
    QToolTip::showText(QCursor::pos(), text, this);
}

QList<BetRef> StatsToolsPanel::refsOf(const QList<int>& bets) const
{
    QList<BetRef> out;
    if (!engine)
        return out;
    out.reserve(bets.size());
    for (int i : bets) {
        const sim::BetRecord* b = i >= 0 && i < engine->bets.size() ? &engine->bets.at(i) : nullptr;
        // A position outside the list still gets an empty reference, which keeps the result
        // parallel to `bets`; resolve returns nothing for lists of different length.
        out.append(b ? BetRef{b->id, b->ts} : BetRef{});
    }
    return out;
}

// Positions where the remembered bets are now: at their old place when it
// still holds them, else found by id and time; gone bets are left out.
QList<int> StatsToolsPanel::resolve(const QList<int>& bets, const QList<BetRef>& refs) const
{
    QList<int> out;
    if (!engine || bets.size() != refs.size())
        return out;
    const QList<sim::BetRecord>& all = engine->bets;
    QMultiHash<qint64, int> byId;
    out.reserve(bets.size());
    for (int k = 0; k < bets.size(); ++k) {
        const int i = bets.at(k);
        const BetRef& ref = refs.at(k);
        // Both id and time must agree, since after a removal the old position may hold another
        // bet. If the bet at 2 is removed, bets remembered at 4 and 7 fail here and are found at 3
        // and 6 below.
        if (i >= 0 && i < all.size() && all.at(i).id == ref.id && all.at(i).ts == ref.ts) {
            out.append(i);
            continue;
        }
        // The hash over the whole list is built once, at the first bet that has moved; an
        // unchanged list never pays for it.
        if (byId.isEmpty()) {
            byId.reserve(all.size());
            for (int j = 0; j < all.size(); ++j)
                byId.insert(all.at(j).id, j);
        }
        // Several bets may carry one id, so the time picks among them and the first match is
        // taken.
        for (auto it = byId.constFind(ref.id); it != byId.cend() && it.key() == ref.id; ++it) {
            if (all.at(it.value()).ts == ref.ts) {
                out.append(it.value());
                break;
            }
        }
    }
    return out;
}

QList<int> StatsToolsPanel::resolveSubset(const QList<int>& subset, const QList<int>& taken,
                                          const QList<BetRef>& refs) const
{
    // Maps each position to its place in `taken`, which is also the place of its reference: with
    // taken 5, 9, 12 the subset 12 uses refs.at(2). Positions that are not in `taken` are dropped.
    QHash<int, int> at;
    at.reserve(taken.size());
    for (int k = 0; k < taken.size(); ++k)
        at.insert(taken.at(k), k);
    QList<int> positions;
    QList<BetRef> subsetRefs;
    for (int i : subset) {
        const auto k = at.constFind(i);
        if (k != at.cend() && k.value() < refs.size()) {
            positions.append(i);
            subsetRefs.append(refs.at(k.value()));
        }
    }
    return resolve(positions, subsetRefs);
}

void StatsToolsPanel::proposePlan(const QList<int>& bets, const QHash<QString, plan::Condition>& conditions,
                                  const QString& title, bool asRanges, std::optional<bool> reverseFlip)
{
    if (!engine || bets.isEmpty()) {
        refuse(QStringLiteral("没有命中的单"));
        return;
    }
    QString id;
    // Takes the first free letter, so with plans A and C the new one becomes B.
    for (char c = 'A'; c <= 'Z' && id.isEmpty(); ++c) {
        const QString letter(QLatin1Char{c});
        bool used = false;
        for (const plan::Plan& p : engine->plans)
            used = used || p.id == letter;
        if (!used)
            id = letter;
    }
    if (id.isEmpty()) {
        refuse(QStringLiteral("方案已达 26 个上限，请先删除不用的方案"));
        return;
    }
    // The newest bet serves as the template for everything the conditions do not set. Positions
    // outside the list are skipped, and of bets with equal times the first one stays.
    int best = -1;
    for (int i : bets) {
        if (i < 0 || i >= engine->bets.size())
            continue;
        if (best < 0 || engine->bets.at(i).ts > engine->bets.at(best).ts)
            best = i;
    }
    if (best < 0) {
        refuse(QStringLiteral("没有命中的单"));
        return;
    }
    const sim::BetRecord& tmpl = engine->bets.at(best);
    plan::Plan p = planFromBet(*engine, tmpl);
    p.id = id;
    p.enabled = false;
    for (auto it = conditions.cbegin(); it != conditions.cend(); ++it) {
        const plan::Condition& c = it.value();
        // Without asRanges the condition replaces the template's whole. With it only the bounds
        // and the direction are carried over, and the other members keep their defaults.
        if (!asRanges) {
            p.cond[it.key()] = c;
            continue;
        }
        plan::Condition fresh;
        fresh.on = true;
        fresh.hasMin = c.hasMin;
        fresh.min = c.min;
        fresh.hasMax = c.hasMax;
        fresh.max = c.max;
        fresh.dir = c.dir;
        const plan::Condition old = p.cond.value(it.key());
        // The result must also stay inside a range the template already had: 2 to 8 there and 5 to
        // 10 here give 5 to 8. A bound missing here is taken from the template. Directional
        // metrics are left out of this and keep the new bounds alone.
        if (old.on && old.mode == QLatin1String("range") && !plan::isDirectionalMetric(it.key())) {
            if (old.hasMin && (!fresh.hasMin || fresh.min < old.min)) {
                fresh.hasMin = true;
                fresh.min = old.min;
            }
            if (old.hasMax && (!fresh.hasMax || fresh.max > old.max)) {
                fresh.hasMax = true;
                fresh.max = old.max;
            }
        }
        p.cond[it.key()] = fresh;
    }
    if (reverseFlip)
        p.reverse = tmpl.snap.value(QLatin1String("reverse")).toBool() != *reverseFlip;
    if (!canGenerate(this, p))
        return;
    p.name = title;
    Q_EMIT planProposed(p);
}

} // namespace lumo
