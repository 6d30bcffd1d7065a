// The registry class over the per-user store.
#include "platform/registry.h"

#include "platform/exception.h"
#include "platform/registry_store.h"
#include "tests/support/test_support.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

const QString Key = QString::fromUtf16(RegistryStore::SpeechVoicesKey);
const QString Value = QString::fromUtf16(RegistryStore::DefaultTokenIdValue);

class RegistryTest : public ::testing::Test {
protected:
    // Expects WriteString to fail with the store's message and to leave the stored value alone.
    void expectWriteFails(TRegistry &registry, const std::optional<QString> &storedBefore) {
        try {
            registry.WriteString(Value, u"new"_s);
            ADD_FAILURE() << "WriteString did not throw";
        } catch (const Exception &e) {
            EXPECT_EQ(e.message().toStdString(), "Failed to set data for 'DefaultTokenId'");
        }
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        EXPECT_EQ(RegistryStore::readString(Key, Value), storedBefore);
    }

    QTemporaryDir config;

private:
    ScopedEnvironment m_configHome{"XDG_CONFIG_HOME", QFile::encodeName(config.path())};
};

TEST_F(RegistryTest, WritesIntoTheOpenKeyOfTheStore) {
    TRegistry registry;
    EXPECT_EQ(registry.RootKey, RegistryRoot::CurrentUser);
    ASSERT_TRUE(registry.OpenKey(Key, true));
    registry.WriteString(Value, u"gmw/en"_s);
    EXPECT_EQ(RegistryStore::readString(Key, Value), u"gmw/en"_s);
    EXPECT_EQ(registry.ReadString(Value), u"gmw/en"_s);
    EXPECT_EQ(RegistryStore::readString(u"Software\\Other"_s, Value), std::nullopt);
}

TEST_F(RegistryTest, NoOpenKeyMeansTheValueCannotBeSet) {
    RegistryStore::writeString(Key, Value, u"old"_s);
    TRegistry never;
    expectWriteFails(never, u"old"_s);

    TRegistry closed;
    ASSERT_TRUE(closed.OpenKey(Key, true));
    closed.CloseKey();
    expectWriteFails(closed, u"old"_s);

    TRegistry invalid;
    for (const QString &path : {QString(), u"\\Software"_s, u"Soft]ware"_s, u"Soft\nware"_s})
        EXPECT_FALSE(invalid.OpenKey(path, true)) << path.toStdString();
    expectWriteFails(invalid, u"old"_s);
}

TEST_F(RegistryTest, AStoreThatCannotBeWrittenFailsTheWrite) {
    // A configuration folder below a regular file can be made by nobody, root included.
    const QString file = config.filePath(u"plain-file"_s);
    ASSERT_TRUE(QFile(file).open(QIODevice::WriteOnly));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(file + u"/config"_s));
    TRegistry registry;
    registry.OpenKey(Key, true); // whether it opened is not what tells the failure
    expectWriteFails(registry, std::nullopt);
}

} // namespace
