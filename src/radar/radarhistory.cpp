/*
 * Keeps each kind's hits in memory and mirrors them to a line file per kind, next to one JSON file
 * for the guards. A load must come first, because it registers the kind: add ignores kinds that
 * are not registered. New hits then wait as pending lines until flush appends them, and about once
 * a minute flush also purges expired ones. In memory, the lines mirror what is on disk, while the
 * rows also hold hits still pending. The match table is shared by all kinds.
 */
#include "radar/radarhistory.h"

#include "market/clock.h"
#include "market/datafiles.h"
#include "radar/dashguards.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <cmath>
#include <limits>

namespace lumo {

namespace {

constexpr qint64 dayMs = 86400000;
constexpr qint64 purgeEveryMs = 60000;
// Far beyond a day of hits; a larger file is refused rather than read.
constexpr qint64 maxFileBytes = 256LL * 1024 * 1024;

// Added to the full name, as in "dash.jsonl.next", so both files share a directory and the
// replacement is a plain rename.
const QString nextSuffix = QStringLiteral(".next");

QString readFailed()
{
    return QStringLiteral("历史记录无法读取，请检查本地文件权限");
}

QString guardsReadFailed()
{
    return QStringLiteral("打水限制记录读取失败，已暂停出单，请检查本地文件");
}

QString guardsSaveFailed()
{
    return QStringLiteral("打水限制记录保存失败，已暂停新增出单");
}

// Compact JSON has no line breaks, and those inside strings are escaped, so one object stays on
// one line of the file.
QByteArray compact(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// A replacement that a rewrite committed but could not rename is taken up
// when the file itself is gone (older clients removed the file first).
bool takeUpNext(const QString& path)
{
    const QString next = path + nextSuffix;
    // An existing file wins over a leftover replacement. Neither file existing also counts as
    // success; only a failed rename returns false.
    if (QFileInfo::exists(path) || !QFileInfo(next).isFile())
        return true;
    return renameOver(next, path);
}

// The new content goes whole into "<path>.next" (written beside it, synced
// and renamed), then replaces the file in one rename: a crash leaves the old
// file or the new, and at worst the new one as "<path>.next".
bool replaceFile(const QString& dir, const QString& path, const QByteArray& bytes)
{
    if (!QDir().mkpath(dir))
        return false;
    const QString next = path + nextSuffix;
    // The rename runs only after a complete write, so a failed write leaves the current file as it
    // was.
    return writeFileAtomically(next, bytes) && renameOver(next, path);
}

// The whole file, within the size bound; false when it cannot be read.
bool readWhole(const QString& path, QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxFileBytes)
        return false;
    // Asks for one byte above the bound, so a file that grew after the size check is noticed:
    // 268435457 bytes read is more than 268435456 and is refused.
    bytes = file.read(maxFileBytes + 1);
    return file.error() == QFileDevice::NoError && bytes.size() <= maxFileBytes;
}

// Hands back the line's text as well as its document, so that a rewrite can write kept lines as
// they were read instead of serialising them again. Any parse error other than broken UTF-8 gives
// a null document, which load drops.
QJsonDocument parseLine(const QByteArray& piece, QString& text)
{
    text = QString::fromUtf8(piece);
    QJsonParseError e;
    QJsonDocument doc = QJsonDocument::fromJson(piece, &e);
    // The line is read as decoded text: broken UTF-8 stands for U+FFFD.
    if (e.error == QJsonParseError::IllegalUTF8String)
        doc = QJsonDocument::fromJson(text.toUtf8());
    return doc;
}

// The presence of a key decides, not its content: if the first key exists without an "m", the
// result is empty and the second key is not tried.
QString legMatch(const QJsonObject& row, const QString& first, const QString& second)
{
    if (row.contains(first))
        return row.value(first).toObject().value(QLatin1String("m")).toString();
    if (row.contains(second))
        return row.value(second).toObject().value(QLatin1String("m")).toString();
    return {};
}

} // namespace

RadarHistory::RadarHistory(const QString& dir)
    : m_dir(dir)
{
}

QString RadarHistory::dir() const
{
    return m_dir;
}

QString RadarHistory::filePath(const QString& kind) const
{
    return QDir(m_dir).filePath(kind + QStringLiteral(".jsonl"));
}

QString RadarHistory::guardsPath() const
{
    return QDir(m_dir).filePath(QStringLiteral("dash-guards.json"));
}

qint64 RadarHistory::currentTime() const
{
    return clock ? clock() : nowMs();
}

bool RadarHistory::load(const QString& kind)
{
    const qint64 cutoff = currentTime() - dayMs;
    // Registers the kind before anything can fail, so after a failed load it still accepts hits
    // and flushes them. The reset below also discards pending lines that were not flushed.
    Kind& k = m_kinds[kind];
    k = Kind{};
    const QString path = filePath(kind);
    const auto fail = [&] {
        m_error = k.loadError = readFailed();
        return false;
    };
    if (!takeUpNext(path))
        return fail();
    // No file is a normal start: the kind is loaded and empty.
    if (!QFileInfo::exists(path))
        return true;
    QByteArray bytes;
    if (!readWhole(path, bytes))
        return fail();

    bool dropped = false;
    qsizetype from = 0;
    while (from < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', from);
        if (end < 0)
            end = bytes.size();
        const QByteArray piece = bytes.mid(from, end - from);
        from = end + 1;
        if (piece.isEmpty())
            continue;
        QString text;
        const QJsonDocument doc = parseLine(piece, text);
        // For anything but an object this is empty, so "t" is then undefined and the check below
        // drops the line.
        const QJsonObject o = doc.object();
        const QJsonValue t = o.value(QLatin1String("t"));
        // A hit exactly at the cutoff stays. With the clock at 90000000 the cutoff is 3600000: a
        // "t" of 3599999 is dropped, 3600000 is kept. The full hit parse comes last, so expired
        // lines skip it.
        if (!doc.isObject() || !t.isDouble() || radarrec::jsonTime(t) < cutoff || !rowValid(kind, o)) {
            dropped = true;
            continue;
        }
        k.lines.append(text);
        k.lineTimes.append(radarrec::jsonTime(t));
        k.rows.append(o);
    }
    // The file is rewritten only if a line was dropped; empty lines alone do not cause it.
    if (dropped && !rewrite(kind, k.lines))
        return fail();

    // Rows are taken in file order, so for a match that occurs more than once the last row's
    // league and kick-off stand.
    for (const QJsonObject& row : std::as_const(k.rows)) {
        const QString id = legMatch(row, QStringLiteral("row"), QStringLiteral("a"));
        if (id.isEmpty())
            continue;
        radarrec::RadarMatchInfo info;
        info.kick = radarrec::jsonTime(row.value(QLatin1String("kick")));
        const QString league = row.value(QLatin1String("league")).toString();
        if (!league.isEmpty())
            info.league = league;
        m_matches.insert(id, info);
    }
    return true;
}

QList<QJsonObject> RadarHistory::rows(const QString& kind) const
{
    return m_kinds.value(kind).rows;
}

void RadarHistory::add(const QString& kind, const QJsonObject& hit, const radarrec::RadarMatchInfo& info)
{
    const auto it = m_kinds.find(kind);
    if (it == m_kinds.end())
        return;
    // The file line gets the league and kick-off, replacing values of the same name in the hit.
    // "end" and "why" below go into the memory row only.
    QJsonObject line = hit;
    line.insert(QLatin1String("league"), info.league);
    line.insert(QLatin1String("kick"), info.kick);
    QJsonObject row = line;
    row.insert(QLatin1String("end"), hit.value(QLatin1String("t")));
    row.insert(QLatin1String("why"), QStringLiteral("命中"));
    it->rows.append(row);
    // Without a league or a kick-off the entry is left alone, so a hit with no match details does
    // not wipe out known ones.
    if (!info.league.isEmpty() || info.kick > 0) {
        const QString id = legMatch(hit, QStringLiteral("a"), QStringLiteral("row"));
        if (!id.isEmpty())
            m_matches.insert(id, info);
    }
    it->pending.append(QString::fromUtf8(compact(line)));
    it->pendingTimes.append(radarrec::jsonTime(hit.value(QLatin1String("t"))));
}

// Writes all pending lines of a kind in one go. They move to the disk lines only after success;
// after a failure they stay pending, in order, and the next flush tries them again.
bool RadarHistory::appendPending(const QString& kind, Kind& k)
{
    QDir().mkpath(m_dir);
    QByteArray bytes;
    for (const QString& line : std::as_const(k.pending)) {
        bytes += line.toUtf8();
        bytes += '\n';
    }
    // Unbuffered, so that the write's result is the system's and a torn
    // tail can be cut off before the lines are tried again.
    QFile file(filePath(kind));
    bool ok = file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered);
    if (ok) {
        // Taken before the write, as the point to cut back to: if 120 of 300 bytes reach a file of
        // 1000, it is resized to 1000.
        const qint64 size = file.size();
        ok = file.write(bytes) == bytes.size();
        if (!ok && !file.isSequential())
            file.resize(size);
        file.close();
    }
    if (!ok) {
        m_error = k.writeError = QStringLiteral("历史记录暂时无法保存");
        return false;
    }
    k.lines += k.pending;
    k.lineTimes += k.pendingTimes;
    k.pending.clear();
    k.pendingTimes.clear();
    k.writeError.clear();
    return true;
}

