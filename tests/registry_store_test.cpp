// The per-user store of the default voice.
#include "platform/registry_store.h"
#include "tests/support/hostile_files.h"
#include "tests/support/test_support.h"

#include "platform/exception.h"
#include "platform/profile_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>

using namespace Qt::StringLiterals;

namespace {

const QString Key = QString::fromUtf16(RegistryStore::SpeechVoicesKey);
const QString Value = QString::fromUtf16(RegistryStore::DefaultTokenIdValue);

// Points the store at a fresh configuration folder and puts the environment back afterwards.
class RegistryStoreTest : public ::testing::Test {
protected:
    ~RegistryStoreTest() override { SetFileSteps(nullptr); }

    QByteArray storedFile() const {
        QFile file(config.filePath(u"kavix/registry.ini"_s));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir config;

private:
    ScopedEnvironment m_configHome{"XDG_CONFIG_HOME", QFile::encodeName(config.path())};
};

TEST_F(RegistryStoreTest, LivesInTheUsersConfigurationFolder) {
    EXPECT_EQ(RegistryStore::filePath(), config.path() + u"/kavix/registry.ini"_s);
    qunsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(RegistryStore::filePath(), QDir::homePath() + u"/.config/kavix/registry.ini"_s);
}

TEST_F(RegistryStoreTest, AWrittenValueReadsBackUnderItsKeyPath) {
    EXPECT_EQ(RegistryStore::readString(Key, Value), std::nullopt);
    EXPECT_FALSE(QDir(config.filePath(u"kavix"_s)).exists()); // reading creates nothing
    RegistryStore::writeString(Key, Value, u"gmw/en-US"_s);
    EXPECT_EQ(storedFile(),
              QByteArray("[Software\\Microsoft\\Speech\\Voices]\nDefaultTokenId=gmw/en-US\n"));
    EXPECT_EQ(RegistryStore::readString(Key, Value), u"gmw/en-US"_s);
    EXPECT_EQ(RegistryStore::readString(Key.toLower(), Value.toUpper()), u"gmw/en-US"_s);
    RegistryStore::writeString(Key, Value, u"roa/fr"_s);
    EXPECT_EQ(RegistryStore::readString(Key, Value), u"roa/fr"_s);
}

TEST_F(RegistryStoreTest, OtherKeysAndValuesAreKept) {
    ASSERT_TRUE(QDir(config.path()).mkpath(u"kavix"_s));
    QFile file(config.filePath(u"kavix/registry.ini"_s));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("; by hand\n[Software\\Other]\nX=1\n[Software\\Microsoft\\Speech\\Voices]\n"
               "DefaultTokenId=old\nOther=2\n");
    file.close();
    RegistryStore::writeString(Key, Value, u"new"_s);
    EXPECT_EQ(storedFile(), QByteArray("; by hand\n[Software\\Other]\nX=1\n"
                                       "[Software\\Microsoft\\Speech\\Voices]\n"
                                       "DefaultTokenId=new\nOther=2\n"));
}

class FailingRename : public FileSteps {
public:
    int rename(const char *, const char *) override {
        errno = ENOSPC;
        return -1;
    }
};

TEST_F(RegistryStoreTest, AFailedWriteRaisesAndKeepsThePreviousValue) {
    RegistryStore::writeString(Key, Value, u"previous"_s);
    FailingRename failing;
    SetFileSteps(&failing);
    try {
        RegistryStore::writeString(Key, Value, u"chosen"_s);
        ADD_FAILURE() << "no error raised";
    } catch (const Exception &e) {
        EXPECT_EQ(e.message(), u"Failed to set data for 'DefaultTokenId'"_s);
    }
    SetFileSteps(nullptr);
    EXPECT_EQ(RegistryStore::readString(Key, Value), u"previous"_s);
}

TEST_F(RegistryStoreTest, AFolderThatCannotBeMadeRaises) {
    // A plain file where the folder belongs stops root as well.
    QFile blocker(config.filePath(u"kavix"_s));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    try {
        RegistryStore::writeString(Key, Value, u"chosen"_s);
        ADD_FAILURE() << "no error raised";
    } catch (const Exception &e) {
        EXPECT_EQ(e.message(), u"Failed to set data for 'DefaultTokenId'"_s);
    }
    EXPECT_EQ(RegistryStore::readString(Key, Value), std::nullopt);
}

TEST_F(RegistryStoreTest, AStoreThatIsNoPlainFileReadsAsEmptyAndIsNeverWritten) {
    ASSERT_TRUE(QDir(config.path()).mkpath(u"kavix"_s));
    const QString at = config.filePath(u"kavix/registry.ini"_s);
    for (const HostileFile &hostile : HostileFiles()) {
        SCOPED_TRACE(hostile.what);
        if (hostile.rootReadsIt && ::geteuid() == 0)
            continue;
        ASSERT_TRUE(hostile.make(QFile::encodeName(at),
                                 "[Software\\Microsoft\\Speech\\Voices]\nDefaultTokenId=x\n"));
        const FileSnapshot before = FileSnapshot::of(at);
        EXPECT_EQ(RegistryStore::readString(Key, Value), std::nullopt);
        EXPECT_THROW(RegistryStore::writeString(Key, Value, u"chosen"_s), Exception);
        EXPECT_TRUE(FileSnapshot::of(at) == before);
        ASSERT_TRUE(QDir().rmdir(at) || QFile::remove(at));
    }
}

} // namespace
