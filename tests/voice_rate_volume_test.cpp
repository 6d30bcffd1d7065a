// Voice list, rate and volume: what start-up shows, what each choice and slider move sends to
// the engine, and where the chosen voice is kept for the next start.
#include "app/form1.h"
#include "platform/exception.h"
#include "platform/registry_store.h"
#include "speech/engine/composite_engine.h"
#include "speech/engine/in_process/flite_library.h"
#include "speech/engine/in_process_engine.h"
#include "speech/engine/null_audio_output.h"
#include "speech/engine/speechd_engine.h"
#include "speech/voice_rate_volume.h"
#include "tests/support/form_fixture.h"
#include "tests/support/test_support.h"

#include <QAbstractItemView>
#include <QCollator>
#include <QFile>
#include <QLineEdit>
#include <QRegularExpression>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <map>

using namespace Qt::StringLiterals;
using ::testing::_;
using ::testing::Invoke;
using ::testing::NiceMock;

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &text, std::ostream *os) {
    *os << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

using Engine = NiceMock<FakeEngine>;

const QString VoicesKey = QString::fromUtf16(RegistryStore::SpeechVoicesKey);
const QString DefaultTokenId = QString::fromUtf16(RegistryStore::DefaultTokenIdValue);
// No full stop is added after a closing parenthesis or quote.
const QString OutOfBounds = u"List index out of bounds (-1)"_s;

// Points the voice store at a temporary folder for every test and puts the environment back.
class ConfigFolder {
public:
    void use(const QString &path) { qputenv("XDG_CONFIG_HOME", QFile::encodeName(path)); }
    void useTemporaryFolder() { use(m_dir.path()); }
    // A folder below a regular file: nothing can be created there, not even by root.
    void makeUnwritable() {
        const QString file = m_dir.filePath(u"not-a-folder"_s);
        QFile(file).open(QIODevice::WriteOnly);
        use(file + u"/config"_s);
    }

private:
    QTemporaryDir m_dir;
    ScopedEnvironment m_configHome{"XDG_CONFIG_HOME", QFile::encodeName(m_dir.path())};
};

std::optional<QString> storedVoice() {
    return RegistryStore::readString(VoicesKey, DefaultTokenId);
}

SpeechToken voiceNamed(const QString &name) {
    return std::make_shared<FakeVoiceToken>(name, u"engine:"_s + name);
}

class VoiceRateVolumeTest : public ::testing::Test {
protected:
    VoiceRateVolumeTest() { ErrorRecorder::take(); }
    ~VoiceRateVolumeTest() override { ErrorRecorder::take(); }

    // The window, started against engine; prepare runs before FormCreate.
    FormFixture &start(std::shared_ptr<Engine> engine,
                       const std::function<void(TForm1 &)> &prepare = {}) {
        fake = std::move(engine);
        window = std::make_unique<FormFixture>(fake, false);
        if (prepare)
            prepare(window->form());
        window->create();
        return *window;
    }
    FormFixture &start(const QStringList &names = {u"English"_s, u"German"_s}) {
        return start(std::make_shared<Engine>(names));
    }
    TForm1 &form() { return window->form(); }
    QComboBox *list() { return form().ComboBox1; }
    QStringList items() {
        QStringList texts;
        for (int i = 0; i < list()->count(); ++i)
            texts << list()->itemText(i);
        return texts;
    }
    // Records every voice the engine is given.
    void recordVoices() {
        ON_CALL(*fake, SetVoice(_)).WillByDefault(Invoke([this](const SpeechToken &t) {
            chosen.push_back(t);
            fake->voice = t;
        }));
    }
    void typeIntoList(const QString &keys) {
        list()->lineEdit()->selectAll();
        QTest::keyClicks(list(), keys);
    }

    ConfigFolder config;
    std::shared_ptr<Engine> fake;
    std::unique_ptr<FormFixture> window;
    std::vector<SpeechToken> chosen;
};

// --- Start-up: the list and the engine's current voice

struct StartRow {
    const char *name;
    QStringList voices;
    // The engine's voice at start: a listed token by index, or an unlisted one by name.
    int currentIndex;
    QString currentName;
    int selected;
    QString editText;
};
void PrintTo(const StartRow &row, std::ostream *os) {
    *os << row.name;
}

class VoiceListStartTest : public VoiceRateVolumeTest,
                           public ::testing::WithParamInterface<StartRow> {};

TEST_P(VoiceListStartTest, ListsTheVoicesAndSelectsTheCurrentOneWithoutChoosingIt) {
    const StartRow &row = GetParam();
    auto engine = std::make_shared<Engine>(row.voices);
    if (row.currentIndex >= 0)
        engine->voice = engine->tokens()[size_t(row.currentIndex)];
    else if (!row.currentName.isEmpty())
        engine->voice = voiceNamed(row.currentName);
    const SpeechToken engineVoice = engine->voice;
    EXPECT_CALL(*engine, SetVoice(_)).Times(0);
    start(engine);

    EXPECT_EQ(items(), row.voices);
    EXPECT_EQ(list()->currentIndex(), row.selected);
    EXPECT_EQ(list()->currentText(), row.editText);
    EXPECT_EQ(form().VoiceRate().CurrentVoiceToken,
              engineVoice); // the engine's object, even when not listed
    EXPECT_EQ(storedVoice(), std::nullopt);
    EXPECT_EQ(ErrorRecorder::take(), QStringList());
    EXPECT_EQ(form().Label1->text(), u"0"_s); // start-up went on to the sliders
}

INSTANTIATE_TEST_SUITE_P(
    , VoiceListStartTest,
    ::testing::Values(
        StartRow{"FirstVoiceCurrent", {u"English"_s, u"German"_s}, 0, {}, 0, u"English"_s},
        StartRow{
            "LaterVoiceCurrent", {u"English"_s, u"German"_s, u"French"_s}, 2, {}, 2, u"French"_s},
        StartRow{"FoundByNameOnlyIgnoringCase",
                 {u"English"_s, u"German"_s},
                 -1,
                 u"GERMAN"_s,
                 1,
                 u"German"_s},
        StartRow{"NamesEqualButForCaseTheUpperWins", {u"Anna"_s, u"anna"_s}, 1, {}, 0, u"Anna"_s},
        StartRow{"NoNameMatchesTheCurrentVoice",
                 {u"English"_s, u"German"_s},
                 -1,
                 u"Klingon"_s,
                 -1,
                 u"ComboBox1"_s},
        StartRow{"APrefixIsNoMatch", {u"English"_s}, -1, u"Eng"_s, -1, u"ComboBox1"_s},
        StartRow{"EmptyCollection", {}, -1, u"English"_s, -1, u"ComboBox1"_s},
        StartRow{"EmptyCollectionWithoutCurrentVoice", {}, -1, {}, -1, u"ComboBox1"_s}),
    [](const auto &info) { return std::string(info.param.name); });

// A speech service answers after the list was filled: its voices are added, and when the engine
// has meanwhile taken one of them (the stored voice), the list shows it without choosing it.
TEST_F(VoiceRateVolumeTest, VoicesReportedLaterAreListedAndTheEnginesVoiceShown) {
    start({u"English"_s, u"German"_s});
    recordVoices();
    std::vector<SpeechToken> later = fake->tokens();
    later.push_back(voiceNamed(u"Welsh — speech service"_s));
    later.push_back(voiceNamed(u"Irish — speech service"_s));
    ON_CALL(*fake, GetVoices(_, _)).WillByDefault(Invoke([later](const QString &, const QString &) {
        return std::make_shared<FakeVoiceTokens>(later);
    }));
    fake->voice = later[3];

    form().SpVoice1->OnVoicesChanged();
    EXPECT_EQ(items(), (QStringList{u"English"_s, u"German"_s, u"Welsh — speech service"_s,
                                    u"Irish — speech service"_s}));
    EXPECT_EQ(list()->currentIndex(), 3);
    EXPECT_EQ(form().VoiceRate().CurrentVoiceToken, later[3]);
    EXPECT_TRUE(chosen.empty()) << "showing the engine's voice chooses nothing";
    EXPECT_EQ(storedVoice(), std::nullopt);

    // Each new item holds its own token, as the first ones do.
    list()->setFocus();
    QTest::keyClick(list(), Qt::Key_Up);
    EXPECT_EQ(chosen, std::vector<SpeechToken>{later[2]});
    EXPECT_EQ(ErrorRecorder::take(), QStringList());

    // The service restarts with other voices: the entries from the first that differs are made
    // again, and nothing is chosen by it.
    std::vector<SpeechToken> restarted = fake->tokens();
    restarted.push_back(voiceNamed(u"Breton — speech service"_s));
    ON_CALL(*fake, GetVoices(_, _))
        .WillByDefault(Invoke([restarted](const QString &, const QString &) {
            return std::make_shared<FakeVoiceTokens>(restarted);
        }));
    fake->voice = restarted[2];
    form().SpVoice1->OnVoicesChanged();
    EXPECT_EQ(items(), (QStringList{u"English"_s, u"German"_s, u"Breton — speech service"_s}));
    EXPECT_EQ(list()->currentIndex(), 2);
    EXPECT_EQ(form().VoiceRate().CurrentVoiceToken, restarted[2]);
    EXPECT_EQ(chosen, std::vector<SpeechToken>{later[2]});
    emit list()->activated(2); // the new entry holds the new token
    EXPECT_EQ(chosen.back(), restarted[2]);
    EXPECT_EQ(ErrorRecorder::take(), QStringList());
}

TEST_F(VoiceRateVolumeTest, EachItemHoldsItsOwnTokenUntilReleased) {
    start({u"Anna"_s, u"anna"_s});
    recordVoices();
    // Choosing either of two names equal but for case sets exactly that item's token.
    for (int index : {1, 0}) {
        list()->setCurrentIndex(index);
        emit list()->activated(index);
    }
    ASSERT_EQ(chosen.size(), 2u);
    EXPECT_EQ(chosen[0], fake->tokens()[1]);
    EXPECT_EQ(chosen[1], fake->tokens()[0]);
    EXPECT_EQ(form().VoiceRate().CurrentVoiceToken, fake->tokens()[0]);

    std::vector<long> before;
    for (const SpeechToken &token : fake->tokens())
        before.push_back(token.use_count());
    form().ReleaseVoiceListTokens();
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(fake->tokens()[i].use_count(), before[i] - 1) << "item " << i;
    EXPECT_EQ(items(), QStringList({u"Anna"_s, u"anna"_s})); // the items stay
}

struct StartFailureRow {
    const char *name;
    std::function<void(TForm1 &, Engine &)> prepare;
    QString error;
    QStringList itemsLeft;
};
void PrintTo(const StartFailureRow &row, std::ostream *os) {
    *os << row.name;
}

// A collection that counts one voice more than it can give.
class ShortCollection : public FakeVoiceTokens {
public:
    using FakeVoiceTokens::FakeVoiceTokens;
    int Count() const override { return FakeVoiceTokens::Count() + 1; }
    SpeechToken Item(int index) const override {
        if (index >= FakeVoiceTokens::Count())
            throw Exception(u"Voice index %1 out of range"_s.arg(index));
        return FakeVoiceTokens::Item(index);
    }
};

class VoiceListStartFailureTest : public VoiceRateVolumeTest,
                                  public ::testing::WithParamInterface<StartFailureRow> {};

TEST_P(VoiceListStartFailureTest, KeepsTheItemsAddedAndSkipsTheRestOfStartUp) {
    const StartFailureRow &row = GetParam();
    auto engine = std::make_shared<Engine>(QStringList{u"English"_s, u"German"_s});
    EXPECT_CALL(*engine, SetRate(_)).Times(0); // the sliders are never applied
    start(engine, [&](TForm1 &form) { row.prepare(form, *engine); });

    EXPECT_EQ(ErrorRecorder::take(), QStringList{row.error});
    EXPECT_EQ(items(), row.itemsLeft);
    EXPECT_EQ(list()->currentIndex(), -1);
    EXPECT_EQ(list()->currentText(), u"ComboBox1"_s);
    EXPECT_EQ(form().Label1->text(), u"Label1"_s);

    // What was added is listed with its token and can be chosen.
    recordVoices();
    list()->setCurrentIndex(0);
    emit list()->activated(0);
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0], fake->tokens()[0]);
}

