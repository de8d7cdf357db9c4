// The smart analysis: the search on a pool thread over a copy of one bet
// kind's settled bets, its picks checked on the newest 30 %, and plans made
// from them.

#include "sim/metriccatalogue.h"
#include "sim/simengine.h"
#include "ui/common/theme.h"
#include "ui/sim/betcard.h"
#include "ui/sim/planproposal.h"
#include "ui/sim/statstoolspanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFutureWatcher>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <algorithm>
#include <exception>
#include <new>
#include <numeric>

namespace lumo {

namespace {

// Share of wins, or of losses, among the decided bets; bets that are neither do not count. 6 wins
// and 4 losses give 0.6, or 0.4 with losses set. With nothing decided it is 0, which avoids a
// division by zero.
double share(const BetStats& s, bool losses)
{
    const int decided = s.wins + s.losses;
    return decided > 0 ? double(losses ? s.losses : s.wins) / decided : 0;
}

} // namespace

// Returns the entries of bets whose values meet all conditions of the pick; values.at(k) must
// belong to bets.at(k). The entries are passed through unread, so they may be engine indexes or,
// as in startSmart, plain positions. A pick without conditions matches every bet.
QList<int> matchPick(const smart::SmartPick& pick, const QList<int>& bets, const QList<QHash<QString, double>>& values)
{
    QList<int> out;
    // The directional flag depends on the key alone, so it is looked up once per condition and not
    // again for each bet.
    QList<std::pair<QString, bool>> keys;
    for (auto it = pick.conds.cbegin(); it != pick.conds.cend(); ++it)
        keys.append({it.key(), plan::isDirectionalMetric(it.key())});
    // Stops at the shorter list, so a length mismatch cannot read past the end.
    const qsizetype n = std::min(bets.size(), values.size());
    for (qsizetype k = 0; k < n; ++k) {
        const QHash<QString, double>& v = values.at(k);
        bool ok = true;
        for (const auto& [key, directional] : keys) {
            // A missing indicator is handed on as a null pointer; the 0 in x is only a placeholder
            // and is not tested.
            const auto it = v.constFind(key);
            const double x = it == v.cend() ? 0 : it.value();
            if (!pick.conds.value(key).matches(it == v.cend() ? nullptr : &x, directional)) {
                ok = false;
                break;
            }
        }
        if (ok)
            out.append(bets.at(k));
    }
    return out;
}

// The reversed form shows one rate, the share the original direction lost, and ignores rateB. The
// normal form shows before and after: source "A", rates "52%" and "61%" and 120 bets give
// "由A智能分析：胜率52%→61%（120单）".
QString smartPlanTitle(bool reverse, const QString& source, const QString& rateA, const QString& rateB, int count)
{
    if (reverse)
        return QStringLiteral("由%1智能分析（反投）：原方向输%2（%3单）").arg(source, rateA, QString::number(count));
    return QStringLiteral("由%1智能分析：胜率%2→%3（%4单）").arg(source, rateA, rateB, QString::number(count));
}

QGroupBox* StatsToolsPanel::buildSmartSection()
{
    // Probed before the widgets are made, because the hint label below already needs the result;
    // startSmart uses the same value to cap the search.
    machine = smart::probeMachine();
    smartBox = new QGroupBox(QStringLiteral("智能分析：出单多 + 胜率高"), this);
    auto* v = new QVBoxLayout(smartBox);
    auto* intro = new QLabel(
        QStringLiteral("程序自动试遍各个指标的各种范围和组合，找出加上哪几个条件后胜率明显更高（高胜率），或输得明显更多（高负率，"
                       "生成方案时自动反投），单数又不会少太多。为了防止「凑出来的好看」，只用较早的 70% 的单去找条件，再用最近 "
                       "30% 的单检验：「最近的单」一栏是绿色，说明这个条件在新单上也有效。"),
        smartBox);
    intro->setObjectName(QStringLiteral("smartIntro"));
    intro->setWordWrap(true);
    intro->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    v->addWidget(intro);

    auto* row = new QHBoxLayout;
    const auto label = [&](const QString& text) { row->addWidget(new QLabel(text, smartBox)); };
    label(QStringLiteral("找"));
    smartWinBox = new QCheckBox(QStringLiteral("高胜率"), smartBox);
    smartWinBox->setChecked(true);
    row->addWidget(smartWinBox);
    smartLossBox = new QCheckBox(QStringLiteral("高负率（反投）"), smartBox);
    row->addWidget(smartLossBox);
    label(QStringLiteral("偏好"));
    smartPrefCombo = new QComboBox(smartBox);
    // The item data is what startSmart hands to the search and what noPickText compares.
    // noPickText treats any key other than "more" and "high" as the quarter, so a new preference
    // needs a branch there as well.
    smartPrefCombo->addItem(QStringLiteral("保留 1/4 的单"), QStringLiteral("mid"));
    smartPrefCombo->addItem(QStringLiteral("保留一半的单"), QStringLiteral("more"));
    smartPrefCombo->addItem(QStringLiteral("少而精（至少保留 1/10 的单）"), QStringLiteral("high"));
    row->addWidget(smartPrefCombo);
    label(QStringLiteral("加条件"));
    smartMinCombo = new QComboBox(smartBox);
    smartMaxCombo = new QComboBox(smartBox);
    // Both combos hold the numbers 1 to 10 at the indexes 0 to 9. The two handlers below compare
    // indexes in place of numbers, so the lists must stay alike.
    for (int i = 1; i <= 10; ++i) {
        smartMinCombo->addItem(QString::number(i), i);
        smartMaxCombo->addItem(QString::number(i), i);
    }
    // Index 1 is the number 2, so the panel opens with "1 to 2" conditions.
    smartMaxCombo->setCurrentIndex(1);
    row->addWidget(smartMinCombo);
    label(QStringLiteral("至"));
    row->addWidget(smartMaxCombo);
    label(QStringLiteral("个"));
    // The second argument is a bet count. No bets are chosen yet, so the hint is worked out for
    // 100; startSmart asks again with the real number.
    smartInfoLabel = new QLabel(QStringLiteral("（%1，最多建议 %2 个）")
                                    .arg(smart::machineText(machine))
                                    .arg(smart::suggestMaxConditions(machine, 100)),
                                smartBox);
    row->addWidget(smartInfoLabel);
    smartSlowBox = new QCheckBox(QStringLiteral("慢速运行"), smartBox);
    smartSlowBox->setToolTip(QStringLiteral("勾选后只用 1 个核慢慢找，边跑软件边用不卡；不勾按本机配置自动"));
    row->addWidget(smartSlowBox);
    smartRunButton = new QPushButton(QStringLiteral("开始分析"), smartBox);
    row->addWidget(smartRunButton);
    row->addStretch();
    v->addLayout(row);

    // Keeps minimum <= maximum by moving the other end: with 1 to 2 selected, a minimum of 5 makes
    // it 5 to 5. The blocker keeps the change made here from triggering the opposite handler.
    connect(smartMinCombo, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index > smartMaxCombo->currentIndex()) {
            const QSignalBlocker block(smartMaxCombo);
            smartMaxCombo->setCurrentIndex(index);
        }
    });
    // The mirror case: a maximum set below the minimum pulls the minimum down with it.
    connect(smartMaxCombo, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index < smartMinCombo->currentIndex()) {
            const QSignalBlocker block(smartMinCombo);
            smartMinCombo->setCurrentIndex(index);
        }
    });
    connect(smartRunButton, &QPushButton::clicked, this, &StatsToolsPanel::runSmart);

    smartTable = new QTableWidget(0, 8, smartBox);
    smartTable->setHorizontalHeaderLabels({QStringLiteral("投法"), QStringLiteral("加上这些条件"),
                                           QStringLiteral("单数(保留)"), QStringLiteral("胜率"), QStringLiteral("盈亏"),
                                           QStringLiteral("回报率"), QStringLiteral("最近的单"), QStringLiteral("生成")});
    smartTable->verticalHeader()->setDefaultSectionSize(26);
    QHeaderView* header = smartTable->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(false);
    header->setMinimumSectionSize(40);
    // One width per column; the loop below reads exactly eight, matching the header labels.
    const int widths[] = {50, 640, 80, 70, 80, 70, 120, 90};
    for (int c = 0; c < 8; ++c)
        smartTable->setColumnWidth(c, widths[c]);
    smartTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    smartTable->setSelectionMode(QAbstractItemView::SingleSelection);
    smartTable->setMinimumHeight(120);
    connect(smartTable, &QTableWidget::cellDoubleClicked, this, [this](int r, int) { showPickBets(r); });
    // Column 7 holds the text that makes a plan, so a click acts only there, while a double click
    // on a row lists its bets.
    connect(smartTable, &QTableWidget::cellClicked, this, [this](int r, int column) {
        if (column == 7)
            planFromPick(r);
    });
    v->addWidget(smartTable, 1);
    return smartBox;
}

