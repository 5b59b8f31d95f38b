#pragma once

// A profile folder as a long-time user has it: 1,000 profiles of 20 macros
// each, 18 of them assigned, saved by the profile store into a temporary
// home (XDG_DATA_HOME and XDG_CONFIG_HOME point there while it lives).

#include "Model/Interface/IQVD_Profile.h"
#include "Model/Shared/CKeyboardModel.h"
#include "ProfileMgr/CAssignmentFactory.h"
#include "ProfileMgr/CEventFactory.h"
#include "ProfileMgr/CMacroFactory.h"
#include "ProfileMgr/CProfileFactory.h"
#include "ProfileStore/CQVDProfileStoreMgr.h"
#include "Utilities/Guid.h"

#include <QTemporaryDir>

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
// Saved in one batch, so that the folder is ready without a thousand waits
// for the disk.
[[maybe_unused]] void fillFolder(Setup& setup)
{
    setup.store.BeginWriteBatch();
    for (int n = 0; n < kProfiles; ++n) {
        IQVD_Profile* profile = setup.makeProfile(n);
        setup.store.SaveProfile(profile);
        setup.profiles.Destroy(profile);
    }
    setup.store.EndWriteBatch();
}

} // namespace
