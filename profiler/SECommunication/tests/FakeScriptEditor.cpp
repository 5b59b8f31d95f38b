/*
 * Plays the script editor for the tests. Message records each call and answers it from what the
 * test has set, or parks it in m_held until answerHeld; send goes the other way and calls the
 * profiler. The waits run the event loop, so that both ends can work within one thread.
 */
#include "FakeScriptEditor.h"

#include "SECommunication/AEController.h"

#include "fake_script_editor_adaptor.h"
#include "script_editor_interface.h"

#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusPendingReply>
#include <QTest>

FakeScriptEditor::FakeScriptEditor(const QDBusConnection& connection) : m_connection(connection)
{
    qDBusRegisterMetaType<ScriptEditorReply>();
    new FakeScriptEditorAdaptor(this);
    // The object is registered before the well-known name is taken, so whoever finds the name can
    // already reach the object.
    m_serving = m_connection.isConnected()
        && m_connection.registerObject(AEController::kObjectPath, this, QDBusConnection::ExportAdaptors)
        && m_connection.interface()->registerService(AEController::kEditorBusName).value()
            == QDBusConnectionInterface::ServiceRegistered;
}

FakeScriptEditor::~FakeScriptEditor()
{
    m_connection.unregisterObject(AEController::kObjectPath);
}

std::vector<std::uint32_t> FakeScriptEditor::types() const
{
    std::vector<std::uint32_t> result;
    for (const QByteArray& record : records)
        result.push_back(scripteditor::recordType(record).value_or(~0u));
    return result;
}

bool FakeScriptEditor::awaitRecords(std::size_t count)
{
    return QTest::qWaitFor([&] { return records.size() >= count; }, 10'000);
}

ScriptEditorReply FakeScriptEditor::Message(const QByteArray& record)
{
    records.push_back(record);
    if (onRecord)
        onRecord(record);
    const std::uint32_t type = scripteditor::recordType(record).value_or(~0u);
    // Qt now ignores the returned map, which lets a call stay unanswered or get a reply of another
    // signature. A held type wins over oddReply, and oddReply over the replies map.
    setDelayedReply(true);
    if (held.contains(type)) {
        m_held.push_back(message());
    } else if (oddReply) {
        connection().send(message().createReply(*oddReply));
    } else {
        const auto found = replies.find(type);
        const ScriptEditorReply reply = found == replies.end() ? ScriptEditorReply() : found->second;
        connection().send(message().createReply(QVariant::fromValue(reply)));
    }
    return {};
}

void FakeScriptEditor::answerHeld(const ScriptEditorReply& reply)
{
    for (const QDBusMessage& call : m_held)
        m_connection.send(call.createReply(QVariant::fromValue(reply)));
    // A call may be answered only once, so the answered ones are forgotten.
    m_held.clear();
}

std::optional<ScriptEditorReply> FakeScriptEditor::send(const QString& profiler, const QByteArray& record)
{
    ComQuorvantScriptEditorInterface proxy(profiler, AEController::kObjectPath, m_connection);
    // The call is asynchronous because the profiler answers from this same thread; blocking here
    // would keep it from running.
    QDBusPendingReply<ScriptEditorReply> reply = proxy.Message(record);
    (void)QTest::qWaitFor([&] { return reply.isFinished(); }, 10'000);
    if (!reply.isFinished() || reply.isError()) {
        lastError = reply.isFinished() ? reply.error().name() : QStringLiteral("no reply");
        return std::nullopt;
    }
    lastError.clear();
    return reply.value();
}
