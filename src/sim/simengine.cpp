// The engine's records and files: load, pre-match lines, lottery marks.

#include "sim/simengine.h"

#include "market/clock.h"
#include "sim/savecache.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QThreadPool>

#include <algorithm>
#include <utility>
#include <vector>

namespace lumo::sim {

namespace {

// The number of matches whose pre-match lines are kept; recordPreLines trims down to it at the end
// of a pass.
constexpr qsizetype preLineCap = 6000;
// Our own files, but a copied or damaged folder may hold anything.
constexpr qint64 maxDataFileBytes = qint64(1) << 30;

// These names also serve as keys in the read and damaged sets of LoadedFiles and in m_blocked, so
// they must match there exactly.
const QString plansName = QStringLiteral("plans.json");
const QString betsName = QStringLiteral("bets.json");
const QString tracksName = QStringLiteral("tracks.json");

// Separates three cases the loader treats differently: no file (exists is false), a file that
// can't be used (exists without ok, with the cause in why), and a parsed array or object in value.
struct DataFile
{
    bool exists = false;
    bool ok = false;
    QJsonValue value;
    QString why; // when it exists and is not ok
};

DataFile readDataFile(const QString& path)
{
    DataFile out;
    QFile file(path);
    if (!file.exists())
        return out;
    out.exists = true;
    if (!file.open(QIODevice::ReadOnly)) {
        out.why = QStringLiteral("无法读取");
        return out;
    }
    // Checked before readAll, which would take the whole file into memory.
    if (file.size() > maxDataFileBytes) {
        out.why = QStringLiteral("文件超过 1 GB");
        return out;
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError) {
        out.why = QStringLiteral("JSON 格式错误，在第 %1 个字节").arg(error.offset);
        return out;
    }
    if (doc.isArray())
        out.value = doc.array();
    else if (doc.isObject())
        out.value = doc.object();
    else {
        out.why = QStringLiteral("不是 JSON 数组或对象");
        return out;
    }
    out.ok = true;
    return out;
}

// Answers false when either file can't be opened, so keepDamaged then makes a new copy rather than
// rely on one it couldn't compare. Sizes are compared first and contents in blocks of 1 MiB, so
// large files are never held whole.
bool sameBytes(const QString& a, const QString& b)
{
    QFile fa(a);
    QFile fb(b);
    if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly) || fa.size() != fb.size())
        return false;
    while (!fa.atEnd()) {
        if (fa.read(1 << 20) != fb.read(1 << 20))
            return false;
    }
    return true;
}

} // namespace

SimEngine::SimEngine(MarketStore* marketStore, const QString& folder)
    : dataFolder(folder)
    , store(marketStore)
    , wallClock([] { return nowMs(); })
    , m_saveGate(std::make_shared<SaveGate>())
    , m_alive(std::make_shared<bool>(true))
{
}

// Destroying m_alive expires the weak pointer held by a background load, which then drops its
// result.
SimEngine::~SimEngine() = default;

qint64 SimEngine::clockNow() const
{
    return wallClock ? wallClock() : nowMs();
}

// Copies a damaged file beside itself and returns the message for the user. The original stays
// where it is, whether or not the copy succeeds.
QString SimEngine::keepDamaged(const QString& folder, const QString& name, const QString& why, qint64 stampMs)
{
    const QString path = folder + QLatin1Char('/') + name;
    const QString prefix = name + QStringLiteral(".damaged-");
    // The same damaged bytes found at every start are kept once.
    const QStringList earlier = QDir(folder).entryList({prefix + QLatin1Char('*')}, QDir::Files);
    for (const QString& e : earlier) {
        if (sameBytes(path, folder + QLatin1Char('/') + e))
            return QStringLiteral("%1 已损坏（%2），副本已在 %3；修好或移走它之前不会覆盖它").arg(name, why, e);
    }
    const QString stamp = QDateTime::fromMSecsSinceEpoch(stampMs).toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString copy = prefix + stamp;
    // Two different damaged versions within one second would share a stamp, so the later ones get
    // -2, -3 and so on.
    for (int i = 2; QFile::exists(folder + QLatin1Char('/') + copy); ++i)
        copy = prefix + stamp + QLatin1Char('-') + QString::number(i);
    if (!QFile::copy(path, folder + QLatin1Char('/') + copy))
        return QStringLiteral("%1 已损坏（%2），无法另存副本；修好或移走它之前不会覆盖它").arg(name, why);
    return QStringLiteral("%1 已损坏（%2），已另存为 %3；修好或移走它之前不会覆盖它").arg(name, why, copy);
}

