/*
 * Checks the sealed file format: a 64-digit hex key yields an encryption key and a MAC key, and a
 * payload is compressed, encrypted under a nonce and authenticated. Fixed vectors pin the exact
 * bytes, while the other tests go through seal and open or through files on disk. sealCompressed
 * lets a test put chosen bytes behind a good tag and so reach the inflating step. Refusal shows as
 * an empty byte array from seal, open and readFile, and as false from deriveKeys and writeFile.
 */
#include "research/vault.h"
#include "support/filesizelimit.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <zlib.h>

using namespace lumo::research;

namespace {

// Golden vectors computed independently by tests/research/make_golden.py
// (Python's hmac, hashlib and zlib). If one of these changes, every file
// sealed so far stops opening.
const QString kGoldenDataKey = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
// Sealing normally picks a new nonce each time; with this fixed one the whole output can be
// compared byte for byte.
const QByteArray kGoldenNonce = QByteArray::fromHex("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
const QByteArray kGoldenPayload = R"([{"m":"1001","mk":"ah","ts":1700000000000}])";
const QByteArray kGoldenEncKey = QByteArray::fromHex("1930975908b04690ab688f7f79d77a19e779df5f2e2a4f8e7cadd6133b967b30");
const QByteArray kGoldenMacKey = QByteArray::fromHex("11b277f6dab88eaff777bdf2702215d0f7cd4ec9c166d462e35cc63d9a12aa10");
const QByteArray kGoldenKeystream80 = QByteArray::fromHex(
    "b4fd71de960e81768539606c01b7627da40eddbfb4bfeabf1797916b1c5487eeae1694d78ee13588d95714494677f5c3"
    "db4fd74562dd4b0df363267ed02f41a9c814921f5088998885b3b34f1e0b2815");
const QByteArray kGoldenSealed = QByteArray::fromHex(
    "4c4d5631a0a1a2a3a4a5a6a7a8a9aaabacadaeafab7679de960e8176853aebc2577d37cff63ce98f84eb38eedd5a97d9"
    "0f6707423c74b1fccd92368c71da1149262d4ae4f04fd745055a315dbe1b501bf71f30a35dcc2d9aa1272b88516e979e"
    "168732d34757e7de");

// The result of deriveKeys is dropped here, so a malformed key gives a vault without keys, not a
// failed test. Callers pass well-formed keys.
Vault vaultFor(const QString& key)
{
    Vault v;
    v.deriveKeys(key);
    return v;
}

// Makes gzip data without going through Vault, so that tests can seal streams that seal itself
// would not produce.
QByteArray gzipWithZlib(const QByteArray& data, int level)
{
    // Zeroed fields make zlib use its default allocators; deflateInit2 reads them, so they must be
    // set before the call.
    z_stream z {};
    // The window value 31 is 15 for the largest window plus 16, which asks for a gzip wrapper in
    // place of the zlib one.
    deflateInit2(&z, level, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    // The buffer has the worst-case size, so a single deflate call with Z_FINISH can complete the
    // stream; total_out then gives the real length.
    QByteArray out(qsizetype(deflateBound(&z, uLong(data.size()))), Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.truncate(qsizetype(z.total_out));
    deflateEnd(&z);
    return out;
}

// Reads the raw sealed bytes, not the payload. An unreadable file and an empty one look the same
// here.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestVault : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void goldenVectors();
    void sealAndOpen();
    void everySingleByteChangeIsRejected();
    void malformedFiles_data();
    void malformedFiles();
    void deriveKeys_data();
    void deriveKeys();
    void inflationBounds();
    void payloadAboveTheCapIsRefused();
    void writeAndReadFiles();
};

// Follows the order of sealing, so the first check to fail shows whether the keys, the keystream
// or the final assembly changed.
void TestVault::goldenVectors()
{
    const Vault v = vaultFor(kGoldenDataKey);
    QCOMPARE(v.encKey.toHex(), kGoldenEncKey.toHex());
    QCOMPARE(v.macKey.toHex(), kGoldenMacKey.toHex());
    QCOMPARE(v.keystream(kGoldenNonce, 80).toHex(), kGoldenKeystream80.toHex());
    // A shorter keystream must be a prefix of a longer one, also when the length is odd.
    QCOMPARE(v.keystream(kGoldenNonce, 33), kGoldenKeystream80.first(33));
    QCOMPARE(v.sealWithNonce(kGoldenPayload, kGoldenNonce).toHex(), kGoldenSealed.toHex());
    QCOMPARE(v.open(kGoldenSealed), kGoldenPayload);
}

void TestVault::sealAndOpen()
{
    const Vault v = vaultFor(kGoldenDataKey);
    const QByteArray payload = "[" + QByteArray(5000, '7') + "]";
    const QByteArray a = v.seal(payload);
    const QByteArray b = v.seal(payload);
    QVERIFY(a != b); // a fresh nonce each time
    QCOMPARE(a.first(4), QByteArray("LMV1"));
    QCOMPARE(v.open(a), payload);
    QCOMPARE(v.open(b), payload);

    const Vault other = vaultFor(QString(64, 'e'));
    QCOMPARE(other.open(a), QByteArray());
    // A vault that was given no key neither opens nor seals, so nothing can be written under empty
    // keys.
    QCOMPARE(Vault().open(a), QByteArray());
    QCOMPARE(Vault().seal(payload), QByteArray());
}

void TestVault::everySingleByteChangeIsRejected()
{
    const Vault v = vaultFor(kGoldenDataKey);
    const QByteArray file = v.seal(kGoldenPayload);
    // Without this check the loop below would also pass if open refused everything.
    QVERIFY(v.open(file) == kGoldenPayload);
    for (qsizetype at = 0; at < file.size(); ++at) {
        // Flips the lowest and then the highest bit of each byte, from the magic at the front to
        // the last byte of the file.
        for (const char flip : {char(0x01), char(0x80)}) {
            QByteArray changed = file;
            changed[at] = char(changed[at] ^ flip);
            QVERIFY2(v.open(changed).isEmpty(), qPrintable(QString("byte %1 accepted").arg(at)));
        }
    }
}

void TestVault::malformedFiles_data()
{
    const Vault v = vaultFor(kGoldenDataKey);
    const QByteArray nonce(16, 'n');
    const QByteArray stream = gzipWithZlib(kGoldenPayload, 6);
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("payload");
    QTest::newRow("51 bytes") << kGoldenSealed.first(51) << QByteArray();
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QByteArray lower = kGoldenSealed;
    lower[0] = 'l';
    QTest::newRow("magic in lower case") << lower << QByteArray();
    QTest::newRow("truncated by one byte") << kGoldenSealed.chopped(1) << QByteArray();
    // From this row on, the tag matches the contents, so the outcome depends on how open treats
    // what it decrypts.
    QTest::newRow("empty ciphertext with a good tag") << v.sealCompressed({}, nonce) << QByteArray();
    // Reading stops at the end of the compressed stream, and whatever follows is ignored.
    QTest::newRow("bytes after the stream") << v.sealCompressed(stream + "trailing", nonce) << kGoldenPayload;
    // qCompress puts a four-byte length before its zlib stream; once that is cut off, open must
    // accept the zlib wrapper as well as gzip.
    QTest::newRow("zlib wrapper") << v.sealCompressed(qCompress(kGoldenPayload).sliced(4), nonce) << kGoldenPayload;
    // A gzip trailer is eight bytes long, so cutting six leaves the compressed data whole. The
    // payload must still be refused, because the stream has no proper end.
    QTest::newRow("truncated stream") << v.sealCompressed(stream.chopped(6), nonce) << QByteArray();
    QTest::newRow("not compressed") << v.sealCompressed(kGoldenPayload, nonce) << QByteArray();
}

void TestVault::malformedFiles()
{
    QFETCH(QByteArray, file);
    QTEST(vaultFor(kGoldenDataKey).open(file), "payload");
}

void TestVault::deriveKeys_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("ok");
    QTest::newRow("upper case") << kGoldenDataKey.toUpper() << true;
    QTest::newRow("63 digits") << kGoldenDataKey.chopped(1) << false;
    QTest::newRow("65 digits") << kGoldenDataKey + "0" << false;
    // This row and the next two swap one character and keep the length at 64, so a length check
    // alone would let them through.
    QTest::newRow("leading blank") << " " + kGoldenDataKey.mid(1) << false;
    QTest::newRow("trailing newline") << kGoldenDataKey.chopped(1) + "\n" << false;
    QTest::newRow("not hex") << kGoldenDataKey.chopped(1) + "g" << false;
    QTest::newRow("empty") << QString() << false;
}

void TestVault::deriveKeys()
{
    QFETCH(QString, key);
    QFETCH(bool, ok);
    // Starts from a vault that already has keys, since a refused key must leave both of them as
    // they were.
    Vault v = vaultFor(QString(64, 'a'));
    const Vault before = v;
    QCOMPARE(v.deriveKeys(key), ok);
    if (ok) {
        QCOMPARE(v.encKey, kGoldenEncKey);
        QCOMPARE(v.macKey, kGoldenMacKey);
    } else {
        QCOMPARE(v.encKey, before.encKey);
        QCOMPARE(v.macKey, before.macKey);
    }
}

void TestVault::inflationBounds()
{
    const Vault v = vaultFor(kGoldenDataKey);
    const QByteArray nonce(16, 'x');
    // Several 64 KiB steps.
    QByteArray many(300'000, Qt::Uninitialized);
    // Each letter lies 15 places after the last, modulo 26: a, p, e, t. As 65536 is not a multiple
    // of 26, a lost or swapped step would change the text.
    for (qsizetype i = 0; i < many.size(); ++i)
        many[i] = char('a' + (i * 7919) % 26);
    QCOMPARE(v.open(v.seal(many)), many);

    // A small stream that would inflate past 256 MiB is refused.
    const QByteArray bomb = gzipWithZlib(QByteArray(300 * 1024 * 1024, '\0'), 9);
    // Shows that the refusal is due to the inflated size of 300 MiB and not to a large file.
    QVERIFY(bomb.size() < 1024 * 1024);
    QCOMPARE(v.open(v.sealCompressed(bomb, nonce)), QByteArray());
}

void TestVault::payloadAboveTheCapIsRefused()
{
    // Such a file could never be opened again: sealing it would lose the data
    // while reporting success.
    const Vault v = vaultFor(kGoldenDataKey);
    // One byte more than 256 MiB, which is 268435456.
    QCOMPARE(v.seal(QByteArray(268'435'457, '\0')), QByteArray());
    QTemporaryDir tmp;
    QVERIFY(!v.writeFile(tmp.path() + "/big.lmv", QByteArray(268'435'457, '\0')));
    QVERIFY(!QFile::exists(tmp.path() + "/big.lmv"));
}

void TestVault::writeAndReadFiles()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const Vault v = vaultFor(kGoldenDataKey);
    const QString path = tmp.path() + "/res.lmv";
    // A file that does not exist reads as empty, so callers cannot tell it from one that fails to
    // open.
    QCOMPARE(v.readFile(path), QByteArray());
    QVERIFY(v.writeFile(path, "first"));
    QVERIFY(v.writeFile(path, "second"));
    QCOMPARE(v.readFile(path), QByteArray("second"));
    const QByteArray before = readAll(path);

    {
        // Makes the write fail partway. The old file must survive byte for byte, which rules out
        // writing over it in place.
        lumo::test::FileSizeLimit limit(16);
        QVERIFY(!v.writeFile(path, "third"));
    }
    QCOMPARE(readAll(path), before);
    // Hidden files are listed too, so a leftover temporary file from the failed write would be
    // noticed.
    QCOMPARE(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden), QStringList {"res.lmv"});
    // Parent folders are not created on demand; the write fails instead.
    QVERIFY(!v.writeFile(tmp.path() + "/no/such/folder/res.lmv", "x"));
    QCOMPARE(v.readFile(tmp.path()), QByteArray());
}

QTEST_GUILESS_MAIN(TestVault)
#include "tst_vault.moc"
