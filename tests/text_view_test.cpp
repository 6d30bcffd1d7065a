// The text view: its start-up state, the rules between the display options, the highlight of
// the spoken word or sentence, and the font and background dialogs.
#include "app/form1.h"
#include "platform/dialogs.h"
#include "platform/exception.h"
#include "speech/engine/in_process_engine.h"
#include "speech/engine/null_audio_output.h"
#include "tests/support/form_fixture.h"
#include "tests/support/test_support.h"

#include <QColorDialog>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QProcess>
#include <QScrollBar>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <vector>

using ::testing::_;

namespace {

// A text with a line break, accented letters and a character outside the BMP.
const QString SampleText = QString::fromUtf8("Grüße aus Köln.\nDas Café 😀 ist offen. Très bien!");

void word(TForm1 &form, int position, int length) {
    form.SpVoice1Word(form.SpVoice1, 1, QVariant(), position, length);
}

QString selected(TMemo *memo) {
    // selectedText() gives U+2029 for a line break; compare against the plain text instead.
    const QTextCursor c = memo->textCursor();
    return memo->toPlainText().mid(c.selectionStart(), c.selectionEnd() - c.selectionStart());
}

// Runs action on the modal dialog as soon as one is open.
void whenModal(std::function<void(QWidget *)> action) {
    auto *timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, action] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            timer->stop();
            timer->deleteLater();
            action(modal);
        }
    });
    timer->start();
}

class TextViewTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(ErrorRecorder::take(), QStringList()); }
    FormFixture fixture;
    TForm1 &form = fixture.form();
    TMemo *memo = form.Memo1;
};

// --- the text box and start-up

TEST_F(TextViewTest, TextBoxIsAnEditableWrappingBoxWithItsOwnColours) {
    EXPECT_FALSE(memo->isReadOnly());
    EXPECT_EQ(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(memo->maximumBlockCount(), 0);
    EXPECT_TRUE(memo->isEnabled());

    memo->SetFontColor(0x0000FF);
    memo->SetColor(0x00FFFF);
    EXPECT_EQ(memo->FontColor(), 0x0000FF);
    EXPECT_EQ(memo->Color(), 0x00FFFF);
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        EXPECT_EQ(memo->palette().color(group, QPalette::Text), QColor(255, 0, 0));
        EXPECT_EQ(memo->palette().color(group, QPalette::Base), QColor(255, 255, 0));
    }
}

TEST(TextViewStartup, InitialColoursAreBlueOnTheWindowColour) {
    FormFixture fixture(nullptr, false);
    TMemo *memo = fixture.form().Memo1;
    EXPECT_EQ(memo->FontColor(), clBlue);
    EXPECT_EQ(memo->Color(), clWindow);
    EXPECT_EQ(memo->palette().color(QPalette::Base), QApplication::palette().color(QPalette::Base));
    EXPECT_EQ(memo->palette().color(QPalette::Text), QColor(0, 0, 255));
}

TEST(TextViewStartup, FormCreateEmptiesTheTextBox) {
    FormFixture fixture(nullptr, false);
    fixture.form().Memo1->setPlainText(QStringLiteral("pasted while joining the chain"));
    fixture.create();
    EXPECT_TRUE(fixture.form().Memo1->toPlainText().isEmpty());
}

struct StartupRow {
    bool showtext, highlight, sentence;
    bool checked2, checked3, enabled3, checked4, enabled4;
};