// Works from its arguments alone and changes no record of the engine, so loadInBackground can run
// it on a pool thread. Each field of the result is set only when its file gave usable content, and
// adoptFiles leaves the engine's value alone for the others. One bad file doesn't stop the rest
// from being read.
LoadedFiles SimEngine::readFiles(const QString& folder, qint64 stampMs)
{
    LoadedFiles out;
    out.folder = folder;
    if (folder.isEmpty()) {
        out.ok = false;
        out.reason = QStringLiteral("未设置数据目录");
        return out;
    }
    QStringList problems;
    const QString dir = folder + QLatin1Char('/');

    QFile online(dir + QStringLiteral("online.txt"));
    if (online.open(QIODevice::ReadOnly | QIODevice::Text)) {
        bool isNumber = false;
        // The whole file must be one number of at most 64 bytes. Anything else still sets the
        // field, to 0, which the settlement gateway takes as an unknown last time; only a file
        // that can't be opened leaves it unset.
        const qint64 v = QString::fromUtf8(online.read(64)).trimmed().toLongLong(&isNumber);
        out.lastOnline = isNumber && online.atEnd() ? v : 0;
    }

    const DataFile planFile = readDataFile(dir + plansName);
    if (planFile.exists) {
        // Valid JSON of the wrong shape counts as damaged too. An entry that is not an object
        // reaches fromJson as an empty object, so the list keeps its length.
        if (planFile.ok && planFile.value.isArray()) {
            QList<plan::Plan> plans;
            const QJsonArray a = planFile.value.toArray();
            for (const QJsonValue& e : a)
                plans.append(plan::Plan::fromJson(e.toObject()));
            out.plans = std::move(plans);
            out.read.insert(plansName);
        } else {
            out.ok = false;
            problems << keepDamaged(folder, plansName, planFile.ok ? QStringLiteral("顶层不是数组") : planFile.why,
                                    stampMs);
            out.damaged.insert(plansName);
        }
    }

    const DataFile betFile = readDataFile(dir + betsName);
    if (betFile.exists) {
        if (betFile.ok && betFile.value.isArray()) {
            QList<BetRecord> bets;
            const QJsonArray a = betFile.value.toArray();
            bets.reserve(a.size());
            for (const QJsonValue& e : a)
                bets.append(BetRecord::fromJson(e.toObject()));
            out.bets = std::move(bets);
            out.read.insert(betsName);
        } else {
            out.ok = false;
            problems << keepDamaged(folder, betsName, betFile.ok ? QStringLiteral("顶层不是数组") : betFile.why,
                                    stampMs);
            out.damaged.insert(betsName);
        }
    }

    // Unlike plans and bets, marks and tracks that can't be used are passed over: no message, no
    // copy, and the result stays ok.
    const DataFile marks = readDataFile(dir + QStringLiteral("jc_marks.json"));
    if (marks.ok && marks.value.isObject()) {
        QMap<QString, QString> jc;
        const QJsonObject o = marks.value.toObject();
        for (auto it = o.constBegin(); it != o.constEnd(); ++it) {
            if (it.value().isString())
                jc.insert(it.key(), it.value().toString());
        }
        out.jcMarks = std::move(jc);
    }

    const DataFile tracks = readDataFile(dir + tracksName);
    if (tracks.ok && tracks.value.isObject()) {
        PreLines pre;
        const QJsonObject o = tracks.value.toObject();
        for (auto it = o.constBegin(); it != o.constEnd(); ++it) {
            QHash<QString, double> lines;
            const QJsonObject entry = it.value().toObject();
            const QJsonObject preObject = entry.value(QLatin1String("pre")).toObject();
            for (auto p = preObject.constBegin(); p != preObject.constEnd(); ++p)
                lines.insert(p.key(), p.value().toDouble(0));
            // The "pa" and "po" values become ordinary line keys of one bookmaker. They are
            // inserted after the "pre" entries and so replace an equal key from there.
            if (entry.contains(QLatin1String("pa")))
                lines.insert(QStringLiteral("ah|皇冠"), entry.value(QLatin1String("pa")).toDouble(0));
            if (entry.contains(QLatin1String("po")))
                lines.insert(QStringLiteral("ou|皇冠"), entry.value(QLatin1String("po")).toDouble(0));
            pre.insert(it.key(), lines);
        }
        out.preLines = std::move(pre);
        out.read.insert(tracksName);
    }

    // A save that died before its renames leaves its temporaries; the
    // targets then still hold the previous save.
    const QStringList leftovers = QDir(folder).entryList(
        {plansName + QStringLiteral(".tmp-*"), betsName + QStringLiteral(".tmp-*"), tracksName + QStringLiteral(".tmp-*")},
        QDir::Files | QDir::Hidden, QDir::Name);
    // Makes the load report failure, although whatever was read from the real files is still
    // handed over and adopted.
    if (!leftovers.isEmpty()) {
        out.ok = false;
        problems << QStringLiteral("找到上次保存中断时留下的临时文件：%1").arg(leftovers.join(QStringLiteral("、")));
    }
    out.reason = problems.join(QStringLiteral("；"));
    return out;
}

