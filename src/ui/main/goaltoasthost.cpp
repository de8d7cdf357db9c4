#include "ui/main/goaltoasthost.h"

#include "market/marketrecords.h"
#include "market/marketstore.h"
#include "ui/common/theme.h"
#include "ui/main/alertsound.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace lumo {

namespace {

// A card that runs its callback when a click ends inside it; a press that
// wanders off before the release does not count.
class Clicky : public QWidget
{
public:
    std::function<void()> onClick;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (rect().contains(event->position().toPoint()) && onClick)
            onClick();
        QWidget::mouseReleaseEvent(event);
    }
};

QString name(const QColor& c)
{
    return c.name(QColor::HexRgb);
}

// Feed texts (league, teams, scorer) are never markup.
QLabel* plainLabel(const QString& text)
{
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

QLabel* teamLabel(const QString& text, bool scored, const Theme& t)
{
    QLabel* label = plainLabel(text);
    label->setStyleSheet(QStringLiteral("color:%1;font-size:14px;font-weight:%2;background:transparent;")
                             .arg(name(scored ? t.red : t.text), scored ? QStringLiteral("bold") : QStringLiteral("normal")));
    return label;
}

} // namespace

GoalToastHost::GoalToastHost(QWidget* host, MarketStore* store)
    : QObject(host)
    , hostWidget(host)
    , store(store)
{
}

GoalToastHost::~GoalToastHost() = default;

void GoalToastHost::setKeeper(QWidget* widget, int height)
{
    if (keeper)
        keeper->removeEventFilter(this);
    keeper = widget;
    keptHeight = height;
    if (keeper)
        keeper->installEventFilter(this);
}

bool GoalToastHost::eventFilter(QObject* watched, QEvent* event)
{
    // A smaller window: retire cards after the layout pass that shrank the
    // keeper, not inside it.
    if (watched == keeper && event->type() == QEvent::Resize && !liveCards.isEmpty() && !fitPending
        && keeper->height() < keptHeight) {
        fitPending = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                fitPending = false;
                fitCards();
            },
            Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

void GoalToastHost::setDelays(int showMs, int life)
{
    showDelayMs = showMs;
    lifeMs = life;
}

void GoalToastHost::onGoal(const GoalEvent& goal)
{
    if (!store || !store->wantsGoalAlert(goal.match))
        return;
    if (store->alertSound)
        playAlertSound(store->soundId);
    if (!store->alertCard)
        return;
    QTimer::singleShot(showDelayMs, this, [this, goal] { showCard(goal); });
}

void GoalToastHost::showCard(const GoalEvent& goal)
{
    if (!hostWidget)
        return;
    auto* box = qobject_cast<QVBoxLayout*>(hostWidget->layout());
    if (!box) {
        if (hostWidget->layout())
            return; // another kind of layout: no place to stack cards
        box = new QVBoxLayout(hostWidget);
        box->addStretch(1);
        box->setAlignment(Qt::AlignRight | Qt::AlignBottom);
        box->setContentsMargins(0, 0, 14, 14);
    }
    QWidget* card = makeCard(goal);
    liveCards.append(card);
    box->addWidget(card, 0, Qt::AlignRight);
    card->show();
    card->raise();
    fitCards();

    // The guarded pointer tells a card deleted by a click from a later card
    // that happens to get the same address.
    QTimer::singleShot(lifeMs, this, [this, guard = QPointer<QWidget>(card)] {
        if (guard)
            dismiss(guard.data());
    });
}

void GoalToastHost::dismiss(QWidget* card)
{
    if (liveCards.removeOne(card)) {
        // Hidden at once, so the layout gives its room back before the
        // deferred delete.
        card->hide();
        card->deleteLater();
    }
}

void GoalToastHost::fitCards()
{
    while (liveCards.size() > maxCards)
        dismiss(liveCards.first());
    QLayout* layout = hostWidget ? hostWidget->layout() : nullptr;
    if (!keeper || !layout)
        return;
    // The layout is run now, so the keeper's height is that of this stack.
    layout->activate();
    while (!liveCards.isEmpty() && keeper->height() < keptHeight) {
        dismiss(liveCards.first());
        layout->activate();
    }
}

QWidget* GoalToastHost::makeCard(const GoalEvent& goal)
{
    const Theme& t = currentTheme();
    auto* card = new Clicky;
    card->setAttribute(Qt::WA_StyledBackground);
    card->setObjectName(QStringLiteral("goalCard"));
    card->setFixedWidth(310);
    // Always its full height: the stack's bound makes room, never a squeeze.
    card->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Scoped to the card: its labels and rows draw no border of their own.
    card->setStyleSheet(QStringLiteral("#goalCard{background:%1;border:1px solid %2;border-radius:10px;}")
                            .arg(name(t.base), name(t.border)));

    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(10, 5, 10, 8);
    layout->setSpacing(3);

    QLabel* header = plainLabel(QStringLiteral("⚽ 进球    ") + goal.title);
    header->setStyleSheet(
        QStringLiteral("background:%1;color:white;border-radius:6px;padding:2px 6px;font-weight:bold;").arg(name(t.cardTitleBg)));
    layout->addWidget(header);

    auto* scoreRow = new QWidget;
    auto* scoreLayout = new QHBoxLayout(scoreRow);
    scoreLayout->setContentsMargins(0, 0, 0, 0);
    const bool homeScored = goal.side == 0;
    QLabel* score = plainLabel(QStringLiteral("%1 - %2").arg(goal.homeGoals).arg(goal.awayGoals));
    score->setStyleSheet(QStringLiteral("color:%1;font-size:18px;font-weight:bold;background:transparent;").arg(name(t.red)));
    scoreLayout->addWidget(teamLabel(goal.home, homeScored, t), 1);
    scoreLayout->addWidget(score, 0);
    scoreLayout->addWidget(teamLabel(goal.away, !homeScored, t), 1);
    layout->addWidget(scoreRow);

    QString scorer = store ? store->goalScorer(goal) : QString();
    if (scorer.isEmpty())
        scorer = homeScored ? goal.home : goal.away;
    QLabel* footer = plainLabel(QString::number(goal.minute) + QStringLiteral("'  ") + scorer);
    footer->setAlignment(Qt::AlignCenter);
    footer->setStyleSheet(QStringLiteral("color:%1;background:transparent;").arg(name(t.textSecondary)));
    layout->addWidget(footer);

    card->onClick = [this, card] { dismiss(card); };
    return card;
}

} // namespace lumo