INSTANTIATE_TEST_SUITE_P(
    , VoiceListStartFailureTest,
    ::testing::Values(
        StartFailureRow{"ListRefusesAnItem",
                        [](TForm1 &form, Engine &) { form.ComboBox1->setMaxCount(1); },
                        u"Unable to insert a line."_s,
                        {u"English"_s}},
        StartFailureRow{"EngineFailsOnAnItem",
                        [](TForm1 &, Engine &engine) {
                            ON_CALL(engine, GetVoices(_, _))
                                .WillByDefault(Invoke([&engine](const QString &, const QString &) {
                                    return std::make_shared<ShortCollection>(engine.tokens());
                                }));
                        },
                        u"Voice index 2 out of range."_s,
                        {u"English"_s, u"German"_s}}),
    [](const auto &info) { return std::string(info.param.name); });

// --- Choosing a voice

TEST_F(VoiceRateVolumeTest, PickingAVoiceSetsItAndStoresItForTheNextStart) {
    start({u"English"_s, u"German"_s, u"French"_s});
    recordVoices();
    list()->setFocus();
    QTest::keyClick(list(), Qt::Key_Down);
    EXPECT_EQ(list()->currentText(), u"German"_s);
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0], fake->tokens()[1]);
    EXPECT_EQ(form().VoiceRate().CurrentVoiceToken, fake->tokens()[1]);
    EXPECT_EQ(storedVoice(), u"id:German"_s);

    // Picking the voice in use again in the open list sets and stores it again.
    RegistryStore::writeString(VoicesKey, DefaultTokenId, u"changed elsewhere"_s);
    list()->showPopup();
    QAbstractItemView *view = list()->view();
    ASSERT_TRUE(WaitUntil([&] { return view->isVisible(); }));
    view->setCurrentIndex(list()->model()->index(1, 0));
    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_FALSE(view->isVisible());
    ASSERT_EQ(chosen.size(), 2u);
    EXPECT_EQ(chosen[1], fake->tokens()[1]);
    EXPECT_EQ(storedVoice(), u"id:German"_s);
    EXPECT_EQ(ErrorRecorder::take(), QStringList());
}

