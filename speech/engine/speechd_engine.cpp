#include "speech/engine/speechd_engine.h"

#include "platform/exception.h"
#include "speech/engine/in_process_engine.h"
#include "speech/engine/stream_ledger.h"

#include <speech-dispatcher/libspeechd.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace {

bool isBlank(QChar c) {
    return c.isSpace() || c.isNull();
}

bool isWordCharacter(QChar c) {
    return c.isLetterOrNumber() || c.isMark() || c.isSurrogate() ||
           c.category() == QChar::Symbol_Other; // emoji
}

bool endsSentence(QStringView run) {
    for (QChar c : run)
        if (c == u'.' || c == u'!' || c == u'?' || c == u'\x3002')
            return true;
    return false;
}

// espeak-ng drops an index mark that follows a full stop and a blank. A strong break right after
// the stop keeps the mark and gives the pause espeak-ng makes there itself (an <s> element would
// add a paragraph's pause to every sentence).
constexpr QLatin1String BreakAfterStop("<break strength=\"strong\"/>");

void appendEscaped(QString &out, QStringView text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        switch (c.unicode()) {
        case u'&':
            out += QLatin1String("&amp;");
            break;
        case u'<':
            out += QLatin1String("&lt;");
            break;
        case u'>':
            out += QLatin1String("&gt;");
            break;
        case u'"':
            out += QLatin1String("&quot;");
            break;
        case u'\'':
            out += QLatin1String("&apos;");
            break;
        default:
            if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
                out += c;
                out += text[++i];
            } else if (c.isSurrogate() || (c.unicode() < 0x20 && c != u'\n' && c != u'\t') ||
                       c.unicode() == 0xFFFE || c.unicode() == 0xFFFF) {
                out += u' '; // not allowed in XML
            } else {
                out += c;
            }
        }
    }
}

class ServiceVoice : public ISpeechObjectToken {
public:
    ServiceVoice(QString module, QString name, QString language)
        : m_module(std::move(module)), m_name(std::move(name)), m_language(std::move(language)),
          m_id(QLatin1String(SpeechdEngine::IdPrefix) + m_module + u':' + m_name) {}
    QString GetAttribute(const QString &attributeName) const override {
        const auto is = [&](const char *n) {
            return attributeName.compare(QLatin1String(n), Qt::CaseInsensitive) == 0;
        };
        if (is("Name"))
            return (m_name.isEmpty() ? m_language : m_name) +
                   QStringLiteral(" \u2014 speech service");
        if (is("Language"))
            return m_language;
        if (is("Vendor"))
            return QStringLiteral("speech-dispatcher ") + m_module;
        return {};
    }
    QString Id() const override { return m_id; }
    const QString &module() const { return m_module; }
    const QString &name() const { return m_name; }

private:
    QString m_module, m_name, m_language, m_id;
};

class ServiceVoices : public ISpeechObjectTokens {
public:
    std::vector<std::shared_ptr<ServiceVoice>> tokens;
    int Count() const override { return int(tokens.size()); }
    SpeechToken Item(int index) const override {
        if (index < 0 || index >= Count())
            throw Exception(QStringLiteral("There is no voice number %1").arg(index));
        return tokens[size_t(index)];
    }
};

enum class Notice { Begin, End, Cancel, Mark };

bool isEspeakModule(const QString &module) {
    return module == QLatin1String("espeak-ng") || module == QLatin1String("espeak") ||
           module.startsWith(QLatin1String("espeak-ng-"));
}

} // namespace

// Each output module maps the service's rate its own way: espeak-ng's linearly from its minimum
// through its normal to its maximum words a minute (the service's defaults for them). Other
// modules get the service's own scale.
int SpeechdEngine::serviceRate(const QString &module, int rate) {
    if (!isEspeakModule(module))
        return rate * 10;
    constexpr double Minimum = 80, Normal = 170, Maximum = 449;
    const double wanted = InProcessEngine::wordsPerMinute(rate); // the same espeak-ng underneath
    const double scaled = wanted >= Normal ? 100 * (wanted - Normal) / (Maximum - Normal)
                                           : 100 * (wanted - Normal) / (Normal - Minimum);
    return int(std::lround(std::clamp(scaled, -100.0, 100.0)));
}

// espeak-ng's module scales its samples linearly from -100 (silent) to 0, espeak-ng's own
// level, which is what our espeak-ng gives at volume 100; above 0 it grows ever less and clips.
int SpeechdEngine::serviceVolume(const QString &module, int volume) {
    return isEspeakModule(module) ? volume - 100 : volume * 2 - 100;
}

