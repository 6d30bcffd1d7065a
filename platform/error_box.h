#pragma once

#include "platform/exception.h"

#include <functional>

// Shows the error box (caption "Kavix", error icon, one OK button). Tests install a recorder
// instead, so that no test ever shows a modal box.
using ErrorReporter = std::function<void(const QString &boxText)>;
void ShowErrorBox(const QString &message);
ErrorReporter SetErrorReporter(ErrorReporter reporter); // returns the previous one

// Reports an exception escaping from f and returns normally; the caller goes on.
// Returns true when f ran to its end.
bool Guarded(const std::function<void()> &f);

// An information box that does not wait for its answer (caption "Kavix", one OK button).
void ShowNoticeBox(const QString &text);
