// The lock two starting copies take in turn: held across processes, waited for, given up with
// its holder, and never held up by a file left behind.
#include "app/start_lock.h"
#include "support/test_support.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace {

class StartLockTest : public ::testing::Test {
protected:
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("kavix.socket.lock"));

    // True while someone else holds it; a look that gets it lets it go at once.
    bool heldElsewhere() const { return !StartLock(path, 0).held(); }
};

TEST_F(StartLockTest, AnotherProcessHoldsItUntilItEnds) {
    // util-linux's flock(1) takes the same kind of lock, for as long as cat reads.
    QProcess holder;
    holder.start(QStringLiteral("flock"),
                 {QStringLiteral("--exclusive"), path, QStringLiteral("cat")});
    ASSERT_TRUE(holder.waitForStarted(5000));
    ASSERT_TRUE(WaitUntil([&] { return heldElsewhere(); }, 20000));

    EXPECT_FALSE(StartLock(path, 0).held());
    auto waiter = std::async(std::launch::async, [&] { return StartLock(path, 60000).held(); });
    holder.closeWriteChannel(); // cat ends, and flock with it
    EXPECT_TRUE(waiter.get());
    ASSERT_TRUE(holder.waitForFinished(5000));
}

TEST_F(StartLockTest, HeldOnceAtATimeAndLetGoWithTheObjectAndItsFile) {
    {
        const StartLock first(path, 0);
        ASSERT_TRUE(first.held());
        EXPECT_TRUE(QFile::exists(path));
        EXPECT_TRUE(heldElsewhere());
    }
    EXPECT_FALSE(QFile::exists(path)); // an older Kavix would wait for a file left there
    EXPECT_FALSE(heldElsewhere());
    EXPECT_FALSE(QFile::exists(path));
}

// Many takers at once, each holding it a moment: never two at a time, though each holder removes
// the file that the next ones may have opened already.
TEST_F(StartLockTest, NeverTwoHoldersWhileTheFileComesAndGoes) {
    std::atomic<int> holders{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::future<int>> takers;
    for (int i = 0; i < 8; ++i)
        takers.push_back(std::async(std::launch::async, [&] {
            int taken = 0;
            for (int round = 0; round < 50; ++round) {
                const StartLock lock(path, 60000);
                if (!lock.held())
                    continue;
                ++taken;
                if (holders.fetch_add(1) != 0)
                    overlapped = true;
                std::this_thread::yield();
                holders.fetch_sub(1);
            }
            return taken;
        }));
    int taken = 0;
    for (auto &taker : takers)
        taken += taker.get();
    EXPECT_EQ(taken, 8 * 50);
    EXPECT_FALSE(overlapped);
}

TEST_F(StartLockTest, AFileLeftBehindHoldsNobodyUp) {
    // As a killed copy leaves it, or an older Kavix's own lock file of a process long gone.
    QFile left(path);
    ASSERT_TRUE(left.open(QIODevice::WriteOnly));
    left.write("12345\nkavix\nsomehost\n");
    left.close();
    EXPECT_TRUE(StartLock(path, 0).held());
}

TEST_F(StartLockTest, AFolderThatIsNotThereMeansNoLockAndNoWait) {
    const StartLock lock(folder.filePath(QStringLiteral("gone/kavix.socket.lock")), 60000);
    EXPECT_FALSE(lock.held());
}

} // namespace
