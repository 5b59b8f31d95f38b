/*
 * Writes an already formatted text to stderr in one call, dropping an absent one silently.
 */
#include "Utilities/QuorTrace.h"

#include <cstdio>

void QuorTraceText(const std::optional<QString>& text)
{
    if (!text)
        return;
    const QByteArray utf8 = text->toUtf8();
    if (utf8.size() > 511)
        return;
    std::fwrite(utf8.constData(), 1, static_cast<std::size_t>(utf8.size()), stderr);
}
