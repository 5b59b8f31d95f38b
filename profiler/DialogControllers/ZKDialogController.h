#pragma once

#include <QObject>
#include <QPoint>

class QWidget;
class ZKAttachedWindow;

// The base of the assignment popovers: every popover shows its view in the
// one balloon all of them share, runs a modal session on it and ends that
// session with 1 (OK) or 0 (Cancel).
//
// The user of a popover fills it, calls loadView with the popover's view,
// the main window and the mouse position in that window, then runs the
// session: StartModalSessionForWindow(attachedWindow()) (runModal does
// both for its own view).
class ZKDialogController : public QObject
{
public:
    ZKDialogController();
    ~ZKDialogController() override;

    // The balloon every popover shows in; made on first use and kept for the
    // rest of the run.
    static ZKAttachedWindow* attachedWindow();

    virtual void loadView(QWidget* view, QWidget* parentWindow, QPoint point);
    void unloadView();
    virtual void performOK();
    virtual void performCancel();

    // The popover's own view; null in this base.
    virtual QWidget* view() const { return nullptr; }
    // Shows view() in the balloon at `point` of `parentWindow` and runs the
    // modal session: 1 for OK, 0 for Cancel.
    int runModal(QWidget* parentWindow, QPoint point);

    // Opens the help page of a topic (see ZKHelp.h).
    static void help(const QString& topicKey);
    // The string table's text for a key, English when it has none.
    static QString localized(const char* key, const char* english);
};
