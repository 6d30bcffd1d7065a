#include "app/form1.h"

namespace {

int logicalDpi(const QWidget *widget) {
    const int dpi = widget->logicalDpiY();
    return dpi > 0 ? dpi : 96;
}

// A font's size in whole points, also for a font given in pixels.
int pointsOf(const QFont &font, int dpi) {
    if (font.pointSize() > 0)
        return font.pointSize();
    if (font.pixelSize() > 0)
        return qRound(font.pixelSize() * 72.0 / dpi);
    return qRound(font.pointSizeF());
}

// Leaves a font alone when it already has that size, so that a font given in pixels keeps its
// form when nothing changed.
void setPoints(QFont &font, int points, int dpi) {
    if (points > 0 && pointsOf(font, dpi) != points)
        font.setPointSize(points);
}

} // namespace

void TForm1::WireTextView() {
    CheckBox2->OnClick = [this] { CheckBox2Click(CheckBox2); };
    CheckBox3->OnClick = [this] { CheckBox3Click(CheckBox3); };
    CheckBox4->OnClick = [this] { CheckBox4Click(CheckBox4); };
    SpVoice1->OnWord = [this](TSpVoice *sender, int stream, const QVariant &position,
                              int characterPosition, int length) {
        SpVoice1Word(sender, stream, position, characterPosition, length);
    };
    SpVoice1->OnSentence = [this](TSpVoice *sender, int stream, const QVariant &position,
                                  int characterPosition, int length) {
        SpVoice1Sentence(sender, stream, position, characterPosition, length);
    };
    SpeedButton7->OnClick = [this] { SpeedButton7Click(SpeedButton7); };
    SpeedButton8->OnClick = [this] { SpeedButton8Click(SpeedButton8); };
}

// Also drops whatever the first clipboard notification pasted while the chain was joined.
void TForm1::EmptyMemoAtStartup() {
    Memo1->setPlainText(QString());
}

// CheckBox2 still holds its initial state here; CheckBox4 is left as it is.
void TForm1::EnableHighlightAtStartup() {
    CheckBox3->setEnabled(CheckBox2->isChecked());
}

void TForm1::CheckBox2Click(QObject *) {
    CheckBox3->setEnabled(CheckBox2->isChecked());
    CheckBox4->setEnabled(CheckBox2->isChecked());
}

void TForm1::CheckBox3Click(QObject *) {
    if (CheckBox3->isChecked())
        CheckBox4->SetChecked(false);
}

void TForm1::CheckBox4Click(QObject *) {
    if (CheckBox4->isChecked())
        CheckBox3->SetChecked(false);
}

namespace {

// Selects the spoken span and gives the text box the focus inside its window. The window is
// never activated or raised: while the user works in another program, the keys go on going
// there, and the box still shows its selection as the window's focus widget.
void highlightSpan(TMemo *memo, int characterPosition, int length) {
    memo->SetSel(characterPosition, characterPosition);
    int start = 0;
    int end = 0;
    memo->GetSel(start, end);
    memo->SetSel(start, qint64(start) + length);
    memo->ScrollCaret();
    memo->setFocus(Qt::OtherFocusReason);
    memo->UpdateSelectionColours();
}

} // namespace

void TForm1::SpVoice1Word(TSpVoice *, int, const QVariant &, int CharacterPosition, int Length) {
    if (CheckBox3->isChecked())
        highlightSpan(Memo1, CharacterPosition, Length);
}

void TForm1::SpVoice1Sentence(TSpVoice *, int, const QVariant &, int CharacterPosition,
                              int Length) {
    if (CheckBox4->isChecked())
        highlightSpan(Memo1, CharacterPosition, Length);
}

// Only the name, the size and the colour travel between the text box and the dialog; a style,
// an effect or a character set chosen there stays in the dialog's own font.
void TForm1::SpeedButton7Click(QObject *) {
    const int dpi = logicalDpi(Memo1);
    FontDialog1->Font.setFamily(Memo1->font().family());
    FontDialog1->Font.setPointSize(pointsOf(Memo1->font(), dpi));
    FontDialog1->FontColor = Memo1->FontColor();

    FontDialog1->Execute(this);

    QFont font = Memo1->font();
    font.setFamily(FontDialog1->Font.family());
    setPoints(font, pointsOf(FontDialog1->Font, dpi), dpi);
    if (font != Memo1->font())
        Memo1->setFont(font);
    Memo1->SetFontColor(FontDialog1->FontColor);
}

void TForm1::SpeedButton8Click(QObject *) {
    ColorDialog1->Color = Memo1->Color();
    ColorDialog1->Execute(this);
    Memo1->SetColor(ColorDialog1->Color);
}
