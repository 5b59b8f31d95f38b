#pragma once

#include <QString>

// Where applets find Vistrel: "<temporary items>/<service id>.<uid>".
namespace AppletSocket {

// The reverse-DNS service identifier that server and client share.
constexpr const char* kServiceIdentifier = SUITE_ID_PREFIX ".vistrel";

// The socket path of the current user; empty when the temporary-items
// folder cannot be found.
QString SocketPath();

} // namespace AppletSocket
