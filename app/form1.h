#pragma once

#include "platform/colors.h"
#include "platform/controls.h"
#include "platform/dialogs.h"
#include "platform/window_messages.h"
#include "speech/sentence_steps.h"
#include "speech/sp_voice.h"
#include "text/memo.h"

#include <QComboBox>
#include <QFont>
#include <QGroupBox>
#include <QHash>
#include <QKeySequence>
#include <QList>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QAction;
class CarryOnOffer;
class ReadingPlaces;
class ClipboardWatcher;
class SelectionReader;
struct RemoteCommands;
class LanguageChoice;
class QPushButton;
class ReadingControl;
class SaveAudioDialog;
class TextView;
class VoiceRateVolume;

// Client heights; the height alone tells the layout.
constexpr int ToolbarHeight = 89;
constexpr int ReadingHeight = 532;
constexpr int OptionsHeight = 624;
constexpr int ClientWidth = 448;
constexpr int SnapDistance = 30;

// The main window: the control tree, the layouts and the window's own commands. Each handler of
// a subsystem hands on to the subsystem's class (speech/reading_control, speech/voice_rate_volume,
// text/clipboard_watcher, text/text_view), which the window owns.
class TForm1 : public QWidget {
    Q_OBJECT
public:
    TForm1();
    ~TForm1() override;

    // Runs FormCreate inside the guard; the program calls it once, right after construction.
    void Create();
    // The fonts the window is first drawn with, for finding them ahead.
    static QList<QFont> FirstFonts();

    TSpVoice *SpVoice1;
    TPanel *Panel1;
    TSpeedButton *SpeedButton1;
    TSpeedButton *SpeedButton2;
    TSpeedButton *SpeedButton3;
    TSpeedButton *SpeedButton4;
    TSpeedButton *SpeedButton5;
    TPanel *Panel2;
    QGroupBox *GroupBox1;
    QComboBox *ComboBox1;
    QGroupBox *GroupBox2;
    TLabel *Label1;
    TTrackBar *TrackBar1;
    QGroupBox *GroupBox3;
    TLabel *Label2;
    TTrackBar *TrackBar2;
    QGroupBox *GroupBox4;
    TCheckBox *CheckBox1;
    TCheckBox *CheckBox2;
    TCheckBox *CheckBox3;
    TSpeedButton *SpeedButton6;
    TCheckBox *CheckBox4;
    TMemo *Memo1;
    QGroupBox *GroupBox5;
    TSpeedButton *SpeedButton7;
    TSpeedButton *SpeedButton8;
    TFontDialog *FontDialog1;
    TColorDialog *ColorDialog1;
    TSpeedButton *SpeedButton9;
    // Beside the voice group: the voice chosen by the text's language, and the voice for each.
    TCheckBox *LanguageCheckBox;
    QPushButton *LanguagesButton;

    // --- app/: window life, layouts and commands
    void FormCreate(QObject *Sender);
    void FormClose(QObject *Sender);
    void FormDestroy(QObject *Sender);
    void OpenOptionsPanel();
    void CloseOptionsPanel();
    void EnterReadingLayout();
    void LeaveReadingLayout();
    void SpeedButton4Click(QObject *Sender); // Options
    void SpeedButton5Click(QObject *Sender); // Exit
    void SpeedButton6Click(QObject *Sender); // Close
    void SpeedButton9Click(QObject *Sender); // Help
    int ClientHeight() const { return height(); }
    void SetClientHeight(int height);
    HWND Handle(); // created on first call
    // Where the window's controls are aligned; a control that loses its alignment keeps its bounds.
    bool Panel2Aligned() const { return m_panel2Aligned; }
    bool Memo1Aligned() const { return m_memo1Aligned; }

    // The subsystems, for tests and tools.
    ReadingControl &Reading() { return *m_reading; }
    ReadingPlaces &Places() { return *m_places; }
    VoiceRateVolume &VoiceRate() { return *m_voiceRateVolume; }
    LanguageChoice &Languages() { return *m_languageChoice; }
    ClipboardWatcher &Clipboard() { return *m_clipboard; }
    TextView &View() { return *m_textView; }

