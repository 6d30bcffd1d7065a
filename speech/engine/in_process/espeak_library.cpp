#include "speech/engine/in_process/espeak_library.h"
#include "speech/engine/in_process/silent_sound_server.h"
#include "speech/engine/in_process/voice_cache.h"

#include "platform/exception.h"

#include <clocale>
#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>

#include <QByteArray>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <exception>
#include <future>
#include <optional>
#include <thread>
#include <utility>

namespace EspeakLibrary {

namespace {

constexpr int BufferMs = 100;
constexpr const char *DefaultVoice = "en";

int &sampleRate() {
    static int rate = 0; // 0 until initialised
    return rate;
}

[[noreturn]] void throwDataMissing() {
    throw Exception(QStringLiteral(
        "The espeak-ng voice data cannot be found. Install the espeak-ng-data package"));
}

bool dataPresent() {
    const char *path = nullptr;
    espeak_Info(&path);
    return path && QFileInfo::exists(QString::fromLocal8Bit(path) + QStringLiteral("/phontab"));
}

bool isMbrola(const char *identifier) {
    return std::strncmp(identifier, "mb/", 3) == 0;
}

// espeak-ng looks for MBROLA diphone data in its own data folder and in the system's mbrola
// folder. Without either, none of the listed MBROLA voices can speak, and asking espeak-ng about
// each one in turn costs more than the rest of the voice list together.
bool mbrolaDataPresent() {
    const char *path = nullptr;
    espeak_Info(&path);
    return (path && QFileInfo::exists(QString::fromLocal8Bit(path) + QStringLiteral("/mbrola"))) ||
           QFileInfo::exists(QStringLiteral("/usr/share/mbrola"));
}

int initializeLibrary();
std::vector<VoiceInfo> readVoices();
std::string currentDefaultVoice();

// What is worked out ahead fails quietly: the window works out the rest itself.
void finish(std::future<void> &work) {
    if (!work.valid())
        return;
    try {
        work.get();
    } catch (...) {
    }
}

// The voices are taken as they were read at an earlier start while their folders are unchanged,
// and read afresh and kept otherwise. MBROLA voices are listed only after asking espeak-ng about
// each one, so with their data installed the list is always read. Needs only the library's data
// path.
QByteArray voicesKey() {
    const char *path = nullptr;
    const char *version = espeak_Info(&path);
    return mbrolaDataPresent() || !path || !version
               ? QByteArray()
               : VoiceCache::key(QString::fromLocal8Bit(path), version);
}

VoiceCache::Voices readAndKeepVoices(const QByteArray &key) {
    VoiceCache::Voices read{readVoices(), currentDefaultVoice()};
    // The next start reads them from there, or reads the folders again.
    VoiceCache::write(VoiceCache::defaultFile(), key, read);
    return read;
}

// The library initialised and its voices read on a thread while the window is being built.
// The environment is changed for espeak-ng's sound-server client on the starting thread and
// put back once the thread is joined: setenv is not safe beside threads that read it.
struct Preparation {
    std::optional<SilentSoundServer> silence;
    std::thread thread;
    std::optional<std::vector<VoiceInfo>> voices; // written by the thread, read after the join
    std::string defaultVoice;

