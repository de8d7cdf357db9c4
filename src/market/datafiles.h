#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <map>

namespace lumo {

// The data folder: LUMO_TEST_DATA_DIR when set and not empty, else the per-user
// application data location, else "~/.LuMoTreVolQt". Resolved on the first call
// and fixed for the rest of the process; safe from any thread.
QString dataDir();
QString aiDir();
QString radarHistoryDir();

// The rule behind dataDir(), with its three inputs given, so the fallbacks can be
// checked without changing the process environment.
QString resolveDataDir(const QString& overrideDir, const QString& appDataLocation,
                       const QString& homePath);

// Creates the folder and any missing parents; true when it exists afterwards.
bool ensureDir(const QString& path, QString* error);

// The top-level array or object of a JSON file; a missing or unreadable file and
// malformed JSON all give ok false and a null value.
QJsonValue readJsonFile(const QString& path, bool* ok);

// Renames `from` over `to` in one step: the target is never removed first, so
// its name always points at the old or the new content.
bool renameOver(const QString& from, const QString& to);

// Writes each target (absolute path -> full text) through the temporary
// "<target>.tmp-<pid>-<serial>" and renames it over the target, so every target
// is at all times either its old or its new content. ++counter is the serial.
// Any failed write stops the commit before a target is touched; a failed rename
// stops it with the earlier targets replaced and the rest unchanged. No
// temporary is left behind by a failure.
bool commitFilesAtomically(int& counter, const std::map<QString, QString>& files,
                           QString* error);
// The same with texts already in UTF-8, for large files built off the GUI thread.
bool commitBytesAtomically(int& counter, const std::map<QString, QByteArray>& files,
                           QString* error);

// Writes one file the same way, with a process-wide serial, so that threads
// writing the same target never share a temporary. With ownerOnly the
// temporary is created readable and writable by its owner only, and the
// target takes that mode with the rename.
bool writeFileAtomically(const QString& path, const QByteArray& bytes, bool ownerOnly = false);

} // namespace lumo
