#include "speech/reading_control.h"

#include "platform/controls.h"
#include "speech/sp_voice.h"

#include <QCoreApplication>

#include <algorithm>

namespace {
const QString PauseCaption = QStringLiteral("Pause");
const QString ResumeCaption = QStringLiteral("Resume");
const QString SkipSentences = QStringLiteral("Sentence");
constexpr int SkipEverything = 2147483647;
} // namespace

ReadingControl::ReadingControl(Controls controls, TSpVoice *voice, Window window)
    : m_controls(controls), m_voice(voice), m_window(std::move(window)) {
    setPauseButton(PauseButton::Pause);
}

void ReadingControl::setPauseButton(PauseButton state) {
    m_pauseButton = state;
    m_controls.pauseResume->setText(state == PauseButton::Pause ? PauseCaption : ResumeCaption);
}

bool ReadingControl::engineSpeaking() const {
    return m_voice->Status()->RunningState() == SRSEIsSpeaking;
}

void ReadingControl::speak(int extraFlags) {
    if (!m_window.textEmpty() && m_controls.showText->isChecked())
        m_window.enterReadingLayout();
    const QString text = m_window.text();
    if (!text.isEmpty()) {
        speakText(text, 0, SVSFlagsAsync | extraFlags); // queued behind what is being spoken
    }
    // Lets the engine's first events (StartStream, the first word) through before we return,
    // also when nothing was spoken.
    QCoreApplication::processEvents();
}

// A button that offers Resume always resumes, also when nothing is paused any more (after a Stop
// while paused).
void ReadingControl::pauseResume() {
    if (m_pauseButton == PauseButton::Pause && engineSpeaking()) {
        m_voice->Pause();
        setPauseButton(PauseButton::Resume);
        SpeechPaused = 1;
        return;
    }
    m_voice->Resume();
    setPauseButton(PauseButton::Pause);
    SpeechPaused = 0;
}

// Also the end of every spoken text. Leaves Pause/Resume as it is. Whatever
// the engine does, the window comes back to rest: a failing engine call still leaves the
// reading layout (and, at the end of a text, enables Options), then its error is reported.
void ReadingControl::stop() {
    if (!m_readings.empty()) {
        m_stoppedByUser = true;
        if (m_place && m_window.stoppedAt)
            m_window.stoppedAt(m_place->text, m_place->position);
    }
    halt();
}

void ReadingControl::halt() {
    try {
        skipAll();
    } catch (...) {
        leaveLayoutIfShown();
        throw;
    }
    leaveLayoutIfShown();
}

void ReadingControl::skipAll() {
    if (engineSpeaking())
        m_voice->Skip(SkipSentences, SkipEverything);
    if (SpeechPaused == 1) {
        // A paused engine has to run again before the skipped text can end.
        m_voice->Resume();
        m_voice->Skip(SkipSentences, SkipEverything);
        SpeechPaused = 0;
    }
}

void ReadingControl::leaveLayoutIfShown() {
    if (m_controls.showText->isChecked())
        m_window.leaveReadingLayout();
}

void ReadingControl::startStream() {
    m_controls.options->setEnabled(false);
}

void ReadingControl::endStream(int stream) {
    const auto reading = std::find_if(m_readings.begin(), m_readings.end(),
                                      [&](const Reading &r) { return r.stream == stream; });
    std::optional<Reading> ended;
    // An older text we never handed to the engine (left by an earlier window) gave way too.
    const bool older = reading == m_readings.end() && stream != 0 && stream < m_handOverBefore;
    if (reading != m_readings.end()) {
        ended = *reading;
        m_readings.erase(reading);
    }
    // The reading goes on in the text that took its place, unless Stop came before this end.
    if ((m_handedOver.erase(stream) > 0 || older) && !m_stoppedByUser)
        return;
    if (ended && m_readings.empty()) {
        if (!m_stoppedByUser && m_window.readToEnd)
            m_window.readToEnd(ended->text);
        m_stoppedByUser = false;
    }
    try {
        halt();
    } catch (...) {
        m_controls.options->setEnabled(true);
        throw;
    }
    m_controls.options->setEnabled(true);
}

void ReadingControl::wordHeard(int stream, int position) {
    for (const Reading &reading : m_readings)
        if (reading.stream == stream)
            m_place = Place{reading.text, position};
}

void ReadingControl::readFrom(int offset) {
    const QString text = m_window.text();
    const std::optional<int> word = SentenceSteps::wordAt(text, offset);
    if (!word)
        return; // only blanks from there on
    if (m_readings.empty() && m_controls.showText->isChecked())
        m_window.enterReadingLayout();
    restartAt(text, *word);
    QCoreApplication::processEvents();
}

void ReadingControl::step(ReadingStep step) {
    if (m_readings.empty() || !m_place)
        return;
    const Place place = *m_place;
    if (const std::optional<int> to = SentenceSteps::target(place.text, place.position, step))
        restartAt(place.text, *to);
}

// Stop this text, speak from there: the texts ended meanwhile leave the window as it is.
void ReadingControl::restartAt(const QString &text, int from) {
    resumeIfPaused();
    for (const Reading &reading : m_readings)
        m_handedOver.insert(reading.stream);
    if (engineSpeaking())
        m_voice->Skip(SkipSentences, SkipEverything);
    m_handOverBefore = speakText(text, from, SVSFlagsAsync | SVSFlagsReplaceQueued);
    m_place = Place{text, from};
    m_stoppedByUser = false;
}

// Every text goes in the pieces of its languages, from wherever it is read.
int ReadingControl::speakText(const QString &text, int from, int flags) {
    std::shared_ptr<VoicePieceSource> pieces = m_voicePieces ? m_voicePieces(text) : nullptr;
    const int stream = m_voice->Speak(SpeakRequest{text, from, std::move(pieces), flags});
    m_readings.push_back({stream, text});
    if (m_window.textSpoken)
        m_window.textSpoken(stream, text);
    return stream;
}

void ReadingControl::resumeIfPaused() {
    if (SpeechPaused != 1)
        return;
    m_voice->Resume();
    setPauseButton(PauseButton::Pause);
    SpeechPaused = 0;
}