SpeechdText SpeechdText::fromPlainText(QStringView text, int fromWord) {
    SpeechdText result;
    QString &out = result.ssml;
    out = QStringLiteral("<speak>");
    bool inSentence = false; // in the text
    bool stopBefore = false; // the run written last ends in a full stop
    bool emitting = fromWord <= 0;
    qsizetype sentenceEnd = 0;
    qsizetype lineStart = 0;
    constexpr qsizetype MaxLine = 1000;
    auto closeSentence = [&] {
        if (!inSentence)
            return;
        if (!result.sentences.empty())
            result.sentences.back().span.end = sentenceEnd;
        inSentence = false;
    };
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype blankStart = i;
        while (i < text.size() && isBlank(text[i]))
            ++i;
        const QStringView blank = text.mid(blankStart, i - blankStart);
        const bool paragraph = blank.count(u'\n') >= 2;
        if (paragraph)
            closeSentence();
        if (i >= text.size())
            break;
        const qsizetype runStart = i;
        while (i < text.size() && !isBlank(text[i]))
            ++i;
        const QStringView run = text.mid(runStart, i - runStart);
        qsizetype wordStart = runStart, wordEnd = i;
        while (wordStart < wordEnd && !isWordCharacter(text[wordStart]))
            ++wordStart;
        while (wordEnd > wordStart && !isWordCharacter(text[wordEnd - 1]))
            --wordEnd;
        const bool word = wordStart < wordEnd;
        // Resuming: everything before the word to go on from is left out.
        emitting = emitting || (word && int(result.words.size()) >= fromWord);
        if (emitting && !blank.isEmpty() && out.size() > 7) {
            if (stopBefore && word && !paragraph)
                out += BreakAfterStop;
            // The service takes a message line by line, and a line has a limit: break long
            // ones at a blank. A blank line stays, for the paragraph's pause.
            if (paragraph) {
                out += QLatin1String("\n\n");
                lineStart = out.size();
            } else if (out.size() - lineStart > MaxLine) {
                out += u'\n';
                lineStart = out.size();
            } else {
                out += u' ';
            }
        }
        if (!inSentence) {
            inSentence = true;
            const qsizetype start = word ? wordStart : runStart;
            result.sentences.push_back(Sentence{TextSpan{start, start}, int(result.words.size())});
        }
        if (word) {
            if (emitting)
                out += QStringLiteral("<mark name=\"%1\"/>").arg(result.words.size());
            result.words.push_back(TextSpan{wordStart, wordEnd});
            result.sentenceOfWord.push_back(int(result.sentences.size()) - 1);
        }
        if (emitting) {
            appendEscaped(out, run);
            stopBefore = text.mid(wordEnd, i - wordEnd).contains(u'.');
        }
        sentenceEnd = i;
        if (endsSentence(text.mid(wordEnd, i - wordEnd)))
            closeSentence();
    }
    closeSentence();
    out += QLatin1String("</speak>");
    return result;
}

class SpeechdEngineState : public std::enable_shared_from_this<SpeechdEngineState> {
public:
    // What the service needs of a text; the ledger keeps the rest.
    struct Stream {
        int id = 0;
        QString source;
        SpeechdText text;
        std::optional<size_t> message;
        int generation = 0;    // counts the messages it was sent as
        int link = 0;          // the connection its message went out on
        bool held = false;     // paused: not with the service, goes on from lastWord on Resume
        bool replaced = false; // dropped by a text spoken with SVSFlagsReplaceQueued
        int lastSentence = -1;
        int lastWord = -1;
    };
    struct Settings {
        QString module, voice;
        int rate = 0, volume = 100;
        bool operator==(const Settings &) const = default;
    };

    // GUI side.
    QPointer<QObject> context;
    StreamLedger ledger;
    std::shared_ptr<ServiceVoices> voices = std::make_shared<ServiceVoices>();
    std::shared_ptr<ServiceVoice> voice;
    std::function<void()> voicesHandler;
    bool voicesKnown = false;
    bool connected = false;
    Settings settings;
    std::deque<Stream> active;
    std::map<size_t, std::vector<std::pair<Notice, int>>> early; // message not yet matched
    bool paused = false;

