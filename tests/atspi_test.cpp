// The window as a screen reader reads it: through AT-SPI, from another process (a pyatspi
// probe), on the private session bus that the test runs on.
#include "app/form1.h"
#include "tests/support/form_fixture.h"
#include "tests/support/test_support.h"
#include "tests/support/xclip_owner.h"

#include <QApplication>
#include <QDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTimer>
#include <gtest/gtest.h>

#include <map>

void PrintTo(const QString &text, std::ostream *out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

constexpr int ProbeTimeoutMs = 20000;

class AtSpiTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "AT-SPI is reached from the X11 platform only";
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "no session bus";
        form.show();
        ASSERT_TRUE(WaitUntil([&] { return form.isVisible(); }));
        m_probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_probe.start(QStringLiteral("/usr/bin/python3"),
                      {QStringLiteral(KAVIX_ATSPI_PROBE),
                       QString::number(QCoreApplication::applicationPid())});
        ASSERT_TRUE(m_probe.waitForStarted());
        // The window registers on the accessibility bus once it is shown.
        QJsonObject reply;
        ASSERT_TRUE(WaitUntil(
            [&] {
                reply = ask("tree");
                return reply.value("ok").toBool();
            },
            ProbeTimeoutMs))
            << reply.value("error").toString().toStdString();
    }
    void TearDown() override {
        m_probe.closeWriteChannel();
        if (!m_probe.waitForFinished(5000))
            m_probe.kill();
        m_probe.waitForFinished();
        EXPECT_EQ(ErrorRecorder::take(), QStringList());
    }

    void send(const QByteArray &line) { m_probe.write(line + '\n'); }
    // Waits for the probe's next answer, letting the window answer the probe meanwhile.
    bool replied() { return m_probe.canReadLine(); }
    QJsonObject reply() {
        if (!WaitUntil([&] { return replied(); }, ProbeTimeoutMs))
            return {{"ok", false}, {"error", "the probe did not answer"}};
        return QJsonDocument::fromJson(m_probe.readLine()).object();
    }
    QJsonObject ask(const QByteArray &line) {
        send(line);
        return reply();
    }
    QJsonValue result(const QByteArray &line) {
        const QJsonObject answer = ask(line);
        EXPECT_TRUE(answer.value("ok").toBool())
            << line.toStdString() << ": " << answer.value("error").toString().toStdString();
        return answer.value("result");
    }

    struct Node {
        QString role;
        QStringList states;
    };
    // The objects below the application, by name.
    std::multimap<QString, Node> tree() {
        std::multimap<QString, Node> nodes;
        for (const QJsonValue &v : result("tree").toArray()) {
            const QJsonObject o = v.toObject();
            if (o.value("depth").toInt() == 0)
                continue; // the application
            QStringList states;
            for (const QJsonValue &s : o.value("states").toArray())
                states << s.toString();
            nodes.emplace(o.value("name").toString(), Node{o.value("role").toString(), states});
        }
        return nodes;
    }

    FormFixture fixture;
    TForm1 &form = fixture.form();
    QProcess m_probe;
};

TEST_F(AtSpiTest, TreeNamesEveryControlWithItsRoleAndTheWindowIsTheOneFrame) {
    form.OpenOptionsPanel();
    struct Row {
        const char *name;
        const char *role;
    };
    const Row rows[] = {
        {"Kavix", "frame"},
        {"Toolbar", "panel"},
        {"Speak", "push button"},
        {"Pause", "push button"},
        {"Stop", "push button"},
        {"Options", "push button"},
        {"Options", "panel"},
        {"Help", "push button"},
        {"Exit", "push button"},
        {"Voice", "panel"},
        {"Speech Rate", "panel"},
        {"Speech Rate", "slider"},
        {"Volume", "panel"},
        {"Volume", "slider"},
        {"Speech rate value", "label"},
        {"Volume value", "label"},
        {"More Options", "panel"},
        {"Choose the voice by the text's language", "check box"},
        {"Voice for each language", "push button"},
        {"Automatically start reading clipboard", "check box"},
        {"Show text when reading", "check box"},
        {"Highlight each word when reading", "check box"},
        {"Highlight each sentence when reading", "check box"},
        {"Text Options", "panel"},
        {"Select Font / Font Colour", "push button"},
        {"Select Background Colour", "push button"},
        {"Close", "push button"},
        {"Text", "text"},
    };
    const auto nodes = tree();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QStringList roles;
        const auto [first, last] = nodes.equal_range(QString::fromUtf8(row.name));
        for (auto it = first; it != last; ++it)
            roles << it->second.role;
        EXPECT_TRUE(roles.contains(QString::fromUtf8(row.role))) << roles.join(", ").toStdString();
    }
    int frames = 0;
    for (const auto &[name, node] : nodes)
        frames += node.role == QLatin1String("frame") || node.role == QLatin1String("window");
    EXPECT_EQ(frames, 1);

    const Node text = nodes.find(QStringLiteral("Text"))->second;
    EXPECT_TRUE(text.states.contains("editable"));
    EXPECT_TRUE(text.states.contains("multi line"));
    EXPECT_FALSE(text.states.contains("showing")) << "behind the options panel";
    EXPECT_TRUE(nodes.find(QStringLiteral("Close"))->second.states.contains("showing"));

    form.CloseOptionsPanel();
    const auto folded = tree();
    for (const char *name : {"Close", "Automatically start reading clipboard", "Text"}) {
        SCOPED_TRACE(name);
        const auto found = folded.find(QString::fromUtf8(name));
        if (found != folded.end()) {
            EXPECT_FALSE(found->second.states.contains("showing"));
        }
    }
    EXPECT_TRUE(folded.find(QStringLiteral("Speak"))->second.states.contains("showing"));
}

