#include "app/startup.h"

#include "app/qttranslations.h"

#include "market/options.h"
#include "net/appcontroller.h"
#include "net/nettexts.h"
#include "ui/main/mainwindow.h"

#include <QApplication>
#include <QDir>
#include <QLockFile>
#include <QMessageBox>
#include <QSettings>
#include <QStandardPaths>
#include <QStyleFactory>

#include <memory>

#ifndef Q_OS_WIN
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

QString instanceLockPath(const QString& runtimeDir, const QString& tempDir, const QString& userTag)
{
    if (!runtimeDir.isEmpty())
        return QDir(runtimeDir).absoluteFilePath(kLockName);
    return QDir(tempDir).absoluteFilePath(QStringLiteral("lumo-trevol-qt-%1.instance.lock").arg(userTag));
}

QString instanceLockPath()
{
#ifdef Q_OS_WIN
    // Every Windows user has a temp folder of their own.
    return QDir::temp().absoluteFilePath(kLockName);
#else
    return instanceLockPath(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation),
                            QDir::tempPath(), QString::number(::getuid()));
#endif
}

QLockFile& instanceLock()
{
    static QLockFile lock(instanceLockPath());
    return lock;
}

int runLumo(int& argc, char** argv, const StartupHooks& hooks)
{
    QApplication app(argc, argv);
    if (QStyleFactory::keys().contains(QStringLiteral("Fusion")))
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // Before any settings access: the settings store is found by these names.
    QCoreApplication::setOrganizationName(orgName());
    QCoreApplication::setApplicationName(appId());
    QCoreApplication::setApplicationVersion(appVersion());
    installQtTranslations(app);

    secureSavedServer();

    QLockFile& lock = instanceLock();
    // Held for the whole run: only a holder that is gone makes it stale,
    // never its age.
    lock.setStaleLockTime(0);
    if (!lock.tryLock(200)) {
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
