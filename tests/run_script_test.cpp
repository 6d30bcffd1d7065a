// The run command once set up: straight to the program, no package manager, no reconfiguring;
// and what install-deps does when something is missing, with and without the right to install.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <grp.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr uid_t Nobody = 65534;

QString sourceRoot() {
    return qEnvironmentVariable("KAVIX_SOURCE_DIR");
}

// A folder with copies of the scripts, a PATH of its own, and stand-ins that write each call to
// calls.log: apt-get, sudo and cmake; cmake "builds" a program that logs how it was started.
class ScriptSandbox : public ::testing::Test {
protected:
    void SetUp() override {
        if (sourceRoot().isEmpty())
            GTEST_SKIP() << "KAVIX_SOURCE_DIR is not set (run through ctest)";
        ASSERT_TRUE(m_dir.isValid());
        QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                QFileDevice::WriteOther | QFileDevice::ExeOther);
        ASSERT_TRUE(QDir().mkpath(at(u"tree/scripts"_s)));
        ASSERT_TRUE(QDir().mkpath(at(u"bin"_s)));
        for (const char *script : {"run.sh", "install-deps.sh", "apt-wait.sh"})
            ASSERT_TRUE(QFile::copy(sourceRoot() + u"/scripts/"_s + QString::fromUtf8(script),
                                    at(u"tree/scripts/"_s + QString::fromUtf8(script))));
        // Only these real tools: no sudo, no apt of the machine's.
        for (const char *tool :
             {"bash", "env", "id", "grep", "sort", "dirname", "cat", "nproc", "touch", "chmod",
              "mkdir", "basename", "mktemp", "sed", "head", "rm", "sleep", "sh"}) {
            const QString real = findTool(QString::fromUtf8(tool));
            ASSERT_FALSE(real.isEmpty()) << tool;
            ASSERT_TRUE(QFile::link(real, at(u"bin/"_s + QString::fromUtf8(tool))));
        }
        const QByteArray log = "echo \"$(basename \"$0\") $*\" >>" + at(u"calls.log"_s).toUtf8();
        stub(u"apt-get"_s, log + "\n");
        stub(u"cmake"_s, log +
                             "\n"
                             "case \"$1\" in\n"
                             "  -S) touch \"$4/CMakeCache.txt\" \"$4/Makefile\" ;;\n"
                             "  --build) printf '#!/bin/sh\\n%s\\n' '" +
                             log +
                             "' >\"$2/kavix\"; chmod +x \"$2/kavix\" ;;\n"
                             "esac\n");
        QFile calls(at(u"calls.log"_s));
        ASSERT_TRUE(calls.open(QIODevice::WriteOnly));
        calls.close();
        calls.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                             QFileDevice::ReadOther | QFileDevice::WriteOther);
        ASSERT_TRUE(QDir().mkpath(at(u"build"_s)));
    }

    static QString findTool(const QString &tool) {
        for (const char *folder : {"/usr/bin/", "/bin/", "/usr/sbin/"})
            if (QFile::exists(QString::fromUtf8(folder) + tool))
                return QString::fromUtf8(folder) + tool;
        return QString();
    }
    QString at(const QString &relative) const { return m_dir.filePath(relative); }
    void stub(const QString &name, const QByteArray &body) {
        QFile file(at(u"bin/"_s + name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n" + body);
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                            QFileDevice::ExeOwner | QFileDevice::ReadOther | QFileDevice::ExeOther);
    }
    void useRealDpkgQuery() {
        ASSERT_TRUE(QFile::link(u"/usr/bin/dpkg-query"_s, at(u"bin/dpkg-query"_s)));
    }
    // dpkg knows none of the packages.
    void useEmptyDpkg() { stub(u"dpkg-query"_s, "exit 1\n"); }

    struct Result {
        int status;
        QString err;
    };
    Result run(const QString &script, const QStringList &arguments, uid_t uid = ::geteuid(),
               const QProcessEnvironment &extra = {}) {
        QProcess process;
        QProcessEnvironment environment = extra;
        environment.insert(u"PATH"_s, at(u"bin"_s));
        environment.insert(u"HOME"_s, m_dir.path());
        environment.insert(u"KAVIX_BUILD"_s, at(u"build"_s));
        process.setProcessEnvironment(environment);
        if (uid != ::geteuid()) {
            process.setChildProcessModifier([uid] {
                if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 ||
                    ::setresuid(uid, uid, uid) != 0)
                    ::_exit(99);
            });
        }
        process.start(at(u"bin/bash"_s), QStringList{at(u"tree/scripts/"_s + script)} + arguments);
        EXPECT_TRUE(process.waitForFinished(60000));
        return {process.exitCode(), QString::fromLocal8Bit(process.readAllStandardError())};
    }
    QStringList takeCalls() {
        QFile file(at(u"calls.log"_s));
        EXPECT_TRUE(file.open(QIODevice::ReadWrite));
        const QStringList calls =
            QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
        file.resize(0);
        return calls;
    }
    static QStringList callsOf(const QStringList &calls, const QString &program) {
        QStringList found;
        for (const QString &call : calls)
            if (call.section(u' ', 0, 0) == program)
                found << call;
        return found;
    }

    QTemporaryDir m_dir;
};

