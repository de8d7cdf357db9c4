/*
 * Builds the editable cards for three sorts of rule from stored QVariantMaps and turns what the
 * user enters back into the same maps. A card function creates the widgets, sets them from the
 * rule, and pushes closures into the collectors it was given; edits reach a map when a caller runs
 * those closures. The dash card is put together from fixed cell tables and single cells, the group
 * card from RowDef lists picked by kind and filtered per group, and the water card directly in
 * code. Collectors hold raw widget pointers, so they have to run while the card still exists.
 */
#include "ui/radar/rulecards.h"

#include "market/marketstore.h"
#include "market/options.h"
#include "radar/radarsplit.h"
#include "ui/common/theme.h"
#include "ui/common/flowlayout.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include <cmath>

namespace lumo::ruleedit {

namespace {

using K = RowDef::Kind;
using W = RowDef::When;
using P = Piece::Kind;

// A null store gives an empty list, so a card can still be built without one; its book combos then
// offer the placeholder, if they have one, and the rule's own stored book.
QStringList booksOf(const MarketStore* store)
{
    return store ? store->allBooks : QStringList();
}

// The stylesheet selects by object name, so the border and extraStyle stay off frames with other
// names nested in the card. extraStyle is pasted inside the braces and must consist of complete
// declarations ending in a semicolon. The card comes back without a parent, for the caller to
// place, and layout must not be null.
QFrame* cardFrame(const QString& name, const QString& extraStyle, int spacing, QVBoxLayout** layout)
{
    const Theme& theme = currentTheme();
    auto* card = new QFrame;
    card->setObjectName(name);
    card->setStyleSheet(QStringLiteral("QFrame#%1{border:1px solid %2;border-radius:5px;%3}"
                                       "QLabel{border:none;background:transparent;}")
                            .arg(name, theme.border.name(), extraStyle));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(spacing);
    *layout = column;
    return card;
}

// Registers the collector here, but leaves placing the returned box in a layout to the caller.
QCheckBox* headerBox(const QString& text, const QVariantMap& rule, const QString& key, bool byDefault,
                     Collectors& collectors)
{
    auto* box = new QCheckBox(text);
    const QVariant stored = rule.value(key);
    // The default applies when the key is missing, not when the value is false: a stored false
    // keeps the box clear even if byDefault is true.
    box->setChecked(stored.isValid() ? stored.toBool() : byDefault);
    collectors.push_back([box, key](QVariantMap& out) { out.insert(key, box->isChecked()); });
    return box;
}

// An empty remove function means that this card offers no removal, so no button is made.
void addRemoveButton(QHBoxLayout* header, const QString& text, const std::function<void()>& remove)
{
    if (!remove)
        return;
    auto* button = new QPushButton(text);
    button->setFlat(true);
    // The button is also the context object, so the connection ends with it. Qt keeps its own copy
    // of remove, which is why the referenced function need not outlive this call.
    QObject::connect(button, &QPushButton::clicked, button, remove);
    header->addWidget(button);
}

Piece text(const QString& t, int stretch = 0)
{
    return textPiece(t, stretch);
}

// absent is what the box shows when the rule has no value for key; a stored value takes its place,
// even a stored 0.
Piece spin(const QString& key, double width, double min, double max, int decimals, double absent = 0)
{
    return spinPiece(key, width, min, max, decimals, absent);
}

// The collector for this piece writes an int, where spin writes a double. The upper bound is set
// here; the lower bound and the value for a missing key stay at what a fresh Piece holds.
Piece wholeSpin(const QString& key, double width)
{
    Piece p;
    p.kind = P::IntSpin;
    p.key = key;
    p.width = width;
    p.max = 9999;
    return p;
}

Piece check(const QString& key)
{
    return checkPiece(key);
}

Piece stretch()
{
    Piece p;
    p.kind = P::Stretch;
    return p;
}

// The dash card's cells that are plain numbers and switches, by position:
// the ones before the book cell, and the ones after it.
const QList<CellDef>& dashWindowCells()
{
    // Built on first use and shared by later cards, so nothing in the table may depend on one
    // rule; stored values come in through buildCell.
    static const QList<CellDef> cells = {
        {330, {text(QStringLiteral("赛前 距离开赛")), spin(QStringLiteral("preFrom"), 48, 0, 1e9, 0),
               text(QStringLiteral("分钟 至")), spin(QStringLiteral("preTo"), 48, 0, 1e9, 0), text(QStringLiteral("分钟"))}},
    };
    return cells;
}

const QList<CellDef>& dashStakeCells()
{
    // The last argument of spin matters where zero would be a bad start: a missing ratioA or
    // ratioB shows as 1, and a missing totalMax as 10, the top of its range. The 0.01 minimum
    // keeps a multiplier above zero, so a stored 0 would show, and be collected, as 0.01.
    static const QList<CellDef> cells = {
        {330, {text(QStringLiteral("滚球 开赛")), spin(QStringLiteral("liveFrom"), 48, 0, 1e9, 0),
               text(QStringLiteral("分钟 至")), spin(QStringLiteral("liveTo"), 48, 0, 1e9, 0), text(QStringLiteral("分钟"))}},
        {330, {text(QStringLiteral("投注金额（固定边）"), 1), spin(QStringLiteral("amount"), 90, 0, 1e9, 2),
               text(QStringLiteral("元"))}},
        {330, {text(QStringLiteral("对打网倍数 A网")), spin(QStringLiteral("ratioA"), 40, 0.01, 1000, 4, 1),
               text(QStringLiteral("倍 VS B网")), spin(QStringLiteral("ratioB"), 40, 0.01, 1000, 4, 1), text(QStringLiteral("倍"))}},
        {330, {text(QStringLiteral("总水 最低")), spin(QStringLiteral("totalMin"), 56, 0, 10, 4),
               text(QStringLiteral(" 至 最高")), spin(QStringLiteral("totalMax"), 56, 0, 10, 4, 10)}},
        {330, {text(QStringLiteral("A网返水")), spin(QStringLiteral("rebA"), 50, 0, 100, 4), text(QStringLiteral("%   ")),
               text(QStringLiteral("B网返水")), spin(QStringLiteral("rebB"), 50, 0, 100, 4), text(QStringLiteral("%"))}},
    };
    return cells;
}

const QList<CellDef>& dashLimitCells()
{
    // A missing sideMin opens at 0 and a missing sideMax at 10, so a new rule starts with the
    // widest range these two boxes can express.
    static const QList<CellDef> cells = {
        {330, {text(QStringLiteral("单边 最低")), spin(QStringLiteral("sideMin"), 56, 0, 10, 4),
               text(QStringLiteral(" 至 最高")), spin(QStringLiteral("sideMax"), 56, 0, 10, 4, 10)}},
        {330, {text(QStringLiteral("同一场只出")), wholeSpin(QStringLiteral("matchLimit"), 50), text(QStringLiteral("次；0不限"))}},
        {330, {text(QStringLiteral("同一类型只出")), wholeSpin(QStringLiteral("typeLimit"), 50), text(QStringLiteral("次；0不限"))}},
        {330, {text(QStringLiteral("不投对头单")), check(QStringLiteral("noHead")), stretch(),
               text(QStringLiteral("同盘口只出")), wholeSpin(QStringLiteral("lineLimit"), 40), text(QStringLiteral("次"))}},
    };
    return cells;
}

// Whole stakes lose their decimals and others get two: 100 becomes "100" and 52.5 becomes "52.50".
// The comparison is exact, so 99.999 does not count as whole and comes out as "100.00".
QString stakeText(double stake)
{
    const double whole = std::round(stake);
    return QString::number(stake, 'f', whole == stake ? 0 : 2);
}

} // namespace

// The multipliers and the stake are parameters so that the card can pass in unsaved edits, while
// the rebates, fixed side and rounding unit are read from the rule map.
QString dashTrialText(double ratioA, double ratioB, const QVariantMap& rule, double amount)
{
    DashSplitParams params;
    params.ratioA = ratioA;
    params.ratioB = ratioB;
    // Rebates are stored in percent and passed on as a fraction: a stored 1.5 becomes 0.015. A
    // missing rebate reads as 0.
    params.rebA = rule.value(QStringLiteral("rebA")).toDouble() / 100;
    params.rebB = rule.value(QStringLiteral("rebB")).toDouble() / 100;
    // The fallbacks for fixSide and round match what the card's combos show for a missing key: "A"
    // and 1 are the first entries of their option lists.
    params.fixSide = rule.value(QStringLiteral("fixSide"), QStringLiteral("A")).toString();
    params.amount = amount;
    params.round = rule.value(QStringLiteral("round"), 1).toInt();
    const DashSplit split = dashStakeSplit(0.95, 0.95, params);
    return QStringLiteral("试算(两边0.95)：A %1 / B %2，盈亏 %3 / %4")
        .arg(stakeText(split.stakeA), stakeText(split.stakeB), QString::number(split.winA, 'f', 1),
             QString::number(split.winB, 'f', 1));
}

// Each collector writes a key of its own, so moving a cell changes the look of the card and not
// the saved rule. An empty remove leaves out the delete button.
QWidget* dashRuleCard(const MarketStore* store, const QVariantMap& rule, Collectors& collectors, int index,
                      std::function<void()> remove)
{
    const Theme& theme = currentTheme();
    QVBoxLayout* column = nullptr;
    QFrame* card = cardFrame(QStringLiteral("dashCard"), QString(), 4, &column);

    auto* header = new QHBoxLayout;
    auto* title = new QLabel;
    title->setTextFormat(Qt::PlainText); // book names come from the feed
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    header->addWidget(title);
    header->addSpacing(12);
    header->addWidget(headerBox(QStringLiteral("推送"), rule, QStringLiteral("notify"), false, collectors));
    header->addStretch(1);
    addRemoveButton(header, QStringLiteral("删除这一对"), remove);
    column->addLayout(header);

    auto* flow = new FlowLayout(nullptr, 8, 6);
    column->addLayout(flow);
    // cf holds pointers to locals and parameters and is used during this call alone. The closures
    // it registers capture a widget and a key, not cf, so they can outlive it.
    const CF cf{flow, &collectors, &rule};

    flow->addWidget(typesCell(QStringLiteral("dash"), rule, collectors));
    cf.boolRow(QStringLiteral("on"), QStringLiteral("启用"), true);
    // A pair without the key starts with sound on, while the group cards start the same key as
    // off.
    QCheckBox* sound = cf.boolRow(QStringLiteral("snd"), QStringLiteral("提示音"), true);
    flow->addWidget(rangesCell(rule, collectors));
    for (const CellDef& cell : dashWindowCells())
        flow->addWidget(buildCell(cell, rule, collectors));
    // A width of -1 lets the combo stretch instead of fixing its size. It is collected even while
    // disabled, so switching the sound off does not lose the chosen one.
    QComboBox* soundId = cf.selRow(QStringLiteral("sndId"), QStringLiteral("提示音选择"), soundOptions(), -1);
    // Set once by hand, because toggled reports later changes and not the state the box was built
    // with.
    soundId->setEnabled(sound->isChecked());
    QObject::connect(sound, &QCheckBox::toggled, soundId, &QWidget::setEnabled);

    // The two books of the pair.
    const QStringList books = booksOf(store);
    QHBoxLayout* bookRow = nullptr;
    flow->addWidget(makeCell(330, &bookRow));
    // With the placeholder, a pair that has no book yet is saved with an empty string instead of
    // silently taking the first book in the list.
    QComboBox* bookA = bookCombo(books, rule.value(QStringLiteral("A")).toString(), true);
    QComboBox* bookB = bookCombo(books, rule.value(QStringLiteral("B")).toString(), true);
    for (QComboBox* combo : {bookA, bookB})
        combo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    bookRow->addWidget(cellLabel(QStringLiteral("对打网站 A网")));
    bookRow->addWidget(bookA, 1);
    bookRow->addWidget(cellLabel(QStringLiteral("VS B网")));
    bookRow->addWidget(bookB, 1);
    collectors.push_back([bookA](QVariantMap& out) { out.insert(QStringLiteral("A"), comboValue(bookA)); });
    collectors.push_back([bookB](QVariantMap& out) { out.insert(QStringLiteral("B"), comboValue(bookB)); });
    // The placeholder gives an empty value, and the title then falls back to a generic side name.
    // Index 0 is shown as rule 1. Both book names go into one arg call, so a name that happens to
    // contain "%3" is not substituted a second time.
    const auto refreshTitle = [title, bookA, bookB, index] {
        const QString a = comboValue(bookA);
        const QString b = comboValue(bookB);
        title->setText(QStringLiteral("对打规则 %1：%2  VS  %3")
                           .arg(index + 1)
                           .arg(a.isEmpty() ? QStringLiteral("A网") : a, b.isEmpty() ? QStringLiteral("B网") : b));
    };
    refreshTitle();
    // activated fires when the user picks an entry, not on setCurrentIndex, so the first title
    // needs the direct call above.
    QObject::connect(bookA, &QComboBox::activated, title, refreshTitle);
    QObject::connect(bookB, &QComboBox::activated, title, refreshTitle);

    // Filled by the stake cells alone; the trial line further down finds its live inputs here.
    QHash<QString, QWidget*> editors;
    for (const CellDef& cell : dashStakeCells())
        flow->addWidget(buildCell(cell, rule, collectors, &editors));
    cf.selRow(QStringLiteral("fixSide"), QStringLiteral("固定边"),
              {{QStringLiteral("A"), QStringLiteral("固定A网")}, {QStringLiteral("B"), QStringLiteral("固定B网")}}, -1);

    // Two boxes acting as one switch; unticking one by hand keeps the mode.
    auto sumMode = std::make_shared<QString>(rule.value(QStringLiteral("sumMode"), QStringLiteral("add")).toString());
    QHBoxLayout* sumRow = nullptr;
    flow->addWidget(makeCell(330, &sumRow));
    auto* add = new QCheckBox(QStringLiteral("赔率相加"));
    auto* mul = new QCheckBox(QStringLiteral("赔率相乘"));
    // Both boxes are set before they are connected, so this does not alter sumMode. Any stored
    // value other than "mul" shows as the add box ticked.
    mul->setChecked(*sumMode == QLatin1String("mul"));
    add->setChecked(!mul->isChecked());
    sumRow->addWidget(add);
    sumRow->addStretch(1);
    sumRow->addWidget(mul);
    // Ticking one box records its mode and unticks the other. The other's toggled(false) returns
    // at once, so the two handlers do not chase each other.
    QObject::connect(add, &QCheckBox::toggled, mul, [sumMode, mul](bool on) {
        if (!on)
            return;
        *sumMode = QStringLiteral("add");
        mul->setChecked(false);
    });
    QObject::connect(mul, &QCheckBox::toggled, add, [sumMode, add](bool on) {
        if (!on)
            return;
        *sumMode = QStringLiteral("mul");
        add->setChecked(false);
    });
    // Saves the shared string and not the boxes, because both boxes may be clear.
    collectors.push_back([sumMode](QVariantMap& out) { out.insert(QStringLiteral("sumMode"), *sumMode); });

    cf.selRow(QStringLiteral("disp"), QStringLiteral("盘口"), dispOptions(), -1);

    // The rounding unit is stored as a number, unlike the other combos.
    QHBoxLayout* roundRow = nullptr;
    flow->addWidget(makeCell(330, &roundRow));
    // The combo's ids are strings, so the number is turned into text to find its entry: 100
    // matches "100". A unit outside the list, such as 50, falls to the first entry and is then
    // saved as 1.
    QComboBox* round = comboOf(roundUnitOptions(), QString::number(rule.value(QStringLiteral("round"), 1).toInt()));
    round->setFixedWidth(155);
    roundRow->addWidget(cellLabel(QStringLiteral("非固定边四舍五入")), 1);
    roundRow->addWidget(round);
    collectors.push_back(
        [round](QVariantMap& out) { out.insert(QStringLiteral("round"), round->currentData().toString().toInt()); });

    for (const CellDef& cell : dashLimitCells())
        flow->addWidget(buildCell(cell, rule, collectors));

    // The trial follows the multipliers and the stake as typed; rebates,
    // fixed side and rounding are the pair's as the card was built.
    auto* trial = new QLabel;
    trial->setStyleSheet(QStringLiteral("color:%1;").arg(theme.textSecondary.name()));
    QHBoxLayout* trialRow = nullptr;
    flow->addWidget(makeCell(330, &trialRow));
    trialRow->addWidget(trial, 1);
    // value() gives null for a key that is not in the hash, and static_cast checks nothing. These
    // three keys must therefore stay in dashStakeCells, and stay double spin pieces.
    auto* ratioA = static_cast<QDoubleSpinBox*>(editors.value(QStringLiteral("ratioA")));
    auto* ratioB = static_cast<QDoubleSpinBox*>(editors.value(QStringLiteral("ratioB")));
    auto* amount = static_cast<QDoubleSpinBox*>(editors.value(QStringLiteral("amount")));
    // rule is captured by value, because the closure lives on in the connections below and the
    // caller's map may be gone by then.
    const auto refreshTrial = [trial, ratioA, ratioB, amount, rule] {
        trial->setText(dashTrialText(ratioA->value(), ratioB->value(), rule, amount->value()));
    };
    refreshTrial();
    for (QDoubleSpinBox* box : {ratioA, ratioB, amount})
        QObject::connect(box, &QDoubleSpinBox::valueChanged, trial, refreshTrial);
    return card;
}

namespace {

// Base of the row helpers below, which set the fields their kind uses and leave the others as
// RowDef initialises them.
RowDef row(K kind, const QString& key, const QString& label, W when = W::Always)
{
    RowDef r;
    r.kind = kind;
    r.key = key;
    r.label = label;
    r.when = when;
    return r;
}

// byDefault travels in absent, which CF::row hands on to CF::boolRow for groups that lack the key.
RowDef boolRow(const QString& key, const QString& label, bool byDefault)
{
    RowDef r = row(K::Bool, key, label);
    r.absent = byDefault;
    return r;
}

// A number row has no default of its own: CF::numRow reads a missing key as 0, and the spin box
// pulls that into min..max. Keep 0 inside the range where it has to mean "not set".
RowDef numRow(const QString& key, const QString& label, double min, double max, int decimals, W when = W::Always)
{
    RowDef r = row(K::Number, key, label, when);
    r.min = min;
    r.max = max;
    r.decimals = decimals;
    r.width = 80;
    return r;
}

// A missing or unknown value selects the first option, so the order of options sets the default.
RowDef selRow(const QString& key, const QString& label, const Options& options, W when = W::Always)
{
    RowDef r = row(K::Select, key, label, when);
    r.options = options;
    return r;
}

// stepCount picks the unit that is saved: three steps are stored as "3" when it is true and as the
// goals they amount to, "0.75", when it is false.
RowDef stepRow(const QString& key, const QString& label, bool stepCount)
{
    RowDef r = row(K::Steps, key, label);
    r.stepCount = stepCount;
    return r;
}

// Without the placeholder, a group that has no book opens on the first one in the list, and the
// collector saves that book even if the user never touched the combo.
RowDef bookRow(const QString& key, const QString& label, bool placeholder, W when = W::Always)
{
    RowDef r = row(K::Book, key, label, when);
    r.placeholder = placeholder;
    return r;
}

// The sound, type and range rows every kind shows.
QList<RowDef> commonRows()
{
    // The types and ranges rows have no label because typesCell and rangesCell draw their own.
    return {
        row(K::Types, QStringLiteral("types"), QString()),
        boolRow(QStringLiteral("snd"), QStringLiteral("提示音"), false),
        selRow(QStringLiteral("sndId"), QStringLiteral("提示音选择（点选即试听）"), soundOptions()),
        row(K::Ranges, QStringLiteral("ranges"), QString()),
    };
}

// The time and price gates of the mis, eu and hist groups.
QList<RowDef> gateRows(const QString& lowLabel)
{
    // The callers share these keys but word the low row differently, hence the label parameter.
    // minRate goes below zero, so that a small loss, say -2, can be entered as the lower limit.
    return {
        numRow(QStringLiteral("preMin"), QStringLiteral("只看开赛前N分钟内(0=不限)"), 0, 100000, 0),
        numRow(QStringLiteral("skipMin"), QStringLiteral("跳过距开赛N分钟内(0=不跳)"), 0, 100000, 0),
        numRow(QStringLiteral("minRate"), QStringLiteral("回报率 ≥ (%)"), -100, 100, 2),
        numRow(QStringLiteral("low"), lowLabel, 0, 100, 2),
    };
}

// The stake rows of the 1x2 groups.
QList<RowDef> euStakeRows()
{
    // For missing keys the option order decides: fixSide opens at "none", prio at "bank" and
    // roundMode at "round". No row here has a condition, so fixAmt and prio are shown even when
    // nothing is fixed.
    return {
        numRow(QStringLiteral("stake"), QStringLiteral("总投注额"), 0, 1e9, 2),
        boolRow(QStringLiteral("sameCo"), QStringLiteral("允许三项都在同一家公司"), false),
        numRow(QStringLiteral("fee"), QStringLiteral("手续费 (%)"), 0, 100, 4),
        numRow(QStringLiteral("rebate"), QStringLiteral("返水 (%)"), 0, 100, 4),
        selRow(QStringLiteral("fixSide"), QStringLiteral("固定某一项金额"),
               {{QStringLiteral("none"), QStringLiteral("不固定")}, {QStringLiteral("H"), QStringLiteral("固定主胜")},
                {QStringLiteral("D"), QStringLiteral("固定平")}, {QStringLiteral("A"), QStringLiteral("固定客胜")}}),
        numRow(QStringLiteral("fixAmt"), QStringLiteral("固定金额"), 0, 1e9, 2),
        selRow(QStringLiteral("prio"), QStringLiteral("固定时优先"),
               {{QStringLiteral("bank"), QStringLiteral("总额优先")}, {QStringLiteral("fixed"), QStringLiteral("固定额优先")}}),
        numRow(QStringLiteral("roundBase"), QStringLiteral("投注额取整到(0=不取整)"), 0, 100000, 0),
        selRow(QStringLiteral("roundMode"), QStringLiteral("取整方式"), roundModeOptions()),
        boolRow(QStringLiteral("balance"), QStringLiteral("最后一项配平总额"), false),
    };
}

// thr is saved as a count of quarter-goal steps, unlike the gap rows of misRows, which save goals.
// Both direction switches start ticked when their keys are missing.
QList<RowDef> lineRows()
{
    QList<RowDef> rows = {bookRow(QStringLiteral("book"), QStringLiteral("监控公司"), true)};
    rows += commonRows();
    rows += {
        boolRow(QStringLiteral("dirUp"), QStringLiteral("升盘"), true),
        boolRow(QStringLiteral("dirDown"), QStringLiteral("降盘"), true),
        boolRow(QStringLiteral("limit"), QStringLiteral("限定时段"), false),
        numRow(QStringLiteral("minutes"), QStringLiteral("N分钟内盘口变化"), 0, 100000, 0),
        stepRow(QStringLiteral("thr"), QStringLiteral("盘口变化至少（选择盘数，0=任何变化）"), true),
        selRow(QStringLiteral("disp"), QStringLiteral("盘口显示"), dispOptions()),
        numRow(QStringLiteral("preMin"), QStringLiteral("赛前N分钟"), 0, 100000, 0),
        numRow(QStringLiteral("endMin"), QStringLiteral("完场前N分钟"), 0, 100000, 0),
    };
    return rows;
}

// Each rebate key is listed twice with different labels, under two conditions that exclude each
// other, so a card has one editor per key. If both were shown, the later collector would overwrite
// the value of the earlier one.
QList<RowDef> misRows()
{
    QList<RowDef> rows = {
        bookRow(QStringLiteral("A"), QStringLiteral("A 网"), false),
        bookRow(QStringLiteral("B"), QStringLiteral("B 网"), false),
        selRow(QStringLiteral("legs"), QStringLiteral("A 网投注方向"),
               {{QStringLiteral("both"), QStringLiteral("双向扫描")}, {QStringLiteral("home"), QStringLiteral("主队 / 大球")},
                {QStringLiteral("away"), QStringLiteral("客队 / 小球")}}),
        selRow(QStringLiteral("fixedMode"), QStringLiteral("固定金额在哪边"),
               {{QStringLiteral("A"), QStringLiteral("固定 A 网")}, {QStringLiteral("B"), QStringLiteral("固定 B 网")}}),
        numRow(QStringLiteral("ratioA"), QStringLiteral("A 网倍数（占成）"), 0, 1000, 4),
        numRow(QStringLiteral("ratioB"), QStringLiteral("B 网倍数（占成）"), 0, 1000, 4),
        numRow(QStringLiteral("rebA"), QStringLiteral("A 网返水 (%)"), 0, 100, 4, W::PercentRebate),
        numRow(QStringLiteral("rebA"), QStringLiteral("A 网返水（比例）"), 0, 100, 4, W::RatioRebate),
        numRow(QStringLiteral("rebB"), QStringLiteral("B 网返水 (%)"), 0, 100, 4, W::PercentRebate),
        numRow(QStringLiteral("rebB"), QStringLiteral("B 网返水（比例）"), 0, 100, 4, W::RatioRebate),
        numRow(QStringLiteral("roundBase"), QStringLiteral("投注金额取整单位（0=不取整）"), 0, 100000, 0),
        selRow(QStringLiteral("roundMode"), QStringLiteral("取整方式"), roundModeOptions()),
    };
    rows += commonRows();
    rows += gateRows(QStringLiteral("低水 ≥"));
    // This disp list has no "mix" entry, unlike dispOptions, so a stored "mix" shows, and is
    // saved, as "hk".
    rows += {
        selRow(QStringLiteral("disp"), QStringLiteral("水位显示"),
               {{QStringLiteral("hk"), QStringLiteral("香港盘")}, {QStringLiteral("my"), QStringLiteral("马来盘")}}),
        stepRow(QStringLiteral("minGap"), QStringLiteral("盘差下限（选择盘数）"), false),
        stepRow(QStringLiteral("maxGap"), QStringLiteral("盘差上限（选择盘数）"), false),
        numRow(QStringLiteral("maxLoss"), QStringLiteral("最大可接受亏损 (%)"), 0, 100, 2),
        boolRow(QStringLiteral("sameCo"), QStringLiteral("允许同一公司自己对打"), false),
        numRow(QStringLiteral("stake"), QStringLiteral("固定边金额"), 0, 1e9, 2),
        boolRow(QStringLiteral("fUp"), QStringLiteral("只看刚升水"), false),
        boolRow(QStringLiteral("fDown"), QStringLiteral("只看刚降水"), false),
        boolRow(QStringLiteral("fAny"), QStringLiteral("只看刚有变化"), false),
    };
    return rows;
}

// count is listed twice so that "legacy" is offered just to groups that already hold it. Once such
// a group is saved with 2 or 3, its next card no longer lists that entry.
QList<RowDef> euRows()
{
    // "2" has to stay first: applies treats a missing count as "2", and the combo shows its first
    // entry for a missing key, so the two agree.
    const Options twoOrThree = {{QStringLiteral("2"), QStringLiteral("两家公司")},
                                {QStringLiteral("3"), QStringLiteral("三家公司")}};
    QList<RowDef> rows = {
        selRow(QStringLiteral("count"), QStringLiteral("对打公司数"), twoOrThree, W::NotLegacy),
        selRow(QStringLiteral("count"), QStringLiteral("对打公司数"),
               twoOrThree + Options{{QStringLiteral("legacy"), QStringLiteral("沿用旧设置")}}, W::Legacy),
        bookRow(QStringLiteral("A"), QStringLiteral("A 网"), false, W::NotLegacy),
        bookRow(QStringLiteral("B"), QStringLiteral("B 网"), false, W::NotLegacy),
        bookRow(QStringLiteral("C"), QStringLiteral("C 网"), false, W::ThreeBooks),
    };
    // Builds the keys by suffix: feeA, rebA, feeB and so on. They are separate from the plain fee
    // and rebate keys of euStakeRows, which legacy groups show as well.
    for (const QString& letter : {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}) {
        const W when = letter == QLatin1String("C") ? W::ThreeBooks : W::NotLegacy;
        rows += numRow(QStringLiteral("fee") + letter, QStringLiteral("%1 网手续费 (%)").arg(letter), 0, 100, 4, when);
        rows += numRow(QStringLiteral("reb") + letter, QStringLiteral("%1 网返水 (%)").arg(letter), 0, 100, 4, when);
    }
    rows += commonRows();
    rows += gateRows(QStringLiteral("每项赔率 ≥"));
    rows += euStakeRows();
    return rows;
}

// Has two fixed book rows and no conditions, so the rows shown do not vary from group to group.
QList<RowDef> otherRows()
{
    QList<RowDef> rows = {
        bookRow(QStringLiteral("A"), QStringLiteral("A 网"), false),
        bookRow(QStringLiteral("B"), QStringLiteral("B 网"), false),
    };
    rows += commonRows();
    rows += gateRows(QStringLiteral("每项赔率 ≥"));
    rows += euStakeRows();
    return rows;
}

// Decides from the stored group and not from the widgets, so a new count changes the rows when the
// card is next built. A row left out has no collector, and saving the card does not touch its key.
bool applies(RowDef::When when, const QVariantMap& group)
{
    const QString count = group.value(QStringLiteral("count"), QStringLiteral("2")).toString();
    const bool legacy = count == QLatin1String("legacy");
    const QVariant percent = group.value(QStringLiteral("calculatorPercent"));
    // A missing calculatorPercent counts as percent; it takes a stored value that converts to
    // false to get the ratio label.
    const bool inPercent = !percent.isValid() || percent.toBool();
    switch (when) {
    case W::Always:
        return true;
    case W::Legacy:
        return legacy;
    case W::NotLegacy:
        return !legacy;
    case W::ThreeBooks:
        return count == QLatin1String("3");
    case W::PercentRebate:
        return inPercent;
    case W::RatioRebate:
        return !inPercent;
    }
    return false;
}

} // namespace

// The four lists are built together on the first call and live until the program ends, so the
// returned reference can be kept. An unknown kind gets the last list and not an error.
const QList<RowDef>& groupRows(const QString& kind)
{
    static const QList<RowDef> line = lineRows();
    static const QList<RowDef> mis = misRows();
    static const QList<RowDef> eu = euRows();
    static const QList<RowDef> other = otherRows();
    if (kind == QLatin1String("line"))
        return line;
    if (kind == QLatin1String("mis"))
        return mis;
    if (kind == QLatin1String("eu"))
        return eu;
    return other;
}

// kind picks the row list and is also passed on to the types cell, which looks up the market types
// on offer with it.
QWidget* groupCard(const QString& kind, const MarketStore* store, const QVariantMap& group, int index,
                   Collectors& collectors, std::function<void()> remove)
{
    QVBoxLayout* column = nullptr;
    QFrame* card = cardFrame(QStringLiteral("grpCard"), QString(), 6, &column);

    auto* header = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("第 %1 组").arg(index + 1));
    QFont font = title->font();
    font.setWeight(QFont::Bold);
    title->setFont(font);
    header->addWidget(title);
    // A group without this key counts as enabled, while the notify box below has to be switched
    // on.
    header->addWidget(headerBox(QStringLiteral("启用本组"), group, QStringLiteral("enabled"), true, collectors));
    header->addSpacing(12);
    header->addWidget(headerBox(QStringLiteral("推送"), group, QStringLiteral("notify"), false, collectors));
    header->addStretch(1);
    addRemoveButton(header, QStringLiteral("删除本组"), remove);
    column->addLayout(header);

