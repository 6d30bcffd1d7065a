#pragma once

#include <QLoggingCategory>

// Where the engine's errors go when nobody listens for them; its debug messages (the voice of
// each piece of a text) only when asked for, as with QT_LOGGING_RULES="kavix.engine.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcKavixEngine)
