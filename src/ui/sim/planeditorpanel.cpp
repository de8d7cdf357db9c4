// The plan editor: construction, the base settings and filters, loading a
// plan and the edits of its plain fields. Condition rows are in
// planeditorpanel_rows.cpp, the plan check in planeditorpanel_check.cpp.

#include "ui/sim/planeditorpanel.h"

#include "market/marketstore.h"
#include "sim/simengine.h"
#include "ui/common/flowlayout.h"
#include "ui/common/wheelguard.h"
#include "ui/sim/editorfields.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace lumo {

using namespace editorfields;

namespace {

using Items = QList<std::pair<QString, QString>>;

QLabel* boldLabel(const QString& text)
{
    auto* label = new QLabel(text);
    // Plain text because baseTitle later carries a plan's id, which must not be read as markup.
    label->setTextFormat(Qt::PlainText);
    QFont f = label->font();
    f.setWeight(QFont::Bold);
    label->setFont(f);
    return label;
}

// Pickers whose choices depend on the plan are created with an empty list and filled by
// loadPlan().
QComboBox* picker(const QString& name, const Items& items)
{
    auto* combo = new QComboBox;
    combo->setObjectName(name);
    fillCombo(combo, items);
    return combo;
}

QLineEdit* lineEdit(const QString& name, int width)
{
    auto* edit = new QLineEdit;
    edit->setObjectName(name);
    edit->setFixedWidth(width);
    return edit;
}

QString stakeText(double stake)
{
    // Whole stakes go without decimals: 100 reads "100", 12.5 reads "12.50".
    return QString::number(stake, 'f', stake == std::round(stake) ? 0 : 2);
}

} // namespace

PlanEditorPanel::PlanEditorPanel(sim::SimEngine* simEngine, MarketStore* marketStore, QWidget* parent)
    : QWidget(parent)
    , engine(simEngine)
    , store(marketStore)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 8, 8, 8);
    scrollArea = new QScrollArea;
    // Lets the content follow the width of the scroll area, so the flow layouts can wrap their
    // fields instead of running out of view.
    scrollArea->setWidgetResizable(true);
    scrollArea->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget;
    contentLayout = new QVBoxLayout(content);
    contentLayout->setSpacing(8);
    scrollArea->setWidget(content);
    outer->addWidget(scrollArea, 1);

    checkTimer = new QTimer(this);
    checkTimer->setObjectName(QStringLiteral("checkTimer"));
    // Every start() begins the 900 ms anew, so a run of keystrokes leads to one check, 900 ms
    // after the last of them.
    checkTimer->setSingleShot(true);
    checkTimer->setInterval(900);
    connect(checkTimer, &QTimer::timeout, this, &PlanEditorPanel::runCheck);

    // Needs contentLayout, to which the sections are added, so it comes after the scroll area has
    // been set up.
    buildEditor();
    ui::installWheelGuard(scrollArea);
}

// The QWidget base deletes the children, and it does so after this class's own members are
// destroyed. The connections therefore have to be cut here, in the body.
PlanEditorPanel::~PlanEditorPanel()
{
    // Deleting a focused edit sends it a focus-out, whose editingFinished
    // would reach this panel after its members are gone.
    for (QObject* child : findChildren<QObject*>())
        disconnect(child, nullptr, this, nullptr);
}

// Looks the plan up by id on each call instead of keeping a pointer, which a change of the
// engine's list would leave dangling. The result is null without an engine, without an id or when
// no plan has that id; callers then do nothing. Use the pointer at once and do not store it.
plan::Plan* PlanEditorPanel::plan() const
{
    if (!engine || m_planId.isEmpty())
        return nullptr;
    for (plan::Plan& p : engine->plans) {
        if (p.id == m_planId)
            return &p;
    }
    return nullptr;
}

