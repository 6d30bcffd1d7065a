// The text box's own view: it lays out only the pieces of text it shows, so a long paragraph or
// an unbreakable run costs what is on the screen, and it holds, wraps, selects and edits the
// text as it was given.
#include "app/form1.h"
#include "app/session_end.h"
#include "platform/memory_release.h"
#include "tests/support/form_fixture.h"
#include "tests/support/test_support.h"
#include "tests/support/xclip_owner.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTest>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

using ::testing::_;
using ::testing::Invoke;

namespace {

constexpr int OneMegabyte = 1 << 20;
// What a view that lays out only what it shows may have laid out: a few screens of pieces.
constexpr qint64 AFewScreens = 40 * (MemoLayout::PieceSize + MemoLayout::BreakWindow);

QString repeated(const QString &unit, int size) {
    QString text;
    text.reserve(size + unit.size());
    while (text.size() < size)
        text += unit;
    return text;
}

// Sentences without a line break: a paragraph copied from a PDF or a web page.
QString paragraph(int size) {
    return repeated(QStringLiteral("Kavix reads the copied text aloud, word by word. "), size);
}
QString lines(int size) {
    return repeated(QStringLiteral("A line of a long text to read aloud, with a break.\n"), size);
}
// One "word" without a break opportunity: a hash, base64, a URL.
QString run(int size) {
    return repeated(QStringLiteral("QmFzZTY0IGVuY29kZWQgZGF0YQ0xMjM0NTY3ODk"), size);
}
// Scripts, a character outside the BMP, combining marks, no-break spaces, a tab.
QString scripts(int size) {
    return repeated(QString::fromUtf8("Grüße aus Köln 漢字かな Жёлтый 😀 e\u0301te\u00a0100\u00a0%"
                                      "\tnaïve مرحبا بالعالم "),
                    size);
}

struct Shape {
    const char *name;
    QString (*make)(int);
};
const Shape Shapes[] = {
    {"OneParagraph", paragraph},
    {"ManyLines", lines},
    {"UnbreakableRun", run},
    {"Scripts", scripts},
    {"NoBreakAtAll", [](int size) { return QString(size, u'x'); }},
};

QString selected(TMemo *memo) {
    int start = 0;
    int end = 0;
    memo->GetSel(start, end);
    return memo->toPlainText().mid(start, end - start);
}

int pixelsOf(QWidget *widget, const QColor &colour) {
    const QImage image = widget->grab().toImage();
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += QColor(image.pixel(x, y)).rgb() == colour.rgb();
    return count;
}

// A box on a window of its own, shown, without the rest of Kavix around it.
class MemoTest : public ::testing::Test {
protected:
    MemoTest() {
        window.resize(320, 240);
        memo->setGeometry(0, 0, 320, 240);
        window.show();
        memo->setFocus();
    }
    void show(const QString &text) {
        memo->setPlainText(text);
        memo->viewport()->grab();
    }
    QWidget window;
    TMemo *memo = new TMemo(&window);
    MemoLayout &layout = memo->textLayout();
};

// --- what the view costs

TEST_F(MemoTest, ALongRunIsLaidOutOnlyWhereItIsShown) {
    const QString text = run(OneMegabyte);
    show(text);
    EXPECT_LT(layout.laidOutCharacters(), AFewScreens);

    memo->SetSel(text.size() - 10, text.size() - 2);
    memo->ScrollCaret();
    memo->viewport()->grab();
    QScrollBar *bar = memo->verticalScrollBar();
    EXPECT_GT(bar->value(), bar->maximum() / 2);
    EXPECT_TRUE(memo->viewport()->rect().contains(memo->cursorRect()));

    bar->setValue(bar->maximum() / 3);
    memo->viewport()->grab();
    EXPECT_LT(layout.laidOutCharacters(), 3 * AFewScreens);
    EXPECT_EQ(selected(memo), text.mid(text.size() - 10, 8));
}

TEST_F(MemoTest, ScrollingUpThroughPiecesNotLaidOutKeepsWhatIsShownInPlace) {
    show(paragraph(200'000));
    memo->SetSel(150'000, 150'000);
    memo->ScrollCaret();
    memo->viewport()->grab();
    const QRect caret = memo->cursorRect();
    ASSERT_TRUE(memo->viewport()->rect().contains(caret));
    // Several pieces' worth, in steps of a few lines.
    for (int step = 0; step < 80; ++step) {
        memo->verticalScrollBar()->setValue(memo->verticalScrollBar()->value() - 40);
        memo->viewport()->grab();
        // Whatever the pieces above turned out to measure, the caret moved with the scroll.
        ASSERT_EQ(memo->cursorRect().top(), caret.top() + 40 * (step + 1));
    }
}

// --- holding the text

class MemoShapeTest : public ::testing::TestWithParam<Shape> {};

TEST_P(MemoShapeTest, TheBoxHoldsExactlyTheTextWhicheverWayItCameIn) {
    const QString text = GetParam().make(OneMegabyte);
    QWidget window;
    TMemo memo(&window);
    memo.setPlainText(text);
    EXPECT_TRUE(memo.toPlainText() == text);
    memo.clear();
    memo.insertPlainText(text);
    EXPECT_TRUE(memo.toPlainText() == text);
    EXPECT_EQ(memo.textCursor().position(), text.size()) << "the caret after the text";
    memo.SetSel(100, 100);
    memo.insertPlainText(QStringLiteral("inserted"));
    EXPECT_TRUE(memo.toPlainText() == text.left(100) + QStringLiteral("inserted") + text.mid(100));
}

// The clipboard's text reaches the engine as the box holds it, before the box has laid it out.
TEST_P(MemoShapeTest, ACopiedTextIsReadAsTheBoxHoldsItBeforeItIsLaidOut) {
    const QString text = GetParam().make(OneMegabyte);
    FormFixture fixture;
    TForm1 &form = fixture.form();
    form.CheckBox1->SetChecked(true);
    form.show();
    std::vector<QString> spoken;
    qint64 laidOutAtSpeak = -1;
    bool placingAtSpeak = false;
    ON_CALL(*fixture.fake(), Speak(_, _)).WillByDefault(Invoke([&](const QString &t, int) {
        spoken.push_back(t);
        laidOutAtSpeak = form.Memo1->textLayout().laidOutCharacters();
        placingAtSpeak = form.Memo1->isPlacing();
        return 1;
    }));
    QGuiApplication::clipboard()->setText(text);
    ASSERT_TRUE(WaitUntil([&] { return !spoken.empty(); }));
    EXPECT_TRUE(spoken.front() == text);
    EXPECT_LT(laidOutAtSpeak, AFewScreens);
    EXPECT_TRUE(placingAtSpeak) << "reading starts while the rest is still being placed";
    form.Memo1->viewport()->grab();
    EXPECT_TRUE(form.Memo1->toPlainText() == text);
}

// The same from another program, whose text arrives in parts over the X server.
TEST_P(MemoShapeTest, AnotherProgramsCopyIsReadAsTheBoxHoldsIt) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X server";
    const QString text = GetParam().make(OneMegabyte);
    FormFixture fixture;
    TForm1 &form = fixture.form();
    form.CheckBox1->SetChecked(true);
    form.show();
    std::vector<QString> spoken;
    ON_CALL(*fixture.fake(), Speak(_, _)).WillByDefault(Invoke([&](const QString &t, int) {
        spoken.push_back(t);
        return 1;
    }));
    XclipOwner owner;
    ASSERT_TRUE(owner.start(text.toUtf8()));
    ASSERT_TRUE(WaitUntil([&] { return !spoken.empty(); }, 30000));
    EXPECT_TRUE(spoken.front() == text);
    form.Memo1->viewport()->grab();
    EXPECT_TRUE(form.Memo1->toPlainText() == text);
    EXPECT_LT(form.Memo1->textLayout().laidOutCharacters(), AFewScreens);
}

// Every kind of line break is one position, as the engine counts it, and reads as "\n".
TEST(MemoLineBreaks, EveryKindOfLineBreakIsOneLineBreak) {
    QWidget window;
    TMemo memo(&window);
    memo.setPlainText(QString::fromUtf8("a\r\nb\rc\u2028d\ne\u2029f"));
    EXPECT_EQ(memo.toPlainText(), QStringLiteral("a\nb\nc\nd\ne\nf"));
    memo.SetSel(2, 5);
    memo.copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("b\nc"));
}

// A long text is searched for breaks in blocks: one at a block's edge or in the tail is found.
TEST(MemoLineBreaks, ABreakAnywhereInALongTextIsFound) {
    QWidget window;
    TMemo memo(&window);
    const qsizetype size = 3 * 4096 + 100;
    for (const QString &kind : {QStringLiteral("\r"), QStringLiteral("\r\n"),
                                QStringLiteral("\u2028"), QStringLiteral("\u2029")})
        for (const qsizetype at : {qsizetype(0), qsizetype(4095), qsizetype(4096), qsizetype(8191),
                                   3 * qsizetype(4096) + 7, size - 1}) {
            SCOPED_TRACE(at);
            QString text(size, u'x');
            text.replace(at, 1, kind);
            QString expected(size, u'x');
            expected[at] = u'\n';
            memo.setPlainText(text);
            ASSERT_TRUE(memo.toPlainText() == expected);
        }
}

// A very long text is searched in parts at once: a break at any part's edge, the earliest of
// two in different parts, and none at all, whatever number of parts this machine makes.
TEST(MemoLineBreaks, ABreakAnywhereInAVeryLongTextIsFound) {
    QWidget window;
    TMemo memo(&window);
    const qsizetype size = 2 * (qsizetype(1) << 22) + 4096 * 3 + 5;
    std::vector<std::vector<qsizetype>> cases = {{}, {0}, {size - 1}, {5, size - 10}};
    for (qsizetype parts = 2; parts <= 8; ++parts) { // parts are whole blocks of 4096
        const qsizetype edge = (size / parts + 4095) / 4096 * 4096;
        cases.push_back({edge - 1});
        cases.push_back({edge});
    }
    for (const std::vector<qsizetype> &breaks : cases) {
        SCOPED_TRACE(breaks.empty() ? -1 : breaks.front());
        QString text(size, u'x');
        QString expected = text;
        for (const qsizetype at : breaks) {
            text[at] = u'\r';
            expected[at] = u'\n';
        }
        memo.setPlainText(text);
        ASSERT_TRUE(memo.toPlainText() == expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, MemoShapeTest, ::testing::ValuesIn(Shapes),
                         [](const auto &info) { return std::string(info.param.name); });

// --- the window stays live while a long run arrives

TEST(MemoArrival, TheWindowAnswersAndStopsWhileALongRunArrives) {
    FormFixture fixture;
    TForm1 &form = fixture.form();
    form.CheckBox1->SetChecked(true);
    form.CheckBox2->SetChecked(true);
    form.show();
    const QString text = run(OneMegabyte);
    bool answered = false;
    qint64 laidOutWhenAnswered = -1;
    ON_CALL(*fixture.fake(), Speak(_, _)).WillByDefault(Invoke([&](const QString &, int) {
        // A timer and a click on Stop, due as the reading starts.
        QTimer::singleShot(0, [&] {
            answered = true;
            laidOutWhenAnswered = form.Memo1->textLayout().laidOutCharacters();
        });
        QTimer::singleShot(0, [&] { QTest::mouseClick(form.SpeedButton3, Qt::LeftButton); });
        return 1;
    }));
    QGuiApplication::clipboard()->setText(text);
    ASSERT_TRUE(WaitUntil([&] { return answered; }));
    EXPECT_LT(laidOutWhenAnswered, AFewScreens);
    ASSERT_TRUE(WaitUntil([&] { return form.ClientHeight() == ToolbarHeight; }))
        << "Stop left the reading layout";
    EXPECT_TRUE(form.Memo1->toPlainText() == text);
}

TEST(MemoArrival, SigtermEndsTheProgramWhileALongRunArrives) {
    QApplication::setQuitOnLastWindowClosed(false);
    FormFixture fixture;
    TForm1 &form = fixture.form();
    form.CheckBox1->SetChecked(true);
    form.CheckBox2->SetChecked(true);
    form.show();
    InstallSessionEndHandlers(form);
    ON_CALL(*fixture.fake(), Speak(_, _)).WillByDefault(Invoke([](const QString &, int) {
        ::kill(::getpid(), SIGTERM);
        return 1;
    }));
    QTimer::singleShot(0, [] { QGuiApplication::clipboard()->setText(run(OneMegabyte)); });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, [] { QCoreApplication::exit(-1); });
    deadline.start(20000);
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_TRUE(QFile::exists(fixture.settingsPath())) << "the settings were saved";
}

// --- a long text goes into the box in slices

// Counts the turns of the event loop until the box holds the whole text.
int turnsUntilPlaced(TMemo &memo) {
    int turns = 0;
    QTimer counter;
    QObject::connect(&counter, &QTimer::timeout, [&] { ++turns; });
    counter.start(0);
    EXPECT_TRUE(WaitUntil([&] { return !memo.isPlacing(); }));
    return turns;
}

// From the moment it is given, the box gives the whole text back as the very string it was given
// (what Speak hands the engine), while the document fills between turns of the event loop; once
// it is all there the caret is after it.
TEST_P(MemoShapeTest, ALongTextIsWholeAtOnceAndPlacedBetweenTurns) {
    const QString text = GetParam().make(4 * OneMegabyte);
    QWidget window;
    TMemo memo(&window);
    memo.insertPlainText(text);
    ASSERT_TRUE(memo.isPlacing());
    EXPECT_EQ(memo.toPlainText().constData(), text.constData()) << "shared, not copied";
    EXPECT_LT(memo.document()->characterCount(), text.size());
    EXPECT_GT(turnsUntilPlaced(memo), 2);
    EXPECT_EQ(memo.document()->characterCount() - 1, text.size());
    int start = 0, end = 0;
    memo.GetSel(start, end);
    EXPECT_EQ(start, text.size());
    EXPECT_EQ(end, text.size());
    EXPECT_TRUE(memo.toPlainText() == text);
    memo.SetSel(0, 0);
    memo.insertPlainText(QStringLiteral("edited "));
    EXPECT_TRUE(memo.toPlainText() == QStringLiteral("edited ") + text)
        << "the document's own text";
    memo.undo();
    EXPECT_TRUE(memo.toPlainText() == text) << "edits after the placing can be undone";
}

struct DuringPlacing {
    const char *name;
    void (*act)(TMemo &memo, qsizetype size);
    QString (*expected)(const QString &text);
};

// What needs the whole text places the rest first; a highlight in what is placed waits for
// nothing. Line breaks of every kind count one, as the engine counts them.
TEST(MemoPlacing, WhatNeedsTheWholeTextPlacesTheRestFirst) {
    const QString text =
        repeated(QStringLiteral("one line,\r\nanother\rand a third\n"), OneMegabyte);
    const QString plain =
        QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    const std::vector<DuringPlacing> cases = {
        {"a key typed at the start",
         [](TMemo &memo, qsizetype) {
             memo.SetSel(0, 0);
             QTest::keyClick(&memo, Qt::Key_Z);
         },
         [](const QString &p) { return QStringLiteral("z") + p; }},
        {"a highlight near the end",
         [](TMemo &memo, qsizetype size) { memo.SetSel(size - 11, size - 6); },
         [](const QString &p) { return p; }},
        {"select all and delete",
         [](TMemo &memo, qsizetype) {
             memo.selectAll();
             QTest::keyClick(&memo, Qt::Key_Delete);
         },
         [](const QString &) { return QString(); }},
    };
    for (const DuringPlacing &c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        TMemo memo(&window);
        window.show();
        memo.setFocus();
        memo.insertPlainText(text);
        ASSERT_TRUE(memo.isPlacing());
        EXPECT_TRUE(memo.toPlainText() == plain);
        c.act(memo, plain.size());
        EXPECT_FALSE(memo.isPlacing());
        EXPECT_TRUE(memo.toPlainText() == c.expected(plain));
    }
    // The highlight lands on the characters the engine was given.
    QWidget window;
    TMemo memo(&window);
    memo.insertPlainText(text);
    memo.SetSel(plain.size() - 11, plain.size() - 6);
    EXPECT_EQ(selected(&memo), plain.mid(plain.size() - 11, 5));
    memo.SetSel(12, 19);
    EXPECT_EQ(selected(&memo), plain.mid(12, 7));
}

// A new text, or an emptied box, ends the placing of the one before; the memory a long text
// held goes back to the system once it is let go.
TEST(MemoPlacing, ANewTextReplacesOneStillBeingPlaced) {
    QWidget window;
    TMemo memo(&window);
    memo.insertPlainText(paragraph(4 * OneMegabyte));
    ASSERT_TRUE(memo.isPlacing());
    const int returns = FreedMemoryReturns();
    memo.clear();
    EXPECT_FALSE(memo.isPlacing());
    memo.insertPlainText(QStringLiteral("short"));
    EXPECT_EQ(memo.toPlainText(), QStringLiteral("short"));
    EXPECT_EQ(memo.document()->characterCount(), 6);
    EXPECT_TRUE(WaitUntil([&] { return FreedMemoryReturns() > returns; }));
    EXPECT_EQ(memo.toPlainText(), QStringLiteral("short"));
}

// --- the highlight on a long paragraph

TEST(MemoHighlight, AWordNearTheEndOfALongParagraphIsSelectedAndShown) {
    FormFixture fixture;
    TForm1 &form = fixture.form();
    TMemo *memo = form.Memo1;
    form.CheckBox3->SetChecked(true);
    form.EnterReadingLayout();
    form.show();
    const QString text = paragraph(OneMegabyte) + QStringLiteral("the very last words");
    memo->setPlainText(text);
    memo->viewport()->grab();
    ASSERT_FALSE(form.isActiveWindow());

    for (const QString &word : {QStringLiteral("very"), QStringLiteral("words")}) {
        const int at = int(text.lastIndexOf(word));
        form.SpVoice1Word(form.SpVoice1, 1, QVariant(), at, int(word.size()));
        EXPECT_EQ(selected(memo), word);
        EXPECT_TRUE(memo->viewport()->rect().contains(memo->cursorRect()));
        EXPECT_GT(pixelsOf(memo->viewport(),
                           memo->palette().color(QPalette::Active, QPalette::Highlight)),
                  20)
            << "drawn in the active colours while the window is inactive";
    }
    // A word in the middle, then back near the end: each step lays out what it shows.
    form.SpVoice1Word(form.SpVoice1, 1, QVariant(), int(text.size() / 2), 5);
    memo->viewport()->grab();
    form.SpVoice1Word(form.SpVoice1, 1, QVariant(), int(text.lastIndexOf(u"last")), 4);
    memo->viewport()->grab();
    EXPECT_EQ(selected(memo), QStringLiteral("last"));
    EXPECT_LT(memo->textLayout().laidOutCharacters(), AFewScreens);
}

// --- wrapping and pieces

// The widest line shown, and how many lines are shown, at the box's width now.
std::pair<qreal, int> shownLines(TMemo *memo) {
    memo->viewport()->grab();
    MemoLayout &layout = memo->textLayout();
    qreal widest = 0;
    int count = 0;
    for (int piece = 0; piece < layout.pieceCount() && layout.isLaidOut(piece); ++piece) {
        const QTextLayout *pieceLayout = layout.layoutOf(piece);
        for (int i = 0; i < pieceLayout->lineCount(); ++i, ++count)
            widest = std::max(widest, pieceLayout->lineAt(i).naturalTextWidth());
    }
    return {widest, count};
}

TEST_F(MemoTest, LinesWrapAtTheBoxWidthForEveryShape) {
    for (const Shape &shape : Shapes) {
        SCOPED_TRACE(shape.name);
        memo->resize(320, 240);
        show(shape.make(20'000));
        const auto [widest, count] = shownLines(memo);
        EXPECT_LE(widest, memo->viewport()->width() - 8 + 0.5);
        EXPECT_GT(widest, (memo->viewport()->width() - 8) * 0.7) << "lines fill the width";
        EXPECT_GT(count, 5);
        EXPECT_FALSE(memo->horizontalScrollBar()->isVisible());

        memo->resize(160, 240); // as when the window changes its layout
        EXPECT_LE(shownLines(memo).first, memo->viewport()->width() - 8 + 0.5);
    }
}

TEST_F(MemoTest, LinesFollowEachOtherEvenlyAcrossPieces) {
    const QString line = QStringLiteral("A short line.\n");
    show(repeated(line, 20'000));
    const qreal first = layout.caretRect(0).y();
    const qreal spacing = layout.caretRect(int(line.size())).y() - first;
    ASSERT_GT(spacing, 0);
    for (int i = 0; i < 600; ++i)
        ASSERT_NEAR(layout.caretRect(int(line.size()) * i).y(), first + spacing * i, 1.0)
            << "line " << i;
    // Up and Down go line by line over the pieces' seams.
    memo->SetSel(int(line.size()) * 130, int(line.size()) * 130);
    for (int i = 0; i < 40; ++i)
        QTest::keyClick(memo, Qt::Key_Down);
    EXPECT_EQ(memo->textCursor().position(), int(line.size()) * 170);
    for (int i = 0; i < 40; ++i)
        QTest::keyClick(memo, Qt::Key_Up);
    EXPECT_EQ(memo->textCursor().position(), int(line.size()) * 130);
}

TEST_F(MemoTest, AnotherFontLaysTheTextOutAgain) {
    show(paragraph(20'000));
    const int before = memo->cursorRect().height();
    QFont font = memo->font();
    font.setPixelSize(40);
    memo->setFont(font);
    memo->viewport()->grab();
    EXPECT_GT(memo->cursorRect().height(), before + 15);
    EXPECT_GT(layout.pieceHeight(0), 40 * 10);
}

TEST_F(MemoTest, PiecesStartBetweenGraphemesAndAfterBlanksWhereThereAreAny) {
    const QString emoji = repeated(QString::fromUtf8("😀e\u0301"), 30'000);
    const QString text = emoji + paragraph(30'000);
    show(text);
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    for (int piece = 0; piece < layout.pieceCount(); ++piece) {
        const int start = layout.pieceStart(piece);
        graphemes.setPosition(start);
        EXPECT_TRUE(graphemes.isAtBoundary()) << "piece " << piece << " at " << start;
        if (start > emoji.size()) {
            EXPECT_EQ(text[start - 1], u' ') << "piece " << piece << " at " << start;
        }
    }
    EXPECT_TRUE(memo->toPlainText() == text);
}

TEST_F(MemoTest, ACaretPlacedByTheMouseLandsWhereItIsDrawn) {
    const QString text = paragraph(10'000) + run(10'000) + u'\n' + lines(3'000);
    show(text);
    for (int position = 0; position < text.size(); position += 97) {
        memo->SetSel(position, position);
        memo->ScrollCaret();
        memo->viewport()->grab();
        const QRect caret = memo->cursorRect();
        QTest::mouseClick(memo->viewport(), Qt::LeftButton, {}, caret.center());
        int start = 0;
        int end = 0;
        memo->GetSel(start, end);
        const bool wrappedLineEnd = text[position - 1 < 0 ? 0 : position - 1] == u' ';
        if (!wrappedLineEnd) {
            EXPECT_EQ(start, position);
        }
    }
}

// --- editing

TEST_F(MemoTest, AClickPastTheEndOfALineStaysOnThatLine) {
    show(paragraph(20'000));
    const int nextPiece = layout.pieceStart(1); // the line before it ends early
    ASSERT_GT(nextPiece, 0);
    memo->SetSel(nextPiece - 1, nextPiece - 1);
    memo->ScrollCaret();
    memo->viewport()->grab();
    const QPoint pastTheEnd(memo->viewport()->width() - 3, memo->cursorRect().center().y());
    QTest::mouseClick(memo->viewport(), Qt::LeftButton, {}, pastTheEnd);
    EXPECT_EQ(memo->textCursor().position(), nextPiece - 1);
    QTest::keyClick(memo, Qt::Key_End);
    EXPECT_EQ(memo->textCursor().position(), nextPiece - 1);
    QTest::keyClick(memo, Qt::Key_Down);
    EXPECT_GT(memo->textCursor().position(), nextPiece);
}

TEST_F(MemoTest, EditingKeysWorkAsInAnyTextBox) {
    show(QStringLiteral("one two"));
    QTest::keyClick(memo, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(memo, QStringLiteral(" three"));
    EXPECT_EQ(memo->toPlainText(), QStringLiteral("one two three"));
    for (int i = 0; i < 6; ++i)
        QTest::keyClick(memo, Qt::Key_Backspace);
    EXPECT_EQ(memo->toPlainText(), QStringLiteral("one two"));
    QTest::keyClick(memo, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(memo, Qt::Key_Delete);
    EXPECT_EQ(memo->toPlainText(), QStringLiteral("ne two"));
    QTest::keyClick(memo, Qt::Key_Right);
    QTest::keyClick(memo, Qt::Key_Right);
    QTest::keyClick(memo, Qt::Key_Return);
    EXPECT_EQ(memo->toPlainText(), QStringLiteral("ne\n two"));
    QTest::keyClick(memo, Qt::Key_Up);
    EXPECT_EQ(memo->textCursor().position(), 0) << "up to where the caret was above";
    QTest::keyClick(memo, Qt::Key_Down);
    EXPECT_EQ(memo->textCursor().position(), 3);

    // A character outside the BMP is one step and one Backspace.
    QTest::keyClick(memo, Qt::Key_End);
    QKeyEvent emoji(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString::fromUtf8("😀"));
    QApplication::sendEvent(memo, &emoji);
    EXPECT_EQ(memo->toPlainText(), QString::fromUtf8("ne\n two😀"));
    QTest::keyClick(memo, Qt::Key_Left);
    EXPECT_EQ(memo->textCursor().position(), 7);
    QTest::keyClick(memo, Qt::Key_Right);
    QTest::keyClick(memo, Qt::Key_Backspace);
    EXPECT_EQ(memo->toPlainText(), QStringLiteral("ne\n two"));

    // Selecting with Shift, then copying and cutting inside the box.
    QTest::keyClick(memo, Qt::Key_Home, Qt::ControlModifier);
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(memo, Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(selected(memo), QStringLiteral("ne\n"));
    QTest::keyClick(memo, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("ne\n"));
    QTest::keyClick(memo, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(memo->toPlainText(), QStringLiteral(" two"));
    QTest::keyClick(memo, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(memo->toPlainText(), QStringLiteral("ne\n two"));
    QTest::keyClick(memo, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(memo->toPlainText(), QStringLiteral(" two"));
    QTest::keyClick(memo, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(memo, QStringLiteral("new"));
    EXPECT_EQ(memo->toPlainText(), QStringLiteral("new"));
}

TEST_F(MemoTest, TabMovesTheFocusOnAndLeavesTheTextAlone) {
    auto *next = new QWidget(&window);
    next->setFocusPolicy(Qt::StrongFocus);
    next->show();
    QWidget::setTabOrder(memo, next);
    show(QStringLiteral("text"));
    memo->setFocus();
    ASSERT_EQ(window.focusWidget(), memo);
    QTest::keyClick(memo, Qt::Key_Tab);
    EXPECT_EQ(window.focusWidget(), next);
    EXPECT_EQ(memo->toPlainText(), QStringLiteral("text"));
}

TEST_F(MemoTest, MouseDragSelectsAndDoubleClickSelectsAWord) {
    show(QStringLiteral("hello wonderful world"));
    const QRect first = (memo->SetSel(0, 0), memo->cursorRect());
    const QRect sixth = (memo->SetSel(6, 6), memo->cursorRect());
    QTest::mousePress(memo->viewport(), Qt::LeftButton, {}, first.center());
    QMouseEvent move(QEvent::MouseMove, QPointF(sixth.center()),
                     memo->viewport()->mapToGlobal(QPointF(sixth.center())), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(memo->viewport(), &move);
    QTest::mouseRelease(memo->viewport(), Qt::LeftButton, {}, sixth.center());
    EXPECT_EQ(selected(memo), QStringLiteral("hello "));

    const QRect inside = (memo->SetSel(9, 9), memo->cursorRect());
    QTest::mouseDClick(memo->viewport(), Qt::LeftButton, {}, inside.center());
    EXPECT_EQ(selected(memo), QStringLiteral("wonderful"));
}

// However the text came to be, it is cut into the same pieces, of the same heights, as its
// document laid out afresh.
struct Change {
    const char *name;
    void (*make)(TMemo &memo, const QString &text); // from the text shown
};
const Change Changes[] = {
    {"PlacedInSlices",
     [](TMemo &memo, const QString &text) {
         memo.clear();
         memo.insertPlainText(text);
         while (memo.isPlacing()) {
             memo.viewport()->grab();
             QCoreApplication::processEvents();
         }
     }},
    {"TypedInTheMiddle",
     [](TMemo &memo, const QString &text) {
         memo.SetSel(text.size() / 2, text.size() / 2);
         memo.insertPlainText(QStringLiteral("typed here ").repeated(30));
     }},
    {"RemovedInTheMiddle",
     [](TMemo &memo, const QString &text) {
         memo.SetSel(text.size() / 3, text.size() / 3 + 5000);
         QTest::keyClick(&memo, Qt::Key_Delete);
     }},
    {"LinesPastedNearTheEnd",
     [](TMemo &memo, const QString &text) {
         memo.SetSel(text.size() - 700, text.size() - 700);
         memo.insertPlainText(QStringLiteral("one\ntwo\n\nthree "));
     }},
};

class MemoChangeTest : public ::testing::TestWithParam<Change> {};

TEST_P(MemoChangeTest, ThePiecesAreThoseOfTheDocumentLaidOutAfresh) {
    for (const Shape &shape : Shapes) {
        SCOPED_TRACE(shape.name);
        const QString text = shape.make(100'000);
        QWidget window;
        window.resize(320, 240);
        TMemo changed(&window);
        changed.setGeometry(0, 0, 320, 240);
        window.show();
        changed.setPlainText(text);
        changed.SetSel(0, 0);
        // Every piece laid out before the change, so that a height kept wrongly shows.
        for (int piece = 0; piece < changed.textLayout().pieceCount(); ++piece)
            changed.textLayout().pieceStart(piece);
        GetParam().make(changed, text);
        changed.viewport()->grab();

        // The same document laid out afresh.
        MemoLayout &a = changed.textLayout();
        MemoLayout b(changed.document());
        b.setFont(a.font());
        b.setWidth(a.width());
        ASSERT_EQ(a.pieceCount(), b.pieceCount());
        // The heights the change left as laid out, before anything is laid out again.
        std::vector<std::pair<int, int>> kept;
        for (int piece = 0; piece < a.pieceCount(); ++piece)
            if (a.isLaidOut(piece))
                kept.emplace_back(piece, a.pieceHeight(piece));
        EXPECT_FALSE(kept.empty());
        for (int piece = 0; piece < a.pieceCount(); ++piece) {
            ASSERT_EQ(a.pieceStart(piece), b.pieceStart(piece)) << piece;
            ASSERT_EQ(a.pieceLength(piece), b.pieceLength(piece)) << piece;
        }
        for (const auto &[piece, height] : kept)
            ASSERT_EQ(height, b.pieceHeight(piece)) << piece;
        EXPECT_EQ(a.height(), b.height());
    }
}

INSTANTIATE_TEST_SUITE_P(Changes, MemoChangeTest, ::testing::ValuesIn(Changes),
                         [](const auto &info) { return std::string(info.param.name); });

// Text placed below what the screen shows does not draw the screen again; the scroll bar ends at
// the whole text's height.
TEST_F(MemoTest, PlacingTextBelowTheScreenLeavesTheScreenAlone) {
    show(QStringLiteral("short"));
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject *, QEvent *event) override {
            paints += event->type() == QEvent::Paint;
            return false;
        }
    } counter;
    memo->viewport()->installEventFilter(&counter);
    const QString text = paragraph(4 * OneMegabyte);
    memo->setPlainText(text);
    int turns = 0;
    while (memo->isPlacing()) {
        QCoreApplication::processEvents();
        ++turns;
    }
    QCoreApplication::processEvents();
    EXPECT_GT(turns, 10);
    EXPECT_LE(counter.paints, 3) << "in " << turns << " turns";
    QScrollBar *bar = memo->verticalScrollBar();
    bar->setValue(bar->maximum());
    memo->viewport()->grab();
    memo->SetSel(text.size(), text.size());
    EXPECT_TRUE(memo->viewport()->rect().contains(memo->cursorRect())) << "scrolled to the end";
}

TEST_F(MemoTest, EditingInsideALongParagraphShowsTheEditAndKeepsTheRest) {
    const QString text = paragraph(OneMegabyte);
    show(text);
    const int at = int(text.size()) - 3000;
    memo->SetSel(at, at);
    memo->ScrollCaret();
    QTest::keyClicks(memo, QStringLiteral("NEW "));
    memo->viewport()->grab();
    EXPECT_TRUE(memo->toPlainText() == text.left(at) + QStringLiteral("NEW ") + text.mid(at));
    EXPECT_TRUE(memo->viewport()->rect().contains(memo->cursorRect()));
    EXPECT_LT(layout.laidOutCharacters(), AFewScreens);
}

} // namespace
