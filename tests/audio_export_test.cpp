// Saving speech as audio with the real espeak-ng: every format read back with libsndfile, the
// WebVTT timings checked against the audio, and no target or temporary file left behind by a
// cancel or a failed write.
#include "platform/exception.h"
#include "platform/profile_file.h"
#include "speech/audio_export.h"
#include "speech/engine/file_audio_output.h"
#include "speech/pending_file.h"
#include "speech/webvtt_writer.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cerrno>
#include <cmath>
#include <gtest/gtest.h>
#include <sndfile.h>

using namespace Qt::StringLiterals;

namespace {

struct Cue {
    qint64 startMs;
    qint64 endMs;
    QString text;
};

qint64 parseTime(const QString &stamp) {
    static const QRegularExpression form(u"^(\\d{2,}):(\\d{2}):(\\d{2})\\.(\\d{3})$"_s);
    const QRegularExpressionMatch m = form.match(stamp);
    if (!m.hasMatch())
        return -1;
    return ((m.captured(1).toLongLong() * 60 + m.captured(2).toLongLong()) * 60 +
            m.captured(3).toLongLong()) *
               1000 +
           m.captured(4).toLongLong();
}

// The cues of a WebVTT file; fails the test where the syntax is wrong or the times are not in
// order (each cue ending after it starts, no cue starting before the one before it).
std::vector<Cue> readCues(const QString &path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    const QStringList blocks = QString::fromUtf8(file.readAll()).split(u"\n\n"_s);
    std::vector<Cue> cues;
    EXPECT_TRUE(!blocks.isEmpty() && blocks[0].startsWith(u"WEBVTT"_s));
    for (qsizetype i = 1; i < blocks.size(); ++i) {
        const QStringList lines = blocks[i].split(u'\n', Qt::SkipEmptyParts);
        if (lines.isEmpty())
            continue;
        const QStringList times = lines[0].split(u" --> "_s);
        EXPECT_EQ(times.size(), 2) << lines[0].toStdString();
        EXPECT_EQ(lines.size(), 2) << "one line of text: " << blocks[i].toStdString();
        if (times.size() != 2 || lines.size() < 2)
            continue;
        Cue cue{parseTime(times[0]), parseTime(times[1]), lines[1]};
        EXPECT_GE(cue.startMs, 0) << lines[0].toStdString();
        EXPECT_GT(cue.endMs, cue.startMs) << lines[0].toStdString();
        if (!cues.empty()) {
            EXPECT_GE(cue.startMs, cues.back().startMs) << lines[0].toStdString();
        }
        cues.push_back(cue);
    }
    return cues;
}

struct Sound {
    int sampleRate = 0;
    int channels = 0;
    qint64 frames = 0;
    float peak = 0;
};

Sound readSound(const QString &path) {
    SF_INFO info{};
    SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
    if (!file)
        return {};
    Sound sound{info.samplerate, info.channels, 0, 0};
    std::vector<float> buffer(4096 * size_t(std::max(info.channels, 1)));
    sf_count_t got;
    while ((got = sf_readf_float(file, buffer.data(), 4096)) > 0) {
        sound.frames += got;
        for (sf_count_t i = 0; i < got * info.channels; ++i)
            sound.peak = std::max(sound.peak, std::abs(buffer[size_t(i)]));
    }
    sf_close(file);
    return sound;
}

struct Saved {
    AudioExport::Outcome outcome = AudioExport::Outcome::Failed;
    QString message;
    qint64 spokenMs = 0;
    bool ended = false;
};

// Runs a save to its end; onProgress may act in the middle (cancel, say).
Saved runSave(const AudioExportRequest &request,
              const std::function<void(AudioExport &)> &onProgress = {}) {
    AudioExport save(request);
    Saved saved;
    QObject::connect(&save, &AudioExport::finished,
                     [&](AudioExport::Outcome outcome, const QString &message) {
                         saved = {outcome, message, save.spokenMs(), true};
                     });
    if (onProgress)
        QObject::connect(&save, &AudioExport::progressed, [&] { onProgress(save); });
    try {
        save.start();
    } catch (const Exception &e) {
        return {AudioExport::Outcome::Failed, e.message(), 0, true};
    }
    EXPECT_TRUE(WaitUntil([&] { return saved.ended; }, 120000)) << "the save never ended";
    return saved;
}

class AudioExportTest : public testing::Test {
protected:
    QTemporaryDir folder;
    QTemporaryDir state;
    ScopedEnvironment stateHome{"XDG_STATE_HOME", state.path().toUtf8()};

