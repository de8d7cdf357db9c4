// The secret store on Windows: generic credentials of the Credential Manager,
// kept on the local machine for this user. The blob is the secret's UTF-16
// code units without a terminating zero. Built only on Windows.
#include "net/secretstore.h"

#include <windows.h>
#include <wincred.h>

#include <string>

namespace lumo::secretstore {

std::optional<QString> read(const QString& target)
{
    const std::wstring name = target.toStdWString();
    PCREDENTIALW credential = nullptr;
    // Zero means nothing is stored, whatever the reason.
    if (!CredReadW(name.c_str(), CRED_TYPE_GENERIC, 0, &credential) || !credential)
        return std::nullopt;
    QString secret;
    if (credential->CredentialBlob && credential->CredentialBlobSize >= sizeof(char16_t))
        secret = QString::fromUtf16(reinterpret_cast<const char16_t*>(credential->CredentialBlob),
                                    qsizetype(credential->CredentialBlobSize / sizeof(char16_t)));
    CredFree(credential);
    return secret;
}

bool write(const QString& target, const QString& secret)
{
    std::wstring name = target.toStdWString();
    CREDENTIALW credential = {};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = name.data();
    credential.CredentialBlobSize = DWORD(secret.size() * qsizetype(sizeof(char16_t)));
    credential.CredentialBlob =
        secret.isEmpty() ? nullptr : reinterpret_cast<LPBYTE>(const_cast<char16_t*>(secret.utf16()));
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    return CredWriteW(&credential, 0) == TRUE;
}

bool erase(const QString& target)
{
    const std::wstring name = target.toStdWString();
    return CredDeleteW(name.c_str(), CRED_TYPE_GENERIC, 0) == TRUE;
}

} // namespace lumo::secretstore
