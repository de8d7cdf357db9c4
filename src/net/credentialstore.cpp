#include "net/credentialstore.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>

#include <libsecret/secret.h>

#include <optional>

namespace lumo {

namespace {

// ---- The secret store: the Secret Service through libsecret ----------------
// One item per login, found by its "target" attribute. The secret is the
// password's UTF-8 bytes; the binary calls keep empty passwords and embedded
// NULs intact.

const SecretSchema* loginSchema()
{
    static const SecretSchema schema = {
        "LuMoTreVolQt.SavedLogin",
        SECRET_SCHEMA_NONE,
        {{"target", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

QByteArray targetName(const QString& login)
{
    return QStringLiteral("LuMoTreVolQt/%1").arg(login).toUtf8();
}

void dropError(GError* error)
{
    if (error)
        g_error_free(error);
}

std::optional<QString> secretRead(const QByteArray& target)
{
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(loginSchema(), nullptr, &error, "target",
                                                            target.constData(), nullptr);
    dropError(error);
    if (!value)
        return std::nullopt;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    QString password = bytes && length ? QString::fromUtf8(bytes, qsizetype(length)) : QString();
    secret_value_unref(value);
    return password;
}

bool secretWrite(const QByteArray& target, const QString& password)
{
    const QByteArray bytes = password.toUtf8();
    SecretValue* value = secret_value_new(bytes.constData(), gssize(bytes.size()), "text/plain");
    GError* error = nullptr;
    const gboolean ok = secret_password_store_binary_sync(loginSchema(), SECRET_COLLECTION_DEFAULT,
                                                          target.constData(), value, nullptr, &error, "target",
                                                          target.constData(), nullptr);
    secret_value_unref(value);
    dropError(error);
    return ok;
}

bool secretDelete(const QByteArray& target)
{
    GError* error = nullptr;
    const gboolean removed =
        secret_password_clear_sync(loginSchema(), nullptr, &error, "target", target.constData(), nullptr);
    dropError(error);
    return removed;
}

// ---- Memory mode -------------------------------------------------------------

QMutex& memoryMutex()
{
    static QMutex mutex;
    return mutex;
}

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
        password = it.value();
        return true;
    }
    const std::optional<QString> stored = secretRead(targetName(login));
    if (!stored)
        return false;
    password = *stored;
    return true;
}

bool CredentialStore::save(const QString& login, const QString& password)
{
    if (disabled()) {
        QMutexLocker lock(&memoryMutex());
        memoryMap().insert(login, password);
        return true;
    }
    return secretWrite(targetName(login), password);
}

bool CredentialStore::remove(const QString& login)
{
    if (disabled()) {
        QMutexLocker lock(&memoryMutex());
        memoryMap().remove(login);
        return true;
    }
    return secretDelete(targetName(login));
}

} // namespace lumo
