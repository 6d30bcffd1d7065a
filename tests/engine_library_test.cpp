// The speech engine as a library: linked without Qt Widgets or Gui and without the window's
// side of platform/ (see tests/CMakeLists.txt), run under a QCoreApplication, it speaks through
// every engine it has and reports its errors without any window.

#include "platform/exception.h"
#include "speech/engine/composite_engine.h"
#include "speech/engine/in_process_engine.h"
#include "speech/engine/null_audio_output.h"
#include "tests/support/engine_events.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace {

QStringList &logged() {
    static QStringList lines;
    return lines;
}

void capture(QtMsgType, const QMessageLogContext &context, const QString &message) {
    logged() << QStringLiteral("%1: %2").arg(QString::fromUtf8(context.category), message);
}

// Leaves Error to the interface's default.
class Plain : public ISpeechVoiceEvents {
public:
    int ended = 0;
    int words = 0;
    void StartStream(int, const QVariant &) override {}
    void EndStream(int stream, const QVariant &) override { ended = stream; }
    void Word(int, const QVariant &, int, int) override {
        ++words;
        throw Exception(QStringLiteral("a handler failed"));
    }
    void Sentence(int, const QVariant &, int, int) override {}
};

TEST(EngineLibrary, SpeaksWithoutAWindowAndLogsWhatNobodyHandles) {
    auto owned = std::make_unique<NullAudioOutput>();
    NullAudioOutput &output = *owned;
    auto engine = InProcessEngine::create(std::move(owned));
    Plain events;
    engine->Advise(&events);
    logged().clear();
    const QtMessageHandler previous = qInstallMessageHandler(capture);
    const int stream = engine->Speak(QStringLiteral("Hello there, library."), SVSFlagsAsync);
    const bool ended = PlayUntil(
        &output, 2205, [&] { return events.ended == stream; }, 30000);
    qInstallMessageHandler(previous);
    ASSERT_TRUE(ended);
    EXPECT_EQ(events.words, 3);
    EXPECT_EQ(logged(), QStringList(3, QStringLiteral("kavix.engine: a handler failed")));
    engine->Advise(nullptr);
}

// The process's engines as the program connects them: espeak-ng and flite on the sound server,
// and the speech service where one runs.
TEST(EngineLibrary, SpeaksThroughEveryEngineAndReportsAFailingHandlerAsAnEvent) {
    SpeechVoice engine = ConnectVoiceEngines();
    ASSERT_GT(engine->GetVoices({}, {})->Count(), 0);
    Recorder heard;
    heard.onEvent = [](const Heard &e) {
        if (e.kind == "Word")
            throw Exception(QStringLiteral("a handler failed"));
    };
    engine->Advise(&heard);
    const int stream = engine->Speak(QStringLiteral("Hello there, library."), SVSFlagsAsync);
    ASSERT_TRUE(PlayUntil(
        nullptr, 0, [&] { return heard.has("EndStream", stream); }, 30000));
    EXPECT_EQ(heard.kinds(stream), QStringList({"StartStream", "Sentence", "Word", "EndStream"}));
    EXPECT_EQ(heard.count("Word", stream), 3);
    EXPECT_EQ(heard.errors, QStringList(3, QStringLiteral("a handler failed")));
    EXPECT_EQ(engine->Status()->RunningState(), SRSEDone);
    engine->Advise(nullptr);
}

} // namespace

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
