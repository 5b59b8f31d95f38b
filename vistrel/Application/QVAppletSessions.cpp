/*
 * Supplies a session factory that answers each new client with a null dispatcher instead of a
 * session.
 */
#include "Application/QVAppletSessions.h"

#include "IPCClass/QVServer.h"

#include <QLoggingCategory>

namespace {

// Until applet sessions are part of the program, connections are refused.
class RefusingSessionFactory final : public IAppletSessionFactory {
public:
    std::shared_ptr<IAppletRequestDispatcher> HandleNewClientConnection() override
    {
        // The flag keeps clients that connect again and again from filling the log with the same
        // warning.
        if (!m_warned) {
            m_warned = true;
            qWarning("Vistrel: this build serves no applet sessions; refusing applet connections");
        }
        return nullptr;
    }

private:
    bool m_warned = false;
};

} // namespace

std::unique_ptr<IAppletSessionFactory> MakeAppletSessionFactory()
{
    return std::make_unique<RefusingSessionFactory>();
}
