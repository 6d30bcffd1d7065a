#pragma once

#include <QFont>
#include <QImage>
#include <QList>
#include <QStringList>

#include <thread>

// A window's first captions wait for fonts: fontconfig reads its whole configuration on first
// use, and Qt then lists the fonts and finds each family's fallbacks. All of that is global, so
// it can be done on a thread while the rest of the start goes on; the engines that draw stay
// with the thread that draws. The window's icon is decoded beside them, on a thread of its own.
class FontWarmUp {
public:
    FontWarmUp() = default;
    ~FontWarmUp() { wait(); }
    FontWarmUp(const FontWarmUp &) = delete;
    FontWarmUp &operator=(const FontWarmUp &) = delete;

    // Fontconfig's configuration, then Qt's font database and these fonts' matches. The
    // application object must exist, and outlive wait(); the thread reads the environment.
    void warm(QList<QFont> fonts);
    // These PNG pictures (as ReadPicture reads them), after the application object is made.
    void readPictures(QStringList files);
    // The pictures read, in the order given (a null image for one that failed); waits for them.
    QList<QImage> pictures();
    // Before the first font is used.
    void wait();

private:
    std::thread m_thread;
    std::thread m_pictureThread;
    QList<QImage> m_pictures;
};
