#include "market/bookchoice.h"
#include "market/marketstore.h"

#include <algorithm>

namespace lumo {

void MarketStore::applyBookChoice(const BookChoice& choice)
{
    // The set has no order; sorting keeps the saved settings and the row
    // cache's view comparison stable from one confirmation to the next.
    QStringList hidden(choice.hidden.cbegin(), choice.hidden.cend());
    std::sort(hidden.begin(), hidden.end());
    hiddenBooks = hidden;
    bookFormats = choice.formats;
    bookOrder = choice.order;
    if (choice.formatsChanged && oddsFormat != QLatin1String("mix"))
        oddsFormat = QStringLiteral("mix");
    touchView();
}

} // namespace lumo