    // What each command from outside does (app/remote_control): as its button, or as a copy
    // followed by Speak, inside the guard.
    RemoteCommands remoteCommands();
    // The text goes into the text box as a copied text would, then the Speak command runs.
    void readText(const QString &text);

    // --- app/settings.cpp
    void LoadSettings();
    void SaveSettings();
    bool SettingsLoaded() const { return m_settingsLoaded; }

    // --- speech/reading_control
    void SpeedButton1Click(QObject *Sender); // Speak
    void SpeedButton2Click(QObject *Sender); // Pause/Resume
    void SpeedButton3Click(QObject *Sender); // Stop
    void SpVoice1StartStream(TSpVoice *ASender, int StreamNumber, const QVariant &StreamPosition);
    void SpVoice1EndStream(TSpVoice *ASender, int StreamNumber, const QVariant &StreamPosition);
    void ReadFromHere(); // from the word at the caret (the start of the selection)
    // Where a text stopped is kept for the next run; a copy of such a text offers to carry on.
    void RememberWhereReadingIs();
    void OfferToCarryOn();
    CarryOnOffer *Offer() { return m_carryOnOffer; }
    void StepReading(ReadingStep step);
    // Read from here, next and previous sentence, next and previous paragraph.
    std::vector<QAction *> ReadingActions;

    // --- speech/voice_rate_volume
    void FillVoiceList();
    void ShowEngineRateAndVolume();
    void ApplySlidersToEngine();
    void ComboBox1Change(QObject *Sender);
    void TrackBar1Change(QObject *Sender);
    void TrackBar2Change(QObject *Sender);
    void ReleaseVoiceListTokens();

    // --- text/clipboard_watcher
    void JoinClipboardChain();
    void LeaveClipboardChain();
    void WMDrawClipboard(TMessage &Message);
    void WMChangeCBChain(TMessage &Message);

    // --- text/text_view
    void EmptyMemoAtStartup();
    void EnableHighlightAtStartup();
    void CheckBox2Click(QObject *Sender);
    void CheckBox3Click(QObject *Sender);
    void CheckBox4Click(QObject *Sender);
    void SpVoice1Word(TSpVoice *ASender, int StreamNumber, const QVariant &StreamPosition,
                      int CharacterPosition, int Length);
    void SpVoice1Sentence(TSpVoice *ASender, int StreamNumber, const QVariant &StreamPosition,
                          int CharacterPosition, int Length);
    void SpeedButton7Click(QObject *Sender); // Select Font / Font Colour
    void SpeedButton8Click(QObject *Sender); // Select Background Colour

protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void moveEvent(QMoveEvent *event) override;

private:
    void buildToolbar();
    void buildOptionsPanel();
    void buildTextBox();
    void nameControls();
    QHash<QWidget *, QKeySequence> addShortcuts(); // the key shown for each button
    void describeControls(const QHash<QWidget *, QKeySequence> &keys);
    void placeInsideWorkArea(const QRect &before);
    int fittingHeight(int height) const;
    void realign();
    void showWhatIsInView();
    void dispatchMessage(TMessage &message);

    SaveAudioDialog &saveAudioDialog(); // built on first use
    void wireHandlers();
    void addReadingActions();

    std::unique_ptr<ReadingControl> m_reading;
    std::unique_ptr<VoiceRateVolume> m_voiceRateVolume;
    std::unique_ptr<LanguageChoice> m_languageChoice;
    std::unique_ptr<ClipboardWatcher> m_clipboard;
    std::unique_ptr<TextView> m_textView;
    std::unique_ptr<SelectionReader> m_selectionReader;
    std::unique_ptr<SaveAudioDialog> m_saveAudio; // a window of its own, not in the control tree
    std::unique_ptr<ReadingPlaces> m_places;
    CarryOnOffer *m_carryOnOffer = nullptr;
    // Where the toolbar stood before a layout moved the window up to keep it on the screen.
    std::optional<QPoint> m_toolbarPlace;
    QPoint m_grownPlace;
    bool m_panel2Aligned = false;
    bool m_memo1Aligned = false;
    bool m_settingsLoaded = false;
    bool m_snapping = false;
    HWND m_handle = 0;
};
