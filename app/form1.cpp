#include "app/form1.h"

#include "app/carry_on_offer.h"
#include "app/help_command.h"
#include "app/position_store.h"
#include "app/reading_places.h"
#include "app/remote_control.h"
#include "app/save_audio_dialog.h"
#include "platform/clipboard_chain.h"
#include "platform/clipboard_session.h"
#include "platform/error_box.h"
#include "speech/language_choice.h"
#include "speech/reading_control.h"
#include "speech/voice_rate_volume.h"
#include "text/clipboard_watcher.h"
#include "text/text_view.h"

#include <QAccessibleWidget>
#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTextDocument>

namespace {

QFont arialPixels(int pixels) {
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(pixels);
    return font;
}

QGroupBox *groupBox(QWidget *parent, const QString &caption, QRect bounds) {
    auto *box = new QGroupBox(caption, parent);
    box->setGeometry(bounds);
    return box;
}

TCheckBox *checkBox(QWidget *parent, const QString &caption, QRect bounds) {
    auto *box = new TCheckBox(parent, caption);
    box->setGeometry(bounds);
    return box;
}

TSpeedButton *toolbarButton(QWidget *parent, int left, const QString &caption,
                            const QString &picture, int pictureSize) {
    auto *button = new TSpeedButton(parent, caption, QStringLiteral(":/pictures/") + picture,
                                    QSize(pictureSize, pictureSize), Qt::ToolButtonTextUnderIcon);
    button->setGeometry(left, 8, 73, 73);
    return button;
}

TSpeedButton *wideButton(QWidget *parent, QRect bounds, const QString &caption,
                         const QString &picture, QSize pictureSize) {
    auto *button = new TSpeedButton(parent, caption, QStringLiteral(":/pictures/") + picture,
                                    pictureSize, Qt::ToolButtonTextBesideIcon);
    button->setGeometry(bounds);
    return button;
}

// The window is the one frame a screen reader sees; as a plain widget it would be a filler.
QAccessibleInterface *windowFactory(const QString &key, QObject *object) {
    if (key == QLatin1String("TForm1") && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Window);
    return nullptr;
}

} // namespace

TForm1::TForm1()
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint) {
    static const bool accessible = [] {
        QAccessible::installFactory(windowFactory);
        return true;
    }();
    Q_UNUSED(accessible);
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Kavix"));
    setFont(arialPixels(13));
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);

    SpVoice1 = new TSpVoice(this);
    buildToolbar();
    buildOptionsPanel();
    buildTextBox();
    FontDialog1 = new TFontDialog(this);
    ColorDialog1 = new TColorDialog(this);
    nameControls();

    // Created at the design size and position; FormCreate collapses and moves it.
    setFixedSize(ClientWidth, OptionsHeight);
    move(621, 143);

    m_reading = std::make_unique<ReadingControl>(
        ReadingControl::Controls{SpeedButton1, SpeedButton2, SpeedButton3, SpeedButton4, CheckBox2},
        SpVoice1,
        ReadingControl::Window{[this] { return Memo1->document()->isEmpty(); },
                               [this] { return Memo1->toPlainText(); },
                               [this] { EnterReadingLayout(); }, [this] { LeaveReadingLayout(); },
                               [this](int stream, const QString &text) {
                                   m_languageChoice->textSpoken(stream, text);
                                   m_textView->textSpoken(stream, text);
                               },
                               [this](const QString &text, int position) {
                                   if (Memo1->toPlainText() == text)
                                       Memo1->SetSel(position, position);
                                   m_places->stoppedAt(text, position);
                               },
                               [this](const QString &text) { m_places->readToEnd(text); }});
    m_carryOnOffer = new CarryOnOffer(
        this, [this](int position) { Guarded([&] { m_reading->readFrom(position); }); });
    m_places = std::make_unique<ReadingPlaces>(
        std::make_unique<PositionStore>(PositionStore::defaultPath()),
        ReadingPlaces::Offer{[this](int position) { m_carryOnOffer->offer(position); },
                             [this] { m_carryOnOffer->withdraw(); }});
    m_voiceRateVolume = std::make_unique<VoiceRateVolume>(
        VoiceRateVolume::Controls{ComboBox1, TrackBar1, Label1, TrackBar2, Label2}, SpVoice1);
    m_languageChoice = std::make_unique<LanguageChoice>(
        LanguageChoice::Controls{LanguageCheckBox, LanguagesButton, ComboBox1}, SpVoice1);
    m_reading->setVoicePieces(
        [this](const QString &text) { return m_languageChoice->piecesFor(text); });
    m_clipboard = std::make_unique<ClipboardWatcher>(
        Memo1, CheckBox1,
        ClipboardWatcher::Window{[this] { return Handle(); },
                                 [this] { m_reading->speak(SVSFlagsReplaceQueued); },
                                 [this] { OfferToCarryOn(); }});
    m_textView = std::make_unique<TextView>(TextView::Controls{
        Memo1, CheckBox2, CheckBox3, CheckBox4, FontDialog1, ColorDialog1, this});
    // The dialog is built when it is first opened: the window shows sooner without it.
    QAction *saveAudio = SaveAudioDialog::makeOpenAction(this);
    connect(saveAudio, &QAction::triggered, this, [this] { saveAudioDialog().openDialog(); });
    addAction(saveAudio);
    Memo1->addAction(saveAudio); // in its context menu
    wireHandlers();
    addReadingActions();
    describeControls(addShortcuts());
}

