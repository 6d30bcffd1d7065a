#include "platform/registry_store.h"

#include "platform/exception.h"
#include "platform/profile_file.h"

#include <QDir>
#include <QFileInfo>

namespace RegistryStore {

QString filePath() {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/kavix/registry.ini");
}

std::optional<QString> readString(const QString &keyPath, const QString &valueName) {
    return ReadProfileValue(filePath(), keyPath, valueName);
}

void writeString(const QString &keyPath, const QString &valueName, const QString &data) {
    const QString path = filePath();
    const bool written = QDir().mkpath(QFileInfo(path).absolutePath()) &&
                         WriteProfileString(path, keyPath, valueName, data);
    if (!written)
        throw Exception(QStringLiteral("Failed to set data for '%1'").arg(valueName));
}

} // namespace RegistryStore
