#pragma once

#include <functional>
#include <optional>

class QDBusConnection;

namespace lumo {

// The one question the "auto" theme asks: does the desktop want dark colours?
// Qt 6.4 has no colour-scheme query, so the answer comes from the desktop
// settings portal when a session bus offers one, else from the platform
// palette as it was before any theme palette replaced it. Call on the GUI
// thread.
bool systemPrefersDark();

// Replaces the answer of systemPrefersDark (tests); an empty function gives
// the desktop's answer back.
void setSystemDarkProbe(std::function<bool()> probe);

// Remembers whether the application palette, as the platform made it, is dark.
// Only the first call with an application present counts.
void capturePlatformPalette();

#ifdef LUMO_HAS_DBUS
// The portal's "color-scheme" value: true for prefer dark, false for prefer
// light, nothing for no preference or no answer within timeoutMs.
std::optional<bool> readPortalPrefersDark(const QDBusConnection& bus, int timeoutMs);
#endif

} // namespace lumo
