#pragma once

#include <QString>

#include <optional>

namespace ProfileText {
class SectionValues;
}

// Where the reading of each text stopped, kept between runs: a hash of the text (never the
// text) and an offset in it, in a profile file of its own in the per-user settings folder.
// The file has a fixed number of slots, so it never holds more than Capacity places: a new text
// takes a free slot or the one used longest ago. Every change is one atomic save; a damaged
// file, or a damaged slot, reads as no place and is overwritten in time.
class PositionStore {
public:
    static constexpr int Capacity = 300;

    explicit PositionStore(QString path);
    // positions.ini in the per-user settings folder.
    static QString defaultPath();

    std::optional<int> position(const QString &text) const;
    // false, the file as it was, when it cannot be written.
    bool remember(const QString &text, int position);
    bool forget(const QString &text);

    // The same by a text's key, for a key worked out elsewhere; textSize bounds the place.
    std::optional<int> positionOfKey(const QString &key, qsizetype textSize) const;
    bool rememberKey(const QString &key, int position);
    bool forgetKey(const QString &key);

    // Reads all of the text: for a long one, not on the GUI thread.
    static QString keyOf(const QString &text);

private:
    struct Slot {
        QString key;
        int position = 0;
        qint64 age = 0; // larger is newer
    };
    static Slot slot(const ProfileText::SectionValues &stored, int index);
    bool write(int index, const QString &value);

    QString m_path;
};
