#pragma once

// The preferences window on the real application controller (its settings,
// profile manager and device manager with the simulated plug-ins), as the
// menu opens it.

#include "AppControllerFixture.h"

#include "Preferences/ZKPreferenceController.h"

#include "Model/Interface/IQVD_ProfileFactory.h"
#include "platform/StringTable.h"
#include "platform/UserDefaults.h"

#include <QTimer>

#include <functional>

class PreferencesTest : public AppControllerTest
{
protected:
    void StartWithPreferences(bool devices = false)
    {
        Start(devices);
        platform::StringTable::setMainTable(platform::StringTable::load(kProfilerProgramName));
        prefs = std::make_unique<ZKPreferenceController>(m_controller.get());
    }

    void TearDown() override
    {
        prefs.reset();
        AppControllerTest::TearDown();
    }

    // Shows the preferences and runs `during` once the window is up;
    // answers the session's code. A fatal failure in `during` cancels.
    int Session(const std::function<void()>& during)
    {
        QTimer::singleShot(0, [this, during] {
            during();
            if (HasFatalFailure())
                prefs->cancelChanges();
        });
        return prefs->showWindow();
    }

    platform::UserDefaults& Settings() { return m_controller->userDefaults(); }

    static IQVD_Profile* AddProfile(const QString& name)
    {
        IQVD_ProfileFactory* factory = IQVD_ProfileFactory::GetInstance();
        factory->BeginConstruction();
        factory->SetName(name);
        factory->GenerateSID();
        IQVD_Profile* profile = factory->GetProduct();
        IQVD_ProfileMgr::GetInstance()->AddNewProfile(profile);
        return profile;
    }

    static QString Text(const char* key) { return platform::localizedString(QString::fromLatin1(key), QString()); }

    std::unique_ptr<ZKPreferenceController> prefs;
};