// Puts the result of readFiles into the engine. A result for another folder is refused, since
// dataFolder may have changed while a background read was running; in that case the reason is left
// untouched. A return of false doesn't mean nothing was taken: the usable files are adopted even
// when another was damaged.
bool SimEngine::adoptFiles(LoadedFiles files, QString* reason)
{
    if (files.folder.isEmpty() || files.folder != dataFolder) {
        if (reason && files.folder.isEmpty())
            *reason = files.reason;
        return false;
    }
    if (files.lastOnline)
        lastOnline = *files.lastOnline;
    if (files.plans)
        plans = std::move(*files.plans);
    if (files.bets)
        bets = std::move(*files.bets);
    if (files.jcMarks)
        jcMarks = std::move(*files.jcMarks);
    if (files.preLines) {
        preLines = std::move(*files.preLines);
        // The times belong to the lines just replaced. Loaded lines have none until they are seen
        // again, so they count as time 0 and are the first to go when the cap is exceeded.
        m_preLineTimes.clear();
    }
    // A readable file lifts the block on its name and a damaged one sets it. A file that doesn't
    // exist is in neither set and leaves the block as it was.
    for (const QString& name : {plansName, betsName}) {
        if (files.read.contains(name))
            m_blocked.remove(name);
        if (files.damaged.contains(name))
            m_blocked.insert(name);
    }
    // No list has -1 entries, so the next betCounts call must count afresh, even if the new list
    // has the same length and last id as the old one.
    m_countedBets = -1;
    m_indexedBets = -1;
    ++m_recordsGeneration;
    learnLoadedFiles(files.read);
    if (reason && !files.reason.isEmpty())
        *reason = files.reason;
    return files.ok;
}

bool SimEngine::load(QString* reason)
{
    return adoptFiles(readFiles(dataFolder, clockNow()), reason);
}

// Reads on a pool thread and adopts on the application's thread, so the records change only there.
// Without a folder or an application object it loads at once and calls done before returning.
// While another load is running it reports false with an empty reason.
void SimEngine::loadInBackground(std::function<void(bool ok, const QString& reason)> done)
{
    if (m_loading || dataFolder.isEmpty() || !QCoreApplication::instance()) {
        QString why;
        const bool ok = !m_loading && load(&why);
        if (done)
            done(ok, why);
        return;
    }
    m_loading = true;
    const std::weak_ptr<bool> alive = m_alive;
    QThreadPool::globalInstance()->start(
        [this, alive, folder = dataFolder, stamp = clockNow(), done = std::move(done)]() mutable {
            LoadedFiles files = readFiles(folder, stamp);
            // Posted to the application object because the engine may be destroyed before the read
            // ends; the alive check then runs before any member is touched.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [this, alive, files = std::move(files), done = std::move(done)]() mutable {
                    if (alive.expired())
                        return;
                    // Cleared before done is called, so the callback may start another load.
                    m_loading = false;
                    QString why;
                    const bool ok = adoptFiles(std::move(files), &why);
                    if (done)
                        done(ok, why);
                },
                Qt::QueuedConnection);
        });
}

// Returns the time to write as the online stamp, or 0 when none is due: the engine is inactive or
// no more than 60 seconds have passed. Taking a stamp also restarts the interval, so a caller that
// gets one must use it.
qint64 SimEngine::takeOnlineStamp(qint64 now)
{
    if (!active || now - lastOnlineWrite <= 60000)
        return 0;
    lastOnlineWrite = now;
    return now;
}

// Fills gaps first: with A and C taken it returns B. Once all 26 letters are taken the result is
// empty, which callers must expect.
QString SimEngine::nextFreePlanName() const
{
    for (int i = 0; i < 26; ++i) {
        const QString letter(QChar(u'A' + i));
        const bool taken =
            std::any_of(plans.cbegin(), plans.cend(), [&letter](const plan::Plan& p) { return p.id == letter; });
        if (!taken)
            return letter;
    }
    return {};
}