// The boxes as the form makes them, through the start-up enabling step, then set in the order
// the settings are loaded.
TEST(TextViewStartup, StoredOptionsGiveTheStartupTable) {
    const StartupRow rows[] = {
        {true, true, false, true, true, true, false, true},
        {true, false, false, true, false, true, false, true},
        {true, true, true, true, false, true, true, true},
        {true, false, true, true, false, true, true, true},
        {false, true, false, false, true, false, false, true},
        {false, false, false, false, false, false, false, true},
        {false, true, true, false, false, false, true, true},
        {false, false, true, false, false, false, true, true},
    };
    for (const StartupRow &row : rows) {
        SCOPED_TRACE(testing::Message() << "Showtext " << row.showtext << " Highlight "
                                        << row.highlight << " Sentence " << row.sentence);
        FormFixture fixture(nullptr, false);
        TForm1 &form = fixture.form();
        form.EmptyMemoAtStartup();
        form.EnableHighlightAtStartup();
        form.CheckBox1->SetChecked(false);
        form.CheckBox2->SetChecked(row.showtext);
        form.CheckBox3->SetChecked(row.highlight);
        form.CheckBox4->SetChecked(row.sentence);
        EXPECT_EQ(form.CheckBox2->isChecked(), row.checked2);
        EXPECT_EQ(form.CheckBox3->isChecked(), row.checked3);
        EXPECT_EQ(form.CheckBox3->isEnabled(), row.enabled3);
        EXPECT_EQ(form.CheckBox4->isChecked(), row.checked4);
        EXPECT_EQ(form.CheckBox4->isEnabled(), row.enabled4);
        EXPECT_TRUE(form.CheckBox2->isEnabled());
    }
    EXPECT_EQ(ErrorRecorder::take(), QStringList());
}

TEST(TextViewStartup, EnablingStepLooksOnlyAtCheckBox2AndLeavesCheckBox4) {
    FormFixture fixture(nullptr, false);
    TForm1 &form = fixture.form();
    form.CheckBox4->setEnabled(false);
    form.EnableHighlightAtStartup();
    EXPECT_FALSE(form.CheckBox3->isEnabled());
    EXPECT_FALSE(form.CheckBox4->isEnabled());

    form.CheckBox2->setChecked(true); // the form resource's state, without running the handler
    form.CheckBox4->setEnabled(true);
    form.CheckBox3->setEnabled(false);
    form.EnableHighlightAtStartup();
    EXPECT_TRUE(form.CheckBox3->isEnabled());
}

// --- the rules between the boxes

TEST_F(TextViewTest, ShowTextEnablesBothHighlightBoxesAndKeepsTheirStates) {
    form.CheckBox2->SetChecked(false);
    form.CheckBox3->SetChecked(true);
    form.EnableHighlightAtStartup();
    ASSERT_FALSE(form.CheckBox3->isEnabled());

    form.CheckBox2->SetChecked(true);
    EXPECT_TRUE(form.CheckBox3->isEnabled());
    EXPECT_TRUE(form.CheckBox4->isEnabled());
    EXPECT_TRUE(form.CheckBox3->isChecked());

    form.CheckBox2->SetChecked(false);
    EXPECT_FALSE(form.CheckBox3->isEnabled());
    EXPECT_FALSE(form.CheckBox4->isEnabled());
    EXPECT_TRUE(form.CheckBox3->isChecked());
    EXPECT_FALSE(form.CheckBox4->isChecked());
}

TEST_F(TextViewTest, UserClicksOnTheBoxesRunTheRules) {
    form.OpenOptionsPanel();
    form.show();
    form.CheckBox2->SetChecked(false);
    form.CheckBox3->SetChecked(false);
    form.CheckBox4->SetChecked(false);

    QTest::mouseClick(form.CheckBox2, Qt::LeftButton, {}, QPoint(5, form.CheckBox2->height() / 2));
    ASSERT_TRUE(form.CheckBox2->isChecked());
    EXPECT_TRUE(form.CheckBox3->isEnabled());
    EXPECT_TRUE(form.CheckBox4->isEnabled());

    QTest::mouseClick(form.CheckBox3, Qt::LeftButton, {}, QPoint(5, form.CheckBox3->height() / 2));
    QTest::mouseClick(form.CheckBox4, Qt::LeftButton, {}, QPoint(5, form.CheckBox4->height() / 2));
    EXPECT_TRUE(form.CheckBox4->isChecked());
    EXPECT_FALSE(form.CheckBox3->isChecked());
}

struct ExclusionCase {
    const char *name;
    bool before3, before4;
    int box; // 3 or 4
    bool set;
    bool after3, after4;
};

