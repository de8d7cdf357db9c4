// The plan editor's condition controls: full rows for the indicator
// sections, compact range cells for the grids, their loading and edits.

#include "market/markettexts.h"
#include "ui/common/flowlayout.h"
#include "ui/sim/editorfields.h"
#include "ui/sim/planeditorpanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <cmath>

namespace lumo {

using namespace editorfields;

namespace {

// 15 goals at four steps each, plus the zero: indices 0 to 60, where 0.25 * 60 is 15.
constexpr int lineSteps = 61; // 0 to 15 goals in quarter steps

QLabel* plainLabel(const QString& text)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// At most six significant digits and no trailing zeros: 2.50 becomes "2.5". A missing bound
// becomes an empty text.
QString boundText(bool has, double value)
{
    return has ? QString::number(value, 'g', 6) : QString();
}

// Combo index of a bound: 0 for none, 1 + quarter steps; -1 outside the list.
int boundIndex(bool has, double value, int count)
{
    if (!has)
        return 0;
    // With the 62 entries of a bound picker, 0.75 gives 1 + 3 = 4, 15 gives 61, and 15.25 gives
    // 62, which is outside and becomes -1. A value between two steps falls to the lower one: 0.6
    // gives 3, the entry for 0.5. The sum stays a double until the range test has passed, so a
    // huge value never reaches the conversion to int.
    const double i = 1 + std::trunc(4 * value);
    return i >= 0 && i < count ? int(i) : -1;
}

// Loading sets the pickers through this, so that showing a stored value sends no signal. An index
// of -1 leaves the picker without a selection.
void setIndex(QComboBox* combo, int index)
{
    const QSignalBlocker block(combo);
    combo->setCurrentIndex(index);
}

// A bound from an edit: set when the text is a number, else dropped (the
// old value stays, unused).
void readBound(const QLineEdit* edit, bool& has, double& value)
{
    const std::optional<double> v = parseNumber(edit->text());
    has = v.has_value();
    if (has)
        value = *v;
}

} // namespace

// The position in the list is the value: entry i stands for i * 0.25, or for (i - 1) * 0.25 when
// "不限" leads. boundIndex, onLinePicksChanged and onPickAdded calculate with this, so the order and
// the step cannot change here alone.
QStringList lineChoices(bool goalSteps, bool leadWithNone)
{
    QStringList out;
    if (leadWithNone)
        out << QStringLiteral("不限");
    for (int i = 0; i < lineSteps; ++i) {
        const double x = 0.25 * i;
        if (!goalSteps)
            out << lineText(x);
        else if (i == 0)
            out << QStringLiteral("0（没变）");
        else
            out << QStringLiteral("%1球 · %2档").arg(numTextFixed2(x)).arg(i);
    }
    return out;
}

// Returns the one record of this key, creating it on first use; a later call with the same key
// keeps the entry copied first. The records are held by unique_ptr because the connections in
// condRow capture their addresses, which must stay valid while the vector grows.
PlanEditorPanel::IndicatorRow* PlanEditorPanel::rowFor(const plan::MetricInfo& info)
{
    for (const auto& row : rows) {
        if (row->info.key == info.key)
            return row.get();
    }
    rows.push_back(std::make_unique<IndicatorRow>());
    rows.back()->info = info;
    return rows.back().get();
}

// toggled also fires when code changes the box, so whoever loads a state into it must block its
// signals, or the loading would be written back as an edit.
QCheckBox* PlanEditorPanel::tickBox(const QString& key)
{
    auto* box = new QCheckBox;
    box->setObjectName(key);
    connect(box, &QCheckBox::toggled, this, [this, key](bool on) { onTicked(key, on); });
    return box;
}

// Builds the controls and stores them in the key's record, but loads no values; that is loadRow's
// part. Which of the record's pointers are set decides later how loadRow treats the row.
QWidget* PlanEditorPanel::condRow(const plan::MetricInfo& info)
{
    IndicatorRow* row = rowFor(info);
    auto* widget = new QWidget;
    auto* v = new QVBoxLayout(widget);
    v->setContentsMargins(0, 2, 0, 2);
    v->setSpacing(1);

    auto* line = new QHBoxLayout;
    line->setSpacing(4);
    // A key has one tick box in its record, which a range cell built earlier may already have
    // created.
    if (!row->check)
        row->check = tickBox(info.key);
    line->addWidget(row->check);
    auto* name = plainLabel(info.label);
    name->setMinimumWidth(150);
    name->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    name->setToolTip(info.help.isEmpty() ? info.label : QStringLiteral("%1\n%2").arg(info.label, info.help));
    line->addWidget(name);

    // Indicators measured in lines get pickers over the quarter steps and can also hold a list of
    // single lines; the others get two free number fields.
    if (info.line) {
        const QStringList bounds = lineChoices(info.directional, true);
        if (info.directional) {
            row->dirCombo = new QComboBox;
            row->dirCombo->setObjectName(info.key + QStringLiteral("_dir"));
            // The second argument is what onLinePicksChanged stores as the direction and what
            // loadRow searches for. The shown text can be reworded freely, these strings cannot:
            // saved plans would no longer match.
            row->dirCombo->addItem(QStringLiteral("不分升降"), QStringLiteral("any"));
            row->dirCombo->addItem(QStringLiteral("只看升盘"), QStringLiteral("up"));
            row->dirCombo->addItem(QStringLiteral("只看降盘"), QStringLiteral("down"));
            row->dirCombo->setMaximumWidth(96);
            line->addWidget(row->dirCombo);
        }
        row->modeCombo = new QComboBox;
        row->modeCombo->setObjectName(info.key + QStringLiteral("_mode"));
        row->modeCombo->addItems({QStringLiteral("范围"), QStringLiteral("指定盘口")});
        row->modeCombo->setMaximumWidth(92);
        line->addWidget(row->modeCombo);
        row->lowerCombo = new QComboBox;
        row->upperCombo = new QComboBox;
        row->lowerCombo->setObjectName(info.key + QStringLiteral("_lo"));
        row->upperCombo->setObjectName(info.key + QStringLiteral("_hi"));
        for (QComboBox* c : {row->lowerCombo, row->upperCombo}) {
            c->addItems(bounds);
            c->setMaximumWidth(120);
        }
        line->addWidget(row->lowerCombo);
        line->addWidget(new QLabel(QStringLiteral("至")));
        line->addWidget(row->upperCombo);
        line->addStretch();
        v->addLayout(line);

        row->pickRow = new QWidget;
        auto* pickLine = new QHBoxLayout(row->pickRow);
        pickLine->setContentsMargins(24, 0, 0, 0);
        auto* chips = new QWidget;
        row->pickLayout = new FlowLayout(chips, 6, 2);
        pickLine->addWidget(chips, 1);
        row->addPickCombo = new QComboBox;
        row->addPickCombo->setObjectName(info.key + QStringLiteral("_add"));
        // Built without "不限", so positions differ by one from the bound pickers: 0.5 is entry 2
        // here and entry 3 there.
        row->addPickCombo->addItems(lineChoices(info.directional, false));
        row->addPickCombo->setMaximumWidth(130);
        pickLine->addWidget(row->addPickCombo);
        // Hidden until loadRow finds the condition in list mode.
        row->pickRow->hide();
        v->addWidget(row->pickRow);

        // activated fires when the user chooses an entry, not when code sets the index. The
        // direction picker is null for an indicator without direction.
        for (QComboBox* c : {row->lowerCombo, row->upperCombo, row->dirCombo}) {
            if (c)
                connect(c, &QComboBox::activated, this, [this, row] { onLinePicksChanged(*row); });
        }
        connect(row->modeCombo, &QComboBox::activated, this, [this, row] { onListModeChanged(*row); });
        connect(row->addPickCombo, &QComboBox::activated, this, [this, row](int i) { onPickAdded(*row, i); });
    } else {
        row->lowerEdit = new QLineEdit;
        row->upperEdit = new QLineEdit;
        row->lowerEdit->setObjectName(info.key + QStringLiteral("_lo"));
        row->upperEdit->setObjectName(info.key + QStringLiteral("_hi"));
        for (QLineEdit* e : {row->lowerEdit, row->upperEdit}) {
            e->setFixedWidth(58);
            // editingFinished comes with Return or the loss of focus, not with each key, so a
            // half-typed number is not stored.
            connect(e, &QLineEdit::editingFinished, this, [this, row] { onRowRangeEdited(*row); });
        }
        line->addWidget(row->lowerEdit);
        line->addWidget(new QLabel(QStringLiteral("至")));
        line->addWidget(row->upperEdit);
        line->addStretch();
        v->addLayout(line);
    }

    if (!info.help.isEmpty()) {
        auto* help = plainLabel(info.help);
        help->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        help->setWordWrap(true);
        help->setContentsMargins(24, 0, 0, 0);
        help->setStyleSheet(QStringLiteral("color:gray;font-size:11px;"));
        v->addWidget(help);
    }
    // A list for each key, since the same indicator may appear both as a full row and as a cell in
    // a grid.
    rowWidgets[info.key].append(widget);
    return widget;
}

// Builds the compact form of a condition. Its two fields are not put in the key's record, which
// has room for one pair; they live in the captures of the connections and of the reload function.
// So several cells can show the same key, each with its own fields.
QWidget* PlanEditorPanel::rngCell(const QString& key)
{
    auto* cell = new QWidget;
    const plan::MetricInfo* info = plan::metricByKey(key);
    // A key missing from the catalogue yields an empty widget without record or reload, which the
    // grid can still place.
    if (!info)
        return cell;
    IndicatorRow* row = rowFor(*info);
    auto* h = new QHBoxLayout(cell);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(2);
    if (!row->check)
        row->check = tickBox(key);
    h->addWidget(row->check);
    auto* lower = new QLineEdit;
    auto* upper = new QLineEdit;
    lower->setObjectName(key + QStringLiteral("_lo"));
    upper->setObjectName(key + QStringLiteral("_hi"));
    lower->setPlaceholderText(QStringLiteral("最小"));
    upper->setPlaceholderText(QStringLiteral("最大"));
    for (QLineEdit* e : {lower, upper}) {
        e->setFixedWidth(34);
        h->addWidget(e);
        connect(e, &QLineEdit::editingFinished, this,
                [this, key, lower, upper] { onRangeCellEdited(key, lower, upper); });
    }
    // loadRow calls these for its key, which is how a cell follows a change made elsewhere, such
    // as the loading of another plan.
    cellReloads[key].append(
        [this, key, lower, upper](bool keepTyping) { loadRangeCell(key, lower, upper, keepTyping); });
    rowWidgets[key].append(cell);
    // Unlike a full row, a cell is filled as soon as it is built. This works without a bound plan
    // too: loadRangeCell then shows a default condition.
    loadRangeCell(key, lower, upper, false);
    return cell;
}

// Lays out one row for each entry, with its label in column 0 and its keys from column 1 on, under
// a row of heads. The position of a key decides its meaning: the third key (c = 2) lands in column
// 3, under "合计".
QGroupBox* PlanEditorPanel::statGrid(const QString& title, const QString& hint, const QList<GridRow>& gridRows,
                                     const QStringList& extraKeys)
{
    auto* box = new QGroupBox(title);
    auto* v = new QVBoxLayout(box);
    if (!hint.isEmpty())
        v->addWidget(new QLabel(hint));
    auto* grid = new QGridLayout;
    grid->setSpacing(2);
    const QStringList heads = {QString(), QStringLiteral("强队"), QStringLiteral("弱队"), QStringLiteral("合计"),
                               QStringLiteral("强-弱")};
    for (int c = 0; c < heads.size(); ++c) {
        auto* head = new QLabel(heads.at(c));
        QFont f = head->font();
        f.setWeight(QFont::Bold);
        head->setFont(f);
        head->setAlignment(Qt::AlignCenter);
        grid->addWidget(head, 0, c);
    }
    for (int r = 0; r < gridRows.size(); ++r) {
        grid->addWidget(new QLabel(gridRows.at(r).first), r + 1, 0);
        const QStringList& keys = gridRows.at(r).second;
        for (int c = 0; c < keys.size(); ++c) {
            // An empty key leaves its place free, so the keys after it stay under their own heads.
            if (!keys.at(c).isEmpty())
                grid->addWidget(rngCell(keys.at(c)), r + 1, c + 1);
        }
    }
    v->addLayout(grid);
    // Keys that fit no column go side by side in a line below the grid.
    if (!extraKeys.isEmpty()) {
        auto* extra = new QHBoxLayout;
        for (const QString& key : extraKeys)
            extra->addWidget(rngCell(key));
        extra->addStretch();
        v->addLayout(extra);
    }
    return box;
}

// Brings the controls of one key in line with the plan, range cells included, without causing an
// edit. With keepTyping false the texts and chips are refreshed regardless of what the user is
// doing.
void PlanEditorPanel::loadRow(IndicatorRow& row, bool keepTyping)
{
    const plan::Plan* p = plan();
    if (!p)
        return;
    // value() returns a copy, or a default condition for a key the plan lacks. Unlike operator[],
    // it adds nothing to the plan, so merely showing a row does not change it.
    const plan::Condition c = p->cond.value(row.info.key);
    if (row.check && row.check->isChecked() != c.on) {
        const QSignalBlocker block(row.check);
        row.check->setChecked(c.on);
    }
    // Pickers mean a line indicator, edits a plain number. A record made by rngCell alone has
    // neither, and then the tick box and the cell reloads below are all there is to load.
    if (row.lowerCombo) {
        const bool list = c.mode == QLatin1String("list");
        setIndex(row.modeCombo, list ? 1 : 0);
        row.pickRow->setVisible(list);
        setIndex(row.lowerCombo, boundIndex(c.hasMin, c.min, row.lowerCombo->count()));
        setIndex(row.upperCombo, boundIndex(c.hasMax, c.max, row.upperCombo->count()));
        // findData gives -1 for a direction it does not know; the first entry, "不分升降", is shown
        // then.
        if (row.dirCombo)
            setIndex(row.dirCombo, qMax(0, row.dirCombo->findData(c.dir)));
        // Chips are rebuilt only when the picks changed: a reload while the
        // user clicks keeps the buttons under the mouse.
        if (!keepTyping || row.shownPicks != c.picks) {
            while (QLayoutItem* item = row.pickLayout->takeAt(0)) {
                // Deferred because this can run inside the click of one of these chips, by way of
                // onPickRemoved.
                if (QWidget* w = item->widget())
                    w->deleteLater();
                delete item;
            }
            // A chip remembers its key and value, not its position, so it still removes the right
            // pick after the list has changed.
            for (double x : c.picks) {
                auto* chip = new QPushButton(QStringLiteral("%1 ×").arg(lineText(x)));
                chip->setFlat(true);
                const QString key = row.info.key;
                connect(chip, &QPushButton::clicked, this, [this, key, x] { onPickRemoved(key, x); });
                row.pickLayout->addWidget(chip);
            }
            row.shownPicks = c.picks;
        }
    } else if (row.lowerEdit) {
        showText(row.lowerEdit, boundText(c.hasMin, c.min), keepTyping,
                 [&c](const QString& t) { return showsBound(t, c.hasMin, c.min); });
        showText(row.upperEdit, boundText(c.hasMax, c.max), keepTyping,
                 [&c](const QString& t) { return showsBound(t, c.hasMax, c.max); });
    }
    // Cells of the same key have their own fields and must follow as well.
    for (const CellReload& reload : cellReloads.value(row.info.key))
        reload(keepTyping);
}

// Fills one cell and also sets the shared tick box, because onRangeCellEdited may just have
// switched the condition on.
void PlanEditorPanel::loadRangeCell(const QString& key, QLineEdit* lower, QLineEdit* upper, bool keepTyping)
{
    const plan::Plan* p = plan();
    const plan::Condition c = p ? p->cond.value(key) : plan::Condition();
    showText(lower, boundText(c.hasMin, c.min), keepTyping,
             [&c](const QString& t) { return showsBound(t, c.hasMin, c.min); });
    showText(upper, boundText(c.hasMax, c.max), keepTyping,
             [&c](const QString& t) { return showsBound(t, c.hasMax, c.max); });
    for (const auto& row : rows) {
        if (row->info.key == key && row->check && row->check->isChecked() != c.on) {
            // Without the block, setChecked would run onTicked and commit an edit in the middle of
            // loading.
            const QSignalBlocker block(row->check);
            row->check->setChecked(c.on);
        }
    }
}

// Changes the switch alone: bounds and picks survive unticking. A key the plan does not hold yet
// is added here.
void PlanEditorPanel::onTicked(const QString& key, bool checked)
{
    editPlan([&](plan::Plan& p) { p.cond[key].on = checked; });
}

// Rewrites mode, direction and both bounds from the pickers, whichever of them was used, and
// switches the condition on. An indicator without a direction picker is stored with "any".
void PlanEditorPanel::onLinePicksChanged(IndicatorRow& row)
{
    editPlan([&row](plan::Plan& p) {
        plan::Condition& c = p.cond[row.info.key];
        c.mode = row.modeCombo && row.modeCombo->currentIndex() == 1 ? QStringLiteral("list") : QStringLiteral("range");
        c.dir = row.dirCombo ? row.dirCombo->currentData().toString() : QStringLiteral("any");
        const int lo = row.lowerCombo->currentIndex();
        const int hi = row.upperCombo->currentIndex();
        // Entry 0 is "不限" and -1 is no selection; both mean no bound, and the old number stays in
        // the plan unused. Otherwise entry 3 gives (3 - 1) * 0.25 = 0.5, the reverse of
        // boundIndex.
        c.hasMin = lo > 0;
        if (c.hasMin)
            c.min = (lo - 1) * 0.25;
        c.hasMax = hi > 0;
        if (c.hasMax)
            c.max = (hi - 1) * 0.25;
        c.on = true;
    });
}

// Writes the plan itself instead of going through editPlan, because the row has to be reloaded
// between the write and the commit: loadRow shows or hides the chips for the new mode. The bounds
// and the picks are both kept, so switching back loses nothing, and the tick is left as it is.
void PlanEditorPanel::onListModeChanged(IndicatorRow& row)
{
    plan::Plan* p = plan();
    if (!p)
        return;
    p->cond[row.info.key].mode =
        row.modeCombo->currentIndex() == 1 ? QStringLiteral("list") : QStringLiteral("range");
    loadRow(row, false);
    commitEdit();
}

// Adds the chosen line at the end of the picks, so the chips appear in the order of choosing.
void PlanEditorPanel::onPickAdded(IndicatorRow& row, int index)
{
    plan::Plan* p = plan();
    if (!p || index < 0)
        return;
    plan::Condition& c = p->cond[row.info.key];
    // Entry 6 is 1.5. Quarter steps are exact in a double, so the comparison below finds a line
    // that was picked before, and choosing it twice adds no second chip.
    const double x = index * 0.25;
    if (!c.picks.contains(x))
        c.picks.append(x);
    // Adding a pick switches the condition on; removing one, even the last, does not switch it
    // off.
    c.on = true;
    loadRow(row, false);
    commitEdit();
}

void PlanEditorPanel::onPickRemoved(const QString& key, double pick)
{
    plan::Plan* p = plan();
    if (!p)
        return;
    // The value came from the picks themselves when the chip was built, so comparing doubles
    // exactly is enough.
    p->cond[key].picks.removeAll(pick);
    for (const auto& row : rows) {
        if (row->info.key == key)
            loadRow(*row, false);
    }
    commitEdit();
}

void PlanEditorPanel::onRowRangeEdited(IndicatorRow& row)
{
    // The edits keep what was typed, junk included: only the plan changes.
    editPlan([&row](plan::Plan& p) {
        plan::Condition& c = p.cond[row.info.key];
        readBound(row.lowerEdit, c.hasMin, c.min);
        readBound(row.upperEdit, c.hasMax, c.max);
        // A bound switches the condition on, but clearing both fields does not switch it off: the
        // tick stays as the user left it.
        if (c.hasMin || c.hasMax)
            c.on = true;
    });
}

// Works like onRowRangeEdited, but reloads its own fields before committing. With "abc" as minimum
// and 5 as maximum, the minimum is dropped and its field emptied, the maximum is stored and the
// condition is switched on.
void PlanEditorPanel::onRangeCellEdited(const QString& key, QLineEdit* lower, QLineEdit* upper)
{
    plan::Plan* p = plan();
    if (!p)
        return;
    plan::Condition& c = p->cond[key];
    readBound(lower, c.hasMin, c.min);
    readBound(upper, c.hasMax, c.max);
    if (c.hasMin || c.hasMax)
        c.on = true;
    // The cell shows what was stored: a text that is no number goes.
    loadRangeCell(key, lower, upper, false);
    commitEdit();
}

} // namespace lumo
