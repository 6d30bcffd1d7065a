#pragma once

#include <thread>

// Fontconfig reads its whole configuration the first time a font is asked for: most of what the
// window's first caption costs. Started before the application object, it is read on a thread of
// its own while Qt connects to the display; wait() before the first font is used.
class FontWarmUp {
public:
    FontWarmUp() = default;
    ~FontWarmUp() { wait(); }
    FontWarmUp(const FontWarmUp &) = delete;
    FontWarmUp &operator=(const FontWarmUp &) = delete;

    void start(); // once; the thread reads the environment
    void wait();

private:
    std::thread m_thread;
};