    auto* flow = new FlowLayout(nullptr, 8, 5);
    column->addLayout(flow);
    const CF cf{flow, &collectors, &group};
    const QStringList books = booksOf(store);
    // Rows keep the order of the list; one that does not apply gets neither a cell nor a
    // collector.
    for (const RowDef& def : groupRows(kind))
        if (applies(def.when, group))
            cf.row(def, kind, books);
    return card;
}

// The editors sit straight in the flow layout and not in bordered cells 330 wide, so this card is
// built without CF.
QWidget* waterRuleCard(const MarketStore* store, const QVariantMap& rule, Collectors& collectors,
                       const QString& title, std::function<void()> remove)
{
    const Theme& theme = currentTheme();
    QVBoxLayout* column = nullptr;
    QFrame* card = cardFrame(QStringLiteral("waterCard"), QStringLiteral("background:%1;").arg(theme.rowAlt.name()), 4,
                             &column);

    auto* flow = new FlowLayout(nullptr, 10, 4);
    column->addLayout(flow);
    if (title.isEmpty()) {
        // There is no placeholder here, so a rule whose book is missing or "*" opens on the first
        // book in the list and is saved with it.
        QComboBox* book = bookCombo(booksOf(store), rule.value(QStringLiteral("book")).toString(), false);
        book->setFixedWidth(130);
        flow->addWidget(book);
        collectors.push_back([book](QVariantMap& out) { out.insert(QStringLiteral("book"), comboValue(book)); });
    } else {
        auto* fixed = new QLabel(title);
        // Plain text keeps Qt from treating a title that contains tags as rich text.
        fixed->setTextFormat(Qt::PlainText);
        QFont bold = fixed->font();
        bold.setBold(true);
        fixed->setFont(bold);
        fixed->setFixedWidth(90);
        flow->addWidget(fixed);
    }
    flow->addWidget(headerBox(QStringLiteral("推送"), rule, QStringLiteral("notify"), false, collectors));

    flow->addWidget(cellLabel(QStringLiteral("赔率变化值")));
    QDoubleSpinBox* threshold = numSpin(54, 0, 10, 3);
    // A missing th opens at 0.01. The box holds three decimals and at most 10, so a finer or
    // larger stored value is rounded or capped on display and saved that way.
    threshold->setValue(rule.value(QStringLiteral("th"), 0.01).toDouble());
    flow->addWidget(threshold);
    collectors.push_back([threshold](QVariantMap& out) { out.insert(QStringLiteral("th"), threshold->value()); });

    flow->addWidget(cellLabel(QStringLiteral("声音")));
    QComboBox* sound = comboOf(soundOptions(), rule.value(QStringLiteral("sndId")).toString());
    sound->setFixedWidth(150);
    flow->addWidget(sound);
    collectors.push_back([sound](QVariantMap& out) { out.insert(QStringLiteral("sndId"), sound->currentData().toString()); });

    static const QList<std::pair<QString, QString>> switches = {
        {QStringLiteral("up"), QStringLiteral("升水")},   {QStringLiteral("down"), QStringLiteral("降水")},
        {QStringLiteral("fav"), QStringLiteral("上盘")},  {QStringLiteral("dog"), QStringLiteral("下盘")},
        {QStringLiteral("home"), QStringLiteral("主队")}, {QStringLiteral("away"), QStringLiteral("客队")},
        {QStringLiteral("over"), QStringLiteral("大球")}, {QStringLiteral("under"), QStringLiteral("小球")},
    };
    for (const auto& [key, label] : switches) {
        auto* holder = new QWidget;
        auto* row = new QHBoxLayout(holder);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(2);
        auto* box = new QCheckBox;
        // A missing switch counts as on, so a new rule starts with all eight ticked.
        box->setChecked(rule.value(key, true).toBool());
        row->addWidget(box);
        row->addWidget(cellLabel(label));
        flow->addWidget(holder);
        collectors.push_back([box, key](QVariantMap& out) { out.insert(key, box->isChecked()); });
    }
    // This card has no header row for addRemoveButton to fill, so the button goes at the end of
    // the flow.
    if (remove) {
        auto* button = new QPushButton(QStringLiteral("删除"));
        button->setFlat(true);
        QObject::connect(button, &QPushButton::clicked, button, remove);
        flow->addWidget(button);
    }

    auto* note = new QLabel(QStringLiteral("赔率范围（香港盘水位，两个都填 0 = 不限；超出范围的赔率不提醒）"));
    note->setStyleSheet(QStringLiteral("color:%1;").arg(theme.textMuted.name()));
    column->addWidget(note);

    auto* windows = new FlowLayout(nullptr, 12, 6);
    column->addLayout(windows);
    // Labels are matched to radarSides by index, so the two lists must keep the same order and
    // this one must not be the shorter.
    static const QStringList names = {
        QStringLiteral("单式上盘"), QStringLiteral("单式下盘"), QStringLiteral("单式大球"), QStringLiteral("单式小球"),
        QStringLiteral("滚球上盘"), QStringLiteral("滚球下盘"), QStringLiteral("滚球大球"), QStringLiteral("滚球小球"),
    };
    for (int i = 0; i < radarSides.size(); ++i) {
        const QString key = radarSides.at(i);
        // A range is stored as a two-element list, low then high. A missing list or element reads
        // as 0, so a rule without the key opens at 0 and 0, which the note above describes as no
        // limit.
        const QVariantList bounds = rule.value(key).toList();
        auto* holder = new QWidget;
        holder->setFixedWidth(228);
        auto* row = new QHBoxLayout(holder);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        QLabel* name = cellLabel(names.at(i) + QLatin1Char(':'));
        name->setFixedWidth(72);
        QDoubleSpinBox* low = numSpin(56, -5, 10, 2);
        QDoubleSpinBox* high = numSpin(56, -5, 10, 2);
        low->setValue(bounds.value(0).toDouble());
        high->setValue(bounds.value(1).toDouble());
        row->addWidget(name);
        row->addWidget(low);
        row->addWidget(cellLabel(QStringLiteral("~")));
        row->addWidget(high);
        windows->addWidget(holder);
        // One collector writes both ends, in the order they were read from bounds; swapping them
        // would turn saved ranges around on the next load.
        collectors.push_back(
            [low, high, key](QVariantMap& out) { out.insert(key, QVariantList{low->value(), high->value()}); });
    }
    return card;
}

} // namespace lumo::ruleedit
