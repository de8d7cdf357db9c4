#pragma once

#include <QThreadPool>

#include <utility>

namespace lumo {

// Destroys `value` on a thread of the global pool. Freeing a market's worth
// of quotes or rows takes tens to hundreds of milliseconds, too long for the
// GUI thread; the value must be referenced from nowhere else but through
// implicitly shared (atomically counted) data.
template <typename T>
void releaseElsewhere(T&& value)
{
    auto* held = new std::remove_cvref_t<T>(std::forward<T>(value));
    QThreadPool::globalInstance()->start([held] { delete held; });
}

} // namespace lumo
