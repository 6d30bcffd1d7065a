#include "platform/font_warm_up.h"

#include <QFontMetrics>

#include <fontconfig/fontconfig.h>

// Fontconfig makes its configuration current with an atomic exchange, and Qt's font database
// takes its own lock, so a first use elsewhere meanwhile costs time, never correctness.
void FontWarmUp::start() {
    if (!m_thread.joinable())
        m_thread = std::thread([] { FcInit(); });
}

void FontWarmUp::warm(QList<QFont> fonts) {
    m_thread =
        std::thread([configuration = std::move(m_thread), fonts = std::move(fonts)]() mutable {
            if (configuration.joinable())
                configuration.join();
            for (const QFont &font : fonts)
                QFontMetrics(font).height();
        });
}

void FontWarmUp::wait() {
    if (m_thread.joinable())
        m_thread.join();
}