SaveAudioDialog &TForm1::saveAudioDialog() {
    if (!m_saveAudio)
        m_saveAudio = std::make_unique<SaveAudioDialog>(
            nullptr, SaveAudioDialog::Source{[this] { return Memo1->toPlainText(); },
                                             [this] { return SpVoice1->Voice(); },
                                             [this] { return SpVoice1->GetVoices({}, {}); },
                                             [this] { return SpVoice1->Rate(); },
                                             [this] { return SpVoice1->Volume(); }});
    return *m_saveAudio;
}

// The commands that steer a reading: window-wide keys, the text box's menu, and actions a
// screen reader can name and run.
void TForm1::addReadingActions() {
    struct Command {
        const char *name;
        const char *text;
        QKeySequence key;
        std::function<void()> run;
    };
    const Command commands[] = {
        {"ReadFromHere", "Read from &Here", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Return),
         [this] { ReadFromHere(); }},
        {"NextSentence", "&Next Sentence", QKeySequence(Qt::ALT | Qt::Key_Down),
         [this] { StepReading(ReadingStep::NextSentence); }},
        {"PreviousSentence", "P&revious Sentence", QKeySequence(Qt::ALT | Qt::Key_Up),
         [this] { StepReading(ReadingStep::PreviousSentence); }},
        {"NextParagraph", "Next Para&graph", QKeySequence(Qt::ALT | Qt::Key_PageDown),
         [this] { StepReading(ReadingStep::NextParagraph); }},
        {"PreviousParagraph", "Previous Parag&raph", QKeySequence(Qt::ALT | Qt::Key_PageUp),
         [this] { StepReading(ReadingStep::PreviousParagraph); }},
    };
    for (const Command &command : commands) {
        auto *action = new QAction(QString::fromUtf8(command.text), this);
        action->setObjectName(QString::fromUtf8(command.name));
        action->setShortcut(command.key);
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, [run = command.run] { Guarded(run); });
        addAction(action);
        ReadingActions.push_back(action);
    }
    // On the keypad too.
    ReadingActions.front()->setShortcuts({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Return),
                                          QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Enter)});
    Memo1->setMenuActions(ReadingActions);
}

