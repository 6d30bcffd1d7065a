// What the text box tells a screen reader through Qt's accessibility: its text, caret and
// selection in the box's positions, the changes it announces, and the edits a screen reader
// may make.
#include "tests/support/test_support.h"
#include "text/memo.h"
#include "text/memo_accessible.h"

#include <QAccessible>
#include <QTest>
#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<std::string> *recorded = nullptr;

// Each text event as a line: what happened, where, and what or how much.
QString describe(QAccessibleEvent *event) {
    switch (event->type()) {
    case QAccessible::TextInserted: {
        auto *e = static_cast<QAccessibleTextInsertEvent *>(event);
        return QStringLiteral("insert %1 %2").arg(e->changePosition()).arg(e->textInserted());
    }
    case QAccessible::TextRemoved: {
        auto *e = static_cast<QAccessibleTextRemoveEvent *>(event);
        return QStringLiteral("remove %1 %2").arg(e->changePosition()).arg(e->textRemoved().size());
    }
    case QAccessible::TextUpdated: {
        auto *e = static_cast<QAccessibleTextUpdateEvent *>(event);
        return QStringLiteral("update %1 %2 %3")
            .arg(e->changePosition())
            .arg(e->textRemoved().size())
            .arg(e->textInserted());
    }
    case QAccessible::TextSelectionChanged: {
        auto *e = static_cast<QAccessibleTextSelectionEvent *>(event);
        return QStringLiteral("selection %1 %2").arg(e->selectionStart()).arg(e->selectionEnd());
    }
    case QAccessible::TextCaretMoved:
        return QStringLiteral("caret %1")
            .arg(static_cast<QAccessibleTextCursorEvent *>(event)->cursorPosition());
    default:
        return {};
    }
}

void record(QAccessibleEvent *event) {
    const QString line = describe(event);
    if (recorded && !line.isEmpty())
        recorded->push_back(line.toStdString());
}

class MemoAccessibleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Qt connects to the accessibility bus in the background; once asked, it is known.
        static const bool active = WaitUntil([] { return QAccessible::isActive(); }, 10000);
        if (!active)
            GTEST_SKIP() << "no accessibility bus";
        m_previous = QAccessible::installUpdateHandler(record);
        window.resize(300, 200);
        memo->setGeometry(0, 0, 300, 200);
        memo->setAccessibleName(QStringLiteral("Text"));
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        iface = QAccessible::queryAccessibleInterface(memo);
        ASSERT_NE(iface, nullptr);
        text = iface->textInterface();
        ASSERT_NE(text, nullptr);
    }
    void TearDown() override {
        recorded = nullptr;
        QAccessible::installUpdateHandler(m_previous);
    }
    // The events that action sends, in order.
    std::vector<std::string> eventsOf(const std::function<void()> &action) {
        std::vector<std::string> events;
        recorded = &events;
        action();
        recorded = nullptr;
        return events;
    }

    QWidget window;
    TMemo *memo = new TMemo(&window);
    QAccessibleInterface *iface = nullptr;
    QAccessibleTextInterface *text = nullptr;

private:
    QAccessible::UpdateHandler m_previous = nullptr;
};

TEST_F(MemoAccessibleTest, IsAnEditableMultiLineTextWithItsValue) {
    memo->setPlainText(QStringLiteral("one\ntwo"));
    EXPECT_EQ(iface->role(), QAccessible::EditableText);
    EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("Text"));
    EXPECT_EQ(iface->text(QAccessible::Value), QStringLiteral("one\ntwo"));
    const QAccessible::State state = iface->state();
    EXPECT_TRUE(state.multiLine);
    EXPECT_TRUE(state.editable);
    EXPECT_FALSE(state.readOnly);
    EXPECT_NE(iface->editableTextInterface(), nullptr);
}

