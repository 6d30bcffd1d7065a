#pragma once

#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <vector>

// One step of a spoken text, in the order it is heard: what the synthesis thread hands to the
// GUI thread.
struct SpeechItem {
    enum class Kind {
        StartStream,
        Audio,
        Word,
        Sentence,    // length stays -1 until its SentenceEnd arrives
        SentenceEnd, // gives the length of the stream's last open Sentence
        EndStream,
        Error, // something went wrong on the way; message says what
    };

    Kind kind = Kind::Audio;
    int stream = 0;
    qint64 streamSample = 0; // where in the stream's audio it belongs
    int position = 0;        // UTF-16 span in the spoken text
    int length = 0;
    int sampleRate = 0;           // StartStream only: the rate of the text's audio
    std::vector<int16_t> samples; // Audio only
    QString message;              // Error only

    qint64 sampleCount() const { return qint64(samples.size()); }
};

// Where synthesised items go. The synthesis side of SynthesisQueue is one; failed()
// reports an error that ended a text early (its EndStream still follows).
class SpeechItemSink {
public:
    virtual ~SpeechItemSink() = default;
    virtual void push(std::vector<SpeechItem> &items) = 0; // empties items
    // Blocks while synthesis is too far ahead; false when the stream was stopped.
    virtual bool waitForRoom(int stream, qint64 openSentenceSamples) = 0;
    virtual bool stopped(int stream) const = 0;
    virtual void failed(int stream, const QString &message) = 0;
};