void TForm1::wireHandlers() {
    SpeedButton1->OnClick = [this] { SpeedButton1Click(SpeedButton1); };
    SpeedButton2->OnClick = [this] { SpeedButton2Click(SpeedButton2); };
    SpeedButton3->OnClick = [this] { SpeedButton3Click(SpeedButton3); };
    SpeedButton4->OnClick = [this] { SpeedButton4Click(SpeedButton4); };
    SpeedButton5->OnClick = [this] { SpeedButton5Click(SpeedButton5); };
    SpeedButton6->OnClick = [this] { SpeedButton6Click(SpeedButton6); };
    SpeedButton7->OnClick = [this] { SpeedButton7Click(SpeedButton7); };
    SpeedButton8->OnClick = [this] { SpeedButton8Click(SpeedButton8); };
    SpeedButton9->OnClick = [this] { SpeedButton9Click(SpeedButton9); };
    CheckBox2->OnClick = [this] { CheckBox2Click(CheckBox2); };
    CheckBox3->OnClick = [this] { CheckBox3Click(CheckBox3); };
    CheckBox4->OnClick = [this] { CheckBox4Click(CheckBox4); };
    TrackBar1->OnChange = [this] { TrackBar1Change(TrackBar1); };
    TrackBar2->OnChange = [this] { TrackBar2Change(TrackBar2); };
    m_voiceRateVolume->watchVoiceList([this] { ComboBox1Change(ComboBox1); });
    QObject::connect(LanguagesButton, &QPushButton::clicked, this,
                     [this] { Guarded([this] { m_languageChoice->openLanguages(this); }); });
    SpVoice1->OnVoicesChanged = [this] { m_voiceRateVolume->voicesArrived(); };
    SpVoice1->OnStartStream = [this](TSpVoice *sender, int stream, const QVariant &position) {
        m_places->readingBegan(); // the offer is answered
        SpVoice1StartStream(sender, stream, position);
    };
    SpVoice1->OnEndStream = [this](TSpVoice *sender, int stream, const QVariant &position) {
        SpVoice1EndStream(sender, stream, position);
    };
    SpVoice1->OnWord = [this](TSpVoice *sender, int stream, const QVariant &position,
                              int characterPosition, int length) {
        m_reading->wordHeard(stream, characterPosition);
        SpVoice1Word(sender, stream, position, characterPosition, length);
    };
    SpVoice1->OnSentence = [this](TSpVoice *sender, int stream, const QVariant &position,
                                  int characterPosition, int length) {
        SpVoice1Sentence(sender, stream, position, characterPosition, length);
    };
}

TForm1::~TForm1() {
    Guarded([this] { FormDestroy(this); });
    SpVoice1->Disconnect();
    if (m_handle)
        DestroyWindowHandle(m_handle);
}

// The design's names, so that tests and tools find the controls by them.
void TForm1::nameControls() {
    const std::pair<QObject *, const char *> names[] = {{SpVoice1, "SpVoice1"},
                                                        {Panel1, "Panel1"},
                                                        {SpeedButton1, "SpeedButton1"},
                                                        {SpeedButton2, "SpeedButton2"},
                                                        {SpeedButton3, "SpeedButton3"},
                                                        {SpeedButton4, "SpeedButton4"},
                                                        {SpeedButton5, "SpeedButton5"},
                                                        {Panel2, "Panel2"},
                                                        {GroupBox1, "GroupBox1"},
                                                        {ComboBox1, "ComboBox1"},
                                                        {GroupBox2, "GroupBox2"},
                                                        {Label1, "Label1"},
                                                        {TrackBar1, "TrackBar1"},
                                                        {GroupBox3, "GroupBox3"},
                                                        {Label2, "Label2"},
                                                        {TrackBar2, "TrackBar2"},
                                                        {GroupBox4, "GroupBox4"},
                                                        {CheckBox1, "CheckBox1"},
                                                        {CheckBox2, "CheckBox2"},
                                                        {CheckBox3, "CheckBox3"},
                                                        {SpeedButton6, "SpeedButton6"},
                                                        {CheckBox4, "CheckBox4"},
                                                        {Memo1, "Memo1"},
                                                        {GroupBox5, "GroupBox5"},
                                                        {SpeedButton7, "SpeedButton7"},
                                                        {SpeedButton8, "SpeedButton8"},
                                                        {FontDialog1, "FontDialog1"},
                                                        {ColorDialog1, "ColorDialog1"},
                                                        {SpeedButton9, "SpeedButton9"},
                                                        {LanguageCheckBox, "LanguageCheckBox"},
                                                        {LanguagesButton, "LanguagesButton"}};
    for (const auto &[control, name] : names)
        control->setObjectName(QLatin1String(name));
}

// Keys for the toolbar's commands while the window is active. None of them is a key the text
// box takes for typing; each runs what a click on its button runs, nothing while it is disabled.
QHash<QWidget *, QKeySequence> TForm1::addShortcuts() {
    QHash<QWidget *, QKeySequence> shown;
    const std::pair<TSpeedButton *, QKeySequence> keys[] = {
        {SpeedButton1, QKeySequence(Qt::CTRL | Qt::Key_Return)},
        {SpeedButton1, QKeySequence(Qt::CTRL | Qt::Key_Enter)}, // on the keypad
        {SpeedButton2, QKeySequence(Qt::CTRL | Qt::Key_Space)},
        {SpeedButton3, QKeySequence(Qt::Key_Escape)},
        {SpeedButton4, QKeySequence(Qt::CTRL | Qt::Key_O)},
        {SpeedButton9, QKeySequence(Qt::Key_F1)},
        {SpeedButton5, QKeySequence(Qt::CTRL | Qt::Key_Q)},
    };
    for (const auto &[button, key] : keys) {
        auto *shortcut = new QShortcut(key, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, button, [button] {
            if (button->isEnabled() && button->OnClick)
                Guarded(button->OnClick);
        });
        if (!shown.contains(button)) // the first key is the one shown
            shown.insert(button, key);
    }
    return shown;
}

