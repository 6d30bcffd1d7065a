#include "speech/voice_rate_volume.h"

#include "platform/controls.h"
#include "platform/error_box.h"
#include "platform/registry.h"
#include "platform/registry_store.h"
#include "speech/sp_voice.h"

#include <QComboBox>

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>

#include <memory>

namespace {

const QString NameAttribute = QStringLiteral("Name");

// What a voice-list item holds: its own reference to the voice's token.
struct VoiceItemToken {
    SpeechToken token;
};

constexpr int TokenRole = Qt::UserRole;

SpeechToken itemToken(const QComboBox *list, int index) {
    return list->itemData(index, TokenRole).value<VoiceItemToken>().token;
}

// First item whose name begins with (or, when whole, equals) text, letter case ignored.
int findVoice(const QComboBox *list, const QString &text, bool whole) {
    for (int i = 0; i < list->count(); ++i) {
        const QString name = list->itemText(i);
        if (whole ? name.compare(text, Qt::CaseInsensitive) == 0
                  : name.startsWith(text, Qt::CaseInsensitive))
            return i;
    }
    return -1;
}

// Selects an item (-1 for none) while the edit field keeps the text it shows; QComboBox would
// otherwise put the item's text, or nothing, into the field.
void selectKeepingText(QComboBox *list, int index) {
    QLineEdit *edit = list->lineEdit();
    const QString text = edit->text();
    const int cursor = edit->cursorPosition();
    list->setCurrentIndex(index);
    if (edit->text() != text) {
        edit->setText(text);
        edit->setCursorPosition(cursor);
    }
}

// Completion in the voice list's edit field: after a typed character the text up to the
// cursor is completed to the first name that begins with it, the completed part selected;
// any other edit selects the voice that the whole text names, or none. Every edit by the user
// then runs the change handler, so only a listed voice can ever be chosen.
class VoiceListTyping : public QObject {
public:
    VoiceListTyping(QComboBox *list, Handler onChange)
        : QObject(list), m_list(list), m_onChange(std::move(onChange)) {
        // The combo box keeps the focus and hands keys to its edit field, so both are watched.
        list->installEventFilter(this);
        list->lineEdit()->installEventFilter(this);
        connect(list->lineEdit(), &QLineEdit::textEdited, this, [this] { edited(); });
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::KeyPress) {
            const auto *key = static_cast<QKeyEvent *>(event);
            const bool command = key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
            m_typing = !command && !key->text().isEmpty() && key->text().front().isPrint();
        } else if (event->type() == QEvent::KeyRelease) {
            m_typing = false;
        }
        return false;
    }

private:
    void edited() {
        QLineEdit *edit = m_list->lineEdit();
        const QString text = edit->text();
        const bool atEnd = edit->cursorPosition() == text.size() && !edit->hasSelectedText();
        if (m_typing && atEnd && !text.isEmpty()) {
            const int index = findVoice(m_list, text, false);
            if (index >= 0) {
                const QString name = m_list->itemText(index);
                m_list->setCurrentIndex(index);
                edit->setText(name);
                edit->setSelection(text.size(), name.size() - text.size());
            } else {
                selectKeepingText(m_list, -1);
            }
        } else {
            selectKeepingText(m_list, findVoice(m_list, text, true));
        }
        m_typing = false;
        Guarded(m_onChange);
    }

    QComboBox *m_list;
    Handler m_onChange;
    bool m_typing = false;
};

} // namespace

SpeechToken VoiceListToken(const QComboBox *list, int index) {
    return index >= 0 && index < list->count() ? itemToken(list, index) : nullptr;
}

VoiceRateVolume::VoiceRateVolume(Controls controls, TSpVoice *voice)
    : m_controls(controls), m_voice(voice) {}

// The collection goes before the current voice, as the engine's references were taken.
VoiceRateVolume::~VoiceRateVolume() {
    VoiceTokens.reset();
    CurrentVoiceToken.reset();
}

void VoiceRateVolume::watchVoiceList(std::function<void()> onChange) {
    QComboBox *list = m_controls.voices;
    // Our own completion stands in for Qt's, which would complete without selecting the item.
    list->setCompleter(nullptr);
    QObject::connect(list, &QComboBox::activated, list, [onChange] { Guarded(onChange); });
    new VoiceListTyping(list, onChange);
}

