#include "platform/registry_store.h"

#include "platform/exception.h"

#include <QDir>
#include <QStandardPaths>

namespace RegistryStore {

QString filePath() {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/kavix/registry.ini");
}

std::optional<QString> readString(const QString &, const QString &) { return std::nullopt; }

void writeString(const QString &, const QString &valueName, const QString &) {
    throw Exception(QStringLiteral("Failed to set data for '%1'").arg(valueName));
}

} // namespace RegistryStore