TEST_F(TextViewTest, HighlightBoxesExcludeEachOther) {
    const ExclusionCase cases[] = {
        {"checking 3 unchecks 4", false, true, 3, true, true, false},
        {"checking 4 unchecks 3", true, false, 4, true, false, true},
        {"unchecking 3 leaves 4", true, false, 3, false, false, false},
        {"unchecking 4 leaves 3", false, true, 4, false, false, false},
        {"checking 3 with 4 off", false, false, 3, true, true, false},
        {"checking 4 with 3 off", false, false, 4, true, false, true},
    };
    for (const ExclusionCase &c : cases) {
        SCOPED_TRACE(c.name);
        form.CheckBox3->SetChecked(c.before3);
        form.CheckBox4->SetChecked(c.before4);
        ASSERT_EQ(form.CheckBox3->isChecked(), c.before3);
        ASSERT_EQ(form.CheckBox4->isChecked(), c.before4);
        (c.box == 3 ? form.CheckBox3 : form.CheckBox4)->SetChecked(c.set);
        EXPECT_EQ(form.CheckBox3->isChecked(), c.after3);
        EXPECT_EQ(form.CheckBox4->isChecked(), c.after4);
    }
}

// --- the highlight

class HighlightTest : public TextViewTest {
protected:
    void SetUp() override {
        memo->setPlainText(SampleText);
        form.CheckBox3->SetChecked(true);
    }
    // Delivers an event the way the engine does, through the window's engine connection.
    void engineWord(int position, int length) {
        fixture.fake()->sink()->Word(1, QVariant(), position, length);
    }
    void engineSentence(int position, int length) {
        fixture.fake()->sink()->Sentence(1, QVariant(), position, length);
    }
};

TEST_F(HighlightTest, EachWordEventSelectsExactlyTheSpokenWord) {
    ASSERT_NE(fixture.fake()->sink(), nullptr);
    const QString words[] = {QStringLiteral("Grüße"), QStringLiteral("Köln"),
                             QStringLiteral("Das"),   QStringLiteral("Café"),
                             QString::fromUtf8("😀"),  QStringLiteral("offen"),
                             QStringLiteral("Très"),  QStringLiteral("bien")};
    for (const QString &w : words) {
        SCOPED_TRACE(w.toStdString());
        const int at = SampleText.indexOf(w);
        engineWord(at, int(w.size()));
        EXPECT_EQ(selected(memo), w);
        EXPECT_EQ(memo->textCursor().position(), at + w.size()); // the caret at the end
        EXPECT_EQ(form.focusWidget(), memo);
    }
}

TEST_F(HighlightTest, SentenceEventsSelectWholeSentencesOnlyForCheckBox4) {
    const QString first = QStringLiteral("Grüße aus Köln.");
    const QString second = QString::fromUtf8("Das Café 😀 ist offen.");
    engineSentence(0, int(first.size()));
    EXPECT_FALSE(memo->textCursor().hasSelection()) << "CheckBox4 is unchecked";

    form.CheckBox4->SetChecked(true);
    engineSentence(0, int(first.size()));
    EXPECT_EQ(selected(memo), first);
    engineSentence(int(SampleText.indexOf(second)), int(second.size()));
    EXPECT_EQ(selected(memo), second);

    engineWord(0, 5);
    EXPECT_EQ(selected(memo), second) << "CheckBox3 is unchecked now";
}

TEST_F(HighlightTest, CheckedButDisabledBoxStillHighlights) {
    form.CheckBox2->SetChecked(true);
    form.CheckBox2->SetChecked(false);
    ASSERT_FALSE(form.CheckBox3->isEnabled());
    word(form, 0, 5);
    EXPECT_EQ(selected(memo), QStringLiteral("Grüße"));
    EXPECT_EQ(form.focusWidget(), memo);
}

TEST_F(HighlightTest, UncheckedBoxLeavesSelectionAndFocusAlone) {
    form.CheckBox3->SetChecked(false);
    form.CheckBox1->setFocus();
    QTextCursor cursor = memo->textCursor();
    cursor.setPosition(3);
    memo->setTextCursor(cursor);
    word(form, 0, 5);
    EXPECT_EQ(memo->textCursor().position(), 3);
    EXPECT_FALSE(memo->textCursor().hasSelection());
    EXPECT_NE(form.focusWidget(), memo);
}

// What happens to the box after the Speak command handed its text to the engine, and whether
// the stream's words and sentences still light up.
struct BoxChange {
    const char *name;
    std::function<void(TMemo *)> change;
    bool highlights;
};

