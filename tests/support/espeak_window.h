#pragma once

#include "app/form1.h"
#include "platform/exception.h"
#include "speech/engine/in_process_engine.h"
#include "speech/engine/null_audio_output.h"
#include "tests/support/engine_events.h"
#include "tests/support/form_fixture.h"
#include "tests/support/test_support.h"

#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

// espeak-ng in this process, its sound going to an output whose clock the test moves: nothing is
// heard but what the test plays. Skips where espeak-ng cannot start.
class EspeakTest : public testing::Test {
protected:
    void SetUp() override {
        ErrorRecorder::take();
        auto output = std::make_unique<NullAudioOutput>();
        m_output = output.get();
        try {
            m_engine = InProcessEngine::create(std::move(output));
        } catch (const Exception &e) {
            GTEST_SKIP() << "espeak-ng is not usable here: " << e.message().toStdString();
        }
    }
    void TearDown() override {
        m_engine.reset();
        ErrorRecorder::take();
    }
    // Plays samplesPerLook samples before every look at pred, until it holds.
    bool playUntil(qint64 samplesPerLook, const std::function<bool()> &pred,
                   int timeoutMs = 60000) {
        return PlayUntil(m_output, samplesPerLook, pred, timeoutMs);
    }

    NullAudioOutput *m_output = nullptr;
    std::shared_ptr<InProcessEngine> m_engine;
};

// The window made as the program makes it, speaking to that engine.
class EspeakWindowTest : public EspeakTest {
protected:
    void SetUp() override {
        EspeakTest::SetUp();
        if (IsSkipped())
            return;
        newWindow();
        ASSERT_EQ(ErrorRecorder::take(), QStringList{});
    }
    void TearDown() override {
        m_fixture.reset(); // the window goes before the engine it speaks to
        EspeakTest::TearDown();
    }
    // A window of its own, in place of the one there was: each speaks to the engine as its own.
    void newWindow() {
        m_fixture.reset();
        m_fixture = std::make_unique<FormFixture>(m_engine);
    }
    void showWindow() {
        form().show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form()));
    }
    TForm1 &form() { return m_fixture->form(); }

    std::unique_ptr<FormFixture> m_fixture;
};
