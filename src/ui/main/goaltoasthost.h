#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

class QWidget;

namespace lumo {

class MarketStore;
struct GoalEvent;

// Turns the store's goal events into the goal sound and, a moment later, a
// small card at the bottom right of the host widget that goes away by itself
// or when clicked. The stack is bounded: at most maxCards cards, and never so
// many that the keeper (the widget that gives up its height to them, the
// grid) falls below its kept height; a newer goal retires the oldest card
// early. GUI thread only.
class GoalToastHost : public QObject
{
    Q_OBJECT

public:
    // `host` must have no layout or a vertical box layout; it is also the
    // QObject parent.
    GoalToastHost(QWidget* host, MarketStore* store);
    ~GoalToastHost() override;

    static constexpr int maxCards = 4;

    void onGoal(const GoalEvent& goal);

    // The widget in the host's layout whose height the cards take, and the
    // height it keeps whatever the cards; also followed when it is resized.
    void setKeeper(QWidget* keeper, int keptHeight);

    // Test seam: the delay from the goal to its card (1500 ms) and the card's
    // time on screen (9000 ms).
    void setDelays(int showMs, int lifeMs);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* makeCard(const GoalEvent& goal);
    void showCard(const GoalEvent& goal);
    void dismiss(QWidget* card);
    // Retires the oldest cards until the stack fits its bounds.
    void fitCards();

    QWidget* hostWidget;
    MarketStore* store;
    // Oldest first.
    QList<QWidget*> liveCards;
    QPointer<QWidget> keeper;
    int keptHeight = 0;
    bool fitPending = false;
    int showDelayMs = 1500;
    int lifeMs = 9000;
};

} // namespace lumo
