#pragma once

#include "Model/Interface/IQVD_MacroPlayState.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

class QTimer;
class IQVD_MacroTextBlock;

// Types a text into the focused window on the main thread's event loop: one
// character per tick when there is a delay between characters, otherwise
// all at once in chunks. It keeps itself alive while it types, so it may
// outlive the play state that started it; it is always destroyed on the
// main thread.
class ZKTextblockPlayer : public QObject, public std::enable_shared_from_this<ZKTextblockPlayer>
{
public:
    // The most UTF-16 units typed in one piece when there is no delay.
    static constexpr int kChunkLength = 19;

    // Call on the main thread.
    static std::shared_ptr<ZKTextblockPlayer> Create();

    // Starts typing `text`, delayMs apart (0: all at once). False, and
    // nothing typed, when the application does not let assignments act now.
    bool playbackText(const QString& text, std::uint32_t delayMs);
    // Ends typing early; from any thread.
    void stopPlayback();
    bool isDone() const { return !m_bRunning; }

private:
    ZKTextblockPlayer() = default;
    ~ZKTextblockPlayer() override;
    void playbackTimerFireMethod();
    void stopOnThisThread();

    QString mTextToPlayback;
    double mDelay = 0;
    QTimer* mTimer = nullptr;
    std::atomic<bool> m_bRunning = false;
    // Holds the typist while its timer runs.
    std::shared_ptr<ZKTextblockPlayer> m_Self;
};

// Hands a text-block macro's text to a typist and is done at once.
class CMacroTextBlockPlayState : public IQVD_MacroPlayState
{
public:
    std::uint32_t SetMacro(IQVD_Macro* macro) override;
    // Call on the main thread.
    std::uint32_t Initialize(std::uint32_t now) override;
    std::uint32_t NextEventAt() override { return 0; }
    std::uint32_t AdvanceStep(std::uint32_t) override { return QVD_OK; }
    void ReleaseTrigger() override {}
    bool IsDone() override { return true; }
    std::uint32_t Abort() override;
    std::uint32_t Shutdown() override { return QVD_OK; }

    const std::shared_ptr<ZKTextblockPlayer>& Typist() const { return m_Typist; }

private:
    IQVD_MacroTextBlock* m_pMacro = nullptr; // not owned
    std::shared_ptr<ZKTextblockPlayer> m_Typist;
};
