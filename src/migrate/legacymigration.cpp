#include "migrate/legacymigration.h"

#include "market/datafiles.h"
#include "market/options.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>

#include <QHash>
#include <QVariant>

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>

namespace lumo {

namespace {

const QString kStatusOk = QStringLiteral("ok");
const QString kStatusMissing = QStringLiteral("missing");
const QString kStatusDamaged = QStringLiteral("damaged");
const QString kStatusKept = QStringLiteral("kept-existing");

const QString kKindJson = QStringLiteral("json");
const QString kKindPrefs = QStringLiteral("prefs");
const QString kKindText = QStringLiteral("text");
const QString kKindDir = QStringLiteral("dir");

struct KnownEntry
{
    const char* name;
    const char* kind;
};

constexpr std::array<KnownEntry, 10> kKnownEntries{{
    {"plans.json", "json"},
    {"bets.json", "json"},
    {"tracks.json", "json"},
    {"jc_marks.json", "json"},
    {"shared_preferences.json", "prefs"},
    {"ai_path.txt", "text"},
    {"online.txt", "text"},
    {"jc_upto.txt", "text"},
    {"radar-history", "dir"},
    {"radar-layout", "dir"},
}};

// The largest bet files of a long-running client are tens of MB; a file
// beyond this is not something that client wrote, and it is read whole.
constexpr qint64 kMaxFileBytes = qint64(256) << 20;
constexpr qint64 kCopyChunk = qint64(1) << 20;

const QString kTooLarge = QStringLiteral("文件过大，未迁移（原件保持不动）");
const QString kUnreadable = QStringLiteral("源文件不可读");
const QString kStageUnwritable = QStringLiteral("暂存目录不可写");
const QString kLinkSkipped = QStringLiteral("符号链接，不跟随，未迁移");

QString fail(QString* note, const QString& text)
{
    if (note)
        *note = text;
    return kStatusDamaged;
}

// A link (or, on Windows, a junction or shortcut) is never followed: it could
// point anywhere outside the old folder.
bool isLink(const QFileInfo& info)
{
    return info.isSymLink() || info.isJunction();
}

// Present without following links: a dangling link counts too.
bool occupied(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || isLink(info);
}

QStringList plainFiles(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Name);
}

QString joined(const QString& folder, const QString& name)
{
    return QDir(folder).filePath(name);
}

// Removes a tree without ever entering a link: a link is removed itself, so
// nothing outside the tree can be deleted through it.
bool removeTree(const QString& path)
{
    const QFileInfo info(path);
    if (isLink(info)) {
        if (QFile::remove(path))
            return true;
        return QDir().rmdir(path); // a directory link on Windows
    }
    if (!info.exists())
        return true;
    if (!info.isDir())
        return QFile::remove(path);
    bool ok = true;
    const QDir dir(path);
    for (const QString& name : dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        ok = removeTree(dir.filePath(name)) && ok;
    return QDir().rmdir(path) && ok;
}

qint64 countLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    qint64 lines = 0;
    char last = '\n';
    QByteArray chunk;
    while (!(chunk = file.read(kCopyChunk)).isEmpty()) {
        lines += chunk.count('\n');
        last = chunk.back();
    }
    return last == '\n' ? lines : lines + 1;
}

std::optional<QJsonValue> readBoundedJson(const QString& path, QString* note, const QString& parseNote)
{
    if (QFileInfo(path).size() > kMaxFileBytes) {
        fail(note, kTooLarge);
        return std::nullopt;
    }
    bool ok = false;
    QJsonValue value = readJsonFile(path, &ok);
    if (!ok) {
        fail(note, parseNote);
        return std::nullopt;
    }
    return value;
}

int clampedCount(qint64 count)
{
    return int(std::min<qint64>(count, std::numeric_limits<int>::max()));
}

// How this program reads each importable setting; a value of another form
// would only read as a default, so it is not imported.
enum class SettingForm { Text, Int, Bool, List, RuleText };

std::optional<SettingForm> settingForm(const QString& key)
{
    static const QHash<QString, SettingForm> forms = [] {
        QHash<QString, SettingForm> table;
        for (const char* key : {"view/theme", "view/market", "view/tab", "view/oddsFmt", "alert/sndId"})
            table.insert(QString::fromLatin1(key), SettingForm::Text);
        table.insert(QStringLiteral("view/numLines"), SettingForm::Int);
        for (const char* key : {"alert/card", "alert/sound"})
            table.insert(QString::fromLatin1(key), SettingForm::Bool);
        for (const char* key : {"view/favs", "view/hiddenL", "view/hiddenM", "view/bookOrder", "view/hiddenBooks",
                                "view/bookFmt", "view/focusAll", "view/focus/jc", "view/focus/early",
                                "view/focus/live", "view/focus/today"})
            table.insert(QString::fromLatin1(key), SettingForm::List);
        for (const char* kind : {"dash", "mis", "eu", "water", "line", "hist"})
            table.insert(QStringLiteral("radar/rt_") + QLatin1String(kind), SettingForm::RuleText);
        return table;
    }();
    const auto it = forms.constFind(key);
    if (it == forms.cend())
        return std::nullopt;
    return *it;
}

// The value in the form the program reads, or nothing when the old value has
// another shape.
std::optional<QVariant> importedValue(SettingForm form, const QJsonValue& value)
{
    switch (form) {
    case SettingForm::Text:
        if (value.isString())
            return QVariant(value.toString());
        break;
    case SettingForm::Int: {
        const double number = value.toDouble(0.5);
        if (value.isDouble() && std::abs(number) < 1e9 && number == std::trunc(number))
            return QVariant(int(number));
        break;
    }
    case SettingForm::Bool:
        if (value.isBool())
            return QVariant(value.toBool());
        break;
    case SettingForm::List: {
        if (!value.isArray())
            break;
        QStringList list;
        for (const QJsonValue& entry : value.toArray()) {
            if (!entry.isString())
                return std::nullopt;
            list.append(entry.toString());
        }
        return QVariant(list);
    }
    case SettingForm::RuleText:
        // The radars keep a rule as compact JSON text of an object.
        if (value.isObject())
            return QVariant(QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact)));
        if (value.isString() && QJsonDocument::fromJson(value.toString().toUtf8()).isObject())
            return QVariant(value.toString());
        break;
    }
    return std::nullopt;
}

