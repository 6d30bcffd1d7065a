#pragma once

#include "speech/engine/espeak_synthesizer.h"
#include "speech/engine/flite_synthesizer.h"

#include <mutex>
#include <thread>

class SynthesisQueue;

// The engine's one synthesis thread: takes texts from the queue and hands each to the
// synthesizer of the voice it was spoken with, espeak-ng's or flite's, so that both share the
// queue's bounded look-ahead and the one player.
class SynthesisThread {
public:
    // espeakLock is held while espeak-ng synthesises; whoever else calls espeak-ng takes it too.
    SynthesisThread(SynthesisQueue &queue, std::mutex &espeakLock, int espeakSampleRate);
    ~SynthesisThread(); // the queue must be shut down first

    EspeakSynthesizer &espeak() { return m_espeak; }

private:
    class QueueSink : public SpeechItemSink {
    public:
        explicit QueueSink(SynthesisQueue &queue) : m_queue(queue) {}
        void push(std::vector<SpeechItem> &items) override;
        bool waitForRoom(int stream, qint64 openSentenceSamples) override;
        bool stopped(int stream) const override;
        void failed(int stream, const QString &message) override;

    private:
        SynthesisQueue &m_queue;
    };

    void run();

    SynthesisQueue &m_queue;
    std::mutex &m_espeakLock;
    EspeakSynthesizer m_espeak;
    QueueSink m_fliteSink{m_queue};
    FliteSynthesizer m_flite{m_fliteSink};
    std::thread m_thread; // last: starts when everything else exists
};
