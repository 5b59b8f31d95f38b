#pragma once

#include "SECommunication/ScriptEditorRecords.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstddef>
#include <cstdint>

class IQVD_Profile;
namespace platform {
class UserDefaults;
}

// What the link with the script editor asks of its observer (the main
// window controller): the profile shown now and the one shown before it.
class AEControllerObserver
{
public:
    virtual ~AEControllerObserver() = default;
    virtual IQVD_Profile* selectedProfile() = 0;
    virtual IQVD_Profile* previousSelectedProfile() = 0;
};

// The profiler's end of the link with the script editor it launched, over
// the session bus (com.quorvant.ScriptEditor.xml). It sends the profiler's
// records to the editor's unique bus name and serves /ScriptEditor on the
// profiler's connection for the editor's records 0, 1 and 3. Calls from any
// other bus name are refused.
//
// Nothing waits on the main thread: the replies to 2 and 6 arrive later
// (within kReplyTimeout), and each goes into the profile it was asked about
// when it was sent, found again by its string id. Main thread only; one
// controller at a time serves /ScriptEditor on a connection.
class AEController : public QObject, protected QDBusContext
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kReplyTimeout{10'000};
    // How long quitting waits for the editor's script before sending 7.
    static constexpr std::chrono::milliseconds kQuitReplyWait{5'000};
    // sendEvent's statuses besides 0.
    static constexpr std::int32_t kBadRecord = -50;
    static constexpr std::int32_t kNotSent = -1;

    static inline const QString kObjectPath = QStringLiteral("/ScriptEditor");
    static inline const QString kInterface = QStringLiteral("com.quorvant.ScriptEditor");
    static inline const QString kEditorBusName = QStringLiteral("com.quorvant.Scriptorium");

    // editorBusName: the unique bus name of the editor's connection.
    // settings: where the editor's choice of script output is kept
    // ("ScriptLCDOutput"); may be null.
    AEController(QString editorBusName, AEControllerObserver* observer, platform::UserDefaults* settings = nullptr);
    AEController(const QDBusConnection& connection, QString editorBusName, AEControllerObserver* observer,
                 platform::UserDefaults* settings = nullptr);
    ~AEController() override;
    AEController(const AEController&) = delete;
    AEController& operator=(const AEController&) = delete;

    // Sends one record (see ScriptEditorRecords.h) without waiting: 0 when
    // it was handed to the bus or, as for types 0, 1 and 10 and above, or
    // 8 and 9 while the selected profile is not the active one, needs no
    // sending; kBadRecord for a record shorter than its type; kNotSent when
    // the bus refused it.
    virtual std::int32_t sendEvent(const void* message, std::size_t size);

    // Waits, running the event loop without user input, until every reply
    // asked for has arrived or failed, or `limit` has passed. True when none
    // is left outstanding.
    bool waitForReplies(std::chrono::milliseconds limit);
    // The quit path: 6, its reply awaited at most kQuitReplyWait, then 7.
    void quitEditor();

    // Whether /ScriptEditor is served on the connection.
    bool isServing() const { return m_serving; }
    const QString& editorBusName() const { return m_editorBusName; }
    int outstandingReplies() const { return m_outstandingReplies; }
    // Tests shorten the time a reply is waited for.
    void setReplyTimeout(std::chrono::milliseconds timeout) { m_replyTimeout = timeout; }
    void setQuitReplyWait(std::chrono::milliseconds wait) { m_quitReplyWait = wait; }

public slots:
    // com.quorvant.ScriptEditor.Message, from the editor.
    ScriptEditorReply Message(const QByteArray& record);

signals:
    void repliesSettled();

private:
    ScriptEditorReply receiveEvent(const QByteArray& record);
    std::int32_t sendAwaitingScript(const QByteArray& record, IQVD_Profile* into);
    void storeScript(const QString& profileId, const QByteArray& script);
    bool selectedIsActive();

    QDBusConnection m_connection;
    QString m_editorBusName;
    AEControllerObserver* m_observer;
    platform::UserDefaults* m_settings;
    std::chrono::milliseconds m_replyTimeout = kReplyTimeout;
    std::chrono::milliseconds m_quitReplyWait = kQuitReplyWait;
    int m_outstandingReplies = 0;
    bool m_serving = false;
};
