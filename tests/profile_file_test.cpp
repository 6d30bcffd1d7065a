// The profile (INI) layer: the format, the files, and replacing a file safely.
#include "platform/profile_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

QByteArray fileContent(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void putFile(const QString &path, const QByteArray &content) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// Everything in the folder but the file itself: temporary files left behind.
QStringList strayFiles(const QTemporaryDir &dir, const QString &except) {
    QStringList names =
        QDir(dir.path())
            .entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.removeAll(except);
    return names;
}

// ---- the format

struct ReadCase {
    const char *content;
    const char *section;
    const char *key;
    std::optional<QString> expected;
};

TEST(ProfileFormat, ReadsValuesByTheRules) {
    const ReadCase cases[] = {
        {"[Settings]\nRate=3\n", "Settings", "Rate", u"3"_s},
        {"[settings]\nRATE=3\n", "SETTINGS", "rate", u"3"_s},
        {"  [ Settings ]  \n  Rate  =  3  \n", "Settings", "Rate", u"3"_s},
        {"[Settings]\r\nRate=3\r\n", "Settings", "Rate", u"3"_s},
        {"[Settings]\nRate=3", "Settings", "Rate", u"3"_s},
        {"[Settings]\nRate=3\r", "Settings", "Rate", u"3"_s},
        {"\xEF\xBB\xBF[Settings]\nRate=3\n", "Settings", "Rate", u"3"_s},
        {"[Settings]\nFontName=\n", "Settings", "FontName", u""_s},
        {"[Settings]\nFontName=Liberation Sans\n", "Settings", "FontName", u"Liberation Sans"_s},
        {"[Settings]\nExpr=a=b\n", "Settings", "Expr", u"a=b"_s},
        {"[Settings]\nName=Ω Größe\n", "Settings", "Name", u"Ω Größe"_s},
        {"[Settings]\nRate=3\nRate=4\n", "Settings", "Rate", u"3"_s},
        {"[Settings]\nA=1\n[Other]\nRate=9\n[Settings]\nRate=3\n", "Settings", "Rate", u"3"_s},
        {"[Settings] ; where we keep them\nRate=3\n", "Settings", "Rate", u"3"_s},
        {"[Settings]\n; Rate=1\nRate=3\n", "Settings", "Rate", u"3"_s},
        {"[Settings]\n   ;Rate=1\n", "Settings", "Rate", std::nullopt},
        {"Rate=3\n[Settings]\n", "Settings", "Rate", std::nullopt},
        {"[Other]\nRate=3\n", "Settings", "Rate", std::nullopt},
        {"[Settings\nRate=3\n", "Settings", "Rate", std::nullopt},
        {"[Settings]\nRate\n", "Settings", "Rate", std::nullopt},
        {"[Settings]\n=3\n", "Settings", "", std::nullopt},
        {"", "Settings", "Rate", std::nullopt},
        {"[Software\\Microsoft\\Speech\\Voices]\nDefaultTokenId=en\n",
         "software\\microsoft\\speech\\voices", "DefaultTokenId", u"en"_s},
    };
    for (const ReadCase &c : cases) {
        EXPECT_EQ(
            ProfileText::value(c.content, QString::fromUtf8(c.section), QString::fromUtf8(c.key)),
            c.expected)
            << c.content;
    }
}

TEST(ProfileFormat, ValuesAreReadUpTo2047Characters) {
    const QString longValue(3000, u'a');
    const QByteArray content = "[S]\nK=" + longValue.toUtf8() + "\n";
    EXPECT_EQ(ProfileText::value(content, u"S", u"K"), QString(2047, u'a'));
    // A character outside the basic plane is never cut in half.
    const QString astral = QString(2046, u'a') + QString::fromUtf8("\xF0\x9F\x98\x80");
    EXPECT_EQ(ProfileText::value("[S]\nK=" + astral.toUtf8() + "\n", u"S", u"K"),
              QString(2046, u'a'));
}

struct WriteCase {
    const char *name;
    const char *before;
    const char *section;
    const char *key;
    const char *value;
    const char *after;
};

TEST(ProfileFormat, WritesChangeOnlyTheirLine) {
    const WriteCase cases[] = {
        {"creates the section", "", "Settings", "Autoread", "1", "[Settings]\nAutoread=1\n"},
        {"replaces a value", "[Settings]\nRate=3\nVolume=9\n", "Settings", "Rate", "-2",
         "[Settings]\nRate=-2\nVolume=9\n"},
        {"matches the name in any case", "[SETTINGS]\n  rate = 3 \n", "settings", "Rate", "4",
         "[SETTINGS]\nRate=4\n"},
        {"keeps line ends", "; mine\r\n[Settings]\r\nRate=3\r\n\r\n[X]\r\nY=1", "Settings", "Rate",
         "5", "; mine\r\n[Settings]\r\nRate=5\r\n\r\n[X]\r\nY=1"},
        {"appends after the last key of the section",
         "[Settings]\nA=1\n; note\nB=2\n\n; about X\n[X]\nC=3\n", "Settings", "New", "v",
         "[Settings]\nA=1\n; note\nB=2\nNew=v\n\n; about X\n[X]\nC=3\n"},
        {"puts the first key right after the header", "[Settings]\n\n[X]\n", "Settings", "K", "v",
         "[Settings]\nK=v\n\n[X]\n"},
        {"adds a section at the end", "[X]\nC=3\n", "Settings", "K", "v",
         "[X]\nC=3\n[Settings]\nK=v\n"},
        {"ends an unended last line first", "[X]\nC=3", "Settings", "K", "v",
         "[X]\nC=3\n[Settings]\nK=v\n"},
        {"appends after an unended last key", "[Settings]\nA=1", "Settings", "K", "v",
         "[Settings]\nA=1\nK=v\n"},
        {"completes a bare carriage return", "[Settings]\r\nA=1\r", "Settings", "K", "v",
         "[Settings]\r\nA=1\r\nK=v\r\n"},
        {"uses the first of duplicate sections", "[S]\nA=1\n[T]\n[S]\nB=2\n", "S", "C", "3",
         "[S]\nA=1\nC=3\n[T]\n[S]\nB=2\n"},
        {"replaces the first of duplicate keys", "[S]\nA=1\nA=2\n", "S", "A", "3",
         "[S]\nA=3\nA=2\n"},
        {"replaces a key found in a later duplicate section", "[S]\nA=1\n[S]\nB=2\n", "S", "B", "3",
         "[S]\nA=1\n[S]\nB=3\n"},
        {"keeps comments that look like the key", "[S]\n;A=1\n", "S", "A", "2", "[S]\nA=2\n;A=1\n"},
        {"keeps lines before any section", "A=1\n", "S", "A", "2", "A=1\n[S]\nA=2\n"},
        {"keeps a byte order mark", "\xEF\xBB\xBF[S]\nA=1\n", "S", "A", "2",
         "\xEF\xBB\xBF[S]\nA=2\n"},
        {"keeps bytes that are not UTF-8", "[S]\nA=1\nB=\xFF\xFE\n", "S", "A", "2",
         "[S]\nA=2\nB=\xFF\xFE\n"},
        {"flattens line breaks in a value", "", "S", "A", "one\ntwo\r\nthree",
         "[S]\nA=one two  three\n"},
        {"writes UTF-8", "", "S", "Name", "Größe", "[S]\nName=Größe\n"},
    };
    for (const WriteCase &c : cases) {
        const std::optional<QByteArray> after =
            ProfileText::withValue(c.before, QString::fromUtf8(c.section), QString::fromUtf8(c.key),
                                   QString::fromUtf8(c.value));
        ASSERT_TRUE(after.has_value()) << c.name;
        EXPECT_EQ(*after, QByteArray(c.after)) << c.name;
    }
}

TEST(ProfileFormat, RefusesNamesThatWouldNotReadBack) {
    const std::pair<const char *, const char *> names[] = {
        {"", "K"},    {"  ", "K"}, {"S]", "K"}, {"S\nT", "K"}, {"S", ""},
        {"S", "K=L"}, {"S", "[K"}, {"S", ";K"}, {"S", "K\rL"},
    };
    for (const auto &[section, key] : names)
        EXPECT_FALSE(ProfileText::withValue("[S]\n", QString::fromUtf8(section),
                                            QString::fromUtf8(key), u"v"))
            << section << " / " << key;
}

// ---- files

class ProfileFile : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("kavix.ini"));
};

