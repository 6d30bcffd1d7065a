#include "speech/reading_control.h"

#include "platform/controls.h"
#include "speech/sp_voice.h"

#include <QCoreApplication>

namespace {
const QString PauseCaption = QStringLiteral("Pause");
const QString ResumeCaption = QStringLiteral("Resume");
const QString SkipSentences = QStringLiteral("Sentence");
constexpr int SkipEverything = 2147483647;
} // namespace

ReadingControl::ReadingControl(Controls controls, TSpVoice *voice, Window window)
    : m_controls(controls), m_voice(voice), m_window(std::move(window)) {}

bool ReadingControl::engineSpeaking() const {
    return m_voice->Status()->RunningState() == SRSEIsSpeaking;
}

void ReadingControl::speak(int extraFlags) {
    if (!m_window.textEmpty() && m_controls.showText->isChecked())
        m_window.enterReadingLayout();
    const QString text = m_window.text();
    // Queued behind what is being spoken.
    if (!text.isEmpty()) {
        const VoicePieces pieces = m_voicePieces ? m_voicePieces(text) : VoicePieces();
        if (pieces.empty())
            m_voice->Speak(text, SVSFlagsAsync | extraFlags);
        else
            m_voice->SpeakInVoices(text, pieces, SVSFlagsAsync | extraFlags);
    }
    // Lets the engine's first events (StartStream, the first word) through before we return,
    // also when nothing was spoken.
    QCoreApplication::processEvents();
}

// The caption is the state, so a caption other than "Pause" always resumes.
void ReadingControl::pauseResume() {
    if (m_controls.pauseResume->text() == PauseCaption && engineSpeaking()) {
        m_voice->Pause();
        m_controls.pauseResume->setText(ResumeCaption);
        SpeechPaused = 1;
        return;
    }
    m_voice->Resume();
    m_controls.pauseResume->setText(PauseCaption);
    SpeechPaused = 0;
}

// Also the end of every spoken text. Leaves the caption of Pause/Resume as it is. Whatever
// the engine does, the window comes back to rest: a failing engine call still leaves the
// reading layout (and, at the end of a text, enables Options), then its error is reported.
void ReadingControl::stop() {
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

void ReadingControl::endStream() {
    try {
        stop();
    } catch (...) {
        m_controls.options->setEnabled(true);
        throw;
    }
    m_controls.options->setEnabled(true);
}
