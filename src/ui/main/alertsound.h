#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace lumo {

// The complete WAV file (16-bit mono PCM at 22 050 Hz) of a synthesised whistle:
// "whistle2", or "whistle1" for every other id.
QByteArray makeWhistleWav(const QString& id);

// Plays the alert sound of the id ("whistle2", anything else is "whistle1"),
// restarting it when it is still sounding. The WAV file is kept in the "/sound"
// folder of the data folder and written again when missing or not the expected
// bytes. A sound whose file is still loading plays as soon as it is ready.
// GUI thread only; never blocks on the audio output.
void playAlertSound(const QString& id);

// The audio side of the alert sounds. load starts loading the WAV file at path
// for the id and calls ready on the GUI thread once that sound can play, which
// may happen before load returns; play restarts the id's sound from its
// beginning. The program uses QSoundEffect; tests hand in a fake.
struct AlertSoundOutput
{
    std::function<void(const QString& id, const QString& path, std::function<void()> ready)> load;
    std::function<void(const QString& id)> play;
};

// Replaces the output and forgets every sound loaded so far. An output with an
// empty function puts QSoundEffect back.
void setAlertSoundOutput(AlertSoundOutput output);

} // namespace lumo
