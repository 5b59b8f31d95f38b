#pragma once

#include <QString>

// The help action every profiler window shares: the topic key names a page
// in the help-link table ("HelpLinks.plist"), and that page of the
// program's "Help Files/html_kbdonly" folder opens in the desktop's browser.

// The page of a topic; empty when the table names none.
QString HelpPageForTopic(const QString& topicKey);
// Opens the topic's page; false when there is none or nothing could open it
// (then a message names the page the user wanted).
bool ShowHelpTopic(const QString& topicKey);
