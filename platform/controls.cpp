#include "platform/controls.h"

#include "platform/error_box.h"
#include "platform/picture_files.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QHash>
#include <QIcon>
#include <QIconEngine>
#include <QImageReader>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOption>
#include <QTimer>
#include <QWheelEvent>

#include <cmath>

namespace {

double luminance(const QColor &color) {
    auto channel = [](double c) {
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    const QColor rgb = color.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) +
           0.0722 * channel(rgb.blueF());
}

// A button's picture in the files drawn for each ratio, each read when it is first painted: a
// window on one screen reads one of them, and none before it is shown.
class PictureEngine : public QIconEngine {
public:
    PictureEngine(QString file, bool blackOutline, QSize size)
        : m_file(std::move(file)), m_black(blackOutline), m_size(size) {}

    QIconEngine *clone() const override { return new PictureEngine(*this); }
    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override {
        if (m_size.width() <= size.width() && m_size.height() <= size.height())
            return m_size;
        return m_size.scaled(size, Qt::KeepAspectRatio);
    }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override { return {m_size}; }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }
    // size in device pixels, as QIcon asks for it.
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State, qreal scale) override {
        QPixmap picture = drawn(ratioFor(scale), mode);
        if (picture.isNull() ||
            (picture.width() <= size.width() && picture.height() <= size.height()))
            return picture;
        return picture.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode,
               QIcon::State state) override {
        const qreal scale = painter->device()->devicePixelRatio();
        QPixmap picture = scaledPixmap(rect.size() * scale, mode, state, scale);
        picture.setDevicePixelRatio(scale);
        const QSize shown = picture.deviceIndependentSize().toSize();
        painter->drawPixmap(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, shown, rect),
                            picture);
    }

private:
    static qreal ratioFor(qreal scale) {
        for (const qreal ratio : PictureRatios)
            if (ratio >= scale)
                return ratio;
        return std::end(PictureRatios)[-1];
    }

    QPixmap drawn(qreal ratio, QIcon::Mode mode) {
        const QString key = QString::number(ratio) + QLatin1Char('/') + QString::number(mode);
        if (const auto found = m_drawn.constFind(key); found != m_drawn.constEnd())
            return *found;
        QPixmap picture;
        if (mode == QIcon::Normal) {
            picture = QPixmap::fromImage(ReadPicture(PictureFile(m_file, m_black, ratio)));
        } else {
            // Greyed (or lit) by the style, as Qt's own icons are.
            QStyleOption option;
            option.palette = QApplication::palette();
            picture = QApplication::style()->generatedIconPixmap(mode, drawn(ratio, QIcon::Normal),
                                                                 &option);
        }
        m_drawn.insert(key, picture);
        return picture;
    }

    QString m_file;
    bool m_black;
    QSize m_size; // in pixels
    QHash<QString, QPixmap> m_drawn;
};

QAccessibleInterface *panelFactory(const QString &key, QObject *object) {
    if (key == QLatin1String("TPanel") && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Grouping);
    return nullptr;
}

} // namespace

