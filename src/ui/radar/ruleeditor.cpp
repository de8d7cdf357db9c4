/*
 * Supplies the building blocks of the rule cards and the list widget that holds such cards. An
 * editor is filled from a rule map and leaves behind a collector that copies its current state
 * into a map on demand. Cells come from a RowDef through CF::row or from a list of Pieces through
 * buildCell, while types and ranges have cells of their own. RuleListEditor keeps the stored
 * rules, rebuilds its cards in render, and runs the collectors in sync before it adds or removes a
 * rule, since a rebuild throws the widgets away.
 */
#include "ui/radar/ruleeditor.h"

#include "market/options.h"
#include "market/radarranges.h"
#include "radar/radarscope.h"
#include "ui/common/theme.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSet>
#include <QSpinBox>

#include <algorithm>

namespace lumo::ruleedit {

// comboOf selects the first entry for a rule without the key, so reordering this table changes the
// default.
const Options& dispOptions()
{
    static const Options table = {
        {QStringLiteral("mix"), QStringLiteral("按公司")},
        {QStringLiteral("hk"), QStringLiteral("香港盘")},
        {QStringLiteral("my"), QStringLiteral("马来盘")},
    };
    return table;
}

// The ids are numbers kept as text; the dash card converts the chosen one to int, so each has to
// parse as one.
const Options& roundUnitOptions()
{
    static const Options table = {
        {QStringLiteral("1"), QStringLiteral("个位")},     {QStringLiteral("10"), QStringLiteral("十位")},
        {QStringLiteral("100"), QStringLiteral("百位")},   {QStringLiteral("1000"), QStringLiteral("千位")},
        {QStringLiteral("10000"), QStringLiteral("万位")},
    };
    return table;
}

const Options& roundModeOptions()
{
    static const Options table = {
        {QStringLiteral("round"), QStringLiteral("四舍五入")},
        {QStringLiteral("ceil"), QStringLiteral("向上")},
        {QStringLiteral("floor"), QStringLiteral("向下")},
        {QStringLiteral("bankers"), QStringLiteral("五成双")},
    };
    return table;
}

// The ids end up in saved rules; after renaming one, rules that hold the old id would open on the
// first sound.
const Options& soundOptions()
{
    static const Options table = {
        {QStringLiteral("ding"), QStringLiteral("叮")},
        {QStringLiteral("chime"), QStringLiteral("钟声")},
        {QStringLiteral("coin"), QStringLiteral("金币")},
        {QStringLiteral("pop"), QStringLiteral("泡泡")},
    };
    return table;
}

// Covers 0 to 60 steps of a quarter goal, 61 entries up to 15 goals. stepCount changes the saved
// value and not the label.
Options lineStepOptions(bool stepCount)
{
    Options table;
    table.reserve(61);
    for (int i = 0; i <= 60; ++i) {
        const double goals = i * 0.25;
        // The 'g' format adds no trailing zeros, so two steps in goals give "0.5", the same text a
        // stored number 0.5 converts to. Three steps give "3" or "0.75", depending on stepCount.
        const QString value = QString::number(stepCount ? double(i) : goals, 'g', 10);
        const QString label = i == 0 ? QStringLiteral("0（同盘）")
                                     : QStringLiteral("%1盘（%2球）").arg(i).arg(goals, 0, 'g', 2);
        table.append({value, label});
    }
    return table;
}

const Options& scopeOptions()
{
    static const Options table = [] {
        const QHash<QString, QString> labels = scopeLabels();
        QStringList ids = labels.keys();
        // QHash has no fixed key order, so the ids are sorted to keep the menu the same from run
        // to run.
        std::sort(ids.begin(), ids.end());
        Options out;
        for (const QString& id : ids)
            out.append({id, labels.value(id)});
        return out;
    }();
    return table;
}

// The frame has no parent until the caller puts it in a layout. layout may be null if the caller
// has nothing to add to the row.
QFrame* makeCell(double width, QHBoxLayout** layout)
{
    const Theme& theme = currentTheme();
    auto* cell = new QFrame;
    cell->setStyleSheet(QStringLiteral("QFrame{background:%1;border:1px solid %2;border-radius:3px;}")
                            .arg(theme.rowAlt.name(), theme.border.name()));
    cell->setFixedWidth(int(width));
    cell->setMinimumHeight(40);
    auto* row = new QHBoxLayout(cell);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(4);
    if (layout)
        *layout = row;
    return cell;
}

QLabel* cellLabel(const QString& text)
{
    auto* label = new QLabel(text);
    QFont font = label->font();
    font.setPointSizeF(10.5);
    label->setFont(font);
    return label;
}

QDoubleSpinBox* numSpin(double width, double min, double max, int decimals)
{
    auto* spin = new QDoubleSpinBox;
    spin->setButtonSymbols(QAbstractSpinBox::NoButtons);
    spin->setAlignment(Qt::AlignCenter);
    // Decimals are set before the range because QDoubleSpinBox rounds its bounds to the current
    // precision: at the default two decimals, a minimum of 0.001 would become 0. Later values are
    // rounded and clamped too, so a collector can return something other than what was stored.
    spin->setDecimals(decimals);
    spin->setRange(min, max);
    spin->setFixedWidth(int(width));
    return spin;
}

QSpinBox* intSpin(double width, int min, int max)
{
    auto* spin = new QSpinBox;
    spin->setButtonSymbols(QAbstractSpinBox::NoButtons);
    spin->setAlignment(Qt::AlignCenter);
    spin->setRange(min, max);
    spin->setFixedWidth(int(width));
    return spin;
}

// The label is what the user sees, and the id in the item data is what collectors save. An id that
// is not in the list selects the first option, which is then saved in its place.
QComboBox* comboOf(const Options& options, const QString& current)
{
    auto* combo = new QComboBox;
    for (const Option& option : options)
        combo->addItem(option.second, option.first);
    const int at = combo->findData(current, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    combo->setCurrentIndex(at >= 0 ? at : 0);
    return combo;
}

QComboBox* bookCombo(const QStringList& books, const QString& current, bool placeholder)
{
    auto* combo = new QComboBox;
    if (placeholder)
        combo->addItem(QStringLiteral("请选择"), QString());
    for (const QString& book : books)
        combo->addItem(book, book);
    int at = combo->findData(current, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    // "*" is the all-books marker of a new water rule, not a book.
    if (at < 0 && !current.isEmpty() && current != QLatin1String("*")) {
        // A stored book that the list lacks is added at the end, marked as having no data. Without
        // this, opening and saving a rule would replace its book with the first entry.
        combo->addItem(QStringLiteral("%1（暂无数据）").arg(current), current);
        at = combo->count() - 1;
    }
    combo->setCurrentIndex(at >= 0 ? at : 0);
    return combo;
}

QString comboValue(const QComboBox* combo)
{
    return combo->currentData().toString();
}

namespace {

// The label takes the spare width and the editor does not stretch, so editors line up at the right
// edge of the cell.
QWidget* labelledCell(const QString& label, QWidget* editor, bool wrap, QLayout* into)
{
    QHBoxLayout* row = nullptr;
    QFrame* cell = makeCell(330, &row);
    QLabel* text = cellLabel(label);
    text->setWordWrap(wrap);
    row->addWidget(text, 1);
    row->addWidget(editor, 0);
    into->addWidget(cell);
    return cell;
}

} // namespace

// A width of zero or less lets the combo expand. The collector captures combo and key but not
// this, because a CF may be a short-lived local, as it is in the card functions.
QComboBox* CF::selRow(const QString& key, const QString& label, const Options& options, double width) const
{
    QComboBox* combo = comboOf(options, rule->value(key).toString());
    if (width > 0)
        combo->setFixedWidth(int(width));
    else
        combo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    labelledCell(label, combo, true, layout);
    collectors->push_back([combo, key](QVariantMap& out) { out.insert(key, combo->currentData().toString()); });
    return combo;
}

QCheckBox* CF::boolRow(const QString& key, const QString& label, bool byDefault) const
{
    auto* box = new QCheckBox;
    const QVariant stored = rule->value(key);
    box->setChecked(stored.isValid() ? stored.toBool() : byDefault);
    labelledCell(label, box, true, layout);
    collectors->push_back([box, key](QVariantMap& out) { out.insert(key, box->isChecked()); });
    return box;
}

// A missing key reads as 0 and is then clamped, so a row whose minimum is above zero opens at that
// minimum.
QDoubleSpinBox* CF::numRow(const QString& key, const QString& label, double min, double max, int decimals,
                           double width) const
{
    QDoubleSpinBox* spin = numSpin(width, min, max, decimals);
    spin->setValue(rule->value(key).toDouble());
    labelledCell(label, spin, false, layout);
    collectors->push_back([spin, key](QVariantMap& out) { out.insert(key, spin->value()); });
    return spin;
}

// The choice is saved as text, as in other select rows, and not as a number.
QComboBox* CF::stepRow(const QString& key, const QString& label, bool stepCount) const
{
    return selRow(key, label, lineStepOptions(stepCount), 125);
}

// Types and Ranges rows ignore def.key and write to the fixed keys "types" and "ranges". books
// matters to Book rows alone, and kind to Types rows alone.
void CF::row(const RowDef& def, const QString& kind, const QStringList& books) const
{
    switch (def.kind) {
    case RowDef::Kind::Bool:
        boolRow(def.key, def.label, def.absent);
        return;
    case RowDef::Kind::Select:
        selRow(def.key, def.label, def.options, def.width);
        return;
    case RowDef::Kind::Number:
        numRow(def.key, def.label, def.min, def.max, def.decimals, def.width);
        return;
    case RowDef::Kind::Steps:
        stepRow(def.key, def.label, def.stepCount);
        return;
    case RowDef::Kind::Book: {
        QComboBox* combo = bookCombo(books, rule->value(def.key).toString(), def.placeholder);
        combo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        QHBoxLayout* row = nullptr;
        // Not built with labelledCell, because here the combo and not the label takes the spare
        // width.
        QFrame* cell = makeCell(330, &row);
        row->addWidget(cellLabel(def.label));
        row->addWidget(combo, 1);
        layout->addWidget(cell);
        collectors->push_back([combo, key = def.key](QVariantMap& out) { out.insert(key, comboValue(combo)); });
        return;
    }
    case RowDef::Kind::Types:
        layout->addWidget(typesCell(kind, *rule, *collectors));
        return;
    case RowDef::Kind::Ranges:
        layout->addWidget(rangesCell(*rule, *collectors));
        return;
    }
}

Piece textPiece(const QString& text, int stretch, const QString& tip)
{
    Piece p;
    p.text = text;
    p.stretch = stretch;
    p.tip = tip;
    return p;
}

Piece spinPiece(const QString& key, double width, double min, double max, int decimals, double absent)
{
    Piece p;
    p.kind = Piece::Kind::Spin;
    p.key = key;
    p.width = width;
    p.min = min;
    p.max = max;
    p.decimals = decimals;
    p.absent = absent;
    return p;
}

Piece checkPiece(const QString& key, bool byDefault)
{
    Piece p;
    p.kind = Piece::Kind::Check;
    p.key = key;
    // absent is a number that spin and check pieces share; for a check box, buildCell reads any
    // non-zero value as ticked.
    p.absent = byDefault ? 1 : 0;
    return p;
}

// Lays the pieces out from left to right. If editors is given, each input is entered under its key
// so that the caller can reach the live widget; of two pieces with the same key, the later one
// would remain.
QFrame* buildCell(const CellDef& def, const QVariantMap& rule, Collectors& collectors,
                  QHash<QString, QWidget*>* editors)
{
    QHBoxLayout* row = nullptr;
    QFrame* cell = makeCell(def.width, &row);
    for (const Piece& piece : def.pieces) {
        const QVariant stored = rule.value(piece.key);
        QWidget* editor = nullptr;
        switch (piece.kind) {
        case Piece::Kind::Text: {
            QLabel* label = cellLabel(piece.text);
            label->setToolTip(piece.tip);
            row->addWidget(label, piece.stretch);
            // continue goes on to the next piece: the code after the switch adds an editor, and a
            // label or a stretch has none.
            continue;
        }
        case Piece::Kind::Stretch:
            row->addStretch(1);
            continue;
        case Piece::Kind::Spin: {
            QDoubleSpinBox* spin = numSpin(piece.width, piece.min, piece.max, piece.decimals);
            spin->setValue(stored.isValid() ? stored.toDouble() : piece.absent);
            // asInt puts an int in the map although the editor is a double box. The cast cuts the
            // fraction off, so 2.9 becomes 2.
            if (piece.asInt)
                collectors.push_back([spin, key = piece.key](QVariantMap& out) { out.insert(key, int(spin->value())); });
            else
                collectors.push_back([spin, key = piece.key](QVariantMap& out) { out.insert(key, spin->value()); });
            editor = spin;
            break;
        }
        case Piece::Kind::IntSpin: {
            QSpinBox* spin = intSpin(piece.width, int(piece.min), int(piece.max));
            spin->setValue(stored.isValid() ? stored.toInt() : int(piece.absent));
            collectors.push_back([spin, key = piece.key](QVariantMap& out) { out.insert(key, spin->value()); });
            editor = spin;
            break;
        }
        case Piece::Kind::Check: {
            auto* box = new QCheckBox;
            box->setChecked(stored.isValid() ? stored.toBool() : piece.absent != 0);
            collectors.push_back([box, key = piece.key](QVariantMap& out) { out.insert(key, box->isChecked()); });
            editor = box;
            break;
        }
        case Piece::Kind::Combo: {
            QComboBox* combo = comboOf(piece.options, stored.toString());
            combo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            collectors.push_back(
                [combo, key = piece.key](QVariantMap& out) { out.insert(key, combo->currentData().toString()); });
            editor = combo;
            break;
        }
        }
        row->addWidget(editor, piece.stretch);
        if (editors)
            editors->insert(piece.key, editor);
    }
    return cell;
}

// The boxes and the collector share one set of ids. A box adds or removes its own id alone, so an
// id in the rule that has no box here stays in the set and is saved again.
QWidget* rangesCell(const QVariantMap& rule, Collectors& collectors)
{
    QHBoxLayout* row = nullptr;
    QFrame* cell = makeCell(330, &row);
    row->addWidget(cellLabel(QStringLiteral("比赛范围")));
    const QStringList initial = rangeList(rule);
    auto selection = std::make_shared<QSet<QString>>(initial.begin(), initial.end());
    static const QStringList order = {QStringLiteral("today"), QStringLiteral("live"), QStringLiteral("early"),
                                      QStringLiteral("jc")};
    for (const QString& id : order) {
        row->addStretch(1);
        row->addWidget(cellLabel(radarScopeLabels.value(id)));
        auto* box = new QCheckBox;
        // Ticked before connecting, so filling the box does not run the handler.
        box->setChecked(selection->contains(id));
        QObject::connect(box, &QCheckBox::toggled, box, [selection, id](bool on) {
            if (on)
                selection->insert(id);
            else
                selection->remove(id);
        });
        row->addWidget(box);
    }
    row->addStretch(0);
    collectors.push_back([selection](QVariantMap& out) {
        QStringList ids = selection->values();
        // A QSet has no stable order; sorting makes equal selections save as equal lists, such as
        // "live" before "today".
        std::sort(ids.begin(), ids.end());
        out.insert(QStringLiteral("ranges"), ids);
    });
    return cell;
}

namespace {

QString typesText(const QStringList& selected, const QStringList& offered)
{
    // An empty selection stands for all types: with six on offer and none selected, the button
    // reads 6. typesEditor treats an empty stored list the same way.
    return QStringLiteral("已选 %1 类").arg(selected.isEmpty() ? offered.size() : selected.size());
}

} // namespace

// selected is shared by the button, the picker and the collector, so the choice outlives each
// dialog. It reaches a rule when the collector runs, not when the picker closes.
QPushButton* typesEditor(const QString& kind, const QStringList& current, Collectors& collectors)
{
    const QStringList offeredTypes = marketTypesFor(kind);
    auto selected = std::make_shared<QStringList>(current.isEmpty() ? offeredTypes : current);
    auto* button = new QPushButton(typesText(*selected, offeredTypes));
    const QHash<QString, QString>& labels = radarMarketLabelsFor(kind);
    QObject::connect(button, &QPushButton::clicked, button, [button, selected, offeredTypes, &labels] {
        // Opened, not executed: the window's event loop keeps running.
        auto* picker = new QDialog(button->window());
        // open returns at once and nothing else frees the dialog on closing, so it has to delete
        // itself.
        picker->setAttribute(Qt::WA_DeleteOnClose);
        picker->setWindowModality(Qt::WindowModal);
        picker->setWindowTitle(QStringLiteral("选择类型"));
        auto* layout = new QVBoxLayout(picker);
        auto* list = new QListWidget;
        list->setSelectionMode(QAbstractItemView::NoSelection);
        for (const QString& id : offeredTypes) {
            auto* item = new QListWidgetItem(labels.value(id, id), list);
            item->setData(Qt::UserRole, id);
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(selected->contains(id) ? Qt::Checked : Qt::Unchecked);
        }
        layout->addWidget(list);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        layout->addWidget(buttons);
        // OK copies the ticks into selected, while Cancel drops them with the dialog. The result
        // follows the offered order, and a stored type that is not on offer is lost here.
        QObject::connect(buttons, &QDialogButtonBox::accepted, picker, [=] {
            QStringList picked;
            for (int i = 0; i < list->count(); ++i)
                if (list->item(i)->checkState() == Qt::Checked)
                    picked.append(list->item(i)->data(Qt::UserRole).toString());
            *selected = picked;
            button->setText(typesText(*selected, offeredTypes));
            picker->accept();
        });
        QObject::connect(buttons, &QDialogButtonBox::rejected, picker, &QDialog::reject);
        picker->open();
    });
    collectors.push_back([selected](QVariantMap& out) { out.insert(QStringLiteral("types"), *selected); });
    return button;
}

// kind decides which types the picker offers and how they are labelled; the key written is "types"
// for each kind.
QWidget* typesCell(const QString& kind, const QVariantMap& rule, Collectors& collectors, double width)
{
    QHBoxLayout* row = nullptr;
    QFrame* cell = makeCell(width, &row);
    row->addWidget(cellLabel(QStringLiteral("类型")));
    row->addWidget(typesEditor(kind, chosenTexts(rule.value(QStringLiteral("types"))), collectors), 1);
    return cell;
}

// The cards go into the layout before the add row, which puts the button below them. render has to
// come last, because it uses both cards and addButton.
RuleListEditor::RuleListEditor(QBoxLayout* parentLayout, QVariantList entries, CardFactory makeCard,
                               std::function<QVariantMap()> newRule, const QString& addLabel, int minCount)
    : QWidget(parentLayout->parentWidget())
    , rules(std::make_shared<QVariantList>(std::move(entries)))
    , addLabel(addLabel)
    , minCount(minCount)
    , makeCard(std::move(makeCard))
    , newRule(std::move(newRule))
{
    cards = new QVBoxLayout(this);
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setSpacing(8);
    parentLayout->addWidget(this);
    // A widget rather than a bare layout, so that it goes with the editor.
    addRow = new QWidget(parentLayout->parentWidget());
    auto* row = new QHBoxLayout(addRow);
    row->setContentsMargins(0, 0, 0, 0);
    addButton = new QPushButton(addRow);
    row->addStretch(1);
    row->addWidget(addButton);
    row->addStretch(1);
    parentLayout->addWidget(addRow);
    connect(addButton, &QPushButton::clicked, this, [this] { add(); });
    render();
}

RuleListEditor::~RuleListEditor()
{
    // addRow is a sibling of this widget and not its child, so Qt would not delete it along with
    // the editor.
    delete addRow.data();
}

// Rebuilds the cards from rules. Anything typed since the last sync is lost, which is why add and
// remove call sync first.
void RuleListEditor::render()
{
    while (QLayoutItem* item = cards->takeAt(0)) {
        // Later: the delete button that started this render is still handling its click.
        if (QWidget* w = item->widget())
            w->deleteLater();
        delete item;
    }
    // The old collectors point at widgets that are about to be deleted, so they must be gone
    // before the next sync.
    cardCollectors.clear();
    const int n = int(rules->size());
    // Sized before the loop, because makeCard receives a reference to its own element and growing
    // the container afterwards could move it.
    cardCollectors.resize(size_t(n));
    for (int i = 0; i < n; ++i) {
        std::function<void()> removal;
        if (n >= minCount)
            removal = [this, i] { remove(i); };
        cards->addWidget(makeCard(rules->at(i).toMap(), cardCollectors[size_t(i)], i, removal));
    }
    addButton->setText(QStringLiteral("%1（%2/%3）").arg(addLabel).arg(n).arg(10));
}

// Brings rules up to date with the widgets. Each entry starts as the stored map and the collectors
// overwrite their own keys, so values that have no editor on the card survive.
void RuleListEditor::sync()
{
    const size_t n = std::min(cardCollectors.size(), size_t(rules->size()));
    for (size_t i = 0; i < n; ++i) {
        QVariantMap entry = rules->at(qsizetype(i)).toMap();
        for (const Collector& collect : cardCollectors[i])
            collect(entry);
        (*rules)[qsizetype(i)] = entry;
    }
}

void RuleListEditor::add()
{
    sync();
    rules->append(newRule());
    render();
}

// index is the position at the last render. It stays right because add and remove both render
// again, replacing the removal closures along with their buttons. An index out of range removes
// nothing, but the cards are still rebuilt.
void RuleListEditor::remove(int index)
{
    sync();
    if (index >= 0 && index < rules->size())
        rules->removeAt(index);
    render();
}

} // namespace lumo::ruleedit
