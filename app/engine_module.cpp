#include "app/engine_module.h"

#include "platform/exception.h"
#include "speech/engine/engine_calls.h"

#include <dlfcn.h>
#include <mutex>
#include <thread>

namespace {

struct Loader {
    std::mutex mutex;
    std::thread thread;
    bool done = false; // calls and error are set once it is
    const SpeechEngineCalls *calls = nullptr;
    QString error;

    ~Loader() { // a program that never asked
        if (thread.joinable())
            thread.join();
    }
};

Loader &loader() {
    static Loader state;
    return state;
}

// Beside the module that holds this code: the window's, in a build folder or installed.
std::string modulePath() {
    Dl_info info{};
    std::string folder;
    if (::dladdr(reinterpret_cast<void *>(&SpeechEngines), &info) && info.dli_fname) {
        folder = info.dli_fname;
        folder.erase(folder.find_last_of('/') + 1);
    }
    return folder + KAVIX_ENGINES_MODULE;
}

void load(Loader &state) {
    state.calls = LoadEngineModule(modulePath(), &state.error);
    state.done = true;
}

// Joins a loading under way, or loads here.
Loader &loaded() {
    Loader &state = loader();
    const std::lock_guard lock(state.mutex);
    if (state.thread.joinable())
        state.thread.join();
    if (!state.done)
        load(state);
    return state;
}

} // namespace

const SpeechEngineCalls *LoadEngineModule(const std::string &path, QString *error) {
    // Every call bound here, on the loading thread, rather than at its first use on the GUI's.
    void *module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        *error = QString::fromLocal8Bit(::dlerror());
        return nullptr;
    }
    using Entry = const SpeechEngineCalls *(*)();
    const auto entry = reinterpret_cast<Entry>(::dlsym(module, "KavixSpeechEngines"));
    const SpeechEngineCalls *calls = entry ? entry() : nullptr;
    if (!calls || calls->version != SpeechEngineCalls::Version) {
        *error = QStringLiteral("%1 is not of this version of Kavix")
                     .arg(QString::fromLocal8Bit(path.c_str()));
        ::dlclose(module);
        return nullptr;
    }
    return calls; // the module stays loaded until the end
}

const SpeechEngineCalls &SpeechEngines() {
    const Loader &state = loaded();
    if (!state.calls)
        throw Exception(QStringLiteral("Kavix cannot load its speech engines (%1). Reinstall Kavix")
                            .arg(state.error));
    return *state.calls;
}

EngineModuleLoading::EngineModuleLoading() {
    m_silence.emplace();
}

EngineModuleLoading::~EngineModuleLoading() {
    finish();
}

void EngineModuleLoading::start(std::function<void(const QStringList &)> withLanguages) {
    Loader &state = loader();
    const std::lock_guard lock(state.mutex);
    if (state.done || state.thread.joinable())
        return;
    state.thread = std::thread([&state, withLanguages = std::move(withLanguages)] {
        load(state); // read by others after the join
        if (state.calls)
            state.calls->prepareVoices(withLanguages);
    });
}

void EngineModuleLoading::finish() {
    if (!m_silence)
        return;
    Loader &state = loader();
    {
        const std::lock_guard lock(state.mutex);
        if (state.thread.joinable())
            state.thread.join();
    }
    if (state.calls) // loaded, by start() or by a call; never loaded for this alone
        state.calls->finishPreparation();
    m_silence.reset();
}