// Checks what can be refused at once, then lets pickTemplate narrow the scope to one kind of bet;
// startSmart gets the result.
void StatsToolsPanel::runSmart()
{
    if (!engine || smartRunning())
        return;
    if (scopeBets.isEmpty()) {
        refuse(QStringLiteral("当前统计范围没有已结算的单"));
        return;
    }
    if (!smartWinBox->isChecked() && !smartLossBox->isChecked()) {
        refuse(QStringLiteral("「高胜率」「高负率」至少勾一个"));
        return;
    }
    // Copies taken now: the scope may be different by the time the choice is made, and the indexes
    // and refs have to stay a matching pair.
    const QList<int> scope = scopeBets;
    const QList<BetRef> refs = m_scopeRefs;
    QPointer<StatsToolsPanel> self(this);
    pickTemplate(this, *engine, scope, QStringLiteral("智能分析"), [self, scope, refs](const QList<int>& kind) {
        if (self)
            self->startSmart(self->resolveSubset(kind, scope, refs));
    });
}

// Repeats the engine and running checks of runSmart, since time may have passed between the two
// calls. All widgets are read here on the GUI thread; the task below works on captured copies
// only.
void StatsToolsPanel::startSmart(const QList<int>& bets)
{
    if (!engine || smartRunning())
        return;
    // Besides setting the smallest sample, this guarantees that first() and last() below have a
    // bet to return.
    if (bets.size() < 30) {
        refuse(QStringLiteral("这个方案已结算的单只有 %1 张，至少要 30 张才能分析").arg(bets.size()));
        return;
    }
    // The last bet of the list stands for the whole kind: its market, mode and plan decide which
    // indicators are tried.
    const sim::BetRecord& tmpl = engine->bets.at(bets.last());
    const QString mode = betMode(tmpl);
    const plan::Plan tmplPlan = planFromBet(*engine, tmpl);
    smart::Dataset data;
    for (const plan::MetricInfo& m : plan::metricCatalogue()) {
        // A non-empty conflict text rules the indicator out for this market and mode.
        if (!plan::metricConflict(m.key, tmpl.mk, mode).isEmpty())
            continue;
        // A directional indicator that the bet's plan already limits is left out of the search.
        if (m.directional && tmplPlan.cond.value(m.key).on)
            continue;
        data.keys.append(m.key);
    }
    data.preference = smartPrefCombo->currentData().toString();
    data.minConditions = smartMinCombo->currentData().toInt();
    data.maxConditions = smartMaxCombo->currentData().toInt();
    data.wantWin = smartWinBox->isChecked();
    data.wantLoss = smartLossBox->isChecked();
    data.slow = smartSlowBox->isChecked();

    smartRunButton->setEnabled(false);
    smartRunButton->setText(QStringLiteral("分析中…"));
    // The matches that come back are positions in smartBets, and smartBets holds indexes into
    // m_smartList. These members therefore describe one run and must be replaced together; the
    // results are read against this snapshot, not the live list.
    smartBets = bets;
    m_smartRefs = refsOf(bets);
    m_smartList = engine->bets;
    smartTitle = betKindLabel(engine->bets.at(bets.first()));
    smartValues.clear();

    m_watcher = new QFutureWatcher<SmartRun>(this);
    // Connected before setFuture, so a task that ends very quickly cannot finish unnoticed.
    connect(m_watcher, &QFutureWatcher<SmartRun>::finished, this, &StatsToolsPanel::onSmartFinished);
    // The lower of the two limits wins: if the machine's suggestion is 3 and the user chose 5, the
    // search gets 3.
    const int maxConditions = std::min(smart::suggestMaxConditions(machine, int(bets.size())), data.maxConditions);
    // Shared ownership keeps the flag alive for as long as either the panel or the task holds it,
    // so the task can go on reading it whichever of them ends first.
    m_smartStop = std::make_shared<std::atomic<bool>>(false);
    // The task owns its copies (the bet list is shared, and the engine's
    // next write detaches its own); nothing it throws or runs out of may
    // reach the GUI thread through the future, so failures are values.
    m_watcher->setFuture(QtConcurrent::run([data, list = m_smartList, bets, maxConditions, search = m_search,
                                            stop = m_smartStop]() mutable {
        SmartRun run;
        try {
            const int n = int(bets.size());
            // The three lists run in step: entry k of each describes bets.at(k).
            data.values.reserve(n);
            data.outcomes.reserve(n);
            data.placedAt.reserve(n);
            for (int i : bets) {
                const sim::BetRecord& b = list.at(i);
                data.values.append(betIndicators(b));
                // Profits within 0.001 of zero count as neither won nor lost, so rounding remains
                // do not decide an outcome: 0.0005 gives 0, and -0.5 gives -1.
                data.outcomes.append(b.profit > 0.001 ? 1 : (b.profit < -0.001 ? -1 : 0));
                data.placedAt.append(b.ts);
            }
            smart::SearchControl control;
            // A raw pointer is enough here, as the lambda's own shared pointer outlives the
            // search.
            control.stop = stop.get();
            // Winning and losing picks come from separate searches and are joined in one list. If
            // the flag is set during the first, the second is not started.
            if (data.wantWin)
                run.picks += search(data, maxConditions, false, control);
            if (data.wantLoss && !stop->load())
                run.picks += search(data, maxConditions, true, control);
            // Matching runs over 0 to n-1 in place of the bet indexes, so run.matches holds
            // positions that fit smartBets, run.holdout and run.values alike.
            QList<int> positions(n);
            std::iota(positions.begin(), positions.end(), 0);
            for (const smart::SmartPick& p : run.picks)
                run.matches.append(matchPick(p, positions, data.values));
            // The bets need not arrive in time order, so positions are sorted by placing time;
            // equal times keep their list order.
            QList<int> byTime = positions;
            std::stable_sort(byTime.begin(), byTime.end(),
                             [&](int a, int b) { return data.placedAt.at(a) < data.placedAt.at(b); });
            // Marks the newest bets by position, not by time rank. If trainCount gives 7 for 10
            // bets, the positions at byTime[7] to byTime[9] become true.
            run.holdout = QList<bool>(n, false);
            for (int k = smart::trainCount(n); k < n; ++k)
                run.holdout[byTime.at(k)] = true;
            // Moved out only now, because matchPick and the time sort above still read data.
            run.values = std::move(data.values);
        } catch (const std::bad_alloc&) {
            // Drops whatever was half filled, so a failure arrives with empty lists. bad_alloc has
            // its own handler ahead of std::exception, its base class, to give a message the user
            // can act on.
            run = {};
            run.failure = QStringLiteral("内存不足");
        } catch (const std::exception& e) {
            run = {};
            run.failure = QString::fromLocal8Bit(e.what());
        } catch (...) {
            run = {};
            run.failure = QStringLiteral("未知错误");
        }
        return run;
    }));
}

