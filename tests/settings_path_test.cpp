// Where the settings file lives, for real users in real folders: beside a program its user can
// write, per user when installed or when the folder is not the user's to write, an
// administrator's file as the user's first settings.
#include "app/settings_path.h"

#include "platform/ini_file.h"
#include "tests/support/hostile_files.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

constexpr uid_t Nobody = 65534;

enum class Who { Root, OtherUser };
enum class Folder { Build, Installed, InstalledThroughLink, ReadOnlyPortable };
enum class Expect { BesideProgram, UnderXdgConfigHome, UnderHome };

struct Case {
    const char *name;
    Who who;
    Folder folder;
    bool xdgSet;
    bool adminFile;     // a kavix.ini beside the program
    bool userFileFirst; // the user has a file of their own already
    Expect expect;
};

const QByteArray AdminContent = "[Settings]\n; for everyone\nRate=7\n";
const QByteArray UserContent = "[Settings]\nRate=3\n";

QByteArray contentOf(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &content, uid_t owner) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(content);
    file.close();
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), owner, owner), 0);
}

void makeFolder(const QString &path, uid_t owner, mode_t mode) {
    ASSERT_TRUE(QDir().mkpath(path));
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), owner, owner), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

uid_t ownerOf(const QString &path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_uid : uid_t(-1);
}

struct ProbeResult {
    QString path;
    QString writeError; // empty when the write went through
};

// Locates the settings file and writes one key there, as the program would, in a child process
// that runs as uid with this environment.
std::optional<ProbeResult> probe(uid_t uid, const QString &exe, const QString &installBinDir,
                                 const QString &home, const std::optional<QString> &xdg) {
    int fds[2];
    if (::pipe(fds) != 0)
        return std::nullopt;
    const pid_t pid = ::fork();
    if (pid < 0)
        return std::nullopt;
    if (pid == 0) {
        ::close(fds[0]);
        ::setenv("HOME", QFile::encodeName(home).constData(), 1);
        if (xdg)
            ::setenv("XDG_CONFIG_HOME", QFile::encodeName(*xdg).constData(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        if (uid != 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 ||
                         ::setresuid(uid, uid, uid) != 0))
            ::_exit(3);
        const QString path = LocateSettingsFile(exe, installBinDir);
        QString error;
        try {
            TIniFile(path).WriteInteger(u"Settings"_s, u"Probe"_s, 1);
        } catch (const EIniFileException &e) {
            error = e.message();
        }
        const QByteArray out = (path + u'\n' + error).toUtf8();
        const bool written = ::write(fds[1], out.constData(), size_t(out.size())) == out.size();
        ::_exit(written ? 0 : 4);
    }
    ::close(fds[1]);
    QByteArray out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, n);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    const QStringList parts = QString::fromUtf8(out).split(u'\n');
    return ProbeResult{parts.value(0), parts.value(1)};
}

class SettingsLocation : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "acting as another user needs root";
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_EQ(::chmod(QFile::encodeName(m_dir.path()).constData(), 0755), 0);
    }
    QString at(const QString &relative) const { return m_dir.filePath(relative); }

    QTemporaryDir m_dir;
};

