#pragma once

#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <functional>

// Where spoken audio goes: 16-bit mono samples pushed in order. Used on the GUI thread only.
class AudioOutput {
public:
    virtual ~AudioOutput() = default;

    // Does nothing while the output is open at that rate and working; another rate drops what
    // was not played and opens afresh. Opening may finish later: until then write() takes at
    // most what the output keeps for its start (an output may keep nothing), and progress is
    // reported once it can. Throws Exception with advice when it can tell at once that no
    // output can be opened.
    virtual void open(int sampleRate) = 0;
    virtual void close() = 0; // drops what has not been played
    // Nothing is left to play for now. An output may stay open for the next text, as long as it
    // costs nothing meanwhile; the played count starts again from zero.
    virtual void standBy() { close(); }
    virtual bool isOpen() const = 0;
    virtual int sampleRate() const = 0; // of the last open()
    // Drops what has not been played; the played count starts again from zero.
    virtual void discard() = 0;
    // While suspended nothing is heard; resuming continues from the next unplayed sample.
    virtual void setSuspended(bool suspended) = 0;
    // Takes as many samples as fit; returns how many it took.
    virtual qint64 write(const int16_t *samples, qint64 count) = 0;
    // Samples heard since open() or the last discard().
    virtual qint64 playedSamples() = 0;
    // Why an open output stopped working (or never started), in words that tell the user what to
    // do; empty while it works. It stays until close() or open().
    virtual QString failure() const { return {}; }

    // Called on the GUI thread when samples were played, room was freed or the output failed.
    void setProgressHandler(std::function<void()> handler) { m_progress = std::move(handler); }

protected:
    void progressed() {
        if (m_progress)
            m_progress();
    }

private:
    std::function<void()> m_progress;
};