struct TypingRow {
    const char *name;
    QString keys;
    QString text;         // the edit field afterwards
    QString selectedText; // the completed part, selected
    int selected;
    QStringList chosen; // names set on the engine, one per edit that selected a voice
    QStringList errors;
    std::optional<QString> stored;
};
void PrintTo(const TypingRow &row, std::ostream *os) {
    *os << row.name;
}

class VoiceListTypingTest : public VoiceRateVolumeTest,
                            public ::testing::WithParamInterface<TypingRow> {};

TEST_P(VoiceListTypingTest, CompletesToAListedVoiceOrChoosesNothing) {
    const TypingRow &row = GetParam();
    start({u"English"_s, u"German"_s, u"Georgian"_s});
    recordVoices();
    list()->setFocus();
    typeIntoList(row.keys);

    EXPECT_EQ(list()->currentText(), row.text);
    EXPECT_EQ(list()->lineEdit()->selectedText(), row.selectedText);
    EXPECT_EQ(list()->currentIndex(), row.selected);
    QStringList names;
    for (const SpeechToken &token : chosen)
        names << token->GetAttribute(u"Name"_s);
    EXPECT_EQ(names, row.chosen);
    EXPECT_EQ(ErrorRecorder::take(), row.errors);
    EXPECT_EQ(storedVoice(), row.stored);
    // Only a listed voice is ever current: the last one chosen, else the one from start-up.
    EXPECT_EQ(form().VoiceRate().CurrentVoiceToken,
              chosen.empty() ? fake->tokens()[0] : chosen.back());
}

