#include "speech/language_choice.h"

#include "platform/ini_file.h"
#include "speech/sp_voice.h"
#include "speech/voice_rate_volume.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLocale>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

const QString LanguageChoice::Section = QStringLiteral("Languages");
const QString LanguageChoice::EnabledKey = QStringLiteral("ByLanguage");

namespace {

const QString LanguagesAttribute = QStringLiteral("Languages");
const QString LanguageAttribute = QStringLiteral("Language");
const QString NameAttribute = QStringLiteral("Name");

// A language code as a reader knows it: "Deutsch (de)".
QString languageTitle(const QString &code) {
    const QLocale locale(code);
    const QString name = locale.language() == QLocale::C ? QString() : locale.nativeLanguageName();
    return name.isEmpty() ? code : QStringLiteral("%1 (%2)").arg(name, code);
}

} // namespace

LanguageChoice::LanguageChoice(Controls controls, TSpVoice *voice)
    : m_controls(controls), m_voice(voice) {}

LanguageChoice::~LanguageChoice() = default;

std::shared_ptr<VoicePieceSource> LanguageChoice::piecesFor(const QString &text) {
    std::shared_ptr<LanguagePieces> pieces;
    if (m_controls.byLanguage->isChecked())
        pieces = std::make_shared<LanguagePieces>(
            text, LanguageVoices(m_voice->GetVoices(QString(), QString()), m_preferred),
            m_voice->Voice());
    m_asked.emplace(text, pieces);
    return pieces;
}

void LanguageChoice::textSpoken(int stream, const QString &text) {
    if (m_asked && m_asked->first == text && m_asked->second)
        m_streams[stream] = std::move(m_asked->second);
    m_asked.reset();
}

void LanguageChoice::word(int stream, int position) {
    const auto pieces = m_streams.find(stream);
    if (pieces == m_streams.end())
        return;
    const SpeechToken voice = pieces->second->knownVoiceAt(position);
    if (voice && voice != m_shown)
        showVoice(voice);
}

void LanguageChoice::endStream(int stream) {
    m_streams.erase(stream);
    if (m_shown) {
        m_shown = nullptr;
        showVoice(m_voice->Voice()); // the stored choice again
        m_shown = nullptr;
    }
}

void LanguageChoice::showVoice(const SpeechToken &voice) {
    m_shown = voice;
    QComboBox *list = m_controls.voices;
    const QString id = voice ? voice->Id() : QString();
    for (int i = 0; i < list->count(); ++i) {
        const SpeechToken item = VoiceListToken(list, i);
        if (item && item->Id() == id) {
            const QSignalBlocker quiet(list); // shown, not chosen
            list->setCurrentIndex(i);
            return;
        }
    }
}

QStringList LanguageChoice::languages() const {
    std::set<QString> codes;
    const SpeechTokens voices = m_voice->GetVoices(QString(), QString());
    for (int i = 0; voices && i < voices->Count(); ++i) {
        const SpeechToken voice = voices->Item(i);
        QStringList spoken =
            voice->GetAttribute(LanguagesAttribute).split(u';', Qt::SkipEmptyParts);
        spoken << voice->GetAttribute(LanguageAttribute);
        for (const QString &tag : spoken)
            if (const QString code = LanguageVoices::primaryLanguage(tag); !code.isEmpty())
                codes.insert(code);
    }
    for (const auto &[code, id] : m_preferred)
        codes.insert(code);
    return QStringList(codes.begin(), codes.end());
}

void LanguageChoice::load(const TIniFile &file) {
    m_enabledStored = !file.ReadString(Section, EnabledKey, QString()).isEmpty();
    m_controls.byLanguage->setChecked(file.ReadBool(Section, EnabledKey, false));
    m_preferred.clear();
    m_stored.clear();
    for (const QString &key : file.ReadSection(Section)) {
        const QString code = key.toLower();
        if (code == EnabledKey.toLower())
            continue;
        if (const QString id = file.ReadString(Section, key, QString()); !id.isEmpty())
            m_preferred[code] = id;
        m_stored.insert(code);
    }
}

void LanguageChoice::save(TIniFile &file) const {
    // Someone who never used the option keeps the file as it was.
    if (m_enabledStored || m_controls.byLanguage->isChecked())
        file.WriteBool(Section, EnabledKey, m_controls.byLanguage->isChecked());
    for (const auto &[code, id] : m_preferred)
        file.WriteString(Section, code, id);
    for (const QString &code : m_stored)
        if (!m_preferred.count(code))
            file.WriteString(Section, code, QString()); // back to the automatic choice
}

void LanguageChoice::openLanguages(QWidget *parent) {
    QDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("Voice for each language"));
    dialog.setAccessibleName(dialog.windowTitle());
    auto *form = new QFormLayout;
    const SpeechTokens voices = m_voice->GetVoices(QString(), QString());
    const LanguageVoices rule(voices, {});
    std::vector<std::pair<QString, QComboBox *>> choices;
    for (const QString &code : languages()) {
        auto *box = new QComboBox;
        const SpeechToken automatic = rule.voiceFor(code, m_voice->Voice());
        box->addItem(QStringLiteral("Automatic (%1)")
                         .arg(automatic ? automatic->GetAttribute(NameAttribute) : QString()));
        const auto set = m_preferred.find(code);
        for (int i = 0; voices && i < voices->Count(); ++i) {
            const SpeechToken voice = voices->Item(i);
            box->addItem(voice->GetAttribute(NameAttribute), voice->Id());
            if (set != m_preferred.end() && set->second == voice->Id())
                box->setCurrentIndex(box->count() - 1);
        }
        const QString title = languageTitle(code);
        box->setAccessibleName(QStringLiteral("Voice for %1").arg(title));
        form->addRow(title, box);
        choices.emplace_back(code, box);
    }
    auto *inner = new QWidget;
    inner->setLayout(form);
    auto *scroll = new QScrollArea;
    scroll->setWidget(inner);
    scroll->setWidgetResizable(true);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto *layout = new QVBoxLayout(&dialog);
    layout->addWidget(scroll);
    layout->addWidget(buttons);
    dialog.resize(420, 480);
    if (dialog.exec() != QDialog::Accepted)
        return;
    LanguageVoices::Preferred chosen;
    for (const auto &[code, box] : choices)
        if (const QString id = box->currentData().toString(); !id.isEmpty())
            chosen[code] = id;
    m_preferred = std::move(chosen);
}
