#pragma once

#include "platform/controls.h"

#include <functional>

class QLabel;
class QPushButton;

// The offer to carry on reading a text where it stopped in an earlier run: a strip across the
// foot of the toolbar that asks nothing until the user turns to it. It never takes the keyboard;
// Tab reaches its two buttons.
// A panel of the window, as screen readers see it: a group inside the one frame.
class CarryOnOffer : public TPanel {
    Q_OBJECT
public:
    CarryOnOffer(QWidget *window, std::function<void(int position)> carryOn);

    void offer(int position); // shows it, for the place position of the text box
    void withdraw();          // hides it
    QPushButton *carryOnButton() const { return m_carryOn; }
    QPushButton *dismissButton() const { return m_dismiss; }

private:
    std::function<void(int)> m_carryOnAt;
    QLabel *m_label;
    QPushButton *m_carryOn;
    QPushButton *m_dismiss;
    int m_position = 0;
};
