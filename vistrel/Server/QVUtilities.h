#pragma once

#include "platform/Language.h"

#include <QString>
#include <QStringList>

// Small stateless helpers the rest of Vistrel uses for its installed
// folders, launching programs, localized texts and a few fixed tests.

// Vistrel's installed data folder (pictures, string tables).
QString GetBundleResourcePath();

// The folder that holds Vistrel's program, without a trailing slash.
QString GetCurretDirectory();

// Starts the program given by path or by name (looked up in PATH) without
// waiting for it, in the background, through the descriptor its trust was
// checked on (see platform::startTrustedExecutable); whether it started. The
// second argument is not used. The profiler (its LCD pages are among the
// applets, and the settings program may ask for it) starts without its
// window: nobody asked to see it.
bool StartApplicationAndWaitForIdle(const QString& application, int unused = 0);

// The arguments Vistrel starts a program with: the profiler's start without
// a window, none for any other.
QStringList StartArgumentsFor(const QString& program);

// The text of `key` in Vistrel's string table, or the key itself.
QString LoadCFLocalizedString(const QString& key);

// Whether the Japanese-brand variants of paths and pictures are in use.
bool IsJapanese();

// Whether a device of this exact name has the colour LCD.
bool IsColorDevice(const QString& deviceName);

// The user's most preferred language ("de", "zh-Hans").
using platform::GetCurrentLanguage;

// Reports a failure to create a thread; the caller carries on without it.
void Error(const QString& what, int result);
