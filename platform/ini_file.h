#pragma once

#include "platform/exception.h"

#include <QString>

class EIniFileException : public Exception {
public:
    using Exception::Exception;
};

// An INI file bound to a path. Creating it touches no file; each read or write is one complete
// access of the file, made at once, so there is nothing to flush when it goes.
class TIniFile {
public:
    explicit TIniFile(QString fileName) : m_fileName(std::move(fileName)) {}

    const QString &FileName() const { return m_fileName; }

    QString ReadString(const QString &section, const QString &ident, const QString &fallback) const;
    qint32 ReadInteger(const QString &section, const QString &ident, qint32 fallback) const;
    bool ReadBool(const QString &section, const QString &ident, bool fallback) const;

    // Each throws EIniFileException("Unable to write to <path>") when the file cannot be written.
    void WriteString(const QString &section, const QString &ident, const QString &value);
    void WriteInteger(const QString &section, const QString &ident, qint32 value);
    void WriteBool(const QString &section, const QString &ident, bool value);

private:
    QString m_fileName;
};
