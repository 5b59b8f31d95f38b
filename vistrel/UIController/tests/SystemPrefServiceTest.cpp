// The settings service as the settings program sees it: a client connection
// on a dbus-daemon of the test's own calls /Lodestar, served by the UI
// controller over the real managers, store (on the temporary home) and
// simulated monochrome and colour LCDs, with applets on the real socket.
#include "FakeLogind.h"
#include "TestApplet.h"
#include "VistrelServerHarness.h"

#include "EventBus/QVEventCodes.h"
#include "UIController/QVUIController.h"
#include "UIController/SystemPref/QVPUIProxy.h"
#include "UIController/SystemPref/QVSystemPrefUIController.h"
#include "MainLoop.h"
#include "TestHome.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QFile>

#include "platform/Places.h"
#include "platform/desktop/ApplicationTerminationWatcher.h"

#include <gtest/gtest.h>

#include <thread>

#include <csignal>

namespace {

using Maps = QList<QVariantMap>;

// The callbacks one client connection receives, in order: "name arg...".
class Callbacks : public QObject {
    Q_OBJECT

public:
    // An empty service name makes the connection take these signals from whichever bus name sends
    // them. The slot receives the whole QDBusMessage, so one slot serves callbacks with different
    // arguments.
    Callbacks(QDBusConnection connection) : m_connection(connection)
    {
        // A callback that is not in this list is never recorded, so a test that compares the whole
        // of "received" speaks for these names alone.
        for (const char* name : {"addedApplet", "removedApplet", "deviceSettingsUpdatedForDevice",
                                 "newDeviceConnectedWithDeviceId", "deviceDisconnectedWithDeviceId",
                                 "vistrelWillTerminate"})
            m_connection.connect(QString(), QVPUIProxy::kObjectPath, QVPUIProxy::kInterface, QString::fromLatin1(name),
                                 this, SLOT(arrived(QDBusMessage)));
    }
    // Matches a whole entry, arguments included: "newDeviceConnectedWithDeviceId" alone does not
    // match an entry that carries an id.
    bool Has(const QString& callback) const { return received.contains(callback); }

    // Filled while the test's main loop runs, so a test has to run the loop before it reads this
    // list.
    QStringList received;

public slots:
    // Writes name and arguments into one line with single spaces between them, so an id of 1004
    // gives "newDeviceConnectedWithDeviceId 1004". A callback without arguments leaves just its
    // name.
    void arrived(const QDBusMessage& message)
    {
        QStringList words {message.member()};
        for (const QVariant& argument : message.arguments())
            words.append(argument.toString());
        received.append(words.join(' '));
    }

private:
    // A QDBusConnection is a counted handle on the connection. While this copy lives the
    // connection stays open, so a test that wants its client gone must destroy this object as
    // well.
    QDBusConnection m_connection;
};

// The store's device-settings events, as the devices get them.
class SettingsSeen : public QVListener {
public:
    explicit SettingsSeen(QVDBConfigManager* store) { store->AddListener(this); }
    // Stops listening here, in the destructor of the class itself, while the mutex and the list
    // still exist. Members are destroyed after this body, and an event arriving then would use
    // them dead.
    ~SettingsSeen() override { StopListening(); }
    // Copies the settings out of the sender's record, so what the sender does with the record
    // later does not alter what was seen. Events of other categories or codes, or without a
    // record, are passed over, and the answer is 1 in either case.
    int CompletionRoutine(int32_t category, int32_t code, intptr_t, void* data) override
    {
        if (category == QVEvent::ConfigurationStore::kCategory && code == QVEvent::ConfigurationStore::kDeviceSettings
            && data) {
            // The store sends its events from its own thread while the test reads on the main
            // thread.
            std::lock_guard lock(m_mutex);
            m_seen.push_back(static_cast<const LCDDBActiveDeviceSetting*>(data)->settings);
        }
        return 1;
    }
    // Returns a copy made under the lock, so a test can walk through it while further events
    // arrive.
    std::vector<DBLCDSettings> Seen()
    {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }

private:
    std::mutex m_mutex;
    std::vector<DBLCDSettings> m_seen;
};

// The permissions the applet sessions report as theirs after a change, in
// the order they report them (the store takes each over).
class PermissionsReported : public QVListener {
public:
    explicit PermissionsReported(QVAppletManager* applets) { applets->AddListener(this); }
    ~PermissionsReported() override { StopListening(); }
    // This event carries its record in the integer argument, unlike the store's device settings,
    // which come through the data pointer. A value of zero therefore means there is no record to
    // read.
    int CompletionRoutine(int32_t category, int32_t code, intptr_t value, void*) override
    {
        if (category == QVEvent::AppletSession::kCategory && code == QVEvent::AppletSession::kPermissionChanged
            && value) {
            const auto* permission = reinterpret_cast<const LCDDBDevicePermission*>(value);
            std::lock_guard lock(m_mutex);
            // Keeps the device id and the permission by value, in order of arrival, because the
            // order of the reports is part of what is tested.
            m_reported.emplace_back(permission->deviceId, permission->permission);
        }
        return 1;
    }
    // A copy under the lock, since the sessions report from their own threads.
    std::vector<std::pair<int, int32_t>> Reported()
    {
        std::lock_guard lock(m_mutex);
        return m_reported;
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<int, int32_t>> m_reported;
};

// Client and service sit on two connections in one process and one thread. Each request travels
// over the private bus and is answered only while this thread runs its main loop, which is why the
// helpers send asynchronously and then run the loop. Call gives the raw reply, Map and List decode
// the two reply shapes, and States reduces an applet's answer to what most applet tests compare.
class SystemPrefService : public testing::Test {
protected:
    // The bus and the server have to be up before the controller is put on the service connection.
    // A fatal failure here keeps the test body from running against a service that is not there.
    void SetUp() override
    {
        ASSERT_TRUE(bus.Started());
        ASSERT_TRUE(vistrel.started);
        ui.Init(service);
        ASSERT_TRUE(client.isConnected());
    }
    // One test ends the controller itself to hear the farewell callback, so DestroyUIController
    // has to bear this second call.
    void TearDown() override { ui.DestroyUIController(); }

