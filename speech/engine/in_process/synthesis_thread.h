#pragma once

#include "speech/engine/in_process/espeak_synthesizer.h"
#include "speech/engine/in_process/flite_synthesizer.h"
#include "speech/engine/in_process/piece_synthesis.h"
#include "speech/engine/in_process/synthesis_queue.h"

#include <mutex>
#include <thread>

// The engine's one synthesis thread: takes texts from the queue and hands each to the
// synthesizer of the voice it was spoken with, espeak-ng's or flite's, or, for a text in
// pieces, to both in turn, so that all share the queue's bounded look-ahead and the one player.
class SynthesisThread {
public:
    // espeakLock is held while espeak-ng synthesises; whoever else calls espeak-ng takes it too.
    SynthesisThread(SynthesisQueue &queue, std::mutex &espeakLock, int espeakSampleRate);
    ~SynthesisThread(); // the queue must be shut down first

    EspeakSynthesizer &espeak() { return m_espeak; }

private:
    void run();

    SynthesisQueue &m_queue;
    std::mutex &m_espeakLock;
    EspeakSynthesizer m_espeak;
    FliteSynthesizer m_flite{m_queue};
    PieceSynthesis m_pieces;
    std::thread m_thread; // last: starts when everything else exists
};
