/*
 * Sends each load, save and remove of a login's password to an in-memory map or to the platform's
 * secret store, choosing anew on every call, so nothing carries over between the two.
 */
#include "net/credentialstore.h"

#include "net/secretstore.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>

namespace lumo {

namespace {

QString targetName(const QString& login)
{
    // Load, save and remove must agree on this name; changing the prefix would orphan passwords
    // already stored.
    return QStringLiteral("LuMoTreVolQt/") + login;
}

// Memory mode: one map for the run, behind one lock.
QMutex& memoryMutex()
{
    static QMutex mutex;
    return mutex;
}

// Returns the map unguarded: callers hold memoryMutex() while they use it.
QHash<QString, QString>& memoryMap()
{
    static QHash<QString, QString> map;
    return map;
}

} // namespace

bool CredentialStore::disabled()
{
    return qEnvironmentVariableIsSet("LUMO_CREDS_DISABLE");
}

bool CredentialStore::load(const QString& login, QString& password)
{
    if (disabled()) {
        QMutexLocker lock(&memoryMutex());
        const auto it = memoryMap().constFind(login);
        if (it == memoryMap().cend())
            return false;
        // Copied under the lock, since another thread's insert or remove could invalidate the
        // iterator.
        password = it.value();
        return true;
    }
    const std::optional<QString> stored = secretstore::read(targetName(login));
    if (!stored)
        return false;
    password = *stored;
    return true;
}

bool CredentialStore::save(const QString& login, const QString& password)
{
    if (disabled()) {
        QMutexLocker lock(&memoryMutex());
        // Saving the same login again replaces its password.
        memoryMap().insert(login, password);
        return true;
    }
    return secretstore::write(targetName(login), password);
}

bool CredentialStore::remove(const QString& login)
{
    if (disabled()) {
        QMutexLocker lock(&memoryMutex());
        memoryMap().remove(login);
        return true;
    }
    return secretstore::erase(targetName(login));
}

} // namespace lumo