// Runs once, from the constructor. The order of the addWidget() calls is the order on screen;
// loading a plan later changes values, choices and visibility but not this structure.
void PlanEditorPanel::buildEditor()
{
    bookWarning = new QLabel(QStringLiteral("策略无效，请更改网站：扫描公司已在管理平台关闭，这个方案现在不会出单。请在「扫描公司」换一家。"));
    bookWarning->setObjectName(QStringLiteral("bookWarning"));
    bookWarning->setWordWrap(true);
    bookWarning->setStyleSheet(QStringLiteral("color:#D32F2F;border:1px solid #D32F2F;padding:8px;border-radius:4px;"));
    // Stays hidden until refreshHeader() finds that the plan's book is unlisted.
    bookWarning->hide();
    contentLayout->addWidget(bookWarning);
    contentLayout->addWidget(buildCheckSection());
    contentLayout->addWidget(buildBaseSection());

    const QList<std::pair<QString, QStringList>> sections = {
        {QStringLiteral("盘口赔率"),
         {QStringLiteral("price"), QStringLiteral("totalWater"), QStringLiteral("preAh"), QStringLiteral("preOu"),
          QStringLiteral("liveAh"), QStringLiteral("liveOu"), QStringLiteral("lineDiff"), QStringLiteral("lineGap")}},
        {QStringLiteral("初盘（捷报 7 家公司）"),
         {QStringLiteral("openAh"), QStringLiteral("openOu"), QStringLiteral("openSideWater"),
          QStringLiteral("nowVsOpen"), QStringLiteral("sideWaterVsOpen"), QStringLiteral("preVsOpenAh"),
          QStringLiteral("preVsOpenOu")}},
        {QStringLiteral("升降水 · 升降盘"),
         {QStringLiteral("waterMove"), QStringLiteral("sideWaterMove"), QStringLiteral("lineMove")}},
        {QStringLiteral("打水 · 多公司对比"),
         {QStringLiteral("dashRate"), QStringLiteral("priceVsBest"), QStringLiteral("bookCount")}},
        {QStringLiteral("交叉印证"),
         {QStringLiteral("xOverAh"), QStringLiteral("xUnderAh"), QStringLiteral("xAhGap"), QStringLiteral("xOuGap")}},
    };
    for (const auto& [title, keys] : sections) {
        auto* box = new QGroupBox(title);
        auto* v = new QVBoxLayout(box);
        for (const QString& key : keys) {
            // A key the catalogue does not know gets no row, so a section may list fewer rows than
            // keys.
            if (const plan::MetricInfo* info = plan::metricByKey(key))
                v->addWidget(condRow(*info));
        }
        contentLayout->addWidget(box);
    }
    contentLayout->addWidget(leagueTimeGroup());

    const auto keys = [](std::initializer_list<const char*> k) {
        QStringList out;
        for (const char* s : k)
            out << QString::fromLatin1(s);
        return out;
    };
    // The keys of each line stand in the order strong, weak, total, difference. An empty string
    // keeps the place of one the statistic lacks: 控球% has no total, so its third place is empty
    // and its difference stays fourth.
    progressGroup = statGrid(QStringLiteral("比赛进程"), QStringLiteral("没有对应数据的比赛，勾选了这些条件就不会出单。"),
                             {
                                 {QStringLiteral("进球"), keys({"goalsStrong", "goalsWeak", "goalsTotal", "goalDiff"})},
                                 {QStringLiteral("半场进球"), keys({"htStrong", "htWeak", "htTotal", ""})},
                                 {QStringLiteral("红牌"), keys({"redStrong", "redWeak", "", ""})},
                                 {QStringLiteral("黄牌"), keys({"yellowStrong", "yellowWeak", "yellowTotal", ""})},
                                 {QStringLiteral("角球"), keys({"cornerStrong", "cornerWeak", "cornerTotal", ""})},
                             },
                             keys({"minute", "goalsSame"}));
    // Kept as a member, like techGroup, because refreshHeader() shows both groups for live plans
    // only.
    progressGroup->setObjectName(QStringLiteral("progressGroup"));
    contentLayout->addWidget(progressGroup);
    techGroup = statGrid(QStringLiteral("技术统计"), QStringLiteral("没有技术数据的比赛，勾选了这些条件就不会出单。"),
                         {
                             {QStringLiteral("控球%"), keys({"possStrong", "possWeak", "", "possDiff"})},
                             {QStringLiteral("进攻"), keys({"attStrong", "attWeak", "attTotal", ""})},
                             {QStringLiteral("危险进攻"), keys({"dangStrong", "dangWeak", "dangTotal", "dangDiff"})},
                             {QStringLiteral("射门"), keys({"shotStrong", "shotWeak", "shotTotal", "shotDiff"})},
                             {QStringLiteral("射正"), keys({"onStrong", "onWeak", "onTotal", "onDiff"})},
                             {QStringLiteral("射偏"), keys({"offStrong", "offWeak", "offTotal", ""})},
                         },
                         {});
    techGroup->setObjectName(QStringLiteral("techGroup"));
    contentLayout->addWidget(techGroup);
    // Takes up spare height, so the sections stay together at the top.
    contentLayout->addStretch();
}

