// The profile (INI) layer: the format, the files, and saving a file safely, also when the save
// fails or dies at any step and when two processes save at once.
#include "platform/profile_file.h"
#include "tests/profile_fault_steps.h"
#include "tests/support/hostile_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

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

struct SectionCase {
    const char *name;
    QByteArray content;
    const char *section;
    std::vector<QString> keys;
};

// Read once, a section answers every key as a read of that one key does.
TEST(ProfileFormat, ASectionReadOnceAnswersAsEachKeyReadAlone) {
    const QByteArray longValue =
        "[S]\nK=" + QByteArray(3000, 'a') + "\nL=" + QByteArray(2046, 'b') + "\xF0\x9F\x98\x80\n";
    const SectionCase cases[] = {
        {"the first of duplicate keys and sections",
         "[S]\nK=1\nk=2\n[s]\nK=3\nL=4\nl=5\n",
         "S",
         {u"K"_s, u"k"_s, u"L"_s, u"M"_s}},
        {"names in any case",
         "[Größe]\nÄrger=1\nStraße=2\n\xF0\x90\x90\x80=3\n",
         "GRÖßE",
         {u"ärger"_s, u"ÄRGER"_s, u"STRASSE"_s, u"straße"_s, u"\U00010428"_s, u"\U00010400"_s}},
        {"section names in another case", "[Größe]\nK=1\n", "grösse", {u"K"_s}},
        {"comments",
         "[S]\n; K=1\n  ;L=2\nK=3\n[S] ; again\nM=4\n",
         "S",
         {u"K"_s, u"L"_s, u"M"_s, u"; K"_s, u";L"_s}},
        {"blanks around names and values",
         "  [ S ]  \n\t K \t=\t 3 \t\n  L  =  \n",
         " S ",
         {u"K"_s, u" K\t"_s, u"L"_s}},
        {"keys of other sections and before any",
         "K=0\n[Other]\nK=1\n[S]\nL=2\n[Other]\nM=5\n",
         "S",
         {u"K"_s, u"L"_s, u"M"_s}},
        {"the other section itself",
         "K=0\n[Other]\nK=1\n[S]\nL=2\n[Other]\nM=5\n",
         "Other",
         {u"K"_s, u"L"_s, u"M"_s}},
        {"over-long values", longValue, "S", {u"K"_s, u"L"_s}},
        {"lines that are no key",
         "[S\nK=1\n[S]\nL\n=3\n [T]=4\nV=a=b\nE=\n",
         "S",
         {u"K"_s, u"L"_s, u""_s, u"[T]"_s, u"V"_s, u"E"_s}},
        {"line ends and a byte order mark",
         "\xEF\xBB\xBF[S]\r\nK=1\r\nL=2\r",
         "S",
         {u"K"_s, u"L"_s}},
        {"an empty file", "", "S", {u"K"_s}},
    };
    for (const SectionCase &c : cases) {
        SCOPED_TRACE(c.name);
        const QString section = QString::fromUtf8(c.section);
        const ProfileText::SectionValues values(c.content, section);
        for (const QString &key : c.keys)
            EXPECT_EQ(values.value(key), ProfileText::value(c.content, section, key))
                << key.toStdString();
    }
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

TEST_F(ProfileFile, AReadOnlyFileIsNotReplaced) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "permission bits do not stop root";
    putFile(path, "[Settings]\nRate=1\n");
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0444), 0);
    EXPECT_FALSE(WriteProfileString(path, u"Settings"_s, u"Rate"_s, u"2"_s));
    EXPECT_EQ(fileContent(path), QByteArray("[Settings]\nRate=1\n"));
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

