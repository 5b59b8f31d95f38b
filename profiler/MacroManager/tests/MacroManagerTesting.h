#pragma once

// What the macro manager's tests share: a profile of the real factories with
// a few recorded macros, the manager on it and its settings, and a modal
// session driven from the event loop.

#include "MacroManager/ZKMMController.h"
#include "Model/Interface/IQVD_Profile.h"
#include "Model/Shared/ZKNotificationDispatcher.h"

#include "platform/UserDefaults.h"

#include "ModelFactories.h"

#include <QMessageBox>

#include <functional>
#include <initializer_list>
#include <memory>
#include <utility>

class MacroManagerTest : public ModelTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Adds a recorded macro of key events (scan code, down) to the profile.
    IQVD_Macro* addMultiKey(const QString& name, std::initializer_list<std::pair<int, bool>> keys = {});
    IQVD_Macro* addMacro(MACRO_FAMILY family, const QString& name);
    // The manager on the profile, shown.
    ZKMMController& open(bool create = false, const QString& sid = {});
    // Runs the manager's session; `during` runs once the window is up.
    int run(std::function<void()> during);
    // Answers the sheet shown on the window with the button of that text.
    static void answerSheet(ZKMMController& manager, const QString& button);

    std::unique_ptr<ZKNotificationDispatcher> bridge;
    std::unique_ptr<platform::UserDefaults> settings;
    IQVD_Profile* profile = nullptr;
    std::unique_ptr<ZKMMController> manager;
};
