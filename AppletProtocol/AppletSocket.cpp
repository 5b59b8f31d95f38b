/*
 * Joins folder, service identifier and the process's real user id, so that users sharing a folder
 * get different sockets.
 */
#include "AppletProtocol/AppletSocket.h"

#include "platform/Places.h"

#include <unistd.h>

namespace AppletSocket {

QString SocketPath()
{
    const QString folder = platform::Places::temporaryItemsFolder();
    if (folder.isEmpty())
        return {};
    return QStringLiteral("%1/%2.%3").arg(folder, QString::fromLatin1(kServiceIdentifier)).arg(::getuid());
}

} // namespace AppletSocket
