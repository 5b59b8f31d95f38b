#pragma once

#include <QString>

// The settings program's own settings (com.quorvant.VistrelPane.plist):
// the software-update page, the web address shown on the about tab and the
// home page it leads to.
namespace vistrelpane {

QString softwareUpdatePage();
QString shownWebAddress();
QString homePage();

} // namespace vistrelpane
