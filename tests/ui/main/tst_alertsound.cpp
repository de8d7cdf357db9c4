/*
 * Checks the two generated whistle sounds as WAV bytes, and the way from an alert id to a played
 * sound. The tests replace the audio side with FakeOutput, which records loads and plays and lets
 * a test decide when a sound becomes ready. Playing an id picks one of two keys, makes sure the
 * cache file under the data folder holds the expected bytes, loads it once and plays it when
 * ready. Each test starts with a new output and no cache folder.
 */
#include "market/datafiles.h"
#include "ui/main/alertsound.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cmath>

using namespace lumo;

namespace {

quint32 le32(const QByteArray& b, int at) { return qFromLittleEndian<quint32>(b.constData() + at); }
quint16 le16(const QByteArray& b, int at) { return qFromLittleEndian<quint16>(b.constData() + at); }
// The samples follow a 44-byte header at two bytes each, so sample 10 starts at byte 64. The index
// is not checked against the length.
qint16 sample(const QByteArray& wav, int i) { return qFromLittleEndian<qint16>(wav.constData() + 44 + 2 * i); }

// The mean frequency over [from, from + length) seconds: a mix of sin(phi) and
// sin(2 phi) with these weights crosses zero exactly twice per cycle of phi.
double measuredHz(const QByteArray& wav, double from, double length)
{
    const int first = int(from * 22050);
    const int last = int((from + length) * 22050);
    int crossings = 0;
    // Reads one sample past i, so the window has to end before the last sample. Zero counts as
    // positive, so a sample of exactly 0 adds no extra crossing.
    for (int i = first; i < last; ++i)
        if ((sample(wav, i) < 0) != (sample(wav, i + 1) < 0))
            ++crossings;
    // With a window of 1/18 s, 136 crossings give 136 / (2/18) = 1224 Hz. One crossing more or
    // less shifts the result by 9 Hz, well below the tolerance of the test.
    return crossings / (2 * length);
}

QString soundPath(const QString& key) { return dataDir() + "/sound/" + key + ".wav"; }

// A file that is missing or cannot be opened gives the same empty result as an empty file.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Records what reaches the audio side; a sound becomes ready only when the test says so.
struct FakeOutput
{
    QStringList loads;
    QStringList loadPaths;
    QStringList plays;
    // Keeps the latest ready callback for each sound, so a test can call it later or even after
    // the output was replaced.
    QHash<QString, std::function<void()>> readyCalls;
    bool readyAtOnce = false;

    // The callbacks hold a pointer to this object, so it must outlive its use as the installed
    // output.
    AlertSoundOutput output()
    {
        AlertSoundOutput out;
        out.load = [this](const QString& id, const QString& path, std::function<void()> ready) {
            loads << id;
            loadPaths << path;
            readyCalls.insert(id, ready);
            // Here ready runs before load has returned, an order the player has to cope with.
            if (readyAtOnce)
                ready();
        };
        out.play = [this](const QString& id) { plays << id; };
        return out;
    }
};

} // namespace

class TestAlertSound : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanupTestCase();
    void wavLayout_data();
    void wavLayout();
    void wavSweepsUpwards_data();
    void wavSweepsUpwards();
    void idsMapToTwoSounds_data();
    void idsMapToTwoSounds();
    void firstPlayWaitsForReady();
    void readyAtOncePlaysAtOnce();
    void cacheFileCheckedAgainstExpected_data();
    void cacheFileCheckedAgainstExpected();
    void unwritableCacheRetriesLater();

private:
    FakeOutput fake;
};

void TestAlertSound::init()
{
    // Assigns in place, so the address held by the callbacks stays valid. Installing an output
    // also makes the player forget what it had loaded, which is why each test can expect a fresh
    // load.
    fake = FakeOutput();
    setAlertSoundOutput(fake.output());
    QDir(dataDir() + "/sound").removeRecursively();
}

// Removes the callbacks that point into this test object before it is destroyed.
void TestAlertSound::cleanupTestCase() { setAlertSoundOutput({}); }

void TestAlertSound::wavLayout_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<int>("samples");
    // Length times sample rate: 0.38 s * 22050 = 8379 samples, and 0.22 s * 22050 = 4851 for the
    // other.
    QTest::newRow("whistle1") << "whistle1" << 8379;
    QTest::newRow("whistle2") << "whistle2" << 4851;
}

