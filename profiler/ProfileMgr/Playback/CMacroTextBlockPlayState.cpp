/*
 * Types a text block as keyboard input through the poster that PlaybackServices supplies. The play
 * state takes the macro's text, reduces it to ASCII unless Unicode playback is on, and hands it to
 * a typist driven by a main-thread timer. With a delay, each tick removes one character from the
 * front of the remaining text and types it, and the tick that finds nothing left stops the timer;
 * without one, a single tick types everything. SetMacro must succeed before Initialize, and later
 * runs reuse the same typist.
 */
#include "ProfileMgr/Playback/CMacroTextBlockPlayState.h"

#include "Model/Shared/CMacros.h"
#include "ProfileMgr/Playback/PlaybackServices.h"

#include "platform/Assert.h"
#include "platform/MainThreadExecutor.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

namespace {

constexpr int kReturnKeyCode = 36;

std::u32string CodePoints(QStringView text)
{
    std::u32string result;
    for (const char32_t character : text.toUcs4())
        result.push_back(character);
    return result;
}

bool OnThreadOf(const QObject* object)
{
    return QThread::currentThread() == object->thread();
}

} // namespace

std::shared_ptr<ZKTextblockPlayer> ZKTextblockPlayer::Create()
{
    return std::shared_ptr<ZKTextblockPlayer>(new ZKTextblockPlayer, [](ZKTextblockPlayer* typist) {
        // The last owner may be the playback thread; the typist's timer
        // belongs to the main thread.
        if (OnThreadOf(typist))
            delete typist;
        else
            typist->deleteLater();
    });
}

ZKTextblockPlayer::~ZKTextblockPlayer() = default;

bool ZKTextblockPlayer::playbackText(const QString& text, std::uint32_t delayMs)
{
    QVD_ASSERT(OnThreadOf(this));
    if (!PlaybackServices::ShouldLaunchAssignment())
        return false;
    // A run still in progress is ended first, so a new text replaces the rest of the old one and
    // two timers never type at once.
    stopOnThisThread();
    mTextToPlayback = text;
    mDelay = delayMs / 1000.0;
    mTimer = new QTimer(this);
    mTimer->setTimerType(Qt::PreciseTimer);
    mTimer->setInterval(static_cast<int>(delayMs));
    mTimer->setSingleShot(delayMs == 0);
    QObject::connect(mTimer, &QTimer::timeout, this, [this] { playbackTimerFireMethod(); });
    m_Self = shared_from_this();
    m_bRunning = true;
    mTimer->start();
    return true;
}

void ZKTextblockPlayer::stopPlayback()
{
    if (OnThreadOf(this)) {
        stopOnThisThread();
        return;
    }
    // The timer may only be stopped on its own thread, so from elsewhere this returns before
    // typing has ended and isDone can stay false for a moment.
    QMetaObject::invokeMethod(this, [this] { stopOnThisThread(); }, Qt::QueuedConnection);
}

void ZKTextblockPlayer::stopOnThisThread()
{
    if (mTimer) {
        mTimer->stop();
        // This can run inside the timer's own timeout signal, where deleting the sender outright
        // would be unsafe.
        mTimer->deleteLater();
        mTimer = nullptr;
    }
    m_bRunning = false;
    // May release the last reference; the deleter then defers the deletion
    // to the event loop, so this object stays valid until the call returns.
    auto self = std::move(m_Self);
    // The empty call exists for its captured reference, which the event queue holds until the
    // caller has finished with this object.
    if (self)
        QMetaObject::invokeMethod(qApp, [self] {}, Qt::QueuedConnection);
}

void ZKTextblockPlayer::playbackTimerFireMethod()
{
    const auto poster = PlaybackServices::Poster();
    if (mTextToPlayback.isEmpty() || !poster) {
        stopOnThisThread();
        return;
    }
    if (mDelay > 0) {
        // One character per tick; a surrogate pair is one character.
        const int length = mTextToPlayback.at(0).isHighSurrogate() && mTextToPlayback.size() > 1 ? 2 : 1;
        const std::u32string character = CodePoints(QStringView(mTextToPlayback).left(length));
        mTextToPlayback.remove(0, length);
        if (!character.empty())
            poster->typeCharacter(character.front());
        poster->finishTyping();
        return;
    }
    int position = 0;
    while (position < mTextToPlayback.size()) {
        // Forty units without newlines go out as 19, 19 and 2; if the 19th is a high surrogate,
        // the first piece is 18 and the pair opens the next.
        int length = std::min<int>(kChunkLength, mTextToPlayback.size() - position);
        // A chunk never ends between the two halves of a surrogate pair.
        if (length > 1 && mTextToPlayback.at(position + length - 1).isHighSurrogate())
            --length;
        while (length > 0 && mTextToPlayback.at(position) == QLatin1Char('\n')) {
            poster->keyDown(kReturnKeyCode);
            poster->keyUp(kReturnKeyCode);
            ++position;
            --length;
        }
        if (length > 0)
            poster->typeText(CodePoints(QStringView(mTextToPlayback).mid(position, length)));
        position += length;
    }
    poster->finishTyping();
    stopOnThisThread();
}

std::uint32_t CMacroTextBlockPlayState::SetMacro(IQVD_Macro* macro)
{
    QVD_ASSERT(NULL != macro);
    auto* textBlock = QVD_DynamicCast<CMacroTextBlock>(static_cast<IQVD_Object*>(macro));
    if (!textBlock)
        return QVD_E_INVALIDARG;
    m_pMacro = textBlock;
    return QVD_OK;
}

std::uint32_t CMacroTextBlockPlayState::Initialize(std::uint32_t)
{
    if (!m_pMacro)
        return QVD_E_FAIL;
    const QString text = m_pMacro->GetText().c_str();
    QString typed;
    if (m_pMacro->IsUnicodePlayback()) {
        typed = text;
    } else {
        // Both halves of a surrogate pair are above 127, so such a character is dropped whole.
        for (const QChar unit : text)
            if (unit.unicode() < 128)
                typed.append(unit);
    }
    if (!m_Typist)
        m_Typist = ZKTextblockPlayer::Create();
    m_Typist->playbackText(typed, m_pMacro->GetDelay());
    return QVD_OK;
}

std::uint32_t CMacroTextBlockPlayState::Abort()
{
    if (m_Typist)
        m_Typist->stopPlayback();
    return QVD_OK;
}