    // Returns at once with the call still open. Tests use it directly when something else must
    // happen before the answer, as during a blink; without "from" the request comes from the
    // fixture's client.
    QDBusPendingCall Send(const QString& method, const QVariantList& arguments = {}, QDBusConnection* from = nullptr)
    {
        QDBusMessage request = QDBusMessage::createMethodCall(QVPUIProxy::kServiceName, QVPUIProxy::kObjectPath,
                                                              QVPUIProxy::kInterface, method);
        request.setArguments(arguments);
        // A blocking call would stop the very thread that has to answer it, and nothing would come
        // back before the timeout.
        return (from ? *from : client).asyncCall(request, 60'000);
    }
    // Waits for the answer and hands it over as it is, error replies included, so that tests can
    // check for a refusal as well as for success.
    QDBusMessage Call(const QString& method, const QVariantList& arguments = {},
                      QDBusConnection* from = nullptr)
    {
        // The service answers on this thread: run its loop while waiting.
        QDBusPendingCall pending = Send(method, arguments, from);
        testsupport::runMainLoopUntil([&] { return pending.isFinished(); }, 60'000);
        return pending.reply();
    }
    // An error reply marks the test as failed but does not end it. A reply without arguments
    // counts as an empty map, which is also how the tests recognise an unknown device or applet.
    QVariantMap Map(const QString& method, const QVariantList& arguments = {})
    {
        const QDBusMessage reply = Call(method, arguments);
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << method.toStdString();
        // A dictionary arrives as a QDBusArgument, still in its wire form; qdbus_cast reads it out
        // into a map.
        QVariantMap map = reply.arguments().isEmpty() ? QVariantMap() : qdbus_cast<QVariantMap>(reply.arguments().first());
        // Nested arrays arrive undecoded; decoded, maps compare.
        if (map.contains("RunningOnList")) {
            // The list is rebuilt as a QVariantList. A test that sends such a map back unchanged
            // therefore sends the list as an array of variants, while a test that puts in a Maps
            // value sends an array of dictionaries; both forms reach the service in these tests.
            QVariantList entries;
            for (const QVariantMap& entry : QVSystemPrefUIController::DictionaryList(map["RunningOnList"]))
                entries.append(entry);
            map["RunningOnList"] = entries;
        }
        return map;
    }
    // For the methods that answer with an array of dictionaries. As in Map, an error reply is
    // recorded as a failure, and an empty reply gives an empty list.
    Maps List(const QString& method, const QVariantList& arguments = {})
    {
        const QDBusMessage reply = Call(method, arguments);
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << method.toStdString();
        return reply.arguments().isEmpty() ? Maps() : qdbus_cast<Maps>(reply.arguments().first());
    }
    // The "RunningOnList" of an applet, by device id: its "deviceState".
    std::map<int, QString> States(const QString& name)
    {
        // States are taken as text, so a number 1 and the text "1" look the same to the tests. An
        // unknown applet gives an empty map, and of two entries with the same id the later would
        // win.
        std::map<int, QString> states;
        const QVariantMap info = Map(QStringLiteral("appletInfoFor"), {name, Path(name)});
        for (const QVariant& item : info.value("RunningOnList").toList()) {
            const QVariantMap entry = item.toMap();
            states[entry.value("DeviceId").toInt()] = entry.value("deviceState").toString();
        }
        return states;
    }
    // The keys whose values differ, for readable failures.
    static QStringList Differences(const QVariantMap& a, const QVariantMap& b)
    {
        // The first pass finds keys of "a" that differ or are absent from "b", the second those
        // found only in "b", so no key is listed twice. With a = {Delay 5, X 1} and b = {Delay 9,
        // Y 2} the result is Delay, X, Y. The type counts too: the text "9" is not equal to the
        // number 9.
        QStringList keys;
        for (auto key = a.keyBegin(); key != a.keyEnd(); ++key)
            if (a.value(*key) != b.value(*key))
                keys.append(*key);
        for (auto key = b.keyBegin(); key != b.keyEnd(); ++key)
            if (!a.contains(*key))
                keys.append(*key);
        return keys;
    }
    // The path that goes with the name of a connected test applet. The service wants name and path
    // together, so nearly every applet request here passes both.
    static QString Path(const QString& name) { return QStringLiteral("/opt/applets/") + name; }

    // An applet on the socket, recorded and enabled by the store.
    std::unique_ptr<TestApplet> Connect(const std::u16string& name, uint32_t capabilities = 3)
    {
        // With capabilities 3 an applet may run on both simulated LCDs, with 2 only on the colour
        // one. The caller owns the applet, and destroying it ends the applet's connection.
        auto applet = std::make_unique<TestApplet>(vistrel.server->SocketPath());
        applet->ConnectEnabled(name, capabilities);
        return applet;
    }

    // The members depend on each other in this order: the connections need the bus, and the
    // controller needs the server and the service connection. Destruction runs the other way, so
    // the controller goes first and the bus last.
    sessiontest::PrivateBus bus;
    VistrelServerHarness vistrel {testsupport::homeFolder() + QStringLiteral("/prefs.socket")};
    QDBusConnection service = bus.Connect(QStringLiteral("vistrel"));
    QDBusConnection client = bus.Connect(QStringLiteral("pane"));
    // Serves nothing until SetUp gives it the service connection.
    QVUIController ui;
};

TEST_F(SystemPrefService, InterfaceFileDescribesTheServedObject)
{
    QDBusMessage introspect = QDBusMessage::createMethodCall(QVPUIProxy::kServiceName, QVPUIProxy::kObjectPath,
                                                             QStringLiteral("org.freedesktop.DBus.Introspectable"),
                                                             QStringLiteral("Introspect"));
    // Qt answers the introspection for the object on the thread the object lives in, which is this
    // one, so the loop has to run here too.
    QDBusPendingCall pending = client.asyncCall(introspect);
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return pending.isFinished(); }));
    // value(0) gives an invalid variant when there is no argument, hence an empty text, and the
    // checks below fail instead of reading past the end.
    const QString served = pending.reply().arguments().value(0).toString();
    QFile file(QStringLiteral(LODESTAR_XML));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString shared = QString::fromUtf8(file.readAll());
    // Every method of the object is in the file with the same arguments.
    for (const char* method : {"subscribeClient", "deviceList", "deviceSettingsForDevice", "deviceSettingsChanged",
                                  "identifyDevice", "defaultsForDevice", "startApplet", "stopApplet", "configureApplet",
                                  "deleteApplet", "appletInfoFor", "appletInfoUpdated", "appletClientDevPermissionChanged",
                                  "appletsListRunningOnDevice", "appletsListRunningOnAllDevices", "generalTabInfo",
                                  "showVistrelInSystemMenu", "launchVistrelIfNotLaunched", "unsubscribeClient"}) {
        // The closing quote is part of the search text, so a method whose name merely begins the
        // same way does not count.
        EXPECT_TRUE(served.contains(QStringLiteral("<method name=\"%1\"").arg(QLatin1String(method)))) << method;
        EXPECT_TRUE(shared.contains(QStringLiteral("<method name=\"%1\"").arg(QLatin1String(method)))) << method;
    }
    // Qt can describe a list of dictionaries only if that type is registered with its D-Bus layer.
    // Finding the signature shows that the list methods are really exported with it.
    EXPECT_TRUE(served.contains("<arg type=\"aa{sv}\" direction=\"out\"/>"));
}

TEST_F(SystemPrefService, DevicesAndGeneralSettings)
{
    const uint32_t mono = vistrel.AttachMono();
    const uint32_t colour = vistrel.AttachColor();
    // The arrival of a device is recorded on another thread, so both records must be awaited;
    // otherwise the list asked for next could be short.
    ASSERT_TRUE(VistrelServerHarness::Eventually([&] { return vistrel.store->GetCopyOfActiveDevices().size() == 2; }));

    const Maps devices = List(QStringLiteral("deviceList"));
    ASSERT_EQ(devices.size(), 2);
    QList<int> ids;
    for (const QVariantMap& device : devices)
        ids.append(device.value("DeviceId").toInt());
    // The ids are looked up rather than compared as a list, so the order of the devices in the
    // answer is left open.
    EXPECT_TRUE(ids.contains(int(mono)) && ids.contains(int(colour)));

    const QVariantMap settings = Map(QStringLiteral("deviceSettingsForDevice"), {int(mono)});
    for (const char* key : {"DeviceId", "DeviceArrivalNumberInSystem", "FamilyName", "FamilyId", "Brightness",
                            "BrightnessRange", "Contrast", "ContrastRange", "Alerts", "Algorithm", "Delay",
                            "QuickSwitch", "InvertLCDColor", "ManualModeApplet"})
        EXPECT_TRUE(settings.contains(key)) << key;
    EXPECT_EQ(settings.value("DeviceId").toInt(), int(mono));
    // The type is checked by itself, because toInt would also accept a number sent as text.
    EXPECT_EQ(settings.value("Brightness").typeId(), QMetaType::Int);
    EXPECT_FALSE(settings.value("FamilyName").toString().isEmpty());
    // An unknown id is answered with an empty dictionary, not with an error: Map also expects an
    // ordinary reply.
    EXPECT_TRUE(Map(QStringLiteral("deviceSettingsForDevice"), {987654}).isEmpty());

    // The three flags, as strings.
    for (const char* setter : {"showVistrelInSystemMenu", "showPreferenceForNewDevices", "showDeviceConnectionAlerts"})
        Call(QString::fromLatin1(setter), {true});
    // The whole answer is compared, so a further key or a flag sent as a number or a boolean would
    // fail as well.
    const QVariantMap all {{"SystemMenuIcon", "1"}, {"DeviceConnectionPreference", "1"}, {"DeviceConnectionAlerts", "1"}};
    EXPECT_EQ(Map(QStringLiteral("generalTabInfo")), all);
    // Turning one flag off again shows that the setter stores its argument and does not merely
    // switch on.
    Call(QStringLiteral("showDeviceConnectionAlerts"), {false});
    EXPECT_EQ(Map(QStringLiteral("generalTabInfo")).value("DeviceConnectionAlerts"), QVariant(QStringLiteral("0")));
}

TEST_F(SystemPrefService, DefaultsAreStoredAndAnsweredTheSameTwice)
{
    const uint32_t mono = vistrel.AttachMono();
    ASSERT_TRUE(VistrelServerHarness::Eventually([&] { return vistrel.store->GetCopyOfActiveDevices().size() == 1; }));
    QVariantMap changed = Map(QStringLiteral("deviceSettingsForDevice"), {int(mono)});
    changed["Algorithm"] = 2;
    // Moves the stored delay to 7, sent as text. If defaultsForDevice only answered and stored
    // nothing, the comparison further down would set this 7 against the default delay.
    changed["Delay"] = QStringLiteral("7");
    Call(QStringLiteral("deviceSettingsChanged"), {changed});
    ASSERT_EQ(Map(QStringLiteral("deviceSettingsForDevice"), {int(mono)}).value("Delay").toInt(), 7);

    const QVariantMap first = Map(QStringLiteral("defaultsForDevice"), {int(mono)});
    EXPECT_EQ(first.value("DeviceId").toInt(), int(mono));
    // The arrival number belongs to the attached device and has no default, so the comparison with
    // the stored settings runs over the keys of the defaults only.
    EXPECT_FALSE(first.contains("DeviceArrivalNumberInSystem"));
    // The first request has already stored the defaults; asking again must give the same answer
    // from that changed state.
    EXPECT_EQ(Map(QStringLiteral("defaultsForDevice"), {int(mono)}), first);
    const QVariantMap stored = Map(QStringLiteral("deviceSettingsForDevice"), {int(mono)});
    for (auto key = first.keyBegin(); key != first.keyEnd(); ++key)
        EXPECT_EQ(stored.value(*key), first.value(*key)) << key->toStdString();
    // An unknown device: zeros, and no device is touched.
    const QVariantMap unknown = Map(QStringLiteral("defaultsForDevice"), {4242});
    // The answer still carries the id that was asked for, so the zeros can be told apart from an
    // empty answer.
    EXPECT_EQ(unknown.value("DeviceId").toInt(), 4242);
    EXPECT_EQ(unknown.value("Brightness").toInt(), 0);
    // Compares the complete settings of the attached LCD from before and after the request for the
    // unknown one.
    EXPECT_EQ(Map(QStringLiteral("deviceSettingsForDevice"), {int(mono)}), stored);
}

TEST_F(SystemPrefService, AppletsAndTheirDevices)
{
    const uint32_t mono = vistrel.AttachMono();
    const uint32_t colour = vistrel.AttachColor();
    ASSERT_TRUE(VistrelServerHarness::Eventually([&] { return vistrel.store->GetCopyOfActiveDevices().size() == 2; }));
    auto clock = Connect(u"Clock");
    // Capabilities 2 is the colour-only case; Clock takes the default and can run on both.
    auto camera = Connect(u"Camera", 2);

    // A colour-only applet cannot run on the monochrome LCD.
    std::map<int, QString> cameraStates = States(QStringLiteral("Camera"));
    // A "deviceState" of "-1" means the applet cannot run there at all. "1" and "0" are the
    // choices allowed and refused.
    EXPECT_EQ(cameraStates[int(mono)], "-1");
    EXPECT_EQ(cameraStates[int(colour)], "1");
    QStringList onMono;
    for (const QVariantMap& applet : List(QStringLiteral("appletsListRunningOnDevice"), {int(mono)}))
        onMono.append(applet.value("StrFriendlyName").toString());
    // The comparison is exact, so Camera appearing beside Clock would fail it.
    EXPECT_EQ(onMono, QStringList {QStringLiteral("Clock")});
    // Clock runs on two LCDs and Camera on one, which makes three pairs, yet the answer has two
    // entries: each applet is listed once.
    EXPECT_EQ(List(QStringLiteral("appletsListRunningOnAllDevices")).size(), 2);
    EXPECT_TRUE(List(QStringLiteral("appletsListRunningOnDevice"), {31337}).isEmpty());

    // A shorter list, and one in the other order: each device takes the
    // entry with its own id, the others keep theirs. Numbers may be strings.
    const QString name = QStringLiteral("Clock");
    // The applet's own answer serves as the template for the updates. Only the device list is
    // replaced, and the other keys go back as they came.
    QVariantMap info = Map(QStringLiteral("appletInfoFor"), {name, Path(name)});
    ASSERT_EQ(States(name), (std::map<int, QString> {{int(mono), "1"}, {int(colour), "1"}}));
    // One entry for the colour LCD, with the id as text. The monochrome LCD is not mentioned and
    // has to keep its "1".
    info["RunningOnList"] = QVariant::fromValue(Maps {{{"DeviceId", QString::number(colour)}, {"deviceState", "0"},
                                                       {"FamilyId", 0}}});
    Call(QStringLiteral("appletInfoUpdated"), {info});
    EXPECT_EQ(States(name), (std::map<int, QString> {{int(mono), "1"}, {int(colour), "0"}}));
    // Two entries with opposite states. Taken by position instead of by id, one of the two orders
    // tried here would give the states to the wrong devices.
    info["RunningOnList"] = QVariant::fromValue(Maps {{{"DeviceId", int(colour)}, {"deviceState", 1}},
                                                      {{"DeviceId", int(mono)}, {"deviceState", "0"}}});
    Call(QStringLiteral("appletInfoUpdated"), {info});
    EXPECT_EQ(States(name), (std::map<int, QString> {{int(mono), "0"}, {int(colour), "1"}}));

    // With the colour LCD gone only the attached device is listed.
    VistrelServerHarness::Detach(*vistrel.color, colour);
    // The removal is recorded on another thread as well, so the count of active devices has to
    // drop before the applet's answer is looked at.
    ASSERT_TRUE(VistrelServerHarness::Eventually([&] { return vistrel.store->GetCopyOfActiveDevices().size() == 1; }));
    EXPECT_EQ(States(name).size(), 1u);
    EXPECT_EQ(States(name).count(int(mono)), 1u);
}

// Whatever the settings program sends, Vistrel goes on answering and
// changes nothing it was not asked to.
TEST_F(SystemPrefService, BadInputNeverHurts)
{
    const uint32_t mono = vistrel.AttachMono();
    ASSERT_TRUE(VistrelServerHarness::Eventually([&] { return vistrel.store->GetCopyOfActiveDevices().size() == 1; }));
    auto clock = Connect(u"Clock");

    const QString overlong = QString(300, QChar(0x00E9));  // 600 bytes of two-byte characters
    // Each map goes to three methods, two of which expect an applet's dictionary and find hardly a
    // key they know.
    const struct {
        const char* what;
        QVariantMap device;
    } cases[] = {
        {"wrong types", {{"DeviceId", QVariant::fromValue(QStringList {"x"})}, {"Brightness", QVariantMap {{"a", 1}}},
                         {"FamilyName", 12}}},
        {"huge numbers", {{"DeviceId", int(mono)}, {"Brightness", 1e300}, {"Contrast", QStringLiteral("99999999999999")},
                          {"Delay", -1.0 / 0.0}}},
        {"overlong texts", {{"DeviceId", int(mono)}, {"FamilyName", overlong}, {"ManualModeApplet", overlong}}},
        {"missing keys", {{"DeviceId", int(mono)}}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        // An ordinary reply is required even for these values: a dictionary with odd contents
        // still has the right D-Bus type, so the service takes it and sorts out the contents
        // itself.
        EXPECT_EQ(Call(QStringLiteral("deviceSettingsChanged"), {each.device}).type(), QDBusMessage::ReplyMessage);
        EXPECT_EQ(Call(QStringLiteral("appletInfoUpdated"), {each.device}).type(), QDBusMessage::ReplyMessage);
        EXPECT_EQ(Call(QStringLiteral("appletClientDevPermissionChanged"), {each.device}).type(),
                  QDBusMessage::ReplyMessage);
    }
    // The overlong name was cut at a character boundary; the huge numbers
    // were held to the device's range; the missing keys left all as it was.
    const QVariantMap stored = Map(QStringLiteral("deviceSettingsForDevice"), {int(mono)});
    // The value sent was 1e300 and what is stored is the top of the device's own range. The later
    // cases carry no brightness, so the result of the second case is still there.
    EXPECT_EQ(stored.value("Brightness").toInt(), stored.value("BrightnessRange").toInt());
    // Minus infinity was sent for the delay, which ends at the lowest delay, 1.
    EXPECT_EQ(stored.value("Delay").toInt(), 1);
    // Each of these characters takes two bytes in UTF-8, so 127 of them fill 254 bytes; the 128th
    // would end at byte 256 and is dropped whole.
    EXPECT_EQ(stored.value("FamilyName").toString(), QString(127, QChar(0x00E9)));

    // (The device's name is part of the applet's answer.)
    const QVariantMap before = Map(QStringLiteral("appletInfoFor"), {"Clock", Path("Clock")});

    // Arguments of the wrong D-Bus type are refused by the bus layer.
    EXPECT_EQ(Call(QStringLiteral("deviceSettingsForDevice"), {QStringLiteral("1")}).type(), QDBusMessage::ErrorMessage);
    // The method takes a dictionary and gets an integer. Qt finds no slot with that signature and
    // answers with an error before the service's code is reached.
    EXPECT_EQ(Call(QStringLiteral("appletInfoUpdated"), {42}).type(), QDBusMessage::ErrorMessage);

    // Unknown or missing names and paths: empty answers, nothing changed.
    for (const QVariantList& applet : {QVariantList {"", ""}, QVariantList {"Clock", ""}, QVariantList {"", Path("Clock")},
                                       QVariantList {"Nobody", Path("Nobody")}, QVariantList {overlong, overlong}}) {
        // The second and third pairs each have one correct half. Name and path must both match, so
        // a half-right pair is as unknown as "Nobody".
        EXPECT_TRUE(Map(QStringLiteral("appletInfoFor"), applet).isEmpty());
        // The reply is an ordinary one whether or not anything was deleted. That Clock survives is
        // shown by the comparison further down.
        EXPECT_EQ(Call(QStringLiteral("deleteApplet"), applet).type(), QDBusMessage::ReplyMessage);
        EXPECT_EQ(Call(QStringLiteral("configureApplet"), applet).type(), QDBusMessage::ReplyMessage);
    }
    // A complete and valid dictionary whose path alone is foreign. It asks to disable the applet,
    // so a match by name only would show up as a changed "Enabled".
    QVariantMap unknown = before;
    unknown["StrPath"] = QStringLiteral("/elsewhere/Clock");
    unknown["Enabled"] = QStringLiteral("0");
    Call(QStringLiteral("appletInfoUpdated"), {unknown});
    EXPECT_EQ(Differences(Map(QStringLiteral("appletInfoFor"), {"Clock", Path("Clock")}), before), QStringList());
    // These two are valid requests. The point is that they leave the stored record of the applet
    // untouched.
    EXPECT_EQ(Call(QStringLiteral("stopApplet"), {"Clock", Path("Clock")}).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(Call(QStringLiteral("launchVistrelIfNotLaunched"), {true}).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(Differences(Map(QStringLiteral("appletInfoFor"), {"Clock", Path("Clock")}), before), QStringList());
}

TEST_F(SystemPrefService, SettingsReachTheDeviceAndIdentifyBlinksWhileOthersAreAnswered)
{
    const uint32_t mono = vistrel.AttachMono();
    ASSERT_TRUE(VistrelServerHarness::Eventually([&] { return vistrel.store->GetCopyOfActiveDevices().size() == 1; }));
    QVariantMap device = Map(QStringLiteral("deviceSettingsForDevice"), {int(mono)});
    device["BrightnessRange"] = 1;
    // Sent as text on purpose, beside a range sent as a number; both have to arrive as numbers.
    device["Brightness"] = QStringLiteral("1");
    device["InvertLCDColor"] = 0;
    Call(QStringLiteral("deviceSettingsChanged"), {device});
    // The settings travel on to the LCD after the call is answered, so the LCD's own state has to
    // be awaited.
    EXPECT_TRUE(VistrelServerHarness::Eventually([&] { return vistrel.mono->State(mono).brightness == 1.0f; }));
    EXPECT_EQ(Map(QStringLiteral("deviceSettingsForDevice"), {int(mono)}).value("BrightnessRange").toInt(), 1);
    // Saved: a fresh load of the file has it.
    ASSERT_EQ(vistrel.store->LoadDataBase(vistrel.store->GetFilePath()), QVDBConfigManager::kResultSuccess);
    // Starts zeroed, so if the copy found nothing the range would read 0 and not pass for the 1
    // expected below.
    DBLCDSettings saved {};
    vistrel.store->GetCopyOfLCDSettings(mono, &saved);
    EXPECT_EQ(saved.brightnessRange, 1.0f);

    // A range of 1: the colours invert twice and end as they were; the
    // answer comes when the blink is over, and others are answered meanwhile.
    SettingsSeen seen(vistrel.store);
    // Sent without waiting: with Call the blink would be over before the next request could be
    // made.
    QDBusPendingCall identify = Send(QStringLiteral("identifyDevice"), {int(mono)});
    EXPECT_EQ(List(QStringLiteral("deviceList")).size(), 1);
    // The device list has made a full round trip by now, and the identify sent before it is still
    // open. That shows the blink does not hold up the service.
    EXPECT_FALSE(identify.isFinished());
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return identify.isFinished(); }));
    EXPECT_EQ(identify.reply().type(), QDBusMessage::ReplyMessage);
    std::vector<uint32_t> inversions;
    for (const DBLCDSettings& settings : seen.Seen())
        inversions.push_back(settings.invertLCDColor);
    // Six events: 1, 0, 1, 0 are the two inversions, and the last two carry 0 as well, the value
    // the device had before. The count matters too, since the check at the end of the test
    // compares it again.
    EXPECT_EQ(inversions, (std::vector<uint32_t> {1, 0, 1, 0, 0, 0}));
    EXPECT_EQ(Map(QStringLiteral("deviceSettingsForDevice"), {int(mono)}).value("Brightness").toInt(), 1);

    // An unknown device is answered at once, with nothing sent.
    EXPECT_EQ(Call(QStringLiteral("identifyDevice"), {777}).type(), QDBusMessage::ReplyMessage);
    // The count is still the six of the first blink, so the request for device 777 added none.
    EXPECT_EQ(seen.Seen().size(), 6u);
}

TEST_F(SystemPrefService, AppletCommandsReachTheApplet)
{
    const uint32_t mono = vistrel.AttachMono();
    ASSERT_TRUE(VistrelServerHarness::Eventually([&] { return vistrel.store->GetCopyOfActiveDevices().size() == 1; }));
    auto clock = Connect(u"Clock");
    // Opening by type 1 yields the monochrome LCD. The applet has to hold it, so that the refusal
    // further down takes away the last LCD it has.
    ASSERT_EQ(TestApplet::Value(clock->OpenByType(1)), mono);
    const QString name = QStringLiteral("Clock");

    Call(QStringLiteral("configureApplet"), {name, Path(name)});
    std::optional<TestApplet::Bytes> packet = clock->WaitForPacket(0x701);
    ASSERT_TRUE(packet);
    // The packet is compared as a whole, so a wrong length or further bytes would fail along with
    // a wrong value.
    EXPECT_EQ(*packet, fixture::request(12, {12, 0x701, 0}));

    // Refused on its last LCD: notify 2; allowed again. The session reports
    // each change back to the store from its own thread, the refusal maybe
    // only after the store took the allowance: its report of the allowance
    // follows, so that the newer choice stands.
    PermissionsReported reported(vistrel.applets);
    using Reports = std::vector<std::pair<int, int32_t>>;
    QVariantMap info = Map(QStringLiteral("appletInfoFor"), {name, Path(name)});
    info["RunningOnList"] = QVariant::fromValue(Maps {{{"DeviceId", int(mono)}, {"deviceState", "0"}}});
    // Uses the method for permissions alone; the rest of the dictionary is the applet's own answer
    // sent back.
    Call(QStringLiteral("appletClientDevPermissionChanged"), {info});
    packet = clock->WaitForPacket(TestApplet::kNotify);
    ASSERT_TRUE(packet);
    // An applet that loses its last LCD this way is told so with the value 2.
    EXPECT_EQ(TestApplet::Word(*packet, 12), 2u);
    // The store already holds the refusal when the call is answered, so no waiting is needed here.
    EXPECT_EQ(States(name), (std::map<int, QString> {{int(mono), "0"}}));
    info["RunningOnList"] = QVariant::fromValue(Maps {{{"DeviceId", int(mono)}, {"deviceState", 1}}});
    Call(QStringLiteral("appletClientDevPermissionChanged"), {info});
    // Waits until both changes have been reported back. Before that, a late report of the refusal
    // could still overwrite the newer allowance in the store, and the state read would depend on
    // timing.
    ASSERT_TRUE(VistrelServerHarness::Eventually([&] { return reported.Reported().size() == 2; }));
    EXPECT_EQ(reported.Reported(), (Reports {{int(mono), LCDDBDevicePermission::kRefused},
                                             {int(mono), LCDDBDevicePermission::kAllowed}}));
    const std::map<int, QString> allowed {{int(mono), "1"}};
    // States itself makes a bus call and runs the loop, so each try asks the service afresh. The
    // wait gives the store time to take over the last report.
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return States(name) == allowed; })) << "the refusal stayed";

    // Deleted: gone from the saved file (the store saves a moment after a
    // change, on the main thread).
    const auto saved = [&] { return testsupport::runMainLoopUntil([&] { return !vistrel.store->IsSavePending(); }); };
    QFile file(vistrel.store->GetFilePath());
    // Until the pending save is done the file may not contain the applet yet.
    ASSERT_TRUE(saved());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The path has to be in the file first; otherwise its absence after the deletion would prove
    // nothing.
    ASSERT_TRUE(file.readAll().contains(Path(name).toUtf8()));
    // Closed here and opened again later, so that the second read sees the file as it is after the
    // next save.
    file.close();
    Call(QStringLiteral("deleteApplet"), {name, Path(name)});
    ASSERT_TRUE(saved());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains(Path(name).toUtf8()));
    // Gone from the running store as well as from the file.
    EXPECT_TRUE(Map(QStringLiteral("appletInfoFor"), {name, Path(name)}).isEmpty());
}