// Appends before purging, so that lines just written are part of what a purge rewrites. The result
// compares error texts, so the same failure repeated on later flushes does not count as a change.
bool RadarHistory::flush(qint64 now)
{
    const QString before = m_error;
    for (auto it = m_kinds.begin(); it != m_kinds.end(); ++it) {
        if (!it->pending.isEmpty())
            appendPending(it.key(), *it);
    }
    if (now - m_lastPurge >= purgeEveryMs) {
        // Set before the purge runs, so a failed one is retried after the interval and not on
        // every flush.
        m_lastPurge = now;
        if (purge(now))
            return true;
    }
    return m_error != before;
}

bool RadarHistory::purge(qint64 now)
{
    const qint64 cutoff = now - dayMs;
    bool result = false;
    for (auto it = m_kinds.begin(); it != m_kinds.end(); ++it) {
        Kind& k = *it;
        const qsizetype rowsBefore = k.rows.size();
        // Rows and lines are filtered apart because their counts differ while hits are pending.
        // Pending lines are not filtered here.
        k.rows.removeIf(
            [cutoff](const QJsonObject& row) { return radarrec::jsonTime(row.value(QLatin1String("t"))) < cutoff; });
        QList<QString> lines;
        QList<qint64> times;
        for (qsizetype i = 0; i < k.lines.size(); ++i) {
            if (k.lineTimes.at(i) >= cutoff) {
                lines.append(k.lines.at(i));
                times.append(k.lineTimes.at(i));
            }
        }
        // Nothing on disk has expired, so the file is left alone; rows may still have gone.
        if (lines.size() == k.lines.size()) {
            result |= k.rows.size() != rowsBefore;
            continue;
        }
        result = true;
        // The lines are replaced only once the file is. After a failure they still match the disk,
        // so the next purge finds the expired ones again and retries, though their rows are
        // already gone.
        if (rewrite(it.key(), lines)) {
            k.lines = lines;
            k.lineTimes = times;
        } else {
            m_error = QStringLiteral("过期历史无法从磁盘清除");
        }
    }
    return result;
}

