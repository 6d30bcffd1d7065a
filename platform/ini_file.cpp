#include "platform/ini_file.h"

#include "platform/int_reader.h"
#include "platform/profile_file.h"

#include <QFileInfo>

QString TIniFile::ReadString(const QString &section, const QString &ident,
                             const QString &fallback) const {
    return ReadProfileString(m_fileName, section, ident, fallback);
}

qint32 TIniFile::ReadInteger(const QString &section, const QString &ident, qint32 fallback) const {
    return ReadProfileInteger(ReadString(section, ident, QString()), fallback);
}

bool TIniFile::ReadBool(const QString &section, const QString &ident, bool fallback) const {
    return ReadInteger(section, ident, fallback ? 1 : 0) != 0;
}

void TIniFile::WriteString(const QString &section, const QString &ident, const QString &value) {
    if (!WriteProfileString(m_fileName, section, ident, value))
        throw EIniFileException(
            QStringLiteral("Unable to write to %1").arg(QFileInfo(m_fileName).absoluteFilePath()));
}

void TIniFile::WriteInteger(const QString &section, const QString &ident, qint32 value) {
    WriteString(section, ident, QString::number(value));
}

void TIniFile::WriteBool(const QString &section, const QString &ident, bool value) {
    WriteString(section, ident, value ? QStringLiteral("1") : QStringLiteral("0"));
}
