// espeak-ng's voice list kept between starts: stored and read back whole, and read afresh once
// a voice is added, as a second and a third start of the program see it.
#include "speech/engine/in_process/voice_cache.h"

#include "speech/engine/in_process/espeak_library.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

EspeakLibrary::VoiceInfo voice(const char *identifier, const QString &name, QStringList languages,
                               int gender) {
    EspeakLibrary::VoiceInfo info;
    info.identifier = identifier;
    info.name = name;
    info.language = languages.value(0);
    info.languages = std::move(languages);
    info.gender = gender;
    return info;
}

QStringList described(const std::vector<EspeakLibrary::VoiceInfo> &voices) {
    QStringList lines;
    for (const EspeakLibrary::VoiceInfo &v : voices)
        lines << QStringLiteral("%1|%2|%3|%4|%5")
                     .arg(QString::fromStdString(v.identifier), v.name, v.language,
                          v.languages.join(u','))
                     .arg(v.gender);
    return lines;
}

TEST(VoiceCacheTest, TheListComesBackWholeUnderItsKeyAndOnlyThere) {
    const QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("kavix/voices.json"));
    const VoiceCache::Voices stored{{voice("gmw/en", QStringLiteral("English (Great Britain)"),
                                           {QStringLiteral("en-gb"), QStringLiteral("en")}, 1),
                                     voice("roa/fr", QStringLiteral("Français ‘québécois’ — 漢字"),
                                           {QStringLiteral("fr-ca")}, 2),
                                     voice("art/x", QStringLiteral("No language"), {}, 0)},
                                    "gmw/en"};
    ASSERT_TRUE(VoiceCache::write(file, "key one\n", stored));
    const std::optional<VoiceCache::Voices> back = VoiceCache::read(file, "key one\n");
    ASSERT_TRUE(back);
    EXPECT_EQ(described(back->voices), described(stored.voices));
    EXPECT_EQ(back->defaultVoice, "gmw/en");

    EXPECT_FALSE(VoiceCache::read(file, "key two\n"));
    EXPECT_FALSE(VoiceCache::read(file, QByteArray()));
    EXPECT_FALSE(VoiceCache::read(dir.filePath(QStringLiteral("none.json")), "key one\n"));
    EXPECT_FALSE(VoiceCache::write(file, QByteArray(), stored)); // no key, nothing kept
    for (const QByteArray &content :
         {QByteArray("{not json"), QByteArray("{\"format\":1,\"key\":\"key one\\n\"}"),
          QByteArray("{\"format\":2,\"key\":\"key one\\n\",\"default\":\"gmw/en\","
                     "\"voices\":[{\"identifier\":\"gmw/en\",\"name\":\"English\"}]}")}) {
        QFile damaged(file);
        ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
        damaged.write(content);
        damaged.close();
        EXPECT_FALSE(VoiceCache::read(file, "key one\n")) << content.constData();
    }
    // A write that cannot be made leaves what was there.
    const QString blocked = dir.filePath(QStringLiteral("plain"));
    QFile plain(blocked);
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    EXPECT_FALSE(VoiceCache::write(blocked + QStringLiteral("/voices.json"), "key", stored));
}

TEST(VoiceCacheTest, TheKeyChangesWhenAVoiceComesGoesOrIsEditedAnywhereUnderTheFolders) {
    const QTemporaryDir data;
    ASSERT_TRUE(QDir(data.path()).mkpath(QStringLiteral("lang/gmw")));
    ASSERT_TRUE(QDir(data.path()).mkpath(QStringLiteral("voices/!v")));
    const auto key = [&] { return VoiceCache::key(data.path(), "1.51"); };
    const QByteArray first = key();
    ASSERT_FALSE(first.isEmpty());
    EXPECT_EQ(key(), first);
    EXPECT_NE(VoiceCache::key(data.path(), "1.52"), first);

    QFile added(data.filePath(QStringLiteral("lang/gmw/xx")));
    ASSERT_TRUE(added.open(QIODevice::WriteOnly));
    added.close();
    const QByteArray withVoice = key();
    EXPECT_NE(withVoice, first);
    // Edited in place, as a user does a voice of their own: the folder's time stays as it was.
    const QString folder = data.filePath(QStringLiteral("lang/gmw"));
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &before), 0);
    ASSERT_TRUE(added.open(QIODevice::WriteOnly | QIODevice::Append));
    added.write("name Another\n");
    added.close();
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &after), 0);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    const QByteArray edited = key();
    EXPECT_NE(edited, withVoice);
    EXPECT_EQ(key(), edited);
    ASSERT_TRUE(QFile::remove(data.filePath(QStringLiteral("lang/gmw/xx"))));
    EXPECT_NE(key(), edited);

    const QTemporaryDir empty;
    EXPECT_TRUE(VoiceCache::key(empty.path(), "1.51").isEmpty());
}