TEST_P(SettingsLocation, IsChosenForTheUserAndTheFolder) {
    const Case &c = GetParam();
    const uid_t uid = c.who == Who::Root ? 0 : Nobody;

    QString folder;
    QString installBinDir = at(u"usr/bin"_s);
    makeFolder(installBinDir, 0, 0755);
    switch (c.folder) {
    case Folder::Build:
        folder = at(u"build"_s);
        makeFolder(folder, uid, 0755);
        break;
    case Folder::Installed:
        folder = installBinDir;
        break;
    case Folder::InstalledThroughLink: // /bin and /usr/bin on a merged-/usr system
        folder = installBinDir;
        ASSERT_TRUE(QFile::link(installBinDir, at(u"bin"_s)));
        installBinDir = at(u"bin"_s);
        break;
    case Folder::ReadOnlyPortable:
        folder = at(u"portable"_s);
        makeFolder(folder, uid, 0555);
        break;
    }
    const QString exe = folder + u"/kavix"_s;
    writeFile(exe, "#!/bin/sh\n", 0);
    const QString besideProgram = folder + u"/kavix.ini"_s;
    if (c.adminFile)
        writeFile(besideProgram, AdminContent, 0);

    const QString home = at(u"home"_s);
    makeFolder(home, uid, 0755);
    std::optional<QString> xdg;
    if (c.xdgSet) {
        xdg = at(u"xdg"_s);
        makeFolder(*xdg, uid, 0755);
    }
    const QString userFolder = (xdg ? *xdg : home + u"/.config"_s) + u"/kavix"_s;
    const QString userFile = userFolder + u"/kavix.ini"_s;
    if (c.userFileFirst) {
        makeFolder(userFolder, uid, 0755);
        writeFile(userFile, UserContent, uid);
    }

    const std::optional<ProbeResult> result = probe(uid, exe, installBinDir, home, xdg);
    ASSERT_TRUE(result) << "the probe did not run";
    const QString expected = c.expect == Expect::BesideProgram ? besideProgram : userFile;
    EXPECT_EQ(result->path, expected);
    EXPECT_EQ(result->writeError, QString());
    EXPECT_EQ(ownerOf(expected), c.adminFile && expected == besideProgram ? 0 : uid);

    // Whichever file was chosen holds what was there first plus the new key.
    QByteArray first;
    if (c.userFileFirst && expected == userFile)
        first = UserContent;
    else if (c.adminFile)
        first = AdminContent;
    else
        first = "[Settings]\n";
    EXPECT_EQ(contentOf(expected), first + "Probe=1\n");
    if (c.adminFile && expected != besideProgram) {
        EXPECT_EQ(contentOf(besideProgram), AdminContent) << "the administrator's file changed";
    }
    if (expected == besideProgram) {
        EXPECT_FALSE(QFileInfo::exists(userFolder)) << "a per-user folder was made for nothing";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SettingsLocation,
    ::testing::Values(Case{"BuildFolderAsRoot", Who::Root, Folder::Build, true, false, false,
                           Expect::BesideProgram},
                      Case{"BuildFolderAsItsOwner", Who::OtherUser, Folder::Build, false, false,
                           false, Expect::BesideProgram},
                      Case{"InstalledAsRoot", Who::Root, Folder::Installed, true, false, false,
                           Expect::UnderXdgConfigHome},
                      Case{"InstalledAsRootWithoutXdg", Who::Root, Folder::Installed, false, false,
                           false, Expect::UnderHome},
                      Case{"InstalledAsOtherUser", Who::OtherUser, Folder::Installed, false, false,
                           false, Expect::UnderHome},
                      Case{"InstalledAsOtherUserWithXdg", Who::OtherUser, Folder::Installed, true,
                           false, false, Expect::UnderXdgConfigHome},
                      Case{"InstalledThroughALinkedFolder", Who::OtherUser,
                           Folder::InstalledThroughLink, false, false, false, Expect::UnderHome},
                      Case{"ReadOnlyPortableAsItsOwner", Who::OtherUser, Folder::ReadOnlyPortable,
                           true, false, false, Expect::UnderXdgConfigHome},
                      // Root may write a read-only folder: a portable copy stays portable.
                      Case{"ReadOnlyPortableAsRoot", Who::Root, Folder::ReadOnlyPortable, true,
                           false, false, Expect::BesideProgram},
                      Case{"AdministratorsFileIsTheFirstSettings", Who::OtherUser,
                           Folder::Installed, false, true, false, Expect::UnderHome},
                      Case{"AdministratorsFileInAReadOnlyPortableFolder", Who::OtherUser,
                           Folder::ReadOnlyPortable, true, true, false, Expect::UnderXdgConfigHome},
                      Case{"UsersOwnFileWinsOverTheAdministrators", Who::OtherUser,
                           Folder::Installed, true, true, true, Expect::UnderXdgConfigHome},
                      Case{"AdministratorsFileAsRootInstalled", Who::Root, Folder::Installed, false,
                           true, false, Expect::UnderHome}),
    [](const auto &info) { return std::string(info.param.name); });

// When even the per-user place cannot be made, the write names the per-user file.
TEST(SettingsLocationFailure, AnUnwritableConfigFolderNamesThePerUserFile) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    const QString bin = dir.filePath(u"usr/bin"_s);
    makeFolder(bin, 0, 0755);
    writeFile(bin + u"/kavix"_s, "#!/bin/sh\n", 0);
    writeFile(bin + u"/kavix.ini"_s, AdminContent, 0);
    const QString lockedXdg = dir.filePath(u"locked"_s);
    makeFolder(lockedXdg, 0, 0755);

    const auto result = probe(Nobody, bin + u"/kavix"_s, bin, dir.path(), lockedXdg);
    ASSERT_TRUE(result);
    const QString userFile = lockedXdg + u"/kavix/kavix.ini"_s;
    EXPECT_EQ(result->path, userFile);
    EXPECT_EQ(result->writeError, u"Unable to write to "_s + userFile);
    EXPECT_EQ(contentOf(bin + u"/kavix.ini"_s), AdminContent);
}

TEST(SettingsLocationSeed, AnAdministratorsFileThatCannotBeReadAsSettingsIsNotCopied) {
    for (const HostileFile &hostile : HostileFiles()) {
        SCOPED_TRACE(hostile.what);
        if (hostile.rootReadsIt && ::geteuid() == 0)
            continue;
        QTemporaryDir dir;
        const ScopedEnvironment xdg("XDG_CONFIG_HOME",
                                    QFile::encodeName(dir.filePath(u"config"_s)));
        const QString bin = dir.filePath(u"bin"_s);
        ASSERT_TRUE(QDir().mkpath(bin));
        ASSERT_TRUE(hostile.make(QFile::encodeName(bin + u"/kavix.ini"_s), AdminContent));
        const FileSnapshot before = FileSnapshot::of(bin + u"/kavix.ini"_s);
        const QString userFile = LocateSettingsFile(bin + u"/kavix"_s, bin);
        EXPECT_EQ(userFile, dir.filePath(u"config/kavix/kavix.ini"_s));
        EXPECT_FALSE(QFileInfo::exists(userFile));
        EXPECT_TRUE(FileSnapshot::of(bin + u"/kavix.ini"_s) == before);
    }
}

TEST(SettingsLocationFolder, IsBesideTheDefaultVoiceStore) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const ScopedEnvironment xdg("XDG_CONFIG_HOME", dir.path().toUtf8());
    EXPECT_EQ(UserSettingsFolder(), dir.filePath(u"kavix"_s));
}

} // namespace
