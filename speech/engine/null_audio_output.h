#pragma once

#include "speech/engine/audio_output.h"

#include <QString>

#include <optional>
#include <vector>

// An output that plays nothing: its clock moves only when advance() is called, so tests decide
// when audio counts as heard. It buffers a fixed amount, like a sound card would.
class NullAudioOutput : public AudioOutput {
public:
    explicit NullAudioOutput(qint64 bufferSamples = 11025) : m_bufferSamples(bufferSamples) {}

    void open(int sampleRate) override; // does nothing while open at that rate
    void close() override;
    bool isOpen() const override { return m_open; }
    int sampleRate() const override { return m_sampleRate; }
    void discard() override;
    void setSuspended(bool suspended) override { m_suspended = suspended; }
    qint64 write(const int16_t *samples, qint64 count) override;
    qint64 playedSamples() override { return m_played; }

    // Plays up to count buffered samples (none while suspended), then reports progress.
    void advance(qint64 count);
    void playAll() { advance(m_written - m_played); }

    bool isSuspended() const { return m_suspended; }
    // Every rate opened, in order.
    const std::vector<int> &ratesOpened() const { return m_ratesOpened; }
    qint64 bufferedSamples() const { return m_written - m_played; }
    int openCount() const { return m_openCount; }
    // Makes open() throw Exception(message); nullopt opens normally again.
    void setOpenFailure(std::optional<QString> message) { m_openFailure = std::move(message); }
    // Sees every sample the output takes.
    std::function<void(const int16_t *samples, qint64 count)> onWrite;

private:
    qint64 m_bufferSamples;
    qint64 m_written = 0;
    qint64 m_played = 0;
    int m_sampleRate = 0;
    int m_openCount = 0;
    std::vector<int> m_ratesOpened;
    bool m_open = false;
    bool m_suspended = false;
    std::optional<QString> m_openFailure;
};