TEST_F(ProfileFile, WhatIsNoPlainFileOfAtMostOneMebibyteIsNeitherReadNorWritten) {
    const QByteArray content = "[Settings]\nRate=3\n";
    for (const HostileFile &hostile : HostileFiles()) {
        SCOPED_TRACE(hostile.what);
        if (hostile.rootReadsIt && ::geteuid() == 0)
            continue;
        QTemporaryDir folder;
        const QString at = folder.filePath(u"kavix.ini"_s);
        ASSERT_TRUE(hostile.make(QFile::encodeName(at), content));
        const FileSnapshot before = FileSnapshot::of(at);
        EXPECT_EQ(ReadProfileValue(at, u"Settings"_s, u"Rate"_s), std::nullopt);
        ProfileEdit edit(at);
        EXPECT_EQ(edit.value(u"Settings"_s, u"Rate"_s), std::nullopt);
        ASSERT_TRUE(edit.setValue(u"Settings"_s, u"Rate"_s, u"4"_s));
        EXPECT_FALSE(edit.commit());
        EXPECT_TRUE(FileSnapshot::of(at) == before);
    }
    // Nothing is made beside what a link names either.
    EXPECT_FALSE(QFileInfo::exists(u"/dev/.zero.lock"_s));
}

TEST_F(ProfileFile, AFileIsReadUpToOneMebibyte) {
    const QByteArray content = "[Settings]\nRate=3\n";
    putFile(path, content + QByteArray(MaxProfileFileSize - content.size(), '\n'));
    EXPECT_EQ(ReadProfileValue(path, u"Settings"_s, u"Rate"_s), u"3"_s);
    ASSERT_TRUE(WriteProfileString(path, u"Settings"_s, u"Rate"_s, u"4"_s));
    EXPECT_EQ(ReadProfileValue(path, u"Settings"_s, u"Rate"_s), u"4"_s);
    putFile(path, content + QByteArray(MaxProfileFileSize + 1 - content.size(), '\n'));
    EXPECT_EQ(ReadProfileValue(path, u"Settings"_s, u"Rate"_s), std::nullopt);
}

// ---- a batch of writes, saved once

const char *const TwelveKeys[] = {"Autoread", "Showtext", "Highlight", "Sentence",
                                  "Rate",     "Volume",   "Left",      "Top",
                                  "FontName", "FontSize", "FontColor", "BGColor"};

QString valueOf(const QByteArray &token, int i) {
    return QString::fromLatin1(token) + u'-' + QString::number(i);
}

void setTwelve(ProfileEdit &edit, const QByteArray &token) {
    for (int i = 0; i < 12; ++i)
        ASSERT_TRUE(
            edit.setValue(u"Settings"_s, QString::fromLatin1(TwelveKeys[i]), valueOf(token, i)));
}

bool saveTwelve(const QString &path, const QByteArray &token) {
    ProfileEdit edit(path);
    setTwelve(edit, token);
    return edit.commit();
}

QByteArray withTwelve(QByteArray content, const QByteArray &token) {
    for (int i = 0; i < 12; ++i)
        content = *ProfileText::withValue(content, u"Settings", QString::fromLatin1(TwelveKeys[i]),
                                          valueOf(token, i));
    return content;
}

const QByteArray OldContent = "; kept\r\n[Other]\r\nA=1\r\n[Settings]\r\nRate=1\r\n";

// ---- a second process that saves

// This test program run again as "<program> --profile-saver <path> <token> <rounds> <kill at>
// <uid> <gate fd>" is a process that only saves: it does so while the program loads, before any
// test runs, and exits with 0 when every save succeeded, 1 when one failed, 2 when it could not
// start. With a kill step it dies by SIGKILL at that system call of its first save; with a uid
// it runs as that user; with a gate it starts when the gate's pipe closes.
std::vector<std::string> ownCommandLine() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> args;
    for (std::string arg; std::getline(in, arg, '\0');)
        args.push_back(arg);
    return args;
}

int runAsSaverIfAsked() {
    const std::vector<std::string> args = ownCommandLine();
    if (args.size() != 8 || args[1] != "--profile-saver")
        return 0;
    const QString path = QString::fromStdString(args[2]);
    const QByteArray token = QByteArray::fromStdString(args[3]);
    const int rounds = std::stoi(args[4]);
    const int killAt = std::stoi(args[5]);
    const int uid = std::stoi(args[6]);
    const int gate = std::stoi(args[7]);
    if (uid >= 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 ||
                     ::setresuid(uid, uid, uid) != 0))
        ::_exit(2);
    if (gate >= 0) {
        char byte;
        while (::read(gate, &byte, 1) > 0) {
        }
        ::close(gate);
    }
    KillingSteps killing(killAt);
    if (killAt > 0)
        SetFileSteps(&killing);
    bool saved = true;
    for (int round = 0; round < rounds; ++round)
        saved = saveTwelve(path, token) && saved;
    ::_exit(saved ? 0 : 1);
}