INSTANTIATE_TEST_SUITE_P(
    , VoiceListTypingTest,
    ::testing::Values(
        TypingRow{"PrefixInAnotherCase",
                  u"gE"_s,
                  u"German"_s,
                  u"rman"_s,
                  1,
                  {u"German"_s, u"German"_s},
                  {},
                  u"id:German"_s},
        TypingRow{"FirstOfSeveralMatchesThenNarrowed",
                  u"geo"_s,
                  u"Georgian"_s,
                  u"rgian"_s,
                  2,
                  {u"German"_s, u"German"_s, u"Georgian"_s},
                  {},
                  u"id:Georgian"_s},
        TypingRow{"WholeNameTyped",
                  u"english"_s,
                  u"English"_s,
                  u""_s,
                  0,
                  QStringList(7, u"English"_s),
                  {},
                  u"id:English"_s},
        TypingRow{"MatchesNothing", u"x"_s, u"x"_s, u""_s, -1, {}, {OutOfBounds}, std::nullopt},
        TypingRow{"EachUnmatchedCharacterReports",
                  u"xy"_s,
                  u"xy"_s,
                  u""_s,
                  -1,
                  {},
                  {OutOfBounds, OutOfBounds},
                  std::nullopt},
        TypingRow{"CompletionThenAMismatch",
                  u"Gx"_s,
                  u"Gx"_s,
                  u""_s,
                  -1,
                  {u"German"_s},
                  {OutOfBounds},
                  u"id:German"_s},
        TypingRow{"DeletingTheCompletionLeavesNoWholeName",
                  u"G\b"_s,
                  u"G"_s,
                  u""_s,
                  -1,
                  {u"German"_s},
                  {OutOfBounds},
                  u"id:German"_s}),
    [](const auto &info) { return std::string(info.param.name); });

struct ChoiceFailureRow {
    const char *name;
    bool engineRefuses;
    QString error;
    QString engineVoiceAfter;
};
void PrintTo(const ChoiceFailureRow &row, std::ostream *os) {
    *os << row.name;
}

class VoiceChoiceFailureTest : public VoiceRateVolumeTest,
                               public ::testing::WithParamInterface<ChoiceFailureRow> {};

TEST_P(VoiceChoiceFailureTest, KeepsTheStoredVoice) {
    const ChoiceFailureRow &row = GetParam();
    start();
    RegistryStore::writeString(VoicesKey, DefaultTokenId, u"id:English"_s);
    if (row.engineRefuses)
        ON_CALL(*fake, SetVoice(_)).WillByDefault(Invoke([](const SpeechToken &) {
            throw Exception(u"The voice cannot be loaded"_s);
        }));
    else
        config.makeUnwritable();

    list()->setFocus();
    QTest::keyClick(list(), Qt::Key_Down);
    EXPECT_EQ(ErrorRecorder::take(), QStringList{row.error});
    EXPECT_EQ(form().VoiceRate().CurrentVoiceToken, fake->tokens()[1]);
    EXPECT_EQ(fake->voice->GetAttribute(u"Name"_s), row.engineVoiceAfter);
    config.useTemporaryFolder();
    EXPECT_EQ(storedVoice(), u"id:English"_s);
}

INSTANTIATE_TEST_SUITE_P(
    , VoiceChoiceFailureTest,
    ::testing::Values(ChoiceFailureRow{"EngineRefusesTheVoice", true,
                                       u"The voice cannot be loaded."_s, u"English"_s},
                      ChoiceFailureRow{"StoreCannotBeWritten", false,
                                       u"Failed to set data for 'DefaultTokenId'"_s, u"German"_s}),
    [](const auto &info) { return std::string(info.param.name); });

