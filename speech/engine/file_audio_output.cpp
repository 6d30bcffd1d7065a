#include "speech/engine/file_audio_output.h"

#include "platform/exception.h"
#include "platform/profile_file.h"

#include <QFileInfo>

#include <samplerate.h>
#include <sndfile.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 ChunkFrames = 4096;

// MP3's constant bit rates run from a floor to a ceiling that depend on the MPEG version the
// sample rate needs; libsndfile places its compression level linearly between them.
double mp3Compression(int sampleRate, int kbps) {
    const auto [low, high] = sampleRate >= 32000   ? std::pair{32.0, 320.0}
                             : sampleRate >= 16000 ? std::pair{8.0, 160.0}
                                                   : std::pair{8.0, 64.0};
    return std::clamp((high - kbps) / (high - low), 0.0, 1.0);
}

} // namespace

bool AudioFileFormat::supported() const {
    SF_INFO info{};
    info.samplerate = sampleRate ? sampleRate : 22050;
    info.channels = 1;
    info.format = sndfileFormat;
    return sf_format_check(&info) != 0;
}

// libsndfile's handle on the file, writing through FileSteps, and the resampler where needed.
struct FileAudioOutput::File {
    int fd = -1;
    int error = 0; // errno of the first failed write
    SNDFILE *sound = nullptr;
    SRC_STATE *resampler = nullptr;
    double ratio = 1;
    int rate = 0;

    ~File() {
        if (resampler)
            src_delete(resampler);
        if (sound)
            sf_close(sound);
    }