TEST_F(ProfileFile, MissingFileReadsAsMissingAndTheFirstWriteCreatesIt) {
    EXPECT_EQ(ReadProfileValue(path, u"Settings"_s, u"Rate"_s), std::nullopt);
    EXPECT_EQ(ReadProfileString(path, u"Settings"_s, u"FontName"_s, u"Arial"_s), u"Arial"_s);
    EXPECT_FALSE(QFile::exists(path)); // reading touches nothing
    ASSERT_TRUE(WriteProfileString(path, u"Settings"_s, u"Rate"_s, u"3"_s));
    ASSERT_TRUE(WriteProfileString(path, u"Settings"_s, u"FontName"_s, u""_s));
    EXPECT_EQ(fileContent(path), QByteArray("[Settings]\nRate=3\nFontName=\n"));
    EXPECT_EQ(ReadProfileValue(path, u"Settings"_s, u"Rate"_s), u"3"_s);
    EXPECT_EQ(ReadProfileString(path, u"Settings"_s, u"FontName"_s, u"Arial"_s), QString());
    EXPECT_EQ(strayFiles(dir, QStringLiteral("kavix.ini")), QStringList());
}

TEST_F(ProfileFile, AWriteKeepsTheFilesPermissions) {
    putFile(path, "[Settings]\n");
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
    ASSERT_TRUE(WriteProfileString(path, u"Settings"_s, u"Rate"_s, u"3"_s));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(ProfileFile, AWriteThroughALinkChangesTheFileItNames) {
    const QString real = dir.filePath(QStringLiteral("real.ini"));
    putFile(real, "[Settings]\nRate=1\n");
    ASSERT_TRUE(QFile::link(real, path));
    ASSERT_TRUE(WriteProfileString(path, u"Settings"_s, u"Rate"_s, u"2"_s));
    EXPECT_TRUE(QFileInfo(path).isSymLink());
    EXPECT_EQ(fileContent(real), QByteArray("[Settings]\nRate=2\n"));
}

TEST_F(ProfileFile, UnwritablePlacesFailAndChangeNothing) {
    // These stop root as well as anyone else.
    const QString fileAsFolder = dir.filePath(QStringLiteral("plain"));
    putFile(fileAsFolder, "not a folder");
    const QString folderAsFile = dir.filePath(QStringLiteral("folder.ini"));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.ini")));
    const QString paths[] = {
        fileAsFolder + QStringLiteral("/kavix.ini"),
        dir.filePath(QStringLiteral("missing/kavix.ini")),
        QStringLiteral("/proc/kavix-test.ini"),
        folderAsFile,
    };
    for (const QString &p : paths)
        EXPECT_FALSE(WriteProfileString(p, u"Settings"_s, u"Rate"_s, u"3"_s)) << p.toStdString();
    EXPECT_EQ(fileContent(fileAsFolder), QByteArray("not a folder"));
    EXPECT_EQ(strayFiles(dir, QStringLiteral("plain")), QStringList());
}

TEST_F(ProfileFile, AReadOnlyFileOrFolderIsNotReplaced) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "permission bits do not stop root";
    putFile(path, "[Settings]\nRate=1\n");
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0444), 0);
    EXPECT_FALSE(WriteProfileString(path, u"Settings"_s, u"Rate"_s, u"2"_s));
    EXPECT_EQ(fileContent(path), QByteArray("[Settings]\nRate=1\n"));
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0555), 0);
    EXPECT_FALSE(WriteProfileString(path, u"Settings"_s, u"Rate"_s, u"2"_s));
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    EXPECT_EQ(fileContent(path), QByteArray("[Settings]\nRate=1\n"));
}