// One start of the program: what espeak-ng's preparation lists, written to into.
void listVoices(const QString &into) {
    EspeakLibrary::prepareInBackground();
    EspeakLibrary::finishPreparation();
    QStringList lines = described(EspeakLibrary::speakableVoices());
    const std::string fallback = EspeakLibrary::defaultVoiceIdentifier();
    lines << QString::fromStdString(fallback);
    EspeakLibrary::selectVoice(fallback, QStringLiteral("the default")); // throws if unusable
    QFile out(into);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(lines.join(u'\n').toUtf8());
}

// Run by the test below, each time in a process of its own: espeak-ng starts once a process.
TEST(VoiceCacheStartTest, OneStart) {
    const QString into = qEnvironmentVariable("KAVIX_TEST_VOICES_INTO");
    if (into.isEmpty())
        GTEST_SKIP() << "a start of the test below";
    listVoices(into);
}

// A start in a process of its own, with espeak-ng's data and the cache folder given.
bool start(const QString &data, const QString &cache, const QString &into) {
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ESPEAK_DATA_PATH"), data);
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), cache);
    environment.insert(QStringLiteral("KAVIX_TEST_VOICES_INTO"), into);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")),
                {QStringLiteral("--gtest_filter=VoiceCacheStartTest.OneStart")});
    return child.waitForFinished(120000) && child.exitStatus() == QProcess::NormalExit &&
           child.exitCode() == 0;
}

QStringList linesOf(const QString &path) {
    QFile in(path);
    return in.open(QIODevice::ReadOnly) ? QString::fromUtf8(in.readAll()).split(u'\n')
                                        : QStringList();
}

// espeak-ng's own data, with folders of voices of the test's own that it can add to.
bool copyOfTheData(const QString &to) {
    const QString from = QStringLiteral(ESPEAK_NG_DATA);
    QDir target(to);
    if (!target.mkpath(QStringLiteral(".")))
        return false;
    for (const QFileInfo &entry :
         QDir(from).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        const bool voices = entry.fileName() == QLatin1String("lang") ||
                            entry.fileName() == QLatin1String("voices");
        if (!voices) {
            if (!QFile::link(entry.filePath(), target.filePath(entry.fileName())))
                return false;
            continue;
        }
        QDirIterator files(entry.filePath(), QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString file = files.next();
            const QString copy = target.filePath(file.mid(from.size() + 1));
            if (!QDir().mkpath(QFileInfo(copy).path()) || !QFile::copy(file, copy))
                return false;
        }
    }
    return true;
}

TEST(VoiceCacheStartTest, ALaterStartListsWhatTheFirstReadUntilAVoiceIsAdded) {
    const QTemporaryDir work;
    const QString data = work.filePath(QStringLiteral("data/espeak-ng-data"));
    ASSERT_TRUE(copyOfTheData(data));
    const QString parent = work.filePath(QStringLiteral("data"));
    const QString cache = work.filePath(QStringLiteral("cache"));
    const QString kept = cache + QStringLiteral("/kavix/espeak-ng-voices.json");

    const QString first = work.filePath(QStringLiteral("first"));
    ASSERT_TRUE(start(parent, cache, first));
    ASSERT_TRUE(QFileInfo::exists(kept));
    const QStringList read = linesOf(first);
    ASSERT_GT(read.size(), 10);

    const QString second = work.filePath(QStringLiteral("second"));
    ASSERT_TRUE(start(parent, cache, second));
    EXPECT_EQ(linesOf(second), read);
    // That start took the list from what the first kept, not from the files.
    QFile keptFile(kept);
    ASSERT_TRUE(keptFile.open(QIODevice::ReadOnly));
    QByteArray marked = keptFile.readAll();
    keptFile.close();
    ASSERT_TRUE(marked.contains("\"English (Great Britain)\""));
    marked.replace("\"English (Great Britain)\"", "\"Kept English\"");
    ASSERT_TRUE(keptFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
    keptFile.write(marked);
    keptFile.close();
    const QString marks = work.filePath(QStringLiteral("marks"));
    ASSERT_TRUE(start(parent, cache, marks));
    EXPECT_EQ(linesOf(marks).filter(QStringLiteral("|Kept English|")).size(), 1);

    // A voice installed since: its folder's time has changed, so the files are read again.
    QFile english(data + QStringLiteral("/lang/gmw/en"));
    ASSERT_TRUE(english.open(QIODevice::ReadOnly));
    QByteArray added = english.readAll();
    added.replace("name English (Great Britain)", "name Kavix Test Voice");
    QFile voiceFile(data + QStringLiteral("/lang/gmw/kavix-test"));
    ASSERT_TRUE(voiceFile.open(QIODevice::WriteOnly));
    voiceFile.write(added);
    voiceFile.close();
    const QString third = work.filePath(QStringLiteral("third"));
    ASSERT_TRUE(start(parent, cache, third));
    const QStringList later = linesOf(third);
    EXPECT_EQ(later.size(), read.size() + 1);
    EXPECT_TRUE(later.filter(QStringLiteral("gmw/kavix-test|Kavix Test Voice|")).size() == 1)
        << later.join(u'\n').toStdString();
}

} // namespace
