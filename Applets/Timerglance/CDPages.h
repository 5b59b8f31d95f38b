#pragma once

#include "AppletClock.h"
#include "CountdownTypes.h"
#include "EzLcdPage.h"

#include <QHash>
#include <QImage>
#include <QSize>
#include <QString>

#include <memory>

class CDStateMachine;
class CEZLcdExt;
class CountdownViewController;

// An LCD page of Timerglance: one page on the monochrome LCD and the page of
// the same number on the colour LCD. The state machine sends it page
// messages; the engine calls its tick handler once a second for each timer
// it started. Every message does nothing unless a page overrides it.
class CDBaseClass {
public:
    CDBaseClass(CDStateMachine& stateMachine, int page);
    virtual ~CDBaseClass();
    CDBaseClass(const CDBaseClass&) = delete;
    CDBaseClass& operator=(const CDBaseClass&) = delete;

    int pageNumber() const { return m_page; }
    CDStateMachine& stateMachine() const { return m_stateMachine; }

    virtual void initializeMonochromeObjects() {}
    virtual void initializeColorObjects() {}
    // Starts the 2-second refresh; pages then redraw by their timers' statuses.
    virtual void becomeActivePage();
    virtual void resignCurrentState();
    virtual void displaySelectedModeData() {}
    virtual void onConfigurationChanged() {}
    // Shows the page again on each LCD that is open and updates.
    virtual void updateTimerFired();
    virtual void playCDTimer(int /*which*/) {}
    virtual void setPauseIcon(int /*which*/) {}
    virtual void resetTimer(int /*which*/, const QString& /*time*/) {}
    // A countdown of that timer finished, showing `time`.
    virtual void removePlayIconOfTimer(int /*which*/, const QString& /*time*/) {}
    virtual void leftPlayButtonOfMonoLcdClicked() {}
    virtual void rightPlayButtonOfMonoLcdClicked() {}
    virtual void resetLeftTimerMono() {}
    virtual void resetRightTimerMono() {}
    virtual void playButtonClicked() {}
    virtual void resetButtonClicked() {}
    virtual void doLeftSelection() {}
    virtual void doRightSelection() {}

    // The tick handler: the engine's update of the timer, then, while this
    // page is current, its time, clock face, loop restart and alarm.
    void timerFired(int which);

    bool isRefreshing() const { return m_refresh != nullptr; }
    // The picture name last set on a widget of this page ("" for none).
    QString pictureOf(EzWidgetHandle widget) const { return m_pictures.value(widget); }
    // The clock face last drawn for a timer.
    QImage clockFaceOf(int which) const { return m_faces[which ? 1 : 0]; }

protected:
    CEZLcdExt& ez() const;
    CountdownViewController& engine() const;
    bool isCurrent() const;
    // Makes the monochrome or colour output current with this page the one
    // modified; false when that output does not exist.
    bool modifyMono() const;
    bool modifyColor() const;
    // A text widget on the page being modified, white, bold.
    EzWidgetHandle addText(QVTextSize size, QRect frame, int points, int alignment, const QString& text);
    // A picture widget of that size at that place with a picture of the
    // applet, on the page being modified.
    EzWidgetHandle addPicture(QSize size, QPoint origin, const QString& name);
    EzWidgetHandle addClockFace(int which, QPoint origin);
    // Moves, sizes (when a size is given) and sets a picture widget of the
    // page being modified.
    void setPicture(EzWidgetHandle widget, const QString& name, QPoint origin, QSize size = {});
    // A monochrome button picture at its own size in the band below the
    // time, its left edge at x; setting one moves and sizes the widget to
    // the new picture.
    EzWidgetHandle addMonoPicture(const QString& name, int x);
    void setMonoPicture(EzWidgetHandle widget, const QString& name, int x);
    void setText(EzWidgetHandle widget, const QString& text);
    // Header strip, icon, background and title.
    void addColorFrame();
    // The popup every colour page shares, hidden.
    void addPopup();
    // Draws the timer's clock face from the engine's counters into the widget.
    void redrawClockFace(int which, EzWidgetHandle widget);
    // The page's own handles of what the tick handler draws.
    virtual EzWidgetHandle monoTimeText(int /*which*/) const { return kNoWidget; }
    virtual EzWidgetHandle colorTimeText(int /*which*/) const { return kNoWidget; }
    virtual EzWidgetHandle colorClockFace(int /*which*/) const { return kNoWidget; }
    // ShowPage on both outputs, then Update.
    void showOnBoth();

    // The page's copy of each timer's counters.
    struct Counters {
        int hours = 0;
        int minutes = 0;
        int seconds = 0;
    };
    void updateCurrentTimerDetails(int which);
    Counters m_counters[2];

private:
    CDStateMachine& m_stateMachine;
    const int m_page;
    std::unique_ptr<applet::AppletTimer> m_refresh;
    QHash<EzWidgetHandle, QString> m_pictures;
    QImage m_faces[2];
};

// Page 0: shown when no timer is switched on.
class CDNoTimerPage : public CDBaseClass {
public:
    explicit CDNoTimerPage(CDStateMachine& stateMachine);
    void initializeMonochromeObjects() override;
    void initializeColorObjects() override;
    EzWidgetHandle monoInfoText() const { return m_monoInfo; }
    EzWidgetHandle colorInfoText() const { return m_colorInfo; }

private:
    EzWidgetHandle m_monoInfo = kNoWidget;
    EzWidgetHandle m_colorInfo = kNoWidget;
};

