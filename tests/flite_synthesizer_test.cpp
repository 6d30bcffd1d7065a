#include "speech/engine/in_process/flite_synthesizer.h"

#include "speech/engine/in_process/flite_library.h"

#include <flite/flite.h>
#include <gtest/gtest.h>

#include <QStringList>

#include <atomic>

namespace {

using Kind = SpeechItem::Kind;

class RecordingSink : public SpeechItemSink {
public:
    std::vector<SpeechItem> items;
    QStringList errors;
    std::atomic<bool> stop{false};
    std::function<void()> onPush;

    void push(std::vector<SpeechItem> &batch) override {
        for (SpeechItem &item : batch)
            items.push_back(std::move(item));
        batch.clear();
        if (onPush)
            onPush();
    }
    bool waitForRoom(int, qint64) override { return !stop; }
    bool stopped(int) const override { return stop; }
    void failed(int, const QString &message) override { errors << message; }

    QStringList spanList(Kind kind, const QString &text) const {
        QStringList result;
        for (const SpeechItem &item : items)
            if (item.kind == kind)
                result << text.mid(item.position, item.length);
        return result;
    }
    std::string spans(Kind kind, const QString &text) const {
        return spanList(kind, text).join('|').toStdString();
    }
    // Sentence spans as the player shows them: each Sentence's length from its SentenceEnd.
    std::string sentences(const QString &text) const {
        return spanList(Kind::SentenceEnd, text).join('|').toStdString();
    }
    qint64 audioSamples() const {
        qint64 total = 0;
        for (const SpeechItem &item : items)
            total += item.sampleCount();
        return total;
    }
    int count(Kind kind) const {
        return int(std::count_if(items.begin(), items.end(),
                                 [&](const SpeechItem &i) { return i.kind == kind; }));
    }
};

std::vector<std::string> installedVoiceNames() {
    std::vector<std::string> names;
    for (const FliteLibrary::VoiceInfo &info : FliteLibrary::installedVoices())
        names.push_back(info.name);
    return names;
}

// The order every text's items must keep: framed by StartStream and EndStream, audio without
// gaps, events never going back in time, each Sentence closed before the next opens.
void expectWellFormed(const RecordingSink &sink) {
    ASSERT_FALSE(sink.items.empty());
    EXPECT_EQ(sink.items.front().kind, Kind::StartStream);
    EXPECT_EQ(sink.items.back().kind, Kind::EndStream);
    EXPECT_EQ(sink.count(Kind::StartStream), 1);
    EXPECT_EQ(sink.count(Kind::EndStream), 1);
    qint64 audio = 0;
    qint64 last = 0;
    bool open = false;
    for (const SpeechItem &item : sink.items) {
        EXPECT_GE(item.streamSample, last);
        last = item.streamSample;
        if (item.kind == Kind::Audio) {
            EXPECT_EQ(item.streamSample, audio);
            audio += item.sampleCount();
        } else {
            EXPECT_EQ(item.streamSample, audio) << "an event sits between two samples";
        }
        if (item.kind == Kind::Sentence) {
            EXPECT_FALSE(open);
            open = true;
        }
        if (item.kind == Kind::SentenceEnd) {
            EXPECT_TRUE(open);
            open = false;
        }
    }
    EXPECT_FALSE(open);
}

class FliteVoices : public testing::TestWithParam<std::string> {
protected:
    RecordingSink m_sink;
    FliteSynthesizer m_synthesizer{m_sink};
};

TEST_P(FliteVoices, SentencesAndWordsComeInOrderWithExactSpans) {
    const QString text = QStringLiteral("Hello world.\nThis is a \"test\", she said.");
    m_synthesizer.speak(1, text, GetParam(), 0);
    expectWellFormed(m_sink);
    EXPECT_TRUE(m_sink.errors.isEmpty());
    EXPECT_EQ(m_sink.spans(Kind::Word, text), "Hello|world|This|is|a|test|she|said");
    EXPECT_EQ(m_sink.sentences(text), "Hello world.|This is a \"test\", she said.");
    // About two seconds of speech at the voice's own rate.
    const int rate = FliteSynthesizer::sampleRate(GetParam());
    EXPECT_GT(m_sink.audioSamples(), rate);
    EXPECT_LT(m_sink.audioSamples(), 8 * rate);
}

// flite opens every utterance with about 200 ms of pause: at the start of a text it only delays
// the first word, and the word's event moves with its sound.
TEST_P(FliteVoices, ATextBeginsWithItsFirstWordAndItsEventMovesWithIt) {
    const QString text = QStringLiteral("Hello world. Good night.");
    m_synthesizer.speak(1, text, GetParam(), 0);
    expectWellFormed(m_sink);
    const qint64 ms = FliteSynthesizer::sampleRate(GetParam()) / 1000;
    qint64 firstSound = -1;
    std::vector<qint64> words;
    for (const SpeechItem &item : m_sink.items) {
        if (item.kind == Kind::Word)
            words.push_back(item.streamSample);
        for (size_t i = 0; firstSound < 0 && i < item.samples.size(); ++i)
            if (std::abs(int(item.samples[i])) > 300)
                firstSound = item.streamSample + qint64(i);
    }
    ASSERT_EQ(words.size(), 4u);
    EXPECT_LT(firstSound, 100 * ms);
    EXPECT_NEAR(double(words[0]), double(firstSound), double(60 * ms));
    // The pause between the sentences stays.
    EXPECT_GT(words[2] - words[1], 150 * ms);
}

// The first sound is handed over the moment flite gives it: not held back for a batch behind
// the dropped opening pause or the quiet start of the first word, and no hand-over before it
// has the player play a few milliseconds of near silence and wait.
TEST_P(FliteVoices, TheFirstSoundIsHandedOverAtOnce) {
    std::vector<qint64> pushed; // audio samples of each hand-over
    qint64 before = 0;
    bool loud = false; // the first hand-over with audio holds the sound
    m_sink.onPush = [&] {
        if (pushed.empty())
            for (const SpeechItem &item : m_sink.items)
                for (const int16_t sample : item.samples)
                    loud = loud || std::abs(int(sample)) >= FliteSynthesizer::QuietLevel;
        pushed.push_back(m_sink.audioSamples() - before);
        before = m_sink.audioSamples();
    };
    m_synthesizer.speak(1, QStringLiteral("The quick brown fox jumps over the lazy dog."),
                        GetParam(), 0);
    expectWellFormed(m_sink);
    ASSERT_FALSE(pushed.empty());
    EXPECT_GT(pushed.front(), 0) << "handed over before there was any audio";
    EXPECT_TRUE(loud) << "handed over before the first sound";
    EXPECT_LT(pushed.front(), FliteSynthesizer::sampleRate(GetParam()) / 10) // 100 ms
        << "the first sound waited for more";
}

// The longest stretch of quiet between the first sound and the last, in samples.
qint64 longestPause(const int16_t *samples, qint64 count) {
    const auto quiet = [&](qint64 i) { return std::abs(int(samples[i])) <= 300; };
    qint64 first = 0, last = count;
    while (first < count && quiet(first))
        ++first;
    while (last > first && quiet(last - 1))
        --last;
    qint64 longest = 0, run = 0;
    for (qint64 i = first; i < last; ++i) {
        run = quiet(i) ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

// Cut into utterances (at the first comma, at sentence ends, inside a long sentence) the text
// keeps the pauses flite gives it read whole: none added where the utterances meet.
TEST_P(FliteVoices, AParagraphLastsAsLongAsFliteReadingItWhole) {
    const QString text = QStringLiteral(
        "The quick brown fox jumps over the lazy dog, and then it runs away. Nobody saw it "
        "again, not even the farmer. It ran through the fields and over the hills and past the "
        "old mill by the river and along the road that leads to the town where the market is "
        "held on every second day of the week in summer and in winter alike. In the evening, "
        "when the sun went down, the dog was still asleep.");
    m_synthesizer.speak(1, text, GetParam(), 0);
    expectWellFormed(m_sink);
    EXPECT_EQ(m_sink.count(Kind::Word), int(text.split(' ').size()));
    std::vector<int16_t> ours;
    for (const SpeechItem &item : m_sink.items)
        ours.insert(ours.end(), item.samples.begin(), item.samples.end());

    cst_wave *whole =
        flite_text_to_wave(text.toUtf8().constData(), FliteLibrary::voice(GetParam()));
    ASSERT_NE(whole, nullptr);
    const qint64 bare = whole->num_samples;
    const qint64 barePause = longestPause(whole->samples, bare);
    delete_wave(whole);

    EXPECT_NEAR(double(ours.size()) / double(bare), 1.0, 0.05) << bare << " samples read whole";
    // flite's pauses vary a little with where a phrase stands in the text.
    const qint64 ms = FliteSynthesizer::sampleRate(GetParam()) / 1000;
    EXPECT_LE(longestPause(ours.data(), qint64(ours.size())), barePause * 13 / 10)
        << barePause / ms << " ms read whole";
}

TEST_P(FliteVoices, TextOutsideAsciiGivesOnlyRealWordsInOrder) {
    const QString text =
        QStringLiteral("Caf\u00e9 d\u00e9j\u00e0 \u65e5\u672c\u8a9e \U0001F600 na\u00efve end");
    m_synthesizer.speak(1, text, GetParam(), 0);
    expectWellFormed(m_sink);
    const QStringList words = m_sink.spanList(Kind::Word, text);
    const QStringList real = text.split(' ');
    int previous = -1;
    for (const QString &word : words) {
        const int at = int(real.indexOf(word, previous + 1));
        EXPECT_GT(at, previous) << "misplaced or out of order: " << words.join('|').toStdString();
        previous = at;
    }
    ASSERT_FALSE(words.isEmpty());
    EXPECT_EQ(words.first(), "Caf\u00e9");
    EXPECT_EQ(words.last(), "end"); // the last token's offset needs mending
}

TEST_P(FliteVoices, ALongTextWithoutSentenceEndsKeepsEveryWordInPlace) {
    QStringList words;
    for (int i = 0; i < 70; ++i)
        words << QStringLiteral("word%1").arg(QChar(u'a' + i % 26));
    const QString text = words.join(' ');
    m_synthesizer.speak(1, text, GetParam(), 0);
    expectWellFormed(m_sink);
    EXPECT_EQ(m_sink.spans(Kind::Word, text), words.join('|').toStdString());
    EXPECT_EQ(m_sink.sentences(text), text.toStdString()); // cut into utterances, one sentence
}

TEST_P(FliteVoices, RateChangesTheLengthByTheSameRatioEachStep) {
    const QString text = QStringLiteral("A short sentence to measure.");
    qint64 lengths[3] = {};
    const int rates[3] = {-10, 0, 10};
    for (int i = 0; i < 3; ++i) {
        RecordingSink sink;
        FliteSynthesizer synthesizer(sink);
        synthesizer.speak(1, text, GetParam(), rates[i]);
        lengths[i] = sink.audioSamples();
    }
    // Twice as long at -10, half as long at 10; pauses keep it from being exact.
    EXPECT_GT(double(lengths[0]) / double(lengths[1]), 1.6);
    EXPECT_GT(double(lengths[1]) / double(lengths[2]), 1.6);
}

INSTANTIATE_TEST_SUITE_P(Installed, FliteVoices, testing::ValuesIn(installedVoiceNames()),
                         [](const testing::TestParamInfo<std::string> &info) {
                             return info.param;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(FliteVoices);

class FliteSynthesizerTest : public testing::Test {
protected:
    void SetUp() override {
        if (FliteLibrary::installedVoices().empty())
            GTEST_SKIP() << "no flite voice installed";
        m_voice = FliteLibrary::installedVoices().back().name;
    }
    RecordingSink m_sink;
    FliteSynthesizer m_synthesizer{m_sink};
    std::string m_voice;
};

TEST_F(FliteSynthesizerTest, AFatalFliteErrorEndsTheTextWithAnErrorNotTheProcess) {
    m_synthesizer.prepareUtterance = [](cst_utterance *utterance) {
        // flite's streaming code calls cst_error() on a feature of the wrong type.
        feat_set(utterance->features, "streaming_info", int_val(1));
    };
    m_synthesizer.speak(1, QStringLiteral("This text never sounds."), m_voice, 0);
    EXPECT_EQ(m_sink.errors.size(), 1);
    expectWellFormed(m_sink);
    EXPECT_EQ(m_sink.audioSamples(), 0);

    // The next text speaks as usual.
    m_synthesizer.prepareUtterance = nullptr;
    RecordingSink next;
    FliteSynthesizer synthesizer(next);
    synthesizer.speak(2, QStringLiteral("But this one does."), m_voice, 0);
    EXPECT_TRUE(next.errors.isEmpty());
    EXPECT_GT(next.audioSamples(), 0);
}

TEST_F(FliteSynthesizerTest, AVoiceThatIsNotInstalledIsAnError) {
    m_synthesizer.speak(1, QStringLiteral("Hello."), "nosuchvoice", 0);
    EXPECT_EQ(m_sink.errors.size(), 1);
    expectWellFormed(m_sink);
}

TEST_F(FliteSynthesizerTest, StoppingEndsSynthesisAtOnceAndStillEndsTheStream) {
    QString text;
    for (int i = 0; i < 40; ++i)
        text += QStringLiteral("This sentence is one of very many. ");
    m_sink.onPush = [&] {
        if (m_sink.audioSamples() > 0)
            m_sink.stop = true;
    };
    m_synthesizer.speak(1, text, m_voice, 0);
    expectWellFormed(m_sink);
    EXPECT_LT(m_sink.count(Kind::Word), 20);
    EXPECT_TRUE(m_sink.errors.isEmpty());
}

TEST_F(FliteSynthesizerTest, MarkupAndBlankTextsAreHandled) {
    const QString markup = QStringLiteral("<speak>hi</speak> &amp; x");
    m_synthesizer.speak(1, markup, m_voice, 0);
    expectWellFormed(m_sink);
    // Read out as it stands: flite takes a tag with its text as one token.
    EXPECT_EQ(m_sink.spans(Kind::Word, markup), "<speak>hi</speak>|&amp|x");

    RecordingSink blank;
    FliteSynthesizer synthesizer(blank);
    synthesizer.speak(2, QStringLiteral("  \n\t "), m_voice, 0);
    expectWellFormed(blank);
    EXPECT_EQ(blank.count(Kind::Word), 0);
}

} // namespace
