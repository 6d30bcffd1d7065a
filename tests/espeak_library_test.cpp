// espeak-ng initialised and its voices read on a thread while the window is built.
#include "speech/engine/in_process/espeak_library.h"

#include "platform/exception.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QTemporaryDir>

#include <cstdlib>

namespace {

std::vector<std::string> identifiers(const std::vector<EspeakLibrary::VoiceInfo> &voices) {
    std::vector<std::string> result;
    for (const EspeakLibrary::VoiceInfo &voice : voices)
        result.push_back(voice.identifier);
    return result;
}

// One process each: the library is initialised once per process.
TEST(EspeakLibraryPreparation, FirstCallTakesThePreparedVoicesAndTheSoundServerIsPutBack) {
    const QByteArray server = "unix:/tmp/kavix-test-own-server";
    qputenv("PULSE_SERVER", server);
    EspeakLibrary::prepareInBackground();
    EXPECT_GT(EspeakLibrary::initialize(), 0);
    EXPECT_EQ(qgetenv("PULSE_SERVER"), server);
    const std::vector<EspeakLibrary::VoiceInfo> prepared = EspeakLibrary::speakableVoices();
    ASSERT_FALSE(prepared.empty());
    // Taken once: the next connection reads the voices again, and finds the same.
    EXPECT_EQ(identifiers(prepared), identifiers(EspeakLibrary::speakableVoices()));
    qunsetenv("PULSE_SERVER");
}

TEST(EspeakLibraryPreparationDeathTest, ProgramThatNeverConnectsEndsCleanly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            EspeakLibrary::prepareInBackground();
            std::exit(0); // the preparing thread is joined, not left running at the end
        },
        testing::ExitedWithCode(0), "");
}

TEST(EspeakLibraryPreparationDeathTest, SoundServerIsPutBackWithoutAConnection) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            qunsetenv("PULSE_SERVER");
            EspeakLibrary::prepareInBackground();
            EspeakLibrary::finishPreparation(); // a window whose start stopped early
            std::exit(qEnvironmentVariableIsSet("PULSE_SERVER") ? 4 : 0);
        },
        testing::ExitedWithCode(0), "");
}

TEST(EspeakLibraryPreparationDeathTest, MissingDataIsStillReportedByTheConnection) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const QTemporaryDir empty; // espeak-ng falls back to its own folder past a missing one
            qputenv("ESPEAK_DATA_PATH", empty.path().toUtf8());
            EspeakLibrary::prepareInBackground();
            try {
                EspeakLibrary::initialize();
            } catch (const Exception &e) {
                std::exit(e.message().contains(QStringLiteral("voice data cannot be found")) ? 3
                                                                                             : 4);
            }
            std::exit(0);
        },
        testing::ExitedWithCode(3), "");
}

} // namespace