// What a screen reader says for each control, and the toolbar's tooltips with their keys.
void TForm1::describeControls(const QHash<QWidget *, QKeySequence> &keys) {
    struct Description {
        QWidget *control;
        const char *name; // nullptr: the caption, which the program changes
        const char *description;
        const char *tip;
    };
    const Description descriptions[] = {
        {Panel1, "Toolbar", "The commands of Kavix.", nullptr},
        {SpeedButton1, "Speak", "Reads the text aloud.", "Speak"},
        {SpeedButton2, nullptr, "Pauses the reading, or resumes it where it paused.",
         "Pause or resume"},
        {SpeedButton3, "Stop", "Stops the reading.", "Stop"},
        {SpeedButton4, "Options", "Shows or hides the options.", "Options"},
        {SpeedButton9, "Help", "Opens the help.", "Help"},
        {SpeedButton5, "Exit", "Closes Kavix.", "Exit"},
        {Panel2, "Options", "Voice, speech rate, volume and how the text is shown.", nullptr},
        {GroupBox1, "Voice", "The voice that reads.", nullptr},
        {ComboBox1, "Voice", "The voice that reads; type the first letters of a name to choose it.",
         nullptr},
        {LanguageCheckBox, "Choose the voice by the text's language",
         "Reads each paragraph, and each long sentence, in a voice of its language.", nullptr},
        {LanguagesButton, "Voice for each language", "Sets the voice that reads each language.",
         nullptr},
        {GroupBox2, "Speech Rate", "How fast the voice reads.", nullptr},
        {TrackBar1, "Speech Rate", "How fast the voice reads, from -10 to 10.", nullptr},
        {Label1, "Speech rate value", "The speech rate set.", nullptr},
        {GroupBox3, "Volume", "How loud the voice reads.", nullptr},
        {TrackBar2, "Volume", "How loud the voice reads, from 0 to 100.", nullptr},
        {Label2, "Volume value", "The volume set.", nullptr},
        {GroupBox4, "More Options", "When text is read and how it is shown.", nullptr},
        {CheckBox1, "Automatically start reading clipboard",
         "Reads every text copied in any program at once.", nullptr},
        {CheckBox2, "Show text when reading", "Shows the text while it is read.", nullptr},
        {CheckBox3, "Highlight each word when reading", "Marks each word as it is spoken.",
         nullptr},
        {CheckBox4, "Highlight each sentence when reading", "Marks each sentence as it is spoken.",
         nullptr},
        {GroupBox5, "Text Options", "The font and colours of the shown text.", nullptr},
        {SpeedButton7, "Select Font / Font Colour", "Chooses the font and colour of the text.",
         nullptr},
        {SpeedButton8, "Select Background Colour", "Chooses the background colour of the text.",
         nullptr},
        {SpeedButton6, "Close", "Hides the options.", nullptr},
        {Memo1, "Text", "The text to read; each copied text appears here.", nullptr},
    };
    for (const Description &d : descriptions) {
        if (d.name)
            d.control->setAccessibleName(QString::fromUtf8(d.name));
        QString description = QString::fromUtf8(d.description);
        const QKeySequence key = keys.value(d.control);
        if (!key.isEmpty()) {
            const QString keyText = key.toString(QKeySequence::NativeText);
            description += QStringLiteral(" Shortcut: ") + keyText + QLatin1Char('.');
            d.control->setToolTip(QString::fromUtf8(d.tip) + QStringLiteral(" (") + keyText +
                                  QLatin1Char(')'));
        }
        d.control->setAccessibleDescription(description);
    }
}

