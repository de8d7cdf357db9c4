/*
 * Turns a payload into an encrypted, authenticated byte string and back again. Sealing compresses
 * first, then XORs the stream with a keystream, and last computes a tag over the bytes as they
 * will be stored. Opening goes the other way and checks the tag before it decrypts or inflates
 * anything. Both directions use encKey and macKey, so deriveKeys must have succeeded first;
 * without keys they return an empty array, which is also how the other failures show.
 */
#include "research/vault.h"

#include "market/datafiles.h"
#include "research/crypto.h"
#include "research/sealformat.h"

#include <QFile>
#include <QRandomGenerator64>
#include <QRegularExpression>

#include <zlib.h>

namespace lumo::research {

namespace sf = sealformat;

namespace {

bool bytesEqual(QByteArrayView a, QByteArrayView b)
{
    return a == b;
}

QByteArray gzipCompress(const QByteArray& data)
{
    z_stream z {};
    // Window bits 31 are 15 plus 16, which makes zlib write a gzip header and trailer.
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // deflateBound is an upper limit for the whole output, so a single deflate call with Z_FINISH
    // is enough and any result but Z_STREAM_END counts as failure.
    QByteArray out(qsizetype(deflateBound(&z, uLong(data.size()))) + 64, Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    const int rc = deflate(&z, Z_FINISH);
    const auto produced = qsizetype(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END)
        return {};
    out.truncate(produced);
    return out;
}

// Inflates zlib or gzip input in 64 KiB steps and gives up once more than cap
// bytes came out; bytes after the end of the stream are ignored.
QByteArray inflateCapped(const QByteArray& data, qint64 cap)
{
    z_stream z {};
    // 47 is 15 plus 32: zlib reads the header and picks zlib or gzip by itself.
    if (inflateInit2(&z, 47) != Z_OK)
        return {};
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    z.avail_in = uInt(data.size());
    QByteArray out;
    qsizetype produced = 0;
    bool ok = false;
    for (;;) {
        out.resize(produced + sf::kInflateStep);
        z.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        z.avail_out = uInt(sf::kInflateStep);
        const int rc = inflate(&z, Z_NO_FLUSH);
        produced += sf::kInflateStep - qsizetype(z.avail_out);
        if (rc == Z_STREAM_END) {
            ok = true;
            break;
        }
        // A truncated stream ends here as well, because inflate without further input returns
        // Z_BUF_ERROR. The comparison is strict, so a payload of exactly cap bytes, the largest
        // that sealWithNonce accepts, still opens.
        if (rc != Z_OK || produced > cap)
            break;
    }
    inflateEnd(&z);
    if (!ok)
        return {};
    out.truncate(produced);
    return out;
}

QByteArray randomNonce()
{
    QByteArray nonce(sf::kNonceBytes, Qt::Uninitialized);
    for (char& c : nonce)
        c = char(QRandomGenerator64::system()->generate() >> 24);
    return nonce;
}

} // namespace

bool Vault::deriveKeys(const QString& dataKey)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]{64}$"));
    if (!hex.match(dataKey).hasMatch())
        return false;
    const QByteArray k = QByteArray::fromHex(dataKey.toLatin1());
    // Two labels give two unrelated keys from one secret. They stay in locals until both have the
    // right length, so a failed call cannot leave a mixed pair in the members.
    QByteArray enc = crypto::hmacSha256(k, sf::kEncLabel);
    QByteArray mac = crypto::hmacSha256(k, sf::kMacLabel);
    if (enc.size() != 32 || mac.size() != 32)
        return false;
    encKey = std::move(enc);
    macKey = std::move(mac);
    return true;
}

QByteArray Vault::keystream(const QByteArray& nonce, int length) const
{
    // XOR over zero bytes leaves the bare keystream; a negative length counts as zero.
    QByteArray out(qMax(0, length), '\0');
    if (!crypto::xorKeystream(encKey, nonce, out.data(), out.size()))
        return {};
    return out;
}

QByteArray Vault::sealCompressed(const QByteArray& stream, const QByteArray& nonce) const
{
    if (encKey.size() != 32 || macKey.size() != 32 || nonce.size() != sf::kNonceBytes)
        return {};
    QByteArray file;
    file.reserve(sf::kMinFileBytes + stream.size());
    file.append(sf::kMagic.data(), sf::kMagic.size());
    file.append(nonce);
    file.append(stream);
    // Encrypts in place behind the head, so magic and nonce stay readable: open needs the nonce
    // before it can decrypt.
    if (!crypto::xorKeystream(encKey, nonce, file.data() + sf::kHeadBytes, stream.size()))
        return {};
    const QByteArray tag = crypto::hmacSha256(macKey, file);
    if (tag.size() != sf::kTagBytes)
        return {};
    file.append(tag);
    return file;
}

QByteArray Vault::sealWithNonce(const QByteArray& payload, const QByteArray& nonce) const
{
    if (payload.size() > sf::kInflateCap)
        return {};
    const QByteArray stream = gzipCompress(payload);
    if (stream.isEmpty())
        return {};
    return sealCompressed(stream, nonce);
}

QByteArray Vault::seal(const QByteArray& payload) const
{
    return sealWithNonce(payload, randomNonce());
}

QByteArray Vault::open(const QByteArray& file) const
{
    if (file.size() < sf::kMinFileBytes || macKey.size() != 32 || encKey.size() != 32)
        return {};
    if (!bytesEqual(QByteArrayView(file).first(sf::kMagic.size()), sf::kMagic))
        return {};
    const qsizetype headLength = file.size() - sf::kTagBytes;
    const QByteArrayView head = QByteArrayView(file).first(headLength);
    const QByteArray expected = crypto::hmacSha256(macKey, head);
    // The comparison takes the same time wherever the first difference lies. The magic above is no
    // secret, so a plain comparison does there.
    if (!crypto::equalConstantTime(expected, QByteArrayView(file).sliced(headLength)))
        return {};
    const QByteArray nonce = file.sliced(4, sf::kNonceBytes);
    QByteArray stream = file.sliced(sf::kHeadBytes, headLength - sf::kHeadBytes);
    if (!crypto::xorKeystream(encKey, nonce, stream.data(), stream.size()))
        return {};
    // A sealed empty payload also comes out empty, so callers cannot tell it from a failed check.
    return inflateCapped(stream, sf::kInflateCap);
}

QByteArray Vault::readFile(const QString& path) const
{
    QFile file(path);
    // The size is checked before readAll, so an oversized file is not loaded into memory.
    if (!file.open(QIODevice::ReadOnly) || file.size() > sf::kMaxFileBytes)
        return {};
    return open(file.readAll());
}

bool Vault::writeFile(const QString& path, const QByteArray& payload) const
{
    const QByteArray sealed = seal(payload);
    // When sealing fails nothing is written, and the file at path keeps its contents.
    return !sealed.isEmpty() && writeFileAtomically(path, sealed);
}

} // namespace lumo::research