// Removes the plan together with its bets and returns the number of bets removed. Bets are matched
// by plan id alone, so they go even when no such plan is in the list.
int SimEngine::removePlan(const QString& id)
{
    const qsizetype before = bets.size();
    bets.removeIf([&id](const BetRecord& b) { return b.plan == id; });
    const int removed = int(before - bets.size());
    for (qsizetype i = plans.size() - 1; i >= 0; --i) {
        if (plans.at(i).id == id) {
            plans.removeAt(i);
            break;
        }
    }
    save();
    if (onPlansChanged)
        onPlansChanged(QString());
    return removed;
}

const BetCounts& SimEngine::betCounts()
{
    // The length and the last id stand in for the whole list. Code that alters bets while keeping
    // both must reset m_countedBets, as adoptFiles does, or the old counts stay in use.
    const bool current = m_countedBets == bets.size() && (bets.isEmpty() || bets.constLast().id == m_countedLastId);
    if (!current) {
        m_betCounts.clear();
        for (const BetRecord& b : std::as_const(bets))
            ++m_betCounts[BetKey{b.plan, b.m, b.mk}];
        m_countedBets = bets.size();
        m_countedLastId = bets.isEmpty() ? 0 : bets.constLast().id;
    }
    return m_betCounts;
}

bool SimEngine::addScannedBet(BetRecord bet, int limit)
{
    // Brings the counts up to date before one is looked up; the limit applies per plan, match and
    // market.
    betCounts();
    int& count = m_betCounts[BetKey{bet.plan, bet.m, bet.mk}];
    if (count >= limit)
        return false;
    // The list length fills the last three digits, so bets placed in the same instant differ: a ts
    // of 5 with 1234 bets gives 5234.
    bet.id = bet.ts * 1000 + bets.size() % 1000;
    ++count;
    // Together with m_countedBets below, this keeps the counts valid after the append, so a scan
    // placing many bets doesn't recount the list for each one.
    m_countedLastId = bet.id;
    bets.append(std::move(bet));
    m_countedBets = bets.size();
    if (onBetPlaced)
        onBetPlaced(bets.constLast());
    return true;
}

// A negative time means the engine's own clock. The index is built for this call alone and is gone
// before the store can be written again.
void SimEngine::recordPreLines(qint64 now)
{
    if (!store)
        return;
    const QuoteIndex index(*store);
    recordPreLines(index, now < 0 ? clockNow() : now, preLines, m_preLineTimes);
}

// Works only on the index, lines and times it is given, so it doesn't depend on the engine's own
// maps.
void SimEngine::recordPreLines(const QuoteIndex& ix, qint64 now, PreLines& lines, QHash<QString, qint64>& times)
{
    for (int slot = 0; slot < ix.matchCount(); ++slot) {
        const QuoteIndex::Match& mt = ix.match(slot);
        // Matches in play are skipped, which leaves the last line seen before the start as the
        // recorded one.
        if (mt.live)
            continue;
        // Looked up read-only at first: a match whose lines haven't moved causes no write, and so
        // no deep copy of a map that shares its data with another.
        const auto found = lines.constFind(mt.id);
        const QHash<QString, double>* have = found == lines.constEnd() ? nullptr : &*found;
        QHash<QString, double>* edit = nullptr;
        bool seen = false;
        for (int market : {int(QuoteIndex::Ah), int(QuoteIndex::Ou)}) {
            for (int b = 0; b < ix.bookCount(); ++b) {
                const Quote* q = ix.quote(slot, market, b);
                if (!q || q->prices.isEmpty())
                    continue;
                seen = true;
                const QString& key = ix.preLineKey(market, b);
                if (have) {
                    const auto it = have->constFind(key);
                    if (it != have->constEnd() && *it == q->line)
                        continue;
                }
                if (!edit) {
                    // Inserting may move the entries or detach the map, so the earlier read
                    // pointer can no longer be used and is replaced by the new one.
                    edit = &lines[mt.id];
                    have = edit;
                }
                edit->insert(key, q->line);
            }
        }
        // The time advances even when no line changed, so matches still quoted stay recent, and
        // those that have left the table or gone into play grow old.
        if (seen)
            times.insert(mt.id, now);
    }

    // The matches recorded longest ago go first; ids would not do, since
    // "01-01" sorts before the last year's matches.
    if (lines.size() <= preLineCap)
        return;
    std::vector<std::pair<qint64, QString>> order;
    order.reserve(size_t(lines.size()));
    for (auto it = lines.cbegin(); it != lines.cend(); ++it)
        order.emplace_back(times.value(it.key(), 0), it.key());
    // Only the excess needs sorting. With 6003 matches the three smallest pairs are moved to the
    // front and removed; equal times are ordered by id.
    const size_t excess = size_t(lines.size() - preLineCap);
    std::partial_sort(order.begin(), order.begin() + qsizetype(excess), order.end());
    for (size_t i = 0; i < excess; ++i) {
        lines.remove(order[i].second);
        times.remove(order[i].second);
    }
}