void TForm1::buildToolbar() {
    Panel1 = new TPanel(this);
    Panel1->setGeometry(0, 0, ClientWidth, ToolbarHeight);
    SpeedButton1 = toolbarButton(Panel1, 8, QStringLiteral("Speak"), "speak", 45);
    SpeedButton2 = toolbarButton(Panel1, 80, QStringLiteral("Pause"), "pause", 45);
    SpeedButton3 = toolbarButton(Panel1, 152, QStringLiteral("Stop"), "stop", 45);
    SpeedButton4 = toolbarButton(Panel1, 224, QStringLiteral("Options"), "options", 48);
    SpeedButton9 = toolbarButton(Panel1, 296, QStringLiteral("Help"), "help", 45);
    SpeedButton5 = toolbarButton(Panel1, 368, QStringLiteral("Exit"), "exit", 42);
}

void TForm1::buildOptionsPanel() {
    Panel2 = new TPanel(this);
    Panel2->setGeometry(0, 89, 449, 536);

    GroupBox1 = groupBox(Panel2, QStringLiteral("Voice"), {88, 8, 273, 65});
    auto *voices = new TComboBox(GroupBox1);
    voices->MakeEditable();
    ComboBox1 = voices;
    ComboBox1->setInsertPolicy(QComboBox::NoInsert);
    ComboBox1->setMaxVisibleItems(8);
    ComboBox1->setGeometry(8, 25, 257, 24);
    ComboBox1->setEditText(QStringLiteral("ComboBox1"));

    // The design's groups fill the panel's middle; the caption is the check box's tooltip and
    // accessible name in full.
    LanguageCheckBox = checkBox(Panel2, QStringLiteral("By language"), {368, 16, 78, 17});
    LanguageCheckBox->setToolTip(QStringLiteral("Choose the voice by the text's language"));
    LanguagesButton = new QPushButton(QStringLiteral("Voices\u2026"), Panel2);
    LanguagesButton->setGeometry(368, 40, 73, 26);

    GroupBox2 = groupBox(Panel2, QStringLiteral("Speech Rate"), {88, 80, 273, 65});
    TrackBar1 = new TTrackBar(GroupBox2, -10, 10);
    TrackBar1->setGeometry(3, 20, 198, 29);
    TrackBar1->setTickPosition(QSlider::TicksBelow);
    TrackBar1->setTickInterval(1);
    Label1 = new TLabel(GroupBox2, QString(), 257);
    Label1->setGeometry(219, 24, 38, 16);
    Label1->SetCaption(QStringLiteral("Label1"));

    GroupBox3 = groupBox(Panel2, QStringLiteral("Volume"), {88, 152, 273, 65});
    TrackBar2 = new TTrackBar(GroupBox3, 0, 100);
    TrackBar2->setGeometry(3, 20, 198, 29);
    TrackBar2->setTickPosition(QSlider::NoTicks);
    Label2 = new TLabel(GroupBox3, QString(), 257);
    Label2->setGeometry(219, 25, 38, 16);
    Label2->SetCaption(QStringLiteral("Label2"));

    GroupBox4 = groupBox(Panel2, QStringLiteral("More Options"), {88, 224, 273, 129});
    CheckBox1 = checkBox(GroupBox4, QStringLiteral("Automatically start reading clipboard"),
                         {8, 32, 249, 17});
    CheckBox2 = checkBox(GroupBox4, QStringLiteral("Show text when reading"), {8, 56, 233, 17});
    CheckBox3 =
        checkBox(GroupBox4, QStringLiteral("Highlight each word when reading"), {8, 80, 233, 17});
    CheckBox4 = checkBox(GroupBox4, QStringLiteral("Highlight each sentence when reading"),
                         {8, 104, 249, 17});

    GroupBox5 = groupBox(Panel2, QStringLiteral("Text Options"), {88, 360, 273, 121});
    SpeedButton7 = wideButton(GroupBox5, {8, 24, 257, 41},
                              QStringLiteral("Select Font / Font Colour"), "font", {43, 34});
    SpeedButton8 = wideButton(GroupBox5, {8, 72, 257, 41},
                              QStringLiteral("Select Background Colour"), "background", {39, 42});
    SpeedButton7->OpensDialog = true;
    SpeedButton8->OpensDialog = true;

    // Created after the groups so that it follows them, though it stands at the bottom.
    SpeedButton6 =
        wideButton(Panel2, {88, 488, 273, 41}, QStringLiteral("Close"), "close", {33, 32});
}