TEST_F(HighlightTest, OnlyTheTextStillInTheBoxIsHighlighted) {
    int streams = 0;
    ON_CALL(*fixture.fake(), Speak(_, _)).WillByDefault([&](const QString &, int) {
        return ++streams;
    });
    const std::vector<BoxChange> cases = {
        {"unchanged", [](TMemo *) {}, true},
        {"another text copied",
         [](TMemo *m) { m->setPlainText(QStringLiteral("Ein ganz anderer, längerer Text.")); },
         false},
        {"the same text copied again",
         [](TMemo *m) {
             m->clear();
             m->setPlainText(SampleText);
         },
         true},
        {"emptied", [](TMemo *m) { m->clear(); }, false},
        {"edited",
         [](TMemo *m) {
             m->SetSel(0, 0);
             m->insertPlainText(QStringLiteral("Oh! "));
         },
         false},
    };
    for (const BoxChange &c : cases) {
        SCOPED_TRACE(c.name);
        memo->setPlainText(SampleText);
        form.SpeedButton1Click(form.SpeedButton1);
        const int stream = streams;
        c.change(memo);
        const QString shown = memo->toPlainText();
        for (const bool sentence : {false, true}) {
            form.CheckBox4->SetChecked(sentence);
            form.CheckBox3->SetChecked(!sentence);
            memo->SetSel(1, 1);
            const auto selection = [&] {
                int start = 0, end = 0;
                memo->GetSel(start, end);
                return std::make_pair(start, end);
            };
            const auto before = selection();
            if (sentence)
                fixture.fake()->sink()->Sentence(stream, QVariant(), 6, 3);
            else
                fixture.fake()->sink()->Word(stream, QVariant(), 6, 3);
            EXPECT_EQ(selection(), c.highlights ? std::make_pair(6, 9) : before)
                << (sentence ? "sentence" : "word");
        }
        EXPECT_EQ(memo->toPlainText(), shown) << "the box keeps what it shows";
        fixture.fake()->sink()->EndStream(stream, QVariant());
    }

    // The next text spoken is highlighted again, and the earlier one, ended, no longer in the way.
    form.CheckBox3->SetChecked(true);
    memo->setPlainText(QStringLiteral("Zweiter Text."));
    form.SpeedButton1Click(form.SpeedButton1);
    fixture.fake()->sink()->Word(streams, QVariant(), 8, 4);
    EXPECT_EQ(selected(memo), QStringLiteral("Text"));
}

struct SpanCase {
    const char *name;
    int position, length;
    int start, end, caret; // -1: the text's length
};

TEST_F(HighlightTest, PositionsOutsideTheTextAreClampedToIt) {
    const int n = int(memo->toPlainText().size());
    auto resolve = [n](int v) { return v < 0 ? n : v; };
    const SpanCase cases[] = {
        {"position 0", 0, 5, 0, 5, 5},
        {"negative position", -7, 3, 0, 3, 3},
        {"position past the end", n + 100, 5, -1, -1, -1},
        {"length past the end", 10, 1000, 10, -1, -1},
        {"length overflowing int", 10, INT_MAX, 10, -1, -1},
        {"both at the largest int", INT_MAX, INT_MAX, -1, -1, -1},
        {"both at the smallest int", INT_MIN, INT_MIN, 0, 0, 0},
        {"negative length selects backwards", 10, -4, 6, 10, 6},
        {"empty span", 4, 0, 4, 4, 4},
    };
    for (const SpanCase &c : cases) {
        SCOPED_TRACE(c.name);
        word(form, c.position, c.length);
        const QTextCursor cursor = memo->textCursor();
        EXPECT_EQ(cursor.selectionStart(), resolve(c.start));
        EXPECT_EQ(cursor.selectionEnd(), resolve(c.end));
        EXPECT_EQ(cursor.position(), resolve(c.caret));
    }
    memo->clear();
    word(form, 3, 4);
    EXPECT_EQ(memo->textCursor().position(), 0);
}

TEST_F(HighlightTest, HalfACharacterOutsideTheBmpDoesNotBreakTheBox) {
    const int emoji = int(SampleText.indexOf(QString::fromUtf8("😀")));
    word(form, emoji + 1, 3);
    word(form, emoji, 1);
    memo->viewport()->grab(); // paints the odd selection
    word(form, emoji, 2);
    EXPECT_EQ(selected(memo), QString::fromUtf8("😀"));
}