QWidget* PlanEditorPanel::buildBaseSection()
{
    auto* box = new QGroupBox;
    auto* v = new QVBoxLayout(box);
    auto* head = new QHBoxLayout;
    baseTitle = boldLabel(QStringLiteral("基础设置"));
    baseTitle->setObjectName(QStringLiteral("baseTitle"));
    head->addWidget(baseTitle);
    head->addStretch();
    v->addLayout(head);

    auto* fields = new QWidget;
    auto* flow = new FlowLayout(fields, 16, 6);
    v->addWidget(fields);

    nameEdit = lineEdit(QStringLiteral("name"), 140);
    marketPicker = picker(QStringLiteral("market"), {{QStringLiteral("让球"), QStringLiteral("ah")},
                                                     {QStringLiteral("大小球"), QStringLiteral("ou")},
                                                     {QStringLiteral("半场让球"), QStringLiteral("ah_ht")},
                                                     {QStringLiteral("半场大小"), QStringLiteral("ou_ht")}});
    // Left empty here, as are the range and side pickers: their items depend on the plan and, for
    // books, on the store.
    bookPicker = picker(QStringLiteral("book"), {});
    modePicker = picker(QStringLiteral("mode"), {{QStringLiteral("滚球"), QStringLiteral("live")},
                                                 {QStringLiteral("赛前（未开赛）"), QStringLiteral("pre")}});
    rangePicker = picker(QStringLiteral("range"), {});
    sidePicker = picker(QStringLiteral("side"), {});
    stakeEdit = lineEdit(QStringLiteral("stake"), 70);
    maxPerMatchEdit = lineEdit(QStringLiteral("maxPerMatch"), 44);
    waterMoveEdit = lineEdit(QStringLiteral("waterMoveMin"), 44);
    halfTimeBox = new QCheckBox(QStringLiteral("中场休息也可出单"));
    halfTimeBox->setObjectName(QStringLiteral("includeHT"));

    const QList<std::pair<const char16_t*, QWidget*>> pairs = {
        {u"名称", nameEdit},
        {u"扫描类别", marketPicker},
        {u"扫描公司", bookPicker},
        {u"赛事类型", modePicker},
        {u"赛事范围", rangePicker},
        {u"投注方向", sidePicker},
        {u"模拟金额", stakeEdit},
        {u"每场最多出单", maxPerMatchEdit},
        {u"监测分钟（升降水/升降盘）", waterMoveEdit},
    };
    for (const auto& [caption, field] : pairs) {
        flow->addWidget(new QLabel(QString::fromUtf16(caption)));
        flow->addWidget(field);
    }
    flow->addWidget(halfTimeBox);

    // textEdited, like activated on the combo boxes, reports what the user does and not what code
    // sets. Loading a plan therefore does not come back as an edit.
    connect(nameEdit, &QLineEdit::textEdited, this,
            [this](const QString& t) { editPlan([&t](plan::Plan& p) { p.name = t; }); });
    // Market and mode have handlers of their own because a change of either also alters other
    // fields of the plan and the choices offered.
    connect(marketPicker, &QComboBox::activated, this, &PlanEditorPanel::onMarketChanged);
    connect(modePicker, &QComboBox::activated, this, &PlanEditorPanel::onModeChanged);
    // Serves the pickers whose choice sets a single text field, named by a pointer to member. The
    // connected lambda outlives this call, so it captures combo and field by value.
    const auto dataField = [this](QComboBox* combo, QString plan::Plan::*field) {
        connect(combo, &QComboBox::activated, this, [this, combo, field] {
            const QString data = combo->currentData().toString();
            editPlan([&](plan::Plan& p) { p.*field = data; });
        });
    };
    dataField(bookPicker, &plan::Plan::book);
    dataField(rangePicker, &plan::Plan::range);
    dataField(sidePicker, &plan::Plan::side);
    connect(stakeEdit, &QLineEdit::textEdited, this, [this](const QString& t) {
        // Text that is no number is ignored and the plan keeps its last stake: clearing the field
        // does not store 0.
        if (const std::optional<double> v = parseNumber(t))
            editPlan([v](plan::Plan& p) { p.stake = *v; });
    });
    // The same rule for whole numbers: at "2.5" the plan still holds the 2 stored one keystroke
    // earlier.
    const auto intField = [this](QLineEdit* edit, qint32 plan::Plan::*field) {
        connect(edit, &QLineEdit::textEdited, this, [this, field](const QString& t) {
            if (const std::optional<int> v = parseInt(t))
                editPlan([&](plan::Plan& p) { p.*field = *v; });
        });
    };
    intField(maxPerMatchEdit, &plan::Plan::maxPerMatch);
    intField(waterMoveEdit, &plan::Plan::waterMoveMin);
    // toggled also fires when code changes the box, unlike textEdited, so refreshHeader() has to
    // block signals before it sets the tick.
    connect(halfTimeBox, &QCheckBox::toggled, this,
            [this](bool on) { editPlan([on](plan::Plan& p) { p.includeHT = on; }); });
    return box;
}

