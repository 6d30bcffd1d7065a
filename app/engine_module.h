#pragma once

// The speech libraries come from a module of their own, beside the window's, loaded on a thread
// while the window's first view is being made: that view waits for none of them. The first call
// of SpeechEngines() waits for the loading; where none was started, it loads there.

#include "speech/engine/in_process/silent_sound_server.h"

#include <QStringList>

#include <functional>
#include <optional>
#include <string>

struct SpeechEngineCalls;

// The module at path, or nullptr with error saying why (not there, not loadable, or of
// another build of Kavix).
const SpeechEngineCalls *LoadEngineModule(const std::string &path, QString *error);

class EngineModuleLoading {
public:
    // Before the program starts any thread: espeak-ng's start needs the environment changed.
    EngineModuleLoading();
    ~EngineModuleLoading(); // finish()

    // The module loaded on a thread, then espeak-ng's voices read; withLanguages gets their
    // languages on a thread.
    void start(std::function<void(const QStringList &languages)> withLanguages);
    // Waits for both and puts the environment back. A failure is told by SpeechEngines().
    void finish();

    EngineModuleLoading(const EngineModuleLoading &) = delete;
    EngineModuleLoading &operator=(const EngineModuleLoading &) = delete;

private:
    std::optional<SilentSoundServer> m_silence;
};
