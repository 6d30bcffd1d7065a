#include "app/carry_on_offer.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace {
constexpr int OfferHeight = 30;
}

CarryOnOffer::CarryOnOffer(QWidget *window, std::function<void(int)> carryOn)
    : TPanel(window), m_carryOnAt(std::move(carryOn)) {
    setObjectName(QStringLiteral("CarryOnOffer"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    setAccessibleName(tr("Carry on reading"));
    setAccessibleDescription(
        tr("This text was read before; reading can carry on where it stopped."));
    m_label = new QLabel(tr("Read before. Carry on where it stopped?"), this);
    m_carryOn = new QPushButton(tr("&Carry On"), this);
    m_carryOn->setObjectName(QStringLiteral("CarryOn"));
    m_carryOn->setFocusPolicy(Qt::TabFocus);
    m_carryOn->setAccessibleDescription(tr("Reads the text from where it stopped last time."));
    m_dismiss = new QPushButton(tr("No, &Thanks"), this);
    m_dismiss->setObjectName(QStringLiteral("NoThanks"));
    m_dismiss->setFocusPolicy(Qt::TabFocus);
    m_dismiss->setAccessibleDescription(tr("Hides this offer."));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(6, 2, 6, 2);
    row->addWidget(m_label, 1);
    row->addWidget(m_carryOn);
    row->addWidget(m_dismiss);
    connect(m_carryOn, &QPushButton::clicked, this, [this] {
        withdraw();
        m_carryOnAt(m_position);
    });
    connect(m_dismiss, &QPushButton::clicked, this, &CarryOnOffer::withdraw);
    hide();
}

void CarryOnOffer::offer(int position) {
    m_position = position;
    const QWidget *window = parentWidget();
    // Over the foot of the toolbar, which every layout shows.
    setGeometry(0, 89 - OfferHeight, window->width(), OfferHeight);
    raise();
    show(); // shown, never focused: typing and the window's keys go where they went
}

void CarryOnOffer::withdraw() {
    hide();
}
