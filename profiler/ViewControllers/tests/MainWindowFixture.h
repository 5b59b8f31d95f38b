#pragma once

// The main window on the real application controller, profile manager,
// store and device manager (AppControllerFixture.h), with the dialogs the
// test answers for the user.

#include "AppControllerFixture.h"

#include "ViewControllers/ZKMainWindow.h"

#include "Model/Interface/IQVD_GameKey.h"

#include <QComboBox>

class MainWindowFixture : public AppControllerTest
{
protected:
    void StartWindow(bool devices = false)
    {
        m_makeMainWindow = [this](ZKAppController* delegate) {
            auto window = std::make_unique<ZKMainWindow>(delegate, dialogs);
            main = window.get();
            return std::unique_ptr<ZKMainWindowController>(std::move(window));
        };
        Start(devices);
        ASSERT_NE(main, nullptr);
    }

    void TearDown() override
    {
        main = nullptr;
        AppControllerTest::TearDown();
    }

    static IQVD_ProfileMgr* Profiles() { return IQVD_ProfileMgr::GetInstance(); }

    // Plugs in a device of the simulated plug-in and waits until its tab is
    // the selected one and the flash it may have has been read.
    std::uint32_t PlugTab(edmtest::PlugInControl& plugIn, std::uint16_t product)
    {
        ArrivalLog arrivals;
        const std::uint32_t device = Attach(plugIn, product);
        CProfilesToGoMgr* flash = CProfilesToGoMgr::GetInstance();
        void* handle = ProfilesToGoHandle(device);
        EXPECT_TRUE(testsupport::runMainLoopUntil([&] {
            return main->currentDevice() == device && arrivals.arrived.count(device) && !flash->IsReadPending(handle)
                && !flash->IsParsePending(handle) && !flash->IsDeviceBusy(handle);
        }, 30'000));
        return device;
    }

    // Selects the profile as the user does in the pop-up.
    void Choose(const IQVD_Profile* profile)
    {
        const int index = main->profilePopUp()->findData(Sid(profile));
        ASSERT_GE(index, 0);
        main->profileSelectionChanged(index);
    }

    IQVD_GameKey* Key(GAMEKEY_CODE code) const
    {
        return Profiles()->GetKeyboardModel(static_cast<ASSIGNMENT_FAMILY>(main->selectedAssignment()))
            ->GetGameKeyByCode(code);
    }

    IQVD_Macro* OnKey(GAMEKEY_CODE code) const
    {
        return main->selectedProfile()->GetMacroOnGameKey(Key(code), main->selectedShiftState(),
                                                          static_cast<ASSIGNMENT_FAMILY>(main->selectedAssignment()));
    }

    ZKMainWindowDialogs dialogs;
    ZKMainWindow* main = nullptr;
};
