/*
 * Picks the data folder, reads JSON files, and replaces files without ever exposing a half-written
 * one. A write goes to a temporary beside its target, is synced to the disk and only then renamed
 * over the target. The multi-file commit does this in two passes, all temporaries first and the
 * renames after, while the single-file write does both steps for one path. Temporary names carry
 * the process id and a serial, taken from the caller's counter or from a process-wide atomic.
 */
#include "market/datafiles.h"

#include "market/options.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QStringList>

#include <atomic>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <cstdio>
#include <unistd.h>
#endif

namespace lumo {

namespace {

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// Pushes the file's content to the disk, so that once the rename makes the name
// point at it the content is there too.
bool syncToDisk(QFile& file)
{
#ifdef Q_OS_WIN
    return ::_commit(file.handle()) == 0;
#else
    return ::fsync(file.handle()) == 0;
#endif
}

bool writeWhole(const QString& path, const QByteArray& bytes, bool ownerOnly = false)
{
    QFile file(path);
    const bool opened = ownerOnly ? file.open(QIODevice::WriteOnly | QIODevice::Truncate,
                                              QFileDevice::ReadOwner | QFileDevice::WriteOwner)
                                  : file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    if (!opened)
        return false;
    // A leftover of the same name keeps its old mode through open().
    if (ownerOnly && !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return false;
    bool ok = file.write(bytes) == bytes.size();
    // QFile buffers in the process, and syncing the handle covers only what the system already
    // has, so the flush must come first.
    ok = ok && file.flush();
    ok = ok && syncToDisk(file);
    file.close();
    // The error is read after the close, so that a failure while closing counts as a failed write
    // too.
    return ok && file.error() == QFileDevice::NoError;
}

} // namespace

bool renameOver(const QString& from, const QString& to)
{
#ifdef Q_OS_WIN
    const QString f = QDir::toNativeSeparators(from);
    const QString t = QDir::toNativeSeparators(to);
    return ::MoveFileExW(reinterpret_cast<LPCWSTR>(f.utf16()), reinterpret_cast<LPCWSTR>(t.utf16()),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
           != 0;
#else
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
#endif
}

namespace {

// For process 1234, serial "7" gives ".tmp-1234-7" and serial "w7" gives ".tmp-1234-w7". The
// suffix is added to the full target path, so the temporary lies in the target's folder and the
// rename need not cross file systems.
QString tempSuffix(const QString& serial)
{
    // Built by concatenation: a target path may itself hold "%1"-like text.
    return QStringLiteral(".tmp-") + QString::number(QCoreApplication::applicationPid()) + QLatin1Char('-')
           + serial;
}

void removeAll(const QStringList& paths)
{
    for (const QString& p : paths)
        QFile::remove(p);
}

} // namespace

QString resolveDataDir(const QString& overrideDir, const QString& appDataLocation,
                       const QString& homePath)
{
    if (!overrideDir.isEmpty())
        return overrideDir;
    if (!appDataLocation.isEmpty())
        return appDataLocation;
    return homePath + QStringLiteral("/.") + appId();
}

QString dataDir()
{
    static const QString dir = [] {
        const QString env = qEnvironmentVariable("LUMO_TEST_DATA_DIR");
        if (!env.isEmpty())
            return env;
        // The environment override has returned above, so this call decides only between the
        // application data location and the home folder.
        return resolveDataDir(QString(), QStandardPaths::writableLocation(QStandardPaths::AppDataLocation),
                              QDir::homePath());
    }();
    return dir;
}

QString aiDir() { return dataDir() + QStringLiteral("/ai"); }

QString radarHistoryDir() { return dataDir() + QStringLiteral("/radar-history"); }

bool ensureDir(const QString& path, QString* error)
{
    // mkpath also succeeds when the folder already exists, so repeated calls are fine.
    if (QDir().mkpath(path))
        return true;
    setError(error, QStringLiteral("mkpath failed: %1").arg(path));
    return false;
}

QJsonValue readJsonFile(const QString& path, bool* ok)
{
    // Cleared first, so each early return below already reports failure.
    if (ok)
        *ok = false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QJsonValue();
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return QJsonValue();
    QJsonValue value;
    if (doc.isArray())
        value = doc.array();
    else if (doc.isObject())
        value = doc.object();
    else
        return QJsonValue();
    if (ok)
        *ok = true;
    return value;
}

bool commitFilesAtomically(int& counter, const std::map<QString, QString>& files, QString* error)
{
    std::map<QString, QByteArray> bytes;
    for (const auto& [target, text] : files)
        bytes.emplace(target, text.toUtf8());
    return commitBytesAtomically(counter, bytes, error);
}

bool commitBytesAtomically(int& counter, const std::map<QString, QByteArray>& files, QString* error)
{
    // The serial advances even when the commit then fails, so a retry gets fresh names. The
    // counter is a plain int: threads sharing one must take turns.
    const QString suffix = tempSuffix(QString::number(++counter));

    QStringList temps;
    for (const auto& [target, text] : files) {
        const QString temp = target + suffix;
        if (!writeWhole(temp, text)) {
            // This temporary is not in the list yet, so it is removed on its own; it may exist
            // partly written.
            QFile::remove(temp);
            removeAll(temps);
            setError(error, QStringLiteral("无法写入 %1").arg(temp));
            return false;
        }
        temps << temp;
    }

    // The temporaries were listed in the map's key order, so index i and this second walk stay in
    // step. If of targets a, b and c the rename of b fails, a already has its new content, and
    // mid(1) removes the temporaries of b and c.
    qsizetype i = 0;
    for (const auto& entry : files) {
        if (!renameOver(temps.at(i), entry.first)) {
            setError(error, QStringLiteral("无法改名 %1").arg(temps.at(i)));
            // The failed target still holds its old content, so its temporary goes too.
            removeAll(temps.mid(i));
            return false;
        }
        ++i;
    }
    return true;
}

bool writeFileAtomically(const QString& path, const QByteArray& bytes, bool ownerOnly)
{
    // The "w" keeps these serials apart from commitFilesAtomically's.
    static std::atomic<int> serial {0};
    const QString temp = path + tempSuffix(QLatin1Char('w') + QString::number(++serial));
    // The rename is tried only after a complete write; the removal below covers a failure of
    // either step.
    if (!writeWhole(temp, bytes, ownerOnly) || !renameOver(temp, path)) {
        QFile::remove(temp);
        return false;
    }
    return true;
}

} // namespace lumo
