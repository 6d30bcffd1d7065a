#pragma once

#include <QString>

#include <string>
#include <vector>

struct cst_voice_struct;

// flite 2.2 in-process. Each voice lives in a library of its own (libflite_cmu_us_<name>.so.1);
// a voice is listed only when its library is installed, and loaded and registered once, on
// first use, for the life of the process. flite has no error codes for most failures: cst_error()
// ends the process unless cst_errjmp is set, so every call into flite that can fail goes through
// guarded().
namespace FliteLibrary {

struct VoiceInfo {
    std::string name;        // "kal", "kal16", "awb", "rms", "slt"
    QString displayName;     // "English (America) — flite slt"
    bool clustergen = false; // smoother, slower to start
};

// The voices whose libraries are installed, in a fixed order. Thread-safe; loaded once.
const std::vector<VoiceInfo> &installedVoices();

// The registered voice; throws Exception when its library cannot be loaded or registered.
// Thread-safe.
cst_voice_struct *voice(const std::string &name);

// Runs call(context) with cst_errjmp set, so that a cst_error() inside flite returns here
// instead of ending the process; returns false when it did. What flite allocated on the way is
// lost, and nothing with a destructor may live in the frames between (call must hand over to
// flite's C code and back only). Not reentrant across threads: one synthesis thread at a time.
bool guarded(void (*call)(void *context), void *context);

// The exception to throw when guarded() returned false.
QString failureMessage();

} // namespace FliteLibrary