[[maybe_unused]] const int saverRole = runAsSaverIfAsked();

struct SaverOptions {
    int rounds = 1;
    int killAt = 0;
    int uid = -1;
    int gate = -1;
};

pid_t startSaver(const QString &path, const QByteArray &token, const SaverOptions &options) {
    const std::vector<std::string> args = {"kavix-profile-saver",
                                           "--profile-saver",
                                           QFile::encodeName(path).toStdString(),
                                           token.toStdString(),
                                           std::to_string(options.rounds),
                                           std::to_string(options.killAt),
                                           std::to_string(options.uid),
                                           std::to_string(options.gate)};
    std::vector<char *> argv;
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execv("/proc/self/exe", argv.data());
        ::_exit(127);
    }
    return pid;
}

int waitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

int runSaver(const QString &path, const QByteArray &token, const SaverOptions &options = {}) {
    return waitFor(startSaver(path, token, options));
}

bool exitedWith(int status, int code) {
    return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

struct stat statOf(const QString &path) {
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st;
}

void changeMode(const QString &path, mode_t mode) {
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0) << path.toStdString();
}

void changeOwner(const QString &path, uid_t uid, gid_t gid) {
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), uid, gid), 0) << path.toStdString();
}

// Who the tests use as another user; root can make files of theirs and become them.
constexpr uid_t Nobody = 65534;

class Saving : public ProfileFile {
protected:
    ~Saving() override {
        SetFileSteps(nullptr);
        SetProfileLockWait(std::chrono::milliseconds(2000));
    }
};

TEST_F(Saving, AnEditsReadsSeeItsWritesAndTheFileIsSavedOnceAtTheEnd) {
    putFile(path, OldContent);
    FaultySteps oneKey;
    SetFileSteps(&oneKey);
    ASSERT_TRUE(WriteProfileString(path, u"Settings"_s, u"Rate"_s, u"1"_s));

    FaultySteps twelveKeys;
    SetFileSteps(&twelveKeys);
    ProfileEdit edit(path);
    EXPECT_EQ(edit.value(u"Settings"_s, u"Rate"_s), u"1"_s);
    setTwelve(edit, "new");
    EXPECT_FALSE(edit.setValue(u"Settings]"_s, u"Rate"_s, u"x"_s));
    EXPECT_EQ(edit.value(u"settings"_s, u"RATE"_s), valueOf("new", 4));
    EXPECT_EQ(edit.value(u"Settings"_s, u"BGColor"_s), valueOf("new", 11));
    EXPECT_EQ(twelveKeys.count, 0); // nothing touched the file yet
    EXPECT_EQ(fileContent(path), OldContent);

    // Another program changes the file meanwhile: its other lines are kept.
    const QByteArray changed = OldContent + "[Later]\r\nB=2\r\n";
    putFile(path, changed);
    ASSERT_TRUE(edit.commit());
    EXPECT_FALSE(edit.hasChanges());
    EXPECT_EQ(fileContent(path), withTwelve(changed, "new"));
    EXPECT_EQ(twelveKeys.count, oneKey.count); // the same steps as a save of one key
    EXPECT_EQ(strayFiles(dir, u"kavix.ini"_s), QStringList());
}