void VoiceRateVolume::FillVoiceList() {
    VoiceTokens = m_voice->GetVoices(QString(), QString());
    const int count = VoiceTokens->Count();
    const QString shown = m_controls.voices->currentText();
    for (int i = 0; i < count; ++i) {
        CurrentVoiceToken = VoiceTokens->Item(i);
        const QString name = CurrentVoiceToken->GetAttribute(NameAttribute);
        const int before = m_controls.voices->count();
        m_controls.voices->addItem(name, QVariant::fromValue(VoiceItemToken{CurrentVoiceToken}));
        if (m_controls.voices->count() == before)
            throw Exception(QStringLiteral("Unable to insert a line"));
        // The first item added to an empty list becomes selected by itself; the program's
        // selection is the one below.
        if (m_controls.voices->currentIndex() != -1) {
            m_controls.voices->setCurrentIndex(-1);
            m_controls.voices->setEditText(shown);
        }
    }

    CurrentVoiceToken = m_voice->Voice();
    if (!CurrentVoiceToken)
        return; // an engine without voices may have no current one
    const int index =
        findVoice(m_controls.voices, CurrentVoiceToken->GetAttribute(NameAttribute), true);
    if (index >= 0)
        m_controls.voices->setCurrentIndex(
            index); // no user signal, so the voice is not chosen again
}

void VoiceRateVolume::ShowEngineRateAndVolume() {
    m_controls.rate->SetPosition(m_voice->Rate());
    m_controls.rateLabel->SetCaption(QString::number(m_voice->Rate()));
    m_controls.volume->SetPosition(m_voice->Volume());
    m_controls.volumeLabel->SetCaption(QString::number(m_voice->Volume()));
}

void VoiceRateVolume::ApplySlidersToEngine() {
    m_voice->SetRate(m_controls.rate->Position());
    m_voice->SetVolume(m_controls.volume->Position());
}

void VoiceRateVolume::voiceChanged() {
    const int index = m_controls.voices->currentIndex();
    if (index < 0 || index >= m_controls.voices->count())
        throw Exception(QStringLiteral("List index out of bounds (%1)").arg(index));
    CurrentVoiceToken = itemToken(m_controls.voices, index);
    m_voice->SetVoice(CurrentVoiceToken);

    // The engine starts its next connection with this voice.
    auto VoiceRegistry = std::make_unique<TRegistry>();
    VoiceRegistry->RootKey = RegistryRoot::CurrentUser;
    VoiceRegistry->OpenKey(QString::fromUtf16(RegistryStore::SpeechVoicesKey), true);
    VoiceRegistry->WriteString(QString::fromUtf16(RegistryStore::DefaultTokenIdValue),
                               CurrentVoiceToken->Id());
}

void VoiceRateVolume::rateChanged() {
    m_voice->SetRate(m_controls.rate->Position());
    m_controls.rateLabel->SetCaption(QString::number(m_voice->Rate()));
}

void VoiceRateVolume::volumeChanged() {
    m_voice->SetVolume(m_controls.volume->Position());
    m_controls.volumeLabel->SetCaption(QString::number(m_voice->Volume()));
}

void VoiceRateVolume::ReleaseVoiceListTokens() {
    const int count = m_controls.voices->count();
    for (int i = 0; i < count; ++i)
        m_controls.voices->setItemData(i, QVariant(), TokenRole);
}

void VoiceRateVolume::voicesArrived() {
    QComboBox *list = m_controls.voices;
    VoiceTokens = m_voice->GetVoices(QString(), QString());
    // Entries stay while they match; from the first that differs (a restarted service may offer
    // other voices) the list is made again. No user signal: nothing is chosen by this.
    int same = 0;
    while (same < list->count() && same < VoiceTokens->Count() && itemToken(list, same) &&
           itemToken(list, same)->Id() == VoiceTokens->Item(same)->Id())
        ++same;
    while (list->count() > same)
        list->removeItem(list->count() - 1);
    for (int i = same; i < VoiceTokens->Count(); ++i) {
        const SpeechToken token = VoiceTokens->Item(i);
        list->addItem(token->GetAttribute(NameAttribute),
                      QVariant::fromValue(VoiceItemToken{token}));
    }
    // The stored voice may be among them, and the engine has taken it.
    CurrentVoiceToken = m_voice->Voice();
    if (!CurrentVoiceToken)
        return;
    const int shown = list->currentIndex();
    if (shown >= 0 && itemToken(list, shown)->Id() == CurrentVoiceToken->Id())
        return;
    const int index = findVoice(list, CurrentVoiceToken->GetAttribute(NameAttribute), true);
    if (index >= 0)
        list->setCurrentIndex(index); // no user signal, so the voice is not chosen again
}
