#include "tests/support/form_fixture.h"

#include "app/settings.h"

#include <QCoreApplication>

FormFixture::FormFixture(std::shared_ptr<ISpeechVoice> engine, bool createNow) {
    if (engine) {
        m_engine = std::move(engine);
    } else {
        m_fake = std::make_shared<::testing::NiceMock<FakeEngine>>();
        m_engine = m_fake;
    }
    TSpVoice::SetConnector([engine = m_engine] { return engine; });
    // A test that chose a settings path of its own keeps it.
    m_ownSettingsPath =
        SettingsFilePath() == SettingsPathFor(QCoreApplication::applicationFilePath());
    if (m_ownSettingsPath)
        SetSettingsPathForTesting(settingsPath());
    m_form = std::make_unique<TForm1>();
    if (createNow)
        create();
}

FormFixture::~FormFixture() {
    destroy();
    TSpVoice::SetConnector(nullptr);
    if (m_ownSettingsPath)
        SetSettingsPathForTesting(QString());
}

QString FormFixture::settingsPath() const {
    return m_dir.filePath(QStringLiteral("kavix.ini"));
}

void FormFixture::create() {
    m_form->Create();
}

void FormFixture::destroy() {
    m_form.reset();
}
