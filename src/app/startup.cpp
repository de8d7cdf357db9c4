#include "app/startup.h"

#include "app/qttranslations.h"

#include "market/allocator.h"
#include "market/threadtuning.h"
#include "market/options.h"
#include "net/appcontroller.h"
#include "net/nettexts.h"
#include "ui/main/mainwindow.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QMessageBox>
#include <QSettings>
#include <QStandardPaths>
#include <QStyleFactory>

#include <memory>

#ifndef Q_OS_WIN
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace lumo {

namespace {

const QString kLockName = QStringLiteral("lumo-trevol-qt.instance.lock");

} // namespace

void secureSavedServer()
{
    QSettings settings;
    const QString key = QStringLiteral("server");
    if (!settings.contains(key))
        return;
    const QString saved = settings.value(key).toString();
    // The same rule as the session's: loopback is judged from the parsed host.
    const QString secured = normaliseServer(saved);
    if (secured != saved)
        settings.setValue(key, secured);
}

QString instanceLockPath(const QString& runtimeDir, const QString& privateDir)
{
    if (!runtimeDir.isEmpty())
        return QDir(runtimeDir).absoluteFilePath(kLockName);
    if (!privateDir.isEmpty())
        return QDir(privateDir).absoluteFilePath(kLockName);
    return {};
}

QString privateFolder(const QString& dir, uint uid)
{
#ifdef Q_OS_WIN
    Q_UNUSED(uid);
    return dir;
#else
    if (dir.isEmpty())
        return {};
    const QByteArray path = QFile::encodeName(QDir::cleanPath(dir));
    QDir().mkpath(QFileInfo(dir).absolutePath());
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat st;
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid || (st.st_mode & 077) != 0)
        return {};
    return dir;
#endif
}

QString instanceLockPath()
{
#ifdef Q_OS_WIN
    // Every Windows user has a temp folder of their own.
    return QDir::temp().absoluteFilePath(kLockName);
#else
    // Without a runtime folder (Qt refuses one that another user could have
    // made for us in the shared temp folder), a folder under this user's
    // cache: nobody else can create or hold a lock there.
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return instanceLockPath(runtime, runtime.isEmpty() && !cache.isEmpty()
                                         ? privateFolder(cache + QStringLiteral("/instance"), ::getuid())
                                         : QString());
#endif
}

QLockFile& instanceLock()
{
    static QLockFile lock(instanceLockPath());
    return lock;
}

bool takeInstanceLock(QLockFile& lock)
{
    // Held for the whole run: only a holder that is gone makes it stale,
    // never its age.
    lock.setStaleLockTime(0);
    if (lock.tryLock(200))
        return true;
    if (lock.error() != QLockFile::LockFailedError)
        return false;
    // A live holder writes its process id right after it makes the file;
    // 200 ms later a file that still names nobody has no holder.
    qint64 pid = 0;
    QString host, app;
    if (lock.getLockInfo(&pid, &host, &app))
        return false;
    lock.removeStaleLockFile();
    return lock.tryLock(0);
}

int runLumo(int& argc, char** argv, const StartupHooks& hooks)
{
    tuneAllocator();
    tuneThreads();
    QApplication app(argc, argv);
    if (QStyleFactory::keys().contains(QStringLiteral("Fusion")))
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // Before any settings access: the settings store is found by these names.
    QCoreApplication::setOrganizationName(orgName());
    QCoreApplication::setApplicationName(appId());
    QCoreApplication::setApplicationVersion(appVersion());
    installQtTranslations(app);

    secureSavedServer();

    // No folder safe for the lock (a home that is not this user's own):
    // better an unguarded start than none, which another user could force.
    if (instanceLockPath().isEmpty()) {
        qWarning("LuMo: no private folder for the instance lock; starting without it");
    } else if (!takeInstanceLock(instanceLock())) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("鹿墨看盘"),
                        QStringLiteral("鹿墨看盘已经在运行了。\n\n同一个账号同时开两个窗口会互相挤掉行情连接，\n"
                                       "导致「已断开，重连中…」而且看不到数据。\n请先关掉已经开着的窗口，再启动这一个。"),
                        QMessageBox::Ok);
        if (hooks.refusalBox)
            hooks.refusalBox(box);
        box.exec();
        return 0;
    }

    auto controller = std::make_unique<AppController>();
    auto window = std::make_unique<MainWindow>(controller.get());
    window->show();
    if (hooks.windowShown)
        hooks.windowShown(*window);
    const int code = QApplication::exec();
    window.reset();
    controller.reset();
    return code;
}

} // namespace lumo
