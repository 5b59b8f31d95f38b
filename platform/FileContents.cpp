#include "platform/FileContents.h"

#include <QFile>

namespace platform {

std::optional<QByteArray> readFileContents(const QString& path, qint64 maximumSize, QString* error)
{
    const auto fail = [&](const QString& message) -> std::optional<QByteArray> {
        if (error)
            *error = message;
        return std::nullopt;
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot open %1: %2").arg(path, file.errorString()));
    // Read in pieces: special files report no size, and a size checked first
    // may grow before it is read.
    QByteArray contents;
    char piece[64 * 1024];
    while (true) {
        const qint64 count = file.read(piece, sizeof piece);
        if (count < 0)
            return fail(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
        if (count == 0)
            return contents;
        if (contents.size() + count > maximumSize)
            return fail(QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(maximumSize));
        contents.append(piece, count);
    }
}

} // namespace platform
