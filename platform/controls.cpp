#include "platform/controls.h"

#include "platform/error_box.h"

#include <QIcon>

TSpeedButton::TSpeedButton(QWidget *parent, const QString &caption, const QString &picture,
                           QSize pictureSize, Qt::ToolButtonStyle style)
    : QToolButton(parent) {
    setText(caption);
    setIcon(QIcon(picture));
    setIconSize(pictureSize);
    setToolButtonStyle(style);
    setAutoRaise(true);
    setFocusPolicy(Qt::NoFocus);
    connect(this, &QToolButton::clicked, this, [this] {
        if (OnClick)
            Guarded(OnClick);
    });
}

TPanel::TPanel(QWidget *parent) : QFrame(parent) {
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(1);
    setAutoFillBackground(true);
}

TCheckBox::TCheckBox(QWidget *parent, const QString &caption) : QCheckBox(caption, parent) {
    connect(this, &QCheckBox::toggled, this, [this] {
        if (!m_settingFromCode && OnClick)
            Guarded(OnClick);
    });
}

void TCheckBox::SetChecked(bool checked) {
    if (isChecked() == checked)
        return;
    m_settingFromCode = true;
    setChecked(checked);
    m_settingFromCode = false;
    if (OnClick)
        OnClick();
}

TTrackBar::TTrackBar(QWidget *parent, int minimum, int maximum) : QSlider(Qt::Horizontal, parent) {
    setRange(minimum, maximum);
    setValue(0);
    setSingleStep(1);
    setPageStep(2);
    auto userChange = [this] {
        if (!m_settingFromCode && OnChange)
            Guarded(OnChange);
    };
    connect(this, &QSlider::valueChanged, this, userChange);
    // The end of a drag is a movement notification too, though the position stays.
    connect(this, &QSlider::sliderReleased, this, userChange);
}

void TTrackBar::SetPosition(int position) {
    const int clamped = std::clamp(position, minimum(), maximum());
    if (clamped == value())
        return;
    m_settingFromCode = true;
    setValue(clamped);
    m_settingFromCode = false;
    if (OnChange)
        OnChange();
}

TLabel::TLabel(QWidget *parent, const QString &caption, int rightEdge)
    : QLabel(parent), m_rightEdge(rightEdge) {
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    SetCaption(caption);
}

void TLabel::SetCaption(const QString &caption) {
    setText(caption);
    const int width = sizeHint().width();
    setGeometry(m_rightEdge - width, y(), width, height());
}
