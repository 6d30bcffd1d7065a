#pragma once

// Qt widgets with the event behaviour the window relies on: setting a value from code runs the
// control's handler exactly when the value really changes, and an exception from that handler
// reaches the code that set it. A change made by the user runs the handler inside the guard.

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QSlider>
#include <QToolButton>

#include <functional>

using Handler = std::function<void()>;

// A flat picture button: no raised border unless hovered, never takes the keyboard focus,
// fires when the mouse button is released over it.
class TSpeedButton : public QToolButton {
    Q_OBJECT
public:
    TSpeedButton(QWidget *parent, const QString &caption, const QString &picture, QSize pictureSize,
                 Qt::ToolButtonStyle style);
    Handler OnClick;
};

class TPanel : public QFrame {
    Q_OBJECT
public:
    explicit TPanel(QWidget *parent);
};

class TCheckBox : public QCheckBox {
    Q_OBJECT
public:
    TCheckBox(QWidget *parent, const QString &caption);
    Handler OnClick;
    // Runs OnClick when the state changes; a disabled box can still be set.
    void SetChecked(bool checked);

private:
    bool m_settingFromCode = false;
};

class TTrackBar : public QSlider {
    Q_OBJECT
public:
    TTrackBar(QWidget *parent, int minimum, int maximum);
    Handler OnChange;
    // Clamps to the range; runs OnChange only when the clamped position differs.
    void SetPosition(int position);
    int Position() const { return value(); }

private:
    bool m_settingFromCode = false;
};

// A right-aligned label that sizes itself to its text and keeps its right edge in place.
class TLabel : public QLabel {
    Q_OBJECT
public:
    TLabel(QWidget *parent, const QString &caption, int rightEdge);
    void SetCaption(const QString &caption);

private:
    int m_rightEdge;
};
