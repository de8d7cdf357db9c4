#pragma once

#include <QString>

#include <optional>

// The platform's store of generic secrets, each under a target name: the
// Windows Credential Manager on Windows (secretstore_wincred.cpp), the
// desktop's Secret Service elsewhere (secretstore_libsecret.cpp). Exactly one
// of the two sources is built. No state of its own, no error texts: a failure
// is an empty result or false. GUI thread.
namespace lumo::secretstore {

// The stored secret (an empty text when it is empty), or nothing when none is
// stored or the store refuses.
std::optional<QString> read(const QString& target);
// Creates or replaces the secret of the target; true when stored.
bool write(const QString& target, const QString& secret);
// True only when a stored secret was deleted.
bool erase(const QString& target);

} // namespace lumo::secretstore
