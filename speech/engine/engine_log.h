#pragma once

#include <QLoggingCategory>

// Where the engine's errors go when nobody listens for them.
Q_DECLARE_LOGGING_CATEGORY(lcKavixEngine)