    int failuresTold = 0;    // attempts to connect for a text that failed, as reported
    bool checking = false;   // a check of the connection is under way
    bool looking = false;    // findService() has asked for a connection
    QTimer *watch = nullptr; // checks the service while texts are with it
    // When the service last showed it was speaking our texts, or was handed one with none
    // before it. Silent for silenceBound after that (and the time the word being spoken may
    // take), it has taken the texts and forgotten them.
    std::chrono::steady_clock::time_point lastProgress;
    std::chrono::milliseconds silenceBound{10000};
    void checkService();
    bool endSilent();
    void endQuietly(const std::vector<int> &ids, const QString &message);
    // How long a stopped text waits for the service's cancel before it ends without it.
    static constexpr std::chrono::milliseconds StoppedBound{2000};
    void serviceGone(int link);
    void connectFailed(bool report);

    // Worker side.
    enum class Need { Nothing, Service, ServiceQuietly };
    struct Command {
        std::function<void(SPDConnection *)> run;
        Need need = Need::Nothing;
        int failuresSeen = 0; // failed attempts the GUI side knew of when it was queued
    };
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Command> commands;
    bool quit = false;
    int failures = 0;                // attempts for a text that failed
    int link = 0;                    // counts the connections opened
    std::optional<Settings> applied; // what the service has for our messages
    bool done = false;               // run() has returned
    std::thread worker;

    void run();
    void command(std::function<void(SPDConnection *)> f, Need need = Need::Nothing) {
        {
            std::lock_guard lock(mutex);
            commands.push_back(Command{std::move(f), need, failuresTold});
        }
        wake.notify_all();
    }
    // Runs f on the GUI thread if the engine still exists.
    void post(std::function<void(SpeechdEngineState &)> f) {
        if (!context)
            return;
        QMetaObject::invokeMethod(
            context.data(),
            [weak = weak_from_this(), f = std::move(f)] {
                if (std::shared_ptr<SpeechdEngineState> state = weak.lock())
                    f(*state);
            },
            Qt::QueuedConnection);
    }

    void voicesArrived(std::vector<std::shared_ptr<ServiceVoice>> list, bool ok);
    void send(Stream &stream);
    void dropUnheard();
    void queued(int stream, int generation, std::optional<size_t> message, int link);
    std::set<size_t> dropped; // messages cancelled by a pause: their notices mean nothing
    void notice(size_t message, Notice kind, int mark);
    void deliver(Stream &stream, Notice kind, int mark);
    void endStream(int id);
    Stream *find(int id);
    bool ended(const Stream &stream) const { return ledger.ending(stream.id); }
};

namespace {

std::mutex &liveLock() {
    static std::mutex mutex;
    return mutex;
}
std::weak_ptr<SpeechdEngineState> &live() {
    static std::weak_ptr<SpeechdEngineState> state;
    return state;
}

// libspeechd calls these on its own thread, with no context of ours.
void routeNotice(size_t message, Notice kind, int mark) {
    std::shared_ptr<SpeechdEngineState> state;
    {
        std::lock_guard lock(liveLock());
        state = live().lock();
    }
    if (state)
        state->post(
            [message, kind, mark](SpeechdEngineState &s) { s.notice(message, kind, mark); });
}
void onBegin(size_t message, size_t, SPDNotificationType) {
    routeNotice(message, Notice::Begin, -1);
}
void onEnd(size_t message, size_t, SPDNotificationType) {
    routeNotice(message, Notice::End, -1);
}
void onCancel(size_t message, size_t, SPDNotificationType) {
    routeNotice(message, Notice::Cancel, -1);
}
void onMark(size_t message, size_t, SPDNotificationType, char *mark) {
    bool ok = false;
    const int index = mark ? QByteArray(mark).toInt(&ok) : -1;
    if (ok)
        routeNotice(message, Notice::Mark, index);
}

bool peerClosed(int socket) {
    pollfd watch{socket, POLLRDHUP, 0};
    return poll(&watch, 1, 0) > 0 && (watch.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL));
}

bool &engineAlive() {
    static bool alive = false;
    return alive;
}

} // namespace

namespace {

// A connection to the service with a socket of our own to watch it by: libspeechd closes its
// socket when the service goes away, and the number may then belong to another file.
struct ServiceLink {
    SPDConnection *connection = nullptr;
    int watch = -1;

