#pragma once

#include <QByteArray>
#include <QString>

namespace lumo::research {

// The outcome of finding a research folder's data key: exactly one of key and
// error is set; note is a remark about older data that comes with a key.
struct DataKeyResult
{
    QString key;
    QString error;
    QString note;
};

// The two keys derived from a research folder's data key, and the sealed file
// format: "LMV1", a 16-byte nonce, the gzip stream of the payload XOR an
// HMAC-SHA256 counter keystream, and an HMAC-SHA256 tag over all of that.
// A derived Vault is immutable, so threads may share it.
class Vault
{
public:
    QByteArray encKey;
    QByteArray macKey;

    // Fills both keys from 64 hexadecimal digits (either case); any other text
    // returns false and changes nothing.
    bool deriveKeys(const QString& dataKey);

    // The sealed file of the payload; empty when the payload cannot be sealed
    // (no keys, larger than opening would ever accept, or compression failed).
    QByteArray seal(const QByteArray& payload) const;
    // The payload, or empty when any check fails.
    QByteArray open(const QByteArray& file) const;
    QByteArray keystream(const QByteArray& nonce, int length) const;

    QByteArray readFile(const QString& path) const;
    // Seals the payload and replaces the file in one rename.
    bool writeFile(const QString& path, const QByteArray& payload) const;

    // Reads, creates, repairs or upgrades the folder's keyring and yields its
    // data key. Touches only the folder; safe to run on a worker thread.
    static DataKeyResult resolveDataKey(const QString& folder, const QString& serverKey, const QString& login,
                                        const QString& password);

    // Sealing with a given nonce, for golden vectors and the fuzzer only: a
    // repeated nonce would reuse the keystream.
    QByteArray sealWithNonce(const QByteArray& payload, const QByteArray& nonce) const;
    // Wraps an already compressed stream the way seal() wraps the gzip stream.
    QByteArray sealCompressed(const QByteArray& stream, const QByteArray& nonce) const;
};

} // namespace lumo::research