// --- Rate and volume

TEST_F(VoiceRateVolumeTest, SlidersAndLabelsShowTheEnginesRateAndVolume) {
    start();
    fake->rate = -3;
    fake->volume = 55;
    form().ShowEngineRateAndVolume();
    EXPECT_EQ(form().TrackBar1->Position(), -3);
    EXPECT_EQ(form().Label1->text(), u"-3"_s);
    EXPECT_EQ(form().TrackBar2->Position(), 55);
    EXPECT_EQ(form().Label2->text(), u"55"_s);
}

struct SliderRow {
    const char *name;
    int rate, volume;             // asked for
    int rateSlider, volumeSlider; // where the sliders stay
};
void PrintTo(const SliderRow &row, std::ostream *os) {
    *os << row.name;
}

class SliderClampTest : public VoiceRateVolumeTest,
                        public ::testing::WithParamInterface<SliderRow> {};

TEST_P(SliderClampTest, NoValueOutsideTheRangeReachesTheEngine) {
    const SliderRow &row = GetParam();
    start();
    form().TrackBar2->SetPosition(50); // so that every row moves both sliders
    std::vector<int> rates, volumes;
    ON_CALL(*fake, SetRate(_)).WillByDefault(Invoke([&](int r) {
        rates.push_back(fake->rate = r);
    }));
    ON_CALL(*fake, SetVolume(_)).WillByDefault(Invoke([&](int v) {
        volumes.push_back(fake->volume = v);
    }));

    form().TrackBar1->SetPosition(row.rate);
    form().TrackBar2->SetPosition(row.volume);
    EXPECT_EQ(form().TrackBar1->Position(), row.rateSlider);
    EXPECT_EQ(form().TrackBar2->Position(), row.volumeSlider);
    EXPECT_EQ(form().Label1->text(), QString::number(row.rateSlider));
    EXPECT_EQ(form().Label2->text(), QString::number(row.volumeSlider));

    form().ApplySlidersToEngine();
    EXPECT_EQ(rates, std::vector<int>(2, row.rateSlider));
    EXPECT_EQ(volumes, std::vector<int>(2, row.volumeSlider));
}

INSTANTIATE_TEST_SUITE_P(, SliderClampTest,
                         ::testing::Values(SliderRow{"AboveTheRateBelowTheVolume", 25, -5, 10, 0},
                                           SliderRow{"BelowTheRateAboveTheVolume", -25, 300, -10,
                                                     100},
                                           SliderRow{"Bounds", -10, 0, -10, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(VoiceRateVolumeTest, LabelsShowWhatTheEngineReportsNotTheSlider) {
    start();
    // An engine with narrower limits than the sliders.
    ON_CALL(*fake, SetRate(_)).WillByDefault(Invoke([&](int r) { fake->rate = std::min(r, 5); }));
    ON_CALL(*fake, SetVolume(_)).WillByDefault(Invoke([&](int v) {
        fake->volume = std::max(v, 20);
    }));
    form().TrackBar1->SetPosition(8);
    form().TrackBar2->SetPosition(3);
    EXPECT_EQ(form().Label1->text(), u"5"_s);
    EXPECT_EQ(form().Label2->text(), u"20"_s);

    // Applying the sliders leaves the labels alone.
    form().Label1->SetCaption(u"kept"_s);
    form().ApplySlidersToEngine();
    EXPECT_EQ(form().Label1->text(), u"kept"_s);
}

TEST_F(VoiceRateVolumeTest, EveryUserMoveOfASliderReachesTheEngineAlsoTheEndOfADrag) {
    start();
    std::vector<int> rates;
    ON_CALL(*fake, SetRate(_)).WillByDefault(Invoke([&](int r) {
        rates.push_back(fake->rate = r);
    }));
    TTrackBar *slider = form().TrackBar1;
    form().show();
    form().OpenOptionsPanel();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form()));

    QTest::keyClick(slider, Qt::Key_Right);
    QTest::keyClick(slider, Qt::Key_PageUp);
    EXPECT_EQ(rates, std::vector<int>({1, 3}));
    EXPECT_EQ(form().Label1->text(), u"3"_s);

    // Grabbing the thumb and letting go without moving it still sends the position.
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = option.sliderValue = slider->value();
    option.tickPosition = slider->tickPosition();
    option.tickInterval = slider->tickInterval();
    const QPoint thumb =
        slider->style()
            ->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider)
            .center();
    QTest::mousePress(slider, Qt::LeftButton, {}, thumb);
    ASSERT_TRUE(slider->isSliderDown());
    QTest::mouseRelease(slider, Qt::LeftButton, {}, thumb);
    EXPECT_EQ(rates, std::vector<int>({1, 3, 3}));
    EXPECT_EQ(slider->value(), 3);
    EXPECT_EQ(ErrorRecorder::take(), QStringList());
}