// A stored value read the way the program reads it, so an INI file's text
// form of a list or a bool compares equal to the value it stands for.
QVariant asRead(SettingForm form, const QVariant& stored)
{
    switch (form) {
    case SettingForm::Int:
        return stored.toInt();
    case SettingForm::Bool:
        return stored.toBool();
    case SettingForm::List:
        return stored.toStringList();
    case SettingForm::Text:
    case SettingForm::RuleText:
        break;
    }
    return stored.toString();
}

void mergePreferences(const QString& source, LegacyItem& item, LegacyReport& report, QSettings& settings)
{
    QString note;
    const std::optional<QJsonValue> value = readBoundedJson(source, &note, QStringLiteral("解析失败"));
    if (!value || !value->isObject()) {
        item.status = kStatusDamaged;
        item.note = value ? QStringLiteral("解析失败") : note;
        ++report.damaged;
        return;
    }
    const QJsonObject prefs = value->toObject();
    int merged = 0;
    int credentials = 0;
    int ignored = 0;
    for (auto it = prefs.begin(); it != prefs.end(); ++it) {
        QString key = it.key();
        if (key.startsWith(QLatin1String("flutter.")))
            key.remove(0, 8);
        if (isCredentialKey(key)) {
            ++credentials;
            continue;
        }
        const std::optional<SettingForm> form = settingForm(key);
        const std::optional<QVariant> converted = form ? importedValue(*form, it.value()) : std::nullopt;
        if (!converted) {
            ++ignored;
            continue;
        }
        if (!settings.contains(key)) {
            settings.setValue(key, *converted);
            ++merged;
        } else if (asRead(*form, settings.value(key)) == *converted) {
            ++merged;
        }
    }
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        item.status = kStatusDamaged;
        item.note = QStringLiteral("设置写入失败");
        item.records = merged;
        ++report.damaged;
        return;
    }
    item.status = kStatusOk;
    item.records = merged;
    if (credentials == 0) {
        item.note = QStringLiteral("已合并进新配置（已有键不覆盖）");
        ++report.copied;
    } else {
        item.note = QStringLiteral("已合并；跳过凭据键 %1 个（需重新登录）").arg(credentials);
    }
    if (ignored > 0)
        item.note += QStringLiteral("；本程序不读的键 %1 个未导入").arg(ignored);
}

