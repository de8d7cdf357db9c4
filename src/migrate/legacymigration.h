#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

class QSettings;

namespace lumo {

// One entry of an older client's data folder, as the inventory or an import
// left it. `records` follows the kind: entries of a JSON file's top level,
// keys of the preferences (after an import: keys merged), 1 for a text file,
// text lines of a folder's files.
struct LegacyItem
{
    QString name;
    QString kind;   // "json", "prefs", "text" or "dir"
    int records = 0;
    QString status; // "ok", "missing", "damaged" or "kept-existing"
    QString note;
};

struct LegacyReport
{
    bool ok = true;
    bool skipped = false; // the import had run before: nothing was touched
    QString sourceDir;
    QString targetDir;
    QString accountId;
    QList<LegacyItem> items;
    QStringList unknownFiles;
    QString error;
    int copied = 0;
    int keptExisting = 0;
    int damaged = 0;
};

// The older client's default folder: "APPDATA" (else the home folder) joined
// with the application folder name.
QString legacyDataDir();

// Read-only inventory of an old folder. Entries that are symbolic links are
// never followed: they read as missing.
LegacyReport inspectLegacyDir(const QString& oldDir, const QString& accountId);

// Imports the old folder into `targetDir`: every item is copied into
// "<target>/migration-staging", verified there and renamed into place; what
// the target already has is kept. Preferences are merged into `settings` (the
// application's default store when null), only the keys this program reads
// for its view, radars and simulation, never one that holds or routes a
// secret. The marker that makes later runs skip is written only when every
// item that was found went in or was kept. Blocks until done: callers on the
// GUI thread run it on a worker, with a store created on that thread.
LegacyReport migrateLegacyData(const QString& oldDir, const QString& targetDir, const QString& accountId,
                               QSettings* settings = nullptr);

QJsonObject legacyReportJson(const LegacyReport& report);
QString migrationMarkerPath(const QString& folder);

// Copies one JSON file and checks that the copy parses with the source's
// record count; `records` is set once the source has parsed. Returns the
// status, with the reason in `note` on failure.
QString copyJsonVerified(const QString& sourcePath, const QString& stagedPath, int& records,
                         QString* note = nullptr);
// Copies one file byte for byte, checking that every byte arrived.
QString copyTextVerified(const QString& sourcePath, const QString& stagedPath, QString* note = nullptr);

// Appends the names of the folder's plain files (by name; no subfolders, no
// links) to `names` and returns the lines they hold together. A last line
// without a line break counts; a file that cannot be read counts 0.
qint64 countDirLines(const QString& folder, QStringList& names);

// Whether a preferences key looks like it holds a credential (a plain,
// case-insensitive substring test, so it also hits harmless names).
bool isCredentialKey(const QString& key);
// Whether a preferences key (without its "flutter." prefix) is one this
// program reads and an import may write.
bool isImportableSettingKey(const QString& key);
int jsonRecordCount(const QJsonValue& value);

} // namespace lumo
