#include "speech/engine/synthesis_thread.h"

#include "speech/engine/synthesis_queue.h"

SynthesisThread::SynthesisThread(SynthesisQueue &queue, std::mutex &espeakLock,
                                 int espeakSampleRate)
    : m_queue(queue), m_espeakLock(espeakLock), m_espeak(queue, espeakSampleRate),
      m_thread([this] { run(); }) {}

SynthesisThread::~SynthesisThread() {
    if (m_thread.joinable())
        m_thread.join();
}

void SynthesisThread::run() {
    SynthesisText next;
    while (m_queue.nextText(next)) {
        if (next.fliteVoice.empty()) {
            std::unique_lock lock(m_espeakLock);
            m_espeak.speak(next.stream, next.text);
        } else {
            m_flite.speak(next.stream, next.text, next.fliteVoice, next.fliteRate);
        }
        m_queue.finished(next.stream);
        next = {};
    }
}

void SynthesisThread::QueueSink::push(std::vector<SpeechItem> &items) {
    m_queue.push(items);
}

bool SynthesisThread::QueueSink::waitForRoom(int stream, qint64 openSentenceSamples) {
    return m_queue.waitForRoom(stream, openSentenceSamples);
}

bool SynthesisThread::QueueSink::stopped(int stream) const {
    return m_queue.stopped(stream);
}

void SynthesisThread::QueueSink::failed(int stream, const QString &message) {
    std::vector<SpeechItem> error(1);
    error[0].kind = SpeechItem::Kind::Error;
    error[0].stream = stream;
    error[0].message = message;
    m_queue.push(error);
}
