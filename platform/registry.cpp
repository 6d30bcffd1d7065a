#include "platform/registry.h"

#include "platform/exception.h"
#include "platform/registry_store.h"

namespace {
// A key path names a store section; a line break or "]" would break the section header.
bool validKeyPath(const QString &key) {
    return !key.isEmpty() && !key.startsWith(u'\\') && !key.contains(u']') &&
           !key.contains(u'\n') && !key.contains(u'\r');
}
} // namespace

bool TRegistry::OpenKey(const QString &key, bool /*canCreate*/) {
    CloseKey();
    if (!validKeyPath(key))
        return false;
    // The store makes a key with its first value, so every valid path can be opened.
    m_currentPath = key;
    m_open = true;
    return true;
}

void TRegistry::WriteString(const QString &name, const QString &value) {
    if (!m_open)
        throw Exception(QStringLiteral("Failed to set data for '%1'").arg(name));
    RegistryStore::writeString(m_currentPath, name, value);
}

QString TRegistry::ReadString(const QString &name) const {
    if (!m_open)
        return QString();
    return RegistryStore::readString(m_currentPath, name).value_or(QString());
}

void TRegistry::CloseKey() {
    m_open = false;
    m_currentPath.clear();
}