TEST_F(ProfileFile, AnUnreadableFileIsNeverOverwritten) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "permission bits do not stop root";
    putFile(path, "[Other]\nKeep=me\n");
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0200), 0);
    EXPECT_FALSE(WriteProfileString(path, u"Settings"_s, u"Rate"_s, u"2"_s));
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    EXPECT_EQ(fileContent(path), QByteArray("[Other]\nKeep=me\n"));
}

// ---- replacing a file when any step fails or the process dies there

// Counts the system calls of a replacement; the one numbered failAt fails (disk full), or, with
// crash set, that one and every later one never happen, as if the process had died there.
class FaultySteps : public FileSteps {
public:
    int failAt = 0;
    bool crash = false;
    int count = 0;
    int maxWrite = 0; // > 0: writes take at most this many bytes at a time

    int open(const char *path, int flags, mode_t mode) override {
        return proceed() ? FileSteps::open(path, flags, mode) : -1;
    }
    ssize_t write(int fd, const void *data, size_t size) override {
        if (!proceed()) {
            if (!crash)
                FileSteps::write(fd, data, size / 2); // a torn write before the disk ran full
            return -1;
        }
        if (maxWrite > 0 && size > size_t(maxWrite))
            size = size_t(maxWrite);
        return FileSteps::write(fd, data, size);
    }
    int fsync(int fd) override { return proceed() ? FileSteps::fsync(fd) : -1; }
    int fchmod(int fd, mode_t mode) override {
        return proceed() ? FileSteps::fchmod(fd, mode) : -1;
    }
    int close(int fd) override {
        const bool ok = proceed();
        FileSteps::close(fd); // the descriptor goes either way, as it does when a process ends
        return ok ? 0 : -1;
    }
    int rename(const char *from, const char *to) override {
        return proceed() ? FileSteps::rename(from, to) : -1;
    }
    int unlink(const char *path) override { return proceed() ? FileSteps::unlink(path) : -1; }

private:
    bool proceed() {
        ++count;
        if (failAt > 0 && (count == failAt || (crash && count > failAt))) {
            errno = crash ? EIO : ENOSPC;
            return false;
        }
        return true;
    }
};

