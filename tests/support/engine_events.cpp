#include "tests/support/engine_events.h"

#include "speech/engine/null_audio_output.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <QLoggingCategory>

#include <algorithm>
#include <mutex>

void Recorder::StartStream(int stream, const QVariant &) {
    add({QStringLiteral("StartStream"), stream, 0, 0});
}

void Recorder::EndStream(int stream, const QVariant &) {
    add({QStringLiteral("EndStream"), stream, 0, 0});
}

void Recorder::Word(int stream, const QVariant &, int position, int length) {
    add({QStringLiteral("Word"), stream, position, length});
}

void Recorder::Sentence(int stream, const QVariant &, int position, int length) {
    add({QStringLiteral("Sentence"), stream, position, length});
}

void Recorder::add(const Heard &e) {
    events.push_back(e);
    if (onEvent)
        onEvent(e);
}

bool Recorder::has(const QString &kind, int stream) const {
    return std::any_of(events.begin(), events.end(),
                       [&](const Heard &e) { return e.kind == kind && e.stream == stream; });
}

int Recorder::count(const QString &kind, int stream) const {
    return int(std::count_if(events.begin(), events.end(), [&](const Heard &e) {
        return e.kind == kind && (stream == AnyStream || e.stream == stream);
    }));
}

QStringList Recorder::spans(const QString &kind, const QString &text, int stream) const {
    QStringList result;
    for (const Heard &e : events)
        if (e.kind == kind && (stream == AnyStream || e.stream == stream))
            result << text.mid(e.position, e.length);
    return result;
}

QStringList Recorder::kinds(int stream) const {
    QStringList result;
    for (const Heard &e : events)
        if ((stream == AnyStream || e.stream == stream) &&
            (result.isEmpty() || result.back() != e.kind))
            result << e.kind;
    return result;
}

QString Recorder::order() const {
    QStringList result;
    for (const Heard &e : events) {
        const QString entry = QStringLiteral("%1 %2").arg(e.kind).arg(e.stream);
        if (e.kind != "Sentence" && (result.isEmpty() || result.back() != entry))
            result << entry;
    }
    return result.join(',');
}

bool PlayUntil(NullAudioOutput *output, qint64 samplesPerLook, const std::function<bool()> &done,
               int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        if (output)
            output->advance(samplesPerLook);
        if (done())
            return true;
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // A poll, not a wait for something: the synthesis thread and the service run meanwhile.
        QThread::msleep(std::min<qint64>(10, std::max<qint64>(deadline.remainingTime(), 0)));
    }
}

namespace {

std::mutex s_voiceLogMutex;
std::vector<std::pair<int, QString>> s_voiceLogLines; // stream, "from … in voice …"
QtMessageHandler s_previousHandler = nullptr;

void logVoice(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    if (message.contains(QLatin1String(" speaks from "))) {
        std::lock_guard lock(s_voiceLogMutex);
        // "stream 3 speaks from 0 in voice gmw/en"
        s_voiceLogLines.emplace_back(message.section(u' ', 1, 1).toInt(), message.section(u' ', 3));
        return;
    }
    if (s_previousHandler)
        s_previousHandler(type, context, message);
}

} // namespace

VoiceLog::VoiceLog() {
    {
        std::lock_guard lock(s_voiceLogMutex);
        s_voiceLogLines.clear();
    }
    QLoggingCategory::setFilterRules(QStringLiteral("kavix.engine.debug=true"));
    s_previousHandler = qInstallMessageHandler(&logVoice);
}

VoiceLog::~VoiceLog() {
    qInstallMessageHandler(s_previousHandler);
    QLoggingCategory::setFilterRules(QString());
}

QStringList VoiceLog::lines(int stream) const {
    std::lock_guard lock(s_voiceLogMutex);
    QStringList result;
    for (const auto &[of, line] : s_voiceLogLines)
        if (stream == Recorder::AnyStream || of == stream)
            result << line;
    return result;
}
