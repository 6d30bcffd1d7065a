// The cost of one highlight step near the end of a large text and anywhere in a 10 MB
// paragraph, of filling the text box with a large text of each shape directly and from the
// clipboard, and the memory the box takes for it.
#include "app/form1.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QTextCursor>
#include <benchmark/benchmark.h>

#include <ctime>
#include <malloc.h>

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

QString repeated(const QString &unit, qsizetype size) {
    QString text;
    text.reserve(size + unit.size());
    while (text.size() < size)
        text += unit;
    return text;
}

// The shapes a copied text comes in, each about `size` UTF-16 units.
enum Shape { Lines, Paragraph, Run };
QString shaped(Shape shape, qsizetype size) {
    switch (shape) {
    case Lines:
        return prose(size);
    case Paragraph:
        return repeated(QStringLiteral("Kavix reads the copied text aloud, word by word. "), size);
    case Run:
        break;
    }
    return repeated(QStringLiteral("QmFzZTY0IGVuY29kZWQgZGF0YQ0xMjM0NTY3ODk"), size);
}
const char *ShapeNames[] = {"lines", "paragraph", "run"};

// Resident memory of this process in bytes, after the heap gave back what it does not use.
qint64 residentBytes() {
    malloc_trim(0);
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    return statm.readAll().split(' ').value(1).toLongLong() * 4096;
}

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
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

// A highlight step at a word anywhere in a 10 MB paragraph: each step jumps to text not laid
// out yet, the worst a step can meet. "next word" steps through the words that follow.
void highlightIn10MBParagraph(benchmark::State &state, bool jump) {
    ReadingWindow window;
    const QString text = shaped(Paragraph, 10 << 20);
    window.form.Memo1->setPlainText(text);
    QCoreApplication::processEvents();
    std::vector<int> starts;
    const qsizetype stride = jump ? 99'991 : 1;
    const qsizetype from = jump ? 1 : text.size() / 2;
    for (qsizetype at = from; at < text.size() && starts.size() < 4000; at += stride)
        if (text[at - 1] == u' ' && text[at] != u' ')
            starts.push_back(int(at));
        else if (jump)
            at -= stride - 1; // try the next character instead
    size_t next = 0;
    for (auto _ : state) {
        const int at = starts[next++ % starts.size()];
        window.form.SpVoice1Word(window.form.SpVoice1, 1, QVariant(), at, 4);
        window.form.Memo1->viewport()->repaint();
    }
    state.counters["laid_out_MB"] =
        double(window.form.Memo1->textLayout().laidOutCharacters()) / (1 << 20);
}
void BM_HighlightAnywhereIn10MBParagraph(benchmark::State &state) {
    highlightIn10MBParagraph(state, true);
}
void BM_HighlightNextWordIn10MBParagraph(benchmark::State &state) {
    highlightIn10MBParagraph(state, false);
}

// Setting a text of each shape and drawing it. Args: shape, megabytes.
void BM_SetPlainTextOfShape(benchmark::State &state) {
    ReadingWindow window;
    const auto shape = Shape(state.range(0));
    const QString text = shaped(shape, state.range(1) << 20);
    state.SetLabel(ShapeNames[shape]);
    for (auto _ : state) {
        window.form.Memo1->setPlainText(text);
        window.form.Memo1->viewport()->repaint();
        state.PauseTiming();
        window.form.Memo1->clear();
        state.ResumeTiming();
    }
}

// The clipboard watcher's paste through a cursor on the box, against filling the empty box
// with insertPlainText. Args: shape, megabytes, 1 for insertPlainText.
void BM_FillEmptyBox(benchmark::State &state) {
    ReadingWindow window;
    const auto shape = Shape(state.range(0));
    const QString text = shaped(shape, state.range(1) << 20);
    state.SetLabel(std::string(ShapeNames[shape]) +
                   (state.range(2) ? " insertPlainText" : " cursor insertText"));
    for (auto _ : state) {
        TMemo *memo = window.form.Memo1;
        if (state.range(2)) {
            memo->insertPlainText(text);
        } else {
            QTextCursor caret = memo->textCursor();
            caret.insertText(text);
            memo->setTextCursor(caret);
        }
        memo->viewport()->repaint();
        state.PauseTiming();
        memo->clear();
        state.ResumeTiming();
    }
}

// Memory above idle while a 10 MB text of each shape is read: the box holds it, the reading
// has its own copy, and highlight steps go through it; as a multiple of the text's UTF-16
// size. The CPU figure is the cost of the steps at three words a second.
// Args: shape, 1 to fill the box the way the clipboard watcher does today (a cursor's insertText).
void BM_ReadingMemoryAndCpu(benchmark::State &state) {
    const auto shape = Shape(state.range(0));
    state.SetLabel(std::string(ShapeNames[shape]) +
                   (state.range(1) ? " cursor insertText" : " insertPlainText"));
    for (auto _ : state) {
        ReadingWindow window;
        const qint64 idle = residentBytes();
        QString text = shaped(shape, 10 << 20);
        const qint64 textBytes = text.size() * 2;
        if (state.range(1)) {
            QTextCursor caret = window.form.Memo1->textCursor();
            caret.insertText(text);
            window.form.Memo1->setTextCursor(caret);
        } else {
            window.form.Memo1->insertPlainText(text);
        }
        text.clear();
        text.squeeze();
        state.counters["box_x_text"] = double(residentBytes() - idle) / double(textBytes);
        const QString reading = window.form.Memo1->toPlainText();
        window.form.Memo1->viewport()->repaint();
        const double cpuBefore = cpuSeconds();
        int steps = 0;
        // Word starts; in a run without blanks, every fourth character.
        for (qsizetype at = reading.size() / 3; steps < 300 && at < reading.size(); ++at)
            if (reading[at - 1] == u' ' || (shape == Run && at % 4 == 0)) {
                window.form.SpVoice1Word(window.form.SpVoice1, 1, QVariant(), int(at), 4);
                window.form.Memo1->viewport()->repaint();
                ++steps;
            }
        const double cpuPerStep = (cpuSeconds() - cpuBefore) / std::max(1, steps);
        state.counters["above_idle_x_text"] = double(residentBytes() - idle) / double(textBytes);
        state.counters["cpu_pct_at_3_words_per_s"] = cpuPerStep * 3 * 100;
    }
}

BENCHMARK(BM_HighlightAnywhereIn10MBParagraph)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HighlightNextWordIn10MBParagraph)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SetPlainTextOfShape)
    ->ArgsProduct({{Lines, Paragraph, Run}, {1, 10}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillEmptyBox)
    ->ArgsProduct({{Lines, Paragraph, Run}, {10}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadingMemoryAndCpu)
    ->ArgsProduct({{Lines, Paragraph, Run}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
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