    bool gone() const { return connection && peerClosed(watch); }
    void close() {
        if (!connection)
            return;
        spd_close(connection);
        if (watch >= 0)
            ::close(watch);
        connection = nullptr;
        watch = -1;
    }
};

// Never autospawned: a service that is not running costs nothing.
bool openService(ServiceLink &link) {
    char *error = nullptr;
    link.connection = spd_open2("kavix", "main", nullptr, SPD_MODE_THREADED, nullptr, 0, &error);
    free(error);
    if (!link.connection)
        return false;
    link.watch = fcntl(link.connection->socket, F_DUPFD_CLOEXEC, 0);
    SPDConnection *connection = link.connection;
    connection->callback_begin = onBegin;
    connection->callback_end = onEnd;
    connection->callback_cancel = onCancel;
    connection->callback_im = onMark;
    spd_set_notification_on(connection, SPD_BEGIN);
    spd_set_notification_on(connection, SPD_END);
    spd_set_notification_on(connection, SPD_CANCEL);
    spd_set_notification_on(connection, SPD_INDEX_MARKS);
    // A socket that took the connection but went away at once answers nothing.
    if (link.watch < 0 || spd_set_data_mode(connection, SPD_DATA_SSML) != 0 || link.gone()) {
        link.close();
        return false;
    }
    return true;
}

std::vector<std::shared_ptr<ServiceVoice>> listVoices(SPDConnection *connection) {
    std::vector<std::shared_ptr<ServiceVoice>> list;
    char **modules = spd_list_modules(connection);
    if (!modules)
        return list;
    for (char **module = modules; *module; ++module) {
        if (spd_set_output_module(connection, *module) != 0)
            continue;
        // The raw reply, read once: libspeechd's own list parser rescans the whole reply for
        // every line, and espeak-ng's module lists thousands of variants.
        char *reply = nullptr;
        spd_execute_command_with_reply(connection, "LIST SYNTHESIS_VOICES", &reply);
        const QByteArray text(reply ? reply : "");
        free(reply);
        for (const QByteArray &line : text.split('\n')) {
            // "249-name<TAB>language<TAB>variant"
            if (!line.startsWith("249-"))
                continue;
            const QList<QByteArray> fields = line.mid(4).trimmed().split('\t');
            if (fields.size() < 2 || fields[0].isEmpty())
                continue;
            if (fields.size() >= 3 && fields[2] != "none")
                continue;
            list.push_back(std::make_shared<ServiceVoice>(QString::fromUtf8(*module),
                                                          QString::fromUtf8(fields[0]),
                                                          QString::fromUtf8(fields[1])));
        }
    }
    free_spd_modules(modules);
    return list;
}

bool sameVoices(const std::vector<std::shared_ptr<ServiceVoice>> &a,
                const std::vector<std::shared_ptr<ServiceVoice>> &b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const auto &x, const auto &y) { return x->Id() == y->Id(); });
}

} // namespace

void SpeechdEngineState::run() {
    // A service that goes away must not end the program: writing to its socket then gives
    // EPIPE here instead of a signal.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    ServiceLink service;
    const bool ok = openService(service);
    if (ok)
        ++link;
    post([list = ok ? listVoices(service.connection) : std::vector<std::shared_ptr<ServiceVoice>>{},
          ok](SpeechdEngineState &s) mutable { s.voicesArrived(std::move(list), ok); });

    for (;;) {
        Command next;
        bool quitting = false;
        {
            std::unique_lock lock(mutex);
            wake.wait(lock, [&] { return quit || !commands.empty(); });
            if (commands.empty())
                break;
            next = std::move(commands.front());
            commands.pop_front();
            quitting = quit;
        }
        // libspeechd's calls hang or crash on a connection the service has closed, so look
        // first.
        if (service.gone()) {
            service.close();
            post([gone = link](SpeechdEngineState &s) { s.serviceGone(gone); });
        }
        // A service started (again) since is found by the next text; texts queued before the
        // failure of an attempt was reported end with that attempt, so one error tells of all.
        if (!service.connection && next.need != Need::Nothing && !quitting &&
            next.failuresSeen == failures) {
            if (openService(service)) {
                ++link;
                applied.reset();
                post([list = listVoices(service.connection)](SpeechdEngineState &s) mutable {
                    s.voicesArrived(std::move(list), true);
                });
            } else {
                const bool report = next.need == Need::Service;
                if (report)
                    ++failures;
                post([report](SpeechdEngineState &s) { s.connectFailed(report); });
            }
        }
        next.run(service.connection);
    }
    if (service.connection && !service.gone())
        spd_cancel(service.connection);
    service.close();
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    wake.notify_all();
}

void SpeechdEngineState::voicesArrived(std::vector<std::shared_ptr<ServiceVoice>> list, bool ok) {
    const bool first = !voicesKnown;
    voicesKnown = true;
    connected = ok;
    const bool changed = !sameVoices(voices->tokens, list);
    if (changed) {
        // A new list: one handed out before stays as it was.
        auto fresh = std::make_shared<ServiceVoices>();
        fresh->tokens = std::move(list);
        voices = fresh;
        std::shared_ptr<ServiceVoice> kept;
        for (const std::shared_ptr<ServiceVoice> &known : voices->tokens)
            if (voice && known->Id() == voice->Id())
                kept = known;
        voice = kept ? kept : voices->tokens.empty() ? voice : voices->tokens.front();
    }
    if ((first || changed) && voicesHandler)
        ledger.reporting([&] { voicesHandler(); });
}