    static sf_count_t length(void *self) {
        struct stat status {};
        return ::fstat(static_cast<File *>(self)->fd, &status) == 0 ? status.st_size : -1;
    }
    static sf_count_t seek(sf_count_t offset, int whence, void *self) {
        return ::lseek(static_cast<File *>(self)->fd, offset, whence);
    }
    static sf_count_t read(void *data, sf_count_t count, void *self) {
        const ssize_t got = ::read(static_cast<File *>(self)->fd, data, size_t(count));
        return got < 0 ? 0 : got;
    }
    static sf_count_t write(const void *data, sf_count_t count, void *self) {
        File &file = *static_cast<File *>(self);
        const char *bytes = static_cast<const char *>(data);
        sf_count_t done = 0;
        while (done < count) {
            const ssize_t put =
                CurrentFileSteps().write(file.fd, bytes + done, size_t(count - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0) {
                if (!file.error)
                    file.error = put < 0 ? errno : ENOSPC;
                break;
            }
            done += put;
        }
        return done;
    }
    static sf_count_t tell(void *self) {
        return ::lseek(static_cast<File *>(self)->fd, 0, SEEK_CUR);
    }
};

FileAudioOutput::FileAudioOutput(int fd, AudioFileFormat format, QString name)
    : m_fd(fd), m_format(std::move(format)), m_name(std::move(name)) {}

FileAudioOutput::~FileAudioOutput() = default;

int FileAudioOutput::fileSampleRate() const {
    return m_file ? m_file->rate : 0;
}

void FileAudioOutput::open(int sampleRate) {
    if (m_file) {
        if (sampleRate != m_sourceRate)
            throw Exception(
                QStringLiteral("An audio file has one sample rate: save one voice at a time"));
        m_open = true;
        m_played = 0;
        return;
    }
    auto file = std::make_unique<File>();
    file->fd = m_fd;
    file->rate = m_format.sampleRate ? m_format.sampleRate : sampleRate;
    SF_INFO info{};
    info.samplerate = file->rate;
    info.channels = 1;
    info.format = m_format.sndfileFormat;
    if (!sf_format_check(&info))
        throw Exception(QStringLiteral("This system's libsndfile cannot write %1 files at %2 Hz")
                            .arg(m_format.name)
                            .arg(file->rate));
    SF_VIRTUAL_IO io{&File::length, &File::seek, &File::read, &File::write, &File::tell};
    file->sound = sf_open_virtual(&io, SFM_WRITE, &info, file.get());
    if (!file->sound)
        throw Exception(QStringLiteral("Could not start the %1 file %2: %3")
                            .arg(m_format.name, m_name,
                                 file->error ? QString::fromLocal8Bit(std::strerror(file->error))
                                             : QString::fromUtf8(sf_strerror(nullptr))));
    sf_command(file->sound, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    if (m_format.mp3Kbps) {
        int mode = SF_BITRATE_MODE_CONSTANT;
        sf_command(file->sound, SFC_SET_BITRATE_MODE, &mode, sizeof mode);
        double level = mp3Compression(file->rate, m_format.mp3Kbps);
        sf_command(file->sound, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level);
    } else if (m_format.compression) {
        double level = *m_format.compression;
        sf_command(file->sound, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level);
    }
    if (file->rate != sampleRate) {
        int error = 0;
        file->resampler = src_new(SRC_SINC_MEDIUM_QUALITY, 1, &error);
        if (!file->resampler)
            throw Exception(QStringLiteral("Could not resample the speech to %1 Hz: %2")
                                .arg(file->rate)
                                .arg(QString::fromUtf8(src_strerror(error))));
        file->ratio = double(file->rate) / sampleRate;
    }
    m_file = std::move(file);
    m_sourceRate = sampleRate;
    m_open = true;
    m_played = 0;
}

qint64 FileAudioOutput::write(const int16_t *samples, qint64 count) {
    if (!m_open || count <= 0)
        return 0;
    // After a failure the samples still count as heard, so that the texts come to their end.
    if (m_failure.isEmpty()) {
        for (qint64 start = 0; start < count && m_failure.isEmpty(); start += ChunkFrames) {
            const qint64 n = std::min(ChunkFrames, count - start);
            m_in.resize(size_t(n));
            src_short_to_float_array(samples + start, m_in.data(), int(n));
            if (!m_file->resampler) {
                writeFrames(m_in.data(), n);
                continue;
            }
            SRC_DATA data{};
            data.data_in = m_in.data();
            data.input_frames = long(n);
            data.src_ratio = m_file->ratio;
            while (data.input_frames > 0 && m_failure.isEmpty()) {
                m_out.resize(size_t(std::ceil(data.input_frames * data.src_ratio)) + 64);
                data.data_out = m_out.data();
                data.output_frames = long(m_out.size());
                if (const int error = src_process(m_file->resampler, &data)) {
                    fail(QStringLiteral("Could not resample the speech: %1")
                             .arg(QString::fromUtf8(src_strerror(error))));
                    break;
                }
                writeFrames(m_out.data(), data.output_frames_gen);
                data.data_in += data.input_frames_used;
                data.input_frames -= data.input_frames_used;
            }
        }
    }
    m_played += count;
    postProgress();
    return count;
}

void FileAudioOutput::writeFrames(const float *frames, qint64 count) {
    if (count <= 0)
        return;
    const sf_count_t written = sf_write_float(m_file->sound, frames, count);
    m_frames += written;
    if (written != count)
        fail(QStringLiteral("Could not write %1: %2")
                 .arg(m_name, m_file->error ? QString::fromLocal8Bit(std::strerror(m_file->error))
                                            : QString::fromUtf8(sf_strerror(m_file->sound))));
}

void FileAudioOutput::fail(const QString &message) {
    if (!m_failure.isEmpty())
        return;
    m_failure = message;
    if (m_onFailure)
        m_onFailure(message);
}

// Reported from the event loop: the player is in the middle of its feed while it writes.
void FileAudioOutput::postProgress() {
    if (m_progressPosted)
        return;
    m_progressPosted = true;
    QMetaObject::invokeMethod(
        &m_context,
        [this] {
            m_progressPosted = false;
            progressed();
        },
        Qt::QueuedConnection);
}

void FileAudioOutput::finish() {
    if (m_file && m_failure.isEmpty() && m_file->resampler) {
        // The resampler holds back a few milliseconds of the end.
        SRC_DATA data{};
        data.end_of_input = 1;
        data.src_ratio = m_file->ratio;
        m_out.resize(ChunkFrames);
        do {
            data.data_out = m_out.data();
            data.output_frames = long(m_out.size());
            if (src_process(m_file->resampler, &data) != 0)
                break;
            writeFrames(m_out.data(), data.output_frames_gen);
        } while (data.output_frames_gen > 0 && m_failure.isEmpty());
    }
    if (m_file && m_file->sound) {
        // Closing writes the last pages and the headers.
        const int closed = sf_close(std::exchange(m_file->sound, nullptr));
        if (m_failure.isEmpty() && (closed != 0 || m_file->error))
            fail(QStringLiteral("Could not write %1: %2")
                     .arg(m_name, m_file->error
                                      ? QString::fromLocal8Bit(std::strerror(m_file->error))
                                      : QString::fromUtf8(sf_error_number(closed))));
    }
    if (!m_failure.isEmpty())
        throw Exception(m_failure);
}