// Takes over the finished run on the GUI thread. m_watcher is cleared first, and the watcher goes
// through deleteLater because its own finished signal is still being delivered.
void StatsToolsPanel::onSmartFinished()
{
    QFutureWatcher<SmartRun>* watcher = m_watcher;
    m_watcher = nullptr;
    SmartRun run;
    // Asking a future without a result for one is not allowed, so that case becomes a failure
    // text.
    if (watcher->future().resultCount() > 0)
        run = watcher->result();
    else
        run.failure = QStringLiteral("未知错误");
    watcher->deleteLater();
    smartPicks = run.picks;
    m_smartMatches = run.matches;
    m_smartHoldout = run.holdout;
    smartValues = run.values;
    smartRunButton->setEnabled(true);
    smartRunButton->setText(QStringLiteral("开始分析"));
    showSmartResults(run.failure);
}

// Turns the raw picks into table rows. It rewrites smartPicks and m_smartMatches in the order
// shown, which lets planFromPick and pickBets use the table row as an index.
void StatsToolsPanel::showSmartResults(const QString& failure)
{
    const int n = int(smartBets.size());
    smartTotal = n;
    // An earlier empty result left row 0 spanning all columns; the span has to go before normal
    // rows are written.
    smartTable->clearSpans();
    smartTable->setRowCount(0);
    // The code below indexes the matches by pick and the hold-out by bet, so the sizes are checked
    // once here. Clearing the picks and matches makes clicks on rows find nothing.
    if (!failure.isEmpty() || m_smartMatches.size() != smartPicks.size() || m_smartHoldout.size() != n) {
        smartPicks.clear();
        m_smartMatches.clear();
        smartInfoLabel->setText(QStringLiteral("%1　分析失败：%2，请减少条件个数后再试")
                                    .arg(smartTitle, failure.isEmpty() ? QStringLiteral("未知错误") : failure));
        return;
    }
    const auto record = [this](int k) -> const sim::BetRecord& { return m_smartList.at(smartBets.at(k)); };
    // These are the yardsticks: "all" covers every analysed bet, "recent" only the held-out newest
    // ones, whichever pick matched them.
    BetStats all, recent;
    for (int k = 0; k < n; ++k) {
        all.add(record(k));
        if (m_smartHoldout.at(k))
            recent.add(record(k));
    }

    // Holds a pick and its matches as one unit, so sorting cannot separate them.
    struct PickRow
    {
        smart::SmartPick pick;
        QList<int> matches;
        BetStats matched;
        BetStats recent;
        bool holds = false;
    };
    QList<PickRow> rows;
    for (int p = 0; p < smartPicks.size(); ++p) {
        if (smartPicks.at(p).conds.isEmpty())
            continue;
        PickRow r{smartPicks.at(p), m_smartMatches.at(p), {}, {}, false};
        for (int k : r.matches) {
            r.matched.add(record(k));
            if (m_smartHoldout.at(k))
                r.recent.add(record(k));
        }
        const bool rev = r.pick.reverse;
        // A pick holds when its share on the newest bets is strictly above that of all newest
        // bets, counting losses for a reversed pick. Against 15 of 30 (0.5), 7 of 12 (0.58) holds
        // and 6 of 12 does not. Without a decided recent bet it cannot hold.
        r.holds = r.recent.wins + r.recent.losses > 0 && share(r.recent, rev) > share(recent, rev);
        rows.append(r);
    }
    // Picks that hold come first whatever their score; within each group the higher score leads.
    std::stable_sort(rows.begin(), rows.end(), [](const PickRow& a, const PickRow& b) {
        if (a.holds != b.holds)
            return a.holds;
        return a.pick.score > b.pick.score;
    });
    smartPicks.clear();
    m_smartMatches.clear();
    for (const PickRow& r : rows) {
        smartPicks.append(r.pick);
        m_smartMatches.append(r.matches);
    }

    // One arg() call: a book name holding "%2" must not take later values.
    smartInfoLabel->setText(QStringLiteral("%1　原来：%2 单　胜率 %3　盈亏 %4　回报率 %5　（最近 %6 单胜率 %7）")
                                .arg(smartTitle, QString::number(n), winRateText(all),
                                     QString::number(all.profit, 'f', 2), returnText(all),
                                     QString::number(recent.count), winRateText(recent)));
    // The message fills a single row across all eight columns. No pick stands behind it, so
    // clicking it makes no plan.
    if (rows.isEmpty()) {
        smartTable->setRowCount(1);
        smartTable->setItem(0, 0, new QTableWidgetItem(noPickText()));
        smartTable->setSpan(0, 0, 1, 8);
        return;
    }
    const Theme& theme = currentTheme();
    smartTable->setRowCount(int(rows.size()));
    for (int r = 0; r < rows.size(); ++r) {
        const PickRow& row = rows.at(r);
        const bool rev = row.pick.reverse;
        // The table owns the item once it is set; the pointer is returned only for styling.
        const auto cell = [&](int column, const QString& text) {
            auto* item = new QTableWidgetItem(text);
            smartTable->setItem(r, column, item);
            return item;
        };
        QTableWidgetItem* kind = cell(0, rev ? QStringLiteral("反投") : QStringLiteral("正投"));
        if (rev)
            kind->setForeground(theme.warnText);
        QString conds;
        for (auto it = row.pick.conds.cbegin(); it != row.pick.conds.cend(); ++it)
            conds += smart::conditionLabel(it.key(), it.value()) + QStringLiteral("；");
        // Removes the last separator. There is always one, since picks without conditions were
        // skipped above.
        conds.chop(1);
        cell(1, conds);
        // Whole percent, rounded down: 37 of 120 gives 3700 / 120 = 30. The 64-bit product keeps
        // large counts from overflowing.
        cell(2, QStringLiteral("%1（%2%）").arg(row.matched.count).arg(n ? qint64(row.matched.count) * 100 / n : 0));
        QTableWidgetItem* rate = cell(3, rev ? QStringLiteral("约 %1").arg(percentText(share(row.matched, true)))
                                             : winRateText(row.matched));
        QFont bold = rate->font();
        bold.setWeight(QFont::Bold);
        rate->setFont(bold);
        // Red marks a gain and green a loss. For a reversed pick the sums still come from bets
        // placed the original way, so they get a neutral colour.
        const QColor money = rev                             ? theme.textSecondary
                             : row.matched.profit > 0.001  ? theme.red
                             : row.matched.profit < -0.001 ? theme.green
                                                           : theme.text;
        cell(4, QString::number(row.matched.profit, 'f', 2))->setForeground(money);
        cell(5, returnText(row.matched))->setForeground(money);
        if (row.recent.count > 0) {
            const QString rateText = rev ? QStringLiteral("输 %1").arg(percentText(share(row.recent, true)))
                                         : QStringLiteral("胜率 %1").arg(winRateText(row.recent));
            cell(6, QStringLiteral("%1 单 %2").arg(QString::number(row.recent.count), rateText))
                ->setForeground(row.holds ? QColor(QStringLiteral("#2E7D32")) : theme.warnText);
        } else {
            cell(6, QStringLiteral("没有"));
        }
        cell(7, QStringLiteral("生成出单方案"))->setForeground(theme.bestText);
    }
}