// --- Against espeak-ng

class EspeakVoiceRateTest : public VoiceRateVolumeTest {
protected:
    // An engine whose audio goes nowhere; the test plays it by moving the output's clock.
    std::shared_ptr<InProcessEngine> createEngine() {
        auto output = std::make_unique<NullAudioOutput>();
        NullAudioOutput *raw = output.get();
        std::shared_ptr<InProcessEngine> engine = InProcessEngine::create(std::move(output));
        this->output = raw;
        return engine;
    }
    NullAudioOutput *output = nullptr;
};

TEST_F(EspeakVoiceRateTest, AChosenVoiceIsTheOneTheNextConnectionStartsWith) {
    std::shared_ptr<InProcessEngine> engine = createEngine();
    auto first = std::make_unique<FormFixture>(engine);
    QComboBox *voices = first->form().ComboBox1;
    ASSERT_GE(voices->count(), 2);
    ASSERT_GE(voices->currentIndex(), 0) << "espeak-ng's current voice is listed";
    EXPECT_EQ(storedVoice(), std::nullopt);

    voices->setFocus();
    QTest::keyClick(voices,
                    voices->currentIndex() + 1 < voices->count() ? Qt::Key_Down : Qt::Key_Up);
    ASSERT_EQ(ErrorRecorder::take(), QStringList());
    const QString chosenName = voices->currentText();
    const QString chosenId = first->form().VoiceRate().CurrentVoiceToken->Id();
    EXPECT_EQ(engine->Voice()->Id(), chosenId);
    EXPECT_EQ(storedVoice(), chosenId);

    // The program ends: every reference to the engine goes.
    first.reset();
    std::weak_ptr<InProcessEngine> gone = engine;
    engine.reset();
    ASSERT_TRUE(WaitUntil([&] { return gone.expired(); }));

    FormFixture next(ConnectInProcessEngine()); // as the program connects
    EXPECT_EQ(next.form().SpVoice1->Voice()->Id(), chosenId);
    EXPECT_EQ(next.form().ComboBox1->currentText().compare(chosenName, Qt::CaseInsensitive), 0);
    EXPECT_EQ(ErrorRecorder::take(), QStringList());
}

TEST_F(EspeakVoiceRateTest, AFliteVoiceChosenInTheListSpeaksAndIsChosenAgainAtTheNextStart) {
    std::shared_ptr<InProcessEngine> engine = createEngine();
    auto first = std::make_unique<FormFixture>(engine);
    QComboBox *voices = first->form().ComboBox1;
    const int flite = voices->findText(u"slt, woman, flite"_s, Qt::MatchEndsWith);
    if (flite < 0)
        GTEST_SKIP() << "flite's slt voice is not installed";
    voices->setFocus();
    while (voices->currentIndex() != flite)
        QTest::keyClick(voices, voices->currentIndex() < flite ? Qt::Key_Down : Qt::Key_Up);
    const QString chosenId = first->form().VoiceRate().CurrentVoiceToken->Id();
    EXPECT_EQ(chosenId, u"flite:slt"_s);
    EXPECT_EQ(storedVoice(), chosenId);

    first->form().SpVoice1->Speak(u"Hello from flite."_s, SVSFlagsAsync);
    ASSERT_TRUE(WaitUntil(
        [&] {
            output->advance(1600);
            return engine->Status()->RunningState() == SRSEDone;
        },
        60000));
    EXPECT_EQ(output->ratesOpened(), std::vector<int>{16000});
    EXPECT_EQ(ErrorRecorder::take(), QStringList());

    first.reset();
    std::weak_ptr<InProcessEngine> gone = engine;
    engine.reset();
    ASSERT_TRUE(WaitUntil([&] { return gone.expired(); }));
    FormFixture next(ConnectInProcessEngine());
    EXPECT_EQ(next.form().SpVoice1->Voice()->Id(), chosenId);
    EXPECT_EQ(next.form().VoiceRate().CurrentVoiceToken->Id(), chosenId);
}

TEST_F(EspeakVoiceRateTest, TheRateSliderChangesHowLongTheSameSentenceTakes) {
    std::shared_ptr<InProcessEngine> engine = createEngine();
    FormFixture window(engine);
    qint64 samples = 0;
    output->onWrite = [&](const int16_t *, qint64 count) { samples += count; };

    auto samplesAtRate = [&](int rate) {
        window.form().TrackBar1->SetPosition(rate);
        EXPECT_EQ(window.form().Label1->text(), QString::number(rate));
        samples = 0;
        window.form().SpVoice1->Speak(u"The quick brown fox jumps over the lazy dog."_s,
                                      SVSFlagsAsync);
        EXPECT_TRUE(WaitUntil(
            [&] {
                output->advance(engine->sampleRate() / 10);
                return engine->Status()->RunningState() == SRSEDone;
            },
            60000));
        return samples;
    };
    const qint64 slow = samplesAtRate(-6);
    const qint64 fast = samplesAtRate(6);
    const qint64 slowAgain = samplesAtRate(-6);
    EXPECT_GT(slow, fast + fast / 4) << "slow " << slow << ", fast " << fast;
    // The same rate gives about the same length again (synthesis is not exactly repeatable).
    EXPECT_NEAR(double(slowAgain), double(slow), slow * 0.05);
    EXPECT_EQ(ErrorRecorder::take(), QStringList());
}

} // namespace

