// The secret store on Linux and other free desktops: the Secret Service
// through libsecret. One item per target, found by its "target" attribute.
// The secret is the text's UTF-8 bytes; the binary calls keep empty secrets
// and embedded NULs intact.
#include "net/secretstore.h"

#include <QByteArray>

#include <libsecret/secret.h>

namespace lumo::secretstore {

namespace {

const SecretSchema* loginSchema()
{
    static const SecretSchema schema = {
        "LuMoTreVolQt.SavedLogin",
        SECRET_SCHEMA_NONE,
        {{"target", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

void dropError(GError* error)
{
    if (error)
        g_error_free(error);
}

} // namespace

std::optional<QString> read(const QString& target)
{
    const QByteArray name = target.toUtf8();
    GError* error = nullptr;
    SecretValue* value =
        secret_password_lookup_binary_sync(loginSchema(), nullptr, &error, "target", name.constData(), nullptr);
    dropError(error);
    if (!value)
        return std::nullopt;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    QString secret = bytes && length ? QString::fromUtf8(bytes, qsizetype(length)) : QString();
    secret_value_unref(value);
    return secret;
}

bool write(const QString& target, const QString& secret)
{
    const QByteArray name = target.toUtf8();
    const QByteArray bytes = secret.toUtf8();
    SecretValue* value = secret_value_new(bytes.constData(), gssize(bytes.size()), "text/plain");
    GError* error = nullptr;
    const gboolean ok = secret_password_store_binary_sync(loginSchema(), SECRET_COLLECTION_DEFAULT, name.constData(),
                                                          value, nullptr, &error, "target", name.constData(), nullptr);
    secret_value_unref(value);
    dropError(error);
    return ok;
}

bool erase(const QString& target)
{
    const QByteArray name = target.toUtf8();
    GError* error = nullptr;
    const gboolean removed =
        secret_password_clear_sync(loginSchema(), nullptr, &error, "target", name.constData(), nullptr);
    dropError(error);
    return removed;
}

} // namespace lumo::secretstore