void SpeechdEngineState::connectFailed(bool report) {
    if (!report)
        return;
    ++failuresTold;
    ledger.error(QStringLiteral("The speech service is not running. Start "
                                "speech-dispatcher or choose another voice"));
}

void SpeechdEngineState::checkService() {
    const bool withService = std::any_of(active.begin(), active.end(),
                                         [this](const Stream &s) { return !ended(s) && !s.held; });
    if (!withService || endSilent()) {
        watch->stop();
        return;
    }
    if (checking || !connected)
        return;
    checking = true;
    // The worker looks at the connection before every command; this one only asks it to.
    command([this](SPDConnection *) { post([](SpeechdEngineState &s) { s.checking = false; }); });
}

void SpeechdEngineState::serviceGone(int gone) {
    connected = false;
    // Message numbers start again with the next service.
    early.clear();
    dropped.clear();
    std::vector<int> ids;
    for (const Stream &stream : active)
        if (!ended(stream) && stream.message && stream.link == gone)
            ids.push_back(stream.id);
    // Nothing cut off: the next text finds the service again, if it runs. Texts a Stop has
    // ended only lose their end notice.
    endQuietly(ids, QStringLiteral("The speech service stopped. Start speech-dispatcher "
                                   "again, or choose another voice"));
}

bool SpeechdEngineState::endSilent() {
    // Texts are spoken in order: the first one with the service is the one it should be on.
    const auto first = std::find_if(active.begin(), active.end(),
                                    [this](const Stream &s) { return !ended(s) && !s.held; });
    if (first == active.end())
        return false;
    // A long word (a number, an address spelt out) may take a while before the next mark; a
    // stopped text waits only for the service's cancel.
    const auto &words = first->text.words;
    const size_t next = size_t(std::max(first->lastWord, 0));
    const qsizetype length = next < words.size() ? words[next].length() : 0;
    const std::chrono::milliseconds bound =
        ledger.stopped(first->id)
            ? std::min(silenceBound, StoppedBound)
            : silenceBound +
                  std::chrono::milliseconds(200 * std::chrono::milliseconds::rep(length));
    if (std::chrono::steady_clock::now() - lastProgress < bound)
        return false;
    if (ledger.stopped(first->id)) { // its cancel was lost: the texts behind it go on
        std::vector<int> stopped;
        for (const Stream &stream : active)
            if (!ended(stream) && !stream.held && ledger.stopped(stream.id))
                stopped.push_back(stream.id);
        for (int id : stopped)
            if (Stream *stream = find(id); stream && stream->message)
                dropped.insert(*stream->message);
        endQuietly(stopped, {});
        lastProgress = std::chrono::steady_clock::now();
        return false;
    }
    // A module that cannot play, or a service that took the connection and never answers:
    // every text with it ends, told once, and the next text tries again.
    std::vector<int> ids;
    for (const Stream &stream : active)
        if (!ended(stream) && !stream.held)
            ids.push_back(stream.id);
    command([](SPDConnection *c) {
        if (c)
            spd_cancel(c);
    });
    for (int id : ids)
        if (Stream *stream = find(id); stream && stream->message)
            dropped.insert(*stream->message);
    endQuietly(ids, QStringLiteral("The speech service stopped speaking. Check that "
                                   "speech-dispatcher can play sound, or choose another "
                                   "voice"));
    return true;
}

// The texts end before the message is told: the sink may show it in a box with an event loop
// of its own, and a text still open meanwhile would be found silent and told of again.
void SpeechdEngineState::endQuietly(const std::vector<int> &ids, const QString &message) {
    bool cutOff = false; // a text ended that no Stop had ended already
    for (int id : ids)
        cutOff = cutOff || !ledger.stopped(id);
    for (int id : ids)
        if (Stream *stream = find(id))
            deliver(*stream, Notice::Cancel, -1);
    if (cutOff)
        ledger.error(message);
}

SpeechdEngineState::Stream *SpeechdEngineState::find(int id) {
    for (Stream &stream : active)
        if (stream.id == id)
            return &stream;
    return nullptr;
}

