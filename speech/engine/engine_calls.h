#pragma once

// The calls that reach the speech libraries (espeak-ng, flite, the speech service, the sound
// server, libsndfile). A program that links the engine library has them at once; the window
// loads them from a module of their own, on a thread, while its first view is being made.

#include "speech/engine/speech_api.h"

#include <QStringList>

#include <functional>
#include <memory>

class AudioFileWriter;
class AudioOutput;
struct AudioFileFormat;

struct SpeechEngineCalls {
    // Raised whenever a call is added, changed or removed: a module of another build is refused.
    static constexpr int Version = 1;
    int version = Version;
    // Every engine in one: what the window speaks through.
    SpeechVoice (*connectVoiceEngines)() = nullptr;
    // The speech service alone.
    SpeechVoice (*connectSpeechService)() = nullptr;
    // The in-process engine, speaking into output (a file, or nowhere for its voice list).
    SpeechVoice (*inProcessEngine)(std::unique_ptr<AudioOutput> output) = nullptr;
    // An output writing the audio to fd in format; name is the file as the user knows it.
    std::unique_ptr<AudioFileWriter> (*fileWriter)(int fd, const AudioFileFormat &format,
                                                   const QString &name) = nullptr;
    bool (*canWrite)(const AudioFileFormat &format) = nullptr; // by this libsndfile
    // For an engine whose voices arrive after it is made (the speech service, or every engine
    // in one): handler runs when they change. False for any other engine.
    bool (*setVoicesHandler)(ISpeechVoice &engine, std::function<void()> handler) = nullptr;
    // Whether such an engine's first look for its voices is over; true for any other.
    bool (*voicesKnown)(const ISpeechVoice &engine) = nullptr;
    // espeak-ng started and its voices read on a thread of its own; withLanguages gets their
    // languages there. The first connection waits for it. The caller holds a SilentSoundServer
    // (in_process/silent_sound_server.h), made before its threads began, until finishPreparation.
    void (*prepareVoices)(std::function<void(const QStringList &languages)> withLanguages) =
        nullptr;
    // Waits for that thread, if one runs, and puts back what it changed.
    void (*finishPreparation)() = nullptr;
};

// The calls, loaded first where they come from a module. Throws Exception, saying what is wrong,
// when the module cannot be loaded.
const SpeechEngineCalls &SpeechEngines();

// The engine library's own calls.
const SpeechEngineCalls &LinkedSpeechEngines();
