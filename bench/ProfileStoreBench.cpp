// Start-up loading of a large profile folder and saving one profile.
#include "Model/Interface/IQVD_Profile.h"
#include "Model/Shared/CKeyboardModel.h"
#include "ProfileMgr/CAssignmentFactory.h"
#include "ProfileMgr/CEventFactory.h"
#include "ProfileMgr/CMacroFactory.h"
#include "ProfileMgr/CProfileFactory.h"
#include "ProfileMgr/CProfileMgr.h"
#include "ProfileStore/CQVDProfileStoreMgr.h"
#include "Utilities/Guid.h"
#include "Utilities/ProfilerIdentity.h"

#include "platform/UserDefaults.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int kProfiles = 1000;
constexpr int kMacrosPerProfile = 20;

// The model and a store whose folder lies in a temporary home.
struct Setup
{
    Setup()
    {
        qputenv("XDG_DATA_HOME", QByteArray(home.path().toUtf8() + "/data"));
        qputenv("XDG_CONFIG_HOME", QByteArray(home.path().toUtf8() + "/config"));
        store.Initialize();
    }

    IQVD_Profile* makeProfile(int number)
    {
        GUID guid;
        CoCreateGuid(&guid);
        profiles.BeginConstruction();
        profiles.SetSID(Guid2T(guid));
        profiles.SetName(QStringLiteral("Game %1").arg(number));
        profiles.SetTarget(QStringLiteral("/usr/games/game%1").arg(number));
        IQVD_Profile* profile = profiles.GetProduct();
        macros.ConnectEventFactory(events);
        for (int m = 0; m < kMacrosPerProfile; ++m) {
            macros.BeginConstruction();
            macros.SetMacroFamily(QVDM_MULTI_KEY);
            macros.GenerateSID();
            macros.SetName(QStringLiteral("combo %1").arg(m));
            for (int step = 0; step < 4; ++step) {
                events.BeginConstruction();
                events.SetEventType(step == 1 ? IQVD_Event::ET_DELAY
                                              : step < 2 ? IQVD_Event::ET_KEYDOWN : IQVD_Event::ET_KEYUP);
                if (step == 1)
                    events.SetDelay(50);
                else
                    events.SetScanCode(m % 40);
                macros.AddEvent(events.GetProduct());
            }
            IQVD_Macro* macro = macros.GetProduct();
            profile->AddMacro(macro);
            if (m < 18)
                profile->SetAssignment(keyboard.GetGameKeyByNo(m), GAMEKEYSHIFTSTATE_M1, macro, QVDAF_KEYBOARD);
        }
        return profile;
    }

    QTemporaryDir home;
    CAssignmentFactory assignments;
    CEventFactory events;
    CMacroFactory macros;
    CProfileFactory profiles;
    CKeyboardModel keyboard;
    CQVDProfileStoreMgr store;
};

// Fills the store's folder with the profiles once per benchmark program.
void fillFolder(Setup& setup)
{
    for (int n = 0; n < kProfiles; ++n) {
        IQVD_Profile* profile = setup.makeProfile(n);
        setup.store.SaveProfile(profile);
        setup.profiles.Destroy(profile);
    }
}

// Reading every profile file of the folder, as the store does at start-up.
void LoadThousandProfilesFromTheStore(benchmark::State& state)
{
    Setup setup;
    setup.keyboard.Initialize();
    fillFolder(setup);
    for (auto _ : state) {
        IQVD_ProfileContainer loaded;
        setup.store.GetProfiles(&loaded);
        if (loaded.GetCount() != kProfiles)
            state.SkipWithError("not every profile loaded");
        for (IQVD_Profile* profile : loaded)
            setup.profiles.Destroy(profile);
    }
    state.SetItemsProcessed(state.iterations() * kProfiles);
}
BENCHMARK(LoadThousandProfilesFromTheStore)->Unit(benchmark::kMillisecond);

// The whole start-up of the profile manager: loading, adding (each profile
// announced once, which the store finds unchanged) and the first activation.
void StartProfileManagerWithThousandProfiles(benchmark::State& state)
{
    Setup setup;
    setup.keyboard.Initialize();
    fillFolder(setup);
    platform::UserDefaults settings(QString::fromLatin1(kProfilerBundleIdentifier));
    for (auto _ : state) {
        CProfileMgr manager(settings);
        manager.Initialize();
        if (manager.GetProfileCount() != kProfiles)
            state.SkipWithError("not every profile loaded");
        manager.ShutDown();
    }
}
BENCHMARK(StartProfileManagerWithThousandProfiles)->Unit(benchmark::kMillisecond);

// Saving one changed profile of 20 macros.
void SaveOneProfile(benchmark::State& state)
{
    Setup setup;
    setup.keyboard.Initialize();
    IQVD_Profile* profile = setup.makeProfile(0);
    int generation = 0;
    for (auto _ : state) {
        profile->SetName(QStringLiteral("Game %1").arg(++generation));
        if (setup.store.SaveProfile(profile) != QVD_OK)
            state.SkipWithError("save failed");
    }
    setup.profiles.Destroy(profile);
}
BENCHMARK(SaveOneProfile)->Unit(benchmark::kMicrosecond);

} // namespace