bool RadarHistory::clearKind(const QString& kind)
{
    const auto it = m_kinds.find(kind);
    if (it == m_kinds.end())
        return true;
    // The file is emptied first, not removed; if that fails, memory keeps its content. Success
    // also discards pending lines, but the kind stays registered.
    if (!rewrite(kind, {})) {
        m_error = QStringLiteral("历史记录清空失败");
        return false;
    }
    *it = Kind{};
    // Match entries do not record their kind, so they are cleared only when no other kind is
    // registered that may need them.
    if (m_kinds.size() == 1)
        m_matches.clear();
    m_error.clear();
    return true;
}

QString RadarHistory::error() const
{
    return m_error;
}

QString RadarHistory::kindError(const QString& kind) const
{
    const auto it = m_kinds.constFind(kind);
    if (it == m_kinds.constEnd())
        return {};
    // A write failure hides a load failure. A successful append clears only the former; the load
    // error goes with a new load or a clear.
    return it->writeError.isEmpty() ? it->loadError : it->writeError;
}

QHash<QString, radarrec::RadarMatchInfo> RadarHistory::matches() const
{
    return m_matches;
}

bool RadarHistory::guardsFileExists() const
{
    return QFileInfo::exists(guardsPath());
}

// On failure the guards and the generation keep the caller's values, and only the error text is
// set.
bool RadarHistory::loadGuards(DashGuards& guards, int& generation, QString& error)
{
    const QString path = guardsPath();
    if (!takeUpNext(path)) {
        error = guardsReadFailed();
        return false;
    }
    if (!QFileInfo::exists(path))
        return true;
    QByteArray bytes;
    QJsonParseError e;
    QJsonDocument doc;
    // After a failed read the document stays null, so unreadable files and invalid JSON end in the
    // same error.
    if (readWhole(path, bytes))
        doc = QJsonDocument::fromJson(bytes, &e);
    if (!doc.isObject()) {
        error = guardsReadFailed();
        return false;
    }
    const QJsonObject o = doc.object();
    guards.fromJson(o);
    const QJsonValue g = o.value(QLatin1String("generation"));
    const double d = g.toDouble();
    // Only a whole number within int range is taken: 7 gives 7, while 7.5, 3000000000 or the text
    // "7" give 0.
    generation = g.isDouble() && d == std::trunc(d) && d >= std::numeric_limits<int>::min()
                         && d <= std::numeric_limits<int>::max()
                     ? int(d)
                     : 0;
    return true;
}