// Explains an empty result with the number of bets a combination had to keep. For 100 bets "more"
// gives 719 / 20 = 35, the default 739 / 40 = 18 and "high" 799 / 100 = 7, which the lower limit
// of 8 raises to 8. Integers avoid a rounding error that would push an exact result up by one.
QString StatsToolsPanel::noPickText() const
{
    // ceil(total * share * 0.7) with the shares 1/2, 1/10 and 1/4 as fractions.
    const QString pref = smartPrefCombo->currentData().toString();
    const qint64 t = smartTotal;
    const qint64 e = pref == QLatin1String("more")   ? (7 * t + 19) / 20
                     : pref == QLatin1String("high") ? (7 * t + 99) / 100
                                                     : (7 * t + 39) / 40;
    return QStringLiteral("在 %1 张单里，找不到「至少 %2 个条件」同时「至少保留约 %3 张单（偏好：%4）」、胜率又比原来高的组合。"
                          "每多加一个条件，剩下的单就更少，所以条件越多越需要更多的单。\n可以：减少最少条件个数；把偏好改成"
                          "「少而精」（只要求保留 1/10 的单）；或者等出单更多以后再分析。")
        .arg(smartTotal)
        .arg(smartMinCombo->currentData().toInt())
        .arg(std::max<qint64>(8, e))
        .arg(smartPrefCombo->currentText());
}