class Interrupted : public ProfileFile {
protected:
    void TearDown() override { SetFileSteps(nullptr); }

    // The steps a complete write takes.
    int stepsOfAWrite(const QByteArray &old) {
        if (!old.isNull())
            putFile(path, old);
        else
            QFile::remove(path);
        FaultySteps counting;
        SetFileSteps(&counting);
        EXPECT_TRUE(WriteProfileString(path, u"Settings"_s, u"Rate"_s, u"5"_s));
        SetFileSteps(nullptr);
        return counting.count;
    }

    void interruptEveryStep(const QByteArray &old, bool crash) {
        const QByteArray expectedNew =
            *ProfileText::withValue(old.isNull() ? QByteArray() : old, u"Settings", u"Rate", u"5");
        const int total = stepsOfAWrite(old);
        ASSERT_GE(total, 5);
        for (int k = 1; k <= total; ++k) {
            SCOPED_TRACE(testing::Message() << (crash ? "crash" : "failure") << " at step " << k);
            for (const QString &stray : strayFiles(dir, QString()))
                QFile::remove(dir.filePath(stray));
            if (!old.isNull())
                putFile(path, old);
            FaultySteps faulty;
            faulty.failAt = k;
            faulty.crash = crash;
            SetFileSteps(&faulty);
            const bool written = WriteProfileString(path, u"Settings"_s, u"Rate"_s, u"5"_s);
            SetFileSteps(nullptr);

            const QByteArray now = QFile::exists(path) ? fileContent(path) : QByteArray();
            if (old.isNull()) {
                EXPECT_TRUE(!QFile::exists(path) || now == expectedNew) << now.toStdString();
            } else {
                EXPECT_TRUE(now == old || now == expectedNew) << now.toStdString();
            }
            if (written) {
                EXPECT_EQ(now, expectedNew);
            }
            if (!crash) {
                EXPECT_EQ(strayFiles(dir, QStringLiteral("kavix.ini")), QStringList());
                // Once the new file is in place, a failure is no failure of the write.
                EXPECT_EQ(written, now == expectedNew);
            }
            // Whatever was left behind, the next write works.
            ASSERT_TRUE(WriteProfileString(path, u"Settings"_s, u"Volume"_s, u"9"_s));
            EXPECT_EQ(ProfileText::value(fileContent(path), u"Settings", u"Volume"), u"9"_s);
        }
    }

    const QByteArray oldContent = "; kept\r\n[Other]\r\nA=1\r\n[Settings]\r\nRate=1\r\n";
};

TEST_F(Interrupted, AFailureAtAnyStepLeavesTheOldFile) {
    interruptEveryStep(oldContent, false);
}
TEST_F(Interrupted, ACrashAtAnyStepLeavesTheOldOrTheNewFile) {
    interruptEveryStep(oldContent, true);
}
TEST_F(Interrupted, AFailureWhileCreatingLeavesNoFileOrAWholeOne) {
    interruptEveryStep(QByteArray(), false);
}
TEST_F(Interrupted, ACrashWhileCreatingLeavesNoFileOrAWholeOne) {
    interruptEveryStep(QByteArray(), true);
}

TEST_F(Interrupted, ShortWritesStillWriteEverything) {
    putFile(path, oldContent);
    FaultySteps trickle;
    trickle.maxWrite = 1;
    SetFileSteps(&trickle);
    ASSERT_TRUE(WriteProfileString(path, u"Settings"_s, u"Rate"_s, u"5"_s));
    EXPECT_EQ(fileContent(path), *ProfileText::withValue(oldContent, u"Settings", u"Rate", u"5"));
}

} // namespace
