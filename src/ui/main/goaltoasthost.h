#pragma once

#include <QObject>
#include <QSet>

class QWidget;

namespace lumo {

class MarketStore;
struct GoalEvent;

// Turns the store's goal events into the goal sound and, a moment later, a
// small card at the bottom right of the host widget that goes away by itself
// or when clicked. GUI thread only.
class GoalToastHost : public QObject
{
    Q_OBJECT

public:
    // `host` must have no layout or a vertical box layout; it is also the
    // QObject parent.
    GoalToastHost(QWidget* host, MarketStore* store);
    ~GoalToastHost() override;

    void onGoal(const GoalEvent& goal);

    // Test seam: the delay from the goal to its card (1500 ms) and the card's
    // time on screen (9000 ms).
    void setDelays(int showMs, int lifeMs);

private:
    QWidget* makeCard(const GoalEvent& goal);
    void showCard(const GoalEvent& goal);
    void dismiss(QWidget* card);

    QWidget* hostWidget;
    MarketStore* store;
    QSet<QWidget*> liveCards;
    int showDelayMs = 1500;
    int lifeMs = 9000;
};

} // namespace lumo
