/*
 * Turns simulated bets into the material for a new plan: it reads the plan settings stored in a
 * bet's snapshot, falls back to other fields where they are missing, and sorts bets into kinds
 * that one plan could have placed. The mode, side and reverse readers feed both the grouping key
 * and the visible label, so two bets in one group also read the same. Callers pass bets as indexes
 * into the engine's list, and the picker hands one kind's indexes to a callback, either at once or
 * after a dialog. Rebuilding a plan from a bet and refusing one with impossible conditions are
 * separate steps left to the caller.
 */
#include "ui/sim/planproposal.h"

#include "sim/metriccatalogue.h"
#include "sim/simengine.h"
#include "ui/sim/bettexts.h"

#include <QCursor>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QJsonValue>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>

namespace lumo {

namespace {

// A snapshot without this object gives an empty one, so lookups in it yield empty strings and the
// callers' fallbacks take over.
QJsonObject planCfgOf(const sim::BetRecord& bet)
{
    return bet.snap.value(QLatin1String("planCfg")).toObject();
}

QString sideLabel(const QString& side)
{
    static const QHash<QString, QString> labels = {
        {QStringLiteral("strong"), QStringLiteral("投强队")}, {QStringLiteral("weak"), QStringLiteral("投弱队")},
        {QStringLiteral("home"), QStringLiteral("投主队")},   {QStringLiteral("away"), QStringLiteral("投客队")},
        {QStringLiteral("over"), QStringLiteral("投大球")},   {QStringLiteral("under"), QStringLiteral("投小球")},
    };
    // A side missing from the table is shown as its raw key instead of an empty label.
    return labels.value(side, side);
}

bool isReverseBet(const sim::BetRecord& bet)
{
    return bet.snap.value(QLatin1String("reverse")).toBool();
}

// Bets are of one kind exactly when all six parts match. The separator is a control character, so
// that neighbouring parts cannot run together: "a" + "bc" and "ab" + "c" stay different keys. A
// part added here should also show in betKindLabel, or two kinds would look alike in the picker.
QString kindKey(const sim::BetRecord& bet)
{
    return QStringList{bet.plan, betMode(bet), bet.mk, bet.book, betSide(bet),
                       isReverseBet(bet) ? QStringLiteral("1") : QStringLiteral("0")}
        .join(QChar(0x1f));
}

QString kindScoreText(const sim::SimEngine& engine, const QList<int>& bets)
{
    const GroupTotals t = totalsOf(engine.bets, bets);
    return QStringLiteral("%1 单  赢 %2  输 %3  走 %4  胜率 %5  盈亏 %6  回报率 %7")
        .arg(t.count)
        .arg(t.wins)
        .arg(t.losses)
        .arg(t.pushes)
        .arg(winRateText(t), QString::number(t.profit, 'f', 2), returnText(t));
}

} // namespace

QString betMode(const sim::BetRecord& bet)
{
    const QString mode = planCfgOf(bet).value(QLatin1String("mode")).toString();
    // Any other stored value, including a missing one, is ignored and the mode is worked out from
    // the snapshot's "ind" object.
    if (mode == QLatin1String("live") || mode == QLatin1String("pre"))
        return mode;
    return bet.snap.value(QLatin1String("ind")).toObject().contains(QLatin1String("minute")) ? QStringLiteral("live")
                                                                                            : QStringLiteral("pre");
}

QString betSide(const sim::BetRecord& bet)
{
    const QString side = planCfgOf(bet).value(QLatin1String("side")).toString();
    return side.isEmpty() ? bet.sk : side;
}

QString betKindLabel(const sim::BetRecord& bet)
{
    // One call fills all five places in a single pass, so a "%1" inside a bookmaker's name is not
    // mistaken for a placeholder.
    QString t = QStringLiteral("方案%1 · %2 · %3 · %4 · %5")
                    .arg(bet.plan,
                         betMode(bet) == QLatin1String("live") ? QStringLiteral("滚球") : QStringLiteral("赛前"),
                         betMarketLabel(bet.mk), bet.book, sideLabel(betSide(bet)));
    if (isReverseBet(bet))
        t += QStringLiteral("（反投）");
    return t;
}

plan::Plan planFromBet(const sim::SimEngine& engine, const sim::BetRecord& bet)
{
    plan::Plan p;
    const QJsonValue cfg = bet.snap.value(QLatin1String("planCfg"));
    if (cfg.isObject()) {
        p = plan::Plan::fromJson(cfg.toObject());
    } else {
        const auto it = std::find_if(engine.plans.cbegin(), engine.plans.cend(),
                                     [&bet](const plan::Plan& q) { return q.id == bet.plan; });
        if (it != engine.plans.cend())
            p = *it;
    }
    // The bet's own market and bookmaker win over the plan's, whichever source it came from, so
    // the result aims at what this bet was placed on.
    p.market = bet.mk;
    p.book = bet.book;
    return p;
}

bool canGenerate(QWidget* widget, const plan::Plan& plan)
{
    // The texts name the conditions that stand in the way; an empty list means there is nothing to
    // refuse.
    const QStringList texts = plan::describeCondition(plan);
    if (texts.isEmpty())
        return true;
    QToolTip::showText(QCursor::pos(), QStringLiteral("不能生成：%1").arg(texts.join(QStringLiteral("；"))), widget);
    return false;
}

QList<BetKind> betKinds(const sim::SimEngine& engine, const QList<int>& bets)
{
    QList<BetKind> kinds;
    // Maps a key to a position in `kinds`, not to a pointer, because appending may move the
    // elements. The positions hold only until the sort below.
    QHash<QString, qsizetype> byKey;
    for (int i : bets) {
        // Indexes outside the engine's list are skipped, so a selection made up of such indexes
        // gives no kinds at all.
        if (i < 0 || i >= engine.bets.size())
            continue;
        const sim::BetRecord& b = engine.bets.at(i);
        const QString key = kindKey(b);
        auto it = byKey.find(key);
        if (it == byKey.end()) {
            // The size before the append is the position the new kind is about to get.
            it = byKey.insert(key, kinds.size());
            kinds.append({betKindLabel(b), {}});
        }
        kinds[*it].bets.append(i);
    }
    // With kinds of 2, 5 and 2 bets the order becomes 5, then the first 2, then the second 2.
    std::stable_sort(kinds.begin(), kinds.end(),
                     [](const BetKind& a, const BetKind& b) { return a.bets.size() > b.bets.size(); });
    return kinds;
}

QWidget* pickTemplate(QWidget* parent, const sim::SimEngine& engine, const QList<int>& bets, const QString& label,
                      std::function<void(const QList<int>& kindBets)> chosen)
{
    const QList<BetKind> kinds = betKinds(engine, bets);
    if (kinds.isEmpty())
        return nullptr;
    // Here the callback runs before this function returns, so the caller must be ready for it
    // during the call.
    if (kinds.size() == 1) {
        chosen(kinds.constFirst().bets);
        return nullptr;
    }
    auto* dialog = new QDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("%1：这一组混合了 %2 种出单方式").arg(label).arg(kinds.size()));
    dialog->resize(860, 420);
    auto* layout = new QVBoxLayout(dialog);
    auto* note = new QLabel(QStringLiteral("不同盘口类别 / 赛事类型 / 投注方向的单不能合成一个方案。新方案只会照你选的那一种出"
                                           "单，它在这一组里的成绩是对应那一栏，不是整组的成绩。"),
                            dialog);
    note->setWordWrap(true);
    layout->addWidget(note);
    auto* table = new QTableWidget(int(kinds.size()), 2, dialog);
    table->setHorizontalHeaderLabels({QStringLiteral("出单方式（模板）"), QStringLiteral("成绩")});
    table->verticalHeader()->hide();
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    table->setColumnWidth(1, 430);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    for (int r = 0; r < kinds.size(); ++r) {
        // Names from the feed are plain text items, never markup.
        table->setItem(r, 0, new QTableWidgetItem(kinds.at(r).label));
        table->setItem(r, 1, new QTableWidgetItem(kindScoreText(engine, kinds.at(r).bets)));
    }
    // The first row is the largest kind, so confirming without touching the table picks that one.
    table->setCurrentCell(0, 0);
    layout->addWidget(table, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("照这个生成"));
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // The dialog outlives this call, so the kinds and the callback are kept by value. The table is
    // not sortable, which keeps row numbers equal to positions in `kinds`.
    QObject::connect(dialog, &QDialog::accepted, dialog, [table, kinds, chosen = std::move(chosen)] {
        const int row = table->currentRow();
        if (row >= 0 && row < kinds.size())
            chosen(kinds.at(row).bets);
    });
    dialog->setWindowModality(Qt::WindowModal);
    // Returns at once; the choice arrives later through the signal. The dialog deletes itself on
    // closing, so a caller that keeps the pointer needs a guarded one.
    dialog->open();
    return dialog;
}

} // namespace lumo
