#include "platform/FileContents.h"

#include <QFile>
#include <QtGlobal>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

bool failWith(QString* error, const QString& message)
{
    if (error)
        *error = message;
    return false;
}

QString systemReason(int number)
{
    return QString::fromLocal8Bit(std::strerror(number));
}

enum class Look { BeforeOpen, ListedAlready };

int openRegular(const QString& path, struct stat& status, QString* error, Look look)
{
    const QByteArray name = QFile::encodeName(path);
    const auto notRegular = [&] {
        const QString message = QStringLiteral("%1 is not a regular file").arg(path);
        qWarning("%s; not read", qUtf8Printable(message));
        return failWith(error, message);
    };
    // Looked at first, so that a device node is not even opened (opening
    // some has effects); checked again on the descriptor, which is what is read.
    if (look == Look::BeforeOpen && ::stat(name.constData(), &status) == 0 && !S_ISREG(status.st_mode)) {
        notRegular();
        return -1;
    }
    // Non-blocking: a FIFO put in the file's place after the look would
    // otherwise hold the open until someone writes to it.
    const int descriptor = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) {
        failWith(error, QStringLiteral("cannot open %1: %2").arg(path, systemReason(errno)));
        return -1;
    }
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        notRegular();
        return -1;
    }
    return descriptor;
}

} // namespace

int openRegularFile(const QString& path, struct stat& status, QString* error)
{
    return openRegular(path, status, error, Look::BeforeOpen);
}

int openListedRegularFile(const QString& path, struct stat& status, QString* error)
{
    return openRegular(path, status, error, Look::ListedAlready);
}

std::optional<QByteArray> readFileContents(const QString& path, qint64 maximumSize, QString* error)
{
    struct stat status {};
    const int descriptor = openRegularFile(path, status, error);
    if (descriptor < 0)
        return std::nullopt;
    const auto fail = [&](const QString& message) -> std::optional<QByteArray> {
        ::close(descriptor);
        failWith(error, message);
        return std::nullopt;
    };
    // Read in pieces: some files report no size (those of /proc), and a size
    // checked first may grow before it is read.
    if (status.st_size > maximumSize)
        return fail(QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(maximumSize));
    // Room for the whole file at once, so that a large one is not copied
    // over and over as it grows.
    QByteArray contents;
    contents.reserve(qsizetype(status.st_size));
    char piece[64 * 1024];
    while (true) {
        const ssize_t count = ::read(descriptor, piece, sizeof piece);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return fail(QStringLiteral("cannot read %1: %2").arg(path, systemReason(errno)));
        if (count == 0)
            break;
        if (contents.size() + count > maximumSize)
            return fail(QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(maximumSize));
        contents.append(piece, count);
    }
    ::close(descriptor);
    return contents;
}

} // namespace platform
