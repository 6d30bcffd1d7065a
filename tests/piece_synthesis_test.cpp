// A text in pieces of different voices heard as one stream.
#include "speech/engine/in_process/piece_synthesis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

using Kind = SpeechItem::Kind;

class Collected : public SpeechItemSink {
public:
    void push(std::vector<SpeechItem> &items) override {
        for (SpeechItem &item : items)
            this->items.push_back(std::move(item));
        items.clear();
    }
    bool waitForRoom(int, qint64) override { return true; }
    bool stopped(int) const override { return false; }
    void failed(int, const QString &message) override { errors << message; }

    std::vector<SpeechItem> items;
    QStringList errors;
};

SpeechItem event(Kind kind, qint64 at, int position = 0, int length = 0) {
    SpeechItem item;
    item.kind = kind;
    item.stream = 3;
    item.streamSample = at;
    item.position = position;
    item.length = length;
    return item;
}

SpeechItem start(int rate) {
    SpeechItem item = event(Kind::StartStream, 0);
    item.sampleRate = rate;
    return item;
}

// A tone of 440 Hz at rate.
SpeechItem tone(int rate, qint64 from, qint64 count) {
    SpeechItem item = event(Kind::Audio, from);
    for (qint64 i = from; i < from + count; ++i)
        item.samples.push_back(int16_t(10000 * std::sin(2 * M_PI * 440 * double(i) / rate)));
    return item;
}

// One piece at the stream's rate, then one at 16 kHz: the second's sound is resampled, and each
// of its events sits where its place in the sound comes out of the converter, not where its
// samples went in.
TEST(PieceStream, APieceAtAnotherRateIsResampledEachEventAtItsPlaceInTheSound) {
    Collected out;
    PieceStream stream(out, 22050);
    stream.begin(3);
    stream.beginPiece(22050, 0);
    std::vector<SpeechItem> first{start(22050),
                                  event(Kind::Sentence, 0, 0, -1),
                                  tone(22050, 0, 500),
                                  event(Kind::Word, 500, 0, 5),
                                  tone(22050, 500, 1500),
                                  event(Kind::SentenceEnd, 2000, 0, 9),
                                  event(Kind::EndStream, 2000)};
    stream.push(first);
    stream.endPiece();
    stream.beginPiece(16000, 100);
    std::vector<SpeechItem> second{start(16000), event(Kind::Sentence, 0, 2, -1),
                                   event(Kind::Word, 0, 2, 4)};
    for (qint64 at = 0; at < 16000; at += 1000) {
        second.push_back(tone(16000, at, 1000));
        if (at + 1000 == 8000)
            second.push_back(event(Kind::Word, 8000, 8, 3));
    }
    second.push_back(event(Kind::SentenceEnd, 16000, 2, 9));
    second.push_back(event(Kind::EndStream, 16000));
    stream.push(second);
    // The player holds what follows an open sentence until its end is known: it must not wait
    // for the converter's last samples, which come only once the piece is over.
    const auto sentence = std::find_if(out.items.begin(), out.items.end(), [](const SpeechItem &i) {
        return i.kind == Kind::Sentence && i.position == 102;
    });
    ASSERT_NE(sentence, out.items.end());
    const auto end = std::find_if(sentence, out.items.end(),
                                  [](const SpeechItem &i) { return i.kind == Kind::SentenceEnd; });
    EXPECT_TRUE(sentence->length == 9 || (end != out.items.end() && end->length == 9));
    stream.endPiece();
    stream.end();

    ASSERT_FALSE(out.items.empty());
    EXPECT_EQ(out.items.front().kind, Kind::StartStream);
    EXPECT_EQ(out.items.front().sampleRate, 22050);
    EXPECT_EQ(out.items.back().kind, Kind::EndStream);
    qint64 audio = 0;
    int16_t loudest = 0;
    std::vector<std::pair<int, qint64>> words; // position, audio before it
    int frames = 0;
    for (const SpeechItem &item : out.items) {
        frames += item.kind == Kind::StartStream || item.kind == Kind::EndStream;
        if (item.kind == Kind::Audio) {
            EXPECT_EQ(item.streamSample, audio) << "the sound runs on without a gap";
            audio += item.sampleCount();
            if (audio > 2000)
                for (const int16_t sample : item.samples)
                    loudest = std::max<int16_t>(loudest, int16_t(std::abs(sample)));
        }
        if (item.kind == Kind::Word) {
            EXPECT_EQ(item.streamSample, audio);
            words.emplace_back(item.position, audio);
        }
    }
    EXPECT_EQ(words,
              (std::vector<std::pair<int, qint64>>{{0, 500}, {102, 2000}, {108, 2000 + 11025}}));
    EXPECT_EQ(frames, 2) << "one StartStream and one EndStream";
    EXPECT_NEAR(double(audio), 2000 + 22050, 2);
    EXPECT_EQ(out.items.back().streamSample, audio);
    EXPECT_NEAR(loudest, 10000, 500) << "the tone keeps its level";
    EXPECT_TRUE(out.errors.isEmpty());
}

} // namespace
