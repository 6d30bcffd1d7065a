#include "app/save_audio_dialog.h"

#include "app/save_audio_job.h"
#include "platform/exception.h"
#include "speech/engine/audio_file_format.h"
#include "speech/engine/engine_calls.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int ProgressSteps = 1000;

QString withExtension(const QString &path, const QString &extension) {
    const QFileInfo info(path);
    if (info.fileName().isEmpty())
        return path;
    const QString base =
        info.suffix().isEmpty() ? path : path.left(path.size() - info.suffix().size() - 1);
    return base + u'.' + extension;
}

} // namespace

QAction *SaveAudioDialog::makeOpenAction(QObject *owner) {
    auto *action = new QAction(tr("Save as &audio\u2026"), owner);
    action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    action->setShortcutContext(Qt::WindowShortcut);
    return action;
}

SaveAudioDialog::SaveAudioDialog(QWidget *parent, Source source, QString program)
    : QDialog(parent), m_source(std::move(source)), m_job(new SaveAudioJob(program, this)) {
    setWindowTitle(tr("Save as audio"));
    if (!parent) // beside a window that stays on top
        setWindowFlag(Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_QuitOnClose, false); // the program ends with its main window

    setObjectName(QStringLiteral("SaveAudioDialog"));

    m_openAction = makeOpenAction(this);
    connect(m_openAction, &QAction::triggered, this, &SaveAudioDialog::openDialog);

    m_file = new QLineEdit(this);
    m_file->setAccessibleName(tr("File name"));
    m_file->setAccessibleDescription(tr("The audio file to save; its extension names the format"));
    m_browse = new QPushButton(tr("&Browse\u2026"), this);
    m_browse->setAccessibleDescription(tr("Choose the file in a file dialog"));
    auto *fileRow = new QHBoxLayout;
    fileRow->addWidget(m_file, 1);
    fileRow->addWidget(m_browse);

    m_format = new QComboBox(this);
    m_format->setAccessibleName(tr("Format"));
    for (const AudioFileFormat &format : AudioFileFormat::all())
        if (SpeechEngines().canWrite(format))
            m_format->addItem(QStringLiteral("%1 (.%2)").arg(format.name, format.extension),
                              format.extension);
    m_format->setCurrentIndex(std::max(0, m_format->findData(QStringLiteral("ogg"))));

    m_timings =
        new QCheckBox(tr("Save the &timings beside it (WebVTT, one cue per sentence)"), this);
    m_timings->setAccessibleDescription(
        tr("Writes a .vtt file beside the audio, so that players show the text in step"));
    m_wordTimings = new QCheckBox(tr("A cue for every &word too"), this);
    m_wordTimings->setEnabled(false);
    connect(m_timings, &QCheckBox::toggled, m_wordTimings, &QWidget::setEnabled);

    m_voiceNote = new QLabel(this);
    m_voiceNote->setWordWrap(true);
    m_voiceNote->setVisible(false);
    m_progress = new QProgressBar(this);
    m_progress->setRange(0, ProgressSteps);
    m_progress->setValue(0);
    m_progress->setAccessibleName(tr("Saving progress"));
    m_status = new QLabel(this);
    m_status->setWordWrap(true);
    m_status->setAccessibleName(tr("Status"));

    auto *buttons = new QDialogButtonBox(this);
    m_save = buttons->addButton(tr("&Save"), QDialogButtonBox::AcceptRole);
    m_save->setDefault(true);
    m_cancel = buttons->addButton(QDialogButtonBox::Cancel);
    m_cancel->setAccessibleDescription(tr("Stops a save that runs; else closes"));

    auto *form = new QFormLayout;
    auto *fileLabel = new QLabel(tr("&File:"), this);
    fileLabel->setBuddy(m_file);
    form->addRow(fileLabel, fileRow);
    auto *formatLabel = new QLabel(tr("F&ormat:"), this);
    formatLabel->setBuddy(m_format);
    form->addRow(formatLabel, m_format);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_timings);
    layout->addWidget(m_wordTimings);
    layout->addWidget(m_voiceNote);
    layout->addWidget(m_progress);
    layout->addWidget(m_status);
    layout->addWidget(buttons);

    connect(m_browse, &QPushButton::clicked, this, &SaveAudioDialog::browse);
    connect(m_format, &QComboBox::activated, this, &SaveAudioDialog::formatChosen);
    connect(m_file, &QLineEdit::textEdited, this, [this] { m_confirmedReplace.clear(); });
    connect(m_save, &QPushButton::clicked, this, &SaveAudioDialog::save);
    connect(m_cancel, &QPushButton::clicked, this, &SaveAudioDialog::reject);
    connect(m_job, &SaveAudioJob::progressed, this, [this](qint64 done, qint64 total) {
        m_progress->setValue(int(total > 0 ? done * ProgressSteps / total : 0));
    });
    connect(m_job, &SaveAudioJob::finished, this, &SaveAudioDialog::ended);
    m_voiceNote->setAccessibleName(tr("Voice"));
    setSaving(false);
}

SaveAudioDialog::~SaveAudioDialog() = default;

bool SaveAudioDialog::saving() const {
    return m_job->running();
}

