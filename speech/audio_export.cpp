#include "speech/audio_export.h"

#include "platform/exception.h"
#include "speech/engine/engine_calls.h"
#include "speech/engine/file_audio_output.h"
#include "speech/engine/null_audio_output.h"
#include "speech/engine/speechd_engine.h"
#include "speech/pending_file.h"
#include "speech/webvtt_writer.h"

#include <QFileInfo>

namespace {

QString normalLanguage(const QString &language) {
    return language.toLower().replace(u'_', u'-');
}

} // namespace

bool CanSaveVoice(const QString &voiceId) {
    return !voiceId.startsWith(QLatin1String(SpeechdEngine::IdPrefix));
}

SpeechToken NearestSavableVoice(const ISpeechObjectToken &voice,
                                const ISpeechObjectTokens &voices) {
    const QString language = normalLanguage(voice.GetAttribute(QStringLiteral("Language")));
    if (language.isEmpty())
        return nullptr;
    const QString primary = language.section(u'-', 0, 0);
    SpeechToken sameLanguage;
    for (int i = 0; i < voices.Count(); ++i) {
        SpeechToken candidate = voices.Item(i);
        if (!CanSaveVoice(candidate->Id()))
            continue;
        const QString other = normalLanguage(candidate->GetAttribute(QStringLiteral("Language")));
        if (other == language)
            return candidate;
        if (!sameLanguage && other.section(u'-', 0, 0) == primary)
            sameLanguage = std::move(candidate);
    }
    return sameLanguage;
}

QString CannotSaveVoiceMessage(const ISpeechObjectToken &voice, const SpeechToken &nearest) {
    QString message =
        QStringLiteral("The voice \"%1\" belongs to the speech service, which plays its own audio "
                       "and cannot save it to a file")
            .arg(voice.GetAttribute(QStringLiteral("Name")));
    if (nearest)
        message += QStringLiteral(". The nearest voice that can: \"%1\" (%2)")
                       .arg(nearest->GetAttribute(QStringLiteral("Name")), nearest->Id());
    return message;
}

AudioExport::AudioExport(AudioExportRequest request, QObject *parent)
    : QObject(parent), m_request(std::move(request)) {}

AudioExport::~AudioExport() {
    if (m_engine)
        m_engine->Advise(nullptr);
    m_engine.reset(); // before the files its output writes to
    m_output = nullptr;
}

SpeechTokens AudioExport::voices() {
    if (m_engine)
        return m_engine->GetVoices({}, {});
    // An engine of its own for the listing: the one that saves gets the file as its output.
    return SpeechEngines().inProcessEngine(std::make_unique<NullAudioOutput>())->GetVoices({}, {});
}

SpeechToken AudioExport::chosenVoice() {
    if (m_request.voiceId.isEmpty())
        return m_engine->Voice();
    if (!CanSaveVoice(m_request.voiceId))
        throw Exception(
            QStringLiteral("The voice %1 belongs to the speech service, which plays its own audio "
                           "and cannot save it to a file")
                .arg(m_request.voiceId));
    const SpeechTokens voices = m_engine->GetVoices({}, {});
    for (int i = 0; i < voices->Count(); ++i)
        if (voices->Item(i)->Id() == m_request.voiceId)
            return voices->Item(i);
    throw Exception(QStringLiteral("There is no voice %1").arg(m_request.voiceId));
}