QList<int> StatsToolsPanel::smartBetIndexes() const
{
    return resolve(smartBets, m_smartRefs);
}

// Goes from table row to positions, from there to the indexes of the run, and through
// resolveSubset to indexes in the present list, from which the records are copied. A row without a
// pick gives an empty list.
QList<sim::BetRecord> StatsToolsPanel::pickBets(int row) const
{
    QList<sim::BetRecord> out;
    if (!engine || row < 0 || row >= m_smartMatches.size() || smartBets.isEmpty())
        return out;
    QList<int> matched;
    for (int k : m_smartMatches.at(row))
        matched.append(smartBets.at(k));
    for (int i : resolveSubset(matched, smartBets, m_smartRefs))
        out.append(engine->bets.at(i));
    return out;
}

void StatsToolsPanel::showPickBets(int row)
{
    const QList<sim::BetRecord> bets = pickBets(row);
    if (bets.isEmpty())
        return;
    // Column 1 holds the conditions as text, which names the group in the dialog; a general word
    // stands in when it is empty.
    const QTableWidgetItem* item = smartTable->item(row, 1);
    const QString text = item && !item->text().isEmpty() ? item->text() : QStringLiteral("规则");
    showGroupBetsDialog(this, QStringLiteral("命中出单明细（%1）").arg(text), bets);
}

