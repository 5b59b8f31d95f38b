/*
 * Drives the one balloon that the popovers share. loadView fills the balloon, points its close
 * handler at the calling controller and shows it; performOK and performCancel stop the modal
 * session and then unload the view. The controller that loaded last owns the close handler, and
 * only that owner removes it.
 */
#include "DialogControllers/ZKDialogController.h"

#include "DialogControllers/ZKAttachedWindow.h"
#include "DialogControllers/ZKHelp.h"
#include "ViewControllers/ZKAppHelpers.h"

#include "platform/StringTable.h"

#include <QCoreApplication>
#include <QPointer>

namespace {

QPointer<ZKAttachedWindow>& sharedWindow()
{
    // The QPointer turns null when the window is destroyed, so attachedWindow can test it and make
    // a new one.
    static QPointer<ZKAttachedWindow> window;
    return window;
}

// The controller whose Cancel a close of the balloon runs.
const ZKDialogController* gCloseOwner = nullptr;

void destroySharedWindow()
{
    delete sharedWindow().data();
}

} // namespace

ZKDialogController::ZKDialogController()
{
    attachedWindow();
}

ZKDialogController::~ZKDialogController()
{
    // The handler captures this controller and must not outlive it. If another controller has
    // loaded its view since, the handler is that one's and stays.
    if (gCloseOwner == this) {
        gCloseOwner = nullptr;
        if (ZKAttachedWindow* window = sharedWindow())
            window->setCloseHandler({});
    }
}

ZKAttachedWindow* ZKDialogController::attachedWindow()
{
    QPointer<ZKAttachedWindow>& window = sharedWindow();
    if (!window) {
        const bool first = window.isNull();
        window = new ZKAttachedWindow;
        // Kept for the run; gone before the application object.
        static bool registered = false;
        // The flag keeps the cleanup routine from being added twice if the balloon has to be made
        // again.
        if (first && !registered) {
            registered = true;
            qAddPostRoutine(destroySharedWindow);
        }
    }
    return window;
}

void ZKDialogController::loadView(QWidget* view, QWidget* parentWindow, QPoint point)
{
    ZKAttachedWindow* window = attachedWindow();
    window->hide();
    window->setBackgroundColor(QColor::fromRgbF(0.855f, 0.855f, 0.855f, 1.0f));
    window->setParentWindow(parentWindow);
    // View, parent and anchor are all set before attachWindow, which places the balloon from them.
    window->setContainerView(view);
    window->setDisplayPoint(point);
    window->setCloseHandler([this] { performCancel(); });
    gCloseOwner = this;
    window->attachWindow();
    window->show();
    window->raise();
    window->activateWindow();
}

void ZKDialogController::unloadView()
{
    ZKAttachedWindow* window = attachedWindow();
    if (gCloseOwner == this) {
        gCloseOwner = nullptr;
        window->setCloseHandler({});
    }
    window->detachWindow();
}

void ZKDialogController::performOK()
{
    StopModalSession(1);
    unloadView();
}

void ZKDialogController::performCancel()
{
    StopModalSession(0);
    unloadView();
}

int ZKDialogController::runModal(QWidget* parentWindow, QPoint point)
{
    loadView(view(), parentWindow, point);
    return StartModalSessionForWindow(attachedWindow());
}

void ZKDialogController::help(const QString& topicKey)
{
    ShowHelpTopic(topicKey);
}

QString ZKDialogController::localized(const char* key, const char* english)
{
    return platform::localizedString(QString::fromLatin1(key), QString::fromUtf8(english));
}
