/*
 * Turns button masks from the client library's thread into a queue that the main thread empties
 * through TakeButton. Configure requests take another path: they are posted to an object living on
 * the main thread.
 */
#include "LCDButtonDialog.h"

#include <QMetaObject>

namespace {

constexpr uint32_t kPriority[] = {0x80, 0x40, 0x20, 0x10, 0x8, 0x4, 0x2, 0x1,
                                  LCDButtonDialog::kCancel, LCDButtonDialog::kMenu, LCDButtonDialog::kOK,
                                  LCDButtonDialog::kRight, LCDButtonDialog::kLeft, LCDButtonDialog::kDown,
                                  LCDButtonDialog::kUp};

} // namespace

// A QObject belongs to the thread that creates it, so the dialog has to be constructed on the main
// thread for OnConfigure to run there.
LCDButtonDialog::LCDButtonDialog() : m_mainThread(std::make_unique<QObject>()) {}

LCDButtonDialog::~LCDButtonDialog() = default;

int LCDButtonDialog::OnButtonCB(int32_t, uint32_t buttons, void* context)
{
    if (context)
        static_cast<LCDButtonDialog*>(context)->OnButtons(buttons);
    return 0;
}

int LCDButtonDialog::OnConfigureCB(int32_t, void* context)
{
    if (!context)
        return 0;
    auto* dialog = static_cast<LCDButtonDialog*>(context);
    QMetaObject::invokeMethod(dialog->m_mainThread.get(), [dialog] { dialog->OnConfigure(); },
                              Qt::QueuedConnection);
    return 0;
}

void LCDButtonDialog::OnButtons(unsigned long buttons)
{
    const uint32_t mask = static_cast<uint32_t>(buttons);
    // Keeps the bits that were up in the previous mask: 0x100 followed by 0x300 leaves 0x200.
    const uint32_t pressed = mask & ~m_dwLastButtons;
    m_dwLastButtons = mask;
    for (const uint32_t button : kPriority) {
        if (pressed & button) {
            std::lock_guard lock(m_ButtonListMutex);
            m_ButtonList.push_back(button);
            // With kLeft and kOK newly down together (0x500), kOK is queued because it comes
            // earlier in the table. kLeft is already recorded as down, so holding it does not
            // queue it later.
            return;
        }
    }
}

bool LCDButtonDialog::TakeButton(uint32_t& button)
{
    std::lock_guard lock(m_ButtonListMutex);
    if (m_ButtonList.empty())
        return false;
    button = m_ButtonList.front();
    m_ButtonList.pop_front();
    return true;
}
