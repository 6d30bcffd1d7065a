#pragma once

#include <QByteArray>
#include <QString>

// A file that is written beside its target under a name of ours and takes the target's place
// only once it is complete, so that the target is never half-written. Until then a note in the
// user's state folder ($XDG_STATE_HOME/kavix/saving, ~/.local/state/kavix/saving when unset)
// names it: a save that is killed leaves the note, and the next start removes what it names
// (RemoveAbandonedSaves). Every system call goes through the process's FileSteps.
class PendingFile {
public:
    // Throws Exception saying what failed when the file cannot be made beside target.
    explicit PendingFile(const QString &target);
    ~PendingFile(); // removes the file unless it was committed
    PendingFile(const PendingFile &) = delete;
    PendingFile &operator=(const PendingFile &) = delete;

    int fd() const { return m_fd; }
    QString path() const;
    const QString &target() const { return m_target; }
    // Writes all of data at the current position; throws Exception when the disk refuses it.
    void write(const QByteArray &data);
    // Flushes the file to the disk and renames it over the target; throws Exception saying
    // what failed, and the target is then as it was.
    void commit();

    // Whether name is one of ours: ".<target>.kavix-<pid>-<six letters>.part".
    static bool isOurs(const QString &fileName);

private:
    void writeNote();
    void removeNote();

    QString m_target;
    QByteArray m_path;
    QByteArray m_note;
    int m_fd = -1;
    bool m_committed = false;
};

// Removes the files of saves whose process is gone (killed, or lost with the machine), and
// their notes. Cheap when there are none; safe to run while other saves go on.
void RemoveAbandonedSaves();

// $XDG_STATE_HOME/kavix/saving, or ~/.local/state/kavix/saving.
QString SaveNotesFolder();