void SimEngine::syncJcMarks()
{
    if (store && store->tab == QLatin1String("jc")) {
        for (const QString& m : std::as_const(store->lotteryMatches)) {
            // A mark already present is kept, so a text from the server is not overwritten by the
            // plain one.
            if (!jcMarks.contains(m)) {
                jcMarks.insert(m, QStringLiteral("足彩"));
                jcDirty = true;
            }
        }
    }
    // Marks from the server are stored whatever the grid shows: the date
    // they were fetched up to is already on disk.
    if (jcDirty)
        writeJcMarks();
}

bool SimEngine::writeJcMarks()
{
    // With no folder the marks live in memory only; clearing the flag stops each pass from trying
    // again.
    if (dataFolder.isEmpty()) {
        jcDirty = false;
        return false;
    }
    QJsonObject o;
    for (auto it = jcMarks.cbegin(); it != jcMarks.cend(); ++it)
        o.insert(it.key(), it.value());
    // A failed write stays dirty and is tried again by the next pass.
    if (!writeFileAtomically(dataFolder + QStringLiteral("/jc_marks.json"), QJsonDocument(o).toJson(QJsonDocument::Compact)))
        return false;
    jcDirty = false;
    return true;
}

// Merges the server's marks and returns how many were added or changed. The stored date moves on
// only if the reply has a text other than the plain mark syncJcMarks sets itself.
int SimEngine::mergeJcMarks(const QJsonObject& reply)
{
    const QJsonObject marks = reply.value(QLatin1String("marks")).toObject();
    int changed = 0;
    bool serverText = false;
    for (auto it = marks.constBegin(); it != marks.constEnd(); ++it) {
        const QString text = it.value().isString() ? it.value().toString() : QString();
        if (text != QStringLiteral("足彩"))
            serverText = true;
        // A value that isn't a string was read as empty. For an unknown match this equals the
        // missing value, so nothing is stored; for a known one it replaces the text and counts as
        // a change.
        if (text != jcMarks.value(it.key())) {
            jcMarks.insert(it.key(), text);
            ++changed;
        }
    }
    if (changed > 0)
        jcDirty = true;
    // The date moves on only once the marks it covers are on disk; else the
    // next run would ask from after marks it never kept.
    if (jcDirty && !writeJcMarks())
        return changed;
    if (serverText) {
        const QDate today = QDateTime::fromMSecsSinceEpoch(clockNow()).date();
        QDate latest;
        // Looks at every mark held, not just those of this reply, for the latest day among ids
        // that begin with month and day, such as "12-30". Ids of another form are skipped.
        for (auto it = jcMarks.cbegin(); it != jcMarks.cend(); ++it) {
            const QString& id = it.key();
            if (id.size() <= 4 || id.at(2) != QLatin1Char('-'))
                continue;
            bool okMonth = false;
            bool okDay = false;
            const int month = id.left(2).toInt(&okMonth);
            const int day = id.mid(3, 2).toInt(&okDay);
            if (!okMonth || !okDay)
                continue;
            QDate d(today.year(), month, day);
            if (!d.isValid())
                continue;
            // The id has no year, so a day still ahead must belong to last year: seen on 10
            // January, "12-30" is the December just past. Without this the stored date could lie
            // in the future and the next request would skip days.
            if (d > today)
                d = d.addYears(-1);
            if (!latest.isValid() || d > latest)
                latest = d;
        }
        if (latest.isValid() && !dataFolder.isEmpty())
            writeFileAtomically(dataFolder + QStringLiteral("/jc_upto.txt"),
                           latest.toString(QStringLiteral("yyyy-MM-dd")).toUtf8());
    }
    return changed;
}

// Returns the text as stored, or an empty one when there is no folder or readable file. It is not
// checked here; the settlement gateway tests its form and starts from the following day.
QString SimEngine::readJcUpto() const
{
    if (dataFolder.isEmpty())
        return {};
    QFile f(dataFolder + QStringLiteral("/jc_upto.txt"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.read(256)).trimmed();
}

} // namespace lumo::sim