// Stages a folder's plain files; on success the item's records are the lines
// staged and its note the file count.
QString stageFolder(const QString& source, const QString& staged, LegacyItem& item)
{
    if (!QDir().mkdir(staged)) {
        item.note = kStageUnwritable;
        return kStatusDamaged;
    }
    qint64 lines = 0;
    int files = 0;
    QString status = kStatusOk;
    QString note;
    for (const QString& name : plainFiles(source)) {
        const QString from = joined(source, name);
        const QString to = joined(staged, name);
        if (name.endsWith(QLatin1String(".jsonl"))) {
            status = copyTextVerified(from, to, &note);
        } else if (name.endsWith(QLatin1String(".json"))) {
            int unused = 0;
            status = copyJsonVerified(from, to, unused, &note);
        } else {
            status = copyTextVerified(from, to, &note);
        }
        if (status != kStatusOk)
            break;
        lines += countLines(to);
        ++files;
    }
    item.records = clampedCount(lines);
    item.note = status == kStatusOk ? QStringLiteral("%1 个文件").arg(files) : note;
    return status;
}

// Moves a staged entry into place. A folder moves whole, so a run that stops
// never leaves a half folder that the next run would keep as existing. The
// rename never replaces anything that appeared at the target meanwhile.
void commitStaged(const QString& staged, const QString& target, LegacyItem& item, LegacyReport& report)
{
    QDir().mkpath(QFileInfo(target).absolutePath());
    const bool moved = QFileInfo(staged).isDir() ? QDir().rename(staged, target) : QFile::rename(staged, target);
    if (moved) {
        ++report.copied;
        return;
    }
    item.status = kStatusDamaged;
    item.note = QStringLiteral("提交失败：%1").arg(target);
    ++report.damaged;
}

void writeMarker(const LegacyReport& report)
{
    const QString text = QStringLiteral("from=%1\naccount=%2\nat=%3\ncopied=%4\n")
                             .arg(report.sourceDir, report.accountId,
                                  QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")))
                             .arg(report.copied);
    // A marker that cannot be written only means that the next run imports
    // again, and that run keeps what is already there.
    writeFileAtomically(migrationMarkerPath(report.targetDir), text.toUtf8());
}

} // namespace

QString legacyDataDir()
{
    QString base = qEnvironmentVariable("APPDATA");
    if (base.isEmpty())
        base = QDir::homePath();
    return QDir(base).filePath(appFolderName());
}

QString migrationMarkerPath(const QString& folder)
{
    return folder + QStringLiteral("/migrated-v1.txt");
}

bool isCredentialKey(const QString& key)
{
    const QString lower = key.toLower();
    for (const char* part : {"token", "pin", "password", "secret", "authorization", "cookie", "passsafe"}) {
        if (lower.contains(QLatin1String(part)))
            return true;
    }
    return false;
}

bool isImportableSettingKey(const QString& key)
{
    return settingForm(key).has_value() && !isCredentialKey(key);
}

int jsonRecordCount(const QJsonValue& value)
{
    if (value.isArray())
        return int(value.toArray().size());
    if (value.isObject())
        return int(value.toObject().size());
    return 0;
}

qint64 countDirLines(const QString& folder, QStringList& names)
{
    qint64 lines = 0;
    for (const QString& name : plainFiles(folder)) {
        names.append(name);
        lines += countLines(joined(folder, name));
    }
    return lines;
}