TEST_F(Saving, ASaveWaitsForAnotherOnlyBrieflyAndThenFailsLeavingTheFile) {
    putFile(path, OldContent);
    const int other = ::open(QFile::encodeName(dir.filePath(u".kavix.ini.lock"_s)).constData(),
                             O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    SetProfileLockWait(std::chrono::milliseconds(20));
    EXPECT_FALSE(saveTwelve(path, "new"));
    EXPECT_EQ(fileContent(path), OldContent);
    ::close(other); // the other save ends, leaving its lock file as a crash would
    ASSERT_TRUE(saveTwelve(path, "new"));
    EXPECT_EQ(fileContent(path), withTwelve(OldContent, "new"));
    EXPECT_EQ(strayFiles(dir, u"kavix.ini"_s), QStringList());
}

TEST_F(Saving, RemovesTheTemporaryFilesOfEarlierSavesAndNoOtherFiles) {
    putFile(path, OldContent);
    const QStringList ours = {u".kavix.ini.Ab12Cd.tmp"_s, u".kavix.ini.tmp-1x9z"_s};
    QStringList others = {u".kavix.ini.Ab12Cd.tmp.bak"_s, u"kavix.ini.Ab12Cd.tmp"_s,
                          u".other.ini.Ab12Cd.tmp"_s,     u".kavix.ini.backup"_s,
                          u".kavix.ini.Ab1.tmp"_s,        u".kavix.ini.tmp-"_s};
    for (const QString &name : ours + others)
        putFile(dir.filePath(name), "x");
    ASSERT_TRUE(saveTwelve(path, "new"));
    QStringList left = strayFiles(dir, u"kavix.ini"_s);
    left.sort();
    others.sort();
    EXPECT_EQ(left, others);
}

TEST_F(Saving, AHardLinkedFileIsWrittenInPlaceSoItsLinksSurvive) {
    putFile(path, OldContent);
    const QString other = dir.filePath(u"other.ini"_s);
    ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(other).constData()), 0);
    const ino_t inode = statOf(path).st_ino;
    ASSERT_TRUE(saveTwelve(path, "new"));
    EXPECT_EQ(statOf(path).st_ino, inode);
    EXPECT_EQ(statOf(path).st_nlink, 2u);
    EXPECT_EQ(fileContent(other), withTwelve(OldContent, "new"));
    // A shorter text leaves nothing of the longer one behind.
    putFile(path, OldContent + QByteArray(500, ';') + "\n");
    ASSERT_TRUE(saveTwelve(path, "x"));
    EXPECT_EQ(fileContent(other), withTwelve(OldContent + QByteArray(500, ';') + "\n", "x"));
    ASSERT_TRUE(WriteProfileString(path, u"Other"_s, u"A"_s, u""_s));
    EXPECT_FALSE(fileContent(other).contains(";;;\n[Settings]"));
    EXPECT_EQ(strayFiles(dir, u"other.ini"_s), QStringList{u"kavix.ini"_s});
}

TEST_F(Saving, ThroughALinkTheFileItNamesKeepsItsOwnerAndMode) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "a file of another user takes root to make";
    const QString real = dir.filePath(u"real.ini"_s);
    putFile(real, OldContent);
    changeOwner(real, Nobody, Nobody);
    changeMode(real, 0640);
    ASSERT_TRUE(QFile::link(real, path));
    ASSERT_TRUE(saveTwelve(path, "new"));
    EXPECT_TRUE(QFileInfo(path).isSymLink());
    EXPECT_EQ(fileContent(real), withTwelve(OldContent, "new"));
    const struct stat st = statOf(real);
    EXPECT_EQ(st.st_uid, Nobody);
    EXPECT_EQ(st.st_gid, Nobody);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(strayFiles(dir, u"real.ini"_s), QStringList{u"kavix.ini"_s});
}

TEST_F(Saving, AUserWhoCouldNotGiveTheOwnerBackWritesTheLinkedFileInPlace) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "running as another user takes root";
    changeMode(dir.path(), 0777); // the user could put a new file there, owned by them
    const QString real = dir.filePath(u"real.ini"_s);
    putFile(real, OldContent);
    changeMode(real, 0666);
    ASSERT_TRUE(QFile::link(real, path));
    const ino_t inode = statOf(real).st_ino;
    EXPECT_TRUE(exitedWith(runSaver(path, "new", {.uid = Nobody}), 0));
    EXPECT_EQ(fileContent(real), withTwelve(OldContent, "new"));
    const struct stat st = statOf(real);
    EXPECT_EQ(st.st_ino, inode);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    EXPECT_EQ(strayFiles(dir, u"real.ini"_s), QStringList{u"kavix.ini"_s});
}

