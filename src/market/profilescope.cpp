/*
 * Measures a scope with a timer started in the constructor and read in the destructor, both gated
 * by one environment flag that is cached on first use.
 */
#include "market/profilescope.h"

#include <QtGlobal>
#include <cstdio>

namespace lumo {

bool profilingEnabled()
{
    static const bool enabled = [] {
        bool ok = false;
        const int v = qEnvironmentVariableIntValue("LUMO_PROFILE", &ok);
        return ok && v > 0;
    }();
    return enabled;
}

ProfileScope::ProfileScope(const char* scopeName)
    : name(scopeName)
{
    if (profilingEnabled())
        timer.start();
}

ProfileScope::~ProfileScope()
{
    if (!profilingEnabled() || !timer.isValid())
        return;
    const long long ms = timer.elapsed();
    // Elapsed time is in whole milliseconds, so 30 prints nothing and 31 does.
    if (ms > 30)
        std::fprintf(stderr, "[prof] %s %lldms\n", name, ms);
}

} // namespace lumo