TEST_F(SystemPrefService, StartAppletOnlyStartsKnownApplets)
{
    // A program that would leave a mark if it ran.
    const QString mark = testsupport::homeFolder() + QStringLiteral("/ran");
    const QString script = testsupport::homeFolder() + QStringLiteral("/not-an-applet.sh");
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Running the script creates the mark file. The reply to startApplet does not tell whether a
    // program was started, so the mark is the evidence.
    file.write(QStringLiteral("#!/bin/sh\ntouch '%1'\n").arg(mark).toUtf8());
    file.close();
    // The script is made executable, so the service's own refusal is what has to keep it from
    // running, not the file's permissions.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // An applet that named the program as its own in its Connect, though it
    // is not.
    TestApplet claims(vistrel.server->SocketPath());
    const std::optional<TestApplet::Bytes> connected = claims.Call(
        fixture::connectRequest(claims.NextSequence(), 1, u"Claims", script.toStdU16String(), u"", 3));
    ASSERT_TRUE(connected);
    ASSERT_EQ(TestApplet::Word(*connected, 4), 0x900u);
    ASSERT_TRUE(claims.WaitForPacket(TestApplet::kNotify, 5));
    // An unknown name, an empty name, and a shell as the path. The last pair is the hardest: name
    // and path are exactly what the connected applet gave for itself, and that alone must not make
    // the program startable.
    for (const QVariantList& arguments : {QVariantList {"Anything", script}, QVariantList {"", script},
                                          QVariantList {"Clock", "/bin/sh"}, QVariantList {"Claims", script}})
        EXPECT_EQ(Call(QStringLiteral("startApplet"), arguments).type(), QDBusMessage::ReplyMessage);
    // The bus round trip after the requests: had anything been started, it
    // would have been started by now; give it the time a shell needs.
    EXPECT_FALSE(testsupport::runMainLoopUntil([&] { return QFile::exists(mark); }, 1'000));
}

// The store's events come on its own thread; the service passes them on, on
// the main thread, each once, in the order they came, each with the record
// as it was when it was sent.
TEST_F(SystemPrefService, StoreEventsReachTheSubscriberInOrderAsCopies)
{
    QDBusConnection listener = bus.Connect(QStringLiteral("listener"));
    // Connected to the signals before the subscription is made, so no callback can slip by between
    // the two.
    Callbacks callbacks(listener);
    // The call has to come from the listener's own connection, since the service keeps its
    // subscribers by the bus name that called.
    ASSERT_TRUE(Call(QStringLiteral("subscribeClient"), {}, &listener).arguments().value(0).toBool());

    constexpr int kEvents = 100;
    // This array and the names below belong together by position: the event at index i % 3 must
    // produce the callback at the same index.
    const int32_t codes[] = {QVEvent::ConfigurationStore::kSettingsChangedWithSoftButtons,
                             QVEvent::ConfigurationStore::kDeviceArrivalRecorded,
                             QVEvent::ConfigurationStore::kDeviceRemovalRecorded};
    const QString names[] = {QStringLiteral("deviceSettingsUpdatedForDevice"),
                             QStringLiteral("newDeviceConnectedWithDeviceId"),
                             QStringLiteral("deviceDisconnectedWithDeviceId")};
    QStringList expected;
    // Plays the part of the store's thread by calling the controller's routine directly from
    // outside the main thread.
    std::thread store([&] {
        // One record, changed after each event: the service must have copied it.
        LCDDBActiveDeviceSetting record {};
        for (int i = 0; i < kEvents; ++i) {
            // For i = 4 the index is 4 % 3 = 1, a device arrival with id 1004, and the line
            // expected is "newDeviceConnectedWithDeviceId 1004".
            record.deviceId = 1000 + i;
            ui.CompletionRoutine(QVEvent::ConfigurationStore::kCategory, codes[i % 3], 0, &record);
        }
        // Spoils the record after the last event too. A service that kept the pointer would report
        // -1 or a later id.
        record.deviceId = -1;
    });
    // Runs beside the thread but shares only constant data with it, so no lock is needed.
    for (int i = 0; i < kEvents; ++i)
        expected.append(names[i % 3] + QLatin1Char(' ') + QString::number(1000 + i));
    // The main thread stands still here and its loop does not run. The controller must therefore
    // queue the events without waiting for the main thread, or the two would wait for each other
    // forever.
    store.join();
    // The wait also ends when more than kEvents have come; the exact count is left to the final
    // comparison.
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return callbacks.received.size() >= kEvents; }));
    // Runs the loop for another 200 ms, so that a callback delivered twice has time to arrive and
    // spoil the comparison.
    testsupport::runMainLoopUntil([] { return false; }, 200);
    EXPECT_EQ(callbacks.received, expected);
}

