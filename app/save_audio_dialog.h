#pragma once

#include "speech/audio_export.h"

#include <QDialog>

#include <functional>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class SaveAudioJob;

// "Save as audio…": the text box's text saved in the voice, rate and volume now set, to a file
// whose format the user picks, optionally with its timings; a progress bar and Cancel while it
// runs. Not modal: the window stays usable, and reading aloud goes on meanwhile.
class SaveAudioDialog : public QDialog {
    Q_OBJECT
public:
    // What is saved, read at each Save.
    struct Source {
        std::function<QString()> text;
        std::function<SpeechToken()> voice;   // null when there is none
        std::function<SpeechTokens()> voices; // every listed voice
        std::function<int()> rate;
        std::function<int()> volume;
    };
    // program: the kavix executable that saves; empty for the running one.
    SaveAudioDialog(QWidget *parent, Source source, QString program = {});
    ~SaveAudioDialog() override;

    // Opens the dialog (Ctrl+S), for the window and the text box's context menu.
    QAction *openAction() const { return m_openAction; }
    // The same action for a window that builds the dialog only when it is first opened;
    // triggering it does nothing until connected.
    static QAction *makeOpenAction(QObject *owner);
    void openDialog();

    QLineEdit *fileEdit() const { return m_file; }
    QComboBox *formatBox() const { return m_format; }
    QCheckBox *timingsBox() const { return m_timings; }
    QCheckBox *wordTimingsBox() const { return m_wordTimings; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *cancelButton() const { return m_cancel; }
    QProgressBar *progressBar() const { return m_progress; }
    QLabel *statusLabel() const { return m_status; }
    QLabel *voiceLabel() const { return m_voiceNote; }
    bool saving() const;

signals:
    void saveEnded(AudioExport::Outcome outcome);

protected:
    void reject() override; // Esc and Cancel: cancels a save that runs, else closes

private:
    void browse();
    void formatChosen(int index);
    void save();
    void startSave();
    void ended(AudioExport::Outcome outcome, const QString &message);
    // The voice to save with: the current one, or the nearest that can be saved; null with a
    // message when there is none.
    SpeechToken savableVoice(QString *note);
    void setSaving(bool saving);
    void tell(const QString &message);

    Source m_source;
    SaveAudioJob *m_job;
    QAction *m_openAction;
    QLineEdit *m_file;
    QPushButton *m_browse;
    QComboBox *m_format;
    QCheckBox *m_timings;
    QCheckBox *m_wordTimings;
    QLabel *m_voiceNote;
    QProgressBar *m_progress;
    QLabel *m_status;
    QPushButton *m_save;
    QPushButton *m_cancel;
    QString m_confirmedReplace; // a file the user agreed to replace
};
