#include "speech/engine/engine_calls.h"

#include "speech/engine/composite_engine.h"
#include "speech/engine/file_audio_output.h"
#include "speech/engine/in_process/espeak_library.h"
#include "speech/engine/in_process_engine.h"
#include "speech/engine/speechd_engine.h"

namespace {

bool setVoicesHandler(ISpeechVoice &engine, std::function<void()> handler) {
    if (auto *engines = dynamic_cast<CompositeEngine *>(&engine)) {
        engines->setVoicesHandler(std::move(handler));
        return true;
    }
    if (auto *service = dynamic_cast<SpeechdEngine *>(&engine)) {
        service->setVoicesHandler(std::move(handler));
        return true;
    }
    return false;
}

bool voicesKnown(const ISpeechVoice &engine) {
    if (const auto *service = dynamic_cast<const SpeechdEngine *>(&engine))
        return service->voicesKnown();
    return true;
}

void prepareVoices(std::function<void(const QStringList &)> withLanguages) {
    EspeakLibrary::prepareInBackground(
        [withLanguages =
             std::move(withLanguages)](const std::vector<EspeakLibrary::VoiceInfo> &voices) {
            if (!withLanguages)
                return;
            QStringList languages;
            for (const EspeakLibrary::VoiceInfo &voice : voices)
                languages << voice.language;
            withLanguages(languages);
        },
        false); // the caller silenced the sound server before its threads started
}

} // namespace

const SpeechEngineCalls &LinkedSpeechEngines() {
    static const SpeechEngineCalls calls = [] {
        SpeechEngineCalls c;
        c.connectVoiceEngines = ConnectVoiceEngines;
        c.connectSpeechService = []() -> SpeechVoice { return SpeechdEngine::create(); };
        c.inProcessEngine = [](std::unique_ptr<AudioOutput> output) -> SpeechVoice {
            return InProcessEngine::create(std::move(output));
        };
        c.fileWriter = [](int fd, const AudioFileFormat &format,
                          const QString &name) -> std::unique_ptr<AudioFileWriter> {
            return std::make_unique<FileAudioOutput>(fd, format, name);
        };
        c.canWrite = [](const AudioFileFormat &format) { return format.supported(); };
        c.setVoicesHandler = setVoicesHandler;
        c.voicesKnown = voicesKnown;
        c.prepareVoices = prepareVoices;
        c.finishPreparation = EspeakLibrary::finishPreparation;
        return c;
    }();
    return calls;
}