TEST_F(SystemPrefService, EverySubscriberGetsTheCallbacksUntilItLeaves)
{
    QDBusConnection first = bus.Connect(QStringLiteral("first"));
    // Held by pointers, this connection and its receiver below, so that the second client can
    // vanish in the middle of the test.
    auto second = std::make_unique<QDBusConnection>(bus.Connect(QStringLiteral("second")));
    Callbacks toFirst(first);
    auto toSecond = std::make_unique<Callbacks>(*second);
    ASSERT_TRUE(Call(QStringLiteral("subscribeClient"), {}, &first).arguments().value(0).toBool());
    ASSERT_TRUE(Call(QStringLiteral("subscribeClient"), {}, second.get()).arguments().value(0).toBool());
    QVPUIProxy* proxy = ui.SystemPrefController()->Proxy();
    // Subscribers are kept under their unique bus names, in the order in which they subscribed.
    EXPECT_EQ(proxy->subscribers(), (QStringList {first.baseService(), second->baseService()}));

    const uint32_t mono = vistrel.AttachMono();
    DBLCDSettings settings {};
    vistrel.store->GetCopyOfLCDSettings(mono, &settings);
    // The settings are handed back as they were read. A change made at the LCD's own buttons is
    // announced to the clients, and that announcement is the point here.
    vistrel.store->LCDSettingsChangedByLCDSoftButtons(int(mono), &settings);
    auto clock = Connect(u"Clock");
    // Ends the applet's connection, which is what brings about "removedApplet".
    clock.reset();
    VistrelServerHarness::Detach(*vistrel.mono, mono);
    const QString id = QString::number(mono);
    // Applet and device events come from different threads: their order
    // among each other is not fixed.
    QStringList expected {"newDeviceConnectedWithDeviceId " + id, "deviceSettingsUpdatedForDevice " + id,
                          "addedApplet Clock /opt/applets/Clock", "removedApplet Clock /opt/applets/Clock",
                          "deviceDisconnectedWithDeviceId " + id};
    // Both lists are sorted before they are compared. Each callback must still come exactly once,
    // but a particular order is not asked for.
    expected.sort();
    for (Callbacks* each : {&toFirst, toSecond.get()}) {
        EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return each->received.size() >= expected.size(); }));
        QStringList received = each->received;
        received.sort();
        EXPECT_EQ(received, expected);
    }

    // Gone without unsubscribing: forgotten, and Vistrel goes on; the first
    // still hears.
    toSecond.reset();
    // The receiver went first because it holds a copy of this connection. Only when every handle
    // is gone and the name is given up does the bus see the client leave.
    second.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("second"));
    // Word of the vanished client reaches the service over the bus, so the list of subscribers
    // shrinks only after the loop has run.
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return proxy->subscribers() == QStringList {first.baseService()}; }));
    // Emptied, so that an arrival recorded earlier cannot satisfy the check below.
    toFirst.received.clear();
    const uint32_t again = vistrel.AttachMono();
    EXPECT_FALSE(Map(QStringLiteral("deviceSettingsForDevice"), {int(again)}).isEmpty());
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return toFirst.Has("newDeviceConnectedWithDeviceId " + QString::number(again)); }));

    // Unsubscribed: nothing more; subscribed again: told of Vistrel's end.
    ASSERT_TRUE(Call(QStringLiteral("unsubscribeClient"), {}, &first).arguments().value(0).toBool());
    // No waiting here: the subscriber is off the list by the time its call is answered.
    EXPECT_TRUE(proxy->subscribers().isEmpty());
    ASSERT_TRUE(Call(QStringLiteral("subscribeClient"), {}, &first).arguments().value(0).toBool());
    toFirst.received.clear();
    // Called while the first client is subscribed again, so the farewell has a receiver. TearDown
    // calls it once more later.
    ui.DestroyUIController();
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return toFirst.Has(QStringLiteral("vistrelWillTerminate")); }));
    // The whole list is compared, so nothing else may be sent while the controller is shut down.
    EXPECT_EQ(toFirst.received, QStringList {QStringLiteral("vistrelWillTerminate")});
}