void TestAlertSound::wavLayout()
{
    QFETCH(QString, id);
    QFETCH(int, samples);
    const QByteArray wav = makeWhistleWav(id);
    QCOMPARE(wav.size(), 44 + 2 * samples);
    QCOMPARE(wav.left(4), QByteArray("RIFF"));
    // The RIFF size leaves out its own first 8 bytes. For whistle1 the file has 44 + 16758 = 16802
    // bytes and the field says 16794.
    QCOMPARE(le32(wav, 4), quint32(36 + 2 * samples));
    QCOMPARE(wav.mid(8, 8), QByteArray("WAVEfmt "));
    QCOMPARE(le32(wav, 16), 16u);
    QCOMPARE(le16(wav, 20), 1); // PCM
    QCOMPARE(le16(wav, 22), 1); // mono
    QCOMPARE(le32(wav, 24), 22050u);
    // Bytes per second: 22050 samples of 2 bytes each, in one channel.
    QCOMPARE(le32(wav, 28), 44100u);
    QCOMPARE(le16(wav, 32), 2);
    QCOMPARE(le16(wav, 34), 16);
    QCOMPARE(wav.mid(36, 4), QByteArray("data"));
    QCOMPARE(le32(wav, 40), quint32(2 * samples));

    QCOMPARE(sample(wav, 0), qint16(0)); // silent at t = 0
    QVERIFY(std::abs(sample(wav, samples - 1)) <= 15); // end of the release
    // The loudest sample has to stay within about 60 percent of the 16-bit range, and the lower
    // limit catches a sound that came out too quiet.
    int peak = 0;
    for (int i = 0; i < samples; ++i)
        peak = std::max(peak, std::abs(int(sample(wav, i))));
    QVERIFY2(peak <= 19660, qPrintable(QString::number(peak)));
    QVERIFY2(peak > 17000, qPrintable(QString::number(peak))); // full gain is reached
}

void TestAlertSound::wavSweepsUpwards_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<double>("duration");
    QTest::addColumn<double>("startHz");
    QTest::addColumn<double>("endHz");
    QTest::addColumn<double>("vibratoHz");
    QTest::newRow("whistle1") << "whistle1" << 0.38 << 1150.0 << 1750.0 << 18.0;
    QTest::newRow("whistle2") << "whistle2" << 0.22 << 1500.0 << 2100.0 << 24.0;
}

void TestAlertSound::wavSweepsUpwards()
{
    QFETCH(QString, id);
    QFETCH(double, duration);
    QFETCH(double, startHz);
    QFETCH(double, endHz);
    QFETCH(double, vibratoHz);
    const QByteArray wav = makeWhistleWav(id);
    // One whole vibrato period per window, so the vibrato averages out.
    const double window = 1 / vibratoHz;
    // One window near the start and one near the end, each 0.02 s away from the edge, where the
    // sound fades in and out.
    for (const double from : {0.02, duration - 0.02 - window}) {
        // The pitch rises evenly, so its mean over a window is the value at the middle. For
        // whistle1 the first window is centred at about 0.048 s: 1150 + 600 * 0.048 / 0.38 is
        // about 1225 Hz. The second gives about 1675 Hz, so a tone that does not rise fails one of
        // them.
        const double expected = startHz + (endHz - startHz) * (from + window / 2) / duration;
        const double got = measuredHz(wav, from, window);
        QVERIFY2(std::abs(got - expected) < 40,
                 qPrintable(QString("at %1 s: %2 Hz, expected about %3").arg(from).arg(got).arg(expected)));
    }
}

void TestAlertSound::idsMapToTwoSounds_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("key");
    QTest::newRow("whistle1") << "whistle1" << "whistle1";
    QTest::newRow("whistle2") << "whistle2" << "whistle2";
    QTest::newRow("ding") << "ding" << "whistle1";
    QTest::newRow("bell") << "bell" << "whistle1";
    QTest::newRow("empty") << "" << "whistle1";
    // Ids are matched exactly: a different case or a trailing blank falls back to whistle1, as an
    // unknown id does.
    QTest::newRow("other case") << "Whistle2" << "whistle1";
    QTest::newRow("longer") << "whistle2 " << "whistle1";
}

void TestAlertSound::idsMapToTwoSounds()
{
    QFETCH(QString, id);
    QFETCH(QString, key);
    QCOMPARE(makeWhistleWav(id), makeWhistleWav(key));
    fake.readyAtOnce = true;
    playAlertSound(id);
    // The output sees the key and not the id it was asked for, so "ding" and "bell" share one
    // loaded sound and one cache file.
    QCOMPARE(fake.loads, QStringList{key});
    QCOMPARE(fake.loadPaths, QStringList{soundPath(key)});
    QCOMPARE(fake.plays, QStringList{key});
    QCOMPARE(fileBytes(soundPath(key)), makeWhistleWav(key));
}

