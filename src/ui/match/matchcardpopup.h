#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>

namespace lumo {

class MarketStore;
class MatchCard;

// One screen as the card's placement sees it.
struct ScreenArea
{
    QRect geometry;  // the whole screen
    QRect available; // without task bars and docks
};

// Top-left corner of the card beside an anchor (global coordinates): right
// of it when 386 px remain on that side, else left of it, inside the
// available area of the screen holding the anchor's centre (screens[0], the
// primary one, when none does; 4000 x 3000 at the origin without screens).
QPoint cardPosition(const QRect& anchor, const QList<ScreenArea>& screens);

// The frameless window that floats one live match card beside the hovered
// grid cell. It never takes focus or mouse input. Give it the main window as
// parent: it stays a window of its own, and the parent becomes its transient
// parent, which Wayland needs to place it at all.
class MatchCardPopup : public QWidget
{
    Q_OBJECT
public:
    explicit MatchCardPopup(QWidget* parent = nullptr);
    ~MatchCardPopup() override;

    // Shows the card of the match beside the anchor: the card shown is rebuilt
    // for the same match, replaced for another.
    void showFor(const QString& matchId, MarketStore* store, const QRect& anchor);
    // Hides the popup and forgets the match, so the next showFor builds anew.
    void hideCard();

    MatchCard* card = nullptr;
    QString matchId;
};

} // namespace lumo