// A blink that starts during another joins it; the end restores only what
// the blink changed, so a change made meanwhile stays, and the colours end
// as they were, also in the saved file.
TEST_F(SystemPrefService, OverlappingIdentifyBlinksKeepWhatChangedMeanwhile)
{
    const uint32_t mono = vistrel.AttachMono();
    ASSERT_TRUE(VistrelServerHarness::Eventually([&] { return vistrel.store->GetCopyOfActiveDevices().size() == 1; }));
    // The range decides how the device blinks: at 1 the colours are inverted, at 3 the brightness
    // changes. Both ways have to restore what they touched.
    const struct {
        const char* road;
        int brightnessRange;
    } cases[] = {{"inverting", 1}, {"brightness", 3}};
    for (const auto& each : cases) {
        SCOPED_TRACE(each.road);
        // The settings are set anew for each case, because the first one leaves a delay of 13
        // behind, and the second could then not tell a kept change from an old value.
        QVariantMap device = Map(QStringLiteral("deviceSettingsForDevice"), {int(mono)});
        device["BrightnessRange"] = each.brightnessRange;
        device["Brightness"] = 1;
        device["InvertLCDColor"] = 0;
        device["Delay"] = 5;
        device["QuickSwitch"] = 0;
        Call(QStringLiteral("deviceSettingsChanged"), {device});

        // Left open on purpose. The bus keeps the order of messages from one connection, so the
        // service takes this request before the change sent next.
        QDBusPendingCall blink = Send(QStringLiteral("identifyDevice"), {int(mono)});
        // Touches only settings that the blink does not use. A blink that put back a full copy of
        // the earlier settings would return the delay to 5.
        Call(QStringLiteral("deviceSettingsChanged"), {QVariantMap {{"DeviceId", int(mono)}, {"Delay", 13},
                                                                    {"QuickSwitch", 1}}});
        // The second request comes while the first is still open, and both have to be answered in
        // the end.
        QDBusPendingCall joined = Send(QStringLiteral("identifyDevice"), {int(mono)});
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return blink.isFinished() && joined.isFinished(); }));
        EXPECT_EQ(joined.reply().type(), QDBusMessage::ReplyMessage);

        const QVariantMap after = Map(QStringLiteral("deviceSettingsForDevice"), {int(mono)});
        // The change made during the blink stands, while the colours and the brightness checked
        // below are back at their starting values.
        EXPECT_EQ(after.value("Delay").toInt(), 13);
        EXPECT_EQ(after.value("QuickSwitch").toInt(), 1);
        EXPECT_EQ(after.value("InvertLCDColor").toInt(), 0);
        EXPECT_EQ(after.value("Brightness").toInt(), 1);
        // The file is loaded only after the pending save is done; an earlier load could bring back
        // a state from the middle of the blink.
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return !vistrel.store->IsSavePending(); }));
        ASSERT_EQ(vistrel.store->LoadDataBase(vistrel.store->GetFilePath()), QVDBConfigManager::kResultSuccess);
        DBLCDSettings saved {};
        vistrel.store->GetCopyOfLCDSettings(mono, &saved);
        EXPECT_EQ(saved.invertLCDColor, 0u);
        EXPECT_EQ(saved.delay, 13u);
    }
}

