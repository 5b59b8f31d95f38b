#pragma once

#include "platform/Format.h"

#include <QString>

#include <optional>

void QuorTraceText(const std::optional<QString>& text);

// Debug trace: formats printf-style and writes the text as it is (no newline
// added) to the standard error stream. Texts of more than 511 UTF-8 bytes are
// not written.
template <class... Arguments>
void QuorTrace(const QString& format, const Arguments&... arguments)
{
    QuorTraceText(platform::format(format, arguments...));
}
