#pragma once

#include "platform/exception.h"
#include "platform/profile_file.h"

#include <QString>

#include <optional>

class EIniFileException : public Exception {
public:
    using Exception::Exception;
};

// An INI file bound to a path. Creating it touches no file. Each read or write is one complete
// access of the file, made at once, unless BeginUpdate() was called: from then on writes are
// collected (and reads see them) until UpdateFile() makes them all with one save of the file.
// Writes still collected when it goes are dropped, so an error between them changes nothing.
class TIniFile {
public:
    explicit TIniFile(QString fileName) : m_fileName(std::move(fileName)) {}

    const QString &FileName() const { return m_fileName; }

    QString ReadString(const QString &section, const QString &ident, const QString &fallback) const;
    qint32 ReadInteger(const QString &section, const QString &ident, qint32 fallback) const;
    bool ReadBool(const QString &section, const QString &ident, bool fallback) const;
    // The section's keys, in file order; none for a missing file or section.
    QStringList ReadSection(const QString &section) const;

    // Each throws EIniFileException("Unable to write to <path>") when the file cannot be written.
    void WriteString(const QString &section, const QString &ident, const QString &value);
    void WriteInteger(const QString &section, const QString &ident, qint32 value);
    void WriteBool(const QString &section, const QString &ident, bool value);

    void BeginUpdate();
    // Throws EIniFileException("Unable to write to <path>"), leaving the file as it was, when the
    // collected writes cannot be saved.
    void UpdateFile();

private:
    [[noreturn]] void failWrite() const;

    QString m_fileName;
    std::optional<ProfileEdit> m_edit; // while writes are collected
};
