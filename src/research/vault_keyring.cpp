/*
 * Finds or creates the data key of a research folder and keeps it in keyring.json, sealed once
 * under the server key and, when a password was given, once more under a key derived from that
 * password. Either copy alone recovers the data key, so a changed server key or a changed password
 * can be repaired while the other still works. The path is: check the folder, read the keyring or
 * a leftover temporary, compare the owner, unseal, then rewrite the keyring if a copy is out of
 * date. Without a usable keyring the sealed files in the folder decide what happens. A new key is
 * handed out only after it was stored.
 */
#include "research/vault.h"

#include "market/datafiles.h"
#include "research/crypto.h"
#include "research/researchio.h"
#include "research/sealformat.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator64>
#include <QRegularExpression>

#include <cmath>
#include <optional>

namespace lumo::research {

namespace {

const QString kKeyringName = QStringLiteral("keyring.json");
constexpr qint64 kMaxKeyringBytes = 64 * 1024;
constexpr int kPasswordRounds = 30000;
// The count comes from a file: a hostile one must not hold the program for
// hours. Our own keyrings use 30000.
constexpr double kMaxPasswordRounds = 10'000'000;

QString ownerErrorText()
{
    return QStringLiteral("这个目录里的数据属于另一个软件账号，当前账号不能读取（数据没有被改动）。请换回原账号登录，"
                          "或在“数据位置”里换一个目录。");
}

QString lockedErrorText()
{
    return QStringLiteral("历史数据的保护钥匙和当前服务器对不上（服务器可能搬过家或重装过）。请用账号密码重新登录一次"
                          "（不要用保存的自动登录），即可解锁。");
}

QString keyringLostText()
{
    return QStringLiteral("这个目录里的钥匙文件（keyring.json）丢失或损坏，已有的数据打不开；为了不让它们作废，"
                          "没有换新钥匙，数据也没有被改动。请放回原来的 keyring.json，或在“数据位置”里换一个目录。");
}

QString keyringWriteText()
{
    return QStringLiteral("无法写入这个目录里的钥匙文件（keyring.json），请检查目录是否可写。");
}

QString foreignFolderText()
{
    return QStringLiteral("这个目录里已有别的文件，不是本机研究数据目录；为了不动到这些文件，请在“数据位置”里换一个空目录。");
}

// Trims and lowercases the login before hashing, so " Bob " and "bob" are the same owner. Only the
// first 8 digest bytes are kept, as 16 hexadecimal digits; an empty result means the digest
// failed.
QString ownerHash(const QString& login)
{
    const QByteArray message = sealformat::kOwnerPrefix.toByteArray() + login.trimmed().toLower().toUtf8();
    const QByteArray digest = crypto::sha256(message);
    return digest.size() == 32 ? QString::fromLatin1(digest.first(8).toHex()) : QString();
}

// Gives 2 * n lowercase digits: 32 yields the 64 digits that deriveKeys and unsealKeyString
// demand, 16 yields a 32-digit salt.
QString randomHex(int n)
{
    QByteArray raw(n, Qt::Uninitialized);
    for (char& c : raw)
        c = char(QRandomGenerator64::system()->generate() >> 24);
    return QString::fromLatin1(raw.toHex());
}

// Wraps one key text with another by treating it as an ordinary Vault payload, then encodes the
// result in base64 so it fits in JSON. An empty or malformed keyText fails in deriveKeys and gives
// an empty string.
QString sealKeyString(const QString& keyText, const QString& text)
{
    Vault v;
    if (!v.deriveKeys(keyText))
        return {};
    const QByteArray sealed = v.seal(text.toUtf8());
    return sealed.isEmpty() ? QString() : QString::fromLatin1(sealed.toBase64());
}

// Reverses sealKeyString. A wrong key fails the tag check in open and gives an empty string, as
// does a value that is not a string. The opened text must be 64 lowercase digits, so nothing else
// can pass as a data key.
QString unsealKeyString(const QString& keyText, const QJsonValue& value)
{
    static const QRegularExpression lowerHex(QStringLiteral("^[0-9a-f]{64}$"));
    const QString text = value.toString();
    Vault v;
    if (!value.isString() || text.isEmpty() || !v.deriveKeys(keyText))
        return {};
    const QString opened = QString::fromUtf8(v.open(QByteArray::fromBase64(text.toLatin1())));
    return lowerHex.match(opened).hasMatch() ? opened : QString();
}

// The password key as a data key text; empty when the count is out of bounds.
QString passwordKey(const QString& login, const QString& password, const QString& saltText, double rounds)
{
    // This test comes before the cast to int below, which a larger double could overflow.
    if (rounds > kMaxPasswordRounds)
        return {};
    QString saltHex = saltText;
    saltHex.remove(QRegularExpression(QStringLiteral("[^0-9a-fA-F]")));
    // The normalised login is part of the salt, so the same password and stored salt give
    // different keys for different logins. Changing how the login is trimmed or lowercased would
    // make existing password copies unreadable.
    const QByteArray salt = QByteArray::fromHex(saltHex.toLatin1()) + login.trimmed().toLower().toUtf8();
    QByteArray secret = password.toUtf8();
    // Counts below 2, negative ones included, run a single round.
    const QByteArray key = crypto::pbkdf2HmacSha256(secret, salt, rounds < 2 ? 1 : int(rounds), 32);
    secret.fill('\0'); // no copy of the password outlives the derivation
    return QString::fromLatin1(key.toHex());
}

// Damaged covers a file that exists but cannot be opened, is too large, or holds no JSON object
// with at least one member. Usable says only that such an object was read; its values are checked
// later. Callers treat Missing and Damaged alike.
enum class KeyringState { Missing, Damaged, Usable };

struct KeyringFile
{
    KeyringState state = KeyringState::Missing;
    QJsonObject object;
};

KeyringFile readKeyringFile(const QString& path)
{
    QFile file(path);
    if (!file.exists())
        return {};
    // From here on the file exists, so each early return reports Damaged and not Missing.
    KeyringFile out {KeyringState::Damaged, {}};
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxKeyringBytes)
        return out;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    if (!doc.isObject() || doc.object().isEmpty())
        return out;
    return {KeyringState::Usable, doc.object()};
}

// Temporaries of interrupted keyring writes, newest first: ours are
// "keyring.json.tmp-…", older writers used "keyring.json.tmp".
QStringList leftoverTemporaries(const QString& folder)
{
    QDir dir(folder);
    const QStringList names = dir.entryList({kKeyringName + QStringLiteral(".tmp*")},
                                            QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Time);
    QStringList paths;
    // The wildcard would also accept names such as "keyring.json.tmpx", and QDir matches it
    // without regard to case, so the exact forms are tested again.
    for (const QString& n : names)
        if (n == kKeyringName + QStringLiteral(".tmp") || n.startsWith(kKeyringName + QStringLiteral(".tmp-")))
            paths << dir.filePath(n);
    return paths;
}

// The sealed files of the folder and of its backup folder.
QStringList listSealedFiles(const QString& folder)
{
    QStringList paths;
    const QDir dir(folder);
    for (const QString& n : dir.entryList({QStringLiteral("*.lmv")}, QDir::Files | QDir::NoSymLinks, QDir::Name))
        if (n.endsWith(QLatin1StringView(".lmv")))
            paths << dir.filePath(n);
    const QDir backup(ResearchIO::backupDir(folder));
    for (const QString& n : backup.entryList(QDir::Files | QDir::NoSymLinks, QDir::Name))
        if (ResearchIO::isBackupName(n))
            paths << backup.filePath(n);
    return paths;
}

void restrictToOwner(const QString& path, bool folder)
{
    QFile::Permissions p = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    // On Unix a directory needs the execute bit, or its owner could not reach the files in it.
    if (folder)
        p |= QFileDevice::ExeOwner;
    QFile::setPermissions(path, p);
}

// The inputs that stay the same through one resolveDataKey call. The owner is the hash from
// ownerHash, while the login is the raw text that passwordKey still needs.
struct Context
{
    QString folder;
    QString owner;
    QString serverKey;
    QString login;
};

// The new keyring object; empty when the data key could not be sealed.
std::optional<QJsonObject> keyringObject(const Context& ctx, const QString& dataKey, const QString& password,
                                         const QJsonObject* old)
{
    // The server copy is sealed anew each time, so a rewritten keyring opens under the current
    // server key.
    const QString srv = sealKeyString(ctx.serverKey, dataKey);
    if (srv.isEmpty())
        return std::nullopt;
    QJsonObject o {{QStringLiteral("v"), 2}, {QStringLiteral("owner"), ctx.owner}, {QStringLiteral("srv"), srv}};
    // Carries the old password copy over unchanged: without the password it could not be made
    // again. It is replaced below when a password is given.
    if (old && old->value(QLatin1StringView("pwd")).isObject())
        o.insert(QStringLiteral("pwd"), old->value(QLatin1StringView("pwd")));
    if (!password.isEmpty()) {
        const QString salt = randomHex(16);
        // If the password copy cannot be sealed, the whole object is dropped, so no keyring is
        // written that lacks the copy the caller asked for.
        const QString blob = sealKeyString(passwordKey(ctx.login, password, salt, kPasswordRounds), dataKey);
        if (blob.isEmpty())
            return std::nullopt;
        o.insert(QStringLiteral("pwd"), QJsonObject {{QStringLiteral("salt"), salt},
                                                     {QStringLiteral("it"), kPasswordRounds},
                                                     {QStringLiteral("blob"), blob}});
    }
    return o;
}

bool writeKeyring(const Context& ctx, const QString& dataKey, const QString& password, const QJsonObject* old)
{
    const std::optional<QJsonObject> o = keyringObject(ctx, dataKey, password, old);
    return o && writeFileAtomically(ctx.folder + QLatin1Char('/') + kKeyringName,
                                    QJsonDocument(*o).toJson(QJsonDocument::Compact), true);
}

DataKeyResult failure(const QString& error)
{
    return {QString(), error, QString()};
}

// No usable keyring: a fresh folder gets a new random key, a folder whose
// files open under the server key (stores from before keyrings) keeps that
// key; a folder with files that open under neither is never given a new key,
// which would make them unreadable for good.
DataKeyResult resolveWithoutKeyring(const Context& ctx, const QString& password)
{
    const QStringList sealed = listSealedFiles(ctx.folder);
    if (sealed.isEmpty()) {
        const QString key = randomHex(32);
        // The key is returned only once the keyring is on disk. Otherwise files could be sealed
        // under a key that is lost when the program ends.
        if (!writeKeyring(ctx, key, password, nullptr))
            return failure(keyringWriteText());
        return {key, QString(), QString()};
    }
    Vault server;
    // The result needs no check: a malformed server key leaves the Vault without keys, readFile
    // then returns empty for each path, and the function ends with the keyring-lost error.
    server.deriveKeys(ctx.serverKey);
    for (const QString& path : sealed) {
        // One file that opens is enough to prove the key; files that fail, for example damaged
        // ones, are passed over.
        if (server.readFile(path).isEmpty())
            continue;
        // The files stay readable under the server key even when this write fails.
        writeKeyring(ctx, ctx.serverKey, password, nullptr);
        return {ctx.serverKey, QString(), QStringLiteral("已把旧数据升级为新的保护方式")};
    }
    return failure(keyringLostText());
}

} // namespace

