#include "text/text_view.h"

#include "platform/controls.h"
#include "platform/dialogs.h"
#include "text/memo.h"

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

TextView::TextView(Controls controls) : m_c(controls) {
    m_watch = QObject::connect(m_c.memo, &TMemo::textChanged, m_c.memo, [this] { ++m_revision; });
}

TextView::~TextView() {
    QObject::disconnect(m_watch);
}

// Also drops whatever the first clipboard notification pasted while the chain was joined.
void TextView::emptyAtStartup() {
    m_c.memo->setPlainText(QString());
}

// CheckBox2 still holds its initial state here; CheckBox4 is left as it is.
void TextView::enableHighlightAtStartup() {
    m_c.highlightWord->setEnabled(m_c.showText->isChecked());
}

void TextView::showTextClicked() {
    m_c.highlightWord->setEnabled(m_c.showText->isChecked());
    m_c.highlightSentence->setEnabled(m_c.showText->isChecked());
}

void TextView::highlightWordClicked() {
    if (m_c.highlightWord->isChecked())
        m_c.highlightSentence->SetChecked(false);
}

void TextView::highlightSentenceClicked() {
    if (m_c.highlightSentence->isChecked())
        m_c.highlightWord->SetChecked(false);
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

void TextView::textSpoken(int stream, const QString &text) {
    m_spoken[stream] = SpokenText{text, m_revision, true};
}

// Streams end in the order they were spoken, so an earlier one that never reported its end is
// over too.
void TextView::streamEnded(int stream) {
    m_spoken.erase(m_spoken.begin(), m_spoken.upper_bound(stream));
}

// The text is compared once after each change of the box, not at every word: a copy of the same
// text again, or an edit undone, gives the highlight back. A stream that the Speak command did not
// start (another caller of the engine) has no text to compare and is taken to be the box's.
bool TextView::belongsToBox(int stream) {
    const auto found = m_spoken.find(stream);
    if (found == m_spoken.end())
        return true;
    SpokenText &spoken = found->second;
    if (spoken.comparedAt != m_revision) {
        spoken.isBoxText = m_c.memo->toPlainText() == spoken.text;
        spoken.comparedAt = m_revision;
    }
    return spoken.isBoxText;
}

void TextView::highlight(int stream, TCheckBox *option, int characterPosition, int length) {
    if (option->isChecked() && belongsToBox(stream))
        highlightSpan(m_c.memo, characterPosition, length);
}

void TextView::word(int stream, int characterPosition, int length) {
    highlight(stream, m_c.highlightWord, characterPosition, length);
}

void TextView::sentence(int stream, int characterPosition, int length) {
    highlight(stream, m_c.highlightSentence, characterPosition, length);
}

// Only the name, the size and the colour travel between the text box and the dialog; a style,
// an effect or a character set chosen there stays in the dialog's own font.
void TextView::chooseFont() {
    const int dpi = logicalDpi(m_c.memo);
    m_c.fontDialog->Font.setFamily(m_c.memo->font().family());
    m_c.fontDialog->Font.setPointSize(pointsOf(m_c.memo->font(), dpi));
    m_c.fontDialog->FontColor = m_c.memo->FontColor();

    m_c.fontDialog->Execute(m_c.dialogOwner);

    QFont font = m_c.memo->font();
    font.setFamily(m_c.fontDialog->Font.family());
    setPoints(font, pointsOf(m_c.fontDialog->Font, dpi), dpi);
    if (font != m_c.memo->font())
        m_c.memo->setFont(font);
    m_c.memo->SetFontColor(m_c.fontDialog->FontColor);
}

void TextView::chooseBackground() {
    m_c.colorDialog->Color = m_c.memo->Color();
    m_c.colorDialog->Execute(m_c.dialogOwner);
    m_c.memo->SetColor(m_c.colorDialog->Color);
}
