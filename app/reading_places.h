#pragma once

#include <QFuture>
#include <QObject>
#include <QString>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

class PositionStore;

// Where readings stopped, found and kept without holding up the window: the key of a text (a hash
// of all of it) is worked out on a pool thread, and the store sees the changes in the order they
// were asked for. A text shown in the box is offered to carry on once its place is found, unless
// another text or a reading came first.
class ReadingPlaces : public QObject {
public:
    struct Offer {
        std::function<void(int position)> offer;
        std::function<void()> withdraw;
    };
    using Key = std::function<QString(const QString &text)>; // called on a pool thread
    ReadingPlaces(std::unique_ptr<PositionStore> store, Offer offer, Key key = nullptr);
    ~ReadingPlaces() override; // what was asked reaches the store

    void textShown(const QString &text);
    void readingBegan(); // the offer is answered
    void textGone();     // the box no longer shows the text: nothing is offered for it
    void stoppedAt(const QString &text, int position);
    void readToEnd(const QString &text);

    // Waits for every key asked so far and applies what waits for it (a close, a test).
    void settle();
    bool settled() const { return m_jobs.empty(); }

private:
    enum class Kind { Look, Remember, Forget };
    struct Job {
        Kind kind;
        QString text;
        int position = 0;
        quint64 look = 0; // the text shown this job looks for
        QFuture<QString> key;
    };

    QFuture<QString> keyFor(const QString &text, quint64 look);
    void apply();
    void run(const Job &job, const QString &key);

    std::unique_ptr<PositionStore> m_store;
    Offer m_offer;
    Key m_key;
    std::deque<Job> m_jobs;
    // The last text keyed and its key. Held, so that no other text can take its storage's
    // address; only one, so that a long text let go by the box is let go here too.
    QString m_knownText;
    QString m_knownKey;
    std::shared_ptr<std::atomic<quint64>> m_shown = std::make_shared<std::atomic<quint64>>(0);
};
