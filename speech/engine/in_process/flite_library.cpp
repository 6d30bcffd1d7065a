#include "speech/engine/in_process/flite_library.h"

#include "platform/exception.h"

#include <flite/flite.h>

#include <dlfcn.h>
#include <unistd.h>

#include <csetjmp>
#include <mutex>

extern "C" {
extern jmp_buf *cst_errjmp;
}

namespace FliteLibrary {

namespace {

struct Known {
    const char *name;
    bool clustergen;
};
// The diphone voices first: they start speaking soonest.
constexpr Known KnownVoices[] = {
    {"kal", false}, {"kal16", false}, {"awb", true}, {"rms", true}, {"slt", true},
};

struct Loaded {
    void *library = nullptr;
    cst_voice *voice = nullptr;
};

std::mutex &lock() {
    static std::mutex mutex;
    return mutex;
}

Loaded &loaded(const std::string &name) {
    static Loaded voices[std::size(KnownVoices)];
    for (size_t i = 0; i < std::size(KnownVoices); ++i)
        if (name == KnownVoices[i].name)
            return voices[i];
    static Loaded none;
    return none;
}

void *openLibrary(const std::string &name) {
    const std::string file = "libflite_cmu_us_" + name + ".so.1";
    return dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
}

// The voices come in the same package as libflite itself, so a voice is installed when its
// library lies beside libflite: far cheaper at start-up than loading each one.
bool installed(const std::string &name) {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&flite_init), &info) && info.dli_fname) {
        std::string folder(info.dli_fname);
        folder.erase(folder.find_last_of('/') + 1);
        if (!folder.empty())
            return access((folder + "libflite_cmu_us_" + name + ".so.1").c_str(), R_OK) == 0;
    }
    std::lock_guard guard(lock());
    Loaded &entry = loaded(name);
    if (!entry.library)
        entry.library = openLibrary(name);
    return entry.library != nullptr;
}

} // namespace

const std::vector<VoiceInfo> &installedVoices() {
    static const std::vector<VoiceInfo> voices = [] {
        std::vector<VoiceInfo> result;
        for (const Known &known : KnownVoices)
            if (installed(known.name))
                result.push_back(VoiceInfo{known.name,
                                           QStringLiteral("English (America) \u2014 flite ") +
                                               QString::fromLatin1(known.name),
                                           known.clustergen});
        return result;
    }();
    return voices;
}

cst_voice *voice(const std::string &name) {
    std::lock_guard guard(lock());
    Loaded &entry = loaded(name);
    if (entry.voice)
        return entry.voice;
    static std::once_flag initialised;
    std::call_once(initialised, [] { flite_init(); });
    if (!entry.library)
        entry.library = openLibrary(name);
    using Register = cst_voice *(*)(const char *);
    const std::string symbol = "register_cmu_us_" + name;
    auto reg =
        entry.library ? reinterpret_cast<Register>(dlsym(entry.library, symbol.c_str())) : nullptr;
    if (!reg)
        throw Exception(QStringLiteral("The flite voice \"%1\" is not installed. Install the "
                                       "libflite1 package or choose another voice")
                            .arg(QString::fromStdString(name)));
    struct Call {
        Register reg;
        cst_voice *result;
    } call{reg, nullptr};
    if (!guarded(
            [](void *c) { static_cast<Call *>(c)->result = static_cast<Call *>(c)->reg(nullptr); },
            &call) ||
        !call.result)
        throw Exception(QStringLiteral("The flite voice \"%1\" could not be loaded")
                            .arg(QString::fromStdString(name)));
    entry.voice = call.result;
    return entry.voice;
}

bool guarded(void (*call)(void *context), void *context) {
    // Only trivially destructible objects live in this frame: longjmp skips no destructor.
    jmp_buf here;
    jmp_buf *const previous = cst_errjmp;
    cst_errjmp = &here;
    if (setjmp(here) != 0) {
        cst_errjmp = previous;
        return false;
    }
    call(context);
    cst_errjmp = previous;
    return true;
}

QString failureMessage() {
    return QStringLiteral("flite failed while speaking the text. Choose another voice");
}

} // namespace FliteLibrary
