#include "app/form1.h"

#include <QCoreApplication>

quint8 SpeechPaused = 0;

namespace {
const QString PauseCaption = QStringLiteral("Pause");
const QString ResumeCaption = QStringLiteral("Resume");
const QString SkipSentences = QStringLiteral("Sentence");
constexpr int SkipEverything = 2147483647;

bool engineSpeaking(TSpVoice *voice) {
    return voice->Status()->RunningState() == SRSEIsSpeaking;
}
} // namespace

void TForm1::WireReadingControl() {
    SpeedButton1->OnClick = [this] { SpeedButton1Click(SpeedButton1); };
    SpeedButton2->OnClick = [this] { SpeedButton2Click(SpeedButton2); };
    SpeedButton3->OnClick = [this] { SpeedButton3Click(SpeedButton3); };
    SpVoice1->OnStartStream = [this](TSpVoice *sender, int stream, const QVariant &position) {
        SpVoice1StartStream(sender, stream, position);
    };
    SpVoice1->OnEndStream = [this](TSpVoice *sender, int stream, const QVariant &position) {
        SpVoice1EndStream(sender, stream, position);
    };
}

// Speak
void TForm1::SpeedButton1Click(QObject *) {
    if (!Memo1->toPlainText().isEmpty() && CheckBox2->isChecked())
        EnterReadingLayout();
    const QString text = Memo1->toPlainText();
    if (!text.isEmpty())
        SpVoice1->Speak(text, SVSFlagsAsync); // queued behind any text still being spoken
    // Lets the engine's first events (StartStream, the first word) through before we return,
    // also when nothing was spoken.
    QCoreApplication::processEvents();
}

// Pause/Resume: the caption is the state, so a caption other than "Pause" always resumes.
void TForm1::SpeedButton2Click(QObject *) {
    if (SpeedButton2->text() == PauseCaption && engineSpeaking(SpVoice1)) {
        SpVoice1->Pause();
        SpeedButton2->setText(ResumeCaption);
        SpeechPaused = 1;
        return;
    }
    SpVoice1->Resume();
    SpeedButton2->setText(PauseCaption);
    SpeechPaused = 0;
}

// Stop; also the end of every spoken text. Leaves the caption of Pause/Resume as it is.
void TForm1::SpeedButton3Click(QObject *) {
    if (engineSpeaking(SpVoice1))
        SpVoice1->Skip(SkipSentences, SkipEverything);
    if (SpeechPaused == 1) {
        // A paused engine has to run again before the skipped text can end.
        SpVoice1->Resume();
        SpVoice1->Skip(SkipSentences, SkipEverything);
        SpeechPaused = 0;
    }
    if (CheckBox2->isChecked())
        LeaveReadingLayout();
}

void TForm1::SpVoice1StartStream(TSpVoice *, int, const QVariant &) {
    SpeedButton4->setEnabled(false);
}

void TForm1::SpVoice1EndStream(TSpVoice *, int, const QVariant &) {
    SpeedButton3Click(SpVoice1);
    SpeedButton4->setEnabled(true);
}
