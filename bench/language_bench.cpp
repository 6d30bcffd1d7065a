// The voice chosen by the text's language: what identifying a text costs a kB, and how long the
// first sound of a 1 MB mixed text waits with the option on and off (espeak-ng, in-process).
#include "bench/bench_support.h"
#include "speech/engine/in_process_engine.h"
#include "speech/engine/null_audio_output.h"
#include "speech/language_detector.h"
#include "speech/language_pieces.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

namespace {

// Paragraphs in English, German, French and Spanish, each with a sentence of another language.
QString mixedText(qsizetype size) {
    const QString paragraphs[] = {
        QStringLiteral("We spent the whole summer in a small village by the sea and swam every "
                       "day. The evenings were long and warm, and we ate outside. Nous avons mangé "
                       "une très bonne soupe aux légumes dans un petit restaurant.\n"),
        QStringLiteral("Am nächsten Morgen sind wir früh aufgestanden und nach Hause gefahren. "
                       "Der Zug war voll, aber wir haben noch zwei Plätze am Fenster gefunden.\n"),
        QStringLiteral("Le lendemain, nous avons visité le vieux port et le marché aux poissons. "
                       "Les enfants ont acheté des cartes postales pour leurs grands-parents.\n"),
        QStringLiteral(
            "Por la tarde paseamos por la playa hasta que se puso el sol detrás de las "
            "montañas. Then we walked back to the hotel along the quiet harbour road.\n"),
    };
    QString text;
    text.reserve(size + 400);
    for (int i = 0; text.size() < size; ++i)
        text += paragraphs[i % 4];
    text.truncate(size);
    return text;
}

void BM_IdentifyLanguages(benchmark::State &state) {
    const QString text = mixedText(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(LanguageDetector::spans(text));
    state.SetBytesProcessed(state.iterations() * text.toUtf8().size());
    state.counters["ms_per_kB"] = benchmark::Counter(double(text.toUtf8().size()) / 1024 / 1000,
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}
BENCHMARK(BM_IdentifyLanguages)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// Speak to the first samples at the output; range(1): by language.
void BM_FirstSound(benchmark::State &state) {
    const QString text = mixedText(state.range(0));
    auto output = std::make_unique<NullAudioOutput>();
    NullAudioOutput *sink = output.get();
    const std::shared_ptr<InProcessEngine> engine = InProcessEngine::create(std::move(output));
    for (auto _ : state) {
        timeUntil(
            state,
            [&] {
                std::shared_ptr<VoicePieceSource> pieces;
                if (state.range(1))
                    pieces = std::make_shared<LanguagePieces>(
                        text, LanguageVoices(engine->GetVoices({}, {}), {}), engine->Voice());
                engine->Speak(SpeakRequest(text, 0, pieces));
            },
            [&] { return sink->bufferedSamples() > 0; });
        engine->Skip(QStringLiteral("Sentence"), 1);
        while (engine->Status()->RunningState() == SRSEIsSpeaking) {
            sink->playAll();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
    }
}
BENCHMARK(BM_FirstSound)
    ->ArgsProduct({{1 << 20}, {0, 1}})
    ->ArgNames({"bytes", "by_language"})
    ->Apply(timedRuns);

} // namespace

int main(int argc, char **argv) {
    return runBenchmarks(argc, argv);
}