TEST_F(HighlightTest, TheBoxScrollsUntilTheEndOfTheSpanIsInView) {
    QString text;
    for (int i = 0; i < 400; ++i)
        text += QStringLiteral("Line %1 of a long text to read aloud.\n").arg(i);
    text += QStringLiteral("The last words.");
    memo->setPlainText(text);
    form.EnterReadingLayout();
    form.show();
    ASSERT_EQ(memo->verticalScrollBar()->value(), 0);

    word(form, int(text.indexOf(QStringLiteral("last"))), 4);
    EXPECT_GT(memo->verticalScrollBar()->value(), 0);
    EXPECT_TRUE(memo->viewport()->rect().contains(memo->cursorRect()));

    word(form, 0, 4);
    EXPECT_EQ(memo->verticalScrollBar()->value(), 0);
}

TEST_F(HighlightTest, HighlightStepsRunWhileAModalDialogIsOpen) {
    whenModal([this](QWidget *dialog) {
        engineWord(int(SampleText.indexOf(QStringLiteral("Köln"))), 4);
        EXPECT_EQ(QApplication::activeModalWidget(), dialog);
        static_cast<QDialog *>(dialog)->reject();
    });
    form.SpeedButton8Click(form.SpeedButton8);
    EXPECT_EQ(selected(memo), QStringLiteral("Köln"));
}

// --- how the selection is drawn

class SelectionDrawingTest : public HighlightTest {
protected:
    void SetUp() override {
        HighlightTest::SetUp();
        m_saved = QApplication::palette();
        QPalette palette = m_saved;
        palette.setColor(QPalette::Active, QPalette::Highlight, ActiveColour);
        palette.setColor(QPalette::Inactive, QPalette::Highlight, InactiveColour);
        QApplication::setPalette(palette);
        memo->setPlainText(QStringLiteral("one two three four"));
    }
    void TearDown() override {
        QApplication::setPalette(m_saved);
        HighlightTest::TearDown();
    }
    // How many pixels of the box show a colour.
    int pixelsOf(const QColor &colour) {
        const QImage image = memo->viewport()->grab().toImage();
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                count += QColor(image.pixel(x, y)).rgb() == colour.rgb();
        return count;
    }
    const QColor ActiveColour{200, 10, 10};
    const QColor InactiveColour{10, 200, 10};
    QPalette m_saved;
};

TEST_F(SelectionDrawingTest, SelectionShowsInActiveColoursWhileTheBoxIsTheFocusWidget) {
    form.EnterReadingLayout();
    ASSERT_FALSE(form.isActiveWindow());
    word(form, 4, 3);
    ASSERT_EQ(form.focusWidget(), memo);
    EXPECT_GT(pixelsOf(ActiveColour), 20);
    EXPECT_EQ(pixelsOf(InactiveColour), 0);
}

TEST_F(SelectionDrawingTest, SelectionIsHiddenWhileAnotherControlHasTheFocus) {
    form.EnterReadingLayout();
    word(form, 4, 3);
    ASSERT_TRUE(memo->textCursor().hasSelection());
    form.CheckBox1->setFocus();
    ASSERT_EQ(form.focusWidget(), form.CheckBox1);
    memo->viewport()->update();
    EXPECT_EQ(pixelsOf(ActiveColour), 0);
    EXPECT_EQ(pixelsOf(InactiveColour), 0);

    word(form, 8, 5); // the next step brings it back
    EXPECT_GT(pixelsOf(ActiveColour), 20);
}

// The window stays behind the program the user works in, and that program keeps the keys.
TEST_F(HighlightTest, HighlightNeverActivatesTheWindow) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") || QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "needs an X server";
    form.EnterReadingLayout();
    form.show();
    QWidget other;
    auto *edit = new QLineEdit(&other);
    other.setGeometry(600, 600, 200, 60);
    other.show();
    other.activateWindow();
    edit->setFocus();
    ASSERT_TRUE(WaitUntil([&] { return other.isActiveWindow(); }));

    for (const QString &w : {QStringLiteral("Grüße"), QStringLiteral("Köln")}) {
        word(form, int(SampleText.indexOf(w)), int(w.size()));
        EXPECT_EQ(selected(memo), w);
    }
    EXPECT_EQ(form.focusWidget(), memo);
    EXPECT_FALSE(form.isActiveWindow());

    // Keys typed now come from the X server to the window that has its input focus.
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("abc")});
    if (!xdotool.waitForFinished(10000) || xdotool.exitCode() != 0)
        GTEST_SKIP() << "xdotool could not type";
    EXPECT_TRUE(WaitUntil([&] { return edit->text() == QLatin1String("abc"); }));
    EXPECT_TRUE(other.isActiveWindow());
    EXPECT_FALSE(form.isActiveWindow());
    EXPECT_EQ(memo->toPlainText(), SampleText);
}

