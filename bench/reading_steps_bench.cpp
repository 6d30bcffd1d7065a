// A jump to the next or previous sentence: finding where it starts, and from there to the
// first sound of the new sentence with espeak-ng, in a 10 MB paragraph and in short text.
#include "bench/bench_support.h"
#include "speech/engine/in_process_engine.h"
#include "speech/engine/null_audio_output.h"
#include "speech/sentence_steps.h"

#include <benchmark/benchmark.h>

#include <optional>

namespace {

QString paragraph(qsizetype size) {
    const QString sentence = QStringLiteral("Kavix reads the copied text aloud, word by word. ");
    QString text;
    text.reserve(size + sentence.size());
    while (text.size() < size)
        text += sentence;
    return text;
}

void BM_StepTarget(benchmark::State &state) {
    const QString text = paragraph(state.range(0));
    const int middle = int(text.size() / 2);
    const auto step = state.range(1) ? ReadingStep::NextSentence : ReadingStep::PreviousSentence;
    for (auto _ : state)
        benchmark::DoNotOptimize(SentenceSteps::target(text, middle, step));
}
BENCHMARK(BM_StepTarget)->ArgsProduct({{1 << 10, 10 << 20}, {0, 1}})->Unit(benchmark::kMicrosecond);

// Stop the stream, speak from the next sentence, until its first samples reach the output.
void BM_StepToFirstSound(benchmark::State &state) {
    const QString text = paragraph(state.range(0));
    auto output = std::make_unique<NullAudioOutput>();
    NullAudioOutput *sink = output.get();
    const std::shared_ptr<InProcessEngine> engine = InProcessEngine::create(std::move(output));
    const int middle = int(text.size() / 2);
    int position = middle;
    for (auto _ : state) {
        int from = position;
        timeUntil(
            state,
            [&] {
                if (engine->Status()->RunningState() == SRSEIsSpeaking)
                    engine->Skip(QStringLiteral("Sentence"), 1);
                // Twenty steps go past the last sentence of a short text: then on from the
                // middle again.
                const std::optional<int> next =
                    SentenceSteps::target(text, position, ReadingStep::NextSentence);
                from =
                    next ? *next : *SentenceSteps::target(text, middle, ReadingStep::NextSentence);
                engine->Speak(
                    SpeakRequest{text, from, nullptr, SVSFlagsAsync | SVSFlagsReplaceQueued});
            },
            [&] { return sink->bufferedSamples() > 0; });
        position = from;
        sink->playAll();
    }
}
BENCHMARK(BM_StepToFirstSound)->Arg(1 << 10)->Arg(10 << 20)->Apply(timedRuns);

} // namespace

int main(int argc, char **argv) {
    return runBenchmarks(argc, argv);
}