void TestAlertSound::firstPlayWaitsForReady()
{
    playAlertSound("ding");
    playAlertSound("bell"); // same sound, still loading
    QCOMPARE(fake.loads, QStringList{"whistle1"});
    QVERIFY(fake.plays.isEmpty());

    fake.readyCalls.value("whistle1")();
    QCOMPARE(fake.plays, QStringList{"whistle1"}); // once, not once per call

    playAlertSound("whistle1");
    playAlertSound("whistle1"); // a ready sound restarts on every call
    QCOMPARE(fake.plays, (QStringList{"whistle1", "whistle1", "whistle1"}));

    // Each sound waits for its own ready call; whistle1 being ready does not let whistle2 play.
    playAlertSound("whistle2");
    QCOMPARE(fake.loads, (QStringList{"whistle1", "whistle2"}));
    QCOMPARE(fake.plays.size(), 3);
    fake.readyCalls.value("whistle2")();
    QCOMPARE(fake.plays.last(), QStringLiteral("whistle2"));

    // A late ready from a replaced output plays nothing.
    const auto oldReady = fake.readyCalls.value("whistle1");
    FakeOutput other;
    setAlertSoundOutput(other.output());
    // Leaves whistle1 waiting on the new output. The old callback must not be taken as its ready
    // signal, although it belongs to the same sound.
    playAlertSound("whistle1");
    oldReady();
    QVERIFY(other.plays.isEmpty());
}

void TestAlertSound::readyAtOncePlaysAtOnce()
{
    fake.readyAtOnce = true;
    playAlertSound("whistle2");
    QCOMPARE(fake.plays, QStringList{"whistle2"});
}

void TestAlertSound::cacheFileCheckedAgainstExpected_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<bool>("rewritten");
    QTest::newRow("intact") << "none" << false;
    QTest::newRow("header byte changed") << "header" << true;
    QTest::newRow("sample changed") << "sample" << true;
    QTest::newRow("truncated") << "truncated" << true;
    QTest::newRow("extra bytes") << "longer" << true;
    QTest::newRow("other file") << "other" << true;
    QTest::newRow("empty") << "empty" << true;
}

void TestAlertSound::cacheFileCheckedAgainstExpected()
{
    QFETCH(QString, damage);
    QFETCH(bool, rewritten);
    const QByteArray good = makeWhistleWav("whistle1");
    QByteArray bytes = good;
    // Byte 24 is the low byte of the sample rate: 0x5622 (22050) becomes 0x5644 (22084). Byte 5000
    // lies within the samples, and flipping one bit there keeps header and length intact, so only
    // a comparison of the contents can find it.
    if (damage == "header")
        bytes[24] = char(0x44); // 22050 becomes a different rate
    else if (damage == "sample")
        bytes[5000] = char(bytes[5000] ^ 0x40);
    else if (damage == "truncated")
        bytes.truncate(good.size() / 2);
    else if (damage == "longer")
        bytes.append("xx");
    else if (damage == "other")
        bytes = "not a sound";
    else if (damage == "empty")
        bytes.clear();

    const QString path = soundPath("whistle1");
    // init() has removed the folder, so it has to be made again before the file is planted.
    QVERIFY(QDir().mkpath(dataDir() + "/sound"));
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(bytes), bytes.size());
    }
    // An old time stamp makes a rewrite visible: the bytes end up the same in every row, so only
    // the time tells a kept file from a new one.
    const QDateTime old = QDateTime::currentDateTimeUtc().addDays(-3);
    {
        QFile f(path);
        // ReadWrite keeps the contents, where WriteOnly would empty the file just written.
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(old, QFileDevice::FileModificationTime));
    }

    fake.readyAtOnce = true;
    playAlertSound("whistle1");
    QCOMPARE(fileBytes(path), good);
    QCOMPARE(QFileInfo(path).lastModified().toUTC() > old.addSecs(60), rewritten);
    QCOMPARE(fake.plays, QStringList{"whistle1"});
    // A rewrite must leave no temporary or backup file next to the sound.
    QCOMPARE(QDir(dataDir() + "/sound").entryList(QDir::Files), QStringList{"whistle1.wav"});
}

void TestAlertSound::unwritableCacheRetriesLater()
{
    // A plain file where the folder should be: neither the folder nor the sound file can be made.
    const QString folder = dataDir() + "/sound";
    {
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    fake.readyAtOnce = true;
    playAlertSound("whistle2");
    QVERIFY(fake.loads.isEmpty());
    QVERIFY(fake.plays.isEmpty());

    // With the obstacle gone, the next call has to try again from the start: a failed write must
    // not mark the sound as loading or loaded.
    QVERIFY(QFile::remove(folder));
    playAlertSound("whistle2");
    QCOMPARE(fake.loads, QStringList{"whistle2"});
    QCOMPARE(fake.plays, QStringList{"whistle2"});
    QCOMPARE(fileBytes(soundPath("whistle2")), makeWhistleWav("whistle2"));
}

int main(int argc, char** argv)
{
    QTemporaryDir data;
    if (!data.isValid())
        return 1;
    // Set before any test runs, so the folder that init() deletes lies inside the temporary one.
    // That one is declared first and so outlives the application and the tests.
    qputenv("LUMO_TEST_DATA_DIR", QFile::encodeName(data.path()));
    QCoreApplication app(argc, argv);
    TestAlertSound t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_alertsound.moc"
