/*
 * Carries script records between the profiler and the script editor over the session bus. Outgoing
 * records enter at sendEvent, which drops some by type, sends others one way and hands types 2 and
 * 6 to sendAwaitingScript, whose reply handler ends in storeScript. Incoming calls enter at
 * Message, which compares the sender with m_editorBusName before receiveEvent acts on them. The
 * count in m_outstandingReplies ties the asynchronous replies to the quit path: the handler lowers
 * it and emits repliesSettled, which waitForReplies listens for.
 */
#include "SECommunication/AEController.h"

#include "Model/Interface/CQVD_NotificationDispatcher.h"
#include "Model/Interface/IQVD_Profile.h"
#include "Model/Interface/NotificationIds.h"
#include "ProfileMgr/IQVD_ProfileMgr.h"
#include "platform/UserDefaults.h"

#include "script_editor_adaptor.h"

#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include <utility>

using namespace scripteditor;

namespace {

// A null profile gives an empty id, which storeScript takes as nothing to store into, so a reply
// asked for without a profile is dropped.
QString profileId(IQVD_Profile* profile)
{
    if (!profile)
        return QString();
    IQVD_String sid;
    profile->GetSID(sid);
    return sid.c_str();
}

// A well-known name stands for the connection that owns it now.
QString uniqueNameOf(const QDBusConnection& connection, const QString& name)
{
    // Unique names start with a colon, such as :1.42, and need no lookup. An empty name stays
    // empty, and the send paths turn that into kNotSent.
    if (name.isEmpty() || name.startsWith(QLatin1Char(':')))
        return name;
    QDBusConnectionInterface* bus = connection.interface();
    const QDBusReply<QString> owner = bus ? bus->serviceOwner(name) : QDBusReply<QString>();
    if (!owner.isValid()) {
        qWarning("Script editor link: %s has no owner; nothing is sent to it or heard from it", qPrintable(name));
        return QString();
    }
    return owner.value();
}

} // namespace

AEController::AEController(QString editorBusName, AEControllerObserver* observer, platform::UserDefaults* settings)
    : AEController(QDBusConnection::sessionBus(), std::move(editorBusName), observer, settings)
{
}

// The name is resolved once, here. An editor that reconnects has a new unique name and needs a new
// controller, even if it takes the same well-known name.
AEController::AEController(const QDBusConnection& connection, QString editorBusName, AEControllerObserver* observer,
                           platform::UserDefaults* settings)
    : m_connection(connection),
      m_editorBusName(uniqueNameOf(connection, editorBusName)),
      m_observer(observer),
      m_settings(settings)
{
    qDBusRegisterMetaType<ScriptEditorReply>();
    // The adaptor is a child of this object, which deletes it. ExportAdaptors publishes attached
    // adaptors and not the object's own slots, so without it Message could not be called over the
    // bus.
    new ScriptEditorAdaptor(this);
    m_serving = m_connection.registerObject(kObjectPath, this, QDBusConnection::ExportAdaptors);
    if (!m_serving)
        qWarning("Script editor link: cannot serve %s: %s", qPrintable(kObjectPath),
                 qPrintable(m_connection.lastError().message()));
}

AEController::~AEController()
{
    // After a failed registration the path may belong to another controller on this connection, so
    // it is left alone.
    if (m_serving)
        m_connection.unregisterObject(kObjectPath);
}