QGroupBox* PlanEditorPanel::leagueTimeGroup()
{
    auto* box = new QGroupBox(QStringLiteral("联赛过滤与时间"));
    auto* v = new QVBoxLayout(box);

    auto* words = new QWidget;
    auto* flow = new FlowLayout(words, 16, 6);
    leagueModePicker = picker(QStringLiteral("leagueMode"), {{QStringLiteral("不过滤"), QStringLiteral("off")},
                                                             {QStringLiteral("只投"), QStringLiteral("include")},
                                                             {QStringLiteral("不投"), QStringLiteral("exclude")}});
    keywordEdit = lineEdit(QStringLiteral("leagueWords"), 150);
    keywordEdit->setPlaceholderText(QStringLiteral("涉及联赛和双方队名"));
    flow->addWidget(new QLabel(QStringLiteral("联赛关键字")));
    flow->addWidget(leagueModePicker);
    flow->addWidget(new QLabel(QStringLiteral("关键字(逗号分隔)")));
    flow->addWidget(keywordEdit);
    v->addWidget(words);

    auto* days = new QWidget;
    auto* dayLine = new QHBoxLayout(days);
    dayLine->setContentsMargins(0, 0, 0, 0);
    const QString names = QStringLiteral("一二三四五六日");
    // Days run from 1 for Monday to 7 for Sunday, the numbering Qt uses, while the characters
    // count from 0: day 3 takes names.at(2), "三".
    for (int d = 1; d <= 7; ++d) {
        auto* box = new QCheckBox(QStringLiteral("周") + names.at(d - 1));
        box->setObjectName(QStringLiteral("day%1").arg(d));
        // The day is captured by value because the loop variable is gone when the box is toggled.
        connect(box, &QCheckBox::toggled, this, [this, d](bool on) { onDayToggled(d, on); });
        // Appended in day order; loadPlan() relies on day d being at position d - 1.
        dayBoxes << box;
        dayLine->addWidget(box);
    }
    v->addWidget(days);

    auto* kick = new QHBoxLayout;
    kickFromEdit = lineEdit(QStringLiteral("kickFrom"), 60);
    kickToEdit = lineEdit(QStringLiteral("kickTo"), 60);
    kickFromEdit->setPlaceholderText(QStringLiteral("HH:mm"));
    kickToEdit->setPlaceholderText(QStringLiteral("HH:mm"));
    kick->addWidget(new QLabel(QStringLiteral("开赛时间 从")));
    kick->addWidget(kickFromEdit);
    kick->addWidget(new QLabel(QStringLiteral("到")));
    kick->addWidget(kickToEdit);
    kick->addStretch();
    v->addLayout(kick);

    connect(leagueModePicker, &QComboBox::activated, this, [this] {
        const QString data = leagueModePicker->currentData().toString();
        editPlan([&data](plan::Plan& p) { p.leagueMode = data; });
    });
    connect(keywordEdit, &QLineEdit::textEdited, this,
            [this](const QString& t) { editPlan([&t](plan::Plan& p) { p.leagueWords = t; }); });
    // The plan gets the trimmed text while the edit keeps what was typed. loadPlan() trims before
    // comparing too, so a blank typed at the end does not make a reload rewrite the field.
    connect(kickFromEdit, &QLineEdit::textEdited, this,
            [this](const QString& t) { editPlan([&t](plan::Plan& p) { p.kickFrom = t.trimmed(); }); });
    connect(kickToEdit, &QLineEdit::textEdited, this,
            [this](const QString& t) { editPlan([&t](plan::Plan& p) { p.kickTo = t.trimmed(); }); });
    return box;
}

