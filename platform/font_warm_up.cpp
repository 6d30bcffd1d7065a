#include "platform/font_warm_up.h"

#include <fontconfig/fontconfig.h>

// Fontconfig makes its configuration current with an atomic exchange, so a first use elsewhere
// meanwhile costs time, never correctness.
void FontWarmUp::start() {
    if (!m_thread.joinable())
        m_thread = std::thread([] { FcInit(); });
}

void FontWarmUp::wait() {
    if (m_thread.joinable())
        m_thread.join();
}
