#pragma once

#include "speech/engine/speech_api.h"
#include "speech/language_voices.h"

#include <QObject>

#include <map>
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
    // The stream the text went to; a text spoken without asking for its pieces (from an offset)
    // has none, and the list keeps the voice chosen.
    void textSpoken(int stream, const QString &text);
    void word(int stream, int position);
    void endStream(int stream);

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
    std::set<QString> m_stored;                             // languages the file held a voice for
    bool m_enabledStored = false;                           // the file held the option
    std::optional<std::pair<QString, VoicePieces>> m_asked; // pieces not yet given a stream
    std::map<int, VoicePieces> m_streams;                   // by stream, until it ends
    SpeechToken m_shown; // the voice the list shows for the piece being heard
};