QString copyTextVerified(const QString& sourcePath, const QString& stagedPath, QString* note)
{
    QFile source(sourcePath);
    if (isLink(QFileInfo(sourcePath)) || !source.open(QIODevice::ReadOnly))
        return fail(note, kUnreadable);
    if (source.size() > kMaxFileBytes)
        return fail(note, kTooLarge);
    QFile staged(stagedPath);
    if (!staged.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return fail(note, kStageUnwritable);
    qint64 copied = 0;
    while (copied <= kMaxFileBytes) {
        const QByteArray chunk = source.read(kCopyChunk);
        if (chunk.isEmpty())
            break;
        if (staged.write(chunk) != chunk.size())
            return fail(note, kStageUnwritable);
        copied += chunk.size();
    }
    // A short read (the file changed or failed under us) must not pass as a copy.
    if (!staged.flush() || copied != source.size() || source.error() != QFileDevice::NoError)
        return fail(note, copied > kMaxFileBytes ? kTooLarge : kStageUnwritable);
    staged.close();
    return kStatusOk;
}

QString copyJsonVerified(const QString& sourcePath, const QString& stagedPath, int& records, QString* note)
{
    if (isLink(QFileInfo(sourcePath)))
        return fail(note, kUnreadable);
    const std::optional<QJsonValue> value =
        readBoundedJson(sourcePath, note, QStringLiteral("源文件解析失败，未迁移（原件保持不动）"));
    if (!value)
        return kStatusDamaged;
    records = jsonRecordCount(*value);
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly))
        return fail(note, kUnreadable);
    const QByteArray bytes = source.read(kMaxFileBytes + 1);
    source.close();
    if (bytes.size() > kMaxFileBytes)
        return fail(note, kTooLarge);
    QFile staged(stagedPath);
    if (!staged.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return fail(note, kStageUnwritable);
    if (staged.write(bytes) != bytes.size() || !staged.flush())
        return fail(note, kStageUnwritable);
    staged.close();
    bool ok = false;
    const QJsonValue copy = readJsonFile(stagedPath, &ok);
    if (!ok || jsonRecordCount(copy) != records)
        return fail(note, QStringLiteral("暂存副本校验失败"));
    return kStatusOk;
}

LegacyReport inspectLegacyDir(const QString& oldDir, const QString& accountId)
{
    LegacyReport report;
    report.sourceDir = oldDir;
    report.accountId = accountId;
    report.targetDir = dataDir();
    if (!QFileInfo(oldDir).isDir()) {
        report.ok = false;
        report.error = QStringLiteral("旧数据目录不存在：%1").arg(oldDir);
        return report;
    }

    QStringList known;
    for (const KnownEntry& entry : kKnownEntries) {
        LegacyItem item;
        item.name = QString::fromLatin1(entry.name);
        item.kind = QString::fromLatin1(entry.kind);
        known.append(item.name);
        const QString path = joined(oldDir, item.name);
        const QFileInfo info(path);
        if (isLink(info)) {
            item.status = kStatusMissing;
            item.note = kLinkSkipped;
        } else if (!info.exists() || (item.kind == kKindDir && !info.isDir())) {
            item.status = kStatusMissing;
        } else if (item.kind == kKindJson || item.kind == kKindPrefs) {
            QString note;
            const std::optional<QJsonValue> value = readBoundedJson(path, &note, QStringLiteral("解析失败"));
            if (!value || (item.kind == kKindPrefs && !value->isObject())) {
                item.status = kStatusDamaged;
                item.note = value ? QStringLiteral("解析失败") : note;
            } else {
                item.status = kStatusOk;
                item.records = jsonRecordCount(*value);
                if (item.kind == kKindPrefs) {
                    int credentials = 0;
                    const QJsonObject prefs = value->toObject();
                    for (auto it = prefs.begin(); it != prefs.end(); ++it)
                        credentials += isCredentialKey(it.key()) ? 1 : 0;
                    if (credentials > 0)
                        item.note = QStringLiteral("含 %1 个凭据键，将跳过（需重新登录）").arg(credentials);
                }
            }
        } else if (item.kind == kKindText) {
            item.status = kStatusOk;
            item.records = 1;
        } else {
            QStringList names;
            item.status = kStatusOk;
            item.records = clampedCount(countDirLines(path, names));
            item.note = QStringLiteral("%1 个文件").arg(names.size());
        }
        report.items.append(item);
    }

    const QStringList repairMarks =
        QDir(oldDir).entryList({QStringLiteral("resettle-*.txt")},
                               QDir::Files | QDir::Hidden | QDir::NoSymLinks | QDir::CaseSensitive, QDir::Name);
    for (const QString& name : repairMarks) {
        report.items.append({name, kKindText, 1, kStatusOk, QStringLiteral("一次性历史迁移标记（防重复结算）")});
        known.append(name);
    }

    for (const LegacyItem& item : std::as_const(report.items))
        report.damaged += item.status == kStatusDamaged ? 1 : 0;

    for (const QString& name :
         QDir(oldDir).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
        if (!known.contains(name))
            report.unknownFiles.append(name);
    }
    return report;
}