QImage ReadPicture(const QString &file) {
    QImageReader reader(file, "png");
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

double ContrastRatio(const QColor &a, const QColor &b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TSpeedButton::TSpeedButton(QWidget *parent, const QString &caption, const QString &picture,
                           QSize pictureSize, Qt::ToolButtonStyle style)
    : QToolButton(parent), m_picture(picture) {
    setText(caption);
    setIconSize(pictureSize);
    drawPicture();
    setToolButtonStyle(style);
    setAutoRaise(true);
    setFocusPolicy(Qt::TabFocus);
    connect(this, &QToolButton::clicked, this, [this] {
        if (!OnClick)
            return;
        if (!OpensDialog) {
            Guarded(OnClick);
            return;
        }
        if (m_clickPending)
            return;
        m_clickPending = true;
        QTimer::singleShot(0, this, [this] {
            m_clickPending = false;
            if (OnClick)
                Guarded(OnClick);
        });
    });
}

// The picture for the screen's usual ratios, in the outline that stands out more.
void TSpeedButton::drawPicture() {
    const QColor face = palette().color(QPalette::Button);
    const QColor behind = palette().color(QPalette::Window);
    auto worst = [&](const QColor &c) {
        return std::min(ContrastRatio(c, face), ContrastRatio(c, behind));
    };
    const bool black = worst(Qt::black) >= worst(Qt::white);
    setIcon(QIcon(new PictureEngine(m_picture, black, iconSize())));
}

void TSpeedButton::changeEvent(QEvent *event) {
    QToolButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        drawPicture();
}

void TSpeedButton::keyPressEvent(QKeyEvent *event) {
    const bool plain = !(event->modifiers() & ~Qt::KeypadModifier);
    if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        if (isEnabled())
            click();
        event->accept();
        return;
    }
    QToolButton::keyPressEvent(event);
}

void TSpeedButton::paintEvent(QPaintEvent *event) {
    QToolButton::paintEvent(event);
    if (!hasFocus())
        return;
    QPainter painter(this);
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
}

TPanel::TPanel(QWidget *parent) : QFrame(parent) {
    static const bool installed = [] {
        QAccessible::installFactory(panelFactory);
        return true;
    }();
    Q_UNUSED(installed);
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(1);
    setAutoFillBackground(true);
    m_focusWatch = connect(qApp, &QApplication::focusChanged, this,
                           [this](QWidget *, QWidget *now) { showFocused(now); });
}

// The controls' destruction moves the focus after this panel has stopped being one.
TPanel::~TPanel() {
    disconnect(m_focusWatch);
}

int TPanel::contentHeight() const {
    int bottom = 0;
    for (QObject *child : children())
        if (child->isWidgetType())
            bottom = std::max(bottom, static_cast<QWidget *>(child)->geometry().bottom() + 1);
    return bottom + m_offset + 2 * frameWidth() + 5;
}

void TPanel::SetScrollOffset(int offset) {
    offset = std::clamp(offset, 0, std::max(0, contentHeight() - height()));
    const int by = offset - m_offset;
    if (by == 0)
        return;
    m_offset = offset;
    for (QObject *child : children())
        if (child->isWidgetType())
            static_cast<QWidget *>(child)->move(static_cast<QWidget *>(child)->pos() -
                                                QPoint(0, by));
}

void TPanel::resizeEvent(QResizeEvent *event) {
    QFrame::resizeEvent(event);
    SetScrollOffset(m_offset);
}

void TPanel::wheelEvent(QWheelEvent *event) {
    const int steps = event->angleDelta().y() / 120;
    if (steps == 0 || contentHeight() <= height()) {
        QFrame::wheelEvent(event);
        return;
    }
    SetScrollOffset(m_offset - steps * 40);
    event->accept();
}

// The whole group of the focused control shows where it fits, else the control itself.
void TPanel::showFocused(QWidget *focused) {
    if (!focused || !isAncestorOf(focused) || contentHeight() <= height())
        return;
    QWidget *group = focused;
    while (group->parentWidget() != this)
        group = group->parentWidget();
    QRect wanted = group->geometry();
    if (wanted.height() > height())
        wanted = QRect(focused->mapTo(this, QPoint(0, 0)), focused->size());
    const int margin = 4;
    if (wanted.top() < margin)
        SetScrollOffset(m_offset + wanted.top() - margin);
    else if (wanted.bottom() > height() - margin)
        SetScrollOffset(m_offset + wanted.bottom() - height() + margin);
}

void TComboBox::MakeEditable() {
    if (!isEditable())
        setLineEdit(new QLineEdit(this));
}

void TComboBox::focusInEvent(QFocusEvent *event) {
    QComboBox::focusInEvent(event);
    if (lineEdit() && event->reason() != Qt::MouseFocusReason)
        lineEdit()->selectAll();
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