void SaveAudioDialog::openDialog() {
    if (m_file->text().isEmpty())
        m_file->setText(
            QDir::home().filePath(QStringLiteral("Kavix.") + m_format->currentData().toString()));
    if (!saving()) {
        try {
            QString note;
            savableVoice(&note);
            m_voiceNote->setText(note);
            m_voiceNote->setVisible(!note.isEmpty());
        } catch (const Exception &e) {
            tell(e.message());
        }
    }
    show();
    raise();
    activateWindow();
    m_file->setFocus();
}

void SaveAudioDialog::browse() {
    const QString chosen = QFileDialog::getSaveFileName(
        this, tr("Save as audio"), m_file->text(), tr("Audio (*.wav *.flac *.ogg *.opus *.mp3)"));
    if (chosen.isEmpty())
        return;
    m_file->setText(chosen);
    m_confirmedReplace = chosen; // the file dialog asked
    if (const auto format = AudioFileFormat::forPath(chosen))
        m_format->setCurrentIndex(std::max(0, m_format->findData(format->extension)));
}

void SaveAudioDialog::formatChosen(int index) {
    m_file->setText(withExtension(m_file->text(), m_format->itemData(index).toString()));
    m_confirmedReplace.clear();
}

SpeechToken SaveAudioDialog::savableVoice(QString *note) {
    note->clear();
    SpeechToken voice = m_source.voice();
    if (!voice || CanSaveVoice(voice->Id()))
        return voice;
    const SpeechTokens voices = m_source.voices();
    SpeechToken nearest = voices ? NearestSavableVoice(*voice, *voices) : nullptr;
    *note = CannotSaveVoiceMessage(*voice, nearest) +
            (nearest ? tr(". Kavix saves with \"%1\" instead.")
                           .arg(nearest->GetAttribute(QStringLiteral("Name")))
                     : tr(". Choose a voice of espeak-ng or flite in Options."));
    return nearest;
}

void SaveAudioDialog::save() {
    if (saving())
        return;
    try {
        startSave();
    } catch (const Exception &e) { // the engine could not tell its voice, rate or volume
        tell(e.message());
    }
}

void SaveAudioDialog::startSave() {
    QString path = m_file->text().trimmed();
    if (QFileInfo(path).fileName().isEmpty())
        return tell(tr("Choose a file name."));
    if (QFileInfo(path).suffix().isEmpty())
        path = withExtension(path, m_format->currentData().toString());
    if (!AudioFileFormat::forPath(path))
        return tell(tr("Kavix cannot tell the format from the name %1: it saves %2 files.")
                        .arg(QFileInfo(path).fileName(), AudioFileFormat::knownExtensions()));
    path = QFileInfo(path).absoluteFilePath();
    m_file->setText(path);
    if (QFileInfo::exists(path) && m_confirmedReplace != path) {
        m_confirmedReplace = path;
        return tell(tr("%1 exists. Press Save again to replace it.").arg(path));
    }
    const QString text = m_source.text();
    if (text.trimmed().isEmpty())
        return tell(tr("There is no text to save: put some in the text box."));
    QString note;
    const SpeechToken voice = savableVoice(&note);
    m_voiceNote->setText(note);
    m_voiceNote->setVisible(!note.isEmpty());
    if (!voice && !note.isEmpty())
        return tell(note);

    AudioExportRequest request;
    request.text = text;
    request.target = path;
    if (m_timings->isChecked()) {
        request.timings = withExtension(path, QStringLiteral("vtt"));
        request.wordCues = m_wordTimings->isChecked();
    }
    request.voiceId = voice ? voice->Id() : QString();
    request.rate = m_source.rate();
    request.volume = m_source.volume();
    m_progress->setValue(0);
    tell(tr("Saving %1\u2026").arg(QFileInfo(path).fileName()));
    setSaving(true);
    m_job->start(request);
}

void SaveAudioDialog::reject() {
    if (saving()) {
        tell(tr("Stopping\u2026"));
        m_job->cancel();
        return;
    }
    QDialog::reject();
}

void SaveAudioDialog::ended(AudioExport::Outcome outcome, const QString &message) {
    setSaving(false);
    m_confirmedReplace.clear();
    switch (outcome) {
    case AudioExport::Outcome::Saved:
        m_progress->setValue(ProgressSteps);
        tell(tr("Saved %1.").arg(m_file->text()));
        break;
    case AudioExport::Outcome::Cancelled:
        m_progress->setValue(0);
        tell(tr("Cancelled: nothing was saved."));
        break;
    case AudioExport::Outcome::Failed:
        m_progress->setValue(0);
        tell(tr("Not saved: %1").arg(message));
        break;
    }
    emit saveEnded(outcome);
}

void SaveAudioDialog::setSaving(bool saving) {
    for (QWidget *control :
         std::initializer_list<QWidget *>{m_file, m_browse, m_format, m_timings, m_save})
        control->setEnabled(!saving);
    m_wordTimings->setEnabled(!saving && m_timings->isChecked());
    m_cancel->setText(saving ? tr("&Cancel saving") : tr("Close"));
}

void SaveAudioDialog::tell(const QString &message) {
    m_status->setText(message);
}
