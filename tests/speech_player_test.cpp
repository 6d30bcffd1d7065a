// The player fed from a hand-filled queue, with outputs that misbehave and a clock the test
// drives: every text ends, whatever the output does.

#include "speech/engine/in_process/speech_player.h"

#include "speech/engine/in_process/synthesis_queue.h"
#include "speech/engine/null_audio_output.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <optional>

namespace {

using Kind = SpeechItem::Kind;
using std::chrono::milliseconds;

constexpr int Rate = 22050;

// The clock and timer of the watch, in the test's hands.
struct ManualWatch {
    PlaybackWatch::Clock::time_point now{};
    std::optional<milliseconds> pending; // the look the player asked for
    int cancels = 0;

    PlaybackWatch watch() {
        PlaybackWatch w;
        w.look = milliseconds(250);
        w.bound = milliseconds(2000);
        w.now = [this] { return now; };
        w.schedule = [this](std::optional<milliseconds> delay) {
            pending = delay;
            cancels += delay ? 0 : 1;
        };
        return w;
    }
};

// Takes what fits into its buffer; what it plays frees room only once the server asks for more
// (serverAsks()), and that request is never reported: the behaviour of the Qt Multimedia sink that
// left short texts without their end.
class ForgetfulOutput : public NullAudioOutput {
public:
    explicit ForgetfulOutput(qint64 capacity) : NullAudioOutput(1 << 30), m_capacity(capacity) {}
    qint64 write(const int16_t *samples, qint64 count) override {
        const qint64 taken = NullAudioOutput::write(samples, std::min(count, m_room));
        m_room -= taken;
        return taken;
    }
    void serverAsks() { m_room = m_capacity - bufferedSamples(); }

private:
    qint64 m_capacity;
    qint64 m_room = m_capacity;
};

// Lost its server while open: says so through failure().
class FailingOutput : public NullAudioOutput {
public:
    void open(int sampleRate) override {
        m_failure.clear();
        NullAudioOutput::open(sampleRate);
    }
    QString failure() const override { return isOpen() ? m_failure : QString(); }
    void fail(const QString &message) {
        m_failure = message;
        advance(0); // reports progress, as an output does when it fails
    }

private:
    QString m_failure;
};

class SpeechPlayerTest : public testing::Test {
protected:
    void start(AudioOutput &output) {
        m_player = std::make_unique<SpeechPlayer>(
            m_queue, output,
            [this](const SpeechItem &event) {
                m_heard << QStringLiteral("%1:%2").arg(name(event.kind)).arg(event.stream);
            },
            [this](const QString &message) { m_errors << message; }, m_clock.watch());
        output.setProgressHandler([this] { m_player->play(); });
        output.open(Rate);
    }
    // One text: StartStream, a Word, audio of the given length, EndStream.
    void queueText(int stream, qint64 samples) {
        std::vector<SpeechItem> items(4);
        items[0].kind = Kind::StartStream;
        items[1].kind = Kind::Word;
        items[1].length = 3;
        items[2].kind = Kind::Audio;
        items[2].samples.assign(size_t(samples), 100);
        items[3].kind = Kind::EndStream;
        items[3].streamSample = samples;
        for (SpeechItem &item : items)
            item.stream = stream;
        m_queue.push(items);
    }
    bool ended(int stream) const {
        return m_heard.contains(QStringLiteral("EndStream:%1").arg(stream));
    }
    // The timer runs out: time passes, then the player looks.
    bool lookAgain() {
        if (!m_clock.pending)
            return false;
        m_clock.now += *m_clock.pending;
        m_clock.pending.reset();
        m_player->play();
        return true;
    }
    static QString name(Kind kind) {
        switch (kind) {
        case Kind::StartStream:
            return QStringLiteral("StartStream");
        case Kind::EndStream:
            return QStringLiteral("EndStream");
        case Kind::Word:
            return QStringLiteral("Word");
        default:
            return QStringLiteral("Other");
        }
    }