TEST_F(Saving, AWritableFileInAFolderThatTakesNoNewFileIsWrittenInPlace) {
    const QString folder = dir.filePath(u"locked"_s);
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString file = folder + u"/kavix.ini"_s;
    putFile(file, OldContent);
    int uid = -1;
    if (::geteuid() == 0) { // root writes anywhere: the save runs as another user
        changeMode(dir.path(), 0755);
        changeOwner(file, Nobody, Nobody);
        uid = int(Nobody);
    } else {
        changeMode(folder, 0555);
    }
    const ino_t inode = statOf(file).st_ino;
    const int status = runSaver(file, "new", {.uid = uid});
    changeMode(folder, 0755);
    EXPECT_TRUE(exitedWith(status, 0)) << status;
    EXPECT_EQ(fileContent(file), withTwelve(OldContent, "new"));
    EXPECT_EQ(statOf(file).st_ino, inode);
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{u"kavix.ini"_s});
}

TEST_F(Saving, ASaveKilledAtAnyStepLeavesTheOldFileOrTheNewOne) {
    const QByteArray expected = withTwelve(OldContent, "new");
    putFile(path, OldContent);
    FaultySteps counting;
    SetFileSteps(&counting);
    ASSERT_TRUE(saveTwelve(path, "new"));
    SetFileSteps(nullptr);
    ASSERT_GE(counting.count, 8);
    bool sawOld = false;
    bool sawNew = false;
    for (int k = 1; k <= counting.count; ++k) {
        SCOPED_TRACE(testing::Message() << "killed at step " << k);
        putFile(path, OldContent);
        const int status = runSaver(path, "new", {.killAt = k});
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        const QByteArray now = fileContent(path);
        EXPECT_TRUE(now == OldContent || now == expected) << now.toStdString();
        sawOld = sawOld || now == OldContent;
        sawNew = sawNew || now == expected;
        // The next save works and clears what the killed one left.
        ASSERT_TRUE(WriteProfileString(path, u"Settings"_s, u"Volume"_s, u"9"_s));
        EXPECT_EQ(strayFiles(dir, u"kavix.ini"_s), QStringList());
    }
    EXPECT_TRUE(sawOld && sawNew);
}

TEST_F(Saving, TwoProcessesSavingAtOnceLeaveOneOfTheirSavesWhole) {
    const QByteArray one = withTwelve(OldContent, "one");
    const QByteArray two = withTwelve(OldContent, "two");
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        putFile(path, OldContent);
        int gate[2];
        ASSERT_EQ(::pipe(gate), 0);
        ASSERT_EQ(::fcntl(gate[1], F_SETFD, FD_CLOEXEC), 0);
        const pid_t first = startSaver(path, "one", {.rounds = 5, .gate = gate[0]});
        const pid_t second = startSaver(path, "two", {.rounds = 5, .gate = gate[0]});
        ::close(gate[0]);
        ::close(gate[1]); // both start now
        EXPECT_TRUE(exitedWith(waitFor(first), 0));
        EXPECT_TRUE(exitedWith(waitFor(second), 0));
        const QByteArray now = fileContent(path);
        EXPECT_TRUE(now == one || now == two) << now.toStdString();
        EXPECT_EQ(strayFiles(dir, u"kavix.ini"_s), QStringList());
    }
}

// ---- a save that fails or stops at any step

class Interrupted : public Saving {
protected:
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

