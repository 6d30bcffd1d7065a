// espeak-ng initialised and its voices read on a thread while the window is built.
#include "speech/engine/in_process/espeak_library.h"

#include "platform/exception.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QTemporaryDir>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <future>
#include <langinfo.h>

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

// The application object may set the locale after espeak-ng set its own character type on the
// thread: espeak-ng's UTF-8 is put back once the thread is joined. The voices are handed on to
// what else is worked out from them there.
TEST(EspeakLibraryPreparationDeathTest, TheVoicesAreHandedOnAndEspeakNgKeepsItsCharacterType) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::promise<size_t> handed;
            std::future<size_t> voices = handed.get_future();
            EspeakLibrary::prepareInBackground(
                [&handed](const std::vector<EspeakLibrary::VoiceInfo> &v) {
                    handed.set_value(v.size());
                });
            if (voices.get() == 0) // the library has started
                std::exit(3);
            std::setlocale(LC_ALL, "C");
            EspeakLibrary::finishPreparation();
            std::exit(std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0 ? 0 : 4);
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
