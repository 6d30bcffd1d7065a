#include "speech/pending_file.h"

#include "platform/exception.h"
#include "platform/profile_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

QString systemMessage(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

QString randomLetters() {
    static const char Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString letters;
    for (int i = 0; i < 6; ++i)
        letters += QLatin1Char(Letters[QRandomGenerator::global()->bounded(62)]);
    return letters;
}

const QRegularExpression &ourName() {
    static const QRegularExpression name(
        QStringLiteral("^\\..+\\.kavix-([0-9]+)-[A-Za-z0-9]{6}\\.part$"),
        QRegularExpression::DotMatchesEverythingOption);
    return name;
}

bool processAlive(qint64 pid) {
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

bool writeAll(int fd, const char *data, qint64 size) {
    while (size > 0) {
        const ssize_t put = CurrentFileSteps().write(fd, data, size_t(size));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            if (put == 0)
                errno = ENOSPC;
            return false;
        }
        data += put;
        size -= put;
    }
    return true;
}

} // namespace

QString SaveNotesFolder() {
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/kavix/saving");
}

bool PendingFile::isOurs(const QString &fileName) {
    return ourName().match(fileName).hasMatch();
}

PendingFile::PendingFile(const QString &target) : m_target(target) {
    const QFileInfo info(target);
    if (info.fileName().isEmpty())
        throw Exception(QStringLiteral("No file name was given"));
    if (!info.absoluteDir().exists())
        throw Exception(QStringLiteral("Could not save %1: the folder %2 does not exist")
                            .arg(target, info.absolutePath()));
    // Short enough for the folder's name limit whatever the target's length.
    const QString base = info.fileName().left(160);
    const QString prefix = info.absolutePath() + QStringLiteral("/.") + base +
                           QStringLiteral(".kavix-%1-").arg(::getpid());
    int error = 0;
    for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
        m_path = QFile::encodeName(prefix + randomLetters() + QStringLiteral(".part"));
        if (attempt == 0)
            writeNote(); // before the file exists, so that no kill can leave it unnamed
        m_fd = CurrentFileSteps().open(m_path.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC,
                                       0666);
        error = errno;
        if (m_fd < 0 && error != EEXIST)
            break;
        if (m_fd < 0)
            writeNote();
    }
    if (m_fd < 0) {
        removeNote();
        throw Exception(QStringLiteral("Could not save %1: %2").arg(target, systemMessage(error)));
    }
}

PendingFile::~PendingFile() {
    if (m_fd >= 0)
        CurrentFileSteps().close(m_fd);
    if (!m_committed)
        CurrentFileSteps().unlink(m_path.constData());
    removeNote();
}

QString PendingFile::path() const {
    return QFile::decodeName(m_path);
}

void PendingFile::write(const QByteArray &data) {
    if (!writeAll(m_fd, data.constData(), data.size()))
        throw Exception(
            QStringLiteral("Could not write %1: %2").arg(m_target, systemMessage(errno)));
}

void PendingFile::commit() {
    FileSteps &steps = CurrentFileSteps();
    if (steps.fsync(m_fd) != 0)
        throw Exception(
            QStringLiteral("Could not write %1: %2").arg(m_target, systemMessage(errno)));
    const int fd = std::exchange(m_fd, -1);
    if (steps.close(fd) != 0)
        throw Exception(
            QStringLiteral("Could not write %1: %2").arg(m_target, systemMessage(errno)));
    if (steps.rename(m_path.constData(), QFile::encodeName(m_target).constData()) != 0)
        throw Exception(
            QStringLiteral("Could not save %1: %2").arg(m_target, systemMessage(errno)));
    m_committed = true;
    removeNote();
}

// The note: "<pid>-<letters>" in the notes folder, holding the file's path. Without a note
// the save still works; only a kill would then leave its file behind.
void PendingFile::writeNote() {
    removeNote();
    const QString folder = SaveNotesFolder();
    if (!QDir().mkpath(folder))
        return;
    m_note =
        QFile::encodeName(folder + QStringLiteral("/%1-%2").arg(::getpid()).arg(randomLetters()));
    QFile note(QFile::decodeName(m_note));
    if (!note.open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
        note.write(m_path) != m_path.size())
        note.remove();
}

void PendingFile::removeNote() {
    if (!m_note.isEmpty())
        ::unlink(m_note.constData());
    m_note.clear();
}

void RemoveAbandonedSaves() {
    QDir folder(SaveNotesFolder());
    if (!folder.exists())
        return;
    const QStringList notes = folder.entryList(QDir::Files | QDir::Hidden);
    for (const QString &name : notes) {
        const qint64 pid = name.section(u'-', 0, 0).toLongLong();
        if (pid == ::getpid() || processAlive(pid))
            continue;
        QFile note(folder.filePath(name));
        if (note.open(QIODevice::ReadOnly)) {
            const QString path = QFile::decodeName(note.read(4096));
            const QRegularExpressionMatch ours = ourName().match(QFileInfo(path).fileName());
            // Only a file of that very process, whatever the note holds.
            if (QDir::isAbsolutePath(path) && ours.hasMatch() &&
                ours.captured(1).toLongLong() == pid)
                CurrentFileSteps().unlink(QFile::encodeName(path).constData());
        }
        note.remove();
    }
}