// Page 1 (timer 1 alone) and page 2 (timer 2 alone): label, time, play and
// reset pictures on the monochrome LCD; label, time, clock face and status
// picture on the colour LCD. Mono button 1 and OK play or pause, mono
// button 4 and cancel reset.
class CDSingleTimerPage : public CDBaseClass {
public:
    CDSingleTimerPage(CDStateMachine& stateMachine, int which);
    int timer() const { return m_which; }

    void initializeMonochromeObjects() override;
    void initializeColorObjects() override;
    void becomeActivePage() override;
    void playButtonClicked() override;
    void leftPlayButtonOfMonoLcdClicked() override { playButtonClicked(); }
    void resetButtonClicked() override;
    void resetLeftTimerMono() override;
    void resetRightTimerMono() override;
    void onConfigurationChanged() override;
    void playCDTimer(int which) override;
    void setPauseIcon(int which) override;
    void resetTimer(int which, const QString& time) override;
    void removePlayIconOfTimer(int which, const QString& time) override;
    void displaySelectedModeData() override;

    EzWidgetHandle monoPlayPicture() const { return mLeftBitmapObject; }
    EzWidgetHandle monoResetPicture() const { return mRightBitmapObject; }
    EzWidgetHandle monoTime() const { return mTimeTextObject; }
    EzWidgetHandle colorStatusPicture() const { return mColorPlayObject; }
    EzWidgetHandle monoLabel() const { return mTimerLabelText; }
    EzWidgetHandle colorLabel() const { return mColorLabelText; }

protected:
    EzWidgetHandle monoTimeText(int) const override { return mTimeTextObject; }
    EzWidgetHandle colorTimeText(int) const override { return mColorTimeText; }
    EzWidgetHandle colorClockFace(int) const override { return mColorBitmapObject; }

private:
    const int m_which;
    EzWidgetHandle mTimerLabelText = kNoWidget;
    EzWidgetHandle mTimeTextObject = kNoWidget;
    EzWidgetHandle mLeftBitmapObject = kNoWidget;
    EzWidgetHandle mRightBitmapObject = kNoWidget;
    EzWidgetHandle mColorLabelText = kNoWidget;
    EzWidgetHandle mColorTimeText = kNoWidget;
    EzWidgetHandle mColorPlayObject = kNoWidget;
    EzWidgetHandle mColorBitmapObject = kNoWidget;
};

class CDLeftTimerPage : public CDSingleTimerPage {
public:
    explicit CDLeftTimerPage(CDStateMachine& stateMachine) : CDSingleTimerPage(stateMachine, kTimerOne) {}
};

class CDRightTimerPage : public CDSingleTimerPage {
public:
    explicit CDRightTimerPage(CDStateMachine& stateMachine) : CDSingleTimerPage(stateMachine, kTimerTwo) {}
};

// Page 3: both timers side by side. Mono buttons 1 and 2 play and reset
// timer 1, 3 and 4 timer 2; on the colour LCD left and right select a timer
// (a frame shows which) and OK and cancel act on it.
class CDBothTimersPage : public CDBaseClass {
public:
    explicit CDBothTimersPage(CDStateMachine& stateMachine);

    void initializeMonochromeObjects() override;
    void initializeColorObjects() override;
    void becomeActivePage() override;
    void playCDTimer(int which) override;
    void setPauseIcon(int which) override;
    void resetTimer(int which, const QString& time) override;
    void removePlayIconOfTimer(int which, const QString& time) override;
    void displaySelectedModeData() override;
    void doLeftSelection() override;
    void doRightSelection() override;
    void playButtonClicked() override;
    void resetButtonClicked() override;
    void leftPlayButtonOfMonoLcdClicked() override { monoPlayClicked(kTimerOne); }
    void rightPlayButtonOfMonoLcdClicked() override { monoPlayClicked(kTimerTwo); }
    void resetLeftTimerMono() override { resetFromStore(kTimerOne); }
    void resetRightTimerMono() override { resetFromStore(kTimerTwo); }
    void onConfigurationChanged() override;

    // Timer 1 while non-zero, else timer 2.
    int selectedTimer() const { return mSelectedTimer; }
    EzWidgetHandle selector() const { return mSelector; }
    EzWidgetHandle monoPlayPicture(int which) const { return widgets(which).monoPlay; }
    EzWidgetHandle monoResetPicture(int which) const { return widgets(which).monoReset; }
    EzWidgetHandle monoTime(int which) const { return widgets(which).monoTime; }
    EzWidgetHandle colorStatusPicture(int which) const { return widgets(which).colorStatus; }

protected:
    EzWidgetHandle monoTimeText(int which) const override { return widgets(which).monoTime; }
    EzWidgetHandle colorTimeText(int which) const override { return widgets(which).colorTime; }
    EzWidgetHandle colorClockFace(int which) const override { return widgets(which).colorFace; }

private:
    struct Widgets {
        EzWidgetHandle monoLabel = kNoWidget;
        EzWidgetHandle monoTime = kNoWidget;
        EzWidgetHandle monoPlay = kNoWidget;
        EzWidgetHandle monoReset = kNoWidget;
        EzWidgetHandle colorLabel = kNoWidget;
        EzWidgetHandle colorTime = kNoWidget;
        EzWidgetHandle colorStatus = kNoWidget;
        EzWidgetHandle colorFace = kNoWidget;
    };
    const Widgets& widgets(int which) const { return m_widgets[which ? 0 : 1]; }
    Widgets& widgets(int which) { return m_widgets[which ? 0 : 1]; }
    void monoPlayClicked(int which);
    void resetFromStore(int which);

    Widgets m_widgets[2]; // timer 1, timer 2
    EzWidgetHandle mSelector = kNoWidget;
    int mSelectedTimer = 0;
};