namespace {

// How much of the box shows the selection colour: a highlight that is set but not drawn is none.
int highlightedPixels(TMemo *memo) {
    const QImage image = memo->viewport()->grab().toImage();
    const QRgb colour = memo->palette().color(QPalette::Active, QPalette::Highlight).rgb();
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += image.pixel(x, y) == colour;
    return count;
}

// A voice chosen in the list's popup with the mouse, the options panel left open, then Speak:
// every word of the reading, the first too, is selected and drawn, after the change of voice and
// in the next reading alike.
TEST_F(EspeakVoiceRateTest, TheFirstWordAfterAChangeOfVoiceIsHighlighted) {
    std::shared_ptr<InProcessEngine> engine = createEngine();
    FormFixture window(engine);
    TForm1 &form = window.form();
    form.CheckBox2->SetChecked(true);
    form.CheckBox3->SetChecked(true);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    struct Heard {
        QString selected;
        bool focused;
        int pixels;
    };
    std::vector<Heard> heard;
    form.SpVoice1->OnWord =
        [&, handler = form.SpVoice1->OnWord](TSpVoice *sender, int stream, const QVariant &position,
                                             int characterPosition, int length) {
            handler(sender, stream, position, characterPosition, length);
            int start = 0, end = 0;
            form.Memo1->GetSel(start, end);
            heard.push_back({form.Memo1->toPlainText().mid(start, end - start),
                             form.focusWidget() == form.Memo1, highlightedPixels(form.Memo1)});
        };
    const QString text = u"Seven silver swans swam south."_s;
    const QStringList words = text.chopped(1).split(u' ');
    QComboBox *voices = form.ComboBox1;
    ASSERT_GE(voices->count(), 2);
    const QString before = engine->Voice()->Id();
    for (const bool change : {true, false}) {
        SCOPED_TRACE(change ? "after the change" : "the next reading");
        if (change) {
            QTest::mouseClick(form.SpeedButton4, Qt::LeftButton); // Options
            voices->showPopup();
            QAbstractItemView *view = voices->view();
            ASSERT_TRUE(WaitUntil([&] { return view->isVisible(); }));
            const QModelIndex next = view->model()->index(
                voices->currentIndex() + 1 < voices->count() ? voices->currentIndex() + 1
                                                             : voices->currentIndex() - 1,
                0);
            view->scrollTo(next);
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                              view->visualRect(next).center());
            ASSERT_TRUE(WaitUntil([&] { return !view->isVisible(); }));
            ASSERT_NE(engine->Voice()->Id(), before);
        }
        form.Memo1->setPlainText(text);
        heard.clear();
        QTest::mouseClick(form.SpeedButton1, Qt::LeftButton);
        ASSERT_TRUE(WaitUntil(
            [&] {
                output->advance(engine->sampleRate() / 50);
                return engine->Status()->RunningState() == SRSEDone;
            },
            60000));
        ASSERT_EQ(heard.size(), size_t(words.size()));
        for (qsizetype i = 0; i < words.size(); ++i) {
            SCOPED_TRACE(words[i].toStdString());
            EXPECT_EQ(heard[size_t(i)].selected, words[i]);
            EXPECT_TRUE(heard[size_t(i)].focused);
            EXPECT_GT(heard[size_t(i)].pixels, 20);
        }
    }
    EXPECT_EQ(ErrorRecorder::take(), QStringList());
}

} // namespace

