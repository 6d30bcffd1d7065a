#pragma once

// The calls and events Kavix uses of a speech engine. Errors are thrown as Exception with a
// message that tells the user what went wrong and what to do.

#include <QString>
#include <QVariant>

#include <memory>
#include <vector>

constexpr int SVSFlagsAsync = 1; // Speak flag: return at once, queue behind earlier texts
// Speak flag: the texts queued behind the one being heard, none of whose sound has been heard
// yet, are dropped first (each still has its StartStream and EndStream, and nothing between).
constexpr int SVSFlagsReplaceQueued = 0x100;
constexpr int SRSEDone = 1;       // RunningState: nothing is being spoken
constexpr int SRSEIsSpeaking = 2; // RunningState: a text is being spoken

class ISpeechObjectToken {
public:
    virtual ~ISpeechObjectToken() = default;
    // "Name" gives the voice's display name; an unknown attribute gives an empty string.
    virtual QString GetAttribute(const QString &attributeName) const = 0;
    // Stable identifier, the value stored as the user's default voice.
    virtual QString Id() const = 0;
};
using SpeechToken = std::shared_ptr<ISpeechObjectToken>;

class ISpeechObjectTokens {
public:
    virtual ~ISpeechObjectTokens() = default;
    virtual int Count() const = 0;
    virtual SpeechToken Item(int index) const = 0; // throws for an index outside 0..Count-1
};
using SpeechTokens = std::shared_ptr<ISpeechObjectTokens>;

// A stretch of a text and the voice that speaks it; a null voice is the current one.
struct VoicePiece {
    int start = 0; // UTF-16 units
    int length = 0;
    SpeechToken voice;
};
using VoicePieces = std::vector<VoicePiece>;

// The pieces of one text, each in its own voice, told as the engine comes to them, so that the
// first sound of a long text need not wait for all of it to be split. Positions count UTF-16
// units of the whole text. An engine asks from a thread of its own: an implementation touches
// nothing that another thread changes, and may be asked for the same position again.
class VoicePieceSource {
public:
    virtual ~VoicePieceSource() = default;
    // The piece that holds position (0 <= position < the text's length).
    virtual VoicePiece pieceAt(int position) = 0;
    // Pieces known beforehand, covering the text without gaps.
    static std::shared_ptr<VoicePieceSource> fixed(VoicePieces pieces);
};

// What Speak is asked to speak.
struct SpeakRequest {
    SpeakRequest() = default;
    explicit SpeakRequest(QString text, int from = 0,
                          std::shared_ptr<VoicePieceSource> pieces = nullptr,
                          int flags = SVSFlagsAsync)
        : text(std::move(text)), from(from), pieces(std::move(pieces)), flags(flags) {}

    QString text;
    // The UTF-16 offset speaking begins at (0 .. length); events count positions in the whole text.
    int from = 0;
    // The voice of each stretch; none: the current voice speaks all of it.
    std::shared_ptr<VoicePieceSource> pieces;
    int flags = SVSFlagsAsync;
};

class ISpeechVoiceStatus {
public:
    virtual ~ISpeechVoiceStatus() = default;
    virtual int RunningState() const = 0; // SRSEIsSpeaking while a text is being spoken
};

// The status as an engine read it at one moment.
class SpeechVoiceStatus : public ISpeechVoiceStatus {
public:
    explicit SpeechVoiceStatus(bool speaking) : m_state(speaking ? SRSEIsSpeaking : SRSEDone) {}
    int RunningState() const override { return m_state; }

private:
    int m_state;
};

// Events, always delivered on the GUI thread, each when its audio is heard. CharacterPosition
// (0-based) and Length count UTF-16 units of the text passed to Speak. A handler's exception
// never reaches the engine: the engine hands its message to Error.
class ISpeechVoiceEvents {
public:
    virtual ~ISpeechVoiceEvents() = default;
    virtual void StartStream(int streamNumber, const QVariant &streamPosition) = 0;
    virtual void EndStream(int streamNumber, const QVariant &streamPosition) = 0;
    virtual void Word(int streamNumber, const QVariant &streamPosition, int characterPosition,
                      int length) = 0;
    virtual void Sentence(int streamNumber, const QVariant &streamPosition, int characterPosition,
                          int length) = 0;
    // Something went wrong that no call could report (the sound output was lost, synthesis
    // failed, a handler threw); the message tells the user what to do. Unless overridden, and
    // while no sink is advised, it is logged as a warning in the "kavix.engine" category.
    virtual void Error(const QString &message);
};

class ISpeechVoice {
public:
    virtual ~ISpeechVoice() = default;
    virtual SpeechTokens GetVoices(const QString &requiredAttributes,
                                   const QString &optionalAttributes) = 0;
    virtual SpeechToken Voice() = 0;
    virtual void SetVoice(const SpeechToken &token) = 0;
    virtual int Rate() = 0;
    virtual void SetRate(int rate) = 0; // -10 .. 10
    virtual int Volume() = 0;
    virtual void SetVolume(int volume) = 0; // 0 .. 100
    // Speaks text as plain text (markup is read out, never interpreted); returns the stream number.
    int Speak(const QString &text, int flags) {
        return Speak(SpeakRequest{text, 0, nullptr, flags});
    }
    // The same, from an offset and in pieces: one stream, its events in the whole text's
    // positions. An engine that cannot change voices inside a text speaks all of it in the current
    // voice; one that cannot start at an offset throws.
    virtual int Speak(const SpeakRequest &request) = 0;
    virtual void Pause() = 0;
    virtual void Resume() = 0;
    // Skip("Sentence", n) drops the rest of the text being spoken; queued texts stay queued.
    virtual int Skip(const QString &type, int numItems) = 0;
    virtual std::shared_ptr<ISpeechVoiceStatus> Status() = 0;
    // The one event sink; nullptr detaches it.
    virtual void Advise(ISpeechVoiceEvents *sink) = 0;
};
using SpeechVoice = std::shared_ptr<ISpeechVoice>;
