#pragma once

#include "speech/engine/in_process/espeak_library.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <string>
#include <vector>

// espeak-ng's voice list as it was read last, kept between runs: reading the voice files is most
// of what preparing espeak-ng costs, and they change only when voices are installed, removed or
// edited, which changes the time of the folder that holds them or of the file itself.
namespace VoiceCache {

struct Voices {
    std::vector<EspeakLibrary::VoiceInfo> voices;
    std::string defaultVoice; // espeak-ng's own default, which it finds only in the whole list
};

// What the list depends on: the library's version and every folder and file of voices under
// dataPath, with its time and size. Empty when the folders cannot be read.
QByteArray key(const QString &dataPath, const QByteArray &version);

// The list stored under key in file; nullopt when there is none, it is unreadable, or it was
// stored under another key.
std::optional<Voices> read(const QString &file, const QByteArray &key);

// Replaces what file holds, whole or not at all. False when it cannot be written.
bool write(const QString &file, const QByteArray &key, const Voices &voices);

// Where the program keeps it: under the user's cache folder.
QString defaultFile();

} // namespace VoiceCache
