#pragma once

// The profiler's application core with the real Lua engine: the simulated
// keyboard and gameboard plug-ins, the real profile manager and the
// notification bus; a script is the active profile's, activated as the
// program activates it, and what it posts is recorded byte for byte.

#include "AppControllerFixture.h"

#include "Scripting/CLuaState.h"

#include <QByteArray>
#include <QStringList>

#include <ostream>
#include <vector>

inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

// Every notification a script posts, with its bytes, in order of delivery.
class ScriptPosts final : public IQVD_Object
{
public:
    struct Post
    {
        std::uint32_t id;
        QByteArray data;
    };

    ScriptPosts()
    {
        for (std::uint32_t id : {NOTIFY_SCRIPT_PLAY_MACRO, NOTIFY_SCRIPT_ABORT_MACRO, NOTIFY_SCRIPT_LCD_MESSAGE,
                                 NOTIFY_SCRIPT_LOG_OUTPUT, NOTIFY_SCRIPT_LOG_CLEAR, NOTIFY_SCRIPT_LCD_CLEAR,
                                 NOTIFY_SCRIPT_LOAD_FAILED, NOTIFY_SCRIPT_RUNTIME_ERROR})
            RegisterForNotification(id);
    }
    ~ScriptPosts() override { UnregisterForAllNotifications(); }

    void OnNotification(std::uint32_t id, IQVD_Object*, void* context) override
    {
        const std::uint32_t size = CQVD_NotificationDispatcher::GetInstance()->GetDeliveredPostSize();
        posts.push_back({id, context ? QByteArray(static_cast<const char*>(context), size) : QByteArray()});
    }

    // The texts of notification 64, read up to their zero unit.
    QStringList Log() const
    {
        QStringList lines;
        for (const Post& post : posts)
            if (post.id == NOTIFY_SCRIPT_LOG_OUTPUT)
                lines << QString::fromUtf16(reinterpret_cast<const char16_t*>(post.data.constData()));
        return lines;
    }

    std::vector<Post> Of(std::uint32_t id) const
    {
        std::vector<Post> found;
        for (const Post& post : posts)
            if (post.id == id)
                found.push_back(post);
        return found;
    }

    std::vector<std::uint32_t> Ids() const
    {
        std::vector<std::uint32_t> ids;
        for (const Post& post : posts)
            ids.push_back(post.id);
        return ids;
    }

    std::vector<Post> posts;
};

class ScriptEngineTest : public AppControllerTest
{
protected:
    void SetUp() override
    {
        AppControllerTest::SetUp();
        Start();
        m_profile = Active();
        ASSERT_NE(m_profile, nullptr);
        m_postLog = std::make_unique<ScriptPosts>();
    }

    void TearDown() override
    {
        m_postLog.reset();
        AppControllerTest::TearDown();
    }

    CLuaState& Engine() { return *m_controller->luaState(); }

    // Leaves the active profile and activates it again with the script, as
    // the program does when the profile comes to the front; what the old
    // script posted is forgotten. Unless the script is given as it is, an
    // empty OnEvent stands first on its first line, so that scripts need
    // define only the events they care about.
    enum class Text { WithQuietOnEvent, AsItIs };
    void RunScript(const char* script, Text text = Text::WithQuietOnEvent)
    {
        LeaveProfile();
        CQVD_NotificationDispatcher::GetInstance()->ProcessPostNotifications();
        Posts().posts.clear();
        const QByteArray content = text == Text::AsItIs ? QByteArray(script) : "function OnEvent() end " + QByteArray(script);
        m_profile->SetScriptContent(content.constData());
        IQVD_ProfileMgr::GetInstance()->ActivateProfile(m_profile);
        WaitForDeviceFlash();
    }

    // An activation may have the devices' flash written, which holds their
    // keys back until it is done.
    void WaitForDeviceFlash()
    {
        CProfilesToGoMgr* flash = CProfilesToGoMgr::GetInstance();
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] {
            for (std::uint32_t device : {m_keyboard, m_gameboard}) {
                void* handle = ProfilesToGoHandle(device);
                if (flash->IsReadPending(handle) || flash->IsParsePending(handle) || flash->IsDeviceBusy(handle)
                    || State(device).flashOnly)
                    return false;
            }
            return true;
        }, 30'000));
    }

    void LeaveProfile() { IQVD_ProfileMgr::GetInstance()->ActivateProfile(nullptr); }

    // Waits until the log has at least `count` lines.
    QStringList WaitForLog(int count, int limitMs = 30'000)
    {
        testsupport::runMainLoopUntil([&] { return Posts().Log().size() >= count; }, limitMs);
        return Posts().Log();
    }

    // Waits for a post of the id.
    bool WaitForPost(std::uint32_t id, int limitMs = 30'000)
    {
        return testsupport::runMainLoopUntil([&] { return !Posts().Of(id).empty(); }, limitMs);
    }

    // A function macro that runs the profile's script.
    static IQVD_Macro* RunScriptMacro()
    {
        IQVD_MacroFactory* macros = IQVD_MacroFactory::GetInstance();
        macros->BeginConstruction();
        macros->SetMacroFamily(QVDM_FUNCTION);
        macros->GenerateSID();
        macros->SetFunction(QVDMF_RUN_SCRIPT);
        return macros->GetProduct();
    }

    // A key of a device whose flash is at work would go unreported.
    void PKey(std::uint32_t device, int number, bool down)
    {
        WaitForDeviceFlash();
        Button(device, kEDMButtonPKey, static_cast<std::uint8_t>(number - 1), down);
    }

    void MKey(std::uint32_t device, int number, bool down)
    {
        WaitForDeviceFlash();
        Button(device, kEDMButtonMKey, static_cast<std::uint8_t>(number - 1), down);
    }

    ScriptPosts& Posts() { return *m_postLog; }

    IQVD_Profile* m_profile = nullptr;
    std::unique_ptr<ScriptPosts> m_postLog;
};