TEST_F(MemoAccessibleTest, OffsetsAreTheBoxsUtf16Positions) {
    // A character outside the BMP counts two, every kind of line break one.
    memo->setPlainText(QString::fromUtf8("a😀\r\nb\rc\nd"));
    EXPECT_EQ(text->characterCount(), 9);
    EXPECT_EQ(text->text(0, 9), QString::fromUtf8("a😀\nb\nc\nd"));
    EXPECT_EQ(text->text(1, 3), QString::fromUtf8("😀"));
    EXPECT_EQ(text->text(3, 5), QStringLiteral("\nb"));
    EXPECT_EQ(text->text(7, 100), QStringLiteral("\nd")) << "clamped to the text";

    memo->SetSel(1, 3);
    int start = -1;
    int end = -1;
    ASSERT_EQ(text->selectionCount(), 1);
    text->selection(0, &start, &end);
    EXPECT_EQ(std::pair(start, end), std::pair(1, 3));
    EXPECT_EQ(text->cursorPosition(), 3);
    memo->SetSel(5, 2);
    text->selection(0, &start, &end);
    EXPECT_EQ(std::pair(start, end), std::pair(2, 5));
    EXPECT_EQ(text->cursorPosition(), 2);
    memo->SetSel(4, 4);
    EXPECT_EQ(text->selectionCount(), 0);
}

TEST_F(MemoAccessibleTest, AnnouncesEditsCaretAndSelection) {
    struct Step {
        const char *what;
        std::function<void(TMemo *)> action;
        std::vector<std::string> events;
    };
    const Step steps[] = {
        {"a copied text fills the box",
         [](TMemo *m) { m->insertPlainText(QStringLiteral("one two")); },
         {"insert 0 one two", "caret 7"}},
        {"typing at the end",
         [](TMemo *m) { QTest::keyClick(m, Qt::Key_X); },
         {"insert 7 x", "caret 8"}},
        {"Backspace",
         [](TMemo *m) { QTest::keyClick(m, Qt::Key_Backspace); },
         {"remove 7 1", "caret 7"}},
        {"the highlight of a word",
         [](TMemo *m) { m->SetSel(4, 7); },
         {"selection 4 7"}}, // the caret stays at 7
        {"typing over the selection",
         [](TMemo *m) { QTest::keyClick(m, Qt::Key_2); },
         {"update 4 3 2", "selection 5 5", "caret 5"}},
        {"the next highlight", [](TMemo *m) { m->SetSel(0, 3); }, {"selection 0 3", "caret 3"}},
        {"the text replaced",
         [](TMemo *m) { m->setPlainText(QStringLiteral("ab")); },
         {"remove 0 5", "insert 0 ab", "selection 0 0", "caret 0"}},
        {"emptied", [](TMemo *m) { m->clear(); }, {"remove 0 2"}},
    };
    memo->setFocus();
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(eventsOf([&] { step.action(memo); }), step.events);
    }
}

