#include "app/form1.h"

#include "platform/error_box.h"
#include "platform/registry.h"
#include "platform/registry_store.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>

#include <memory>

SpeechTokens VoiceTokens;
SpeechToken CurrentVoiceToken;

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

void TForm1::WireVoiceRateVolume() {
    // Our own completion stands in for Qt's, which would complete without selecting the item.
    ComboBox1->setCompleter(nullptr);
    connect(ComboBox1, &QComboBox::activated, this,
            [this] { Guarded([this] { ComboBox1Change(ComboBox1); }); });
    new VoiceListTyping(ComboBox1, [this] { ComboBox1Change(ComboBox1); });
    TrackBar1->OnChange = [this] { TrackBar1Change(TrackBar1); };
    TrackBar2->OnChange = [this] { TrackBar2Change(TrackBar2); };
}

void TForm1::FillVoiceList() {
    VoiceTokens = SpVoice1->GetVoices(QString(), QString());
    const int count = VoiceTokens->Count();
    const QString shown = ComboBox1->currentText();
    for (int i = 0; i < count; ++i) {
        CurrentVoiceToken = VoiceTokens->Item(i);
        const QString name = CurrentVoiceToken->GetAttribute(NameAttribute);
        const int before = ComboBox1->count();
        ComboBox1->addItem(name, QVariant::fromValue(VoiceItemToken{CurrentVoiceToken}));
        if (ComboBox1->count() == before)
            throw Exception(QStringLiteral("Unable to insert a line"));
        // The first item added to an empty list becomes selected by itself; the program's
        // selection is the one below.
        if (ComboBox1->currentIndex() != -1) {
            ComboBox1->setCurrentIndex(-1);
            ComboBox1->setEditText(shown);
        }
    }

    CurrentVoiceToken = SpVoice1->Voice();
    if (!CurrentVoiceToken)
        return; // an engine without voices may have no current one
    const int index = findVoice(ComboBox1, CurrentVoiceToken->GetAttribute(NameAttribute), true);
    if (index >= 0)
        ComboBox1->setCurrentIndex(index); // no user signal, so the voice is not chosen again
}

void TForm1::ShowEngineRateAndVolume() {
    TrackBar1->SetPosition(SpVoice1->Rate());
    Label1->SetCaption(QString::number(SpVoice1->Rate()));
    TrackBar2->SetPosition(SpVoice1->Volume());
    Label2->SetCaption(QString::number(SpVoice1->Volume()));
}

void TForm1::ApplySlidersToEngine() {
    SpVoice1->SetRate(TrackBar1->Position());
    SpVoice1->SetVolume(TrackBar2->Position());
}

void TForm1::ComboBox1Change(QObject *) {
    const int index = ComboBox1->currentIndex();
    if (index < 0 || index >= ComboBox1->count())
        throw Exception(QStringLiteral("List index out of bounds (%1)").arg(index));
    CurrentVoiceToken = itemToken(ComboBox1, index);
    SpVoice1->SetVoice(CurrentVoiceToken);

    // The engine starts its next connection with this voice.
    auto VoiceRegistry = std::make_unique<TRegistry>();
    VoiceRegistry->RootKey = RegistryRoot::CurrentUser;
    VoiceRegistry->OpenKey(QString::fromUtf16(RegistryStore::SpeechVoicesKey), true);
    VoiceRegistry->WriteString(QString::fromUtf16(RegistryStore::DefaultTokenIdValue),
                               CurrentVoiceToken->Id());
}

void TForm1::TrackBar1Change(QObject *) {
    SpVoice1->SetRate(TrackBar1->Position());
    Label1->SetCaption(QString::number(SpVoice1->Rate()));
}

void TForm1::TrackBar2Change(QObject *) {
    SpVoice1->SetVolume(TrackBar2->Position());
    Label2->SetCaption(QString::number(SpVoice1->Volume()));
}

void TForm1::ReleaseVoiceListTokens() {
    const int count = ComboBox1->count();
    for (int i = 0; i < count; ++i)
        ComboBox1->setItemData(i, QVariant(), TokenRole);
}
