// The data, settings and results cards of the research page, and the value
// refresh that keeps their changing texts current between full builds.

#include "ui/sim/airesearchtab.h"

#include "research/researcher.h"
#include "research/rule.h"
#include "sim/metriccatalogue.h"
#include "ui/common/flowlayout.h"
#include "ui/common/theme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <memory>

namespace lumo {

namespace {

// Each number is a count of days and is sent to the engine as "range"; 0 stands for the whole
// history. The first entry is also what choiceCombo shows for a stored value that matches no item,
// so its place matters.
const QList<std::pair<QString, int>> kRangeChoices {
    {QStringLiteral("全部历史"), 0},
    {QStringLiteral("最近 30 天"), 30},
    {QStringLiteral("最近 90 天"), 90},
    {QStringLiteral("最近 365 天"), 365},
};

// Days again, sent as "keep", with 0 for no time limit. Because the first entry is the fallback,
// an unlisted stored value is shown as permanent keeping and not as a shorter limit.
const QList<std::pair<QString, int>> kKeepChoices {
    {QStringLiteral("永久保留（推荐）"), 0},
    {QStringLiteral("1 年"), 365},
    {QStringLiteral("6 个月"), 180},
    {QStringLiteral("3 个月"), 90},
};

// JSON numbers arrive as doubles, so a fraction is cut off here. A missing key or a value that is
// not a number gives 0, which the callers below treat as "nothing" or "no limit".
qint64 intOf(const QJsonValue& v)
{
    return qint64(v.toDouble(0));
}

// The combo of a fixed choice list, on the item that carries `current` (else the first).
QComboBox* choiceCombo(const QList<std::pair<QString, int>>& choices, qint64 current)
{
    auto* combo = new QComboBox;
    for (const auto& [text, data] : choices)
        combo->addItem(text, data);
    // The lookup needs an int, and narrowing could turn a wrong value into a listed one:
    // 4294967326 would become 30 and select the 30-day item. Comparing the narrowed value with the
    // original rejects that case, and findData's -1 for no match also falls back to item 0.
    const int at = combo->findData(int(current));
    combo->setCurrentIndex(at < 0 || current != qint64(int(current)) ? 0 : at);
    return combo;
}

// Seconds since the epoch; a stored value that large is milliseconds.
qint64 epochSeconds(const QJsonValue& v)
{
    // The limit of 100,000,000,000 lies thousands of years ahead when read as seconds, but in 1973
    // when read as milliseconds. So 1,700,000,000 passes unchanged, while 1,700,000,000,000 is
    // divided down to the same moment.
    const qint64 x = intOf(v);
    return x >= 100'000'000'000LL ? x / 1000 : x;
}

// Takes a fraction, not a percentage: 0.0534 gives "5.3%". A negative value keeps its minus sign.
QString percentOf(double x)
{
    return QString::number(x * 100, 'f', 1) + QLatin1Char('%');
}

// The scale is one core, not the whole machine: 50 means half of a single core however many cores
// there are.
QString cpuShort(qint64 cpu)
{
    return QStringLiteral("一个核心的 %1%").arg(cpu);
}

QString cpuLong(qint64 cpu, qint64 cores)
{
    return QStringLiteral("一个核心的 %1%（本机共 %2 核）").arg(cpu).arg(cores);
}

} // namespace

// Starting from exactly two decimals means the zero stripping must stop at the decimal point, so
// zeros of the whole part survive: 100.00 becomes "100." and then "100". Likewise 1.50 becomes
// "1.5", and 0.25 stays as it is.
QString boundText(double x)
{
    QString s = QString::number(x, 'f', 2);
    while (s.endsWith(QLatin1Char('0')))
        s.chop(1);
    if (s.endsWith(QLatin1Char('.')))
        s.chop(1);
    return s;
}

// Picks one of three forms by the bounds present: upper only, both, or lower only. A condition
// without a lower bound is taken to have an upper one, since hasHi is not consulted on that path;
// callers must pass conditions with at least one bound.
QString rangeText(const research::RuleCondition& c)
{
    const QString label = plan::metricLabel(c.k);
    if (!c.hasLo)
        return QStringLiteral("%1 ≤ %2").arg(label, boundText(c.hi));
    // The texts go in through a single arg call, so a percent sign inside a catalogue label cannot
    // be taken for a place marker of the next value.
    if (c.hasHi)
        return QStringLiteral("%1 %2 至 %3").arg(label, boundText(c.lo), boundText(c.hi));
    return QStringLiteral("%1 ≥ %2").arg(label, boundText(c.lo));
}

// Changes texts in place and creates no widgets, so it can run without disturbing the user's focus
// or an open combo. Every label pointer is tested because its card need not be on the page. The
// pointers are raw: whoever deletes a card must null its labels before this runs again.
void AiResearchTab::refreshValues()
{
    if (!m_researcher)
        return;
    const QJsonObject st = m_researcher->status();
    const QJsonObject sum = st.value(QLatin1StringView("sum")).toObject();
    const bool loading = st.value(QLatin1StringView("loading")).toBool();
    if (m_statusLabel) {
        // The missing key is tested first, so the wait for the login is shown even when the engine
        // also reports that it is loading.
        if (!st.value(QLatin1StringView("keyOk")).toBool())
            m_statusLabel->setText(QStringLiteral("等待登录取得密钥…"));
        else
            m_statusLabel->setText(loading ? QStringLiteral("正在读取本机的历史数据（数据多时要一两分钟），读完就显示…")
                                           : QStringLiteral("运行中：正在本机采集样本"));
    }
    if (m_statusTextLabel)
        m_statusTextLabel->setText(st.value(QLatin1StringView("status")).toString());
    // While loading, the counts are replaced by a sentence, so that half-read totals are not
    // mistaken for lost data. Otherwise the bytes are divided by 1024 * 1024: 5242880 shows as 5.0
    // MB.
    if (m_countsLabel) {
        m_countsLabel->setText(
            loading ? QStringLiteral("正在读取本机的历史数据…（数据都在，读完后这里显示条数）")
                    : QStringLiteral("已采集样本 %1 条　涉及比赛 %2 场　已出赛果 %3 场　占用空间 %4 MB")
                          .arg(intOf(sum.value(QLatin1StringView("n"))))
                          .arg(intOf(sum.value(QLatin1StringView("matches"))))
                          .arg(intOf(sum.value(QLatin1StringView("settledMatches"))))
                          .arg(sum.value(QLatin1StringView("bytes")).toDouble(0) / 1048576.0, 0, 'f', 1));
    }
    if (m_spanLabel) {
        const qint64 first = epochSeconds(sum.value(QLatin1StringView("first")));
        const qint64 last = epochSeconds(sum.value(QLatin1StringView("last")));
        const auto when = [](qint64 s) {
            return QDateTime::fromSecsSinceEpoch(s).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
        };
        // Both ends must be known. With no samples the missing values read as 0, and the line goes
        // blank instead of showing a range that starts in 1970. The times are shown in the
        // computer's local time zone.
        m_spanLabel->setText(first < 1 || last < 1
                                 ? QString()
                                 : QStringLiteral("数据时间范围：%1 至 %2（运行期间的全部数据都记录）").arg(when(first), when(last)));
    }
    if (m_unreadableLabel) {
        const qint64 u = intOf(sum.value(QLatin1StringView("unreadable")));
        m_unreadableLabel->setText(
            u < 1 ? QString()
                  : QStringLiteral("另有 %1 个数据文件用当前钥匙打不开（可能是旧服务器钥匙加密的），已原样保留、没有删除。").arg(u));
    }
    // The text is cleared as soon as mining ends, so the last progress message does not linger
    // beside the buttons.
    if (m_progressLabel)
        m_progressLabel->setText(st.value(QLatin1StringView("mining")).toBool()
                                     ? st.value(QLatin1StringView("progress")).toString()
                                     : QString());
    // The user's hand on the slider wins over the engine until the release.
    if (m_cpuSlider && m_cpuLabel && !m_cpuSlider->isSliderDown()) {
        // Signals are blocked because setValue would otherwise run the valueChanged handler of
        // settingsCard, which asks the engine for its status again and writes a text that is
        // replaced just below. The slider clamps to 5..90 but the label shows the engine's own
        // figure: for 3 the slider stands at 5 and the label says 3.
        const qint64 c = intOf(st.value(QLatin1StringView("cpu")));
        if (m_cpuSlider->value() != c) {
            const QSignalBlocker block(m_cpuSlider);
            m_cpuSlider->setValue(int(c));
        }
        m_cpuLabel->setText(cpuShort(c));
    }
}

// The count, span, unreadable and progress labels are created empty and only stored in the
// members. Their texts come from refreshValues, which therefore has to run after this card is
// built.
QFrame* AiResearchTab::dataCard(const QJsonObject& st)
{
    QVBoxLayout* body = nullptr;
    QFrame* card = makeCard(QStringLiteral("数据与进度"), &body);
    const Theme& t = currentTheme();
    m_countsLabel = plainLabel(QString(), true);
    body->addWidget(m_countsLabel);
    m_spanLabel = plainLabel(QString(), true);
    m_spanLabel->setStyleSheet(QStringLiteral("color:%1;").arg(t.textMuted.name()));
    body->addWidget(m_spanLabel);
    m_unreadableLabel = plainLabel(QString(), true);
    m_unreadableLabel->setStyleSheet(QStringLiteral("color:#c60"));
    body->addWidget(m_unreadableLabel);
    body->addWidget(plainLabel(
        QStringLiteral("样本需要等比赛打完才能结算盈亏，赛果满 100 场以上才会开始研究，越多越可靠（建议几千场以上）。"), false));

    auto* row = new QHBoxLayout;
    auto* mine = new QPushButton(QStringLiteral("立即研究"));
    auto* stop = new QPushButton(QStringLiteral("停止研究"));
    // This state is fixed when the card is built; refreshValues does not touch the button. A start
    // or end of mining needs a full build to enable or disable it.
    stop->setEnabled(st.value(QLatin1StringView("mining")).toBool());
    auto* custom = new QPushButton(QStringLiteral("自选研究…"));
    // The stored choice is selected before the signal is connected further down. In the other
    // order, building the page could itself send a cfg command.
    QComboBox* range = choiceCombo(kRangeChoices, intOf(st.value(QLatin1StringView("range"))));
    m_progressLabel = plainLabel(QString(), false);
    m_progressLabel->setStyleSheet(QStringLiteral("color:%1;").arg(t.textSecondary.name()));
    row->addWidget(mine);
    row->addWidget(stop);
    row->addWidget(custom);
    row->addWidget(plainLabel(QStringLiteral("研究范围"), false));
    row->addWidget(range);
    row->addWidget(m_progressLabel, 1);
    body->addLayout(row);

    connect(mine, &QPushButton::clicked, this, [this] { roundTrip({{QStringLiteral("cmd"), QStringLiteral("mine")}}); });
    connect(stop, &QPushButton::clicked, this, [this] { roundTrip({{QStringLiteral("cmd"), QStringLiteral("stop")}}); });
    connect(custom, &QPushButton::clicked, this, [this] { openCustomResearch(); });
    // The choice is read while the argument is being built, before roundTrip redraws the page and
    // may replace this combo. Nothing may use `range` after that call.
    connect(range, &QComboBox::currentIndexChanged, this, [this, range] {
        roundTrip({{QStringLiteral("cmd"), QStringLiteral("cfg")}, {QStringLiteral("range"), range->currentData().toInt()}});
    });
    return card;
}

// Needs a living engine: when the status lists no "allBooks", the names are read straight from
// m_researcher. Every control gets its stored value first and its connection last, so building the
// card sends no command.
QFrame* AiResearchTab::settingsCard(const QJsonObject& st)
{
    QVBoxLayout* body = nullptr;
    QFrame* card = makeCard(QStringLiteral("设置"), &body);
    const qint64 cpu = intOf(st.value(QLatin1StringView("cpu")));

    auto* cpuRow = new QHBoxLayout;
    cpuRow->addWidget(plainLabel(QStringLiteral("研究时最多占用算力"), false));
    m_cpuSlider = new QSlider(Qt::Horizontal);
    // The range has to come before the value, as a slider clamps to whatever range it has at that
    // moment.
    m_cpuSlider->setRange(5, 90);
    m_cpuSlider->setValue(int(cpu));
    m_cpuSlider->setFixedWidth(220);
    m_cpuLabel = plainLabel(cpuLong(cpu, intOf(st.value(QLatin1StringView("cores")))), false);
    cpuRow->addWidget(m_cpuSlider);
    cpuRow->addWidget(m_cpuLabel);
    cpuRow->addStretch();
    body->addLayout(cpuRow);

    auto* keepRow = new QHBoxLayout;
    keepRow->addWidget(plainLabel(QStringLiteral("数据保留时间"), false));
    QComboBox* keep = choiceCombo(kKeepChoices, intOf(st.value(QLatin1StringView("keep"))));
    keepRow->addWidget(keep);
    auto* autoBox = new QCheckBox(QStringLiteral("每 6 小时自动研究一次"));
    autoBox->setChecked(st.value(QLatin1StringView("auto")).toBool());
    keepRow->addWidget(autoBox);
    keepRow->addStretch();
    body->addLayout(keepRow);

    body->addWidget(plainLabel(QStringLiteral("采集哪几家公司的盘口（选得越多，数据越多、占用也越大）"), false));
    auto* flow = new FlowLayout(nullptr, 12, 4);
    QStringList names;
    for (const QJsonValue& v : st.value(QLatin1StringView("allBooks")).toArray())
        names << v.toString();
    // The status may not carry the full list of names yet, so the engine's own list stands in.
    // Without it the section would have no boxes to tick.
    if (names.isEmpty())
        names = m_researcher->books();
    QStringList chosen;
    for (const QJsonValue& v : st.value(QLatin1StringView("books")).toArray())
        chosen << v.toString();
    // One list shared by all the toggle handlers, because each has to read the state of every box
    // and not just its own. The handlers outlive this method, so the list is held by shared
    // pointer and goes when the last connection does.
    auto boxes = std::make_shared<QList<QCheckBox*>>();
    for (const QString& name : std::as_const(names)) {
        auto* box = new QCheckBox(name);
        // An empty "books" list means no choice has been stored, and it is shown as all boxes
        // ticked. Drawing it as none ticked would say the opposite.
        box->setChecked(chosen.isEmpty() || chosen.contains(name));
        flow->addWidget(box);
        boxes->append(box);
    }
    body->addLayout(flow);

    // The handlers capture these local copies and not the members, since a later build points the
    // members at new widgets while these connections belong to the old ones.
    QSlider* slider = m_cpuSlider;
    QLabel* label = m_cpuLabel;
    // Dragging only rewrites the label; the engine hears of it on release. A command for each step
    // would redraw the page and take the slider out of the user's hand.
    connect(slider, &QSlider::valueChanged, this, [this, label](int value) {
        if (m_researcher)
            label->setText(cpuLong(value, intOf(m_researcher->status().value(QLatin1StringView("cores")))));
    });
    connect(slider, &QSlider::sliderReleased, this, [this, slider] {
        roundTrip({{QStringLiteral("cmd"), QStringLiteral("cfg")}, {QStringLiteral("cpu"), slider->value()}});
    });
    connect(keep, &QComboBox::currentIndexChanged, this, [this, keep] {
        roundTrip({{QStringLiteral("cmd"), QStringLiteral("cfg")}, {QStringLiteral("keep"), keep->currentData().toInt()}});
    });
    connect(autoBox, &QCheckBox::toggled, this, [this](bool on) {
        roundTrip({{QStringLiteral("cmd"), QStringLiteral("cfg")}, {QStringLiteral("auto"), on}});
    });
    // Connected in a second pass, after all boxes are in the list and have their ticks. Each
    // change sends the complete selection, not the difference: with A, B and C ticked, unticking B
    // sends [A, C].
    for (QCheckBox* box : std::as_const(*boxes))
        connect(box, &QCheckBox::toggled, this, [this, boxes] {
            QJsonArray picked;
            for (const QCheckBox* b : std::as_const(*boxes))
                if (b->isChecked())
                    picked.append(b->text());
            // None ticked: the engine keeps its list (it refuses an empty one).
            if (!picked.isEmpty())
                roundTrip({{QStringLiteral("cmd"), QStringLiteral("cfg")}, {QStringLiteral("books"), picked}});
        });
    return card;
}

QFrame* AiResearchTab::resultsCard(const QJsonObject& st)
{
    QVBoxLayout* body = nullptr;
    QFrame* card = makeCard(QStringLiteral("研究结果"), &body);
    body->addWidget(plainLabel(QStringLiteral("每条策略都分两段验证：前 60% 的比赛用来找规律，后 40% 的比赛完全没参与寻找，只用来复核。"
                                              "结果会一直保留，不满意可以逐条删除。"),
                               false));
    const QJsonArray rules = st.value(QLatin1StringView("rules")).toArray();
    if (rules.isEmpty()) {
        // When the engine gives a reason for the empty list, it is shown instead of the general
        // hint. The early return also leaves out the clear button, which would have nothing to act
        // on.
        const QString why = st.value(QLatin1StringView("meta")).toObject().value(QLatin1StringView("why")).toString();
        body->addWidget(plainLabel(why.isEmpty() ? QStringLiteral("还没有研究结果。数据越多越可靠（建议几千场以上）。") : why, false));
        return card;
    }
    int number = 0;
    // The number is just the place in the current list, starting at 1, and shifts when an earlier
    // rule is deleted. Commands therefore name a rule by its id and not by this number.
    for (const QJsonValue& v : rules)
        body->addWidget(ruleCard(research::Rule::fromJson(v.toObject()), ++number));
    auto* clear = new QPushButton(QStringLiteral("清空结果"));
    body->addWidget(clear, 0, Qt::AlignLeft);
    connect(clear, &QPushButton::clicked, this, [this] {
        ask(QStringLiteral("清空"), QStringLiteral("清空全部研究结果？（已采集的数据不会删除）"),
            [this] { roundTrip({{QStringLiteral("cmd"), QStringLiteral("clearRules")}}); });
    });
    return card;
}

// `rule` may be a temporary, as it is in resultsCard, so nothing that runs later may hold a
// reference to it. The card shows the rule's figures for the search matches and the check matches
// on separate lines, so that the two can be compared.
QGroupBox* AiResearchTab::ruleCard(const research::Rule& rule, int number)
{
    const bool loss = rule.g == QLatin1StringView("loss");
    auto* box = new QGroupBox;
    auto* layout = new QVBoxLayout(box);

    // The rule's description is inserted in the last arg call, so a percent sign in it is not
    // searched for further place markers.
    auto* head = new QHBoxLayout;
    head->addWidget(plainLabel(QStringLiteral("%1#%2 %3%4")
                                   .arg(rule.pk ? QStringLiteral("〔自选指标〕 ") : QString())
                                   .arg(number)
                                   .arg(research::describeRule(rule.seg), loss ? QStringLiteral("（高输率）") : QString()),
                               false),
                    1);
    // Only the caption depends on the kind of rule. Both kinds send the same "make" command with
    // the id, and the engine has to tell them apart from the rule itself.
    auto* make = new QPushButton(loss ? QStringLiteral("生成方案(反投)") : QStringLiteral("生成方案"));
    auto* remove = new QPushButton(QStringLiteral("删除这条"));
    head->addWidget(make);
    head->addWidget(remove);
    layout->addLayout(head);

    QStringList ranges;
    for (const research::RuleCondition& c : rule.conds)
        ranges << rangeText(c);
    layout->addWidget(plainLabel(QStringLiteral("条件：%1").arg(ranges.join(QStringLiteral("；"))), false));
    layout->addWidget(plainLabel(QStringLiteral("找规律的比赛：%1 场，平均 %2，胜率 %3")
                                     .arg(rule.tr.n)
                                     .arg(percentOf(rule.tr.roi), percentOf(rule.tr.win)),
                                 false));
    // The check matches' roi divided by its se: 0.06 with 0.02 gives z=3.0, and a negative roi
    // gives a negative z. When se is 0 or below there is nothing to divide by, and z is shown as
    // 0.0.
    const double z = rule.va.se > 0 ? rule.va.roi / rule.va.se : 0;
    layout->addWidget(plainLabel(QStringLiteral("没参与寻找的复核比赛：%1 场，平均 %2，胜率 %3（z=%4）")
                                     .arg(rule.va.n)
                                     .arg(percentOf(rule.va.roi), percentOf(rule.va.win), QString::number(z, 'f', 1)),
                                 false));

    // Copied because the buttons are clicked long after the `rule` reference has ended.
    const QString id = rule.id;
    connect(make, &QPushButton::clicked, this, [this, id] {
        roundTrip({{QStringLiteral("cmd"), QStringLiteral("make")}, {QStringLiteral("id"), id}});
    });
    connect(remove, &QPushButton::clicked, this, [this, id] {
        ask(QStringLiteral("删除"), QStringLiteral("删除这条研究结果？"),
            [this, id] { roundTrip({{QStringLiteral("cmd"), QStringLiteral("delRule")}, {QStringLiteral("id"), id}}); });
    });
    return box;
}

} // namespace lumo
