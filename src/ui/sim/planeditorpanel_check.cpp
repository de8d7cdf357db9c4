// The plan check at the top of the editor: a trial run of the bound plan
// 900 ms after the last edit, its findings, and unticking conditions that
// cannot apply.

#include "market/clock.h"
#include "sim/simengine.h"
#include "ui/sim/plancheck.h"
#include "ui/sim/planeditorpanel.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace lumo {

namespace {

// Marks the failed state: showCheck uses it for the title and for notes of kind Error.
const QString errorColour = QStringLiteral("#C62828");
// The title while there is nothing to report: at build time, and again when runCheck finds no
// bound plan or no engine.
const QString plainTitle = QStringLiteral("方案体检");

QLabel* noteLabel(const QString& text)
{
    // Team names inside come from the feed.
    auto* label = new QLabel(text);
    // QLabel's default format guesses, and would render a text that looks like markup as rich
    // text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

} // namespace

// Creates checkTitle and checkArea, which runCheck, showCheck and clearCheckArea use without a
// null check, so it has to run before them. The box is returned without a parent; the caller
// places it.
QWidget* PlanEditorPanel::buildCheckSection()
{
    auto* box = new QGroupBox;
    auto* v = new QVBoxLayout(box);
    auto* head = new QHBoxLayout;
    checkTitle = new QLabel(plainTitle);
    checkTitle->setObjectName(QStringLiteral("checkTitle"));
    checkTitle->setTextFormat(Qt::PlainText);
    QFont f = checkTitle->font();
    f.setWeight(QFont::Bold);
    checkTitle->setFont(f);
    head->addWidget(checkTitle);
    head->addStretch();
    auto* again = new QPushButton(QStringLiteral("重新测试"));
    again->setObjectName(QStringLiteral("checkAgain"));
    // A click starts the check at once. The guard keeps the notes on screen when there is nothing
    // to test, since runCheck would clear them.
    connect(again, &QPushButton::clicked, this, [this] {
        if (plan() && engine)
            runCheck();
    });
    head->addWidget(again);
    v->addLayout(head);
    auto* hint = new QLabel(QStringLiteral(
        "每次修改后自动用当前真实行情试跑一遍（不会出单），看看设置的条件能不能取到数据、能不能同时满足。"));
    hint->setWordWrap(true);
    v->addWidget(hint);
    checkArea = new QWidget;
    checkArea->setObjectName(QStringLiteral("checkArea"));
    auto* area = new QVBoxLayout(checkArea);
    area->setContentsMargins(0, 0, 0, 0);
    v->addWidget(checkArea);
    return box;
}

void PlanEditorPanel::clearCheckArea()
{
    QLayout* layout = checkArea->layout();
    while (QLayoutItem* item = layout->takeAt(0)) {
        // Deferred: the button that asked for this may be among them.
        if (QWidget* w = item->widget()) {
            // A widget waiting for deleteLater still exists and would show beside the new notes
            // until the event loop gets to it, so it is hidden now.
            w->hide();
            w->deleteLater();
        }
        // takeAt hands the item over to the caller, and deleting the item does not delete its
        // widget.
        delete item;
    }
}

// Requests made during a trial collapse into one rerun. Example: request 1 starts with serial 1;
// requests 2 and 3 arrive meanwhile, raise the serial to 3 and set m_trialAgain; when trial 1 ends
// its result is dropped and one new trial starts with serial 4.
void PlanEditorPanel::runCheck()
{
    const plan::Plan* p = plan();
    if (!p || !engine) {
        clearCheckArea();
        checkTitle->setText(plainTitle);
        checkTitle->setStyleSheet(QString());
        return;
    }
    // The scan runs on the pool; one at a time, and only the newest
    // request's result is shown.
    const quint64 serial = ++m_checkSerial;
    if (m_trialRunning) {
        m_trialAgain = true;
        return;
    }
    m_trialRunning = true;
    // The panel may be destroyed before the trial ends; the callback then finds a null pointer and
    // touches nothing.
    const QPointer<PlanEditorPanel> self(this);
    // A copy, so that the notes are worded for the plan as it was tested, even if the bound plan
    // is edited or moved meanwhile.
    const plan::Plan checked = *p;
    engine->trialRunInBackground(checked, nowMs(), [self, serial, checked](sim::TrialResult result) {
        if (!self)
            return;
        // Cleared before the rerun below, or runCheck would take the finished trial for a running
        // one and start nothing.
        self->m_trialRunning = false;
        if (std::exchange(self->m_trialAgain, false)) {
            self->runCheck();
            return;
        }
        // The plan may have been unbound or removed during the trial; its result is then not
        // shown.
        if (serial == self->m_checkSerial && self->plan())
            self->showCheck(checked, result);
    });
}

void PlanEditorPanel::showCheck(const plan::Plan& checked, const sim::TrialResult& result)
{
    m_lastTrial = result;
    clearCheckArea();
    const bool failed = !result.errors.isEmpty();
    checkTitle->setText(checkTitleText(result));
    checkTitle->setStyleSheet(QStringLiteral("color:%1;").arg(failed ? errorColour : QStringLiteral("inherit")));
    for (const CheckNote& note : checkNotes(checked, result)) {
        switch (note.kind) {
        case CheckNote::Kind::Error:
            addCheckNote(note.text, errorColour, 13);
            break;
        // The one note with a button. The button does not remember which conditions the note
        // named: untickUnavailable works them out afresh from the plan bound at the time of the
        // click.
        case CheckNote::Kind::Unavailable: {
            auto* line = new QWidget;
            auto* h = new QHBoxLayout(line);
            h->setContentsMargins(0, 0, 0, 0);
            QLabel* label = noteLabel(note.text);
            label->setStyleSheet(QStringLiteral("color:#C62828;"));
            h->addWidget(label, 1);
            auto* drop = new QPushButton(QStringLiteral("取消这些条件"));
            drop->setObjectName(QStringLiteral("dropUnavailable"));
            connect(drop, &QPushButton::clicked, this, [this] {
                if (!plan())
                    return;
                untickUnavailable();
                commitEdit();
            });
            h->addWidget(drop);
            checkArea->layout()->addWidget(line);
            break;
        }
        case CheckNote::Kind::Warning:
            addCheckNote(note.text, QStringLiteral("#8A6D1A"), 12);
            break;
        // An empty colour makes addCheckNote skip the style sheet, so the size 0 is not used.
        case CheckNote::Kind::Trial:
            addCheckNote(note.text, QString(), 0);
            break;
        case CheckNote::Kind::Counters:
            addCheckNote(note.text, QStringLiteral("gray"), 11);
            break;
        }
    }
}

void PlanEditorPanel::addCheckNote(const QString& text, const QString& colour, int pixelSize)
{
    QLabel* label = noteLabel(text);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (!colour.isEmpty())
        label->setStyleSheet(QStringLiteral("color:%1;font-size:%2px;").arg(colour).arg(pixelSize));
    checkArea->layout()->addWidget(label);
}

// Switches off the ticked conditions that conflict with the plan's current market and mode. Their
// bounds and picks stay, so ticking one again brings them back. Nothing is saved here; the caller
// commits afterwards.
void PlanEditorPanel::untickUnavailable()
{
    plan::Plan* p = plan();
    if (!p)
        return;
    QStringList keys;
    QStringList labels;
    for (auto it = p->cond.begin(); it != p->cond.end(); ++it) {
        if (it.value().on && !plan::metricConflict(it.key(), p->market, p->mode).isEmpty()) {
            it.value().on = false;
            keys << it.key();
            labels << plan::metricLabel(it.key());
        }
    }
    if (keys.isEmpty())
        return;
    // The plan was written directly, so the controls must be brought in line. loadRow blocks the
    // tick box's signals, so this does not come back as edits through onTicked.
    for (const auto& row : rows) {
        if (keys.contains(row->info.key))
            loadRow(*row, false);
    }
    checkTitle->setText(QStringLiteral("方案体检（当前设置下取不到数据，已取消勾选：%1）").arg(labels.join(QStringLiteral("、"))));
}

} // namespace lumo