bool RadarHistory::saveGuards(const DashGuards& guards, int generation, QString& error)
{
    // Until "dash" is registered nothing is written and the call reports success. Checking here
    // also avoids making the text for nothing.
    if (!m_kinds.contains(QStringLiteral("dash")))
        return true;
    return saveGuardFile(guards.fileText(generation), error);
}

bool RadarHistory::saveGuardFile(const QByteArray& text, QString& error)
{
    if (!m_kinds.contains(QStringLiteral("dash")))
        return true;
    if (replaceFile(m_dir, guardsPath(), text))
        return true;
    error = guardsSaveFailed();
    return false;
}

// Changes the file only; the caller must bring the kind's lines in step. An empty list gives an
// empty file.
bool RadarHistory::rewrite(const QString& kind, const QList<QString>& lines)
{
    QByteArray bytes;
    for (const QString& line : lines) {
        bytes += line.toUtf8();
        bytes += '\n';
    }
    return replaceFile(m_dir, filePath(kind), bytes);
}

// Only the parser's ok flag matters here; the parsed hit is discarded.
bool RadarHistory::rowValid(const QString& kind, const QJsonObject& o)
{
    bool ok = true;
    if (kind == QLatin1String("dash"))
        radarrec::DashHit::fromJson(o, &ok);
    else if (kind == QLatin1String("mis"))
        radarrec::MisHit::fromJson(o, &ok);
    else if (kind == QLatin1String("water"))
        radarrec::WaterHit::fromJson(o, &ok);
    else if (kind == QLatin1String("line"))
        radarrec::LineHit::fromJson(o, &ok);
    else if (kind == QLatin1String("eu"))
        radarrec::EuHit::fromJson(o, &ok);
    return ok;
}

bool RadarHistory::isLoaded(const QString& kind) const
{
    return m_kinds.contains(kind);
}

QList<QString> RadarHistory::lines(const QString& kind) const
{
    // Looking up with value() gives an empty list for an unknown kind without registering it,
    // which operator[] would do.
    return m_kinds.value(kind).lines;
}

QList<QString> RadarHistory::pending(const QString& kind) const
{
    return m_kinds.value(kind).pending;
}

} // namespace lumo