// --- the dialogs

TEST_F(TextViewTest, CancelInTheFontDialogChangesNothing) {
    const QFont font = memo->font();
    memo->SetFontColor(clBlue);
    whenModal([](QWidget *dialog) {
        ASSERT_NE(qobject_cast<QFontDialog *>(dialog), nullptr);
        // Choices the user then cancels.
        qobject_cast<QFontDialog *>(dialog)->setCurrentFont(
            QFont(QStringLiteral("DejaVu Serif"), 30));
        dialog->findChild<QComboBox *>(QStringLiteral("FontColorList"))->setCurrentIndex(9);
        static_cast<QDialog *>(dialog)->reject();
    });
    form.SpeedButton7Click(form.SpeedButton7);
    EXPECT_EQ(memo->font(), font);
    EXPECT_EQ(memo->FontColor(), clBlue);
}

TEST_F(TextViewTest, OkWithoutAChangeKeepsTheFontNameTheSystemSubstitutes) {
    QFont font = memo->font();
    font.setFamily(QStringLiteral("Arial"));
    font.setPointSize(14);
    memo->setFont(font);
    memo->SetFontColor(clWindowText);
    whenModal([](QWidget *dialog) { static_cast<QDialog *>(dialog)->accept(); });
    form.SpeedButton7Click(form.SpeedButton7);
    EXPECT_EQ(memo->font().family(), QStringLiteral("Arial"));
    EXPECT_EQ(memo->font().pointSize(), 14);
    EXPECT_EQ(memo->FontColor(), clWindowText);
}

TEST_F(TextViewTest, FontDialogPassesNameSizeAndColourButNoStyle) {
    const QStringList families = QFontDatabase::families();
    ASSERT_FALSE(families.isEmpty());
    const QString family = families.contains(QStringLiteral("DejaVu Serif"))
                               ? QStringLiteral("DejaVu Serif")
                               : families.last();
    whenModal([&](QWidget *dialog) {
        auto *fontDialog = qobject_cast<QFontDialog *>(dialog);
        ASSERT_NE(fontDialog, nullptr);
        QFont chosen(family, 20);
        chosen.setBold(true);
        chosen.setUnderline(true);
        fontDialog->setCurrentFont(chosen);
        auto *colours = dialog->findChild<QComboBox *>(QStringLiteral("FontColorList"));
        ASSERT_NE(colours, nullptr);
        colours->setCurrentIndex(colours->findData(0x0000FF)); // red
        fontDialog->accept();
    });
    form.SpeedButton7Click(form.SpeedButton7);
    EXPECT_EQ(memo->font().family(), family);
    EXPECT_EQ(memo->font().pointSize(), 20);
    EXPECT_FALSE(memo->font().bold());
    EXPECT_FALSE(memo->font().underline());
    EXPECT_EQ(memo->FontColor(), 0x0000FF);
    EXPECT_EQ(memo->palette().color(QPalette::Text), QColor(255, 0, 0));
    // The style stays in the dialog's own font, and the next use starts from the text box.
    EXPECT_TRUE(form.FontDialog1->Font.bold());
    EXPECT_TRUE(form.FontDialog1->Font.underline());
    EXPECT_EQ(form.FontDialog1->FontColor, 0x0000FF);
}

TEST_F(TextViewTest, FontDialogOpensWithTheTextBoxSizeInPoints) {
    QFont font = memo->font();
    font.setPixelSize(memo->logicalDpiY() / 6); // 12 points
    memo->setFont(font);
    int shownSize = 0;
    whenModal([&](QWidget *dialog) {
        shownSize = qobject_cast<QFontDialog *>(dialog)->currentFont().pointSize();
        static_cast<QDialog *>(dialog)->reject();
    });
    form.SpeedButton7Click(form.SpeedButton7);
    EXPECT_EQ(form.FontDialog1->Font.pointSize(), 12);
    EXPECT_EQ(shownSize, 12);
    EXPECT_EQ(memo->font(), font);
}