TEST_F(ScriptSandbox, SecondStartGoesStraightToTheProgram) {
    useRealDpkgQuery();
    const Result first = run(u"run.sh"_s, {u"--version"_s});
    ASSERT_EQ(first.status, 0) << first.err.toStdString();
    const QStringList firstCalls = takeCalls();
    if (!callsOf(firstCalls, u"apt-get"_s).isEmpty() || !callsOf(firstCalls, u"sudo"_s).isEmpty())
        GTEST_SKIP() << "this machine lacks packages the program needs";
    EXPECT_EQ(callsOf(firstCalls, u"cmake"_s).size(), 2) << firstCalls.join(u"; ").toStdString();

    const Result second = run(u"run.sh"_s, {u"--version"_s});
    ASSERT_EQ(second.status, 0) << second.err.toStdString();
    const QStringList calls = takeCalls();
    EXPECT_TRUE(callsOf(calls, u"apt-get"_s).isEmpty());
    EXPECT_TRUE(callsOf(calls, u"sudo"_s).isEmpty());
    const QStringList cmake = callsOf(calls, u"cmake"_s);
    ASSERT_EQ(cmake.size(), 1) << calls.join(u"; ").toStdString();
    EXPECT_TRUE(cmake.front().startsWith(u"cmake --build "_s)) << cmake.front().toStdString();
    EXPECT_EQ(callsOf(calls, u"kavix"_s), QStringList{u"kavix --version"_s});
}

TEST_F(ScriptSandbox, AFailedConfigureIsDoneAgain) {
    useRealDpkgQuery();
    // What a configure that stopped at a missing package leaves: a cache, no Makefile.
    QFile cache(at(u"build/CMakeCache.txt"_s));
    ASSERT_TRUE(cache.open(QIODevice::WriteOnly));
    cache.close();
    const Result result = run(u"run.sh"_s, {u"--version"_s});
    ASSERT_EQ(result.status, 0) << result.err.toStdString();
    const QStringList calls = takeCalls();
    if (!callsOf(calls, u"apt-get"_s).isEmpty())
        GTEST_SKIP() << "this machine lacks packages the program needs";
    const QStringList cmake = callsOf(calls, u"cmake"_s);
    ASSERT_EQ(cmake.size(), 2) << calls.join(u"; ").toStdString();
    EXPECT_TRUE(cmake[0].startsWith(u"cmake -S "_s)) << cmake[0].toStdString();
    EXPECT_TRUE(cmake[1].startsWith(u"cmake --build "_s)) << cmake[1].toStdString();
    EXPECT_EQ(callsOf(calls, u"kavix"_s), QStringList{u"kavix --version"_s});
}

