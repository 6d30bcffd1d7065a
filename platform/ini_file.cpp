#include "platform/ini_file.h"

#include "platform/int_reader.h"

#include <QFileInfo>

QString TIniFile::ReadString(const QString &section, const QString &ident,
                             const QString &fallback) const {
    if (m_edit)
        return m_edit->value(section, ident).value_or(fallback);
    return ReadProfileString(m_fileName, section, ident, fallback);
}

QStringList TIniFile::ReadSection(const QString &section) const {
    const std::optional<QByteArray> content = ReadProfileFile(m_fileName);
    return content ? ProfileText::keys(*content, section) : QStringList();
}

qint32 TIniFile::ReadInteger(const QString &section, const QString &ident, qint32 fallback) const {
    return ReadProfileInteger(ReadString(section, ident, QString()), fallback);
}

bool TIniFile::ReadBool(const QString &section, const QString &ident, bool fallback) const {
    return ReadInteger(section, ident, fallback ? 1 : 0) != 0;
}

void TIniFile::WriteString(const QString &section, const QString &ident, const QString &value) {
    const bool written = m_edit ? m_edit->setValue(section, ident, value)
                                : WriteProfileString(m_fileName, section, ident, value);
    if (!written)
        failWrite();
}

void TIniFile::WriteInteger(const QString &section, const QString &ident, qint32 value) {
    WriteString(section, ident, QString::number(value));
}

void TIniFile::WriteBool(const QString &section, const QString &ident, bool value) {
    WriteString(section, ident, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void TIniFile::BeginUpdate() {
    if (!m_edit)
        m_edit.emplace(m_fileName);
}

void TIniFile::UpdateFile() {
    if (m_edit && m_edit->hasChanges() && !m_edit->commit())
        failWrite();
}

void TIniFile::failWrite() const {
    throw EIniFileException(
        QStringLiteral("Unable to write to %1").arg(QFileInfo(m_fileName).absoluteFilePath()));
}
