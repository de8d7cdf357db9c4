// Arbitrary bytes for the sealed-file reader. Byte 0 chooses what they are:
// 0, a whole file opened as it stands (the tag check); 1, the compressed
// stream inside a correctly tagged file, so that inflation sees the bytes; 2,
// the opened payload itself, for the readers of the store's JSON (mutations
// rarely survive a compressed stream's checksum).
#include "research/researchio.h"
#include "research/vault.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>

namespace {

void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

const lumo::research::Vault& fuzzVault()
{
    static const lumo::research::Vault v = [] {
        lumo::research::Vault k;
        k.deriveKeys(QStringLiteral("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"));
        return k;
    }();
    return v;
}

void readPayload(const QByteArray& payload)
{
    using namespace lumo::research;
    const ResultMap results {{QStringLiteral("1"), {2, 1, 1, 0}}, {QStringLiteral("2"), {0, 0, -1, -1}}};
    for (Sample& s : ResearchIO::samplesFromPayload(payload)) {
        // Times beyond 2^53 lose digits in JSON, and those above 10^14 read as
        // microseconds again; every other sample reads back with its own key.
        if (s.ts >= -(qint64(1) << 53) && s.ts <= 100'000'000'000'000)
            check(Sample::fromJson(s.toJson()).key() == s.key());
        s.applyResult(results);
        (void)s.isJunk(results, 1'700'000'000'000);
        (void)ResearchIO::sampleHash(s);
    }
    const QJsonObject o = QJsonDocument::fromJson(payload).object();
    const Rule r = Rule::fromJson(o);
    (void)r.key();
    (void)describeRule(r.seg);

    // Small payloads must survive a seal of their own.
    if (payload.size() <= 1 << 20)
        check(fuzzVault().open(fuzzVault().seal(payload)) == payload);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size) - 1);
    const lumo::research::Vault& v = fuzzVault();
    QByteArray payload;
    if (data[0] & 2) {
        payload = bytes;
    } else if (data[0] & 1) {
        const QByteArray file = v.sealCompressed(bytes, QByteArray(16, '\x5a'));
        check(file.size() == bytes.size() + 52);
        payload = v.open(file);
    } else {
        payload = v.open(bytes);
    }
    if (!payload.isEmpty())
        readPayload(payload);
    return 0;
}
