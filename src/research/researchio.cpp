/*
 * Reads and writes the research store, a folder of JSON files that pass through a Vault. Samples
 * lie in many shard files, while results and rules have one file each. loadAll and summary first
 * load the results and then walk the shards through forEachStoredSample, which skips repeated
 * samples and applies the results on the way. Files that cannot be read give empty values instead
 * of errors. Sample times are in milliseconds, but the `since` limits are in seconds.
 */
#include "research/researchio.h"

#include "research/jsonnumbers.h"
#include "research/researchfiles.h"
#include "research/vault.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QRandomGenerator64>
#include <QSet>

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <vector>

namespace lumo::research {

namespace {

constexpr qint64 kSecondsPerDay = 86'400;

QByteArray compact(const QJsonArray& a)
{
    return QJsonDocument(a).toJson(QJsonDocument::Compact);
}

QByteArray compact(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// A missing file, one the vault cannot open and one that holds no JSON object all give nullopt, so
// callers cannot tell them apart.
std::optional<QJsonObject> openObject(const Vault& vault, const QString& path)
{
    const QJsonDocument doc = QJsonDocument::fromJson(vault.readFile(path));
    if (!doc.isObject())
        return std::nullopt;
    return doc.object();
}

} // namespace

QStringList ResearchIO::listShards(const QString& dir)
{
    QStringList paths;
    const QDir d(dir);
    if (!d.exists())
        return paths;
    for (const QString& name : d.entryList(QDir::Files | QDir::NoSymLinks))
        if (files::isShardName(name))
            paths << d.absoluteFilePath(name);
    // The order matters: of two samples with the same key the first one read is kept, and loadAll
    // settles equal times by reading order. "d-" files come before "s-" files.
    paths.sort(Qt::CaseSensitive);
    return paths;
}

// Elements that are not objects are skipped; a payload that is not an array gives an empty list.
QList<Sample> ResearchIO::samplesFromPayload(const QByteArray& payload)
{
    QList<Sample> out;
    const QJsonDocument doc = QJsonDocument::fromJson(payload);
    if (!doc.isArray())
        return out;
    const QJsonArray a = doc.array();
    out.reserve(a.size());
    TextPool pool;
    for (const QJsonValue& v : a)
        if (v.isObject())
            out << Sample::fromJson(v.toObject(), &pool);
    return out;
}

// An unreadable shard and one without samples look the same here. forEachStoredSample reads the
// payload itself because it counts the shards that opened.
QList<Sample> ResearchIO::readShard(const Vault& vault, const QString& path)
{
    const QByteArray payload = vault.readFile(path);
    return payload.isEmpty() ? QList<Sample>() : samplesFromPayload(payload);
}

// Writes the samples as a new shard and leaves the existing ones alone. An empty list succeeds
// without creating a file.
bool ResearchIO::writeSampleFile(const Vault& vault, const QString& dir, const QList<Sample>& samples,
                                 qint64 nowMs)
{
    if (samples.isEmpty())
        return true;
    QJsonArray a;
    for (const Sample& s : samples)
        a.append(s.toJson());
    // With the time first in the name, shards sort by when they were written as long as the stamps
    // have the same number of digits.
    const QString stamp = QString::number(files::now(nowMs));
    QString path;
    // A new file never takes the name of an existing one.
    do {
        // Dropping two bits leaves a number below 1,073,741,824.
        const quint32 r = QRandomGenerator64::system()->generate() >> 2;
        path = dir + QStringLiteral("/s-") + stamp + QLatin1Char('-') + QString::number(r) + QStringLiteral(".lmv");
    } while (QFileInfo::exists(path));
    return vault.writeFile(path, compact(a));
}

// Same walk over all shards of the folder, for callers that do not need the count of opened ones.
void ResearchIO::forEachSample(const Vault& vault, const QString& dir, const ResultMap& results, qint64 since,
                               const std::function<void(Sample&)>& callback, const std::function<bool()>& stop)
{
    files::forEachStoredSample(vault, listShards(dir), results, since, callback, stop);
}

// Returns at most maxCount samples, oldest first. With a limit of 2 and times 5, 9, 7 the third
// push removes 5 and the result is 7, 9. After a stop it returns what was read so far, so the
// caller has to test for the stop itself.
QList<Sample> ResearchIO::loadAll(const Vault& vault, const QString& dir, int days, int maxCount, qint64 nowMs,
                                  const std::function<bool(const Sample&)>& filter, const std::function<bool()>& stop)
{
    if (maxCount <= 0)
        return {};
    const qint64 now = files::now(nowMs);
    const ResultMap results = loadResults(vault, dir);
    // Epoch seconds; -1 switches the age limit off when `days` is 0 or less.
    const qint64 since = days > 0 ? now / 1000 - qint64(days) * kSecondsPerDay : -1;

    // Keeps the newest maxCount in the order a stable sort by time would give,
    // without holding more than maxCount samples: of equal times the later read wins.
    struct Entry
    {
        qint64 ts;
        qint64 order;
        Sample sample;
    };
    // `order` numbers the accepted samples, which makes the order total: no two entries compare
    // equal, so the plain std::sort below gives one fixed result.
    auto older = [](const Entry& a, const Entry& b) {
        return a.ts != b.ts ? a.ts < b.ts : a.order < b.order;
    };
    // A min-heap: its front is the oldest entry kept.
    auto heapOrder = [&](const Entry& a, const Entry& b) { return older(b, a); };
    std::vector<Entry> kept;
    qint64 order = 0;
    forEachSample(vault, dir, results, since, [&](Sample& s) {
        if (filter && !filter(s))
            return;
        // Moving out of the sample is fine because forEachStoredSample does not use it after the
        // callback.
        kept.push_back({s.ts, order++, std::move(s)});
        std::push_heap(kept.begin(), kept.end(), heapOrder);
        // The new entry is pushed before one is removed, so a sample older than all those kept is
        // itself the one to go.
        if (qsizetype(kept.size()) > maxCount) {
            std::pop_heap(kept.begin(), kept.end(), heapOrder);
            kept.pop_back();
        }
    }, stop);
    // A heap only has its oldest entry in a known place, so the rest still needs sorting.
    std::sort(kept.begin(), kept.end(), older);
    QList<Sample> out;
    out.reserve(qsizetype(kept.size()));
    for (Entry& e : kept)
        out << std::move(e.sample);
    return out;
}

// Counts the whole store in one pass. Repeated samples count once, and samples older than keepDays
// do not count at all.
QJsonObject ResearchIO::summary(const Vault& vault, const QString& dir, int keepDays, qint64 nowMs)
{
    const qint64 now = files::now(nowMs);
    const ResultMap results = loadResults(vault, dir);
    const qint64 since = keepDays > 0 ? now / 1000 - qint64(keepDays) * kSecondsPerDay : -1;

    qint64 n = 0, settled = 0, junk = 0, first = 0, last = 0;
    QSet<QString> matches, settledMatches, junkMatches;
    QJsonObject unresolved;
    const QStringList shards = listShards(dir);
    const int readable = files::forEachStoredSample(vault, shards, results, since, [&](Sample& s) {
        ++n;
        // 0 stands for "none seen yet"; it is also what an empty store reports.
        if (first == 0 || s.ts < first)
            first = s.ts;
        if (s.ts > last)
            last = s.ts;
        matches.insert(s.m);
        if (s.settled) {
            ++settled;
            settledMatches.insert(s.m);
        } else if (!results.contains(s.m)) {
            // Only matches without any stored result are listed, with their kick-off. A sample
            // that has a result but is not settled does not put its match here.
            unresolved.insert(s.m, s.k);
        }
        if (s.isJunk(results, now)) {
            ++junk;
            junkMatches.insert(s.m);
        }
    });
    // The pass is given no stop function, so each shard is tried and the difference between the
    // two counts is the number that did not open.
    return {
        {QStringLiteral("files"), shards.size()},
        {QStringLiteral("readable"), readable},
        {QStringLiteral("unreadable"), shards.size() - readable},
        {QStringLiteral("first"), first},
        {QStringLiteral("last"), last},
        {QStringLiteral("n"), n},
        {QStringLiteral("settled"), settled},
        {QStringLiteral("matches"), matches.size()},
        {QStringLiteral("settledMatches"), settledMatches.size()},
        {QStringLiteral("junk"), junk},
        {QStringLiteral("junkMatches"), junkMatches.size()},
        {QStringLiteral("unresolved"), unresolved},
        {QStringLiteral("bytes"), folderSize(dir)},
    };
}

// A missing or unreadable file gives an empty map, so the samples are then read without results.
ResultMap ResearchIO::loadResults(const Vault& vault, const QString& dir)
{
    ResultMap out;
    const QJsonObject o = openObject(vault, dir + QStringLiteral("/res.lmv")).value_or(QJsonObject());
    for (auto it = o.constBegin(); it != o.constEnd(); ++it) {
        // The entry is created even if its value is not an array; such a match has an empty list
        // but still counts as contained.
        QList<int>& goals = out[it.key()];
        const QJsonArray a = it.value().toArray();
        for (const QJsonValue& v : a)
            goals << saturatingInt(v.toDouble(0));
    }
    return out;
}

// Writes the full map each time, so callers pass all results and not only the new ones.
bool ResearchIO::saveResults(const Vault& vault, const QString& dir, const ResultMap& results)
{
    QJsonObject o;
    for (auto it = results.constBegin(); it != results.constEnd(); ++it) {
        QJsonArray a;
        for (int g : it.value())
            a.append(g);
        o.insert(it.key(), a);
    }
    return vault.writeFile(dir + QStringLiteral("/res.lmv"), compact(o));
}

// Without a readable file both the rules and the meta stay empty.
ResearchIO::RulesFile ResearchIO::loadRules(const Vault& vault, const QString& dir)
{
    RulesFile out;
    const std::optional<QJsonObject> o = openObject(vault, dir + QStringLiteral("/rules.lmv"));
    if (!o)
        return out;
    const QJsonArray rules = o->value(QLatin1StringView("rules")).toArray();
    for (const QJsonValue& v : rules)
        if (v.isObject())
            out.rules << Rule::fromJson(v.toObject());
    out.meta = o->value(QLatin1StringView("meta")).toObject();
    return out;
}

// Rules and meta go into one file, so they are written together and loadRules reads them back as a
// pair.
bool ResearchIO::saveRules(const Vault& vault, const QString& dir, const QList<Rule>& rules,
                           const QJsonObject& meta)
{
    QJsonArray a;
    for (const Rule& r : rules)
        a.append(r.toJson());
    return vault.writeFile(dir + QStringLiteral("/rules.lmv"),
                           compact(QJsonObject {{QStringLiteral("meta"), meta}, {QStringLiteral("rules"), a}}));
}

// The day follows the computer's local time zone. Keys of this form sort as text in date order.
QString ResearchIO::dayKey(qint64 epochMs)
{
    return QDateTime::fromMSecsSinceEpoch(epochMs).date().toString(QStringLiteral("yyyyMMdd"));
}

// FNV-1a style hash of the sample's key, taken over UTF-16 units instead of bytes. It is cut to 63
// bits after each step, so the values differ from the standard 64-bit hash but fit a signed 64-bit
// number.
quint64 ResearchIO::sampleHash(const Sample& sample)
{
    constexpr quint64 kLow63 = (quint64(1) << 63) - 1;
    quint64 h = 0x4bf29ce484222325ULL;
    const QString key = sample.key();
    for (QChar c : key)
        h = ((h ^ c.unicode()) * 0x100000001b3ULL) & kLow63;
    return h;
}

// Adds up the files directly in the folder, hidden ones included; subfolders are not entered. A
// missing folder gives 0.
qint64 ResearchIO::folderSize(const QString& dir)
{
    qint64 total = 0;
    const QFileInfoList entries = QDir(dir).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo& fi : entries)
        total += fi.size();
    return total;
}

namespace files {

qint64 now(qint64 nowMs)
{
    // Any negative value asks for the current time, while 0 is taken as a real time.
    return nowMs >= 0 ? nowMs : QDateTime::currentMSecsSinceEpoch();
}

bool isShardName(const QString& name)
{
    return (name.startsWith(QLatin1StringView("s-")) || name.startsWith(QLatin1StringView("d-")))
           && name.endsWith(QLatin1StringView(".lmv"));
}

// The stop function is asked only between shards, so a shard once begun is finished. Samples with
// equal hashes count as the same one, and the first read wins.
int forEachStoredSample(const Vault& vault, const QStringList& shards, const ResultMap& results, qint64 since,
                        const std::function<void(Sample&)>& callback, const std::function<bool()>& stop)
{
    // One 64-bit hash per sample met, not its key text.
    std::unordered_set<quint64> seen;
    int readable = 0;
    for (const QString& path : shards) {
        if (stop && stop())
            break;
        const QByteArray payload = vault.readFile(path);
        // An empty payload means the shard did not open; it is skipped and left out of the count.
        if (payload.isEmpty())
            continue;
        ++readable;
        QList<Sample> samples = ResearchIO::samplesFromPayload(payload);
        for (Sample& s : samples) {
            // Compared in whole seconds: with since = 100 a sample at 99,999 ms is skipped and one
            // at 100,000 ms passes.
            if (since >= 0 && s.ts / 1000 < since)
                continue;
            if (!seen.insert(ResearchIO::sampleHash(s)).second)
                continue;
            // Applied before the callback, because loadAll's filter and the counts in summary
            // depend on `settled`.
            s.applyResult(results);
            callback(s);
        }
    }
    return readable;
}

} // namespace files

} // namespace lumo::research