void SpeechdEngineState::queued(int id, int generation, std::optional<size_t> message, int link) {
    Stream *stream = find(id);
    if (!stream || stream->generation != generation || stream->held) {
        if (message) // sent before a pause that has cancelled it since
            dropped.insert(*message);
        return;
    }
    if (!message) { // the service refused it or is gone
        deliver(*stream, Notice::End, -1);
        return;
    }
    stream->message = message;
    stream->link = link;
    auto waiting = early.find(*message);
    if (waiting == early.end())
        return;
    const std::vector<std::pair<Notice, int>> notices = std::move(waiting->second);
    early.erase(waiting);
    for (const auto &[kind, mark] : notices) {
        Stream *s = find(id);
        if (!s)
            break;
        deliver(*s, kind, mark);
    }
}

void SpeechdEngineState::notice(size_t message, Notice kind, int mark) {
    if (dropped.count(message)) {
        if (kind == Notice::End || kind == Notice::Cancel)
            dropped.erase(message);
        return;
    }
    for (Stream &stream : active)
        if (stream.message == message) {
            deliver(stream, kind, mark);
            return;
        }
    early[message].emplace_back(kind, mark);
}

void SpeechdEngineState::deliver(Stream &stream, Notice kind, int mark) {
    if (ended(stream))
        return;
    lastProgress = std::chrono::steady_clock::now();
    const int id = stream.id;
    ledger.startStream(id, QVariant(qint64(0)));
    Stream *s = find(id);
    if (!s || kind == Notice::Begin)
        return;
    if (kind == Notice::Mark) {
        if (mark < 0 || mark >= int(s->text.words.size()) || ledger.stopped(id))
            return;
        s->lastWord = mark;
        const TextSpan word = s->text.words[size_t(mark)];
        const int sentence = s->text.sentenceOfWord[size_t(mark)];
        if (sentence > s->lastSentence) {
            s->lastSentence = sentence;
            const TextSpan span = s->text.sentences[size_t(sentence)].span;
            ledger.sentence(id, QVariant(qint64(0)), int(span.start), int(span.length()));
        }
        ledger.word(id, QVariant(qint64(0)), int(word.start), int(word.length()));
        return;
    }
    endStream(id);
}

void SpeechdEngineState::endStream(int id) {
    ledger.endStream(id);
    active.erase(
        std::remove_if(active.begin(), active.end(), [&](const Stream &s) { return s.id == id; }),
        active.end());
}

std::shared_ptr<SpeechdEngine> SpeechdEngine::create() {
    if (engineAlive())
        throw Exception(QStringLiteral("The speech service is already in use"));
    std::shared_ptr<SpeechdEngine> engine(new SpeechdEngine);
    return engine;
}

SpeechdEngine::SpeechdEngine() : m_state(std::make_shared<SpeechdEngineState>()) {
    m_state->context = new QObject;
    m_state->watch = new QTimer(m_state->context);
    m_state->watch->setInterval(1000);
    QObject::connect(m_state->watch, &QTimer::timeout, m_state->context,
                     [weak = std::weak_ptr<SpeechdEngineState>(m_state)] {
                         if (std::shared_ptr<SpeechdEngineState> state = weak.lock())
                             state->checkService();
                     });
    {
        std::lock_guard lock(liveLock());
        live() = m_state;
    }
    engineAlive() = true;
    // The thread holds the state: it may outlive the engine when the service hangs.
    m_state->worker = std::thread([keep = m_state] { keep->run(); });
}

SpeechdEngine::~SpeechdEngine() {
    {
        std::lock_guard lock(m_state->mutex);
        m_state->quit = true;
    }
    m_state->wake.notify_all();
    // What is queued runs first; closing stops what is heard. A service that does not answer
    // keeps the thread, never the program.
    {
        std::unique_lock lock(m_state->mutex);
        m_state->wake.wait_for(lock, std::chrono::seconds(1), [&] { return m_state->done; });
    }
    if (m_state->done)
        m_state->worker.join();
    else
        m_state->worker.detach();
    {
        std::lock_guard lock(liveLock());
        live().reset();
    }
    if (m_state->context) {
        m_state->watch->stop();
        m_state->context->deleteLater(); // queued calls to it may still be waiting
    }
    engineAlive() = false;
}

SpeechToken SpeechdEngine::voiceFor(const QString &id) {
    if (!id.startsWith(QLatin1String(IdPrefix)))
        return nullptr;
    const QString rest = id.mid(int(qstrlen(IdPrefix)));
    const qsizetype colon = rest.indexOf(u':');
    if (colon <= 0 || colon == rest.size() - 1)
        return nullptr;
    return std::make_shared<ServiceVoice>(rest.left(colon), rest.mid(colon + 1), QString());
}