void TForm1::buildTextBox() {
    Memo1 = new TMemo(this);
    Memo1->setGeometry(8, 97, 25, 104);
    QFont font = arialPixels(16);
    Memo1->setFont(font);
    // The toolbar from left to right, then what shows below it: the options from top to bottom,
    // or the text. A layout hides what it covers, so Tab never lands out of sight.
    QWidget *const order[] = {SpeedButton1,    SpeedButton2, SpeedButton3, SpeedButton4,
                              SpeedButton9,    SpeedButton5, ComboBox1,    LanguageCheckBox,
                              LanguagesButton, TrackBar1,    TrackBar2,    CheckBox1,
                              CheckBox2,       CheckBox3,    CheckBox4,    SpeedButton7,
                              SpeedButton8,    SpeedButton6, Memo1};
    for (size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
}

// Its own, the group boxes' bold titles (Fusion's), the text box's.
QList<QFont> TForm1::FirstFonts() {
    QFont bold = arialPixels(13);
    bold.setBold(true);
    return {arialPixels(13), bold, arialPixels(16)};
}

void TForm1::Create() {
    Guarded([this] { FormCreate(this); });
}

void TForm1::FormCreate(QObject *) {
    JoinClipboardChain();
    m_reading->SpeechPaused = 0;
    SetClientHeight(ToolbarHeight);
    EmptyMemoAtStartup();
    FillVoiceList();
    ShowEngineRateAndVolume();
    EnableHighlightAtStartup();
    LoadSettings();
    ApplySlidersToEngine();
}

void TForm1::FormClose(QObject *) {
    RememberWhereReadingIs();
    SaveSettings();
}

void TForm1::RememberWhereReadingIs() {
    if (m_reading->reading() && m_reading->place())
        m_places->stoppedAt(m_reading->place()->text, m_reading->place()->position);
    m_places->settle(); // written before the program ends
}

void TForm1::OfferToCarryOn() {
    m_places->textShown(Memo1->toPlainText());
}

void TForm1::FormDestroy(QObject *) {
    LeaveClipboardChain();
    ReleaseVoiceListTokens();
}

void TForm1::closeEvent(QCloseEvent *event) {
    if (Guarded([this] { FormClose(this); }))
        event->accept();
    else
        event->ignore(); // the close is abandoned; the window stays usable
}

void TForm1::SetClientHeight(int height) {
    const QRect before = frameGeometry();
    setFixedSize(ClientWidth, fittingHeight(height));
    placeInsideWorkArea(before);
    showWhatIsInView();
}

// On a work area lower than the layout (a small screen, a large scale) the window takes the
// whole height and the options panel scrolls.
int TForm1::fittingHeight(int height) const {
    if (!screen())
        return height;
    const int frame = frameGeometry().height() - geometry().height();
    const int room = screen()->availableGeometry().height() - frame;
    return std::max(ToolbarHeight, std::min(height, room));
}

// Panel2 and Memo1 drop out of view below the client area or behind each other; what is out
// of view is hidden, so that it gives up the focus, leaves the Tab cycle and tells a screen
// reader that it is not showing.
void TForm1::showWhatIsInView() {
    const QRect below(0, ToolbarHeight, width(), std::max(0, height() - ToolbarHeight));
    const QObjectList &stacking = children();
    auto inView = [&](QWidget *control, QWidget *other) {
        const QRect shown = control->geometry() & below;
        if (shown.isEmpty())
            return false;
        const bool behind = stacking.indexOf(control) < stacking.indexOf(other);
        return !(behind && other->geometry().contains(shown));
    };
    const bool panel = inView(Panel2, Memo1);
    const bool memo = inView(Memo1, Panel2);
    QWidget *const focus = focusWidget();
    Panel2->setVisible(panel);
    Memo1->setVisible(memo);
    // Qt moves the focus off a hidden control only in the active window, and not always to a
    // control in view.
    const QWidget *now = focusWidget();
    if (focus && (!now || !now->isVisible())) {
        for (QWidget *next = focus->nextInFocusChain(); next != focus;
             next = next->nextInFocusChain()) {
            if (next->isVisible() && next->isEnabled() && (next->focusPolicy() & Qt::TabFocus)) {
                next->setFocus(Qt::OtherFocusReason);
                break;
            }
        }
    }
}

// A window docked at the bottom of the work area grows upward, every layout stays inside the
// work area, and the toolbar goes back to where it stood before a layout moved it.
void TForm1::placeInsideWorkArea(const QRect &before) {
    if (!screen())
        return;
    const QRect area = screen()->availableGeometry();
    const int frameHeight = frameGeometry().height();
    if (height() == ToolbarHeight && m_toolbarPlace) {
        // Unless the user moved the window meanwhile (a snap moves it by less).
        const QPoint place = *m_toolbarPlace;
        m_toolbarPlace.reset();
        if ((before.topLeft() - m_grownPlace).manhattanLength() <= 2 * SnapDistance) {
            move(place);
            return;
        }
    }
    int top = before.top();
    if (std::abs(before.bottom() - area.bottom()) < SnapDistance)
        top = before.bottom() + 1 - frameHeight;
    top = std::max(std::min(top, area.bottom() + 1 - frameHeight), area.top());
    if (top == before.top())
        return;
    if (!m_toolbarPlace)
        m_toolbarPlace = before.topLeft();
    m_grownPlace = QPoint(before.left(), top);
    move(m_grownPlace);
}

void TForm1::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    realign();
}

