/*
 * Reads three web addresses from the program's user defaults by key. Each reader goes through
 * settings(), which opens the store and registers the defaults on the first call, so a lookup
 * cannot come before the registration.
 */
#include "QVPPaneSettings.h"

#include "QVPMainController.h"

#include "platform/UserDefaults.h"

namespace vistrelpane {

namespace {

platform::UserDefaults& settings()
{
    static platform::UserDefaults defaults(QVPMainController::kBundleIdentifier);
    // A static initialiser runs once, so later calls skip the registration.
    static const bool registered = [] {
        defaults.registerDefaults({
            {QStringLiteral("SoftwareUpdatePage"), QStringLiteral("https://www.quorvant.com/support/downloads")},
            {QStringLiteral("ShownWebAddress"), QStringLiteral("www.quorvant.com")},
            {QStringLiteral("HomePage"), QStringLiteral("https://www.quorvant.com/")},
        });
        return true;
    }();
    Q_UNUSED(registered);
    return defaults;
}

} // namespace

QString softwareUpdatePage()
{
    return settings().string(QStringLiteral("SoftwareUpdatePage"));
}

QString shownWebAddress()
{
    return settings().string(QStringLiteral("ShownWebAddress"));
}

QString homePage()
{
    return settings().string(QStringLiteral("HomePage"));
}

} // namespace vistrelpane
