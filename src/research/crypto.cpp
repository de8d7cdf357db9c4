/*
 * Hashes, derives keys, compares byte strings and XORs data with a keystream, all through OpenSSL.
 * hmacSha256 and xorKeystream share the Hmac class, which is keyed once and then used for one
 * message after another. xorKeystream cuts the buffer into ranges of blocks that do not overlap
 * and runs xorBlocks on each, so the buffer needs no lock. Applying the same keystream twice
 * restores the data.
 */
#include "research/crypto.h"

#include "research/sealformat.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace lumo::research::crypto {

namespace {

using sealformat::kKeystreamBlock;

const unsigned char* bytes(QByteArrayView v)
{
    return reinterpret_cast<const unsigned char*>(v.data());
}

EVP_MAC* hmacAlgorithm()
{
    // Fetched once: a fetch takes the provider's lock, and the object is safe to
    // share between threads.
    static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    return mac;
}

// One HMAC-SHA256 context keyed once and re-initialised per message, which
// reuses the digested key pads instead of hashing the key again.
class Hmac
{
public:
    explicit Hmac(QByteArrayView key)
    {
        EVP_MAC* mac = hmacAlgorithm();
        ctx = mac ? EVP_MAC_CTX_new(mac) : nullptr;
        // Leaves keyed false; callers must ask ok() before they use mac().
        if (!ctx)
            return;
        // OpenSSL takes this parameter as a non-const char pointer, hence the array; the size 0
        // below makes it measure the string itself.
        char digest[] = "SHA256";
        const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                     OSSL_PARAM_construct_end()};
        // OpenSSL refuses a null key pointer even for an empty key.
        static const unsigned char none = 0;
        keyed = EVP_MAC_init(ctx, key.isEmpty() ? &none : bytes(key), size_t(key.size()), params) == 1;
    }
    ~Hmac() { EVP_MAC_CTX_free(ctx); }
    // A copy would free the same context twice.
    Hmac(const Hmac&) = delete;
    Hmac& operator=(const Hmac&) = delete;

    bool ok() const { return keyed; }

    // out receives 32 bytes.
    bool mac(QByteArrayView a, QByteArrayView b, unsigned char* out)
    {
        size_t written = 0;
        // A null key restarts the context with the key it already has. The two parts are hashed as
        // one message, a followed by b.
        return EVP_MAC_init(ctx, nullptr, 0, nullptr) == 1 && EVP_MAC_update(ctx, bytes(a), size_t(a.size())) == 1
               && (b.isEmpty() || EVP_MAC_update(ctx, bytes(b), size_t(b.size())) == 1)
               && EVP_MAC_final(ctx, out, &written, kKeystreamBlock) == 1 && written == kKeystreamBlock;
    }

private:
    EVP_MAC_CTX* ctx = nullptr;
    bool keyed = false;
};

bool xorBlocks(QByteArrayView key, QByteArrayView nonce, char* data, qsizetype length, quint32 firstBlock,
               quint32 endBlock)
{
    // Each call has its own context, since one context must not be used by two threads at a time.
    Hmac hmac(key);
    if (!hmac.ok())
        return false;
    unsigned char counter[4];
    unsigned char block[kKeystreamBlock];
    for (quint32 i = firstBlock; i < endBlock; ++i) {
        // The counter is big-endian: block 258 becomes the bytes 0, 0, 1, 2.
        counter[0] = uchar(i >> 24);
        counter[1] = uchar(i >> 16);
        counter[2] = uchar(i >> 8);
        counter[3] = uchar(i);
        // Earlier blocks are already XORed by now, so after a false result the buffer is partly
        // changed and must not be used.
        if (!hmac.mac(nonce, QByteArrayView(counter, 4), block))
            return false;
        const qsizetype at = qsizetype(i) * kKeystreamBlock;
        // The last block may be short: with 70 bytes, block 2 starts at 64 and only 6 bytes are
        // XORed.
        const qsizetype n = std::min<qsizetype>(kKeystreamBlock, length - at);
        for (qsizetype j = 0; j < n; ++j)
            data[at + j] = char(uchar(data[at + j]) ^ block[j]);
    }
    return true;
}

} // namespace