    // With linked set, the file has a second name, so it is written in place.
    void interruptEveryStep(const QByteArray &old, bool crash, bool linked = false) {
        const QByteArray expectedNew =
            *ProfileText::withValue(old.isNull() ? QByteArray() : old, u"Settings", u"Rate", u"5");
        const QString other = dir.filePath(u"other.ini"_s);
        if (linked) {
            putFile(path, old);
            ASSERT_EQ(
                ::link(QFile::encodeName(path).constData(), QFile::encodeName(other).constData()),
                0);
        }
        const QStringList expectedFiles =
            linked ? QStringList{u"kavix.ini"_s, u"other.ini"_s} : QStringList{u"kavix.ini"_s};
        const int total = stepsOfAWrite(old);
        ASSERT_GE(total, 5);
        for (int k = 1; k <= total; ++k) {
            SCOPED_TRACE(testing::Message() << (crash ? "crash" : "failure") << " at step " << k);
            if (!old.isNull())
                putFile(path, old);
            else
                QFile::remove(path);
            FaultySteps faulty;
            faulty.failAt = k;
            faulty.crash = crash;
            SetFileSteps(&faulty);
            const bool written = WriteProfileString(path, u"Settings"_s, u"Rate"_s, u"5"_s);
            SetFileSteps(nullptr);

            const QByteArray now = QFile::exists(path) ? fileContent(path) : QByteArray();
            if (old.isNull()) {
                EXPECT_TRUE(!QFile::exists(path) || now == expectedNew) << now.toStdString();
            } else if (!(linked && crash)) { // written in place, a crash can leave any mix
                EXPECT_TRUE(now == old || now == expectedNew) << now.toStdString();
            }
            if (written) {
                EXPECT_EQ(now, expectedNew);
            }
            if (!crash) {
                QStringList left = strayFiles(dir, u"kavix.ini"_s);
                left.removeAll(u".kavix.ini.lock"_s); // a lock file that could not be removed
                left.removeAll(u"other.ini"_s);
                EXPECT_EQ(left, QStringList());
                // Once the new text is in place, a failure is no failure of the write.
                EXPECT_EQ(written, now == expectedNew);
            }
            // Whatever was left behind, the next write works and clears it.
            ASSERT_TRUE(WriteProfileString(path, u"Settings"_s, u"Volume"_s, u"9"_s));
            EXPECT_EQ(ProfileText::value(fileContent(path), u"Settings", u"Volume"), u"9"_s);
            QStringList files =
                QDir(dir.path())
                    .entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
            files.sort();
            EXPECT_EQ(files, expectedFiles);
            if (linked) {
                EXPECT_EQ(fileContent(other), fileContent(path));
            }
        }
    }
};

TEST_F(Interrupted, AFailureAtAnyStepLeavesTheOldFile) {
    interruptEveryStep(OldContent, false);
}
TEST_F(Interrupted, ACrashAtAnyStepLeavesTheOldOrTheNewFile) {
    interruptEveryStep(OldContent, true);
}
TEST_F(Interrupted, AFailureWhileCreatingLeavesNoFileOrAWholeOne) {
    interruptEveryStep(QByteArray(), false);
}
TEST_F(Interrupted, ACrashWhileCreatingLeavesNoFileOrAWholeOne) {
    interruptEveryStep(QByteArray(), true);
}
TEST_F(Interrupted, AFailureWritingInPlaceLeavesTheOldFile) {
    interruptEveryStep(OldContent, false, true);
}
TEST_F(Interrupted, ACrashWritingInPlaceStillLetsTheNextSaveWork) {
    interruptEveryStep(OldContent, true, true);
}

TEST_F(Interrupted, ShortWritesStillWriteEverything) {
    for (const bool linked : {false, true}) {
        putFile(path, OldContent);
        if (linked) {
            ASSERT_EQ(::link(QFile::encodeName(path).constData(),
                             QFile::encodeName(dir.filePath(u"other.ini"_s)).constData()),
                      0);
        }
        FaultySteps trickle;
        trickle.maxWrite = 1;
        SetFileSteps(&trickle);
        ASSERT_TRUE(WriteProfileString(path, u"Settings"_s, u"Rate"_s, u"5"_s));
        SetFileSteps(nullptr);
        EXPECT_EQ(fileContent(path),
                  *ProfileText::withValue(OldContent, u"Settings", u"Rate", u"5"));
    }
}

} // namespace
