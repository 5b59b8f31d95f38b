#include "ViewControllers/ZKAppHelpers.h"

#include "platform/desktop/ForegroundWatcher.h"

#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QStringView>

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
