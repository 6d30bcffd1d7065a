#include "app/reading_places.h"

#include "app/position_store.h"

#include <QFutureWatcher>
#include <QPromise>
#include <QThreadPool>

ReadingPlaces::ReadingPlaces(std::unique_ptr<PositionStore> store, Offer offer, Key key)
    : m_store(std::move(store)), m_offer(std::move(offer)),
      m_key(key ? std::move(key) : Key(&PositionStore::keyOf)) {}

ReadingPlaces::~ReadingPlaces() {
    ++*m_shown; // nothing is offered any more
    settle();
}

// The text last keyed, in the same storage, needs no second hash.
QFuture<QString> ReadingPlaces::keyFor(const QString &text, quint64 look) {
    if (!m_knownKey.isEmpty() && m_knownText.constData() == text.constData() &&
        m_knownText.size() == text.size())
        return QtFuture::makeReadyFuture(m_knownKey);
    auto promise = std::make_shared<QPromise<QString>>();
    QFuture<QString> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, text, look, shown = m_shown, key = m_key] {
        // A look for a text the box no longer shows needs no key.
        if (look == 0 || look == shown->load())
            promise->addResult(key(text));
        else
            promise->addResult(QString());
        promise->finish();
    });
    // A watcher, not then(this, ...): a continuation is posted from the pool's thread, which can
    // race this object's end; a watcher's link to the future is cut under the future's own lock
    // when the watcher goes, with this object.
    auto *watcher = new QFutureWatcher<QString>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        apply();
    });
    watcher->setFuture(future);
    return future;
}

void ReadingPlaces::textShown(const QString &text) {
    m_offer.withdraw(); // it was for the text before
    const quint64 look = ++*m_shown;
    m_jobs.push_back(Job{Kind::Look, text, 0, look, keyFor(text, look)});
    apply();
}

void ReadingPlaces::readingBegan() {
    textGone();
}

// A look still waiting for its key is given up with the offer.
void ReadingPlaces::textGone() {
    ++*m_shown;
    m_offer.withdraw();
}

void ReadingPlaces::stoppedAt(const QString &text, int position) {
    m_jobs.push_back(Job{Kind::Remember, text, position, 0, keyFor(text, 0)});
    apply();
}

void ReadingPlaces::readToEnd(const QString &text) {
    m_jobs.push_back(Job{Kind::Forget, text, 0, 0, keyFor(text, 0)});
    apply();
}

void ReadingPlaces::settle() {
    while (!m_jobs.empty()) {
        m_jobs.front().key.waitForFinished();
        apply();
    }
}

// In the order asked: a place remembered and then forgotten stays forgotten.
void ReadingPlaces::apply() {
    while (!m_jobs.empty() && m_jobs.front().key.isFinished()) {
        const Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        const QString key = job.key.result();
        if (key.isEmpty())
            continue; // a look given up
        m_knownText = job.text;
        m_knownKey = key;
        run(job, key);
    }
}

void ReadingPlaces::run(const Job &job, const QString &key) {
    switch (job.kind) {
    case Kind::Look:
        if (job.look != m_shown->load())
            return;
        if (const std::optional<int> position = m_store->positionOfKey(key, job.text.size()))
            m_offer.offer(*position);
        return;
    case Kind::Remember:
        m_store->rememberKey(key, job.position);
        return;
    case Kind::Forget:
        m_store->forgetKey(key);
        return;
    }
}
