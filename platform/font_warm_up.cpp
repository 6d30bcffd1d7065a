#include "platform/font_warm_up.h"

#include "platform/controls.h"

#include <QFontMetrics>

#include <fontconfig/fontconfig.h>

// Fontconfig makes its configuration current with an atomic exchange, and Qt's font database
// takes its own lock, so a first use elsewhere meanwhile costs time, never correctness.
void FontWarmUp::warm(QList<QFont> fonts) {
    if (m_thread.joinable())
        m_thread.join();
    m_thread = std::thread([fonts = std::move(fonts)] {
        FcInit(); // the whole configuration, which the first font would read otherwise
        for (const QFont &font : fonts)
            QFontMetrics(font).height();
    });
}

// QImage is safe off the GUI thread; only the pixmaps made of them belong to it.
void FontWarmUp::readPictures(QStringList files) {
    if (m_pictureThread.joinable())
        m_pictureThread.join();
    m_pictures.clear();
    m_pictureThread = std::thread([this, files = std::move(files)] {
        QList<QImage> pictures;
        for (const QString &file : files)
            pictures << ReadPicture(file).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        m_pictures = std::move(pictures);
    });
}

QList<QImage> FontWarmUp::pictures() {
    if (m_pictureThread.joinable())
        m_pictureThread.join();
    return m_pictures;
}

void FontWarmUp::wait() {
    if (m_thread.joinable())
        m_thread.join();
    if (m_pictureThread.joinable())
        m_pictureThread.join();
}