// Prefers the store's allBooks and falls back on rowBooks while that is empty. With A and B listed
// and a plan on C the choices are A, B, C. Without C, selectData() would fall back on the first
// item and show A although the plan still holds C.
QStringList PlanEditorPanel::bookChoices(const plan::Plan& p) const
{
    QStringList books;
    if (store)
        books = !store->allBooks.isEmpty() ? store->allBooks : store->rowBooks;
    // A book the store does not list stays the plan's book.
    if (!books.contains(p.book))
        books << p.book;
    return books;
}

void PlanEditorPanel::setPlan(const QString& planId)
{
    // The same id again is a reload: the check's findings stay and typing is respected. Another id
    // clears the check area, and so does an empty one, which never counts as a reload.
    const bool reload = !planId.isEmpty() && planId == m_planId;
    if (!reload) {
        // What the check found on the plan shown before has nothing to say.
        ++m_checkSerial;
        clearCheckArea();
        checkTitle->setText(QStringLiteral("方案体检"));
        checkTitle->setStyleSheet(QString());
    }
    // Set before plan() is called, because the lookup goes by this id. When it finds no plan, the
    // fields are not touched.
    m_planId = planId;
    if (plan::Plan* p = plan())
        loadPlan(*p, reload);
}

// Writes the plan's values into the fields. keepTyping protects line edits only; the pickers and
// day boxes are set to the plan's value each time. A picker with changing choices is filled before
// it is selected, since an item has to exist to be found.
void PlanEditorPanel::loadPlan(plan::Plan& p, bool keepTyping)
{
    showText(nameEdit, p.name, keepTyping, [&p](const QString& t) { return t == p.name; });
    selectData(marketPicker, p.market);

    Items books;
    for (const QString& b : bookChoices(p))
        books.append({b, b});
    fillCombo(bookPicker, books);
    selectData(bookPicker, p.book);
    selectData(modePicker, p.mode);

    // The choice "early" is offered except to live plans. A plan that is live and yet has the
    // range "early" still gets it, so that its picker shows the range it holds and not the first
    // item.
    const bool liveListing = p.mode == QLatin1String("live") && p.range != QLatin1String("early");
    Items ranges{{QStringLiteral("全部"), QStringLiteral("all")},
                 {liveListing ? QStringLiteral("今日") : QStringLiteral("今日开赛"), QStringLiteral("today")}};
    if (!liveListing)
        ranges.append({QStringLiteral("早盘（明天以后）"), QStringLiteral("early")});
    ranges.append({QStringLiteral("足彩"), QStringLiteral("jc")});
    fillCombo(rangePicker, ranges);
    selectData(rangePicker, p.range);

    // The prefix covers both "ou" and "ou_ht"; other markets get the four team sides.
    const Items sides = p.market.startsWith(QLatin1String("ou"))
                            ? Items{{QStringLiteral("大球"), QStringLiteral("over")},
                                    {QStringLiteral("小球"), QStringLiteral("under")}}
                            : Items{{QStringLiteral("强队"), QStringLiteral("strong")},
                                    {QStringLiteral("弱队"), QStringLiteral("weak")},
                                    {QStringLiteral("主队"), QStringLiteral("home")},
                                    {QStringLiteral("客队"), QStringLiteral("away")}};
    fillCombo(sidePicker, sides);
    selectData(sidePicker, p.side);

    // Compared as numbers, so a typed "100.0" stands for a stored 100 and is not replaced on a
    // reload.
    showText(stakeEdit, stakeText(p.stake), keepTyping, [&p](const QString& t) {
        const std::optional<double> v = parseNumber(t);
        return v && *v == p.stake;
    });
    // The comparison is again by value: "05" stands for 5.
    const auto showInt = [keepTyping](QLineEdit* edit, int value) {
        showText(edit, QString::number(value), keepTyping, [value](const QString& t) {
            const std::optional<int> v = parseInt(t);
            return v && *v == value;
        });
    };
    showInt(maxPerMatchEdit, p.maxPerMatch);
    showInt(waterMoveEdit, p.waterMoveMin);

    selectData(leagueModePicker, p.leagueMode);
    showText(keywordEdit, p.leagueWords, keepTyping, [&p](const QString& t) { return t == p.leagueWords; });
    showText(kickFromEdit, p.kickFrom, keepTyping, [&p](const QString& t) { return t.trimmed() == p.kickFrom; });
    showText(kickToEdit, p.kickTo, keepTyping, [&p](const QString& t) { return t.trimmed() == p.kickTo; });
    for (int d = 1; d <= 7; ++d) {
        // setChecked() emits toggled, which would run onDayToggled() and save the plan for each
        // box that changes while loading.
        const QSignalBlocker block(dayBoxes.at(d - 1));
        dayBoxes.at(d - 1)->setChecked(p.days.contains(d));
    }

    for (const auto& row : rows)
        loadRow(*row, keepTyping);
    // Follows the loading of the values because visibility and header depend on the plan's market,
    // mode and ticks, not on what the widgets showed before.
    updateRowVisibility();
    refreshHeader();
    // Loading starts the timer as an edit does, so a plan that has just been opened is checked as
    // well.
    checkTimer->start();
}

