/*
 * Tries two folders in order and stops at the first whose qtbase translation both loads and
 * installs, so a copy beside the executable wins.
 */
#include "app/qttranslations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace lumo {

bool installQtTranslations(QCoreApplication& app)
{
    const QStringList folders{
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations")),
        QLibraryInfo::path(QLibraryInfo::TranslationsPath),
    };
    // The interface is Chinese for every user, so the locale is fixed.
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    for (const QString& folder : folders) {
        // Owned by the application, because an installed translator must outlive this call; one
        // that fails is deleted at once.
        auto* translator = new QTranslator(&app);
        if (translator->load(chinese, QStringLiteral("qtbase"), QStringLiteral("_"), folder)
            && QCoreApplication::installTranslator(translator))
            return true;
        delete translator;
    }
    return false;
}

} // namespace lumo