namespace {

// The list from the real engines: espeak-ng and flite in-process, the test command's speech
// service where it runs.
class RealVoiceListTest : public VoiceRateVolumeTest {
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void TearDown() override { QLocale::setDefault(QLocale::system()); }
    // A window on fresh engines; with the service, once its voices are listed.
    FormFixture &startReal() {
        auto output = std::make_unique<NullAudioOutput>();
        m_local = InProcessEngine::create(std::move(output));
        m_service = SpeechdEngine::create();
        m_engines = std::make_shared<CompositeEngine>(std::vector<SpeechVoice>{m_local, m_service});
        m_service->setVoicesHandler([engines = m_engines.get()] { engines->voicesArrived(); });
        window = std::make_unique<FormFixture>(m_engines);
        bool arrived = false;
        form().SpVoice1->OnVoicesChanged = [&, handler = form().SpVoice1->OnVoicesChanged] {
            handler();
            arrived = true;
        };
        if (!qEnvironmentVariableIsEmpty("SPEECHD_ADDRESS")) {
            EXPECT_TRUE(WaitUntil([&] { return arrived; }, 20000));
        }
        form().SpVoice1->OnVoicesChanged = [this] { form().VoiceRate().voicesArrived(); };
        return *window;
    }
    std::shared_ptr<InProcessEngine> m_local;
    std::shared_ptr<SpeechdEngine> m_service;
    std::shared_ptr<CompositeEngine> m_engines;
};

int countOf(const SpeechTokens &voices, const QString &idPrefix) {
    int count = 0;
    for (int i = 0; i < voices->Count(); ++i)
        count += voices->Item(i)->Id().startsWith(idPrefix);
    return count;
}

TEST_F(RealVoiceListTest, GroupedByLanguageEachEntryNamingVoiceKindAndEngine) {
    startReal();
    const QStringList shown = items();
    const SpeechTokens all = m_engines->GetVoices({}, {});
    // Every voice once, the speech service's repeats of espeak-ng's voices left out.
    EXPECT_EQ(shown.filter(QRegularExpression(u"(—|,) espeak-ng$"_s)).size(),
              countOf(all, u"espeak-ng:"_s));
    EXPECT_EQ(shown.filter(QRegularExpression(u", flite$"_s)).size(),
              int(FliteLibrary::installedVoices().size()));
    EXPECT_EQ(shown.filter(u"speech service (espeak-ng)"_s).size(), 0);
    EXPECT_EQ(shown.size(), all->Count() - countOf(all, u"speechd:espeak-ng:"_s));

    const QStringList expected = {
        u"English (United Kingdom) — espeak-ng"_s,
        u"English (United Kingdom) — English (Scotland), espeak-ng"_s,
        u"English (United States) — espeak-ng"_s,
        u"Cherokee (United States) — Cherokee, espeak-ng"_s,
        u"Cantonese — Chinese (Cantonese), espeak-ng"_s,
        u"Bangla — Bengali, espeak-ng"_s,
        u"German — espeak-ng"_s,
        u"Klingon — espeak-ng"_s, // a language the locale data does not name
    };
    for (const QString &entry : expected)
        EXPECT_TRUE(shown.contains(entry)) << entry.toStdString();
    // flite's voices as far as they are installed.
    const std::map<std::string, QString> flite = {
        {"kal", u"English (United States) — kal, man, low quality, flite"_s},
        {"awb", u"English (United States) — awb, man, Scottish, flite"_s},
        {"slt", u"English (United States) — slt, woman, flite"_s}};
    for (const FliteLibrary::VoiceInfo &voice : FliteLibrary::installedVoices()) {
        if (auto known = flite.find(voice.name); known != flite.end()) {
            EXPECT_TRUE(shown.contains(known->second)) << known->second.toStdString();
        }
    }

    QCollator collator(QLocale(QLocale::English, QLocale::UnitedStates));
    for (qsizetype i = 0; i < shown.size(); ++i) {
        SCOPED_TRACE(shown[i].toStdString());
        EXPECT_EQ(shown[i].simplified(), shown[i]) << "blanks at the ends or doubled";
        if (i > 0) {
            EXPECT_LE(collator.compare(shown[i - 1].section(u" — "_s, 0, 0),
                                       shown[i].section(u" — "_s, 0, 0)),
                      0);
        }
    }

    // Type-ahead finds a language by its name.
    list()->setFocus();
    typeIntoList(u"Cherok"_s);
    EXPECT_EQ(list()->currentText(), u"Cherokee (United States) — Cherokee, espeak-ng"_s);
    EXPECT_EQ(form().VoiceRate().CurrentVoiceToken->Id(), m_engines->Voice()->Id());
    EXPECT_TRUE(m_engines->Voice()->Id().startsWith(u"espeak-ng:"_s));
}

// A repeat of an espeak-ng voice through the service stays listed while it is the stored voice.
TEST_F(RealVoiceListTest, AStoredServiceRepeatOfAnEspeakVoiceStaysListed) {
    if (qEnvironmentVariableIsEmpty("SPEECHD_ADDRESS"))
        GTEST_SKIP() << "no speech service started for the tests";
    const QString id = u"speechd:espeak-ng:English (Scotland)"_s;
    RegistryStore::writeString(VoicesKey, DefaultTokenId, id);
    startReal();
    ASSERT_EQ(m_engines->Voice()->Id(), id);
    const QString entry =
        u"English (United Kingdom) — English (Scotland), speech service (espeak-ng)"_s;
    EXPECT_EQ(items().filter(u"speech service"_s), QStringList{entry});
    EXPECT_EQ(list()->currentText(), entry);
    EXPECT_EQ(form().VoiceRate().CurrentVoiceToken->Id(), id);
    EXPECT_EQ(ErrorRecorder::take(), QStringList());
}

} // namespace
