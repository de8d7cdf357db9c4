// The research page's questions and dialogs. All are opened, not executed:
// the window's event loop never nests, and an answer that comes after the
// engine has gone reaches nothing.

#include "ui/sim/airesearchtab.h"

#include "research/researcher.h"
#include "sim/metriccatalogue.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QScrollArea>
#include <QVBoxLayout>

namespace lumo {

namespace {

// These property names tie the code that builds the boxes to the code that reads them back.
// addChipRow sets the first three and checkedChipValues looks for them; the last carries the
// indicator key in openCustomResearch. A renamed property must change on both sides, or the read
// finds nothing without any error.
const char* const kChipsProperty = "chips";
const char* const kTitleProperty = "title";
const char* const kValueProperty = "val";
const char* const kKeyProperty = "key";
// The limit is also written out as 6 in the dialog's hint and in the notice, so a new value has to
// be changed in all three places.
constexpr int kMaxPicked = 6;

const QString kWinGoal = QStringLiteral("高胜率（买它长期赚）");
const QString kLossGoal = QStringLiteral("高输率（买它长期亏，可反投）");

} // namespace

// The label and boxes are made direct children of the row widget, because checkedChipValues looks
// no deeper than that. All boxes start ticked, so an untouched row yields every one of its values.
void addChipRow(QBoxLayout* layout, const QString& title, const QList<std::pair<QString, QString>>& choices)
{
    auto* row = new QWidget;
    row->setProperty(kChipsProperty, true);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(title, row);
    label->setTextFormat(Qt::PlainText);
    label->setProperty(kTitleProperty, true);
    h->addWidget(label);
    for (const auto& [text, value] : choices) {
        auto* box = new QCheckBox(text, row);
        box->setProperty(kValueProperty, value);
        box->setChecked(true);
        h->addWidget(box);
    }
    h->addStretch();
    layout->addWidget(row);
}

// Finds a row by its exact visible title, so the caller must pass the same text it gave to
// addChipRow. An unknown title and a row with nothing ticked both give an empty array. Should two
// rows share a title, their values are joined.
QJsonArray checkedChipValues(const QWidget* dialog, const QString& title)
{
    QJsonArray values;
    for (const QWidget* row : dialog->findChildren<QWidget*>()) {
        if (!row->property(kChipsProperty).toBool())
            continue;
        // A row is accepted only if a label marked as its title matches. The check on the mark
        // keeps another label with the same text from being taken for the title.
        const auto labels = row->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
        const bool titled = std::any_of(labels.cbegin(), labels.cend(), [&](const QLabel* l) {
            return l->property(kTitleProperty).toBool() && l->text() == title;
        });
        if (!titled)
            continue;
        for (const QCheckBox* box : row->findChildren<QCheckBox*>(Qt::FindDirectChildrenOnly))
            if (box->isChecked() && box->property(kValueProperty).isValid())
                values.append(box->property(kValueProperty).toString());
    }
    return values;
}

// Returns at once, and the answer arrives later through `finished`. That is why the callback is
// moved into the handler and the engine is tested at answer time, not here: a logout may come
// while the question is open.
void AiResearchTab::ask(const QString& title, const QString& text, std::function<void()> onYes)
{
    auto* box = new QMessageBox(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, this);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // With `this` as the context, the connection ends with the page, so a late answer cannot reach
    // a deleted tab.
    connect(box, &QMessageBox::finished, this, [this, onYes = std::move(onYes)](int answer) {
        if (answer == QMessageBox::Yes && m_researcher)
            onYes();
    });
    box->open();
}

void AiResearchTab::chooseFolder(const QString& caption, std::function<void(const QString&)> onChosen)
{
    auto* chooser = new QFileDialog(this, caption, QString());
    chooser->setFileMode(QFileDialog::Directory);
    chooser->setOption(QFileDialog::ShowDirsOnly);
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    // Emitted only when a folder is accepted, so cancelling runs nothing and needs no branch of
    // its own.
    connect(chooser, &QFileDialog::fileSelected, this, [this, onChosen = std::move(onChosen)](const QString& dir) {
        if (!dir.isEmpty() && m_researcher)
            onChosen(dir);
    });
    chooser->open();
}

// The enable command is sent only from the Yes branch of this question. The empty entry in the
// list becomes a blank line that sets the final question apart.
void AiResearchTab::askConsent()
{
    const QStringList lines {
        QStringLiteral("它只在你这台电脑上工作："),
        QStringLiteral("· 用你允许的少量算力（可以调），研究时电脑不会明显变卡；"),
        QStringLiteral("· 采集的盘口样本、比赛比分、研究结果全部用你账号的密钥加密存在本机，不上传服务器；换账号登录读不到；"),
        QStringLiteral("· 可以随时关闭、清空、删除，删除后不可恢复。"),
        QString(),
        QStringLiteral("确认开启？"),
    };
    ask(QStringLiteral("开启「本地智能研究员」前，请先看清楚"), lines.join(QLatin1Char('\n')),
        [this] { roundTrip({{QStringLiteral("cmd"), QStringLiteral("enable")}}); });
}

// Builds the form, and composes the command only when the user accepts. The engine is needed
// twice: here for the list of books, and again in the handler, since it may have gone while the
// dialog was open.
void AiResearchTab::openCustomResearch()
{
    if (!m_researcher)
        return;
    auto* dialog = new QDialog(this);
    dialog->setWindowTitle(QStringLiteral("自选研究"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(new QLabel(QStringLiteral("只在这些指标里找规律（最多勾 6 个；不勾 = 全部指标）"), dialog));

    // Every indicator of the catalogue, in catalogue order: a long column, so it scrolls.
    auto* scroll = new QScrollArea(dialog);
    scroll->setWidgetResizable(true);
    scroll->setMinimumHeight(240);
    auto* list = new QWidget(scroll);
    auto* listLayout = new QVBoxLayout(list);
    QList<QCheckBox*> indicatorBoxes;
    for (const plan::MetricInfo& m : plan::metricCatalogue()) {
        auto* box = new QCheckBox(plan::metricLabel(m.key), list);
        // The box text is a label for display, so the catalogue key travels as a property and is
        // what the command carries.
        box->setProperty(kKeyProperty, m.key);
        listLayout->addWidget(box);
        indicatorBoxes << box;
    }
    scroll->setWidget(list);
    layout->addWidget(scroll, 1);

    auto* goalRow = new QWidget(dialog);
    auto* goalLayout = new QHBoxLayout(goalRow);
    goalLayout->setContentsMargins(0, 0, 0, 0);
    auto* win = new QCheckBox(kWinGoal, goalRow);
    win->setChecked(true);
    auto* loss = new QCheckBox(kLossGoal, goalRow);
    goalLayout->addWidget(win);
    goalLayout->addWidget(loss);
    goalLayout->addStretch();
    layout->addWidget(goalRow);

    addChipRow(layout, QStringLiteral("模式"), {{QStringLiteral("赛前"), QStringLiteral("pre")}, {QStringLiteral("滚球"), QStringLiteral("live")}});
    addChipRow(layout, QStringLiteral("盘型"),
               {{QStringLiteral("让球"), QStringLiteral("ah")},
                {QStringLiteral("大小"), QStringLiteral("ou")},
                {QStringLiteral("半场让球"), QStringLiteral("ah_ht")},
                {QStringLiteral("半场大小"), QStringLiteral("ou_ht")}});
    // A book has no separate code: its name serves as both the visible text and the value sent.
    QList<std::pair<QString, QString>> books;
    for (const QString& b : m_researcher->books())
        books.append({b, b});
    addChipRow(layout, QStringLiteral("公司"), books);

    auto* jc = new QCheckBox(QStringLiteral("只研究足彩场次（和「足彩方案」对照）"), dialog);
    layout->addWidget(jc);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);

    // The raw pointers captured here stay good because the boxes are children of the dialog, and
    // deletion on close is deferred until control is back in the event loop. By this time the
    // dialog is closing, so a refused choice only emits `notice` and sends nothing; the user opens
    // the dialog again.
    connect(dialog, &QDialog::accepted, this, [this, dialog, indicatorBoxes, win, loss, jc] {
        if (!m_researcher)
            return;
        QJsonArray only;
        for (const QCheckBox* box : indicatorBoxes)
            if (box->isChecked())
                only.append(box->property(kKeyProperty).toString());
        // Six ticks pass and seven are refused. No ticks at all also pass, as an empty "only"
        // list, which the hint at the top of the dialog offers as all indicators.
        if (only.size() > kMaxPicked) {
            Q_EMIT notice(QStringLiteral("一次最多勾选 6 个指标"));
            return;
        }
        QJsonArray goals;
        if (win->isChecked())
            goals.append(QStringLiteral("win"));
        if (loss->isChecked())
            goals.append(QStringLiteral("loss"));
        if (goals.isEmpty()) {
            Q_EMIT notice(QStringLiteral("请至少选一个研究目标（高胜率 / 高输率）"));
            return;
        }
        // The three row titles must match those passed to addChipRow above, character for
        // character. A mistyped one would send an empty array, just like a row with nothing
        // ticked.
        QJsonObject cmd {
            {QStringLiteral("cmd"), QStringLiteral("mineCustom")},
            {QStringLiteral("only"), only},
            {QStringLiteral("goals"), goals},
            {QStringLiteral("modes"), checkedChipValues(dialog, QStringLiteral("模式"))},
            {QStringLiteral("mks"), checkedChipValues(dialog, QStringLiteral("盘型"))},
            {QStringLiteral("books"), checkedChipValues(dialog, QStringLiteral("公司"))},
        };
        // The key is added only when ticked, so its absence means no restriction to those matches.
        if (jc->isChecked())
            cmd.insert(QStringLiteral("jcOnly"), true);
        roundTrip(cmd);
    });
    dialog->open();
}

} // namespace lumo
