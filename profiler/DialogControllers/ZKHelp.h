#pragma once

#include <QString>

class QUrl;
class QWidget;

// The help action every profiler window shares: the topic key names a page
// in the help-link table ("HelpLinks.plist"), and that page of the
// program's "Help Files/html_kbdonly" folder opens in the desktop's browser.

// The page of a topic; empty when the table names none.
QString HelpPageForTopic(const QString& topicKey);
// Opens the topic's page; false when there is none. When nothing opens it,
// a message over the window that asked names the page the user wanted.
bool ShowHelpTopic(const QString& topicKey, QWidget* over = nullptr);

// Asks the desktop to open the address and awaits its answer; when nothing
// opened it, a message (title and text) shows over `over`, by default the
// window that asked (the modal one, else the active one).
void OpenOrTell(const QUrl& url, const QString& title, const QString& message, QWidget* over = nullptr);
// "No program to open web pages is set up", for the messages of OpenOrTell.
QString NoWebProgramMessage();
