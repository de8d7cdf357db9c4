#pragma once

#include <QElapsedTimer>

namespace lumo {

// True when LUMO_PROFILE holds an integer above 0; read once per process.
bool profilingEnabled();

// Times the enclosing block and writes "[prof] <name> <ms>ms" to stderr when
// profiling is on and the block took more than 30 ms.
class ProfileScope
{
public:
    explicit ProfileScope(const char* name);
    ~ProfileScope();
    ProfileScope(const ProfileScope&) = delete;
    ProfileScope& operator=(const ProfileScope&) = delete;

private:
    const char* name; // static text, not owned
    QElapsedTimer timer;
};

} // namespace lumo
