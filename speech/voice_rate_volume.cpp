#include "speech/voice_rate_volume.h"

#include "platform/controls.h"
#include "platform/error_box.h"
#include "platform/registry.h"
#include "platform/registry_store.h"
#include "speech/sp_voice.h"
#include "speech/voice_list.h"

#include <QComboBox>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStandardItemModel>

#include <algorithm>
#include <exception>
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

// The engine's voices as the list shows them; when one fails, those before it, then its error.
std::vector<SpeechToken> VoiceRateVolume::readVoices(std::exception_ptr &failure) {
    std::vector<SpeechToken> voices;
    try {
        const int count = VoiceTokens->Count();
        for (int i = 0; i < count; ++i) {
            CurrentVoiceToken = VoiceTokens->Item(i);
            voices.push_back(CurrentVoiceToken);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    return voices;
}

// The entries go into the list's model in one insertion: one by one, each would have the list,
// its popup's view and its line edit catch up on its own.
void VoiceRateVolume::addEntries(const std::vector<VoiceEntry> &entries, int from) {
    QComboBox *list = m_controls.voices;
    // The list keeps the combo box's own model, which is a QStandardItemModel.
    auto *model = static_cast<QStandardItemModel *>(list->model());
    const QString shown = list->currentText();
    const int before = list->count();
    const auto wanted = qsizetype(entries.size()) - from;
    const qsizetype fitting = std::clamp<qsizetype>(list->maxCount() - before, 0, wanted);
    QList<QStandardItem *> items;
    items.reserve(fitting);
    for (qsizetype i = from; i < from + fitting; ++i) {
        auto *item = new QStandardItem(entries[size_t(i)].text);
        item->setData(QVariant::fromValue(VoiceItemToken{entries[size_t(i)].token}), TokenRole);
        items << item;
    }
    model->invisibleRootItem()->appendRows(items);
    // The first items added to an empty list select the first by themselves; the program's
    // selection is made apart.
    if (before == 0 && fitting > 0 && list->currentIndex() != -1) {
        list->setCurrentIndex(-1);
        list->setEditText(shown);
    }
    if (list->count() != before + fitting || fitting < wanted)
        throw Exception(QStringLiteral("Unable to insert a line"));
}

// First item whose voice has the current voice's name, letter case ignored.
int VoiceRateVolume::findCurrentVoice() const {
    const QString name = CurrentVoiceToken->GetAttribute(NameAttribute);
    for (int i = 0; i < m_controls.voices->count(); ++i) {
        const SpeechToken token = itemToken(m_controls.voices, i);
        if (token && token->GetAttribute(NameAttribute).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

bool VoiceRateVolume::listed(const SpeechToken &token) const {
    for (int i = 0; i < m_controls.voices->count(); ++i)
        if (const SpeechToken item = itemToken(m_controls.voices, i);
            item && item->Id() == token->Id())
            return true;
    return false;
}

void VoiceRateVolume::FillVoiceList() {
    VoiceTokens = m_voice->GetVoices(QString(), QString());
    std::exception_ptr failure;
    const std::vector<SpeechToken> voices = readVoices(failure);
    addEntries(VoiceListEntries(voices, QString()));
    if (failure)
        std::rethrow_exception(failure);

    CurrentVoiceToken = m_voice->Voice();
    if (!CurrentVoiceToken)
        return; // an engine without voices may have no current one
    if (!listed(CurrentVoiceToken)) {
        // The voice chosen before may be one the list leaves out unless chosen.
        const std::vector<VoiceEntry> entries = VoiceListEntries(voices, CurrentVoiceToken->Id());
        if (entries.size() > size_t(m_controls.voices->count())) {
            m_controls.voices->clear();
            addEntries(entries);
        }
    }
    const int index = findCurrentVoice();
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
    std::exception_ptr failure;
    const std::vector<SpeechToken> voices = readVoices(failure);
    // The stored voice may be among them, and the engine has taken it.
    CurrentVoiceToken = m_voice->Voice();
    const std::vector<VoiceEntry> entries =
        VoiceListEntries(voices, CurrentVoiceToken ? CurrentVoiceToken->Id() : QString());
    // Entries stay while they match; from the first that differs (new voices take their places
    // among their languages; a restarted service may offer other voices) the list is made again.
    // No user signal: nothing is chosen by this.
    int same = 0;
    while (same < list->count() && size_t(same) < entries.size() && itemToken(list, same) &&
           itemToken(list, same)->Id() == entries[size_t(same)].token->Id() &&
           list->itemText(same) == entries[size_t(same)].text)
        ++same;
    const int shownBefore = list->currentIndex();
    const QString textBefore = list->currentText();
    while (list->count() > same)
        list->removeItem(list->count() - 1);
    if (shownBefore >= same) {
        list->setCurrentIndex(-1);
        list->setEditText(textBefore);
    }
    addEntries(entries, same);
    if (failure)
        std::rethrow_exception(failure);
    if (!CurrentVoiceToken)
        return;
    const int shown = list->currentIndex();
    if (shown >= 0 && itemToken(list, shown)->Id() == CurrentVoiceToken->Id())
        return;
    const int index = findCurrentVoice();
    if (index >= 0)
        list->setCurrentIndex(index); // no user signal, so the voice is not chosen again
}
