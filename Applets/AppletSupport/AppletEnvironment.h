#pragma once

#include <QImage>
#include <QString>
#include <QVariantMap>

#include "platform/StringTable.h"

// What every applet program shares at start: where its installed files are,
// its texts and pictures, and how it ends.
namespace applet {

// An applet lives in lib/<suite>/Applets/ (or Applets/Color Only/); its data
// the client library and the movie decoder module are found from the
// install prefix above that, so SUITE_DATA_DIR, SUITE_QVLCD_LIBRARY and
// SUITE_MOVIE_DECODER_MODULE are set for the process from it unless already
// given. SIGINT ends the applet as SIGTERM does (settings
// saved, exit code 0). Call first in main.
void PrepareAppletProcess();

// Whether this is the only running copy of the applet program for the
// user: a lock held in the runtime folder until the process ends. Vistrel
// starts a program once for each applet it knows, so a program that serves
// two applets is started twice; the second copy ends at once.
bool ClaimSingleInstance(const QString& applet);

// The applet's string table, share/<suite>/<applet>/Localizable.strings,
// for the user's languages.
platform::StringTable AppletStrings(const QString& applet);

// A picture of the applet by the name its code uses, with or without an
// extension: share/<suite>/<applet>/<name>; a name ending in ".tif", ".tiff"
// or ".icns", or none, finds the PNG of the same base name. Null when
// missing.
QImage AppletPicture(const QString& applet, const QString& name);

// A whole number of a settings dictionary, or its default when the key is
// missing, not a number or outside [minimum, maximum]. A bad key never
// disturbs the others.
int SettingInteger(const QVariantMap& settings, const QString& key, int defaultValue, int minimum, int maximum);

} // namespace applet
