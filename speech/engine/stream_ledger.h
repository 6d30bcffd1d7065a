#pragma once

#include "speech/engine/speech_api.h"

#include <QString>
#include <QVariant>

#include <deque>
#include <exception>
#include <memory>
#include <vector>

// The streams of one engine and the rules every engine keeps for them, written once:
// - Speak numbers the streams 1, 2, 3 … and queues them in that order;
// - a stream counts as being spoken (Status) from Speak until its EndStream handler returns;
// - every stream has one StartStream, then its words and sentences, then one EndStream;
//   nothing of a stream that Skip has ended is reported but its end;
// - Skip ends the first stream whose EndStream has not come yet, with one exception: inside
//   the EndStream of a text that came to its end by itself, the text behind it is left to
//   play. Inside the EndStream of a stopped text the Skip so reaches the text queued behind
//   it, and the Stop that every EndStream runs carries one user's Stop through the whole
//   queue, however deeply those EndStreams nest (a handler may run an event loop);
// - a handler's exception never goes back into the engine: its message goes to Error.
// The engine keeps what is its own (synthesis, playback, a service's protocol) beside it, and
// calls the event functions on the thread that created it. The ledger may be destroyed by a
// handler it calls.
class StreamLedger {
public:
    StreamLedger();
    ~StreamLedger();
    StreamLedger(const StreamLedger &) = delete;
    StreamLedger &operator=(const StreamLedger &) = delete;

    void setSink(ISpeechVoiceEvents *sink) { m_sink = sink; }
    ISpeechVoiceEvents *sink() const { return m_sink; }

    // Throws for flags an engine does not take (it speaks asynchronously only).
    static void checkSpeakFlags(int flags);
    // Throws for a UTF-16 offset outside the text or inside a surrogate pair.
    static void checkFrom(const QString &text, int from);
    // The part of text from the offset from on; throws as checkFrom.
    static QString spokenPart(const QString &text, int from);
    // A new stream, queued behind the others; returns its number. Its words and sentences are
    // reported base units further on, so that a text spoken from an offset of a longer one
    // is reported in that longer text's positions.
    int open(int base = 0);
    bool speaking() const { return !m_streams.empty(); }
    std::shared_ptr<ISpeechVoiceStatus> status() const;
    std::vector<int> streams() const; // those open, in the order spoken
    bool isOpen(int stream) const;
    bool started(int stream) const; // its StartStream has been delivered
    bool stopped(int stream) const; // Skip has ended it
    bool ending(int stream) const;  // its EndStream is being delivered
    // Skip's target, marked stopped: the stream to end now, or 0 when this Skip ends nothing.
    // Throws for a type other than "Sentence"; any positive count drops the rest of the text.
    int skipTarget(const QString &type, int numItems);
    // The streams queued behind the one being heard of which nothing has been heard yet.
    std::vector<int> unheard() const;

    void startStream(int stream, const QVariant &position); // once per stream
    void word(int stream, const QVariant &position, int characterPosition, int length);
    void sentence(int stream, const QVariant &position, int characterPosition, int length);
    // Delivers the StartStream first when none came, then the one EndStream; the stream is
    // closed once its handler has returned.
    void endStream(int stream, const QVariant &position = QVariant(qint64(0)));

    // To the sink's Error, or logged while none is advised.
    void error(const QString &message);
    // Runs f; what it throws goes to error(). Returns true when f ran to its end.
    template <class F> bool reporting(F &&f) {
        try {
            f();
            return true;
        } catch (...) {
            error(messageOf(std::current_exception()));
            return false;
        }
    }
    static QString messageOf(std::exception_ptr error);

private:
    struct Entry {
        int stream = 0;
        int base = 0;
        bool started = false;
        bool stopped = false;
    };
    struct Delivery {
        int stream;
        bool endStream;
        bool stopped; // an EndStream that Skip brought about
    };
    enum class Kind { Start, End, Word, Sentence };

    Entry *find(int stream);
    const Entry *find(int stream) const;
    // Hands one event to the sink; false when a handler destroyed the ledger meanwhile.
    bool deliver(Kind kind, int stream, const QVariant &position, int a = 0, int b = 0);

    ISpeechVoiceEvents *m_sink = nullptr;
    std::deque<Entry> m_streams;
    // The events being handed to the sink, innermost last.
    std::vector<Delivery> m_delivering;
    int m_last = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
