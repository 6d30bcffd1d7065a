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
