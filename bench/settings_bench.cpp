// The cost of saving the settings: the twelve keys written as the window's close writes them,
// in one save of the file, against one save per key; and the same into a file that has to be
// written in place. And the reading places' three calls on a full store, each made on the GUI
// thread: the look at a text shown, the save at a stop, the forgetting at a text's end.
#include "app/position_store.h"
#include "platform/ini_file.h"
#include "platform/profile_file.h"

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <unistd.h>

namespace {

const QString Section = QStringLiteral("Settings");

// What a save writes, the values changing each time so that every save really writes.
void writeTwelve(TIniFile &file, int round) {
    file.WriteBool(Section, QStringLiteral("Autoread"), round & 1);
    file.WriteBool(Section, QStringLiteral("Showtext"), true);
    file.WriteBool(Section, QStringLiteral("Highlight"), true);
    file.WriteBool(Section, QStringLiteral("Sentence"), false);
    file.WriteInteger(Section, QStringLiteral("Rate"), round % 21 - 10);
    file.WriteInteger(Section, QStringLiteral("Volume"), round % 101);
    file.WriteInteger(Section, QStringLiteral("Left"), 200 + round % 1000);
    file.WriteInteger(Section, QStringLiteral("Top"), round % 700);
    file.WriteString(Section, QStringLiteral("FontName"), QStringLiteral("Liberation Sans"));
    file.WriteInteger(Section, QStringLiteral("FontSize"), 12);
    file.WriteInteger(Section, QStringLiteral("FontColor"), 0);
    file.WriteInteger(Section, QStringLiteral("BGColor"), 16777215);
}

struct SettingsFolder {
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("kavix.ini"));
};

void BM_SaveTwelveKeysAtOnce(benchmark::State &state) {
    SettingsFolder folder;
    if (state.range(0)) { // a second name makes the save write in place
        QFile(folder.path).open(QIODevice::WriteOnly);
        if (::link(
                QFile::encodeName(folder.path).constData(),
                QFile::encodeName(folder.dir.filePath(QStringLiteral("other.ini"))).constData()) !=
            0) {
            state.SkipWithError("cannot make a second name for the settings file");
            return;
        }
    }
    int round = 0;
    for (auto _ : state) {
        TIniFile file(folder.path);
        file.BeginUpdate();
        writeTwelve(file, ++round);
        file.UpdateFile();
    }
}

void BM_SaveTwelveKeysOneByOne(benchmark::State &state) {
    SettingsFolder folder;
    int round = 0;
    for (auto _ : state) {
        TIniFile file(folder.path);
        writeTwelve(file, ++round);
    }
}

// A store with every slot taken, the newest place last.
struct FullStore {
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("positions.ini"));
    PositionStore store{path};

    FullStore() {
        ProfileEdit edit(path);
        for (int i = 0; i < PositionStore::Capacity; ++i)
            edit.setValue(QStringLiteral("Positions"), QString::number(i),
                          QStringLiteral("%1 %2 %3").arg(keyNumber(i)).arg(i).arg(i + 1));
        edit.commit();
    }
    static QString keyNumber(int n) { return PositionStore::keyOf(QString::number(n)); }
};

// The last slot is the one looked at longest.
void BM_PositionOfKeyFullStore(benchmark::State &state) {
    FullStore full;
    const QString key = FullStore::keyNumber(PositionStore::Capacity - 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(full.store.positionOfKey(key, 1000));
}

// A text not yet in the store takes the oldest slot: the whole file is looked through, then saved.
void BM_RememberKeyFullStore(benchmark::State &state) {
    FullStore full;
    int round = PositionStore::Capacity;
    for (auto _ : state) {
        if (!full.store.rememberKey(FullStore::keyNumber(++round), 5))
            state.SkipWithError("the store cannot be saved");
    }
}

// A key the store does not hold: every slot is looked at, nothing is saved.
void BM_ForgetKeyFullStore(benchmark::State &state) {
    FullStore full;
    const QString key = FullStore::keyNumber(-1);
    for (auto _ : state)
        benchmark::DoNotOptimize(full.store.forgetKey(key));
}

BENCHMARK(BM_SaveTwelveKeysAtOnce)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveTwelveKeysOneByOne)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PositionOfKeyFullStore)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RememberKeyFullStore)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ForgetKeyFullStore)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
