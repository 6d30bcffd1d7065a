#include "app/position_store.h"

#include "app/settings_path.h"
#include "platform/profile_file.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {
const QString Section = QStringLiteral("Positions");

QString slotName(int index) {
    return QString::number(index);
}
} // namespace

PositionStore::PositionStore(QString path) : m_path(std::move(path)) {}

QString PositionStore::defaultPath() {
    return UserSettingsFolder() + QStringLiteral("/positions.ini");
}

QString PositionStore::keyOf(const QString &text) {
    // The string's own storage, not a copy of it.
    const QByteArrayView bytes(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    return QString::fromLatin1(
        QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(32));
}

// "key position age"; anything else is an empty slot.
PositionStore::Slot PositionStore::slot(const ProfileText::SectionValues &stored, int index) {
    const std::optional<QString> value = stored.value(slotName(index));
    if (!value)
        return {};
    const QStringList parts = value->split(QLatin1Char(' '), Qt::SkipEmptyParts);
    bool positionOk = false;
    bool ageOk = false;
    if (parts.size() != 3 || parts[0].size() != 32)
        return {};
    const int position = parts[1].toInt(&positionOk);
    const qint64 age = parts[2].toLongLong(&ageOk);
    if (!positionOk || !ageOk || position < 0)
        return {};
    return {parts[0], position, age};
}

std::optional<int> PositionStore::position(const QString &text) const {
    return positionOfKey(keyOf(text), text.size());
}

bool PositionStore::remember(const QString &text, int position) {
    return rememberKey(keyOf(text), position);
}

bool PositionStore::forget(const QString &text) {
    return forgetKey(keyOf(text));
}

std::optional<int> PositionStore::positionOfKey(const QString &key, qsizetype textSize) const {
    const std::optional<QByteArray> content = ReadProfileFile(m_path);
    if (!content)
        return std::nullopt;
    const ProfileText::SectionValues stored(*content, Section);
    for (int i = 0; i < Capacity; ++i) {
        const Slot s = slot(stored, i);
        if (s.key == key)
            return s.position < textSize ? std::optional<int>(s.position) : std::nullopt;
    }
    return std::nullopt;
}

bool PositionStore::rememberKey(const QString &key, int position) {
    const QByteArray content = ReadProfileFile(m_path).value_or(QByteArray());
    const ProfileText::SectionValues stored(content, Section);
    int own = -1;
    int free = -1;
    int oldest = -1;
    qint64 oldestAge = 0;
    qint64 newest = 0;
    for (int i = 0; i < Capacity; ++i) {
        const Slot s = slot(stored, i);
        newest = std::max(newest, s.age);
        if (s.key == key)
            own = i;
        else if (s.key.isEmpty())
            free = free < 0 ? i : free;
        else if (oldest < 0 || s.age < oldestAge) {
            oldest = i;
            oldestAge = s.age;
        }
    }
    const int chosen = own >= 0 ? own : free >= 0 ? free : oldest;
    return write(chosen, QStringLiteral("%1 %2 %3").arg(key).arg(position).arg(newest + 1));
}

bool PositionStore::forgetKey(const QString &key) {
    const std::optional<QByteArray> content = ReadProfileFile(m_path);
    if (!content)
        return false;
    const ProfileText::SectionValues stored(*content, Section);
    for (int i = 0; i < Capacity; ++i)
        if (slot(stored, i).key == key)
            return write(i, QString());
    return true;
}

bool PositionStore::write(int index, const QString &value) {
    QDir().mkpath(QFileInfo(m_path).path());
    ProfileEdit edit(m_path);
    return edit.setValue(Section, slotName(index), value) && edit.commit();
}
