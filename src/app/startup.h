#pragma once

#include <QString>

#include <functional>

class QLockFile;
class QMessageBox;

namespace lumo {

class MainWindow;

// Gives the settings key "server" the HTTPS form when it names a plain-HTTP
// server that is not this machine; writes nothing otherwise.
void secureSavedServer();

// Where the single-instance lock lives: the per-user runtime folder, or,
// when the platform has none, the shared temp folder under a name that
// carries the user id, so that another local user's copy of the program
// never holds this user's lock. Windows keeps it in the temp folder, which is per user
// there.
QString instanceLockPath(const QString& runtimeDir, const QString& tempDir, const QString& userTag);
QString instanceLockPath();

// The lock object for the life of the process; released at exit, after main
// has returned.
QLockFile& instanceLock();

// Test seams of runLumo.
struct StartupHooks
{
    // Called with the "already running" box just before it is run.
    std::function<void(QMessageBox&)> refusalBox;
    // Called once the window is shown, before the event loop starts.
    std::function<void(MainWindow&)> windowShown;
};

// The whole program: application, look, identity, server rule, instance
// lock, controller and window, event loop. The exit code of the event loop,
// or 0 when another instance runs.
int runLumo(int& argc, char** argv, const StartupHooks& hooks = {});

} // namespace lumo
