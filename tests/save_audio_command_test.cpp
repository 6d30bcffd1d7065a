// `kavix --save-audio` as a script runs it: the real program, with no display, in a process of
// its own, killed midway too.
#include "speech/pending_file.h"
#include "tests/support/own_speech_service.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <gtest/gtest.h>
#include <sndfile.h>

using namespace Qt::StringLiterals;

namespace {

struct Ran {
    int status = -1;
    QString out;
    QString err;
};

class SaveAudioCommand : public testing::Test {
protected:
    QTemporaryDir folder;
    QTemporaryDir home; // the default voice and the notes of saves, the test's own

    // The environment of a script without a desktop: no display of any kind.
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        env.insert(u"XDG_CONFIG_HOME"_s, home.filePath(u"config"_s));
        env.insert(u"XDG_STATE_HOME"_s, home.filePath(u"state"_s));
        return env;
    }
    void start(QProcess &kavix, const QStringList &arguments, const QByteArray &input) const {
        kavix.setProcessEnvironment(environment());
        kavix.start(QStringLiteral(KAVIX_PATH), arguments);
        kavix.write(input);
        kavix.closeWriteChannel();
    }
    Ran run(const QStringList &arguments, const QByteArray &input = {}) const {
        QProcess kavix;
        start(kavix, arguments, input);
        EXPECT_TRUE(kavix.waitForFinished(120000)) << arguments.join(u' ').toStdString();
        return {kavix.exitCode(), QString::fromUtf8(kavix.readAllStandardOutput()),
                QString::fromUtf8(kavix.readAllStandardError())};
    }
    QString path(const QString &name) const { return folder.filePath(name); }
    QStringList files() const {
        return QDir(folder.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
    QStringList notes() const {
        return QDir(home.filePath(u"state/kavix/saving"_s)).entryList(QDir::Files | QDir::Hidden);
    }
};

// Frames and peak of a sound file, read with libsndfile.
std::pair<qint64, float> readBack(const QString &path) {
    SF_INFO info{};
    SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!file)
        return {0, 0};
    std::vector<float> buffer(4096);
    qint64 frames = 0;
    float peak = 0;
    for (sf_count_t got; (got = sf_readf_float(file, buffer.data(), 4096)) > 0; frames += got)
        for (sf_count_t i = 0; i < got; ++i)
            peak = std::max(peak, std::abs(buffer[size_t(i)]));
    sf_close(file);
    return {frames, peak};
}

TEST_F(SaveAudioCommand, SavesWithoutADisplayFromStandardInputOrTheCommandLine) {
    const Ran piped = run({u"--save-audio"_s, path(u"piped.ogg"_s), u"--timings"_s,
                           path(u"piped.vtt"_s), u"--rate"_s, u"5"_s, u"--save-progress"_s},
                          "Read from a pipe. As a script would.\n");
    EXPECT_EQ(piped.status, 0) << piped.err.toStdString();
    EXPECT_GT(readBack(path(u"piped.ogg"_s)).second, 0.1f);
    EXPECT_TRUE(QFileInfo(path(u"piped.vtt"_s)).size() > 0);
    // The progress the window's bar reads, to the whole text.
    EXPECT_TRUE(piped.out.endsWith(u"progress 37 37\n"_s)) << piped.out.toStdString();

    const Ran given = run({u"--save-audio"_s, path(u"given.wav"_s), u"Words"_s, u"given."_s});
    EXPECT_EQ(given.status, 0) << given.err.toStdString();
    EXPECT_GT(readBack(path(u"given.wav"_s)).first, 0);
    EXPECT_EQ(files(), (QStringList{u"given.wav"_s, u"piped.ogg"_s, u"piped.vtt"_s}));
}

TEST_F(SaveAudioCommand, RefusesWhatItCannotSaveWithAMessage) {
    struct Row {
        QStringList arguments;
        int status;
        const char *says;
    };
    const Row rows[] = {
        {{u"--save-audio"_s, path(u"a.aiff"_s), u"Hi."_s}, 1, ".wav, .flac, .ogg, .opus, .mp3"},
        {{u"--save-audio"_s, path(u"a.ogg"_s), u"--rate"_s, u"11"_s, u"Hi."_s}, 2, "-10 to 10"},
        {{u"--save-audio"_s, path(u"a.ogg"_s), u"--volume"_s, u"loud"_s, u"Hi."_s}, 2, "0 to 100"},
        {{u"--timings"_s, path(u"a.vtt"_s)}, 2, "--timings goes with --save-audio"},
        {{u"--save-audio"_s, path(u"a.ogg"_s), u"--stop"_s}, 2, "no command for the running"},
        {{u"--save-audio"_s, path(u"a.ogg"_s), u"--voice"_s, u"espeak-ng:none"_s, u"Hi."_s},
         1,
         "no voice espeak-ng:none"},
    };
    for (const Row &row : rows) {
        const Ran refused = run(row.arguments);
        EXPECT_EQ(refused.status, row.status) << row.arguments.join(u' ').toStdString();
        EXPECT_TRUE(refused.err.contains(QString::fromLatin1(row.says)))
            << refused.err.toStdString();
    }
    EXPECT_TRUE(files().isEmpty()) << files().join(u' ').toStdString();
}

TEST_F(SaveAudioCommand, ASpeechServiceVoiceIsRefusedAndTheNearestOneNamed) {
    if (const QString missing = OwnService::missing(); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    OwnService service;
    ASSERT_TRUE(service.start());
    ScopedEnvironment address("SPEECHD_ADDRESS", service.address());
    const Ran refused = run({u"--save-audio"_s, path(u"service.ogg"_s), u"--voice"_s,
                             u"speechd:espeak-ng:English (America)"_s, u"Hello."_s});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(refused.err.contains(u"speech service"_s)) << refused.err.toStdString();
    EXPECT_TRUE(refused.err.contains(u"(espeak-ng:gmw/en-US)"_s)) << refused.err.toStdString();

    // The same voice chosen in the window, as the stored default voice.
    QDir().mkpath(home.filePath(u"config/kavix"_s));
    QFile registry(home.filePath(u"config/kavix/registry.ini"_s));
    ASSERT_TRUE(registry.open(QIODevice::WriteOnly));
    registry.write("[Software\\Microsoft\\Speech\\Voices]\n"
                   "DefaultTokenId=speechd:espeak-ng:English (America)\n");
    registry.close();
    const Ran stored = run({u"--save-audio"_s, path(u"stored.ogg"_s), u"Hello."_s});
    EXPECT_EQ(stored.status, 1);
    EXPECT_TRUE(stored.err.contains(u"(espeak-ng:gmw/en-US)"_s)) << stored.err.toStdString();
    EXPECT_TRUE(files().isEmpty());
}

TEST_F(SaveAudioCommand, AKilledSaveLeavesNoTargetAndItsTemporaryGoesAtTheNextStart) {
    QByteArray book;
    while (book.size() < 200000)
        book += "A long book is being saved, sentence after sentence. ";
    QProcess kavix;
    start(kavix, {u"--save-audio"_s, path(u"book.ogg"_s), u"--timings"_s, path(u"book.vtt"_s)},
          book);
    ASSERT_TRUE(WaitUntil([&] { return files().size() == 2; }, 60000))
        << "the save never began: " << kavix.readAllStandardError().toStdString();
    for (const QString &name : files())
        EXPECT_TRUE(PendingFile::isOurs(name)) << name.toStdString();
    ::kill(pid_t(kavix.processId()), SIGKILL);
    ASSERT_TRUE(kavix.waitForFinished(10000));
    EXPECT_FALSE(QFileInfo::exists(path(u"book.ogg"_s)));
    EXPECT_EQ(notes().size(), 2);

    const Ran next = run({u"--save-audio"_s, home.filePath(u"other.wav"_s), u"Next."_s});
    EXPECT_EQ(next.status, 0) << next.err.toStdString();
    EXPECT_TRUE(files().isEmpty()) << files().join(u' ').toStdString();
    EXPECT_TRUE(notes().isEmpty());
}

TEST_F(SaveAudioCommand, TerminatedItRemovesItsFilesAtOnce) {
    QByteArray book;
    while (book.size() < 200000)
        book += "Another long book, cut short by the user. ";
    QProcess kavix;
    start(kavix, {u"--save-audio"_s, path(u"book.wav"_s)}, book);
    ASSERT_TRUE(WaitUntil([&] { return !files().isEmpty(); }, 60000));
    kavix.terminate();
    ASSERT_TRUE(kavix.waitForFinished(10000));
    EXPECT_EQ(kavix.exitCode(), 1);
    EXPECT_TRUE(QString::fromUtf8(kavix.readAllStandardError()).contains(u"cancelled"_s));
    EXPECT_TRUE(files().isEmpty()) << files().join(u' ').toStdString();
    EXPECT_TRUE(notes().isEmpty());
}

} // namespace
