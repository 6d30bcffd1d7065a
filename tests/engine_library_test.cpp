// The speech engine as a library: linked without Qt Widgets or Gui (see tests/CMakeLists.txt),
// run under a QCoreApplication, it speaks and reports its errors without any window.

#include "platform/exception.h"
#include "speech/engine/in_process_engine.h"
#include "speech/engine/null_audio_output.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <gtest/gtest.h>

namespace {

QStringList &logged() {
    static QStringList lines;
    return lines;
}

void capture(QtMsgType, const QMessageLogContext &context, const QString &message) {
    logged() << QStringLiteral("%1: %2").arg(QString::fromUtf8(context.category), message);
}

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

bool playUntil(NullAudioOutput &output, const std::function<bool()> &done) {
    const QDeadlineTimer deadline(30000);
    while (!done() && !deadline.hasExpired()) {
        output.advance(2205);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return done();
}

TEST(EngineLibrary, SpeaksWithoutAWindowAndLogsWhatNobodyHandles) {
    auto owned = std::make_unique<NullAudioOutput>();
    NullAudioOutput &output = *owned;
    auto engine = InProcessEngine::create(std::move(owned));
    Plain events; // leaves Error to the interface's default
    engine->Advise(&events);
    logged().clear();
    const QtMessageHandler previous = qInstallMessageHandler(capture);
    const int stream = engine->Speak(QStringLiteral("Hello there, library."), SVSFlagsAsync);
    const bool ended = playUntil(output, [&] { return events.ended == stream; });
    qInstallMessageHandler(previous);
    ASSERT_TRUE(ended);
    EXPECT_EQ(events.words, 3);
    EXPECT_EQ(logged(), QStringList(3, QStringLiteral("kavix.engine: a handler failed")));
    engine->Advise(nullptr);
}

} // namespace

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
