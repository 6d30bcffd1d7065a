#pragma once

#include <chrono>
#include <functional>

class QWidget;

// Runs then once the window has been painted for the first time and the paint has reached the
// display, from the event loop; or once bound has passed without a paint (a window started
// minimised, say), so that then always runs; at once when a key or a mouse button is pressed in
// the window before. What is not needed to show the window waits here.
void AfterFirstPaint(QWidget *window, std::function<void()> then,
                     std::chrono::milliseconds bound = std::chrono::milliseconds(500));