// Its drop-down list is made when first needed: a screen reader reaches it, and every voice in
// it, though the list was never opened. (Qt names a combo box by its text on Linux.)
TEST_F(AtSpiTest, TheVoiceListReadsEveryVoiceBeforeItWasOpened) {
    form.OpenOptionsPanel();
    ASSERT_GT(form.ComboBox1->count(), 0);
    std::multimap<QString, QString> roles;
    for (const auto &[name, node] : tree())
        roles.emplace(node.role, name);
    const auto lists = roles.equal_range(QStringLiteral("combo box"));
    ASSERT_EQ(std::distance(lists.first, lists.second), 1);
    EXPECT_EQ(lists.first->second, form.ComboBox1->currentText());
    QStringList items;
    for (auto [it, end] = roles.equal_range(QStringLiteral("list item")); it != end; ++it)
        items << it->second;
    for (int i = 0; i < form.ComboBox1->count(); ++i)
        EXPECT_TRUE(items.contains(form.ComboBox1->itemText(i))) << items.join(", ").toStdString();
}

TEST_F(AtSpiTest, TheTextBoxReadsWhatWasCopied) {
    const QString copied = QString::fromUtf8("Grüße aus Köln 😀\r\nzweite Zeile");
    XclipOwner owner;
    ASSERT_TRUE(owner.start(copied.toUtf8()));
    ASSERT_TRUE(WaitUntil([&] { return !form.Memo1->toPlainText().isEmpty(); }, ProbeTimeoutMs));
    const QJsonObject text = result("text Text").toObject();
    EXPECT_EQ(text.value("text").toString(), form.Memo1->toPlainText());
    EXPECT_EQ(text.value("text").toString(), QString::fromUtf8("Grüße aus Köln 😀\nzweite Zeile"));
}

TEST_F(AtSpiTest, TheSelectionMovesOverWholeWordsAsKavixReads) {
    const QString text = QStringLiteral("one two three");
    form.Memo1->setPlainText(text);
    form.CheckBox3->SetChecked(true);
    ASSERT_NE(fixture.fake()->sink(), nullptr);
    for (const QString &word :
         {QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")}) {
        SCOPED_TRACE(word.toStdString());
        const int at = int(text.indexOf(word));
        fixture.fake()->sink()->Word(1, QVariant(), at, int(word.size()));
        const QJsonObject selection = result("selection Text").toObject();
        EXPECT_EQ(selection.value("selection").toArray(), (QJsonArray{at, at + int(word.size())}));
        EXPECT_EQ(selection.value("selected").toString(), word);
        EXPECT_EQ(selection.value("caret").toInt(), at + int(word.size()));
    }
}

TEST_F(AtSpiTest, PressOnSelectFontReturnsWhileItsDialogIsOpen) {
    form.OpenOptionsPanel();
    bool opened = false;
    bool repliedWhileOpen = false;
    auto *watch = new QTimer(&form);
    watch->setInterval(10);
    QObject::connect(watch, &QTimer::timeout, [&, watch] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        watch->stop();
        opened = true;
        repliedWhileOpen = WaitUntil([&] { return replied(); }, ProbeTimeoutMs);
        dialog->reject();
    });
    watch->start();
    send("press Select Font / Font Colour");
    const QJsonObject answer = reply();
    EXPECT_TRUE(answer.value("ok").toBool()) << answer.value("error").toString().toStdString();
    EXPECT_TRUE(WaitUntil([&] { return opened; }));
    EXPECT_TRUE(repliedWhileOpen);
    delete watch;
}

} // namespace
