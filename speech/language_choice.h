#pragma once

#include "speech/engine/speech_api.h"
#include "speech/language_pieces.h"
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

    // The pieces of a text about to be spoken, identified as the engine comes to them: none with
    // the option off (the text is spoken as it is).
    std::shared_ptr<VoicePieceSource> piecesFor(const QString &text);
    // The stream the text went to; a text spoken without asking for its pieces has none, and the
    // list keeps the voice chosen.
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
    std::set<QString> m_stored;   // languages the file held a voice for
    bool m_enabledStored = false; // the file held the option
    // Pieces not yet given a stream, and those of each stream until it ends.
    std::optional<std::pair<QString, std::shared_ptr<LanguagePieces>>> m_asked;
    std::map<int, std::shared_ptr<LanguagePieces>> m_streams;
    SpeechToken m_shown; // the voice the list shows for the piece being heard
};
