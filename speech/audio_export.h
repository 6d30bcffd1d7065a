#pragma once

#include "speech/engine/speech_api.h"

#include <QObject>
#include <QString>

#include <memory>

class AudioFileWriter;
class PendingFile;
class WebVttWriter;

// What to save: the text, read in a voice at a rate and volume, into an audio file whose
// extension names the format, with its timings beside it on request.
struct AudioExportRequest {
    QString text;
    QString target;        // the audio file
    QString timings;       // the WebVTT file; empty for none
    bool wordCues = false; // a cue for every word too
    QString voiceId;       // empty: the user's default voice (else espeak-ng's own)
    int rate = 0;          // -10..10
    int volume = 100;      // 0..100
};

// Saves a text as audio through the in-process engine, rendering as fast as it synthesises
// into files that take their targets' places only when complete. Cancel, a failure or a kill
// leave no target behind (the kill's files go at the next start, see RemoveAbandonedSaves).
// Runs on the thread that creates it, which needs an event loop; the process may have no other
// in-process engine meanwhile, so a window saves through `kavix --save-audio` in a process of
// its own.
class AudioExport : public QObject, private ISpeechVoiceEvents {
    Q_OBJECT
public:
    enum class Outcome { Saved, Failed, Cancelled };

    explicit AudioExport(AudioExportRequest request, QObject *parent = nullptr);
    ~AudioExport() override; // a save still running ends as cancelled, its files removed

    // The voices that can be saved (connects the engine). Throws Exception when espeak-ng
    // cannot be loaded.
    SpeechTokens voices();
    // Checks the request and begins; finished() follows from the event loop. Throws Exception
    // with the reason before anything is written: no text, an unknown extension, a voice that
    // cannot be saved or is not installed, a folder that cannot be written.
    void start();
    void cancel(); // finished(Cancelled) follows, once the files are gone

    qint64 done() const { return m_done; } // UTF-16 units of the text spoken so far
    qint64 total() const { return m_request.text.size(); }
    // How long the text took to speak, by the engine's events (its EndStream); 0 until saved.
    qint64 spokenMs() const { return m_spokenMs; }

signals:
    void progressed(qint64 done, qint64 total);
    // message says what failed; empty for Saved and Cancelled.
    void finished(AudioExport::Outcome outcome, const QString &message);

private:
    void StartStream(int, const QVariant &) override {}
    void EndStream(int streamNumber, const QVariant &streamPosition) override;
    void Word(int streamNumber, const QVariant &streamPosition, int characterPosition,
              int length) override;
    void Sentence(int streamNumber, const QVariant &streamPosition, int characterPosition,
                  int length) override;
    void Error(const QString &message) override;

    qint64 millisecondsAt(const QVariant &streamPosition) const;
    void advance(int characterPosition, int length);
    void complete();
    void end(Outcome outcome, const QString &message);
    SpeechToken chosenVoice();

    AudioExportRequest m_request;
    SpeechVoice m_engine;                // the in-process engine
    AudioFileWriter *m_output = nullptr; // the engine's
    std::unique_ptr<PendingFile> m_audio, m_timings;
    std::unique_ptr<WebVttWriter> m_cues;
    int m_stream = 0;
    int m_synthesisRate = 0;
    qint64 m_done = 0;
    qint64 m_spokenMs = 0;
    bool m_running = false;
};

// Whether a voice can be saved to a file: the in-process engine's can, the speech service's
// (which plays its own audio) cannot.
bool CanSaveVoice(const QString &voiceId);
// For a voice that cannot be saved, the nearest listed one that can: the same language, else
// the same language in another region, else none.
SpeechToken NearestSavableVoice(const ISpeechObjectToken &voice, const ISpeechObjectTokens &voices);
// What the user is told about such a voice, with the nearest one when there is one.
QString CannotSaveVoiceMessage(const ISpeechObjectToken &voice, const SpeechToken &nearest);
