#pragma once

#include "speech/engine/speech_api.h"
#include "speech/language_voices.h"

#include <QObject>

#include <deque>
#include <memory>
#include <optional>
#include <set>

class QAbstractButton;
class QComboBox;
class QWidget;
class TIniFile;
class TSpVoice;

// "Choose the voice by the text's language": with it on, each text is spoken in pieces, each in
// its language's voice, and the voice list shows the voice in use while it speaks. The voice for
// each language is set in a small dialog and kept in the settings file's "Languages" section.
class LanguageChoice {
public:
    struct Controls {
        QAbstractButton *byLanguage; // the check box
        QAbstractButton *languages;  // opens the voice-per-language dialog
        QComboBox *voices;           // the voice list
    };
    static const QString Section;
    static const QString EnabledKey;

    LanguageChoice(Controls controls, TSpVoice *voice);
    ~LanguageChoice();

    // The pieces of a text about to be spoken: none with the option off (the text is spoken as
    // it is). The language models are loaded on the first text spoken with the option on.
    VoicePieces piecesFor(const QString &text);
    void startStream();
    void word(int position);
    void endStream();

    void load(const TIniFile &file);
    void save(TIniFile &file) const; // throws as TIniFile's writes do
    void openLanguages(QWidget *parent);

    const LanguageVoices::Preferred &preferred() const { return m_preferred; }
    void setPreferred(LanguageVoices::Preferred preferred) { m_preferred = std::move(preferred); }

private:
    void showVoice(const SpeechToken &voice);
    // The languages any listed voice speaks, by code.
    QStringList languages() const;

    Controls m_controls;
    TSpVoice *m_voice;
    LanguageVoices::Preferred m_preferred;
    std::set<QString> m_stored;       // languages the file held a voice for
    bool m_enabledStored = false;     // the file held the option
    std::deque<VoicePieces> m_queued; // of the texts spoken, whose stream has not started
    std::optional<VoicePieces> m_speaking;
    SpeechToken m_shown; // the voice the list shows for the piece being heard
};
