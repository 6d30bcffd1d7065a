#include "speech/engine/in_process/synthesis_thread.h"

#include "speech/engine/in_process/synthesis_queue.h"

SynthesisThread::SynthesisThread(SynthesisQueue &queue, std::mutex &espeakLock,
                                 int espeakSampleRate)
    : m_queue(queue), m_espeakLock(espeakLock), m_espeak(queue, espeakSampleRate),
      m_pieces(queue, m_espeak, espeakSampleRate), m_thread([this] { run(); }) {}

SynthesisThread::~SynthesisThread() {
    if (m_thread.joinable())
        m_thread.join();
}

void SynthesisThread::run() {
    SynthesisText next;
    while (m_queue.nextText(next)) {
        if (next.pieces) {
            // Held throughout: a voice chosen meanwhile waits for the next text.
            std::unique_lock lock(m_espeakLock);
            m_pieces.speak(next);
        } else if (next.fliteVoice.empty()) {
            std::unique_lock lock(m_espeakLock);
            m_espeak.speak(next.stream, next.text);
        } else {
            m_flite.speak(next.stream, next.text, next.fliteVoice, next.fliteRate);
        }
        m_queue.finished(next.stream);
        next = {};
    }
}
