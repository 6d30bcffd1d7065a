// The clipboard watcher: every text copied anywhere replaces the text box and, with auto-read
// on, is read at once; the window keeps its link of the viewer chain while others come and go.
#include "app/form1.h"
#include "platform/clipboard_chain.h"
#include "platform/exception.h"
#include "platform/wayland/wayland_clipboard_source.h"
#include "tests/support/espeak_window.h"
#include "tests/support/form_fixture.h"
#include "tests/support/test_support.h"
#include "tests/support/wayland_copies.h"
#include "tests/support/xclip_owner.h"
#include "text/clipboard_watcher.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <map>
#include <string>
#include <vector>

using ::testing::_;
using ::testing::AnyNumber;
using ::testing::Invoke;

namespace {

using Log = std::vector<std::string>;

// Names the windows of one test so that the log reads as the chain does.
class Names {
public:
    void add(HWND window, std::string name) { m_names[window] = std::move(name); }
    std::string operator()(HWND window) const {
        if (window == 0)
            return "0";
        auto it = m_names.find(window);
        return it == m_names.end() ? "?" : it->second;
    }

private:
    std::map<HWND, std::string> m_names;
};

// Another viewer of the chain: it logs what reaches it and keeps its link as a good citizen does.
class TestViewer {
public:
    TestViewer(std::string name, Names &names, Log &log)
        : m_name(std::move(name)), m_names(names), m_log(log),
          m_handle(CreateWindowHandle([this](TMessage &m) { handle(m); })) {
        names.add(m_handle, m_name);
    }
    ~TestViewer() {
        if (m_joined)
            leave();
        DestroyWindowHandle(m_handle);
    }
    HWND handle() const { return m_handle; }
    void join() {
        m_joined = true;
        m_next = SetClipboardViewer(m_handle);
        m_log.clear(); // what joining itself delivered is not under test here
    }
    void leave() {
        m_joined = false;
        ChangeClipboardChain(m_handle, m_next);
    }

private:
    void handle(TMessage &m) {
        if (m.Msg == WM_DRAWCLIPBOARD) {
            m_log.push_back(m_name + ":draw");
        } else if (m.Msg == WM_CHANGECBCHAIN) {
            m_log.push_back(m_name + ":change(" + m_names(m.WParam) + "," +
                            m_names(HWND(m.LParam)) + ")");
            if (m.WParam == m_next) {
                m_next = HWND(m.LParam);
                return;
            }
        }
        if (m_next)
            SendMessage(m_next, m.Msg, m.WParam, m.LParam);
    }
    std::string m_name;
    Names &m_names;
    Log &m_log;
    HWND m_handle;
    HWND m_next = 0;
    bool m_joined = false;
};

// The clipboard is read without waiting on its owner, here this very process: a change
// reaches the window once the event loop has run.
void afterChange(const std::function<void()> &change) {
    const quint64 before = ClipboardChangesDelivered();
    change();
    if (ClipboardViewerHead() != 0) {
        EXPECT_TRUE(WaitUntil([&] { return ClipboardChangesDelivered() > before; }));
    }
}

void copyText(const QString &text) {
    afterChange([&] { QGuiApplication::clipboard()->setText(text); });
}

void copyPicture() {
    auto *picture = new QMimeData;
    picture->setData(QStringLiteral("image/png"), QByteArray("\x89PNG\r\n\x1a\n", 8));
    afterChange([&] { QGuiApplication::clipboard()->setMimeData(picture); });
}

bool onX11() {
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

// Another program owning the X11 clipboard, as xclip does until it is killed.

// What another program sees on the clipboard, asked without running our event loop.
QByteArray clipboardSeenByAnotherProgram() {
    QProcess reader;
    reader.start(QStringLiteral("xclip"),
                 {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
    reader.waitForFinished(5000);
    return reader.readAllStandardOutput();
}

// --- The chain as the window sees it: Form1 at the head, then A, then B. ---

enum class Action { CopyText, CopyPicture, ALeaves, BLeaves, StrangerLeaves };

struct ChainCase {
    const char *name;
    int viewersAfterForm; // 0: Form1 is last; 1: A; 2: A then B
    Action action;
    Log logged;            // what reached the other viewers, in order
    const char *nextAfter; // NextClipboardViewer afterwards
    Log loggedByNextCopy;  // a later copy walks the chain as it is linked now
};

class ChainTest : public ::testing::TestWithParam<ChainCase> {};

TEST_P(ChainTest, KeepsItsLinkAndPassesMessagesOn) {
    const ChainCase &c = GetParam();
    Names names;
    Log log;
    TestViewer b("B", names, log), a("A", names, log), stranger("S", names, log);
    FormFixture fixture(nullptr, false);
    TForm1 &form = fixture.form();
    if (c.viewersAfterForm >= 2)
        b.join();
    if (c.viewersAfterForm >= 1)
        a.join();
    fixture.create();
    names.add(form.Handle(), "Form1");
    ASSERT_EQ(ClipboardViewerHead(), form.Handle());
    form.Memo1->setPlainText(QStringLiteral("earlier"));
    log.clear();

    switch (c.action) {
    case Action::CopyText:
        copyText(QStringLiteral("copied"));
        break;
    case Action::CopyPicture:
        copyPicture();
        break;
    case Action::ALeaves:
        a.leave();
        break;
    case Action::BLeaves:
        b.leave();
        break;
    case Action::StrangerLeaves:
        ChangeClipboardChain(stranger.handle(), b.handle());
        break;
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(log, c.logged);
    EXPECT_EQ(names(form.Clipboard().NextClipboardViewer), c.nextAfter);
    EXPECT_EQ(form.Memo1->toPlainText(),
              c.action == Action::CopyText ? QStringLiteral("copied") : QStringLiteral("earlier"));

    log.clear();
    copyText(QStringLiteral("later"));
    QCoreApplication::processEvents();
    EXPECT_EQ(log, c.loggedByNextCopy);
    EXPECT_EQ(form.Memo1->toPlainText(), QStringLiteral("later"));
    EXPECT_TRUE(ErrorRecorder::take().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Chain, ChainTest,
    ::testing::Values(
        ChainCase{"Form1IsLast", 0, Action::CopyText, {}, "0", {}},
        ChainCase{
            "TextIsPassedOn", 2, Action::CopyText, {"A:draw", "B:draw"}, "A", {"A:draw", "B:draw"}},
        ChainCase{"PictureKeepsTheTextAndIsPassedOn",
                  2,
                  Action::CopyPicture,
                  {"A:draw", "B:draw"},
                  "A",
                  {"A:draw", "B:draw"}},
        ChainCase{"NextViewerLeaves", 2, Action::ALeaves, {}, "B", {"B:draw"}},
        ChainCase{"LastViewerLeavesRightAfterForm1", 1, Action::ALeaves, {}, "0", {}},
        ChainCase{
            "ViewerFurtherDownLeaves", 2, Action::BLeaves, {"A:change(B,0)"}, "A", {"A:draw"}},
        ChainCase{"UnknownViewerLeavesBehindTheLastOne", 0, Action::StrangerLeaves, {}, "0", {}}),
    [](const auto &info) { return std::string(info.param.name); });

// --- What a change does to the text box and the reading. ---

class WatcherTest : public ::testing::Test {
protected:
    void SetUp() override { ErrorRecorder::take(); }
    void TearDown() override { EXPECT_TRUE(ErrorRecorder::take().isEmpty()); }

    std::vector<QString> spoken; // the texts handed to the engine, in order
    void recordSpeech(FakeEngine &engine) {
        ON_CALL(engine, Speak(_, _)).WillByDefault(Invoke([this](const QString &text, int) {
            spoken.push_back(text);
            return int(spoken.size());
        }));
    }
};

TEST_F(WatcherTest, EveryTextReplacesTheBoxAndIsReadOnlyWithAutoReadOn) {
    FormFixture fixture;
    TForm1 &form = fixture.form();
    recordSpeech(*fixture.fake());

    copyText(QStringLiteral("first text"));
    EXPECT_EQ(form.Memo1->toPlainText(), QStringLiteral("first text"));
    EXPECT_EQ(form.Memo1->textCursor().position(), 10) << "the caret follows the pasted text";
    EXPECT_TRUE(spoken.empty());

    form.CheckBox1->SetChecked(true);
    copyText(QStringLiteral("twice"));
    copyText(QStringLiteral("twice"));
    EXPECT_EQ(form.Memo1->toPlainText(), QStringLiteral("twice"));
    EXPECT_EQ(spoken, (std::vector<QString>{QStringLiteral("twice"), QStringLiteral("twice")}));

    copyPicture();
    QGuiApplication::clipboard()->clear();
    EXPECT_EQ(form.Memo1->toPlainText(), QStringLiteral("twice"));
    EXPECT_EQ(spoken.size(), 2u);
}

TEST_F(WatcherTest, ACopyOrCutInTheTextBoxIsAChangeLikeAnyOther) {
    FormFixture fixture;
    TForm1 &form = fixture.form();
    recordSpeech(*fixture.fake());
    form.CheckBox1->SetChecked(true);
    form.Memo1->setPlainText(QStringLiteral("hello wonderful world"));

    auto select = [&](int from, int to) {
        QTextCursor cursor = form.Memo1->textCursor();
        cursor.setPosition(from);
        cursor.setPosition(to, QTextCursor::KeepAnchor);
        form.Memo1->setTextCursor(cursor);
    };
    select(6, 15);
    afterChange([&] { QTest::keyClick(form.Memo1, Qt::Key_C, Qt::ControlModifier); });
    EXPECT_EQ(form.Memo1->toPlainText(), QStringLiteral("wonderful"));

    select(0, 6);
    afterChange([&] { QTest::keyClick(form.Memo1, Qt::Key_X, Qt::ControlModifier); });
    EXPECT_EQ(form.Memo1->toPlainText(), QStringLiteral("wonder"));
    EXPECT_EQ(spoken,
              (std::vector<QString>{QStringLiteral("wonderful"), QStringLiteral("wonder")}));
}

TEST_F(WatcherTest, AVeryLongTextIsPastedWhole) {
    FormFixture fixture;
    TForm1 &form = fixture.form();
    QString text;
    text.reserve(10'500'000);
    for (int i = 0; text.size() < 10'000'000; ++i)
        text += QStringLiteral("Zeile %1 mit Umlauten äöü und einem Wort, das lang ist.%2")
                    .arg(i)
                    .arg(i % 4 == 3 ? QStringLiteral("\n") : QStringLiteral(" "));
    copyText(text);
    EXPECT_TRUE(form.Memo1->toPlainText() == text);
}

TEST_F(WatcherTest, StartsWithAnEmptyBoxWhateverAutoreadHolds) {
    for (const char *autoread : {"0", "1"}) {
        SCOPED_TRACE(autoread);
        copyText(QStringLiteral("on the clipboard before start-up"));
        FormFixture fixture(nullptr, false);
        QFile settings(fixture.settingsPath());
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write(QByteArray("[Settings]\nAutoread=") + autoread + "\n");
        settings.close();
        EXPECT_CALL(*fixture.fake(), Speak(_, _)).Times(0);
        TForm1 &form = fixture.form();

        // Whatever joining delivered (the clipboard is read without waiting, so perhaps
        // nothing yet), a later start-up step empties the box again.
        fixture.create();
        EXPECT_EQ(form.Memo1->toPlainText(), QString());
        QCoreApplication::processEvents();
    }
}

// --- Nesting: the Speak command lets waiting messages through before it returns. ---

class NestingTest : public WatcherTest {
protected:
    Names names;
    Log log;
    TestViewer b{"B", names, log};
    TestViewer a{"A", names, log};
    FormFixture fixture{nullptr, false};
    TForm1 &form = fixture.form();

    void SetUp() override {
        WatcherTest::SetUp();
        recordSpeech(*fixture.fake());
        b.join();
        a.join();
        fixture.create();
        names.add(form.Handle(), "Form1");
        form.CheckBox1->SetChecked(true);
        log.clear();
    }
    // Runs f during the pumping of the first Speak command.
    void duringFirstSpeak(std::function<void()> f) {
        ON_CALL(*fixture.fake(), Speak(_, _))
            .WillByDefault(Invoke([this, f = std::move(f)](const QString &text, int) {
                spoken.push_back(text);
                if (spoken.size() == 1)
                    QMetaObject::invokeMethod(qApp, f, Qt::QueuedConnection);
                return int(spoken.size());
            }));
    }
};

TEST_F(NestingTest, AChangeDuringTheSpeakCommandIsHandledOnceItReturns) {
    size_t spokenWhenItCame = 0;
    duringFirstSpeak([&] {
        a.leave();                                                       // Form1 relinks to B ...
        QGuiApplication::clipboard()->setText(QStringLiteral("second")); // ... and a change comes
        ASSERT_TRUE(WaitUntil([] { return ClipboardText() == QStringLiteral("second"); }));
        QCoreApplication::processEvents();
        spokenWhenItCame = spoken.size();
    });
    copyText(QStringLiteral("first"));
    ASSERT_TRUE(WaitUntil([&] { return spoken.size() >= 2; }));
    EXPECT_EQ(spokenWhenItCame, 1u) << "the second change is not handled inside the first";
    EXPECT_EQ(spoken, (std::vector<QString>{QStringLiteral("first"), QStringLiteral("second")}));
    EXPECT_EQ(form.Memo1->toPlainText(), QStringLiteral("second"));
    EXPECT_EQ(log, (Log{"B:draw", "B:draw"})); // the outer one, then the one that came during it
    EXPECT_EQ(names(form.Clipboard().NextClipboardViewer), "B");
}

TEST_F(NestingTest, AFailedSpeakSkipsPassingThatOneNotificationOn) {
    ON_CALL(*fixture.fake(), Speak(_, _)).WillByDefault(Invoke([this](const QString &text, int) {
        spoken.push_back(text);
        if (spoken.size() == 1)
            throw Exception(QStringLiteral("The speech engine failed"));
        return int(spoken.size());
    }));
    copyText(QStringLiteral("not read"));
    EXPECT_EQ(ErrorRecorder::take(), QStringList{QStringLiteral("The speech engine failed.")});
    EXPECT_EQ(form.Memo1->toPlainText(), QStringLiteral("not read"));
    EXPECT_EQ(log, Log{});

    copyText(QStringLiteral("read"));
    EXPECT_EQ(spoken, (std::vector<QString>{QStringLiteral("not read"), QStringLiteral("read")}));
    EXPECT_EQ(log, (Log{"A:draw", "B:draw"}));
}

// --- Another program on a real X server. ---

struct ForeignCopy {
    const char *name;
    QString text;
};

class ForeignCopyTest : public WatcherTest, public ::testing::WithParamInterface<ForeignCopy> {};

QString longText(int bytes) {
    QString text;
    for (int i = 0; text.size() < bytes; ++i)
        text += QStringLiteral("line %1 of a long text\n").arg(i);
    return text;
}

TEST_P(ForeignCopyTest, ReachesTheBoxAndIsReadWhileKavixIsInactive) {
    if (!onX11())
        GTEST_SKIP() << "needs an X server (DISPLAY)";
    const QString &text = GetParam().text;
    FormFixture fixture;
    TForm1 &form = fixture.form();
    recordSpeech(*fixture.fake());
    form.CheckBox1->SetChecked(true);
    form.show();
    QWidget elsewhere; // the window the user is working in
    elsewhere.show();
    elsewhere.activateWindow();
    WaitUntil([&] { return elsewhere.isActiveWindow(); }, 2000);
    ASSERT_FALSE(form.isActiveWindow());
    QSignalSpy clipboardChanges(QGuiApplication::clipboard(), &QClipboard::dataChanged);

    XclipOwner owner;
    ASSERT_TRUE(owner.start(text.toUtf8()));
    ASSERT_TRUE(WaitUntil([&] { return !spoken.empty(); }, 20000));
    EXPECT_TRUE(form.Memo1->toPlainText() == text);
    EXPECT_EQ(spoken.size(), 1u);
    EXPECT_TRUE(spoken.front() == text);
    // Kavix read the clipboard and never wrote it: the other program still owns it.
    EXPECT_EQ(clipboardChanges.count(), 1);
    EXPECT_TRUE(clipboardSeenByAnotherProgram() == text.toUtf8());
}

INSTANTIATE_TEST_SUITE_P(
    FromXclip, ForeignCopyTest,
    ::testing::Values(ForeignCopy{"Plain", QStringLiteral("Copied in another program.")},
                      ForeignCopy{"NonAsciiAndLineBreaks",
                                  QStringLiteral("Grüße aus Köln, naïve café.\nЖёлтый — 漢字 😀\n\n"
                                                 "\tlast line")},
                      ForeignCopy{"TwoMegabytes", longText(2'000'000)}),
    [](const auto &info) { return std::string(info.param.name); });

// The window reading copies aloud with espeak-ng, auto-read on. Its audio is heard only as the
// test plays it.
class SpokenCopyTest : public EspeakTest {
protected:
    void TearDown() override {
        m_fixture.reset();
        if (m_ownSource)
            SetClipboardSource(nullptr); // the next window takes the session's own
        EXPECT_TRUE(ErrorRecorder::take().isEmpty());
        EspeakTest::TearDown();
    }
    // Where the copies come from, for this test's window: set before it is made.
    void useClipboardSource(std::unique_ptr<ClipboardSource> source) {
        SetClipboardSource(std::move(source));
        m_ownSource = true;
    }
    TForm1 &makeWindow() {
        m_fixture = std::make_unique<FormFixture>(m_engine);
        m_fixture->form().CheckBox1->SetChecked(true);
        return m_fixture->form();
    }
    TForm1 &form() { return m_fixture->form(); }
    // Plays samplesAStep at every look (all there is for 0) until until holds.
    bool hear(qint64 samplesAStep, const std::function<bool()> &until, int timeoutMs = 20000) {
        return WaitUntil(
            [&] {
                if (samplesAStep > 0)
                    m_output->advance(samplesAStep);
                else
                    m_output->playAll();
                return until();
            },
            timeoutMs);
    }
    bool speaking() { return form().SpVoice1->Status()->RunningState() == SRSEIsSpeaking; }

private:
    std::unique_ptr<FormFixture> m_fixture;
    bool m_ownSource = false;
};

TEST_F(SpokenCopyTest, AForeignCopyIsSpokenByTheRealEngine) {
    if (!onX11())
        GTEST_SKIP() << "needs an X server (DISPLAY)";
    qint64 samples = 0;
    m_output->onWrite = [&](const int16_t *, qint64 count) { samples += count; };
    TForm1 &form = makeWindow();
    const QString text = QStringLiteral("Grüße aus einem anderen Programm.");

    XclipOwner owner;
    ASSERT_TRUE(owner.start(text.toUtf8()));
    ASSERT_TRUE(WaitUntil([&] { return samples > 0; }, 20000)) << "no audio reached the output";
    EXPECT_TRUE(form.Memo1->toPlainText() == text);
    EXPECT_TRUE(speaking());
    // Heard to its end, the reading finishes as usual.
    EXPECT_TRUE(hear(0, [&] { return !speaking(); }));
}

// A text copied while another is read aloud: the box shows the new one while the first goes on
// being heard, and the first one's words light nothing up in a text they do not belong to.
TEST_F(SpokenCopyTest, WordsOfATextNoLongerShownHighlightNothing) {
    if (!onX11())
        GTEST_SKIP() << "needs an X server (DISPLAY)";
    TForm1 &form = makeWindow();
    form.CheckBox2->SetChecked(true);
    form.CheckBox3->SetChecked(true);
    form.show();
    struct Word {
        int stream, position, length;
        std::pair<int, int> before, after; // the box's selection around the event
        QString boxText;
    };
    std::vector<Word> words;
    const auto selection = [&] {
        std::pair<int, int> sel;
        form.Memo1->GetSel(sel.first, sel.second);
        return sel;
    };
    form.SpVoice1->OnWord = [&, handler = form.SpVoice1->OnWord](TSpVoice *sender, int stream,
                                                                 const QVariant &streamPosition,
                                                                 int position, int length) {
        const auto before = selection();
        handler(sender, stream, streamPosition, position, length);
        words.push_back({stream, position, length, before, selection(), form.Memo1->toPlainText()});
    };
    // B is longer than A, so that A's positions fall inside it.
    const QString a = QStringLiteral("Quebec romeo sierra tango uniform victor whiskey xray yankee "
                                     "zulu one two three four five six seven eight nine ten.");
    const QString b =
        QStringLiteral("Alpha bravo charlie delta echo foxtrot golf hotel india juliet "
                       "kilo lima mike november oscar papa. ")
            .repeated(3);
    // Heard a little at a time, or all that is there.
    XclipOwner ownerA;
    ASSERT_TRUE(ownerA.start(a.toUtf8()));
    ASSERT_TRUE(hear(
        2205, [&] { return words.size() >= 2; }, 30000))
        << "A is not heard";
    ASSERT_EQ(words.front().boxText, a);
    XclipOwner ownerB;
    ASSERT_TRUE(ownerB.start(b.toUtf8()));
    ASSERT_TRUE(WaitUntil([&] { return form.Memo1->toPlainText() == b; }, 20000));
    const int streamA = words.front().stream;
    ASSERT_TRUE(hear(
        0, [&] { return words.back().stream != streamA; }, 30000))
        << "B is not read after A";
    ASSERT_TRUE(hear(
        0, [&] { return !speaking(); }, 30000));

    int aWhileBShown = 0;
    for (const Word &w : words) {
        SCOPED_TRACE(w.boxText.mid(w.position, w.length).toStdString());
        if (w.stream == streamA && w.boxText == b) {
            ++aWhileBShown;
            EXPECT_EQ(w.after, w.before) << "a word of A selected at " << w.position;
        } else {
            const QString &text = w.stream == streamA ? a : b;
            EXPECT_EQ(w.boxText, text);
            EXPECT_EQ(w.after, std::make_pair(w.position, w.position + w.length));
        }
    }
    EXPECT_GT(aWhileBShown, 5) << "A was not heard on while B was shown";
}

// A Wayland desktop's copies, through data-control on the test command's compositor, whether
// Qt itself runs on Wayland or on X11 (XWayland).
TEST_F(SpokenCopyTest, WaylandCopiesReachTheBoxAndAreSpoken) {
    const QByteArray display = qgetenv("KAVIX_WAYLAND_DISPLAY");
    if (display.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("wl-copy")).isEmpty())
        GTEST_SKIP() << "no Wayland test session (scripts/wayland-test-session.sh) or wl-copy";
    auto wayland = std::make_unique<WaylandClipboardSource>(nullptr, display);
    ASSERT_TRUE(wayland->start());
    WaylandClipboardSource *watching = wayland.get();
    ASSERT_TRUE(WaitUntil([&] { return watching->isWatching(); }));
    useClipboardSource(std::move(wayland));
    TForm1 &form = makeWindow();
    int spokenWords = 0;
    form.SpVoice1->OnWord = [&](TSpVoice *, int, const QVariant &, int, int) { ++spokenWords; };

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QString::fromLocal8Bit(display));
    std::vector<std::unique_ptr<QProcess>> copies;
    const auto copy = [&](const QString &text) {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment);
        process->start(QStringLiteral("wl-copy"), {QStringLiteral("--foreground")});
        ASSERT_TRUE(process->waitForStarted());
        process->write(text.toUtf8());
        process->closeWriteChannel();
        copies.push_back(std::move(process));
    };
    for (const QString &text : {QStringLiteral("Copied on Wayland."),
                                QStringLiteral("Zweite Zeile, äöü —\nund noch eine.")}) {
        copy(text);
        ASSERT_TRUE(WaitUntil([&] { return form.Memo1->toPlainText() == text; }))
            << form.Memo1->toPlainText().toStdString();
        ASSERT_TRUE(hear(
            0, [&] { return spokenWords > 0; }, 5000));
        spokenWords = 0;
    }
    EndWaylandCopies(copies, environment);
}

// A viewer at the head of the chain: it sees how deep the window's handling of each change is
// nested, since the window handles what it passes on.
class DepthViewer {
public:
    DepthViewer() : m_handle(CreateWindowHandle([this](TMessage &m) { handle(m); })) {
        m_next = SetClipboardViewer(m_handle);
    }
    ~DepthViewer() {
        ChangeClipboardChain(m_handle, m_next);
        DestroyWindowHandle(m_handle);
    }
    int deepest = 0;
    int changes = 0;

private:
    void handle(TMessage &m) {
        if (m.Msg == WM_DRAWCLIPBOARD) {
            ++changes;
            ++m_depth;
            deepest = std::max(deepest, m_depth);
        }
        if (m_next)
            SendMessage(m_next, m.Msg, m.WParam, m.LParam);
        if (m.Msg == WM_DRAWCLIPBOARD)
            --m_depth;
    }
    HWND m_handle;
    HWND m_next = 0;
    int m_depth = 0;
};

TEST_F(SpokenCopyTest, AClipboardStormIsReadWithoutNestingAndOneStopSilencesIt) {
    if (!onX11())
        GTEST_SKIP() << "needs an X server (DISPLAY)";
    TForm1 &form = makeWindow();
    DepthViewer head;
    int words = 0;
    form.SpVoice1->OnWord = [&](TSpVoice *, int, const QVariant &, int, int) { ++words; };

    // Another program re-takes the clipboard as fast as the server lets it, while the window
    // reads aloud what arrives; the audio is heard as fast as it comes.
    QProcess storm;
    // Paced, so that many of the changes are read and handled one after another.
    storm.start(QStringLiteral(X11_SELECTION_OWNER),
                {QStringLiteral("--storm"), QStringLiteral("2"), QStringLiteral("--rate"),
                 QStringLiteral("200"), QStringLiteral("--target"), QStringLiteral("UTF8_STRING"),
                 QStringLiteral("Copied again and again")});
    ASSERT_TRUE(storm.waitForStarted(5000));
    // A plain event loop, as the program runs one: polling with pauses would let most of the
    // changes pass while the loop sleeps.
    QByteArray done;
    QEventLoop loop;
    QTimer hearing;
    hearing.setInterval(1);
    QObject::connect(&hearing, &QTimer::timeout, [&] { m_output->playAll(); });
    hearing.start();
    QObject::connect(&storm, &QProcess::readyReadStandardOutput, [&] {
        while (storm.canReadLine()) {
            const QByteArray line = storm.readLine().trimmed();
            if (line.startsWith("done")) {
                done = line;
                loop.quit();
            }
        }
    });
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    hearing.stop();
    ASSERT_FALSE(done.isEmpty());
    const QString last =
        QStringLiteral("Copied again and again ") + QString::fromLatin1(done.mid(5));
    ASSERT_TRUE(WaitUntil([&] { return form.Memo1->toPlainText() == last; }, 10000))
        << form.Memo1->toPlainText().toStdString();
    std::printf("the window handled %d changes of the storm\n", head.changes);
    EXPECT_GE(head.changes, 2);
    EXPECT_EQ(head.deepest, 1) << "a change never handled inside another";

    QTest::mouseClick(form.SpeedButton3, Qt::LeftButton);
    const int wordsAtStop = words;
    ASSERT_TRUE(hear(0, [&] { return !speaking(); }));
    EXPECT_EQ(words, wordsAtStop) << "nothing is read after one Stop";
    storm.kill();
    storm.waitForFinished(5000);
}

TEST_F(WatcherTest, AClipboardOwnerThatNeverAnswersDoesNotHangTheWindow) {
    if (!onX11())
        GTEST_SKIP() << "needs an X server (DISPLAY)";
    Names names;
    Log log;
    TestViewer a("A", names, log);
    a.join();
    FormFixture fixture;
    TForm1 &form = fixture.form();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.Memo1->setPlainText(QStringLiteral("earlier"));
    log.clear();

    // Another program takes the clipboard and freezes before it can answer us.
    XclipOwner frozen;
    ASSERT_TRUE(frozen.start("frozen"));
    QDeadlineTimer deadline(10000);
    while (clipboardSeenByAnotherProgram() != "frozen" && !deadline.hasExpired()) {
    }
    ASSERT_EQ(clipboardSeenByAnotherProgram(), "frozen");
    ASSERT_EQ(::kill(pid_t(frozen.pid()), SIGSTOP), 0);

    // The window goes on answering meanwhile: a click is handled at once.
    QElapsedTimer timer;
    timer.start();
    QTest::mouseClick(form.SpeedButton4, Qt::LeftButton);
    EXPECT_EQ(form.ClientHeight(), OptionsHeight);
    std::printf("a click beside an unanswered clipboard took %lld ms\n", timer.elapsed());
    EXPECT_EQ(form.Memo1->toPlainText(), QStringLiteral("earlier"));

    // The unanswered change is given up; the next copy of a live owner is handled.
    XclipOwner live;
    ASSERT_TRUE(live.start("live"));
    ASSERT_TRUE(WaitUntil([&] { return form.Memo1->toPlainText() == QStringLiteral("live"); }));
    EXPECT_EQ(log, Log{"A:draw"});
    ::kill(pid_t(frozen.pid()), SIGCONT);
}

} // namespace
