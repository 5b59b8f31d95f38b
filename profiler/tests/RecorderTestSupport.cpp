/*
 * Starts a private X server before the application exists and turns bus notifications into short
 * strings that tests can compare. The start hook has to run first, since displayName() merely
 * looks up the server. A BusLog registers for its ids on construction, and OnNotification then
 * appends one entry per call, in order of arrival.
 */
#include "RecorderTestSupport.h"

#include "Model/Interface/GameKeyTypes.h"
#include "Model/Interface/NotificationIds.h"

#include "PrivateXServer.h"
#include "TestProgramHooks.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

testsupport::PrivateXServer* server()
{
    return testsupport::PrivateXServer::forProgram();
}

} // namespace

// Qt joins the program's own X server: keys typed here, grabs and focus
// cannot disturb other tests nor be disturbed by them.
extern "C" void suiteTestBeforeApplication(int, char**)
{
    // Listing tests runs none of them, so that mode needs no server.
    if (!GTEST_FLAG_GET(list_tests))
        testsupport::PrivateXServer::startForProgram();
}

namespace recordertest {

QByteArray displayName()
{
    return server() ? server()->displayName() : QByteArray();
}

QString describe(const IQVD_Event* event)
{
    if (!event)
        return QStringLiteral("-");
    switch (event->GetEventType()) {
    case IQVD_Event::ET_KEYDOWN:
        return QStringLiteral("down %1").arg(event->GetScanCode());
    case IQVD_Event::ET_KEYUP:
        return QStringLiteral("up %1").arg(event->GetScanCode());
    case IQVD_Event::ET_DELAY:
        return QStringLiteral("delay %1").arg(event->GetDelay());
    default:
        return QStringLiteral("type %1").arg(event->GetEventType());
    }
}

BusLog::BusLog(std::initializer_list<std::uint32_t> ids)
{
    for (std::uint32_t id : ids)
        RegisterForNotification(id);
}

BusLog::~BusLog()
{
    // Ends the registrations before the entries they write to are destroyed.
    UnregisterForAllNotifications();
}

void BusLog::OnNotification(std::uint32_t id, IQVD_Object*, void* context)
{
    switch (id) {
    case NOTIFY_RECORDER_EVENT_ADDED:
        // The cast is unchecked, so context must be an event or null, which describe() accepts.
        entries.append(QStringLiteral("6 ") + describe(static_cast<IQVD_Event*>(context)));
        break;
    case NOTIFY_QUICKMACRO_DONE:
    case NOTIFY_QUICKMACRO_ABORTED:
        entries.append(context ? QStringLiteral("%1:%2").arg(id).arg(*static_cast<GAMEKEY_CODE*>(context))
                               : QString::number(id));
        break;
    default:
        // Context is ignored here because its type depends on the id.
        entries.append(QString::number(id));
        break;
    }
}

} // namespace recordertest