// deviceSettingsChanged changes only the keys it carries, each only within
// what the setting pages offer; a device that cannot invert stays so.
TEST_F(SystemPrefService, DeviceSettingsChangeOnlyWhatTheyCarryWithinRange)
{
    const uint32_t mono = vistrel.AttachMono();
    ASSERT_TRUE(VistrelServerHarness::Eventually([&] { return vistrel.store->GetCopyOfActiveDevices().size() == 1; }));
    QVariantMap start = Map(QStringLiteral("deviceSettingsForDevice"), {int(mono)});
    start["BrightnessRange"] = 2;
    start["Brightness"] = 1;
    start["InvertLCDColor"] = 0;
    start["Delay"] = 5;
    start["Algorithm"] = 2;
    // The cases show two ways of handling a bad value. Delay and brightness are quantities and are
    // moved to the nearest end of their range; algorithm, quick switch and invert are choices,
    // where an unknown value is dropped and the old one stays.
    const struct {
        const char* what;
        QVariantMap sent;
        QVariantMap changed; // the keys whose stored value differs afterwards
    } cases[] = {
        {"only the delay", {{"Delay", 9}}, {{"Delay", 9}}},
        {"invert out of range", {{"InvertLCDColor", 99}}, {}},
        {"delay below the range", {{"Delay", -1}}, {{"Delay", 1}}},
        {"delay above the range", {{"Delay", QStringLiteral("500")}}, {{"Delay", 20}}},
        {"brightness above the range", {{"Brightness", 7}}, {{"Brightness", 2}}},
        {"unknown algorithm", {{"Algorithm", 9}}, {}},
        {"quick switch 5", {{"QuickSwitch", 5}}, {}},
        {"name of the wrong type", {{"FamilyName", 12}}, {}},
        {"family id", {{"FamilyId", 4242}}, {}},
        {"invert on", {{"InvertLCDColor", "1"}}, {{"InvertLCDColor", 1}}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        // Puts the device back to the same state before each case, so that no case depends on the
        // one before it.
        Call(QStringLiteral("deviceSettingsChanged"), {start});
        const QVariantMap before = Map(QStringLiteral("deviceSettingsForDevice"), {int(mono)});
        QVariantMap sent = each.sent;
        sent["DeviceId"] = int(mono);
        Call(QStringLiteral("deviceSettingsChanged"), {sent});
        const QVariantMap after = Map(QStringLiteral("deviceSettingsForDevice"), {int(mono)});
        // Collects what the store holds afterwards for each key that changed. For "delay above the
        // range" the delay goes from 5 to 20 after "500" was sent, so the map is {Delay 20}; a
        // change to any other key would appear beside it.
        QVariantMap changed;
        for (const QString& key : Differences(before, after))
            changed.insert(key, after.value(key));
        EXPECT_EQ(changed, each.changed);
    }

    // A device that cannot invert (as the emulated LCDs): nothing stores 1,
    // and an identify has nothing to blink with.
    DBLCDSettings settings {};
    vistrel.store->GetCopyOfLCDSettings(mono, &settings);
    // Set through the road of the LCD's own buttons. With the range and brightness at -1 as well,
    // the device has neither colours nor brightness to blink with.
    settings.invertLCDColor = DBLCDSettings::kCannotInvert;
    settings.brightnessRange = -1;
    settings.brightness = -1;
    vistrel.store->LCDSettingsChangedByLCDSoftButtons(int(mono), &settings);
    Call(QStringLiteral("deviceSettingsChanged"), {QVariantMap {{"DeviceId", int(mono)}, {"InvertLCDColor", 1}}});
    // The service gives kCannotInvert as 2, so 2 means that the request for 1 was not taken.
    EXPECT_EQ(Map(QStringLiteral("deviceSettingsForDevice"), {int(mono)}).value("InvertLCDColor").toInt(), 2);
    SettingsSeen seen(vistrel.store);
    EXPECT_EQ(Call(QStringLiteral("identifyDevice"), {int(mono)}).type(), QDBusMessage::ReplyMessage);
    // No settings went out to the device, yet the call was answered normally.
    EXPECT_TRUE(seen.Seen().empty());
    EXPECT_EQ(Map(QStringLiteral("deviceSettingsForDevice"), {int(mono)}).value("InvertLCDColor").toInt(), 2);
    // Not even a change that goes straight to the store.
    settings.invertLCDColor = 1;
    LCDDBActiveDeviceSetting record {int(mono), 0, settings};
    // Goes past the service and its checks, so the store itself has to keep the mark that the
    // device cannot invert.
    vistrel.store->LCDSettingsChangedByUser(&record);
    EXPECT_EQ(Map(QStringLiteral("deviceSettingsForDevice"), {int(mono)}).value("InvertLCDColor").toInt(), 2);
}

// Dictionaries far larger than any settings dictionary are refused by their
// size before they are read, and Vistrel goes on answering.
TEST_F(SystemPrefService, OversizedDictionariesAreRefusedAtOnce)
{
    const uint32_t mono = vistrel.AttachMono();
    ASSERT_TRUE(VistrelServerHarness::Eventually([&] { return vistrel.store->GetCopyOfActiveDevices().size() == 1; }));
    auto clock = Connect(u"Clock");
    const QVariantMap before = Map(QStringLiteral("appletInfoFor"), {"Clock", Path("Clock")});
    constexpr int kEntries = 10'000;
    // A real applet's dictionary with 10,000 keys more. It also asks to disable the applet, so if
    // any of it were applied the final comparison would show it.
    QVariantMap manyKeys = before;
    for (int i = 0; i < kEntries; ++i)
        manyKeys.insert(QStringLiteral("k%1").arg(i), i);
    manyKeys["Enabled"] = 0;
    Maps longList;
    // All the entries name the same device and refuse it, so reading even one of them would change
    // the applet's state.
    for (int i = 0; i < kEntries; ++i)
        longList.append({{"DeviceId", int(mono)}, {"deviceState", "0"}});
    // Here the outer dictionary has its usual few keys and only the list inside is long, so
    // counting the outer keys would not be enough.
    QVariantMap manyDevices = before;
    manyDevices["RunningOnList"] = QVariant::fromValue(longList);
    for (const QVariantMap& applet : {manyKeys, manyDevices}) {
        for (const char* method : {"appletInfoUpdated", "appletClientDevPermissionChanged", "deviceSettingsChanged"}) {
            SCOPED_TRACE(method);
            const QDBusMessage reply = Call(QString::fromLatin1(method), {applet});
            EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage);
            // The error name is checked too, because a refusal for a wrong argument type would
            // also be an error message.
            EXPECT_EQ(reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.LimitsExceeded"));
        }
    }
    // Both dictionaries carried a change that would be visible here, so an empty difference shows
    // that none of it was taken over.
    EXPECT_EQ(Differences(Map(QStringLiteral("appletInfoFor"), {"Clock", Path("Clock")}), before), QStringList());
    EXPECT_EQ(List(QStringLiteral("deviceList")).size(), 1);
}

// startApplet starts only an installed applet, and only while none of it
// runs, however often it is asked.
TEST_F(SystemPrefService, StartAppletStartsAnInstalledAppletOnce)
{
    const QString applet = platform::Places::appletFolder() + QStringLiteral("/Standing");
    // QFile::copy does not overwrite, so a file left over from an earlier run would stop the test
    // here.
    ASSERT_TRUE(QFile::copy(QStringLiteral(STAND_IN_PROGRAM), applet));
    QFile(applet).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Each call is answered before the next is sent, but nothing waits for the program to come up.
    // Requests that arrive while it is still starting must not start a second one.
    for (int i = 0; i < 100; ++i)
        Call(QStringLiteral("startApplet"), {"Standing", applet});
    // Looks for processes by the path of their program and asks anew each time it is called.
    const auto running = [&] { return platform::ApplicationTerminationWatcher::processesRunning(applet); };
    EXPECT_EQ(running().size(), 1u);
    // The program was started by the service and would outlive the test, so it is ended here by
    // force.
    for (long long pid : running())
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return running().empty(); }));
    // Removed only after its process is gone, which leaves the applet folder as the test found it.
    QFile::remove(applet);
}

} // namespace

#include "SystemPrefServiceTest.moc"
