// Sealed research files: sealing and opening sample payloads of 1, 4 and
// 64 MiB against raw HMAC-SHA256 of the same bytes (the limit), the parts of
// that cost, the primitives of the two candidate libraries (OpenSSL's
// libcrypto and Qt's own), and the data-key resolution in its worst case.

#include "research/crypto.h"
#include "research/sample.h"
#include "research/vault.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <map>

using lumo::research::Sample;
using lumo::research::Vault;

namespace {

constexpr qsizetype kMiB = 1024 * 1024;

// A JSON array of realistic samples (20 indicators each, 4 decimals) of at
// least the given size.
const QByteArray& payload(qsizetype bytes)
{
    static std::map<qsizetype, QByteArray> cache;
    QByteArray& p = cache[bytes];
    if (!p.isEmpty())
        return p;
    QRandomGenerator random(9);
    QJsonArray a;
    qsizetype estimate = 0;
    for (int n = 0; estimate < bytes; ++n) {
        Sample s;
        s.m = QString::number(3'000'000 + random.bounded(900));
        s.mk = QStringLiteral("ah");
        s.b = QStringLiteral("crown");
        s.mo = QStringLiteral("live");
        s.sd = n % 2 ? QStringLiteral("strong") : QStringLiteral("weak");
        s.ts = 1'700'000'000'000 + n * 20'000LL;
        s.k = 1'699'990'000;
        s.l = -0.25 * random.bounded(8);
        s.p = 1.7 + random.bounded(60) / 100.0;
        for (int k = 0; k < 20; ++k)
            s.i.insert(QStringLiteral("ind%1").arg(k), random.bounded(200'000) / 10'000.0);
        a.append(s.toJson());
        estimate += 420;
    }
    p = QJsonDocument(a).toJson(QJsonDocument::Compact);
    return p;
}

const Vault& vault()
{
    static const Vault v = [] {
        Vault k;
        k.deriveKeys(QString(64, QLatin1Char('7')));
        return k;
    }();
    return v;
}

qsizetype sizeArg(const benchmark::State& state)
{
    return qsizetype(state.range(0)) * kMiB;
}

void BM_RawHmacOpenSsl(benchmark::State& state)
{
    const QByteArray& p = payload(sizeArg(state));
    for (auto _ : state)
        benchmark::DoNotOptimize(lumo::research::crypto::hmacSha256(vault().macKey, p));
    state.SetBytesProcessed(state.iterations() * p.size());
}

void BM_RawHmacQt(benchmark::State& state)
{
    const QByteArray& p = payload(sizeArg(state));
    for (auto _ : state)
        benchmark::DoNotOptimize(QMessageAuthenticationCode::hash(p, vault().macKey, QCryptographicHash::Sha256));
    state.SetBytesProcessed(state.iterations() * p.size());
}

void BM_Seal(benchmark::State& state)
{
    const QByteArray& p = payload(sizeArg(state));
    for (auto _ : state)
        benchmark::DoNotOptimize(vault().seal(p));
    state.SetBytesProcessed(state.iterations() * p.size());
}

void BM_Open(benchmark::State& state)
{
    const QByteArray& p = payload(sizeArg(state));
    const QByteArray file = vault().seal(p);
    state.counters["ratio"] = double(p.size()) / double(file.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(vault().open(file));
    state.SetBytesProcessed(state.iterations() * p.size());
}

// Sealing without the compression: keystream and tag over the compressed
// stream, counted in payload bytes like the two above.
void BM_SealCryptoOnly(benchmark::State& state)
{
    const QByteArray& p = payload(sizeArg(state));
    const QByteArray file = vault().seal(p);
    const QByteArray stream = file.sliced(20, file.size() - 52);
    const QByteArray nonce(16, 'n');
    for (auto _ : state)
        benchmark::DoNotOptimize(vault().sealCompressed(stream, nonce));
    state.SetBytesProcessed(state.iterations() * p.size());
}

// The keystream of 1 MiB: one HMAC per 32 bytes.
void BM_KeystreamOpenSsl(benchmark::State& state)
{
    QByteArray buffer(kMiB, '\0');
    const QByteArray nonce(16, 'n');
    for (auto _ : state) {
        lumo::research::crypto::xorKeystream(vault().encKey, nonce, buffer.data(), buffer.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * buffer.size());
}

void BM_KeystreamQt(benchmark::State& state)
{
    QByteArray buffer(kMiB, '\0');
    const QByteArray nonce(16, 'n');
    QMessageAuthenticationCode mac(QCryptographicHash::Sha256, vault().encKey);
    for (auto _ : state) {
        for (quint32 i = 0; i < quint32(buffer.size() / 32); ++i) {
            const char counter[4] = {char(i >> 24), char(i >> 16), char(i >> 8), char(i)};
            mac.reset();
            mac.addData(nonce);
            mac.addData(counter, 4);
            const QByteArray block = mac.result();
            for (int j = 0; j < 32; ++j)
                buffer[i * 32 + j] = char(buffer[i * 32 + j] ^ block[j]);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * buffer.size());
}

void BM_Pbkdf2OpenSsl(benchmark::State& state)
{
    const QByteArray salt(24, 's');
    for (auto _ : state)
        benchmark::DoNotOptimize(lumo::research::crypto::pbkdf2HmacSha256("password", salt, 30000, 32));
}

void BM_Pbkdf2Qt(benchmark::State& state)
{
    const QByteArray salt(24, 's');
    for (auto _ : state)
        benchmark::DoNotOptimize(QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, "password", salt,
                                                                    30000, 32));
}

// The costliest resolution: the server key opens, the password given is a
// new one, so the stored password entry is checked and replaced, and the
// keyring is written (with its fsync).
void BM_ResolveDataKeyWorstCase(benchmark::State& state)
{
    QTemporaryDir tmp;
    const QString dir = tmp.path() + QStringLiteral("/ai");
    const QString server(64, QLatin1Char('1'));
    Vault::resolveDataKey(dir, server, QStringLiteral("alice"), QStringLiteral("pw-0"));
    int n = 0;
    for (auto _ : state) {
        const auto r = Vault::resolveDataKey(dir, server, QStringLiteral("alice"),
                                             QStringLiteral("pw-%1").arg(++n % 2));
        if (r.key.isEmpty())
            state.SkipWithError("resolution failed");
    }
}

// Three derivations of 30000 rounds: the most any resolution could ask for.
void BM_ThreePbkdf2(benchmark::State& state)
{
    const QByteArray salt(24, 's');
    for (auto _ : state)
        for (int i = 0; i < 3; ++i)
            benchmark::DoNotOptimize(lumo::research::crypto::pbkdf2HmacSha256("password", salt, 30000, 32));
}

} // namespace

BENCHMARK(BM_RawHmacOpenSsl)->Arg(1)->Arg(4)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawHmacQt)->Arg(1)->Arg(4)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Seal)->Arg(1)->Arg(4)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Open)->Arg(1)->Arg(4)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SealCryptoOnly)->Arg(1)->Arg(4)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeystreamOpenSsl)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeystreamQt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pbkdf2OpenSsl)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pbkdf2Qt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThreePbkdf2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResolveDataKeyWorstCase)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
