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

// Where the single-instance lock lives: the per-user runtime folder, else a
// folder of this user's own (see privateFolder); empty when there is neither.
// Windows keeps it in the temp folder, which is per user there.
QString instanceLockPath(const QString& runtimeDir, const QString& privateDir);
QString instanceLockPath();

// `dir` when it is a folder that only `uid` can change: made with mode 0700
// when missing (its parents as usual), and taken only while it is a real
// folder (no link) owned by `uid` that nobody else may write to. An existing
// folder is never changed. Empty otherwise.
QString privateFolder(const QString& dir, uint uid);

// The lock object for the life of the process; released at exit, after main
// has returned.
QLockFile& instanceLock();

// Takes the lock for this process: false when another instance holds it. A
// lock whose holder is gone is taken over, whatever its age: Qt sees to a
// holder that has ended, and a lock file that names no holder (left empty or
// garbled) is taken over too.
bool takeInstanceLock(QLockFile& lock);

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
