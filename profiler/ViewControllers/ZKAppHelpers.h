#pragma once

#include "Model/Interface/IQVD_String.h"
#include "platform/CharacterSet.h"

#include <QString>
#include <QVariant>

#include <cstdint>
#include <functional>

class QLineEdit;
class QWidget;

// Helpers the profiler's windows share: the modal loop every dialog runs
// in, checks of strings and text fields, the foreground and parent
// applications, and 32-bit packing.

// --- modal loop ---
// The code StartModalSessionForWindow returns after AbortModalSession.
inline constexpr int kModalSessionAbortCode = -1000;
// Shows the window application-modal and runs a loop until StopModalSession
// or AbortModalSession; returns the code passed to the one that ended it.
int StartModalSessionForWindow(QWidget* window);
// OK buttons pass 1, cancel buttons 0.
void StopModalSession(int code);
void AbortModalSession();

// --- window places ---
// Places a window about to be shown centred over `parent` on the parent's
// screen, its whole frame (its title bar above all) inside the screen's
// free area; until the window system has framed it, its frame is taken to
// be as thick as the parent's. A parent not shown leaves the place to the
// window system.
void PlaceOverWindow(QWidget* window, const QWidget* parent);
// Runs the events until a window just shown has been placed and drawn by
// the window system (at most limitMs); returns at once for a window not
// shown or already drawn.
void WaitUntilWindowIsPlaced(const QWidget* window, int limitMs = 2000);

// --- strings and fields ---
// True for an empty QVariant, for a value with a length of 0 (text, bytes)
// and for a list or map with a count of 0; false for anything else.
bool IsBlankObject(const QVariant& object);
// Empty, or white space only.
bool IsWhiteSpaceString(const QString& string);
// The field's text; when it is longer than `limit` the system beep sounds
// and the first `limit` characters are returned (the field keeps its text).
QString StringFromTextFieldByLimitingToMaxChars(const QLineEdit* field, int limit);
// Sounds the system beep; tests count the beeps instead.
void ZKBeep();
void SetBeepHandler(std::function<void()> beep); // empty: the system beep

// The digit filter of numeric fields lives in platform/ (applets use it
// too); these names keep the windows' code short.
using platform::CharacterSet;
using platform::DecimalDigitCharacterSet;
using platform::HasCharactersNotInSet;
using platform::StringByDeletingCharactersNotInSet;

// --- applications and system ---
// The executable of the process that started this one; empty when it
// cannot be read.
IQVD_String GetParentAppBudleID();
// Whether the system is recent enough for direct text typing: always on
// the systems this program runs on.
bool IsRunningLeapord();
// high << 16 | low, both halves sign-extended first: MakeLong(1, -1) is -1.
std::int32_t MakeLong(std::int16_t high, std::int16_t low);
