#pragma once

#include <QLoggingCategory>

// Clockglance's own messages; its debug lines are off unless
// QT_LOGGING_RULES turns them on ("suite.applets.clockglance.debug=true").
Q_DECLARE_LOGGING_CATEGORY(lcClockglance)
