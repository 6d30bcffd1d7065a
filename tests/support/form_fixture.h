#pragma once

#include "app/form1.h"
#include "tests/support/fake_engine.h"

#include <QTemporaryDir>
#include <memory>

// A window made the way the program makes it, speaking to a FakeEngine (or any engine given),
// with its settings file in a temporary folder.
class FormFixture {
public:
    explicit FormFixture(std::shared_ptr<ISpeechVoice> engine = nullptr, bool create = true);
    ~FormFixture();

    TForm1 &form() { return *m_form; }
    FakeEngine *fake() { return m_fake.get(); }
    QString settingsPath() const;
    void create();  // FormCreate, as the program runs it
    void destroy(); // FormDestroy and the end of the window

private:
    QTemporaryDir m_dir;
    std::shared_ptr<FakeEngine> m_fake;
    std::shared_ptr<ISpeechVoice> m_engine;
    std::unique_ptr<TForm1> m_form;
    bool m_ownSettingsPath = false;
};