void TForm1::realign() {
    Panel1->setGeometry(0, 0, width(), ToolbarHeight);
    const QRect below(0, ToolbarHeight, width(), std::max(0, height() - ToolbarHeight));
    if (m_panel2Aligned)
        Panel2->setGeometry(below);
    if (m_memo1Aligned)
        Memo1->setGeometry(below);
    showWhatIsInView();
}

// Snaps the window onto an edge of its screen's work area when a move brings it near one.
void TForm1::moveEvent(QMoveEvent *event) {
    QWidget::moveEvent(event);
    if (m_snapping || !screen())
        return;
    const QRect area = screen()->availableGeometry();
    const QRect frame = frameGeometry();
    QPoint target = frame.topLeft();
    if (std::abs(frame.left() - area.left()) < SnapDistance)
        target.setX(area.left());
    else if (std::abs(frame.right() - area.right()) < SnapDistance)
        target.setX(area.right() - frame.width() + 1);
    if (std::abs(frame.top() - area.top()) < SnapDistance)
        target.setY(area.top());
    else if (std::abs(frame.bottom() - area.bottom()) < SnapDistance)
        target.setY(area.bottom() - frame.height() + 1);
    if (target != frame.topLeft()) {
        m_snapping = true;
        move(target);
        m_snapping = false;
    }
}

void TForm1::OpenOptionsPanel() {
    SetClientHeight(OptionsHeight);
    Panel2->raise();
    m_panel2Aligned = true;
    realign();
}

void TForm1::CloseOptionsPanel() {
    m_panel2Aligned = false;
    Memo1->lower();
    SetClientHeight(ToolbarHeight);
    showWhatIsInView();
}

void TForm1::EnterReadingLayout() {
    SetClientHeight(ReadingHeight);
    Panel2->lower();
    m_memo1Aligned = true;
    realign();
}

void TForm1::LeaveReadingLayout() {
    SetClientHeight(ToolbarHeight);
    m_memo1Aligned = false;
    showWhatIsInView();
}

void TForm1::SpeedButton4Click(QObject *) {
    if (ClientHeight() == ToolbarHeight)
        OpenOptionsPanel();
    else
        CloseOptionsPanel();
}

void TForm1::SpeedButton5Click(QObject *) {
    close();
}

void TForm1::SpeedButton6Click(QObject *) {
    CloseOptionsPanel();
}

void TForm1::SpeedButton9Click(QObject *) {
    OpenHelp();
}

HWND TForm1::Handle() {
    if (!m_handle)
        m_handle = CreateWindowHandle([this](TMessage &message) { dispatchMessage(message); });
    return m_handle;
}

void TForm1::dispatchMessage(TMessage &message) {
    switch (message.Msg) {
    case WM_DRAWCLIPBOARD:
        Guarded([&] { WMDrawClipboard(message); });
        break;
    case WM_CHANGECBCHAIN:
        Guarded([&] { WMChangeCBChain(message); });
        break;
    default:
        break;
    }
    message.Result = 0;
}

// --- Handed on to the subsystems.

