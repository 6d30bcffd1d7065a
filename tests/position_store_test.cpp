// The places where readings stopped, kept between runs.
#include "app/position_store.h"

#include "app/carry_on_offer.h"
#include "app/form1.h"
#include "app/reading_places.h"
#include "tests/profile_fault_steps.h"
#include "tests/support/form_fixture.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace {

QString textNumber(int n) {
    return QStringLiteral("Text number %1, read aloud.").arg(n);
}

QByteArray contentOf(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class PositionStoreTest : public testing::Test {
protected:
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("kavix/positions.ini"));
    PositionStore store{path};
};

TEST_F(PositionStoreTest, KeepsAPlacePerTextAndNeverTheText) {
    const QString secret = QStringLiteral("A private letter that must not reach the disk.");
    EXPECT_EQ(store.position(secret), std::nullopt); // no file yet
    ASSERT_TRUE(store.remember(secret, 10));
    ASSERT_TRUE(store.remember(textNumber(1), 5));
    ASSERT_TRUE(store.remember(secret, 17)); // the same text keeps its one slot
    EXPECT_EQ(store.position(secret), 17);
    EXPECT_EQ(store.position(textNumber(1)), 5);
    EXPECT_EQ(store.position(secret + QLatin1Char(' ')), std::nullopt);
    EXPECT_FALSE(contentOf(path).contains("private"));
    EXPECT_EQ(contentOf(path).count('\n'), 3); // the section and two slots

    ASSERT_TRUE(store.forget(secret));
    EXPECT_EQ(store.position(secret), std::nullopt);
    EXPECT_EQ(store.position(textNumber(1)), 5);
}

TEST_F(PositionStoreTest, BeyondTheCapTheOldestPlacesGo) {
    const int extra = 20;
    for (int n = 0; n < PositionStore::Capacity + extra; ++n)
        ASSERT_TRUE(store.remember(textNumber(n), n % 20));
    for (int n = 0; n < extra; ++n)
        EXPECT_EQ(store.position(textNumber(n)), std::nullopt) << n;
    for (int n = extra; n < PositionStore::Capacity + extra; ++n)
        EXPECT_EQ(store.position(textNumber(n)), n % 20) << n;
    EXPECT_EQ(contentOf(path).count('\n'), PositionStore::Capacity + 1);
    // Remembered again, an old text counts as new: the next to go is the one after it.
    ASSERT_TRUE(store.remember(textNumber(extra), 21));
    ASSERT_TRUE(store.remember(textNumber(-1), 1));
    EXPECT_EQ(store.position(textNumber(extra)), 21);
    EXPECT_EQ(store.position(textNumber(extra + 1)), std::nullopt);
}

TEST_F(PositionStoreTest, AFailedSaveAtAnyStepKeepsWhatWasStored) {
    ASSERT_TRUE(store.remember(textNumber(1), 7));
    const QByteArray before = contentOf(path);
    for (int failAt = 1;; ++failAt) {
        SCOPED_TRACE(failAt);
        FaultySteps steps;
        steps.failAt = failAt;
        SetFileSteps(&steps);
        const bool saved = store.remember(textNumber(2), 3);
        SetFileSteps(nullptr);
        if (saved) {
            EXPECT_EQ(store.position(textNumber(2)), 3);
            break;
        }
        EXPECT_EQ(contentOf(path), before);
        EXPECT_EQ(store.position(textNumber(1)), 7);
        ASSERT_LT(failAt, 50);
    }
}

TEST_F(PositionStoreTest, ADamagedFileReadsAsNoPlaceAndIsWrittenAgain) {
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("kavix"))));
    const QString key = PositionStore::keyOf(textNumber(1));
    const QByteArray damaged[] = {
        QByteArray::fromHex("00fffe2067617262616765200a"), // binary garbage
        "[Positions]\n0=" + key.toLatin1() + " seven 1\n",
        "[Positions]\n0=" + key.toLatin1() + " -4 1\n",
        "[Positions]\n0=" + key.left(10).toLatin1() + " 4 1\n",
    };
    for (const QByteArray &content : damaged) {
        SCOPED_TRACE(content.toStdString());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        file.close();
        EXPECT_EQ(store.position(textNumber(1)), std::nullopt);
        ASSERT_TRUE(store.remember(textNumber(1), 4));
        EXPECT_EQ(store.position(textNumber(1)), 4);
    }
}

TEST(PositionStoreInTheWindow, ADamagedStoreLeavesTheSettingsAsTheyAre) {
    QTemporaryDir config;
    ScopedEnvironment configHome("XDG_CONFIG_HOME", config.path().toUtf8());
    ASSERT_TRUE(QDir().mkpath(PositionStore::defaultPath())); // a folder where the file goes
    FormFixture fixture(nullptr, false);
    ASSERT_TRUE(WriteProfileString(fixture.settingsPath(), QStringLiteral("Settings"),
                                   QStringLiteral("Autoread"), QStringLiteral("1")));
    fixture.create();
    EXPECT_TRUE(fixture.form().CheckBox1->isChecked());
    fixture.form().Memo1->setPlainText(textNumber(1));
    fixture.form().OfferToCarryOn();
    EXPECT_FALSE(fixture.form().Offer() && fixture.form().Offer()->isVisible());
    EXPECT_EQ(ErrorRecorder::take(), QStringList{});
}