void AudioExport::start() {
    if (m_running || m_engine)
        throw Exception(QStringLiteral("This save has already begun"));
    if (m_request.text.trimmed().isEmpty())
        throw Exception(QStringLiteral("There is no text to save"));
    const std::optional<AudioFileFormat> format = AudioFileFormat::forPath(m_request.target);
    if (!format)
        throw Exception(
            QStringLiteral("Kavix cannot tell the format of %1 from its name: it saves "
                           "%2 files")
                .arg(QFileInfo(m_request.target).fileName(), AudioFileFormat::knownExtensions()));
    if (!SpeechEngines().canWrite(*format))
        throw Exception(
            QStringLiteral("This system's libsndfile cannot write %1 files").arg(format->name));
    if (!m_request.timings.isEmpty() && QFileInfo(m_request.timings).absoluteFilePath() ==
                                            QFileInfo(m_request.target).absoluteFilePath())
        throw Exception(QStringLiteral("The timings need a file of their own"));

    RemoveAbandonedSaves();
    std::unique_ptr<PendingFile> audio = std::make_unique<PendingFile>(m_request.target);
    std::unique_ptr<PendingFile> timings;
    if (!m_request.timings.isEmpty())
        timings = std::make_unique<PendingFile>(m_request.timings);

    std::unique_ptr<AudioFileWriter> output =
        SpeechEngines().fileWriter(audio->fd(), *format, QFileInfo(m_request.target).fileName());
    AudioFileWriter *out = output.get();
    m_engine = SpeechEngines().inProcessEngine(std::move(output));
    m_output = out;
    try {
        m_engine->SetVoice(chosenVoice());
        m_engine->SetRate(m_request.rate);
        m_engine->SetVolume(m_request.volume);
    } catch (...) {
        m_engine.reset();
        m_output = nullptr;
        throw;
    }
    m_audio = std::move(audio);
    m_timings = std::move(timings);
    if (m_timings) {
        PendingFile *file = m_timings.get();
        m_cues = std::make_unique<WebVttWriter>(m_request.text, m_request.wordCues,
                                                [this, file](const QByteArray &chunk) {
                                                    try {
                                                        file->write(chunk);
                                                    } catch (const Exception &e) {
                                                        end(Outcome::Failed, e.message());
                                                    }
                                                });
    }
    m_output->setFailureHandler([this](const QString &message) { end(Outcome::Failed, message); });
    m_engine->Advise(this);
    m_running = true;
    m_done = 0;
    m_stream = m_engine->Speak(m_request.text, SVSFlagsAsync);
}

void AudioExport::cancel() {
    end(Outcome::Cancelled, {});
}

qint64 AudioExport::millisecondsAt(const QVariant &streamPosition) const {
    const int rate = m_output ? m_output->sampleRate() : 0;
    if (rate <= 0)
        return 0;
    const qint64 samples = streamPosition.toLongLong() / qint64(sizeof(int16_t));
    return samples * 1000 / rate;
}

void AudioExport::advance(int characterPosition, int length) {
    const qint64 reached = std::min<qint64>(qint64(characterPosition) + length, total());
    if (reached <= m_done)
        return;
    // Told at each thousandth of the text, not at every word of a book.
    const bool tell = reached * 1000 / std::max<qint64>(total(), 1) !=
                      m_done * 1000 / std::max<qint64>(total(), 1);
    m_done = reached;
    if (tell)
        emit progressed(m_done, total());
}

void AudioExport::Sentence(int streamNumber, const QVariant &streamPosition, int characterPosition,
                           int length) {
    if (!m_running || streamNumber != m_stream)
        return;
    if (m_cues)
        m_cues->sentence(millisecondsAt(streamPosition), characterPosition, length);
}

void AudioExport::Word(int streamNumber, const QVariant &streamPosition, int characterPosition,
                       int length) {
    if (!m_running || streamNumber != m_stream)
        return;
    if (m_cues)
        m_cues->word(millisecondsAt(streamPosition), characterPosition, length);
    advance(characterPosition, length);
}

void AudioExport::EndStream(int streamNumber, const QVariant &streamPosition) {
    if (!m_running || streamNumber != m_stream)
        return;
    try {
        m_output->finish();
        // A resampled file may come out a few samples shorter: the cues stay inside it.
        const qint64 fileMs = m_output->fileSampleRate() > 0
                                  ? m_output->framesWritten() * 1000 / m_output->fileSampleRate()
                                  : 0;
        if (m_cues)
            m_cues->finish(std::min(millisecondsAt(streamPosition), fileMs));
        if (!m_running)
            return; // the timings could not be written
        m_audio->commit();
        if (m_timings)
            m_timings->commit();
    } catch (const Exception &e) {
        end(Outcome::Failed, e.message());
        return;
    }
    m_done = total();
    m_spokenMs = millisecondsAt(streamPosition);
    emit progressed(m_done, total());
    end(Outcome::Saved, {});
}

void AudioExport::Error(const QString &message) {
    end(Outcome::Failed, message);
}

// Runs inside the engine's calls too, so the engine goes from the event loop.
void AudioExport::end(Outcome outcome, const QString &message) {
    if (!m_running)
        return;
    m_running = false;
    QMetaObject::invokeMethod(
        this,
        [this, outcome, message] {
            if (m_engine)
                m_engine->Advise(nullptr);
            m_engine.reset(); // stops the synthesis, then the files go unless committed
            m_output = nullptr;
            m_cues.reset();
            m_audio.reset();
            m_timings.reset();
            emit finished(outcome, message);
        },
        Qt::QueuedConnection);
}
