#include "speech/engine/stream_ledger.h"

#include "platform/exception.h"
#include "speech/engine/engine_log.h"

#include <algorithm>

StreamLedger::StreamLedger() = default;

StreamLedger::~StreamLedger() {
    *m_alive = false;
}

void StreamLedger::checkSpeakFlags(int flags) {
    if (!(flags & SVSFlagsAsync))
        throw Exception(QStringLiteral("The speech engine speaks asynchronously only"));
}

void StreamLedger::checkFrom(const QString &text, int from) {
    if (from < 0 || from > text.size() ||
        (from > 0 && from < text.size() && text[from].isLowSurrogate()))
        throw Exception(QStringLiteral("There is no word to read from at this place in the text"));
}

QString StreamLedger::spokenPart(const QString &text, int from) {
    checkFrom(text, from);
    return from == 0 ? text : text.mid(from);
}

int StreamLedger::open(int base) {
    m_streams.push_back(Entry{++m_last, base});
    return m_last;
}

std::shared_ptr<ISpeechVoiceStatus> StreamLedger::status() const {
    return std::make_shared<SpeechVoiceStatus>(speaking());
}

std::vector<int> StreamLedger::streams() const {
    std::vector<int> result;
    for (const Entry &entry : m_streams)
        result.push_back(entry.stream);
    return result;
}

StreamLedger::Entry *StreamLedger::find(int stream) {
    for (Entry &entry : m_streams)
        if (entry.stream == stream)
            return &entry;
    return nullptr;
}

const StreamLedger::Entry *StreamLedger::find(int stream) const {
    return const_cast<StreamLedger *>(this)->find(stream);
}

bool StreamLedger::isOpen(int stream) const {
    return find(stream) != nullptr;
}

bool StreamLedger::started(int stream) const {
    const Entry *entry = find(stream);
    return entry && entry->started;
}

bool StreamLedger::stopped(int stream) const {
    const Entry *entry = find(stream);
    return entry && entry->stopped;
}

bool StreamLedger::ending(int stream) const {
    return std::any_of(m_delivering.begin(), m_delivering.end(),
                       [&](const Delivery &d) { return d.endStream && d.stream == stream; });
}

int StreamLedger::skipTarget(const QString &type, int numItems) {
    if (type.compare(QLatin1String("Sentence"), Qt::CaseInsensitive) != 0)
        throw Exception(QStringLiteral("Only sentences can be skipped"));
    if (numItems <= 0)
        return 0;
    if (!m_delivering.empty() && m_delivering.back().endStream && !m_delivering.back().stopped)
        return 0;
    const auto next = std::find_if(m_streams.begin(), m_streams.end(),
                                   [&](const Entry &entry) { return !ending(entry.stream); });
    if (next == m_streams.end() || next->stopped)
        return 0;
    next->stopped = true;
    return next->stream;
}

std::vector<int> StreamLedger::unheard() const {
    std::vector<int> result;
    for (const Entry &entry : m_streams)
        if (!entry.started && !ending(entry.stream))
            result.push_back(entry.stream);
    return result;
}

void StreamLedger::startStream(int stream, const QVariant &position) {
    Entry *entry = find(stream);
    if (!entry || entry->started)
        return;
    entry->started = true;
    deliver(Kind::Start, stream, position);
}

void StreamLedger::word(int stream, const QVariant &position, int characterPosition, int length) {
    const Entry *entry = find(stream);
    if (entry && entry->started && !entry->stopped && !ending(stream))
        deliver(Kind::Word, stream, position, entry->base + characterPosition, length);
}

void StreamLedger::sentence(int stream, const QVariant &position, int characterPosition,
                            int length) {
    const Entry *entry = find(stream);
    if (entry && entry->started && !entry->stopped && !ending(stream))
        deliver(Kind::Sentence, stream, position, entry->base + characterPosition, length);
}

void StreamLedger::endStream(int stream, const QVariant &position) {
    if (!find(stream) || ending(stream))
        return;
    if (!started(stream)) {
        const std::shared_ptr<bool> alive = m_alive;
        startStream(stream, position);
        // The StartStream handler may have ended it (from an event loop of its own).
        if (!*alive || !find(stream) || ending(stream))
            return;
    }
    if (!deliver(Kind::End, stream, position))
        return;
    m_streams.erase(std::remove_if(m_streams.begin(), m_streams.end(),
                                   [&](const Entry &entry) { return entry.stream == stream; }),
                    m_streams.end());
}

bool StreamLedger::deliver(Kind kind, int stream, const QVariant &position, int a, int b) {
    const std::shared_ptr<bool> alive = m_alive;
    m_delivering.push_back({stream, kind == Kind::End, kind == Kind::End && stopped(stream)});
    if (ISpeechVoiceEvents *events = m_sink) {
        try {
            switch (kind) {
            case Kind::Start:
                events->StartStream(stream, position);
                break;
            case Kind::End:
                events->EndStream(stream, position);
                break;
            case Kind::Word:
                events->Word(stream, position, a, b);
                break;
            case Kind::Sentence:
                events->Sentence(stream, position, a, b);
                break;
            }
        } catch (...) {
            const QString message = messageOf(std::current_exception());
            if (*alive)
                error(message);
            else
                qCWarning(lcKavixEngine).noquote() << message;
        }
    }
    if (!*alive)
        return false;
    m_delivering.pop_back();
    return true;
}

void StreamLedger::error(const QString &message) {
    ISpeechVoiceEvents *events = m_sink;
    if (!events) {
        qCWarning(lcKavixEngine).noquote() << message;
        return;
    }
    try {
        events->Error(message);
    } catch (...) {
        qCWarning(lcKavixEngine).noquote()
            << message << "(and reporting it failed:" << messageOf(std::current_exception()) << ")";
    }
}

QString StreamLedger::messageOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(std::move(error));
    } catch (const Exception &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("An unknown error occurred");
    }
}
