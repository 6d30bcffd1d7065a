#pragma once

#include <QString>

#include <optional>

// The per-user store that stands in for the registry: $XDG_CONFIG_HOME/kavix/registry.ini
// (default ~/.config/kavix/registry.ini), a key path as the section name, each write replacing
// the file atomically.
namespace RegistryStore {

inline constexpr const char16_t *SpeechVoicesKey = u"Software\\Microsoft\\Speech\\Voices";
inline constexpr const char16_t *DefaultTokenIdValue = u"DefaultTokenId";

QString filePath();
std::optional<QString> readString(const QString &keyPath, const QString &valueName);
// Throws Exception("Failed to set data for '<valueName>'") when the store cannot be written;
// the stored value is then unchanged.
void writeString(const QString &keyPath, const QString &valueName, const QString &data);

} // namespace RegistryStore
