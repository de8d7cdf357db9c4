/*
 * Builds the settings window for one radar kind and turns its widgets back into a rule map. The
 * constructor copies the hub's rule into m_rule and lets one of three builders fill the scroll
 * area. Each builder also registers how its widgets are read back: collectors write single fields
 * into the map, transforms replace whole lists. save() starts from m_rule, runs the collectors,
 * then the transforms, and checks the groups before anything reaches the hub.
 */
#include "ui/radar/radarsettingsdialog.h"

#include "market/marketstore.h"
#include "radar/radarhub.h"
#include "radar/radarrules.h"
#include "radar/radarscope.h"
#include "radar/radartexts.h"
#include "ui/common/flowlayout.h"
#include "ui/radar/rulecards.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>

namespace lumo {

using namespace ruleedit;

namespace {

// Kinds whose rule is a list of groups. save() checks, marks and clears for these kinds only,
// while the constructor's last branch takes every kind other than dash and water.
bool isGroupKind(const QString& kind)
{
    return kind == QLatin1String("mis") || kind == QLatin1String("eu") || kind == QLatin1String("line");
}

// The water section's cells after the types cell and before the ranges
// cell, then after it.
const QList<CellDef>& waterSwitchCells()
{
    // Built on the first call and shared by later dialogs, so the cells must not hold anything
    // that belongs to one dialog or one rule.
    static const QList<CellDef> cells = [] {
        Piece fastMax = spinPiece(QStringLiteral("fastMax"), 48, 0, 100, 3, 0.3);
        return QList<CellDef>{
            {160, {textPiece(QStringLiteral("启用升降水")), checkPiece(QStringLiteral("on"))}},
            {150, {textPiece(QStringLiteral("持续监控"), 0, QStringLiteral("勾选后记录一直留着，不会因为赔率回落而自动下架")),
                   checkPiece(QStringLiteral("keep"))}},
            {300, {spinPiece(QStringLiteral("minutes"), 50, 0, 100000, 0), textPiece(QStringLiteral("分钟内赔率变化(0=与上次比)"))}},
            {250, {textPiece(QStringLiteral("急升/急降不提醒")), checkPiece(QStringLiteral("fast")), textPiece(QStringLiteral("超过")), fastMax}},
            {200, {textPiece(QStringLiteral("所有公司相同设置")), checkPiece(QStringLiteral("same"), true)}},
        };
    }();
    return cells;
}

const QList<CellDef>& waterShowCells()
{
    static const QList<CellDef> cells = [] {
        Piece disp;
        disp.kind = Piece::Kind::Combo;
        disp.key = QStringLiteral("disp");
        disp.options = dispOptions();
        disp.stretch = 1;
        Piece dec = spinPiece(QStringLiteral("dec"), 44, 1, 4, 0, 3);
        dec.asInt = true;
        return QList<CellDef>{
            {280, {textPiece(QStringLiteral("盘口显示")), disp}},
            {120, {textPiece(QStringLiteral("声音")), checkPiece(QStringLiteral("snd"))}},
            {170, {textPiece(QStringLiteral("赛前N分钟")), spinPiece(QStringLiteral("preMin"), 50, 0, 100000, 0)}},
            {180, {textPiece(QStringLiteral("完场前N分钟")), spinPiece(QStringLiteral("endMin"), 50, 0, 100000, 0)}},
            {170, {textPiece(QStringLiteral("小数位(2或3)")), dec}},
        };
    }();
    return cells;
}

// A list editor's entries after a sync, each with its scope written out.
QVariantList normalisedEntries(const QString& kind, RuleListEditor* editor)
{
    // Every read of entries() in this code follows a sync(), so what is still in the cards reaches
    // the list before it is copied.
    editor->sync();
    QVariantList out;
    for (const QVariant& entry : editor->entries()) {
        // toMap() yields a copy, so the scope is written into the output only and the editor's own
        // entry stays as it was.
        QVariantMap map = entry.toMap();
        normaliseScope(kind, map);
        out.append(map);
    }
    return out;
}

} // namespace

// The hub is used at once to fetch the rule, so it must not be null. Keys of the rule that no
// widget edits travel through m_rule and are handed back unchanged by save().
RadarSettingsDialog::RadarSettingsDialog(const QString& kind, RadarHub* hub, QWidget* parent)
    : QDialog(parent)
    , m_kind(kind)
    , m_hub(hub)
    , m_rule(hub->rule(kind))
{
    setWindowTitle(QStringLiteral("%1设置").arg(radarTitle(kind)));
    resize(1080, 780);
    setMinimumWidth(360);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 8, 8, 8);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    auto* body = new QWidget;
    auto* content = new QVBoxLayout(body);
    content->setContentsMargins(8, 8, 8, 8);
    content->setSpacing(10);
    // Keeps the body from shrinking below what its cells need: in a low window the area scrolls
    // instead of squeezing the cards.
    content->setSizeConstraint(QLayout::SetMinimumSize);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);

    if (kind == QLatin1String("dash"))
        buildDash(content);
    else if (kind == QLatin1String("water"))
        buildWater(content);
    else
        buildGroups(content);
    // Takes up the spare height, so a short rule stays at the top instead of spreading over the
    // window.
    content->addStretch(1);

    auto* buttons = new QDialogButtonBox;
    buttons->addButton(QStringLiteral("保存设置"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    // Wired to save() and not to accept(), because only save() knows whether the groups passed; it
    // calls accept() itself at the end.
    connect(buttons, &QDialogButtonBox::accepted, this, &RadarSettingsDialog::save);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    outer->addWidget(buttons);
}

RadarSettingsDialog::~RadarSettingsDialog() = default;

// The single switches report through m_collectors, while the list of book pairs needs a transform,
// since its cards come and go.
void RadarSettingsDialog::buildDash(QVBoxLayout* content)
{
    auto* flow = new FlowLayout(nullptr, 8, 6);
    content->addLayout(flow);
    const CF cf{flow, &m_collectors, &m_rule};
    cf.boolRow(QStringLiteral("on"), QStringLiteral("启用打水雷达"), false);
    cf.boolRow(QStringLiteral("snd"), QStringLiteral("提示音"), false);
    cf.selRow(QStringLiteral("scope"), QStringLiteral("玩法"), scopeOptions(), 155);
    cf.boolRow(QStringLiteral("mixedNoHead"), QStringLiteral("所有网混合不打对头单"), false);

    auto* note = new QLabel(QStringLiteral(
        "每场和每类型次数按所有对打公司累计；同盘口次数按同一对公司累计，0表示不限。对头单按同场、同类型判断，"
        "不区分盘口；清空历史后重新计算。金额仍按打水计算器配平。"));
    note->setWordWrap(true);
    content->addWidget(note);

    // A rule without pairs opens with one default card. Unless the user removes it, saving stores
    // that card like any other.
    QVariantList pairs = m_rule.value(QStringLiteral("rules")).toList();
    if (pairs.isEmpty())
        pairs.append(defaultDashRule());
    const MarketStore* store = m_hub->store();
    auto* editor = new RuleListEditor(
        content, pairs,
        [store](const QVariantMap& entry, Collectors& collectors, int index, std::function<void()> remove) {
            return dashRuleCard(store, entry, collectors, index, std::move(remove));
        },
        [] { return defaultDashRule(); }, QStringLiteral("点击添加新对打公司"), 2);
    // The editor is held as a plain pointer and has to live until save() runs the transform.
    m_transforms.push_back([editor](const QVariantMap& rule) {
        QVariantMap out = rule;
        // Replaces the stored list as a whole, so removed cards disappear from the rule; an empty
        // list brings the default card back at the next opening.
        out.insert(QStringLiteral("rules"), normalisedEntries(QStringLiteral("dash"), editor));
        return out;
    });
}

void RadarSettingsDialog::buildWater(QVBoxLayout* content)
{
    auto* flow = new FlowLayout(nullptr, 8, 6);
    content->addLayout(flow);
    flow->addWidget(typesCell(QStringLiteral("water"), m_rule, m_collectors));
    // Only the switch cells report their widgets here, as "same" is the one that has to be found
    // again below.
    QHash<QString, QWidget*> editors;
    for (const CellDef& cell : waterSwitchCells())
        flow->addWidget(buildCell(cell, m_rule, m_collectors, &editors));
    flow->addWidget(rangesCell(m_rule, m_collectors));
    for (const CellDef& cell : waterShowCells())
        flow->addWidget(buildCell(cell, m_rule, m_collectors));
    // The cast is unchecked and the pointer is used right away, so waterSwitchCells() must keep a
    // check piece with the key "same".
    auto* same = static_cast<QCheckBox*>(editors.value(QStringLiteral("same")));

    // Either one rule for every book or one per listed book; the switch
    // rebuilds the area, keeping the per-book edits made so far.
    struct Area
    {
        QVariantMap allRule;
        QVariantList perBook;
        // Set only while the single card for all books is shown; the transform reads the mode from
        // it.
        std::unique_ptr<Collectors> allCollectors;
        // Turns null by itself when the editor is deleted, so the lambdas can test it before use.
        QPointer<RuleListEditor> editor;
        QLabel* caption = nullptr;
        QVBoxLayout* layout = nullptr;
    };
    // Shared by the checkbox connection and the transform, which both outlive this function.
    auto area = std::make_shared<Area>();
    area->allRule = m_rule.value(QStringLiteral("allRule")).toMap();
    if (area->allRule.isEmpty())
        area->allRule = defaultWaterRule(QStringLiteral("*"));
    area->perBook = m_rule.value(QStringLiteral("rules")).toList();

    auto* holder = new QWidget;
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    area->caption = new QLabel;
    column->addWidget(area->caption);
    area->layout = new QVBoxLayout;
    column->addLayout(area->layout);
    content->addWidget(holder);

    const MarketStore* store = m_hub->store();
    const auto rebuild = [area, store](bool allBooks) {
        if (area->editor) {
            // The edits must be taken before the delete, because switching back builds the next
            // editor from perBook.
            area->editor->sync();
            area->perBook = area->editor->entries();
            delete area->editor.data();
        }
        while (QLayoutItem* item = area->layout->takeAt(0)) {
            // Deleting a layout item does not delete its widget, so the widget is released
            // separately, once control is back in the event loop.
            if (QWidget* w = item->widget())
                w->deleteLater();
            delete item;
        }
        // Drops the collectors of the card just removed, and leaves the pointer null for the
        // per-book mode.
        area->allCollectors.reset();
        area->caption->setText(allBooks ? QStringLiteral("所有公司用同一条规则：")
                                        : QStringLiteral("只监控下面列出的公司，每家一条规则（没有列出的公司不监控）："));
        if (allBooks) {
            area->allCollectors = std::make_unique<Collectors>();
            area->layout->addWidget(waterRuleCard(store, area->allRule, *area->allCollectors,
                                                  QStringLiteral("所有公司"), {}));
        } else {
            area->editor = new RuleListEditor(
                area->layout, area->perBook,
                [store](const QVariantMap& entry, Collectors& collectors, int, std::function<void()> remove) {
                    return waterRuleCard(store, entry, collectors, QString(), std::move(remove));
                },
                [] { return defaultWaterRule(QStringLiteral("*")); }, QStringLiteral("添加一家公司的升降水规则"), 1);
        }
    };
    // toggled fires only on a change, so the first area has to be built by a direct call. Later
    // the signal's bool arrives as allBooks.
    rebuild(same->isChecked());
    connect(same, &QCheckBox::toggled, this, rebuild);

    // Writes only the key of the mode on screen: with one rule for all books, "rules" keeps the
    // value the map came in with, and the other way round.
    m_transforms.push_back([area](const QVariantMap& rule) {
        QVariantMap out = rule;
        if (area->allCollectors) {
            // Collects into a copy, so fields without a widget survive and area->allRule is not
            // changed by saving.
            QVariantMap all = area->allRule;
            for (const Collector& collect : *area->allCollectors)
                collect(all);
            out.insert(QStringLiteral("allRule"), all);
        } else if (area->editor) {
            area->editor->sync();
            out.insert(QStringLiteral("rules"), area->editor->entries());
        }
        return out;
    });
}

void RadarSettingsDialog::buildGroups(QVBoxLayout* content)
{
    // A rule that has no groups yet is turned into a single group made from the rule itself, so
    // there is a card to edit.
    QVariantList groups = m_rule.value(QStringLiteral("groups")).toList();
    if (groups.isEmpty())
        groups.append(groupRuleFrom(m_kind, m_rule));
    const MarketStore* store = m_hub->store();
    // Copied so that the lambdas do not need this.
    const QString kind = m_kind;
    auto* editor = new RuleListEditor(
        content, groups,
        [kind, store](const QVariantMap& entry, Collectors& collectors, int index, std::function<void()> remove) {
            return groupCard(kind, store, entry, index, collectors, std::move(remove));
        },
        [kind] { return newGroupRule(kind); }, QStringLiteral("添加设置组"), 2);
    m_transforms.push_back([editor, kind](const QVariantMap& rule) {
        QVariantMap out = rule;
        out.insert(QStringLiteral("groups"), normalisedEntries(kind, editor));
        return out;
    });
}

// Returns an empty string when all groups pass. Messages count from 1 and include disabled groups:
// if the first is disabled and the second has no stake, the message names group 2.
QString RadarSettingsDialog::groupError(const QVariantMap& rule) const
{
    const bool mis = m_kind == QLatin1String("mis");
    const bool eu = m_kind == QLatin1String("eu");
    const QVariantList groups = rule.value(QStringLiteral("groups")).toList();
    for (int i = 0; i < groups.size(); ++i) {
        const QVariantMap group = groups.at(i).toMap();
        // A group without the key counts as enabled; only a stored false skips the checks.
        const QVariant enabled = group.value(QStringLiteral("enabled"));
        if (enabled.isValid() && !enabled.toBool())
            continue;
        const QString count = group.value(QStringLiteral("count")).toString();
        // A count that is not a number leaves counted false, and an "eu" group then skips the book
        // check.
        bool counted = false;
        const int books = count.toInt(&counted, 10);
        const QString a = group.value(QStringLiteral("A")).toString();
        const QString b = group.value(QStringLiteral("B")).toString();
        // For "mis" the books may both stay blank, unless calculatorPercent is on; once one is
        // filled in, both are required.
        const bool pairCheck = (mis && (group.value(QStringLiteral("calculatorPercent")).toBool() || !a.isEmpty()
                                        || !b.isEmpty()))
            || (eu && counted);
        if (pairCheck) {
            QStringList picked = {a, b};
            // C matters only for three books. With a count of "2" it is ignored, whatever it
            // holds.
            if (eu && books == 3)
                picked.append(group.value(QStringLiteral("C")).toString());
            const bool missing = picked.contains(QString());
            // The set drops repeats: A and B both "x" give a set of 1 against a list of 2, which
            // is refused.
            const bool twice = QSet<QString>(picked.begin(), picked.end()).size() != picked.size();
            if (missing || twice)
                return QStringLiteral("第 %1 组请选择互不相同的公司").arg(i + 1);
        }
        // Written as a negated comparison so that NaN is refused too; a missing or non-numeric
        // stake reads as 0 and fails as well.
        if ((mis || eu) && !(group.value(QStringLiteral("stake")).toDouble() > 0))
            return QStringLiteral("第 %1 组投注金额必须大于 0").arg(i + 1);
    }
    return QString();
}

void RadarSettingsDialog::save()
{
    // Works on a copy, so after a refused group the next attempt starts again from the loaded
    // rule.
    QVariantMap rule = m_rule;
    for (const Collector& collect : m_collectors)
        collect(rule);
    // Each transform gets the previous one's result and must return the whole map, not just its
    // own key. They run last, so their lists win over a collector that writes the same key.
    for (const Transform& transform : m_transforms)
        rule = transform(rule);

    const bool groupKind = isGroupKind(m_kind);
    if (groupKind) {
        const QString error = groupError(rule);
        if (!error.isEmpty()) {
            // Opened, not executed: no nested event loop.
            auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("保存设置"), error, QMessageBox::Ok, this);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->open();
            return;
        }
        rule.insert(QStringLiteral("notify"), true);
    }
    // The other kinds had the scope written into each list entry by their transforms; water keeps
    // it on the rule itself.
    if (m_kind == QLatin1String("water"))
        normaliseScope(m_kind, rule);
    // saveRule() is given the kind alone, so the new rule has to be in the hub before it; clear()
    // also runs with the new groups already set.
    m_hub->setRule(m_kind, rule);
    if (groupKind)
        m_hub->clear(m_kind);
    m_hub->saveRule(m_kind);
    accept();
}

} // namespace lumo