DataKeyResult Vault::resolveDataKey(const QString& folder, const QString& serverKey, const QString& login,
                                    const QString& password)
{
    // Must be read before mkpath, which would make the folder exist in any case. A folder with
    // foreign contents is refused here, before its permissions change.
    const bool existed = QFileInfo(folder).isDir();
    if (existed && !ResearchIO::isStoreFolder(folder))
        return failure(foreignFolderText());
    if (!QDir().mkpath(folder))
        return failure(keyringWriteText());
    restrictToOwner(folder, true);

    const Context ctx {folder, ownerHash(login), serverKey, login};
    if (ctx.owner.isEmpty())
        return failure(lockedErrorText()); // no digest to be had: nothing is touched
    const QString keyringPath = folder + QLatin1Char('/') + kKeyringName;
    KeyringFile keyring = readKeyringFile(keyringPath);
    QString fromTemporary;
    if (keyring.state != KeyringState::Usable) {
        // The newest readable temporary wins. Its path is remembered so that the keyring is
        // written under its proper name and the temporary is removed afterwards.
        for (const QString& temp : leftoverTemporaries(folder)) {
            KeyringFile candidate = readKeyringFile(temp);
            if (candidate.state == KeyringState::Usable) {
                keyring = candidate;
                fromTemporary = temp;
                break;
            }
        }
    }
    if (keyring.state != KeyringState::Usable)
        return resolveWithoutKeyring(ctx, password);

    const QJsonObject& r = keyring.object;
    // The owner is compared before anything is unsealed or rewritten, so another account's keyring
    // stays as it is.
    if (r.value(QLatin1StringView("owner")).toString() != ctx.owner)
        return failure(ownerErrorText());
    if (fromTemporary.isEmpty())
        restrictToOwner(keyringPath, false);

    // The password key of the stored "pwd", derived at most once.
    const QJsonValue pwdValue = r.value(QLatin1StringView("pwd"));
    const QJsonObject pwd = pwdValue.toObject();
    std::optional<QString> storedPasswordKey;
    // Called for unlocking and again for the staleness check below; the cache spares the second
    // run of the slow derivation.
    auto openPwd = [&]() -> QString {
        if (!storedPasswordKey) {
            const QJsonValue it = pwd.value(QLatin1StringView("it"));
            double rounds = kPasswordRounds;
            if (pwd.contains(QLatin1StringView("it"))) {
                // A count that is not a finite whole number falls back to 30000. Text reads as
                // 0.5, which fails the trunc test, just like 12.5; 1000 is used as stored, and
                // 20000000 makes passwordKey return empty, so the blob stays closed.
                const double v = it.toDouble(0.5);
                if (it.isDouble() && std::isfinite(v) && v == std::trunc(v))
                    rounds = v;
            }
            storedPasswordKey = passwordKey(login, password, pwd.value(QLatin1StringView("salt")).toString(), rounds);
        }
        return unsealKeyString(*storedPasswordKey, pwd.value(QLatin1StringView("blob")));
    };

    QString note;
    const QString fromServer = unsealKeyString(serverKey, r.value(QLatin1StringView("srv")));
    QString key = fromServer;
    // The password is tried only when the server copy fails, which is when the server key has
    // changed or the copy is damaged.
    if (key.isEmpty() && !password.isEmpty() && pwdValue.isObject()) {
        key = openPwd();
        if (!key.isEmpty())
            note = QStringLiteral("服务器钥匙变过了，已用账号密码解锁历史数据，并换上了新钥匙");
    }
    if (key.isEmpty())
        return failure(lockedErrorText());

    const bool srvGood = fromServer == key;
    // After a password change the server copy still opens, but the blob sealed under the old
    // password does not, so openPwd() differs from key and the password copy counts as stale.
    // Without a password nothing can be judged, and the copy is left alone.
    const bool pwdStale = !password.isEmpty() && (!pwdValue.isObject() || openPwd() != key);
    if (!srvGood || pwdStale || !fromTemporary.isEmpty()) {
        // A failed write leaves the old keyring, which still opens this key.
        if (writeKeyring(ctx, key, pwdStale ? password : QString(), &r) && !fromTemporary.isEmpty())
            QFile::remove(fromTemporary);
    }
    return {key, QString(), note};
}

} // namespace lumo::research