// The figures in the title come from the run's snapshot, so they agree with the table. The bets
// handed to proposePlan are resolved against the present list.
void StatsToolsPanel::planFromPick(int row)
{
    if (!engine || row < 0 || row >= smartPicks.size() || row >= m_smartMatches.size() || smartBets.isEmpty())
        return;
    const smart::SmartPick& pick = smartPicks.at(row);
    const QList<int>& matched = m_smartMatches.at(row);
    BetStats picked, all;
    for (int k : matched)
        picked.add(m_smartList.at(smartBets.at(k)));
    for (int i : smartBets)
        all.add(m_smartList.at(i));
    // The same bet that startSmart used as its template, so the title names the plan the
    // indicators were chosen for.
    const QString source = m_smartList.at(smartBets.last()).plan;
    const QString title = pick.reverse
                              ? smartPlanTitle(true, source, percentText(share(picked, true)), QString(), picked.count)
                              : smartPlanTitle(false, source, winRateText(all), winRateText(picked), picked.count);
    QList<int> bets;
    // With no matches the whole analysed set is used, and the loop below then adds nothing.
    if (matched.isEmpty())
        bets = smartBets;
    for (int k : matched)
        bets.append(smartBets.at(k));
    proposePlan(resolveSubset(bets, smartBets, m_smartRefs), pick.conds, title, true, pick.reverse);
}

} // namespace lumo
