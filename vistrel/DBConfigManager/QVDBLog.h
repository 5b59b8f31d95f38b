#pragma once

#include <QLoggingCategory>

// The configuration store's warnings (files it cannot read or write).
Q_DECLARE_LOGGING_CATEGORY(lcConfigurationStore)