// Another package manager's "apt-get update" holds the lists' lock, which dpkg's lock timeout
// does not cover: for the first update only, or for longer than the wait allows.
TEST_F(ScriptSandbox, AHeldListsLockIsWaitedForWithinABound) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    useEmptyDpkg();
    struct Case {
        const char *name;
        const char *heldFor; // "once" or "always"
        int status;
        QStringList apt; // the verbs apt-get was called with
    };
    const Case cases[] = {
        {"freed", "once", 0, {u"update"_s, u"update"_s, u"install"_s}},
        {"held", "always", 100, {u"update"_s, u"update"_s, u"update"_s}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray marker = at(u"lock-tried"_s).toUtf8();
        QFile::remove(QString::fromUtf8(marker));
        stub(u"apt-get"_s,
             "echo \"$(basename \"$0\") $*\" >>" + at(u"calls.log"_s).toUtf8() +
                 "\ncase \"$*\" in *update*)\n"
                 "  if [ " +
                 QByteArray(c.heldFor) + " = always ] || [ ! -e " + marker +
                 " ]; then\n    touch " + marker +
                 "\n    echo 'E: Could not get lock /var/lib/apt/lists/lock. It is "
                 "held by process 4242 (apt-get)' >&2\n    exit 100\n  fi ;;\nesac\n");
        QProcessEnvironment extra;
        extra.insert(u"KAVIX_APT_WAIT"_s, u"2"_s);
        const Result result = run(u"install-deps.sh"_s, {u"run"_s}, ::geteuid(), extra);
        EXPECT_EQ(result.status, c.status) << result.err.toStdString();
        EXPECT_EQ(result.err.count(u"Waiting for another package manager, which holds "
                                   "/var/lib/apt/lists/lock"_s),
                  1)
            << result.err.toStdString();
        QStringList verbs;
        for (const QString &call : callsOf(takeCalls(), u"apt-get"_s)) {
            EXPECT_TRUE(call.contains(u"-o DPkg::Lock::Timeout=2"_s)) << call.toStdString();
            verbs << (call.contains(u" install "_s) ? u"install"_s : call.section(u' ', -1));
        }
        EXPECT_EQ(verbs, c.apt);
    }
}

TEST_F(ScriptSandbox, MissingPackagesAsRootAreInstalledWaitingForTheLock) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    useEmptyDpkg();
    const Result result = run(u"install-deps.sh"_s, {u"run"_s});
    EXPECT_EQ(result.status, 0) << result.err.toStdString();
    const QStringList apt = callsOf(takeCalls(), u"apt-get"_s);
    ASSERT_EQ(apt.size(), 2);
    for (const QString &call : apt)
        EXPECT_TRUE(call.contains(u"-o DPkg::Lock::Timeout=300"_s)) << call.toStdString();
    EXPECT_TRUE(apt[0].endsWith(u" update"_s)) << apt[0].toStdString();
    EXPECT_TRUE(apt[1].contains(u" install -y --no-install-recommends "_s));
    EXPECT_TRUE(apt[1].contains(u" qt6-svg-dev"_s)) << apt[1].toStdString();
    EXPECT_FALSE(apt[1].contains(u"libqt6svg6-dev"_s)) << "a name dpkg never reports installed";
}

TEST_F(ScriptSandbox, MissingPackagesWithoutSudoAreNamedForTheUser) {
    // The sandbox's PATH has no sudo; root acts as an ordinary user for this.
    useEmptyDpkg();
    const uid_t user = ::geteuid() == 0 ? Nobody : ::geteuid();
    const Result result = run(u"install-deps.sh"_s, {u"run"_s, u"test"_s}, user);
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.err.contains(u"apt-get install "_s)) << result.err.toStdString();
    EXPECT_TRUE(result.err.contains(u"qt6-svg-dev"_s) && result.err.contains(u"libgtest-dev"_s))
        << result.err.toStdString();
    EXPECT_TRUE(takeCalls().isEmpty());
}

} // namespace
