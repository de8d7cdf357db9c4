#pragma once

#include <QByteArrayView>
#include <QtGlobal>

// The constants every sealed file and every keyring depends on. Changing any
// of them makes all existing files unreadable, so they live here only and the
// tests pin them with golden vectors.
namespace lumo::research::sealformat {

inline constexpr QByteArrayView kMagic("LMV1");
inline constexpr int kNonceBytes = 16;
inline constexpr int kTagBytes = 32;
inline constexpr int kHeadBytes = 4 + kNonceBytes;          // magic and nonce
inline constexpr int kMinFileBytes = kHeadBytes + kTagBytes; // empty ciphertext
inline constexpr int kKeystreamBlock = 32;                   // one HMAC-SHA256 output

// HMAC messages that derive the keystream key and the tag key from a data key.
inline constexpr QByteArrayView kEncLabel("LuMo.enc1");
inline constexpr QByteArrayView kMacLabel("LuMo.mac1");
static_assert(kEncLabel.size() == 9 && kMacLabel.size() == 9);

// Prefix of the hashed login that ties a research folder to one account.
inline constexpr QByteArrayView kOwnerPrefix("LuMoID");
static_assert(kOwnerPrefix.size() == 6);

// Opening never inflates more than this (plus one step); sealing refuses a
// larger payload, since the file could never be opened again.
inline constexpr qint64 kInflateCap = 268'435'456;
inline constexpr int kInflateStep = 65'536;
// A sealed file can be at most slightly larger than its inflated payload.
inline constexpr qint64 kMaxFileBytes = kInflateCap + (kInflateCap >> 6);

} // namespace lumo::research::sealformat
