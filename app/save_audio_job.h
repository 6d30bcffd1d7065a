#pragma once

#include "speech/audio_export.h"

#include <QObject>
#include <QProcess>
#include <QString>

#include <memory>

class QTimer;

// The window's save: `kavix --save-audio` in a process of its own (espeak-ng allows one engine
// per process, and the window's keeps reading aloud meanwhile), fed the text on its standard
// input, its progress read from its standard output. Nothing here waits for the process.
class SaveAudioJob : public QObject {
    Q_OBJECT
public:
    // program: the kavix executable; empty for the running one.
    explicit SaveAudioJob(QString program = {}, QObject *parent = nullptr);
    ~SaveAudioJob() override; // a save still running is stopped, its files removed

    void start(const AudioExportRequest &request);
    // Asks the save to stop; one that does not within a bound is killed. finished(Cancelled)
    // follows once it is gone, and its files with it.
    void cancel();
    bool running() const;

    // How long a save that was asked to stop may take to remove its files.
    static constexpr int StopBoundMs = 3000;

signals:
    void progressed(qint64 done, qint64 total);
    void finished(AudioExport::Outcome outcome, const QString &message);

private:
    void readProgress();
    void ended(int exitCode, QProcess::ExitStatus status);

    QString m_program;
    std::unique_ptr<QProcess> m_process;
    QTimer *m_stopBound;
    QByteArray m_pending; // a progress line not yet complete
    bool m_cancelling = false;
};
