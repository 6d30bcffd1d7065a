#include "speech/engine/audio_file_format.h"

#include <QFileInfo>
#include <QStringList>

#include <sndfile.h> // the format numbers only: the library is the engine's

const std::vector<AudioFileFormat> &AudioFileFormat::all() {
    static const std::vector<AudioFileFormat> formats{
        {QStringLiteral("wav"), QStringLiteral("WAV"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0,
         std::nullopt, 0},
        {QStringLiteral("flac"), QStringLiteral("FLAC"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 0,
         std::nullopt, 0},
        {QStringLiteral("ogg"), QStringLiteral("Ogg Vorbis"), SF_FORMAT_OGG | SF_FORMAT_VORBIS, 0,
         0.5, 0},
        // Opus encodes 8, 12, 16, 24 or 48 kHz; players expect 48.
        {QStringLiteral("opus"), QStringLiteral("Ogg Opus"), SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000,
         std::nullopt, 0},
        {QStringLiteral("mp3"), QStringLiteral("MP3"), SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 0,
         std::nullopt, 128},
    };
    return formats;
}

std::optional<AudioFileFormat> AudioFileFormat::forPath(const QString &path) {
    const QString suffix = QFileInfo(path).suffix();
    for (const AudioFileFormat &format : all())
        if (suffix.compare(format.extension, Qt::CaseInsensitive) == 0)
            return format;
    return std::nullopt;
}

QString AudioFileFormat::knownExtensions() {
    QStringList names;
    for (const AudioFileFormat &format : all())
        names << u'.' + format.extension;
    return names.join(QStringLiteral(", "));
}