std::int32_t AEController::sendEvent(const void* message, std::size_t size)
{
    if (!message || size < kTypeSize)
        return kBadRecord;
    const QByteArray record(static_cast<const char*>(message), static_cast<qsizetype>(size));
    // The size check above guarantees the four type bytes, so recordType has a value here.
    switch (*recordType(record)) {
    case kScript:
    case kLogText:
    case kClearLog:
    case kQuit:
        break;
    case kLoadFailed:
    case kScriptError:
        // Errors of a script that is not the one shown are not the editor's.
        if (!selectedIsActive())
            return 0;
        break;
    case kProfileName:
        // A malformed type 2 record and an empty name are treated alike: both return 0 with
        // nothing sent, and no script is asked for.
        if (profileNameOfRecord(record).value_or(QString()).isEmpty())
            return 0;
        // The editor answers with the script it held for the profile shown before.
        return sendAwaitingScript(record, m_observer ? m_observer->previousSelectedProfile() : nullptr);
    case kScriptBeforeQuit:
        // At this point the editor still holds the script of the selected profile, unlike with
        // type 2, where the selection has already moved on.
        return sendAwaitingScript(record, m_observer ? m_observer->selectedProfile() : nullptr);
    default:
        // 0 and 1 come only from the editor; 10 and above mean nothing.
        return 0;
    }
    if (m_editorBusName.isEmpty())
        return kNotSent;
    QDBusMessage call = QDBusMessage::createMethodCall(m_editorBusName, kObjectPath, kInterface, QStringLiteral("Message"));
    call << record;
    // send only queues the message, so 0 does not mean that the editor received it.
    return m_connection.send(call) ? 0 : kNotSent;
}

// Counts the call as outstanding until its watcher finishes, through a reply, an error or the
// timeout. The handler runs from the event loop, so a script is stored only after this method has
// returned.
std::int32_t AEController::sendAwaitingScript(const QByteArray& record, IQVD_Profile* into)
{
    if (m_editorBusName.isEmpty())
        return kNotSent;
    QDBusMessage call = QDBusMessage::createMethodCall(m_editorBusName, kObjectPath, kInterface, QStringLiteral("Message"));
    call << record;
    const QDBusPendingCall pending = m_connection.asyncCall(call, static_cast<int>(m_replyTimeout.count()));
    ++m_outstandingReplies;
    auto* watcher = new QDBusPendingCallWatcher(pending, this);
    // Kept by its string id: the profile may be gone, or another one
    // selected, when the reply arrives.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, id = profileId(into)](QDBusPendingCallWatcher* done) {
        // The watcher is emitting the signal handled here, so it must outlive this call.
        done->deleteLater();
        const QDBusPendingReply<ScriptEditorReply> reply = *done;
        // A reply of another signature, such as a plain string, is an error here too, because
        // QDBusPendingReply checks the argument types.
        if (reply.isError()) {
            qWarning("Script editor link: no script from the editor: %s", qPrintable(reply.error().message()));
        } else if (const ScriptEditorReply answer = reply.value(); answer.contains(QLatin1StringView(kScriptKey))) {
            if (const std::optional<QByteArray> script = scriptOfRecord(answer.value(QLatin1StringView(kScriptKey))))
                storeScript(id, *script);
            else
                qWarning("Script editor link: the editor's \"%s\" is not a script record; nothing changed", kScriptKey);
        }
        // Lowered after storeScript, so whoever waits for repliesSettled finds the profile already
        // changed. With two calls out the count goes 2, 1, 0 and the signal comes once.
        if (--m_outstandingReplies == 0)
            emit repliesSettled();
    });
    return pending.isFinished() && pending.isError() ? kNotSent : 0;
}