// Brings everything that depends on market, mode or book in line with the plan. Called after
// loading and after every committed edit, so it must not itself cause an edit.
void PlanEditorPanel::refreshHeader()
{
    const plan::Plan* p = plan();
    if (!p)
        return;
    bookWarning->setVisible(p->bookUnlisted(store ? store->allBooks : QStringList()));
    const bool live = p->mode == QLatin1String("live");
    // The half-time box applies to a live plan on "ah" or "ou"; for "ah_ht", "ou_ht" or a
    // pre-match plan it is hidden and disabled.
    const bool halfTimeApplies = live && !p->market.endsWith(QLatin1String("_ht"));
    {
        // Without the blocker the tick would run editPlan() and commitEdit(), which saves and
        // calls this method again. The inner braces end the blocking right after the tick is set.
        const QSignalBlocker block(halfTimeBox);
        halfTimeBox->setChecked(p->includeHT);
    }
    halfTimeBox->setVisible(halfTimeApplies);
    halfTimeBox->setEnabled(halfTimeApplies);
    baseTitle->setText(QStringLiteral("方案 %1：基础设置").arg(p->id));
    progressGroup->setVisible(live);
    techGroup->setVisible(live);
}

void PlanEditorPanel::updateRowVisibility()
{
    const plan::Plan* p = plan();
    if (!p)
        return;
    for (auto it = rowWidgets.cbegin(); it != rowWidgets.cend(); ++it) {
        // A row that conflicts with the market or mode disappears unless its condition is ticked:
        // a ticked one stays visible so that the user can see and untick it. value() reads a
        // missing key without adding it to the plan.
        const bool shown = plan::metricConflict(it.key(), p->market, p->mode).isEmpty() || p->cond.value(it.key()).on;
        for (QWidget* w : it.value())
            w->setVisible(shown);
    }
}