    ~Preparation() { // a program that never connected
        if (thread.joinable())
            thread.join();
    }
};

std::optional<Preparation> &preparation() {
    static std::optional<Preparation> pending;
    return pending;
}

// espeak-ng's default voice as the preparation found it; empty once taken.
std::string &preparedDefault() {
    static std::string identifier;
    return identifier;
}

// The voices prepared, once: a later connection reads them again.
std::optional<std::vector<VoiceInfo>> &preparedVoices() {
    static std::optional<std::vector<VoiceInfo>> voices;
    return voices;
}

} // namespace

// What the thread failed at is done again by the connection, which reports it.
void finishPreparation() {
    std::optional<Preparation> &pending = preparation();
    if (!pending)
        return;
    pending->thread.join();
    pending->silence.reset();
    // espeak-ng sets a UTF-8 character type as it starts, and a program starting its application
    // object meanwhile sets the locale again: espeak-ng's choice is made the last word here, as
    // when the library starts on this thread.
    if (!std::setlocale(LC_CTYPE, "C.UTF-8") && !std::setlocale(LC_CTYPE, "UTF-8") &&
        !std::setlocale(LC_CTYPE, "en_US.UTF-8"))
        std::setlocale(LC_CTYPE, "");
    preparedVoices() = std::move(pending->voices);
    preparedDefault() = std::move(pending->defaultVoice);
    pending.reset();
}

void prepareInBackground(std::function<void(const std::vector<VoiceInfo> &)> withVoices,
                         bool silence) {
    if (preparation() || sampleRate() > 0)
        return;
    Preparation &pending = preparation().emplace();
    if (silence)
        pending.silence.emplace();
    pending.thread = std::thread([&pending, withVoices = std::move(withVoices)] {
        std::optional<VoiceCache::Voices> prepared;
        std::future<void> handedOn; // joined before prepared goes, on every way out
        try {
            espeak_ng_InitializePath(nullptr);
            if (!dataPresent())
                return;
            const QByteArray key = voicesKey();
            prepared = VoiceCache::read(VoiceCache::defaultFile(), key);
            // Voices known before the library starts are handed on beside its start.
            if (prepared && withVoices)
                handedOn = std::async(std::launch::async,
                                      [&withVoices, &prepared] { withVoices(prepared->voices); });
            if (initializeLibrary() <= 0)
                return;
            if (!prepared) {
                prepared = readAndKeepVoices(key);
                if (withVoices)
                    withVoices(prepared->voices);
            }
            finish(handedOn); // before the voices move on
            pending.voices = std::move(prepared->voices);
            pending.defaultVoice = std::move(prepared->defaultVoice);
        } catch (...) { // told by the connection, which does it again
        }
        finish(handedOn);
    });
}

QString statusText(int status) {
    char buffer[512] = {};
    espeak_ng_GetStatusCodeMessage(espeak_ng_STATUS(status), buffer, sizeof buffer);
    return QString::fromLocal8Bit(buffer);
}

namespace {

int initializeLibrary() {
    espeak_ng_ERROR_CONTEXT context = nullptr;
    const espeak_ng_STATUS status = espeak_ng_Initialize(&context);
    espeak_ng_ClearErrorContext(&context);
    if (status == ENOENT || status == ENS_VERSION_MISMATCH)
        throwDataMissing();
    if (status != ENS_OK)
        throw Exception(QStringLiteral("The espeak-ng speech engine cannot be started (%1). "
                                       "Reinstall the espeak-ng and espeak-ng-data packages")
                            .arg(statusText(status)));
    const espeak_ng_STATUS output =
        espeak_ng_InitializeOutput(ENOUTPUT_MODE_SYNCHRONOUS, BufferMs, nullptr);
    if (output != ENS_OK)
        throw Exception(QStringLiteral("The espeak-ng speech engine cannot be started (%1)")
                            .arg(statusText(output)));
    sampleRate() = espeak_ng_GetSampleRate();
    return sampleRate();
}

std::vector<VoiceInfo> readVoices() {
    std::vector<VoiceInfo> voices;
    const bool mbrola = mbrolaDataPresent();
    const espeak_VOICE **list = espeak_ListVoices(nullptr);
    for (; list && *list; ++list) {
        const espeak_VOICE *voice = *list;
        if (!voice->identifier || !voice->name)
            continue;
        // MBROLA voices are listed even when their diphone data is not installed.
        if (isMbrola(voice->identifier) &&
            (!mbrola || espeak_ng_SetVoiceByName(voice->identifier) != ENS_OK))
            continue;
        VoiceInfo info;
        info.identifier = voice->identifier;
        info.name = QString::fromUtf8(voice->name);
        if (voice->languages && voice->languages[0])
            info.language = QString::fromUtf8(voice->languages + 1); // skips the priority byte
        // Each language: a priority byte, then its name; an empty name ends the list.
        for (const char *at = voice->languages; at && at[0] && at[1]; at += std::strlen(at + 1) + 2)
            info.languages << QString::fromUtf8(at + 1);
        info.gender = voice->gender;
        voices.push_back(std::move(info));
    }
    return voices;
}

} // namespace

int initialize() {
    finishPreparation();
    // Honours ESPEAK_DATA_PATH; checked on every connection, as voices are loaded from there.
    espeak_ng_InitializePath(nullptr);
    if (!dataPresent())
        throwDataMissing();
    if (sampleRate() > 0)
        return sampleRate();
    const SilentSoundServer silence;
    return initializeLibrary();
}

std::vector<VoiceInfo> speakableVoices() {
    finishPreparation();
    std::optional<std::vector<VoiceInfo>> &prepared = preparedVoices();
    if (prepared) {
        std::vector<VoiceInfo> voices = std::move(*prepared);
        prepared.reset();
        return voices;
    }
    return readVoices();
}

std::string defaultVoiceIdentifier() {
    finishPreparation();
    if (std::string prepared = std::exchange(preparedDefault(), {}); !prepared.empty())
        return prepared;
    return currentDefaultVoice();
}

void selectVoice(const std::string &identifier, const QString &displayName) {
    finishPreparation();
    const espeak_ng_STATUS status = espeak_ng_SetVoiceByName(identifier.c_str());
    if (status != ENS_OK)
        throw Exception(QStringLiteral("The voice \"%1\" cannot be used (%2). Choose another voice")
                            .arg(displayName, statusText(status)));
}

namespace {

// Selects espeak-ng's default voice. It is named by language, and finding it by that reads
// every voice file unless the list was read before.
std::string currentDefaultVoice() {
    if (espeak_ng_SetVoiceByName(DefaultVoice) != ENS_OK)
        return {};
    const espeak_VOICE *voice = espeak_GetCurrentVoice();
    return voice && voice->identifier ? std::string(voice->identifier) : std::string();
}

} // namespace

} // namespace EspeakLibrary
