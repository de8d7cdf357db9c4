#pragma once

#include <QByteArray>
#include <QByteArrayView>

// Thin wrappers over OpenSSL's libcrypto; nothing here computes a primitive by
// hand. Every function returns an empty array when the library fails.
namespace lumo::research::crypto {

QByteArray sha256(QByteArrayView data);
QByteArray hmacSha256(QByteArrayView key, QByteArrayView message);
// PBKDF2 (RFC 8018) with HMAC-SHA256; iterations below 1 count as 1.
QByteArray pbkdf2HmacSha256(QByteArrayView password, QByteArrayView salt, int iterations, int length);
// Equal length and equal bytes, in time that does not depend on where they differ.
bool equalConstantTime(QByteArrayView a, QByteArrayView b);
// XORs data with the counter keystream: block i is HMAC-SHA256(key, nonce ||
// i as 4 bytes big-endian). Large inputs are split over a few threads, since
// the blocks are independent.
bool xorKeystream(QByteArrayView key, QByteArrayView nonce, char* data, qsizetype length);

} // namespace lumo::research::crypto
