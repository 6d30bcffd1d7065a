#pragma once

#include <QByteArray>
#include <QtGlobal>

// espeak-ng 1.51 opens (and closes again) a playback stream on the sound server while it sets up
// its output, even in synchronous mode, where it never plays anything itself. Pointing its
// sound-server client at nothing for that call saves the round trip and keeps Kavix off the
// server until there is something to say. It changes the environment, so it is made before the
// program starts other threads; putting it back frees nothing that a reader could still hold.
class SilentSoundServer {
public:
    SilentSoundServer() : m_had(qEnvironmentVariableIsSet(Variable)), m_saved(qgetenv(Variable)) {
        qputenv(Variable, "unix:/nonexistent/kavix-espeak-plays-nothing");
    }
    ~SilentSoundServer() {
        if (m_had)
            qputenv(Variable, m_saved);
        else
            qunsetenv(Variable);
    }
    SilentSoundServer(const SilentSoundServer &) = delete;
    SilentSoundServer &operator=(const SilentSoundServer &) = delete;

private:
    static constexpr const char *Variable = "PULSE_SERVER";
    bool m_had;
    QByteArray m_saved;
};