void SpeechdEngine::setVoicesHandler(std::function<void()> handler) {
    m_state->voicesHandler = std::move(handler);
}

bool SpeechdEngine::voicesKnown() const {
    return m_state->voicesKnown;
}

bool SpeechdEngine::connected() const {
    return m_state->connected;
}

void SpeechdEngine::findService() {
    SpeechdEngineState &state = *m_state;
    if (!state.voicesKnown || state.connected || state.looking)
        return;
    state.looking = true;
    state.command(
        [&state](SPDConnection *) { state.post([](SpeechdEngineState &s) { s.looking = false; }); },
        SpeechdEngineState::Need::ServiceQuietly);
}

void SpeechdEngine::setSilenceBound(std::chrono::milliseconds bound) {
    m_state->silenceBound = bound;
}

SpeechTokens SpeechdEngine::GetVoices(const QString &, const QString &) {
    return m_state->voices;
}

SpeechToken SpeechdEngine::Voice() {
    return m_state->voice;
}

void SpeechdEngine::SetVoice(const SpeechToken &token) {
    if (!token)
        throw Exception(QStringLiteral("No voice was given"));
    for (const std::shared_ptr<ServiceVoice> &known : m_state->voices->tokens)
        if (known->Id() == token->Id()) {
            m_state->voice = known;
            return;
        }
    throw Exception(QStringLiteral("The voice \"%1\" is not offered by the speech service. "
                                   "Choose another voice")
                        .arg(token->GetAttribute(QStringLiteral("Name"))));
}

int SpeechdEngine::Rate() {
    return m_state->settings.rate;
}

void SpeechdEngine::SetRate(int rate) {
    if (rate < -10 || rate > 10)
        throw Exception(QStringLiteral("The speech rate must be between -10 and 10"));
    m_state->settings.rate = rate;
}

int SpeechdEngine::Volume() {
    return m_state->settings.volume;
}

void SpeechdEngine::SetVolume(int volume) {
    if (volume < 0 || volume > 100)
        throw Exception(QStringLiteral("The volume must be between 0 and 100"));
    m_state->settings.volume = volume;
}

int SpeechdEngine::Speak(const SpeakRequest &request) {
    SpeechdEngineState &state = *m_state;
    const int from = request.from;
    const int flags = request.flags;
    StreamLedger::checkSpeakFlags(flags);
    const QString text = StreamLedger::spokenPart(request.text, from);
    SpeechdEngineState::Stream stream;
    stream.source = text;
    stream.text = SpeechdText::fromPlainText(text);
    stream.held = state.paused; // goes to the service on Resume
    if (flags & SVSFlagsReplaceQueued)
        state.dropUnheard();
    stream.id = state.ledger.open(from);
    state.active.push_back(std::move(stream));
    if (!state.paused)
        state.send(state.active.back());
    return state.active.back().id;
}

void SpeechdEngineState::send(Stream &stream) {
    const int from = std::max(stream.lastWord, 0); // the word a pause cut into, again
    const QByteArray ssml =
        (from == 0 ? stream.text.ssml : SpeechdText::fromPlainText(stream.source, from).ssml)
            .toUtf8();
    Settings wanted = settings;
    if (voice) {
        wanted.module = voice->module();
        wanted.voice = voice->name();
    }
    const bool alone = std::none_of(active.begin(), active.end(), [&](const Stream &s) {
        return &s != &stream && !ended(s) && !s.held;
    });
    if (alone)
        lastProgress = std::chrono::steady_clock::now();
    if (watch && !watch->isActive())
        watch->start();
    const int id = stream.id;
    const int generation = ++stream.generation;
    stream.message.reset();
    command(
        [this, id, generation, ssml, wanted](SPDConnection *connection) {
            std::optional<size_t> message;
            if (connection) {
                // Settings apply to the messages that follow; set them only when they change.
                if (applied != wanted) {
                    if (!wanted.module.isEmpty())
                        spd_set_output_module(connection, wanted.module.toUtf8().constData());
                    if (!wanted.voice.isEmpty())
                        spd_set_synthesis_voice(connection, wanted.voice.toUtf8().constData());
                    spd_set_voice_rate(connection,
                                       SpeechdEngine::serviceRate(wanted.module, wanted.rate));
                    spd_set_volume(connection,
                                   SpeechdEngine::serviceVolume(wanted.module, wanted.volume));
                    applied = wanted;
                }
                // "message", not "text": a text message stops the one being spoken, and texts
                // queue behind each other here.
                const int result = spd_say(connection, SPD_MESSAGE, ssml.constData());
                if (result > 0)
                    message = size_t(result);
            }
            post([id, generation, message, onLink = link](SpeechdEngineState &s) {
                s.queued(id, generation, message, onLink);
            });
        },
        Need::Service);
}

