#include "ViewControllers/ZKAppHelpers.h"

#include "platform/desktop/ForegroundWatcher.h"

#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QScreen>
#include <QStringView>
#include <QTimer>
#include <QWindow>

#include <algorithm>

#include <unistd.h>

namespace {

// The running modal loops, innermost last, and a stop asked for before the
// loop it was meant for started.
struct ModalState
{
    std::vector<QEventLoop*> loops;
    bool stopSession = false;
    int stopCode = 0;
};

ModalState& modal()
{
    static ModalState state;
    return state;
}

std::function<void()>& beepHandler()
{
    static std::function<void()> handler;
    return handler;
}

} // namespace

int StartModalSessionForWindow(QWidget* window)
{
    ModalState& state = modal();
    if (window) {
        window->setWindowModality(Qt::ApplicationModal);
        window->show();
    }
    int result = state.stopCode;
    if (!state.stopSession) {
        QEventLoop loop;
        state.loops.push_back(&loop);
        result = loop.exec();
        state.loops.pop_back();
    }
    state.stopSession = false;
    return result;
}

void StopModalSession(int code)
{
    ModalState& state = modal();
    state.stopSession = true;
    state.stopCode = code;
    if (!state.loops.empty())
        state.loops.back()->exit(code);
}

void AbortModalSession()
{
    StopModalSession(kModalSessionAbortCode);
}

void PlaceOverWindow(QWidget* window, const QWidget* parent)
{
    if (!window || !parent || !parent->isVisible())
        return;
    // A window given a size of its own keeps it.
    if (!window->testAttribute(Qt::WA_Resized))
        window->adjustSize();
    const QRect parentFrame = parent->frameGeometry();
    const QRect parentInside = parent->geometry();
    const QMargins frame(parentInside.left() - parentFrame.left(), parentInside.top() - parentFrame.top(),
                         parentFrame.right() - parentInside.right(), parentFrame.bottom() - parentInside.bottom());
    QRect outer(QPoint(), window->size().grownBy(frame));
    outer.moveCenter(parentFrame.center());
    if (const QScreen* screen = parent->screen()) {
        // Right and bottom first, so that a window larger than the screen
        // keeps its title bar and left edge in view.
        const QRect room = screen->availableGeometry();
        outer.moveRight(std::min(outer.right(), room.right()));
        outer.moveBottom(std::min(outer.bottom(), room.bottom()));
        outer.moveLeft(std::max(outer.left(), room.left()));
        outer.moveTop(std::max(outer.top(), room.top()));
    }
    // A top-level window's position is its frame's. The window is not made
    // the parent's transient: ended, it would take the parent's activation
    // with it where no window manager gives it back.
    window->move(outer.topLeft());
}

void WaitUntilWindowIsPlaced(const QWidget* window, int limitMs)
{
    QWindow* handle = window && window->isVisible() ? window->windowHandle() : nullptr;
    if (!handle || handle->isExposed())
        return;
    // Exposed once the window system has mapped it where it goes.
    class ExposeWatcher final : public QObject
    {
    public:
        explicit ExposeWatcher(QEventLoop& loop) : mLoop(loop) {}
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Expose)
                mLoop.quit();
            return false;
        }

    private:
        QEventLoop& mLoop;
    };
    QEventLoop loop;
    ExposeWatcher watcher(loop);
    handle->installEventFilter(&watcher);
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    loop.exec();
    handle->removeEventFilter(&watcher);
}

bool IsBlankObject(const QVariant& object)
{
    if (!object.isValid() || object.isNull())
        return true;
    switch (object.typeId()) {
    case QMetaType::QString:
        return object.toString().isEmpty();
    case QMetaType::QByteArray:
        return object.toByteArray().isEmpty();
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        return object.toList().isEmpty();
    case QMetaType::QVariantMap:
        return object.toMap().isEmpty();
    default:
        return false;
    }
}

bool IsWhiteSpaceString(const QString& string)
{
    return string.trimmed().isEmpty();
}

void ZKBeep()
{
    if (beepHandler())
        beepHandler()();
    else
        QApplication::beep();
}

void SetBeepHandler(std::function<void()> beep)
{
    beepHandler() = std::move(beep);
}

QString StringFromTextFieldByLimitingToMaxChars(const QLineEdit* field, int limit)
{
    const QString text = field ? field->text() : QString();
    if (limit < 0 || text.size() <= limit)
        return text;
    ZKBeep();
    return text.left(limit);
}

IQVD_String GetParentAppBudleID()
{
    const pid_t parent = ::getppid();
    return IQVD_String(parent > 1 ? platform::executableOfProcess(parent) : QString());
}

bool IsRunningLeapord()
{
    return true;
}

std::int32_t MakeLong(std::int16_t high, std::int16_t low)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::int32_t>(high)) << 16
                                     | static_cast<std::uint32_t>(static_cast<std::int32_t>(low)));
}
