#pragma once

#include <QString>

// The registry class over the per-user store. Only the current user's hive exists here; a key
// is a section of the store, made on the first write into it.
enum class RegistryRoot { CurrentUser };

class TRegistry {
public:
    TRegistry() = default;
    ~TRegistry() { CloseKey(); }
    TRegistry(const TRegistry &) = delete;
    TRegistry &operator=(const TRegistry &) = delete;

    RegistryRoot RootKey = RegistryRoot::CurrentUser;

    // Makes key (a path with "\" between its parts, no leading "\") the current key. The store
    // creates a key with its first value, so only a path that can name no key fails.
    bool OpenKey(const QString &key, bool canCreate);
    // Throws Exception("Failed to set data for '<name>'") when no key is open or the store
    // cannot be written; the stored value is then unchanged.
    void WriteString(const QString &name, const QString &value);
    // The value's data, empty when it is missing.
    QString ReadString(const QString &name) const;
    void CloseKey();
    QString CurrentPath() const { return m_currentPath; }

private:
    QString m_currentPath;
    bool m_open = false;
};