TEST_F(TextViewTest, CancelInTheColourDialogChangesNothing) {
    memo->SetColor(clWindow);
    whenModal([](QWidget *dialog) {
        auto *colourDialog = qobject_cast<QColorDialog *>(dialog);
        ASSERT_NE(colourDialog, nullptr);
        colourDialog->setCurrentColor(Qt::red);
        colourDialog->reject();
    });
    form.SpeedButton8Click(form.SpeedButton8);
    EXPECT_EQ(memo->Color(), clWindow);
}

TEST_F(TextViewTest, ColourDialogOpensOnTheBackgroundAndSetsIt) {
    memo->SetColor(clWindow);
    QColor shown;
    whenModal([&](QWidget *dialog) {
        auto *colourDialog = qobject_cast<QColorDialog *>(dialog);
        shown = colourDialog->currentColor();
        colourDialog->setCurrentColor(QColor(0x12, 0x34, 0x56));
        colourDialog->accept();
    });
    form.SpeedButton8Click(form.SpeedButton8);
    EXPECT_EQ(shown, ColorToQColor(clWindow)); // a system colour opens as what it shows
    EXPECT_EQ(memo->Color(), 0x563412);
    EXPECT_EQ(memo->palette().color(QPalette::Base), QColor(0x12, 0x34, 0x56));
}

TEST_F(TextViewTest, ColourDialogForgetsCustomColoursDefinedAndCancelled) {
    const QColor before = QColorDialog::customColor(0);
    whenModal([](QWidget *dialog) {
        QColorDialog::setCustomColor(0, QColor(1, 2, 3));
        static_cast<QDialog *>(dialog)->reject();
    });
    form.SpeedButton8Click(form.SpeedButton8);
    EXPECT_EQ(QColorDialog::customColor(0), before);
}

TEST_F(TextViewTest, CustomColoursConfirmedWithOkLastButAreNeverStored) {
    const QString qtFile = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                           QStringLiteral("/QtProject.conf");
    const bool existed = QFile::exists(qtFile);
    whenModal([](QWidget *dialog) {
        QColorDialog::setCustomColor(1, QColor(4, 5, 6));
        static_cast<QDialog *>(dialog)->accept();
    });
    form.SpeedButton8Click(form.SpeedButton8);
    EXPECT_EQ(QColorDialog::customColor(1), QColor(4, 5, 6));
    QSettings qtSettings(QSettings::UserScope, QStringLiteral("QtProject"));
    qtSettings.setValue(QStringLiteral("probe"), 1); // where Qt would keep them
    qtSettings.sync();
    EXPECT_EQ(qtSettings.status(), QSettings::AccessError) << qtSettings.fileName().toStdString();
    EXPECT_EQ(QFile::exists(qtFile), existed);
}

TEST_F(TextViewTest, DialogButtonsAreWired) {
    form.OpenOptionsPanel();
    form.show();
    bool opened = false;
    whenModal([&](QWidget *dialog) {
        opened = qobject_cast<QColorDialog *>(dialog) != nullptr;
        static_cast<QDialog *>(dialog)->reject();
    });
    // The dialogs open once the click has returned.
    QTest::mouseClick(form.SpeedButton8, Qt::LeftButton);
    EXPECT_TRUE(WaitUntil([&] { return opened; }));
    opened = false;
    whenModal([&](QWidget *dialog) {
        opened = qobject_cast<QFontDialog *>(dialog) != nullptr;
        static_cast<QDialog *>(dialog)->reject();
    });
    QTest::mouseClick(form.SpeedButton7, Qt::LeftButton);
    EXPECT_TRUE(WaitUntil([&] { return opened; }));
}

// --- against espeak-ng, with an output whose clock the test moves

struct Span {
    int position, length;
    QString selected;
};

class RealEngineHighlightTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto output = std::make_unique<NullAudioOutput>();
        m_output = output.get();
        try {
            m_engine = InProcessEngine::create(std::move(output));
        } catch (const Exception &e) {
            GTEST_SKIP() << "espeak-ng cannot be loaded: " << e.message().toStdString();
        }
        m_fixture = std::make_unique<FormFixture>(m_engine);
        TForm1 &form = m_fixture->form();
        // Record what each event left selected, after the window's own handler.
        auto record = [this](TSpVoice::SpanEvent handler, std::vector<Span> &spans) {
            return [this, handler, &spans](TSpVoice *sender, int stream, const QVariant &position,
                                           int characterPosition, int length) {
                handler(sender, stream, position, characterPosition, length);
                spans.push_back({characterPosition, length, selected(m_fixture->form().Memo1)});
            };
        };
        form.SpVoice1->OnWord = record(form.SpVoice1->OnWord, m_words);
        form.SpVoice1->OnSentence = record(form.SpVoice1->OnSentence, m_sentences);
        form.SpVoice1->OnEndStream = [this](TSpVoice *, int, const QVariant &) { m_ended = true; };
        form.Memo1->setPlainText(SampleText);
    }
    void TearDown() override {
        m_fixture.reset();
        m_engine.reset();
        EXPECT_EQ(ErrorRecorder::take(), QStringList());
    }

    // Speaks the text box's text, playing the audio as fast as it comes.
    void speakAll() {
        TForm1 &form = m_fixture->form();
        form.SpVoice1->Speak(form.Memo1->toPlainText(), SVSFlagsAsync);
        ASSERT_TRUE(WaitUntil(
            [this] {
                m_output->playAll();
                return m_ended;
            },
            30000));
    }

    std::shared_ptr<InProcessEngine> m_engine;
    NullAudioOutput *m_output = nullptr;
    std::unique_ptr<FormFixture> m_fixture;
    std::vector<Span> m_words;
    std::vector<Span> m_sentences;
    bool m_ended = false;
};

TEST_F(RealEngineHighlightTest, EachSelectedSpanIsTheSpokenWord) {
    TForm1 &form = m_fixture->form();
    form.CheckBox3->SetChecked(true);
    form.CheckBox4->SetChecked(false);
    speakAll();

    QStringList words;
    for (const Span &span : m_words) {
        SCOPED_TRACE(span.selected.toStdString());
        EXPECT_EQ(span.selected, SampleText.mid(span.position, span.length));
        EXPECT_FALSE(span.selected.isEmpty());
        EXPECT_EQ(span.selected.trimmed(), span.selected) << "a span with blanks around it";
        words << span.selected;
    }
    const QStringList expected = {
        QStringLiteral("Grüße"), QStringLiteral("aus"),  QStringLiteral("Köln"),
        QStringLiteral("Das"),   QStringLiteral("Café"), QStringLiteral("ist"),
        QStringLiteral("offen"), QStringLiteral("Très"), QStringLiteral("bien")};
    QStringList letters = words;
    letters.removeAll(QString::fromUtf8("😀")); // whether the emoji is read depends on the voice
    EXPECT_EQ(letters.join(u' ').toStdString(), expected.join(u' ').toStdString());
    EXPECT_EQ(form.focusWidget(), form.Memo1);
    EXPECT_EQ(selected(form.Memo1), QStringLiteral("bien")) << "the last word stays selected";
}

TEST_F(RealEngineHighlightTest, SentenceModeSelectsWholeSentences) {
    TForm1 &form = m_fixture->form();
    form.CheckBox4->SetChecked(true);
    ASSERT_FALSE(form.CheckBox3->isChecked());
    speakAll();

    const QStringList sentences = {QStringLiteral("Grüße aus Köln."),
                                   QString::fromUtf8("Das Café 😀 ist offen."),
                                   QStringLiteral("Très bien!")};
    ASSERT_EQ(m_sentences.size(), size_t(sentences.size()));
    for (int i = 0; i < sentences.size(); ++i) {
        SCOPED_TRACE(i);
        const QString &s = sentences[i];
        EXPECT_EQ(m_sentences[size_t(i)].position, SampleText.indexOf(s));
        // The closing mark may or may not count as part of the sentence.
        const QString got = m_sentences[size_t(i)].selected;
        EXPECT_TRUE(got == s || got == s.chopped(1)) << got.toStdString();
    }
}

} // namespace