// Keys worked out behind a gate, so that the test decides when each is ready.
class KeyGate {
public:
    ReadingPlaces::Key key() {
        return [this](const QString &text) {
            if (QThread::currentThread() == QCoreApplication::instance()->thread())
                m_onWindowThread = true;
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] { return m_open; });
            return PositionStore::keyOf(text);
        };
    }
    void open() { set(true); }
    void close() { set(false); }
    bool keyedOnWindowThread() const { return m_onWindowThread; }

private:
    void set(bool open) {
        {
            std::lock_guard lock(m_mutex);
            m_open = open;
        }
        m_changed.notify_all();
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
    std::atomic<bool> m_onWindowThread{false};
};

class ReadingPlacesTest : public testing::Test {
protected:
    ~ReadingPlacesTest() override { gate.open(); }
    std::unique_ptr<ReadingPlaces> makePlaces() {
        return std::make_unique<ReadingPlaces>(
            std::make_unique<PositionStore>(path),
            ReadingPlaces::Offer{[this](int position) { offers.push_back(position); },
                                 [this] { ++withdrawals; }},
            gate.key());
    }
    bool settles() {
        return WaitUntil([&] { return places->settled(); });
    }
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("kavix/positions.ini"));
    KeyGate gate;
    std::vector<int> offers;
    int withdrawals = 0;
    std::unique_ptr<ReadingPlaces> places = makePlaces();
};

// A long text's hash would hold the window up: the offer waits for it, the window does not.
TEST_F(ReadingPlacesTest, AShownTextIsOfferedOnceItsKeyIsReadyAndTheWindowGoesOnMeanwhile) {
    ASSERT_TRUE(PositionStore(path).remember(textNumber(1), 7));
    places->textShown(textNumber(1));
    EXPECT_EQ(withdrawals, 1) << "the offer for the text before goes at once";
    for (int turn = 0; turn < 20; ++turn)
        QCoreApplication::processEvents();
    EXPECT_TRUE(offers.empty());
    EXPECT_FALSE(places->settled());
    gate.open();
    ASSERT_TRUE(settles());
    EXPECT_EQ(offers, std::vector<int>{7});
    EXPECT_FALSE(gate.keyedOnWindowThread());
}

TEST_F(ReadingPlacesTest, OnlyTheTextShownLastIsOfferedAndAReadingOrAnEmptiedBoxAnswersTheOffer) {
    for (int n = 1; n <= 3; ++n)
        ASSERT_TRUE(PositionStore(path).remember(textNumber(n), n));
    places->textShown(textNumber(1));
    places->textShown(textNumber(2));
    gate.open();
    ASSERT_TRUE(settles());
    EXPECT_EQ(offers, std::vector<int>{2});

    // The reading begins, or the box is emptied, before the key is ready.
    for (const bool reading : {true, false}) {
        gate.close();
        places->textShown(textNumber(3));
        if (reading)
            places->readingBegan();
        else
            places->textGone();
        gate.open();
        ASSERT_TRUE(settles());
        EXPECT_EQ(offers, std::vector<int>{2}) << reading;
    }
}

// Whichever key is ready first, the store sees the changes as they were asked for; what is asked
// before the window goes reaches the file.
TEST_F(ReadingPlacesTest, ChangesReachTheStoreInTheOrderAskedAndBeforeTheEnd) {
    places->stoppedAt(textNumber(1), 9);
    places->readToEnd(textNumber(1));
    places->stoppedAt(textNumber(2), 5);
    places->readToEnd(textNumber(3));
    places->stoppedAt(textNumber(3), 4);
    gate.open();
    places.reset();
    PositionStore store(path);
    EXPECT_EQ(store.position(textNumber(1)), std::nullopt);
    EXPECT_EQ(store.position(textNumber(2)), 5);
    EXPECT_EQ(store.position(textNumber(3)), 4);
}

// The window goes the moment a key is ready: the key's thread is still finishing then, and what
// it leaves for the window must go with the window, not reach it afterwards. No order can be
// forced inside the futures, so many rounds give the race its chances.
TEST_F(ReadingPlacesTest, AWindowThatGoesAsAKeyIsReadyIsNeverCalledAfterwards) {
    gate.open();
    for (int round = 0; round < 2000; ++round) {
        places = makePlaces();
        places->textShown(textNumber(round));
        places.reset(); // waits for the key, then goes
        QCoreApplication::processEvents();
    }
    places = makePlaces();
}

} // namespace