TEST_F(MemoAccessibleTest, FindsWordsAndSentencesInAParagraphOfMegabytes) {
    QString paragraph;
    for (int i = 0; paragraph.size() < 2'000'000; ++i)
        paragraph += QStringLiteral("Word%1 is here. ").arg(i);
    memo->setPlainText(paragraph);
    // A text this long reaches the box in slices; a screen reader reads what has been placed.
    ASSERT_TRUE(WaitUntil([&] { return !memo->isPlacing(); }));
    const int at = int(paragraph.indexOf(QStringLiteral("Word70000 ")));
    ASSERT_GT(at, 0);
    struct Look {
        QAccessible::TextBoundaryType type;
        int offset;
        QString (QAccessibleTextInterface::*call)(int, QAccessible::TextBoundaryType, int *,
                                                  int *) const;
        QString text;
        int start;
    };
    const Look looks[] = {
        // Qt's word boundaries make each run of blanks a word of its own.
        {QAccessible::WordBoundary, at + 2, &QAccessibleTextInterface::textAtOffset,
         QStringLiteral("Word70000"), at},
        {QAccessible::WordBoundary, at + 2, &QAccessibleTextInterface::textAfterOffset,
         QStringLiteral(" "), at + 9},
        {QAccessible::WordBoundary, at + 10, &QAccessibleTextInterface::textAtOffset,
         QStringLiteral("is"), at + 10},
        {QAccessible::WordBoundary, at + 2, &QAccessibleTextInterface::textBeforeOffset,
         QStringLiteral(". "), at - 2},
        {QAccessible::SentenceBoundary, at + 2, &QAccessibleTextInterface::textAtOffset,
         QStringLiteral("Word70000 is here. "), at},
        {QAccessible::CharBoundary, at, &QAccessibleTextInterface::textAtOffset,
         QStringLiteral("W"), at},
    };
    for (const Look &look : looks) {
        SCOPED_TRACE(look.text.toStdString());
        int start = -1;
        int end = -1;
        EXPECT_EQ((text->*look.call)(look.offset, look.type, &start, &end), look.text);
        EXPECT_EQ(start, look.start);
        EXPECT_EQ(end, look.start + look.text.size());
    }
    int start = -1;
    int end = -1;
    EXPECT_EQ(
        text->textAtOffset(int(paragraph.size()) + 1, QAccessible::WordBoundary, &start, &end),
        QString());
}

TEST_F(MemoAccessibleTest, AScreenReaderEditsTheText) {
    struct Edit {
        const char *what;
        std::function<void(QAccessibleEditableTextInterface *)> edit;
        QString result;
    };
    const Edit edits[] = {
        {"insert", [](auto *e) { e->insertText(4, QStringLiteral("big ")); },
         QStringLiteral("one big two three")},
        {"delete", [](auto *e) { e->deleteText(3, 7); }, QStringLiteral("one three")},
        {"replace", [](auto *e) { e->replaceText(4, 7, QStringLiteral("2")); },
         QStringLiteral("one 2 three")},
        {"replace with nothing", [](auto *e) { e->replaceText(0, 4, QString()); },
         QStringLiteral("two three")},
        {"past the end", [](auto *e) { e->insertText(99, QStringLiteral("!")); },
         QStringLiteral("one two three!")},
    };
    for (const Edit &e : edits) {
        SCOPED_TRACE(e.what);
        memo->setPlainText(QStringLiteral("one two three"));
        e.edit(iface->editableTextInterface());
        EXPECT_EQ(memo->toPlainText(), e.result);
    }
    memo->setPlainText(QStringLiteral("one two"));
    iface->setText(QAccessible::Value, QStringLiteral("new"));
    EXPECT_EQ(memo->toPlainText(), QStringLiteral("new"));
    text->setSelection(0, 1, 3);
    int start = -1;
    int end = -1;
    text->selection(0, &start, &end);
    EXPECT_EQ(std::pair(start, end), std::pair(1, 3));
    text->setCursorPosition(2);
    EXPECT_EQ(text->selectionCount(), 0);
    EXPECT_EQ(text->cursorPosition(), 2);
}

TEST_F(MemoAccessibleTest, CharacterRectanglesAndPointsMeet) {
    memo->setPlainText(QString::fromUtf8("Grüße aus Köln\nzweite Zeile"));
    for (int offset : {0, 3, 6, 15, 20}) {
        SCOPED_TRACE(offset);
        const QRect rect = text->characterRect(offset);
        ASSERT_FALSE(rect.isEmpty());
        EXPECT_TRUE(iface->rect().contains(rect.center()));
        // Nearer to the left edge of a character than to its right: the position before it.
        EXPECT_EQ(text->offsetAtPoint(QPoint(rect.left() + 1, rect.center().y())), offset);
    }
    EXPECT_EQ(text->offsetAtPoint(iface->rect().topLeft() - QPoint(5, 5)), -1);
}

} // namespace
