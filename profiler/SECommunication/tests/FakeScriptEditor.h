#pragma once

// A script editor on a bus connection of the test's: it owns
// com.quorvant.Scriptorium, serves /ScriptEditor, keeps every record the
// profiler sends and answers as the test tells it. Its calls to the profiler
// go through the proxy made from the same introspection file.

#include "SECommunication/ScriptEditorRecords.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

class ComQuorvantScriptEditorInterface;

class FakeScriptEditor : public QObject, protected QDBusContext
{
    Q_OBJECT

public:
    explicit FakeScriptEditor(const QDBusConnection& connection);
    ~FakeScriptEditor() override;
    bool serving() const { return m_serving; }
    QString uniqueName() const { return m_connection.baseService(); }

    // What the profiler sent, in order.
    std::vector<QByteArray> records;
    // The types sent, in order.
    std::vector<std::uint32_t> types() const;
    // Waits (running the event loop) until `count` records have come.
    bool awaitRecords(std::size_t count);

    // The answer to a type; an empty map for the others.
    std::map<std::uint32_t, ScriptEditorReply> replies;
    // Types whose calls are held unanswered until answerHeld.
    std::set<std::uint32_t> held;
    // Answers with this one argument in place of the map (a wrong signature).
    std::optional<QVariant> oddReply;
    // Called for each record as it arrives.
    std::function<void(const QByteArray&)> onRecord;
    void answerHeld(const ScriptEditorReply& reply);
    std::size_t heldCalls() const { return m_held.size(); }

    // A message to the profiler's /ScriptEditor, awaited; the reply, or
    // nothing when the call failed (with the error's name in lastError).
    std::optional<ScriptEditorReply> send(const QString& profiler, const QByteArray& record);
    QString lastError;

public slots:
    ScriptEditorReply Message(const QByteArray& record);

private:
    QDBusConnection m_connection;
    bool m_serving = false;
    std::vector<QDBusMessage> m_held;
};