// The service cancels only all of our messages at once: the texts of which nothing has been heard
// leave it so, and the text being heard goes on from the word it is in. Each dropped text still
// ends, from the event loop, and its end carries no Stop on.
void SpeechdEngineState::dropUnheard() {
    bool withService = false;
    for (const int id : ledger.unheard()) {
        Stream *stream = find(id);
        if (!stream)
            continue;
        withService = withService || !stream->held;
        if (stream->message)
            dropped.insert(*stream->message);
        stream->message.reset();
        ++stream->generation; // a message on its way is dropped when it arrives
        stream->held = stream->replaced = true;
        post([id](SpeechdEngineState &s) {
            if (Stream *gone = s.find(id))
                s.deliver(*gone, Notice::Cancel, -1);
        });
    }
    if (!withService)
        return;
    command([](SPDConnection *c) {
        if (c)
            spd_cancel(c);
    });
    for (Stream &stream : active)
        if (!ended(stream) && !stream.held) {
            if (stream.message)
                dropped.insert(*stream.message);
            send(stream);
        }
}

// The service's own pause waits for the end of the sentence with some modules; cancelling and
// going on from the last word heard holds at once.
void SpeechdEngine::Pause() {
    SpeechdEngineState &state = *m_state;
    if (state.paused)
        return;
    state.paused = true;
    bool cancel = false;
    for (SpeechdEngineState::Stream &stream : state.active) {
        if (state.ended(stream) || stream.held)
            continue;
        stream.held = true;
        cancel = true;
        if (stream.message)
            state.dropped.insert(*stream.message);
        stream.message.reset();
    }
    if (cancel)
        state.command([](SPDConnection *c) {
            if (c)
                spd_cancel(c);
        });
}

void SpeechdEngine::Resume() {
    SpeechdEngineState &state = *m_state;
    if (!state.paused)
        return;
    state.paused = false;
    std::vector<int> ended;
    for (SpeechdEngineState::Stream &stream : state.active) {
        if (state.ended(stream) || !stream.held || stream.replaced)
            continue;
        stream.held = false;
        if (state.ledger.stopped(stream.id))
            ended.push_back(stream.id);
        else
            state.send(stream);
    }
    for (int id : ended) // stopped while paused: they end from the event loop
        state.post([id](SpeechdEngineState &s) {
            if (SpeechdEngineState::Stream *stream = s.find(id))
                s.deliver(*stream, Notice::Cancel, -1);
        });
}

int SpeechdEngine::Skip(const QString &type, int numItems) {
    SpeechdEngineState &state = *m_state;
    const int id = state.ledger.skipTarget(type, numItems);
    if (!id)
        return 0;
    state.lastProgress = std::chrono::steady_clock::now(); // the wait for its cancel begins
    const auto target =
        std::find_if(state.active.begin(), state.active.end(),
                     [&](const SpeechdEngineState::Stream &s) { return s.id == id; });
    if (target == state.active.end())
        return 0;
    const size_t index = size_t(target - state.active.begin());
    const bool held = state.active[index].held;
    // Not with the service, or waiting for a connection that may never answer: it ends from
    // the event loop (a message that gets through after all is cancelled below).
    if (held || (!state.connected && !state.active[index].message))
        state.post([id](SpeechdEngineState &s) {
            if (SpeechdEngineState::Stream *stream = s.find(id))
                s.deliver(*stream, Notice::Cancel, -1);
        });
    if (held)
        return 1;
    // Cancel, which also takes a message the service has not begun (its stop takes only the
    // message being heard), then hand the texts behind it over again.
    state.command([](SPDConnection *c) {
        if (c)
            spd_cancel(c);
    });
    for (size_t i = index + 1; i < state.active.size(); ++i) {
        SpeechdEngineState::Stream &behind = state.active[i];
        if (state.ended(behind) || behind.held)
            continue;
        if (behind.message)
            state.dropped.insert(*behind.message);
        state.send(behind);
    }
    return 1;
}

std::shared_ptr<ISpeechVoiceStatus> SpeechdEngine::Status() {
    return m_state->ledger.status();
}

void SpeechdEngine::Advise(ISpeechVoiceEvents *sink) {
    m_state->ledger.setSink(sink);
}
