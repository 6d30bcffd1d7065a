// The cost of one highlight step near the end of a large text, and of filling the text box
// with a large text directly and from the clipboard.
#include "app/form1.h"

#include <QApplication>
#include <QClipboard>
#include <benchmark/benchmark.h>

namespace {

// About `bytes` UTF-16 units of text in lines of prose, the shape of a copied document.
QString prose(qsizetype bytes) {
    const QString line = QStringLiteral(
        "Kavix reads the copied text aloud and highlights every word as it is heard.\n");
    QString text;
    text.reserve(bytes + line.size());
    while (text.size() < bytes)
        text += line;
    return text;
}

// The window as the program shows it while reading, without an engine behind it.
struct ReadingWindow {
    TForm1 form;
    ReadingWindow() {
        form.EnterReadingLayout();
        form.show();
        form.CheckBox3->SetChecked(true);
        QCoreApplication::processEvents();
    }
};

void highlightNearEnd(benchmark::State &state, bool oneParagraph) {
    ReadingWindow window;
    QString text = prose(1 << 20);
    if (oneParagraph)
        text.replace(u'\n', u' ');
    window.form.Memo1->setPlainText(text);
    QCoreApplication::processEvents();
    // Word starts in the last few kilobytes, visited in turn as reading would.
    std::vector<int> starts;
    for (qsizetype at = text.size() - 4000; at < text.size(); ++at)
        if (text[at - 1] == u' ' || text[at - 1] == u'\n')
            starts.push_back(int(at));
    size_t next = 0;
    for (auto _ : state) {
        const int at = starts[next++ % starts.size()];
        window.form.SpVoice1Word(window.form.SpVoice1, 1, QVariant(), at, 4);
        window.form.Memo1->viewport()->repaint(); // the step is seen only once it is drawn
    }
}

void BM_HighlightNearEndOf1MB(benchmark::State &state) {
    highlightNearEnd(state, false);
}
void BM_HighlightNearEndOf1MBOneParagraph(benchmark::State &state) {
    highlightNearEnd(state, true);
}

void BM_SetPlainText(benchmark::State &state) {
    ReadingWindow window;
    const QString text = prose(state.range(0) << 20);
    for (auto _ : state) {
        window.form.Memo1->setPlainText(text);
        window.form.Memo1->viewport()->repaint();
        state.PauseTiming();
        window.form.Memo1->clear();
        state.ResumeTiming();
    }
}

// What the clipboard watcher does: empty the box, then paste.
void BM_PasteFromClipboard(benchmark::State &state) {
    ReadingWindow window;
    QApplication::clipboard()->setText(prose(state.range(0) << 20));
    for (auto _ : state) {
        window.form.Memo1->clear();
        window.form.Memo1->paste();
        window.form.Memo1->viewport()->repaint();
    }
}

BENCHMARK(BM_HighlightNearEndOf1MB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HighlightNearEndOf1MBOneParagraph)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SetPlainText)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PasteFromClipboard)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