    QString path(const QString &name) const { return folder.filePath(name); }
    // What the folder holds, hidden files included: a temporary file left would show here.
    QStringList files() const {
        return QDir(folder.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
    QStringList notes() const {
        return QDir(SaveNotesFolder()).entryList(QDir::Files | QDir::Hidden);
    }
    AudioExportRequest request(const QString &target, const QString &text) const {
        AudioExportRequest r;
        r.text = text;
        r.target = path(target);
        r.voiceId = u"espeak-ng:gmw/en"_s;
        return r;
    }
};

const QString Speech = u"The quick brown fox jumps over the lazy dog. Then it rests a while. "
                       u"Does it sleep? It does!"_s;

class EveryFormat : public AudioExportTest, public testing::WithParamInterface<const char *> {};

TEST_P(EveryFormat, ReadsBackAsTheSpokenTextWithItsTimings) {
    const QString extension = QString::fromLatin1(GetParam());
    const std::optional<AudioFileFormat> format = AudioFileFormat::forPath(u"a."_s + extension);
    ASSERT_TRUE(format);
    ASSERT_TRUE(format->supported()) << "this libsndfile cannot write " << GetParam();
    AudioExportRequest r = request(u"speech."_s + extension, Speech);
    r.timings = path(u"speech.vtt"_s);
    const Saved saved = runSave(r);
    ASSERT_EQ(saved.outcome, AudioExport::Outcome::Saved) << saved.message.toStdString();

    const Sound sound = readSound(r.target);
    EXPECT_EQ(sound.channels, 1);
    EXPECT_EQ(sound.sampleRate, extension == u"opus"_s ? 48000 : 22050);
    EXPECT_GT(sound.peak, 0.1f) << "silent";
    const double seconds = double(sound.frames) / sound.sampleRate;
    EXPECT_NEAR(seconds, saved.spokenMs / 1000.0, 0.02 * saved.spokenMs / 1000.0);

    const std::vector<Cue> cues = readCues(r.timings);
    ASSERT_EQ(cues.size(), 4u);
    EXPECT_EQ(cues.front().text, u"The quick brown fox jumps over the lazy dog."_s);
    EXPECT_EQ(cues.back().text, u"It does!"_s);
    EXPECT_LE(cues.back().endMs, seconds * 1000);
    QStringList expected{u"speech."_s + extension, u"speech.vtt"_s};
    expected.sort();
    EXPECT_EQ(files(), expected);
    EXPECT_TRUE(notes().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Formats, EveryFormat,
                         testing::Values("wav", "flac", "ogg", "opus", "mp3"));

TEST_F(AudioExportTest, WritesOneCuePerSentenceAndOnePerWordOnRequest) {
    struct Row {
        QString text;
        QStringList sentences;
    };
    const Row rows[] = {
        {u"Wait... what?! Yes; no: maybe. Done."_s,
         {u"Wait... what?!"_s, u"Yes; no: maybe."_s, u"Done."_s}},
        {u"Grüße aus Köln. Ça va? Да, хорошо! 東京は大きい。"_s,
         {u"Grüße aus Köln."_s, u"Ça va?"_s, u"Да, хорошо!"_s, u"東京は大きい。"_s}},
        // Line breaks inside a sentence must not end its cue; markup is text.
        {u"Line one\nline two.\n\nFish & chips -- tasty."_s,
         {u"Line one line two."_s, u"Fish &amp; chips -- tasty."_s}},
    };
    for (const Row &row : rows) {
        AudioExportRequest r = request(u"table.wav"_s, row.text);
        r.timings = path(u"table.vtt"_s);
        ASSERT_EQ(runSave(r).outcome, AudioExport::Outcome::Saved);
        QStringList texts;
        for (const Cue &cue : readCues(r.timings))
            texts << cue.text;
        EXPECT_EQ(texts, row.sentences) << row.text.toStdString();
    }

    AudioExportRequest r = request(u"words.wav"_s, u"Good morning. Hello world."_s);
    r.timings = path(u"words.vtt"_s);
    r.wordCues = true;
    ASSERT_EQ(runSave(r).outcome, AudioExport::Outcome::Saved);
    QStringList texts;
    for (const Cue &cue : readCues(r.timings))
        texts << cue.text;
    EXPECT_EQ(texts, (QStringList{u"Good morning."_s, u"Good"_s, u"morning"_s, u"Hello world."_s,
                                  u"Hello"_s, u"world"_s}));
}

TEST(WebVttWriter, StreamsTheCuesOfAMegabyteText) {
    // A book's worth of sentences, timed as an engine would time them: the writer must keep up
    // and hold no more than one sentence.
    const QString sentence = u"Ünïcode sentence number seven, with a comma; and more words! "_s;
    QString text;
    while (text.size() < 1024 * 1024)
        text += sentence;
    QByteArray written;
    int chunks = 0;
    WebVttWriter writer(text, false, [&](const QByteArray &chunk) {
        written += chunk;
        ++chunks;
    });
    qint64 ms = 0;
    const int count = int(text.size() / sentence.size());
    for (int i = 0; i < count; ++i, ms += 2500)
        writer.sentence(ms, int(i * sentence.size()), int(sentence.size()));
    writer.finish(ms);
    EXPECT_GT(chunks, 10) << "written as it goes, not at the end";

    QTemporaryDir folder;
    QFile file(folder.filePath(u"book.vtt"_s));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(written);
    file.close();
    const std::vector<Cue> cues = readCues(file.fileName());
    ASSERT_EQ(int(cues.size()), count);
    EXPECT_EQ(cues.back().endMs, ms);
    EXPECT_EQ(cues[7].text, sentence.trimmed());
    EXPECT_EQ(WebVttWriter::timestamp(3723456), u"01:02:03.456"_s);
    EXPECT_EQ(WebVttWriter::timestamp(100LL * 3600000), u"100:00:00.000"_s);
}

TEST_F(AudioExportTest, CancelMidwayLeavesNothing) {
    QString text;
    for (int i = 0; i < 200; ++i)
        text += u"This sentence is one of many in a long text. "_s;
    AudioExportRequest r = request(u"long.ogg"_s, text);
    r.timings = path(u"long.vtt"_s);
    bool sawTemporary = false;
    const Saved saved = runSave(r, [&](AudioExport &save) {
        if (save.done() > 0 && save.done() < save.total()) {
            sawTemporary = sawTemporary || !files().isEmpty();
            save.cancel();
        }
    });
    EXPECT_TRUE(sawTemporary) << "cancelled before anything was written";
    EXPECT_EQ(saved.outcome, AudioExport::Outcome::Cancelled);
    EXPECT_TRUE(files().isEmpty()) << files().join(u' ').toStdString();
    EXPECT_TRUE(notes().isEmpty());
}

// Fails one kind of system call, the nth of it, as a full disk would.
class FailingSteps : public FileSteps {
public:
    enum class Step { Write, Fsync, Rename };
    FailingSteps(Step step, int nth) : m_step(step), m_nth(nth) {}
    ssize_t write(int fd, const void *data, size_t size) override {
        return fail(Step::Write) ? -1 : FileSteps::write(fd, data, size);
    }
    int fsync(int fd) override { return fail(Step::Fsync) ? -1 : FileSteps::fsync(fd); }
    int rename(const char *from, const char *to) override {
        return fail(Step::Rename) ? -1 : FileSteps::rename(from, to);
    }

private:
    bool fail(Step step) {
        if (step != m_step || ++m_count != m_nth)
            return false;
        errno = step == Step::Rename ? EACCES : ENOSPC;
        return true;
    }
    Step m_step;
    int m_nth;
    int m_count = 0;
};

TEST_F(AudioExportTest, AFailedWriteLeavesNoFileAndTellsWhatFailed) {
    struct Row {
        const char *what;
        FailingSteps::Step step;
        int nth;
        const char *says;
    };
    const Row rows[] = {
        {"the first write", FailingSteps::Step::Write, 1, "No space left on device"},
        {"a write midway", FailingSteps::Step::Write, 20, "No space left on device"},
        {"the flush", FailingSteps::Step::Fsync, 1, "No space left on device"},
        {"the rename", FailingSteps::Step::Rename, 1, "Permission denied"},
    };
    for (const Row &row : rows) {
        FailingSteps steps(row.step, row.nth);
        FileSteps *previous = SetFileSteps(&steps);
        const Saved saved = runSave(request(u"full.wav"_s, Speech));
        SetFileSteps(previous);
        EXPECT_EQ(saved.outcome, AudioExport::Outcome::Failed) << row.what;
        EXPECT_TRUE(saved.message.contains(u"full.wav"_s)) << saved.message.toStdString();
        EXPECT_TRUE(saved.message.contains(QString::fromLatin1(row.says)))
            << row.what << ": " << saved.message.toStdString();
        EXPECT_TRUE(files().isEmpty()) << row.what << ": " << files().join(u' ').toStdString();
        EXPECT_TRUE(notes().isEmpty()) << row.what;
    }
}

TEST_F(AudioExportTest, RefusesWhatCannotBeSavedBeforeWritingAnything) {
    struct Row {
        QString target;
        QString voice;
        QString text;
        const char *says;
    };
    const Row rows[] = {
        {u"speech.aiff"_s, {}, Speech, ".wav, .flac, .ogg, .opus, .mp3"},
        {u"speech"_s, {}, Speech, ".wav, .flac, .ogg, .opus, .mp3"},
        {u"speech.ogg"_s, u"speechd:espeak-ng:English"_s, Speech, "speech service"},
        {u"speech.ogg"_s, u"espeak-ng:no/such"_s, Speech, "no voice espeak-ng:no/such"},
        {u"speech.ogg"_s, {}, u"  \n "_s, "no text"},
        {u"missing/speech.ogg"_s, {}, Speech, "does not exist"},
    };
    for (const Row &row : rows) {
        AudioExportRequest r = request(row.target, row.text);
        r.voiceId = row.voice;
        const Saved saved = runSave(r);
        EXPECT_EQ(saved.outcome, AudioExport::Outcome::Failed);
        EXPECT_TRUE(saved.message.contains(QString::fromLatin1(row.says)))
            << saved.message.toStdString();
        EXPECT_TRUE(files().isEmpty());
    }
}

// A token of any engine, for the choice of the nearest voice.
class Voice : public ISpeechObjectToken {
public:
    Voice(QString id, QString language) : m_id(std::move(id)), m_language(std::move(language)) {}
    QString GetAttribute(const QString &name) const override {
        return name == u"Language"_s ? m_language : name == u"Name"_s ? m_id : QString();
    }
    QString Id() const override { return m_id; }

private:
    QString m_id, m_language;
};

class Voices : public ISpeechObjectTokens {
public:
    std::vector<SpeechToken> list;
    int Count() const override { return int(list.size()); }
    SpeechToken Item(int i) const override { return list.at(size_t(i)); }
};

TEST(NearestSavableVoice, IsOfTheSameLanguageAndNeverTheServices) {
    Voices voices;
    for (const auto &[id, language] :
         std::initializer_list<std::pair<QString, QString>>{{u"speechd:m:de"_s, u"de"_s},
                                                            {u"espeak-ng:gmw/en"_s, u"en-gb"_s},
                                                            {u"espeak-ng:gmw/en-US"_s, u"en-us"_s},
                                                            {u"flite:kal16"_s, u"en-US"_s},
                                                            {u"espeak-ng:roa/fr"_s, u"fr-fr"_s}})
        voices.list.push_back(std::make_shared<Voice>(id, language));
    const struct {
        QString language;
        QString nearest; // empty: none
    } rows[] = {
        {u"en_US"_s, u"espeak-ng:gmw/en-US"_s}, // the region too, in either spelling
        {u"en-AU"_s, u"espeak-ng:gmw/en"_s},    // the language in another region
        {u"fr"_s, u"espeak-ng:roa/fr"_s},
        {u"de"_s, {}}, // only the service speaks it
        {{}, {}},
    };
    for (const auto &row : rows) {
        const SpeechToken nearest =
            NearestSavableVoice(Voice(u"speechd:m:x"_s, row.language), voices);
        EXPECT_EQ(nearest ? nearest->Id() : QString(), row.nearest) << row.language.toStdString();
    }
    EXPECT_FALSE(CanSaveVoice(u"speechd:espeak-ng:English"_s));
    EXPECT_TRUE(CanSaveVoice(u"flite:slt"_s));
}

} // namespace
