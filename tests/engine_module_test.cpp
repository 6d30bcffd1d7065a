// The speech engines' module as the window loads it: the real module, built beside the window's,
// and modules that must be refused with the reason.
#include "app/engine_module.h"
#include "platform/exception.h"
#include "speech/engine/audio_file_format.h"
#include "speech/engine/engine_calls.h"
#include "speech/engine/in_process/silent_sound_server.h"
#include "speech/engine/null_audio_output.h"
#include "support/engine_events.h"

#include <gtest/gtest.h>

TEST(EngineModuleTest, AModuleThatCannotServeIsRefusedWithTheReason) {
    struct Case {
        const char *path;
        const char *reason;
    };
    for (const Case &c : {Case{"/nonexistent/libkavix_engines.so", "No such file"},
                          Case{KAVIX_TEST_WITHOUT_ENTRY, "is not of this version of Kavix"},
                          Case{KAVIX_TEST_OTHER_VERSION, "is not of this version of Kavix"}}) {
        QString error;
        EXPECT_EQ(LoadEngineModule(c.path, &error), nullptr) << c.path;
        EXPECT_TRUE(error.contains(QLatin1String(c.reason))) << error.toStdString();
    }
    // Looked for beside the code that loads it, by a name this test gives no module.
    try {
        SpeechEngines();
        ADD_FAILURE() << "no module, yet calls";
    } catch (const Exception &e) {
        EXPECT_TRUE(e.message().startsWith(QLatin1String("Kavix cannot load its speech engines")))
            << e.message().toStdString();
        EXPECT_TRUE(e.message().endsWith(QLatin1String("Reinstall Kavix")));
    }
}

TEST(EngineModuleTest, TheBuiltModuleReadsTheVoicesAheadAndSpeaks) {
    QString error;
    const SpeechEngineCalls *calls = LoadEngineModule(KAVIX_TEST_ENGINES_MODULE, &error);
    ASSERT_NE(calls, nullptr) << error.toStdString();

    QStringList languages;
    {
        const SilentSoundServer silence; // as the window holds it
        calls->prepareVoices([&languages](const QStringList &found) { languages = found; });
        calls->finishPreparation();
    }
    EXPECT_GT(languages.size(), 10);
    EXPECT_TRUE(languages.contains(QLatin1String("en-gb"))) << languages.join(u' ').toStdString();

    auto owned = std::make_unique<NullAudioOutput>();
    NullAudioOutput *output = owned.get();
    const SpeechVoice engine = calls->inProcessEngine(std::move(owned));
    EXPECT_GE(engine->GetVoices({}, {})->Count(), languages.size());
    Recorder recorder;
    engine->Advise(&recorder);
    const QString text = QStringLiteral("Hello there");
    const int stream = engine->Speak(text, SVSFlagsAsync);
    EXPECT_TRUE(
        PlayUntil(output, 4096, [&] { return recorder.has(QStringLiteral("EndStream"), stream); }));
    EXPECT_EQ(recorder.spans(QStringLiteral("Word"), text),
              QStringList({QStringLiteral("Hello"), QStringLiteral("there")}));
    EXPECT_TRUE(recorder.errors.isEmpty()) << recorder.errors.join(u'\n').toStdString();
    engine->Advise(nullptr);

    EXPECT_TRUE(calls->canWrite(*AudioFileFormat::forPath(QStringLiteral("speech.wav"))));
    EXPECT_FALSE(calls->setVoicesHandler(*engine, [] {})); // the in-process engine's are known
    EXPECT_TRUE(calls->voicesKnown(*engine));
}
