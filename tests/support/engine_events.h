#pragma once

#include "speech/engine/speech_api.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class NullAudioOutput;

// One event as the engine delivered it.
struct Heard {
    QString kind; // "StartStream", "EndStream", "Word", "Sentence"
    int stream;
    int position;
    int length;
};

// An event sink that keeps everything it is given, in order; onEvent runs inside each handler,
// as the reading control's handlers do.
class Recorder : public ISpeechVoiceEvents {
public:
    static constexpr int AnyStream = -1;

    std::vector<Heard> events;
    QStringList errors;
    std::function<void(const Heard &)> onEvent;

    void StartStream(int stream, const QVariant &) override;
    void EndStream(int stream, const QVariant &) override;
    void Word(int stream, const QVariant &, int position, int length) override;
    void Sentence(int stream, const QVariant &, int position, int length) override;
    void Error(const QString &message) override { errors << message; }

    bool has(const QString &kind, int stream) const;
    int count(const QString &kind, int stream = AnyStream) const;
    // The text each event of kind spans.
    QStringList spans(const QString &kind, const QString &text, int stream = AnyStream) const;
    // The kinds in order, each run of one kind counted once.
    QStringList kinds(int stream = AnyStream) const;
    // "StartStream 1,Word 1,EndStream 1,StartStream 2,…": the order of the streams' events,
    // sentences left out, each run of one kind in one stream counted once.
    QString order() const;

private:
    void add(const Heard &e);
};

// Runs the event loop until done holds or timeoutMs pass; returns done's last value. Before
// every look, output (when there is one: an engine may play its own sound) plays
// samplesPerLook samples, so the test decides how fast the audio is heard.
bool PlayUntil(NullAudioOutput *output, qint64 samplesPerLook, const std::function<bool()> &done,
               int timeoutMs = 60000);

// The voices the in-process engine's synthesis thread speaks a text's pieces in, as it logs
// them: "from 0 in voice gmw/en", "from 80 in voice flite:slt", … While one exists, the engine's
// debug messages are on.
class VoiceLog {
public:
    VoiceLog();
    ~VoiceLog();
    VoiceLog(const VoiceLog &) = delete;
    VoiceLog &operator=(const VoiceLog &) = delete;
    // Those of one stream, or of all.
    QStringList lines(int stream = Recorder::AnyStream) const;
};
