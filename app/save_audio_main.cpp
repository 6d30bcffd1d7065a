// `kavix --save-audio`: the save without a window, for a shell, a script, and the window's own
// "Save as audio…", which runs it as a process of its own (one in-process engine per process).
// An application object of Qt Core only: no display is needed.
#include "app/save_audio_options.h"
#include "app/settings.h"
#include "app/window_main.h"
#include "platform/exception.h"
#include "platform/int_reader.h"
#include "platform/profile_file.h"
#include "platform/registry_store.h"
#include "platform/termination_signals.h"
#include "speech/audio_export.h"
#include "speech/engine/engine_calls.h"
#include "speech/pending_file.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {

// How long a speech-service voice's language is looked for, to offer the nearest voice.
// Only a refusal waits for this: a busy service can take seconds to list its voices.
constexpr int ServiceVoicesWaitMs = 10000;

void printError(const QString &message) {
    std::fprintf(stderr, "kavix: %s\n", message.toLocal8Bit().constData());
}

int storedSetting(const QString &key, int fallback, int low, int high) {
    const std::optional<QString> value =
        ReadProfileValue(SettingsFilePath(), QStringLiteral("Settings"), key);
    // As the window's sliders take it: out of range is the nearest bound.
    return std::clamp(value ? ReadProfileInteger(*value, fallback) : fallback, low, high);
}

AudioExportRequest requestFor(const SaveAudioCommand &command) {
    AudioExportRequest request;
    request.text = command.text;
    request.target = command.target;
    request.timings = command.timings;
    request.wordCues = command.wordCues;
    // The engine starts with the stored default voice where it can; a voice of the speech
    // service stays named, to be refused with the nearest one that can be saved.
    const QString stored =
        RegistryStore::readString(QString::fromUtf16(RegistryStore::SpeechVoicesKey),
                                  QString::fromUtf16(RegistryStore::DefaultTokenIdValue))
            .value_or(QString());
    request.voiceId = command.voice.value_or(CanSaveVoice(stored) ? QString() : stored);
    request.rate = command.rate.value_or(storedSetting(QStringLiteral("Rate"), 0, -10, 10));
    request.volume = command.volume.value_or(storedSetting(QStringLiteral("Volume"), 100, 0, 100));
    return request;
}

// The speech service's token for the voice, to learn its language; null when the service does
// not answer in time or has no such voice.
SpeechToken serviceVoice(const QString &id) {
    SpeechVoice service;
    try {
        service = SpeechEngines().connectSpeechService();
    } catch (const Exception &) {
        return nullptr;
    }
    QEventLoop loop;
    SpeechEngines().setVoicesHandler(*service, [&loop] { loop.quit(); });
    QTimer::singleShot(ServiceVoicesWaitMs, &loop, &QEventLoop::quit);
    if (!SpeechEngines().voicesKnown(*service))
        loop.exec();
    SpeechEngines().setVoicesHandler(*service, nullptr);
    const SpeechTokens voices = service->GetVoices({}, {});
    for (int i = 0; voices && i < voices->Count(); ++i)
        if (voices->Item(i)->Id() == id)
            return voices->Item(i);
    return nullptr;
}

// A voice with only its Id, for a message about a voice the service did not list.
class NamedVoice : public ISpeechObjectToken {
public:
    explicit NamedVoice(QString id) : m_id(std::move(id)) {}
    QString GetAttribute(const QString &name) const override {
        return name.compare(QLatin1String("Name"), Qt::CaseInsensitive) == 0 ? m_id : QString();
    }
    QString Id() const override { return m_id; }

private:
    QString m_id;
};

// The progress: a line that a terminal redraws, or lines for the window that runs the save.
class ProgressLine {
public:
    ProgressLine(const SaveAudioCommand &command)
        : m_lines(command.progressLines), m_terminal(::isatty(STDERR_FILENO) == 1),
          m_name(QFileInfo(command.target).fileName()) {}
    void show(qint64 done, qint64 total) {
        if (m_lines) {
            std::printf("progress %lld %lld\n", static_cast<long long>(done),
                        static_cast<long long>(total));
            std::fflush(stdout);
        }
        if (m_terminal) {
            const int percent = int(total > 0 ? done * 100 / total : 100);
            std::fprintf(stderr, "\rkavix: saving %s: %3d %%", m_name.toLocal8Bit().constData(),
                         percent);
            m_shown = true;
        }
    }
    void end() {
        if (m_shown)
            std::fputc('\n', stderr);
        m_shown = false;
    }

private:
    bool m_lines;
    bool m_terminal;
    bool m_shown = false;
    QString m_name;
};

} // namespace

extern "C" int KavixSaveAudioMain(int argc, char **argv, const SaveAudioCommand *given) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Kavix"));
    RemoveAbandonedSaves();

    SaveAudioCommand command = *given;
    if (command.textFromStdin) {
        QFile input;
        QString error;
        if (!input.open(stdin, QIODevice::ReadOnly) ||
            !ReadSaveAudioInput(command, input, &error)) {
            printError(error.isEmpty() ? QStringLiteral("cannot read standard input") : error);
            return 2;
        }
    }

    const AudioExportRequest request = requestFor(command);
    AudioExport save(request);
    ProgressLine progress(command);
    int status = 1;
    try {
        if (!CanSaveVoice(request.voiceId)) {
            SpeechToken voice = serviceVoice(request.voiceId);
            if (!voice)
                voice = std::make_shared<NamedVoice>(request.voiceId);
            printError(CannotSaveVoiceMessage(*voice, NearestSavableVoice(*voice, *save.voices())));
            return 1;
        }
        QObject::connect(&save, &AudioExport::progressed, &app,
                         [&](qint64 done, qint64 total) { progress.show(done, total); });
        QObject::connect(&save, &AudioExport::finished, &app,
                         [&](AudioExport::Outcome outcome, const QString &message) {
                             progress.end();
                             if (outcome == AudioExport::Outcome::Failed)
                                 printError(message);
                             else if (outcome == AudioExport::Outcome::Cancelled)
                                 printError(QStringLiteral("the save was cancelled: nothing was "
                                                           "written"));
                             status = outcome == AudioExport::Outcome::Saved ? 0 : 1;
                             app.quit();
                         });
        TerminationSignals termination;
        QObject::connect(&termination, &TerminationSignals::terminationRequested, &save,
                         &AudioExport::cancel);
        progress.show(0, save.total());
        save.start();
        app.exec();
    } catch (const Exception &e) {
        progress.end();
        printError(e.message());
        return 1;
    }
    return status;
}
