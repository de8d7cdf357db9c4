/*
 * Floats the card of one match beside an anchor rectangle. Each request rebuilds or replaces the
 * card, sizes card and popup from the card's content, and then moves the window to a place worked
 * out from the anchor and the screens.
 */
#include "ui/match/matchcardpopup.h"

#include "ui/match/matchcard.h"

#include <QGuiApplication>
#include <QLayout>
#include <QScreen>

#include <algorithm>

namespace lumo {

namespace {

constexpr int kWidth = 380;
constexpr int kMaxHeight = 880;

} // namespace

QPoint cardPosition(const QRect& anchor, const QList<ScreenArea>& screens)
{
    QRect area(0, 0, 4000, 3000);
    if (!screens.isEmpty()) {
        area = screens.first().available;
        for (const ScreenArea& s : screens) {
            if (s.geometry.contains(anchor.center())) {
                area = s.available;
                break;
            }
        }
    }
    // 386 is the card's 380 px plus a 6 px gap. With the area spanning 0 to 1919, an anchor ending
    // at 1000 gives 1006; one from 1500 to 1600 lacks the room and gives 1500 - 386 = 1114.
    const int x = anchor.right() + 386 <= area.right()
                      ? anchor.right() + 6
                      : std::max(area.left() + 4, std::min(area.right() - 384, anchor.left() - 386));
    const int y = std::max(area.top() + 8, std::min(area.bottom() - 120, anchor.top() - 10));
    return {x, y};
}

MatchCardPopup::MatchCardPopup(QWidget* parent)
    : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

MatchCardPopup::~MatchCardPopup() = default;

void MatchCardPopup::showFor(const QString& id, MarketStore* store, const QRect& anchor)
{
    if (card && matchId == id) {
        card->rebuild();
    } else {
        // After hideCard the old card still exists but its id is cleared, so it is replaced here.
        delete card;
        card = new MatchCard(id, store, this);
        card->show();
        matchId = id;
    }
    adjustSize();
    // The scroll area caps its own size hint far below the card's limit, so
    // the height comes from the content.
    const int height = std::min(card->body->sizeHint().height() + 2, kMaxHeight);
    card->resize(kWidth, height);
    resize(kWidth, height);

    QList<ScreenArea> screens;
    // The primary screen goes first because cardPosition falls back to the first entry; its repeat
    // below changes nothing.
    if (QScreen* primary = QGuiApplication::primaryScreen())
        screens.append({primary->geometry(), primary->availableGeometry()});
    for (QScreen* s : QGuiApplication::screens())
        screens.append({s->geometry(), s->availableGeometry()});
    move(cardPosition(anchor, screens));
    show();
}

void MatchCardPopup::hideCard()
{
    hide();
    matchId.clear();
}

} // namespace lumo
