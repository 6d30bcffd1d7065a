// The ledger's own logic, driven by hand: what the engine tests cannot reach with real audio
// (deep nesting, a handler that ends the ledger's engine, events that come twice).
#include "platform/exception.h"
#include "speech/engine/stream_ledger.h"
#include "tests/support/engine_events.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

const QString Sentence = QStringLiteral("Sentence");

TEST(StreamLedgerTest, EveryStreamStartsAndEndsOnceAndNothingOfAStoppedOneIsReported) {
    StreamLedger ledger;
    Recorder heard;
    ledger.setSink(&heard);
    const int one = ledger.open();
    const int two = ledger.open();
    ledger.word(one, {}, 0, 3); // before its StartStream: dropped
    ledger.startStream(one, {});
    ledger.startStream(one, {});
    ledger.word(one, {}, 0, 3);
    EXPECT_EQ(ledger.skipTarget(Sentence, INT_MAX), one);
    EXPECT_EQ(ledger.skipTarget(Sentence, INT_MAX), 0); // already stopped
    ledger.word(one, {}, 4, 3);
    ledger.endStream(one);
    ledger.endStream(one);
    ledger.endStream(two); // never started: its StartStream comes first
    EXPECT_EQ(heard.order(), QStringLiteral("StartStream 1,Word 1,EndStream 1,"
                                            "StartStream 2,EndStream 2"));
    EXPECT_EQ(heard.count("Word"), 1);
    EXPECT_FALSE(ledger.speaking());
    EXPECT_THROW(ledger.skipTarget(QStringLiteral("Word"), 1), Exception);
    EXPECT_THROW(StreamLedger::checkSpeakFlags(0), Exception);
}

// The Stop every EndStream runs, with each EndStream delivered inside the one before (an engine
// that ends the next stream at once, from its Skip).
TEST(StreamLedgerTest, OneStopCarriesThroughNestedEndStreams) {
    StreamLedger ledger;
    Recorder heard;
    ledger.setSink(&heard);
    std::vector<int> streams;
    for (int i = 0; i < 5; ++i)
        streams.push_back(ledger.open());
    ledger.startStream(streams[0], {});
    int spokenInside = 0;
    heard.onEvent = [&](const Heard &e) {
        if (e.kind != "EndStream" || !ledger.speaking())
            return;
        if (e.stream == streams[2]) // the user speaks a new text from inside the chain
            spokenInside = ledger.open();
        if (const int target = ledger.skipTarget(Sentence, INT_MAX))
            ledger.endStream(target);
    };
    ledger.endStream(ledger.skipTarget(Sentence, INT_MAX));
    for (const int stream : streams)
        EXPECT_TRUE(heard.has("EndStream", stream)) << stream;
    // Spoken while the chain ran, it is queued behind it and ended by it, as when the chain's
    // EndStreams come one by one from the event loop.
    EXPECT_TRUE(heard.has("EndStream", spokenInside));
    EXPECT_FALSE(ledger.speaking());
}

TEST(StreamLedgerTest, AHandlerMayEndTheLedgerAndAFailingOneIsReported) {
    auto ledger = std::make_unique<StreamLedger>();
    Recorder heard;
    ledger->setSink(&heard);
    const int one = ledger->open();
    ledger->open();
    heard.onEvent = [&](const Heard &e) {
        if (e.kind == "Word")
            throw Exception(QStringLiteral("a handler failed"));
        if (e.kind == "EndStream")
            ledger.reset(); // what dropping the last reference to an engine does
    };
    ledger->startStream(one, {});
    ledger->word(one, {}, 0, 1);
    EXPECT_EQ(heard.errors, QStringList{QStringLiteral("a handler failed")});
    ledger->endStream(one);
    EXPECT_FALSE(ledger);
    EXPECT_EQ(heard.order(), QStringLiteral("StartStream 1,Word 1,EndStream 1"));
}

} // namespace
