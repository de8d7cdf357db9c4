/*
 * Synthesises two short whistles, keeps each as a WAV file and plays them through a replaceable
 * audio output. A play request reduces the id to one of two keys, makes sure the file holds the
 * expected bytes, starts a load the first time, then plays the sound or marks it as pending. The
 * output's ready callback comes back to the same static state and plays what was pending.
 */
#include "ui/main/alertsound.h"

#include "market/datafiles.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QSoundEffect>
#include <QUrl>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

namespace lumo {

namespace {

constexpr int kSampleRate = 22050;
constexpr double kAttack = 0.015;
constexpr double kRelease = 0.06;
constexpr double kGain = 0.6;
constexpr double kFullScale = 32767.0;

struct Whistle
{
    double duration;
    double startHz;
    double endHz;
    double vibratoHz;
    double vibratoDepthHz;
};

constexpr Whistle kWhistle1 {0.38, 1150, 1750, 18, 45};
constexpr Whistle kWhistle2 {0.22, 1500, 2100, 24, 60};

// The result is both the hash key and the file name, so an unknown id shares the whistle1 entry
// and never becomes part of a path.
QString soundKey(const QString& id)
{
    return id == QLatin1String("whistle2") ? QStringLiteral("whistle2") : QStringLiteral("whistle1");
}

void appendLe16(QByteArray& out, quint16 v)
{
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}

void appendLe32(QByteArray& out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

// The sound file is checked against the bytes we would write, so a short
// write or a damaged file is replaced instead of being played forever.
bool ensureSoundFile(const QString& path, const QByteArray& wav)
{
    // A missing file reports size 0 and differs from any WAV, which has at least its 44 header
    // bytes. Comparing sizes first also spares reading a file of the wrong length.
    if (QFileInfo(path).size() == wav.size()) {
        QFile existing(path);
        if (existing.open(QIODevice::ReadOnly) && existing.readAll() == wav)
            return true;
    }
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failed write
    // leaves the previous file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(wav) != wav.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

AlertSoundOutput soundEffectOutput()
{
    // Effects have no parent and live for the rest of the process.
    auto effects = std::make_shared<QHash<QString, QSoundEffect*>>();
    AlertSoundOutput out;
    out.load = [effects](const QString& id, const QString& path, std::function<void()> ready) {
        auto* fx = new QSoundEffect;
        effects->insert(id, fx);
        // Connected before the source is set: a file may load at once.
        QObject::connect(fx, &QSoundEffect::statusChanged, fx, [fx, ready] {
            if (fx->status() == QSoundEffect::Ready)
                ready();
        });
        fx->setSource(QUrl::fromLocalFile(path));
        // If the status signal already fired inside setSource, ready runs a second time here.
        // soundReady tolerates that, since its first run clears pending.
        if (fx->status() == QSoundEffect::Ready)
            ready();
    };
    out.play = [effects](const QString& id) {
        if (QSoundEffect* fx = effects->value(id)) {
            fx->stop();
            fx->play();
        }
    };
    return out;
}

struct LoadedSound
{
    bool ready = false;
    bool pending = false; // asked to play while still loading
};

struct SoundState
{
    AlertSoundOutput output = soundEffectOutput();
    QHash<QString, LoadedSound> sounds;
    // Bumped when the output is replaced, so a late ready of an old one does nothing.
    quint64 generation = 0;
};

SoundState& soundState()
{
    static SoundState state;
    return state;
}

void soundReady(quint64 generation, const QString& key)
{
    SoundState& st = soundState();
    if (generation != st.generation)
        return;
    auto it = st.sounds.find(key);
    if (it == st.sounds.end())
        return;
    it->ready = true;
    if (it->pending) {
        it->pending = false;
        st.output.play(key);
    }
}

} // namespace

QByteArray makeWhistleWav(const QString& id)
{
    const Whistle& w = soundKey(id) == QLatin1String("whistle2") ? kWhistle2 : kWhistle1;
    // For whistle1, 0.38 s at 22050 Hz gives 8379 samples, so 16758 data bytes and a file of 16802
    // bytes.
    const int n = static_cast<int>(w.duration * kSampleRate);
    const quint32 dataBytes = static_cast<quint32>(n) * 2;

    QByteArray out;
    out.reserve(44 + static_cast<qsizetype>(dataBytes));
    out.append("RIFF", 4);
    // The RIFF size leaves out the tag and the size field themselves: 44 header bytes minus 8 is
    // 36, plus the samples.
    appendLe32(out, 36 + dataBytes);
    out.append("WAVEfmt ", 8);
    appendLe32(out, 16);
    appendLe16(out, 1); // PCM
    appendLe16(out, 1); // mono
    appendLe32(out, kSampleRate);
    appendLe32(out, kSampleRate * 2);
    appendLe16(out, 2);
    appendLe16(out, 16);
    out.append("data", 4);
    appendLe32(out, dataBytes);

    constexpr double twoPi = 2 * std::numbers::pi;
    double phase = 0;
    for (int i = 0; i < n; ++i) {
        const double t = double(i) / kSampleRate;
        const double vibrato = w.vibratoDepthHz * std::sin(twoPi * w.vibratoHz * t);
        const double freq = w.startHz + (w.endHz - w.startHz) * t / w.duration + vibrato;
        // The phase is summed step by step because the frequency changes with every sample; sin(2
        // * pi * freq * t) would bend the pitch away from the intended glide.
        phase += twoPi * freq / kSampleRate;
        // Fades in and out so the sound does not click: 7.5 ms after the start the factor is 0.5,
        // and it is 0.5 again 30 ms before the end.
        const double env = std::clamp(std::min(t / kAttack, (w.duration - t) / kRelease), 0.0, 1.0);
        // The two sine weights add up to 1, so the peak stays below 0.6 * 32767, about 19660, and
        // fits a qint16.
        const double v = env * kGain * (0.75 * std::sin(phase) + 0.25 * std::sin(2 * phase)) * kFullScale;
        appendLe16(out, static_cast<quint16>(static_cast<qint16>(std::lround(v))));
    }
    return out;
}

void playAlertSound(const QString& id)
{
    const QString key = soundKey(id);
    SoundState& st = soundState();
    if (!st.sounds.contains(key)) {
        const QString folder = dataDir() + QStringLiteral("/sound");
        ensureDir(folder, nullptr);
        const QString path = folder + QLatin1Char('/') + key + QStringLiteral(".wav");
        if (!ensureSoundFile(path, makeWhistleWav(key)))
            return; // nothing cached: a later call tries again
        // The entry must exist before load is called: ready may run inside load, and soundReady
        // ignores a key it cannot find. In that case ready is already set below and the sound
        // plays once.
        st.sounds.insert(key, LoadedSound {});
        const quint64 generation = st.generation;
        st.output.load(key, path, [generation, key] { soundReady(generation, key); });
    }
    LoadedSound& sound = st.sounds[key];
    if (sound.ready)
        st.output.play(key);
    else
        sound.pending = true;
}

void setAlertSoundOutput(AlertSoundOutput output)
{
    SoundState& st = soundState();
    st.output = output.load && output.play ? std::move(output) : soundEffectOutput();
    // With no entries left, the next play request loads its sound through the new output.
    st.sounds.clear();
    ++st.generation;
}

} // namespace lumo