    SynthesisQueue m_queue{{Rate * 3, Rate * 60}};
    ManualWatch m_clock;
    std::unique_ptr<SpeechPlayer> m_player;
    QStringList m_heard;
    QStringList m_errors;
};

TEST_F(SpeechPlayerTest, ShortTextEndsThoughTheOutputNeverSaysItHasRoomAgain) {
    ForgetfulOutput output(Rate / 10);
    start(output);
    queueText(1, Rate / 4); // more than the output holds at once
    m_player->receive();
    output.playAll(); // everything it took is heard; the rest waits for room
    output.serverAsks();
    EXPECT_FALSE(ended(1));
    ASSERT_TRUE(m_clock.pending) << "nobody looks at the output again";
    for (int look = 0; look < 20 && !ended(1); ++look) {
        ASSERT_TRUE(lookAgain());
        output.playAll();
        output.serverAsks();
    }
    EXPECT_TRUE(ended(1));
    EXPECT_EQ(m_heard, QStringList({"StartStream:1", "Word:1", "EndStream:1"}));
    EXPECT_TRUE(m_errors.isEmpty()) << m_errors.join('|').toStdString();
    EXPECT_EQ(m_clock.pending, std::nullopt); // nothing owed, nothing watched
}

TEST_F(SpeechPlayerTest, StalledOutputIsGivenUpAfterTheBoundAndEveryTextEnds) {
    NullAudioOutput output(Rate * 10); // takes everything, plays nothing
    start(output);
    queueText(1, Rate);
    queueText(2, Rate);
    m_player->receive();
    output.advance(Rate / 2); // some is heard, then it stalls
    const auto stalledAt = m_clock.now;
    while (m_clock.now - stalledAt + *m_clock.pending < milliseconds(2000)) {
        ASSERT_TRUE(lookAgain());
        ASSERT_FALSE(ended(1));
    }
    ASSERT_TRUE(lookAgain());
    EXPECT_TRUE(ended(1));
    EXPECT_TRUE(ended(2));
    EXPECT_EQ(m_errors, QStringList({SpeechPlayer::StalledMessage}));
    EXPECT_FALSE(output.isOpen());
    EXPECT_EQ(m_clock.pending, std::nullopt);
}

TEST_F(SpeechPlayerTest, PausedOrHeardToTheEndNothingIsWatched) {
    NullAudioOutput output(Rate * 10);
    start(output);
    queueText(1, Rate);
    m_player->receive();
    ASSERT_TRUE(m_clock.pending);
    m_player->pause();
    EXPECT_EQ(m_clock.pending, std::nullopt);
    m_clock.now += milliseconds(60000); // a long pause is no stall
    m_player->resume();
    m_player->play();
    ASSERT_TRUE(m_clock.pending);
    ASSERT_TRUE(lookAgain());
    EXPECT_TRUE(m_errors.isEmpty());
    output.playAll();
    EXPECT_TRUE(ended(1));
    EXPECT_EQ(m_clock.pending, std::nullopt);
    EXPECT_TRUE(m_player->restWhenIdle());
}

TEST_F(SpeechPlayerTest, LostOutputIsReportedOnceAndTheQueuedTextsEnd) {
    FailingOutput output;
    start(output);
    for (int stream = 1; stream <= 3; ++stream)
        queueText(stream, Rate);
    m_player->receive();
    output.advance(Rate / 4);
    output.fail(QStringLiteral("The sound server went away"));
    for (int stream = 1; stream <= 3; ++stream)
        EXPECT_TRUE(ended(stream)) << stream;
    EXPECT_EQ(m_errors, QStringList({"The sound server went away"}));
    EXPECT_FALSE(output.isOpen());
    EXPECT_EQ(m_heard.filter("Word").size(), 1); // only the first text's word was heard

    // The next text opens the output again and plays.
    output.open(Rate);
    queueText(4, Rate / 10);
    m_player->receive();
    output.playAll();
    EXPECT_TRUE(ended(4));
    EXPECT_EQ(m_errors.size(), 1);
}

// The output's failure may come before the synthesis thread has handed over the text's first
// items (no sound server at all): it is still that text's error.
TEST_F(SpeechPlayerTest, AnOutputFailingBeforeTheTextArrivesIsReportedWithIt) {
    FailingOutput output;
    start(output);
    output.fail(QStringLiteral("No sound server"));
    EXPECT_TRUE(m_errors.isEmpty()) << "nothing was being read";
    queueText(1, Rate);
    m_player->receive();
    EXPECT_TRUE(ended(1));
    EXPECT_EQ(m_errors, QStringList({"No sound server"}));
    EXPECT_FALSE(output.isOpen());
}

} // namespace
