#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <string>
#include <vector>

// espeak-ng is one global state per process. It is initialised once (initialising it again
// starts another internal thread each time) and then kept for the life of the process; each
// connection re-reads its voices.
namespace EspeakLibrary {

struct VoiceInfo {
    std::string identifier; // file name under espeak-ng-data/voices, e.g. "gmw/en"
    QString name;           // display name, e.g. "English (Great Britain)"
    QString language;
    QStringList languages; // every language it speaks, the first being language
    int gender = 0;        // 0 unknown, 1 male, 2 female
};

// Starts initialising the library and reading its voices on a thread of its own, so that the
// first connection finds them ready. Call once, early, before any other call of this namespace
// and before the program starts threads that read the environment; the first call that needs
// the library waits for that thread.
// withVoices runs on that thread once the voices are read: what else can be worked out from them
// ahead. silence: the SilentSoundServer is set here, on the calling thread, and kept until
// finishPreparation; false where the caller set one before starting its threads.
void prepareInBackground(std::function<void(const std::vector<VoiceInfo> &)> withVoices = {},
                         bool silence = true);

// Waits for that thread, if one runs, and puts back what it changed. Called by the first call
// that needs the library; a program that may not reach one calls it once its window is built.
void finishPreparation();

// Makes sure the library is ready and its data is where it looks; returns the sample rate.
// Throws Exception telling the user what to install when the data cannot be found.
int initialize();

// The installed voices that can really speak, in espeak-ng's order.
std::vector<VoiceInfo> speakableVoices();

// espeak-ng's own default voice.
std::string defaultVoiceIdentifier();

// Throws Exception when espeak-ng refuses the voice. Call only while no text is synthesised.
void selectVoice(const std::string &identifier, const QString &displayName);

QString statusText(int status);

} // namespace EspeakLibrary