void TForm1::SpeedButton1Click(QObject *) {
    m_reading->speak();
}
void TForm1::SpeedButton2Click(QObject *) {
    m_reading->pauseResume();
}
void TForm1::SpeedButton3Click(QObject *) {
    m_reading->stop();
}
void TForm1::SpVoice1StartStream(TSpVoice *, int, const QVariant &) {
    m_reading->startStream();
}
void TForm1::SpVoice1EndStream(TSpVoice *, int StreamNumber, const QVariant &) {
    m_languageChoice->endStream(StreamNumber);
    m_textView->streamEnded(StreamNumber);
    m_reading->endStream(StreamNumber);
}
void TForm1::ReadFromHere() {
    m_reading->readFrom(Memo1->textCursor().selectionStart());
}
void TForm1::StepReading(ReadingStep step) {
    m_reading->step(step);
}

void TForm1::FillVoiceList() {
    m_voiceRateVolume->FillVoiceList();
}
void TForm1::ShowEngineRateAndVolume() {
    m_voiceRateVolume->ShowEngineRateAndVolume();
}
void TForm1::ApplySlidersToEngine() {
    m_voiceRateVolume->ApplySlidersToEngine();
}
void TForm1::ComboBox1Change(QObject *) {
    m_voiceRateVolume->voiceChanged();
}
void TForm1::TrackBar1Change(QObject *) {
    m_voiceRateVolume->rateChanged();
}
void TForm1::TrackBar2Change(QObject *) {
    m_voiceRateVolume->volumeChanged();
}
void TForm1::ReleaseVoiceListTokens() {
    m_voiceRateVolume->ReleaseVoiceListTokens();
}

void TForm1::JoinClipboardChain() {
    m_clipboard->join();
}
void TForm1::LeaveClipboardChain() {
    m_clipboard->leave();
}
void TForm1::WMDrawClipboard(TMessage &Message) {
    m_clipboard->drawClipboard(Message);
}
void TForm1::WMChangeCBChain(TMessage &Message) {
    m_clipboard->changeChain(Message);
}

void TForm1::EmptyMemoAtStartup() {
    m_places->textGone(); // an offer, or one still looked for, was for the text emptied here
    m_textView->emptyAtStartup();
}
void TForm1::EnableHighlightAtStartup() {
    m_textView->enableHighlightAtStartup();
}
void TForm1::CheckBox2Click(QObject *) {
    m_textView->showTextClicked();
}
void TForm1::CheckBox3Click(QObject *) {
    m_textView->highlightWordClicked();
}
void TForm1::CheckBox4Click(QObject *) {
    m_textView->highlightSentenceClicked();
}
void TForm1::SpVoice1Word(TSpVoice *, int StreamNumber, const QVariant &, int CharacterPosition,
                          int Length) {
    m_languageChoice->word(StreamNumber, CharacterPosition);
    m_textView->word(StreamNumber, CharacterPosition, Length);
}
void TForm1::SpVoice1Sentence(TSpVoice *, int StreamNumber, const QVariant &, int CharacterPosition,
                              int Length) {
    m_textView->sentence(StreamNumber, CharacterPosition, Length);
}
void TForm1::SpeedButton7Click(QObject *) {
    m_textView->chooseFont();
}
void TForm1::SpeedButton8Click(QObject *) {
    m_textView->chooseBackground();
}

// --- Commands from outside (app/remote_control).

RemoteCommands TForm1::remoteCommands() {
    RemoteCommands commands;
    commands.readSelection = [this](std::function<void(const QString &)> done) {
        if (!m_selectionReader)
            m_selectionReader = MakeSelectionReader();
        m_selectionReader->read([this, done = std::move(done)](const SelectionText &selection) {
            if (selection.ok())
                Guarded([&] { readText(selection.text); });
            done(selection.error);
        });
    };
    commands.readClipboard = [this] {
        Guarded([this] {
            if (ClipboardHasText())
                readText(ClipboardText());
        });
    };
    commands.pause = [this] { Guarded([this] { SpeedButton2Click(SpeedButton2); }); };
    commands.stop = [this] { Guarded([this] { SpeedButton3Click(SpeedButton3); }); };
    commands.next = [this] { Guarded([this] { StepReading(ReadingStep::NextSentence); }); };
    commands.previous = [this] { Guarded([this] { StepReading(ReadingStep::PreviousSentence); }); };
    commands.show = [this] {
        showNormal();
        raise();
        activateWindow();
    };
    commands.speak = [this](const QString &text) { Guarded([&] { readText(text); }); };
    return commands;
}

void TForm1::readText(const QString &text) {
    Memo1->clear();
    Memo1->insertPlainText(text);
    SpeedButton1Click(this);
}