bool AEController::waitForReplies(std::chrono::milliseconds limit)
{
    if (m_outstandingReplies == 0)
        return true;
    // Code run by the nested loop may destroy this controller, so members are read afterwards only
    // if the guard still holds.
    QPointer<AEController> self(this);
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(this, &AEController::repliesSettled, &loop, &QEventLoop::quit);
    // Without this exit, destroying the controller during the wait would leave the loop running
    // until the deadline.
    connect(this, &QObject::destroyed, &loop, &QEventLoop::quit);
    deadline.start(limit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    return !self || m_outstandingReplies == 0;
}

void AEController::quitEditor()
{
    // With an empty bus name no reply is counted as outstanding, and the wait below ends at once.
    const QByteArray ask = makeValueRecord(kScriptBeforeQuit);
    sendEvent(ask.constData(), static_cast<std::size_t>(ask.size()));
    QPointer<AEController> self(this);
    if (!waitForReplies(m_quitReplyWait) && self)
        qWarning("Script editor link: the editor did not send its script in time; quitting it all the same");
    if (!self)
        return;
    const QByteArray quit = makeValueRecord(kQuit);
    sendEvent(quit.constData(), static_cast<std::size_t>(quit.size()));
}

ScriptEditorReply AEController::Message(const QByteArray& record)
{
    // A direct C++ call has no D-Bus message to take a sender from, so only calls from the bus are
    // compared.
    if (calledFromDBus() && message().service() != m_editorBusName) {
        qWarning("Script editor link: refusing a message from %s, which is not the editor", qPrintable(message().service()));
        // sendErrorReply also marks the call as answered, so the empty map returned next is not
        // sent as a second reply.
        sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Only the script editor that Halvex Zentrik launched is heard"));
        return {};
    }
    return receiveEvent(record);
}

ScriptEditorReply AEController::receiveEvent(const QByteArray& record)
{
    const std::optional<std::uint32_t> type = recordType(record);
    if (!type)
        return {};
    IQVD_Profile* selected = m_observer ? m_observer->selectedProfile() : nullptr;
    switch (*type) {
    case kAskForProfile: {
        if (!selected)
            return {};
        IQVD_String name;
        selected->GetName(name);
        // A profile without a name is answered like no profile, in line with sendEvent, which does
        // not announce one either.
        if (name.is_empty())
            return {};
        return {{QString::fromLatin1(kProfileKey), makeProfileNameRecord(name.c_str())},
                {QString::fromLatin1(kScriptKey),
                 makeScriptRecord(QByteArrayView(selected->GetScriptContent(), selected->GetScriptLength()))}};
    }
    case kShowScriptOutput: {
        // The flag is the byte at offset 4, so the record needs at least 5 bytes.
        if (static_cast<std::size_t>(record.size()) <= kTypeSize)
            return {};
        // The notification carries the address of this local, so a receiver must not keep the
        // pointer. It sees the raw byte: 7 arrives as 7, while the setting becomes true.
        std::uint8_t show = static_cast<std::uint8_t>(record.at(kTypeSize));
        if (m_settings) {
            // Stored before the notification goes out, so a receiver that reads the setting finds
            // the new choice.
            m_settings->setValue(QStringLiteral("ScriptLCDOutput"), show != 0);
            m_settings->synchronize();
        }
        if (CQVD_NotificationDispatcher::HasInstance())
            CQVD_NotificationDispatcher::GetInstance()->SendNotification(NOTIFY_SCRIPT_LCD_OUTPUT_TOGGLED, nullptr, &show);
        return {};
    }
    case kScript:
        // Stored and saved; a running script goes on with what it loaded.
        if (const std::optional<QByteArray> script = scriptOfRecord(record))
            storeScript(profileId(selected), *script);
        else
            qWarning("Script editor link: the editor's script is not a script record; nothing changed");
        return {};
    default:
        return {};
    }
}

void AEController::storeScript(const QString& id, const QByteArray& script)
{
    if (id.isEmpty() || !IQVD_ProfileMgr::HasInstance())
        return;
    IQVD_ProfileMgr* manager = IQVD_ProfileMgr::GetInstance();
    // Looked up at the time of storing: a profile removed since the request was sent is not found,
    // and its script is dropped.
    IQVD_Profile* profile = manager->GetProfileBySID(id);
    if (!profile)
        return;
    // Passing a C string loses nothing, because scriptOfRecord has already cut the script at its
    // first zero byte.
    profile->SetScriptContent(script.constData());
    manager->UpdateProfile(profile);
}

bool AEController::selectedIsActive()
{
    IQVD_Profile* selected = m_observer ? m_observer->selectedProfile() : nullptr;
    // Compares pointers, so the observer must hand out the manager's own profile objects and not
    // copies.
    return selected && IQVD_ProfileMgr::HasInstance() && selected == IQVD_ProfileMgr::GetInstance()->GetActiveProfile();
}