QByteArray sha256(QByteArrayView data)
{
    QByteArray out(32, Qt::Uninitialized);
    unsigned int written = 0;
    if (EVP_Digest(data.data(), size_t(data.size()), reinterpret_cast<unsigned char*>(out.data()), &written,
                   EVP_sha256(), nullptr)
            != 1
        || written != 32)
        return {};
    return out;
}

QByteArray hmacSha256(QByteArrayView key, QByteArrayView message)
{
    Hmac hmac(key);
    QByteArray out(kKeystreamBlock, Qt::Uninitialized);
    if (!hmac.ok() || !hmac.mac(message, {}, reinterpret_cast<unsigned char*>(out.data())))
        return {};
    return out;
}

QByteArray pbkdf2HmacSha256(QByteArrayView password, QByteArrayView salt, int iterations, int length)
{
    QByteArray out(length, Qt::Uninitialized);
    if (PKCS5_PBKDF2_HMAC(password.data(), int(password.size()), bytes(salt), int(salt.size()),
                          std::max(1, iterations), EVP_sha256(), length,
                          reinterpret_cast<unsigned char*>(out.data()))
        != 1)
        return {};
    return out;
}

bool equalConstantTime(QByteArrayView a, QByteArrayView b)
{
    // Different lengths return at once; only the comparison of the contents takes constant time.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), size_t(a.size())) == 0;
}

bool xorKeystream(QByteArrayView key, QByteArrayView nonce, char* data, qsizetype length)
{
    if (length <= 0)
        return true;
    const qsizetype blockCount = (length + kKeystreamBlock - 1) / kKeystreamBlock;
    if (blockCount > qsizetype(0xFFFFFFFFu))
        return false; // the counter is 32 bits wide
    const auto blocks = quint32(blockCount);

    // A thread costs tens of microseconds; 64 KiB of keystream takes about a millisecond.
    constexpr quint32 kBlocksPerThread = (64 << 10) / kKeystreamBlock;
    // hardware_concurrency may return 0 when the number is not known.
    const quint32 hardware = std::max(1u, std::thread::hardware_concurrency());
    // One part for each full 2048 blocks, at most four: 200 KiB is 6400 blocks and gives 3 parts
    // if the machine has that many threads.
    const quint32 parts = std::clamp<quint32>(blocks / kBlocksPerThread, 1, std::min(4u, hardware));
    if (parts == 1)
        return xorBlocks(key, nonce, data, length, 0, blocks);

    std::atomic<bool> ok {true};
    std::vector<std::thread> threads;
    // Rounded up so that the parts cover the whole: 6400 blocks in 3 parts gives ranges of 2134,
    // 2134 and 2132.
    const quint32 per = (blocks + parts - 1) / parts;
    quint32 inlineFrom = blocks;
    for (quint32 first = per; first < blocks; first += per) {
        const quint32 end = std::min(blocks, first + per);
        try {
            // first and end are copied because the loop moves on; the rest is held by reference
            // and outlives the threads, which are joined below.
            threads.emplace_back([&, first, end] {
                if (!xorBlocks(key, nonce, data, length, first, end))
                    ok = false;
            });
        } catch (...) {
            // No thread to be had: the rest is done on this one.
            inlineFrom = first;
            break;
        }
    }
    // The calling thread does the first range itself, then whatever found no thread.
    if (!xorBlocks(key, nonce, data, length, 0, std::min(per, blocks)))
        ok = false;
    if (inlineFrom < blocks && !xorBlocks(key, nonce, data, length, inlineFrom, blocks))
        ok = false;
    // Joined even after a failure: destroying a joinable thread ends the process, and ok is final
    // only once the threads are done.
    for (std::thread& t : threads)
        t.join();
    return ok;
}

} // namespace lumo::research::crypto