LegacyReport migrateLegacyData(const QString& oldDir, const QString& targetDir, const QString& accountId,
                               QSettings* settings)
{
    LegacyReport report = inspectLegacyDir(oldDir, accountId);
    report.targetDir = targetDir;
    if (!report.ok)
        return report;
    if (occupied(migrationMarkerPath(targetDir))) {
        report.skipped = true;
        return report;
    }

    QDir().mkpath(targetDir);
    const QString staging = targetDir + QStringLiteral("/migration-staging");
    // mkdir, not mkpath: staging goes only into a folder this run created.
    if (!removeTree(staging) || !QDir().mkdir(staging)) {
        report.ok = false;
        report.error = QStringLiteral("无法创建暂存目录 %1").arg(staging);
        return report;
    }

    std::unique_ptr<QSettings> ownSettings;
    int found = 0;
    for (LegacyItem& item : report.items) {
        if (item.status == kStatusMissing)
            continue;
        ++found;
        if (item.status == kStatusDamaged)
            continue;
        const QString source = joined(oldDir, item.name);
        const QString target = joined(targetDir, item.name);
        if (item.kind == kKindPrefs) {
            if (!settings) {
                ownSettings = std::make_unique<QSettings>();
                settings = ownSettings.get();
            }
            mergePreferences(source, item, report, *settings);
            continue;
        }
        if (occupied(target)) {
            item.status = kStatusKept;
            ++report.keptExisting;
            continue;
        }
        const QString staged = joined(staging, item.name);
        QString note;
        QString status;
        if (item.kind == kKindJson) {
            status = copyJsonVerified(source, staged, item.records, &note);
        } else if (item.kind == kKindText) {
            status = copyTextVerified(source, staged, &note);
            if (status == kStatusOk)
                item.records = 1;
        } else {
            status = stageFolder(source, staged, item);
            note = item.note;
        }
        item.status = status;
        item.note = note;
        if (status != kStatusOk) {
            ++report.damaged;
            continue;
        }
        commitStaged(staged, target, item, report);
    }

    removeTree(staging);

    if (report.damaged > 0 && report.copied == 0) {
        report.ok = false;
        report.error = QStringLiteral("没有任何数据项迁移成功");
    }
    // Only a run that took in everything it found ends the import: after a
    // failed item (or with nothing found) the user can mend and run again.
    if (report.damaged == 0 && found > 0)
        writeMarker(report);
    return report;
}

QJsonObject legacyReportJson(const LegacyReport& report)
{
    QJsonArray items;
    for (const LegacyItem& item : report.items) {
        QJsonObject o{{QStringLiteral("name"), item.name},
                      {QStringLiteral("kind"), item.kind},
                      {QStringLiteral("records"), item.records},
                      {QStringLiteral("status"), item.status}};
        if (!item.note.isEmpty())
            o.insert(QStringLiteral("note"), item.note);
        items.append(o);
    }
    QJsonObject o{{QStringLiteral("ok"), report.ok},
                  {QStringLiteral("skipped"), report.skipped},
                  {QStringLiteral("sourceDir"), report.sourceDir},
                  {QStringLiteral("targetDir"), report.targetDir},
                  {QStringLiteral("accountId"), report.accountId},
                  {QStringLiteral("copied"), report.copied},
                  {QStringLiteral("keptExisting"), report.keptExisting},
                  {QStringLiteral("damaged"), report.damaged},
                  {QStringLiteral("items"), items},
                  {QStringLiteral("unknownFiles"), QJsonArray::fromStringList(report.unknownFiles)}};
    if (!report.error.isEmpty())
        o.insert(QStringLiteral("error"), report.error);
    return o;
}

} // namespace lumo
