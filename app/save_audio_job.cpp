#include "app/save_audio_job.h"

#include "speech/pending_file.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTimer>

SaveAudioJob::SaveAudioJob(QString program, QObject *parent)
    : QObject(parent), m_program(std::move(program)), m_stopBound(new QTimer(this)) {
    m_stopBound->setSingleShot(true);
    m_stopBound->setInterval(StopBoundMs);
    connect(m_stopBound, &QTimer::timeout, this, [this] {
        if (m_process)
            m_process->kill();
    });
}

SaveAudioJob::~SaveAudioJob() {
    if (!m_process)
        return;
    m_process->disconnect(this);
    m_process.reset(); // kills it
    RemoveAbandonedSaves();
}

bool SaveAudioJob::running() const {
    return m_process != nullptr;
}

void SaveAudioJob::start(const AudioExportRequest &request) {
    if (m_process)
        return;
    QStringList arguments{QStringLiteral("--save-audio"),   request.target,
                          QStringLiteral("--rate"),         QString::number(request.rate),
                          QStringLiteral("--volume"),       QString::number(request.volume),
                          QStringLiteral("--save-progress")};
    if (!request.voiceId.isEmpty())
        arguments << QStringLiteral("--voice") << request.voiceId;
    if (!request.timings.isEmpty())
        arguments << QStringLiteral("--timings") << request.timings;
    if (request.wordCues)
        arguments << QStringLiteral("--word-timings");
    m_process = std::make_unique<QProcess>();
    m_cancelling = false;
    m_pending.clear();
    connect(m_process.get(), &QProcess::readyReadStandardOutput, this, &SaveAudioJob::readProgress);
    connect(m_process.get(), &QProcess::finished, this, &SaveAudioJob::ended);
    connect(m_process.get(), &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            ended(-1, QProcess::CrashExit);
    });
    if (m_program.isEmpty())
        m_program = QCoreApplication::applicationFilePath();
    m_process->start(m_program, arguments);
    if (!m_process)
        return; // it could not start
    // Written from the event loop as the process takes it.
    m_process->write(request.text.toUtf8());
    m_process->closeWriteChannel();
}

void SaveAudioJob::cancel() {
    if (!m_process || m_cancelling)
        return;
    m_cancelling = true;
    m_process->terminate();
    m_stopBound->start();
}

void SaveAudioJob::readProgress() {
    m_pending += m_process->readAllStandardOutput();
    qsizetype end;
    while ((end = m_pending.indexOf('\n')) >= 0) {
        const QList<QByteArray> words = m_pending.left(end).split(' ');
        m_pending.remove(0, end + 1);
        if (words.size() == 3 && words[0] == "progress")
            emit progressed(words[1].toLongLong(), words[2].toLongLong());
    }
}

void SaveAudioJob::ended(int exitCode, QProcess::ExitStatus status) {
    if (!m_process)
        return;
    m_stopBound->stop();
    std::unique_ptr<QProcess> process = std::move(m_process);
    process->disconnect(this);
    const bool failedToStart = process->error() == QProcess::FailedToStart;
    QString message;
    const QStringList lines =
        QString::fromLocal8Bit(process->readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
    if (!lines.isEmpty())
        message = lines.last().trimmed().remove(QRegularExpression(QStringLiteral("^kavix: ")));
    process->deleteLater();
    process.release();
    // A save that was killed leaves its files to the next start: this is one.
    if (status != QProcess::NormalExit || exitCode != 0)
        RemoveAbandonedSaves();
    if (failedToStart)
        emit finished(AudioExport::Outcome::Failed,
                      QStringLiteral("Could not start the save: %1").arg(m_program));
    else if (m_cancelling)
        emit finished(AudioExport::Outcome::Cancelled, {});
    else if (status == QProcess::NormalExit && exitCode == 0)
        emit finished(AudioExport::Outcome::Saved, {});
    else
        emit finished(AudioExport::Outcome::Failed,
                      message.isEmpty() ? QStringLiteral("The save stopped unexpectedly")
                                        : message);
}