// The common path of the plain edits: find the plan, change it, commit. `write` runs before this
// returns, so callers may capture their locals by reference. Without a plan nothing is changed,
// saved or announced.
void PlanEditorPanel::editPlan(const std::function<void(plan::Plan&)>& write)
{
    plan::Plan* p = plan();
    if (!p)
        return;
    write(*p);
    commitEdit();
}

// Saves first and emits last, so listeners of changed() find the plan stored and the panel up to
// date. A listener that answers with setPlan() for the same id causes a reload, which leaves the
// field in use alone.
void PlanEditorPanel::commitEdit()
{
    // The plans file alone: a keystroke must not rewrite a large bets file.
    if (engine)
        engine->savePlans();
    updateRowVisibility();
    refreshHeader();
    checkTimer->start();
    Q_EMIT changed();
}

// Changes the plan directly instead of through editPlan(), because dependent fields and the side
// picker have to follow before the one commit at the end.
void PlanEditorPanel::onMarketChanged()
{
    plan::Plan* p = plan();
    if (!p)
        return;
    // Read before the market is overwritten. Only a change between the two families replaces the
    // side: from "ah" to "ah_ht" a side "weak" stays, from "ah" to "ou" it becomes "over", as the
    // over/under markets do not offer "weak".
    const bool wasOu = p->market.startsWith(QLatin1String("ou"));
    p->market = marketPicker->currentData().toString();
    const bool ou = p->market.startsWith(QLatin1String("ou"));
    if (ou != wasOu)
        p->side = ou ? QStringLiteral("over") : QStringLiteral("strong");
    // The half-time box is hidden for these markets, so a tick left in the plan could be neither
    // seen nor removed.
    if (p->market.endsWith(QLatin1String("_ht")))
        p->includeHT = false;
    // The side choices changed.
    setPlan(m_planId);
    // Comes before commitEdit(), so that whatever it changes in the plan is covered by the same
    // save and the same signal.
    untickUnavailable();
    commitEdit();
}

// Same order as onMarketChanged(): adjust the dependent fields, reload, then commit once.
void PlanEditorPanel::onModeChanged()
{
    plan::Plan* p = plan();
    if (!p)
        return;
    p->mode = modePicker->currentData().toString();
    const bool live = p->mode == QLatin1String("live");
    // "early" is not a choice of the live listing, so the range falls back to "all". The other
    // ranges exist in both modes and are kept.
    if (live && p->range == QLatin1String("early"))
        p->range = QStringLiteral("all");
    // Half-time applies to live plans only, and its box is about to be hidden.
    if (!live)
        p->includeHT = false;
    // A reload under the same id: the range choices are rebuilt for the new mode, while the
    // check's findings and any typing stay.
    setPlan(m_planId);
    untickUnavailable();
    commitEdit();
}

void PlanEditorPanel::onDayToggled(int day, bool checked)
{
    // `days` holds just the ticked days, which is what loadPlan() tests with contains(). Ticking 6
    // and 7 alone on an empty set leaves {6, 7}.
    editPlan([day, checked](plan::Plan& p) {
        if (checked)
            p.days.insert(day);
        else
            p.days.remove(day);
    });
}

} // namespace lumo
