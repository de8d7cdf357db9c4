#pragma once

#include <QString>

namespace lumo {

// Saved login passwords, one secret per login named "LuMoTreVolQt/<login>" in
// the platform's secret store (secretstore.h). With LUMO_CREDS_DISABLE in the
// environment that store is left alone and the passwords live in memory for
// the run.
class CredentialStore
{
public:
    CredentialStore() = delete;

    // True when a password is stored; it then replaces `password`. False leaves
    // `password` untouched.
    static bool load(const QString& login, QString& password);
    static bool save(const QString& login, const QString& password);
    // In memory always true; with the secret store true only when a stored
    // password was deleted.
    static bool remove(const QString& login);
    // Read on every call: the variable counts whatever its value.
    static bool disabled();
};

} // namespace lumo
