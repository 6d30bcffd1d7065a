#pragma once

// Qt widgets with the event behaviour the window relies on: setting a value from code runs the
// control's handler exactly when the value really changes, and an exception from that handler
// reaches the code that set it. A change made by the user runs the handler inside the guard.

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QSlider>
#include <QToolButton>

#include <functional>

using Handler = std::function<void()>;

// One of the program's PNG pictures (from the resources), read without asking Qt's image plugins
// what the file is: the first such question loads every plugin and the libraries behind them.
QImage ReadPicture(const QString &file);

// The contrast ratio of two colours (1 to 21), from their relative luminance.
double ContrastRatio(const QColor &a, const QColor &b);

// A flat picture button: no raised border unless hovered, fires when the mouse button is
// released over it. Tab reaches it (a click does not move the focus away from the text box);
// Space, Return and Enter press it, and a frame shows where the focus is. Its picture (picture:
// the name PictureFile takes) has an outline in black or white, whichever stands out more from
// the palette's button face.
class TSpeedButton : public QToolButton {
    Q_OBJECT
public:
    TSpeedButton(QWidget *parent, const QString &caption, const QString &picture, QSize pictureSize,
                 Qt::ToolButtonStyle style);
    Handler OnClick;
    // A button that opens a modal dialog runs OnClick once the press has returned, so that
    // whoever pressed it (a screen reader through the Action interface) is not kept waiting.
    bool OpensDialog = false;

protected:
    void changeEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void drawPicture();

    QString m_picture;
    bool m_clickPending = false;
};

// A panel groups controls inside the window; a screen reader must not take it for a window.
// Made lower than its controls need, it scrolls them: with the wheel, and so that the control
// that takes the keyboard focus shows.
class TPanel : public QFrame {
    Q_OBJECT
public:
    explicit TPanel(QWidget *parent);
    ~TPanel() override;
    int ScrollOffset() const { return m_offset; }
    void SetScrollOffset(int offset); // clamped to what there is to scroll

protected:
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    int contentHeight() const;
    void showFocused(QWidget *focused);

    int m_offset = 0;
    QMetaObject::Connection m_focusWatch;
};

// An editable list whose text is selected when it takes the focus from the keyboard, so that
// typing replaces it.
class TComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit TComboBox(QWidget *parent) : QComboBox(parent) {}
    // Gives it its edit field. QComboBox::setEditable would make the drop-down list's popup
    // at once, with its fonts and metrics; it is made when first opened.
    void MakeEditable();

protected:
    void focusInEvent(QFocusEvent *event) override;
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
