#pragma once

#include "Server/QVClientInformation.h"
#include "UIController/Menu/LCDPropertyPage.h"

#include "LCDBitmap.h"
#include "LCDScrollingText.h"
#include "LCDText.h"

#include <QString>
#include <QVariantMap>

#include <vector>

class QVArbitrator;

// An applet on the list and whether it may be chosen on this device. Whether
// it may is asked each time the list is used, not kept: an applet is
// allowed on a device, or takes a priority, after it opened the device.
struct ClientInformationEnableState {
    QVClientInformation client;
    bool listed = false;
};

// The first page of the menu: the applets that opened this page's device, in
// the order they first did, a selection among those that may be shown, and
// the applet chosen for display. It follows the applet manager's events for
// its device whether the menu shows or not; every change of the list runs on
// the device's arbitrator thread as a work item, where the sheet reads it.
class CLCDPropertyPageClientList : public CLCDPropertyPage {
public:
    explicit CLCDPropertyPageClientList(CLCDPropertySheet* sheet);
    ~CLCDPropertyPageClientList() override;

    void OtherThreadIsRunningRoutine(QVWorkItem item) override;
    using CLCDPropertyPage::InitYourself;
    virtual int InitYourself(QVNotifier* notifier, QVArbitrator* arbitrator, int quickSwitchMode);
    void PrepareForTakeDown() override;
    bool AnyItemsToDisplay() override { return AreThereAnyEnabledClients(); }
    int CompletionRoutine(int32_t category, int32_t code, intptr_t value, void* data) override;
    std::optional<QVariantMap> GetClientInformationDict() override;
    void SetShouldScrollDownAppList(signed char value) override { m_shouldScrollDown = value != 0; }
    void SetShouldShowScreenSaver(signed char value) override { m_shouldShowScreenSaver = value != 0; }
    bool AreThereAnyEnabledClients() override;
    void OnResetButtonPressed() override;
    void OnResetButtonReleased() override;
    void OnPropertySheetStateChange(unsigned long state) override { m_sheetState = static_cast<uint32_t>(state); }
    void ScrollDownList() override;
    void ScrollUpList() override;

    // The applet chosen for display; false when there is none to show.
    virtual bool GetClientInformationChosen(QString& friendlyName, QString& path);
    virtual void SetQuickSwitchMode(int mode) { m_quickSwitchMode = mode; }
    virtual void ClientPriorityChangedInArbitratorThread(uint32_t deviceId, const QVClientInformation& client);
    virtual bool NewClientInformation(uint32_t deviceId, const QVClientInformation& client);
    virtual bool DeviceClosedRemoveClient(uint32_t deviceId, const QVClientInformation& client);
    virtual bool RemoveClientInformation(const QVClientInformation& client);
    virtual void SetIndexOnNextEnabledClient(bool forward);
    // A record the user or the store changed; the entry keeps the priority
    // its applet's frames told.
    virtual bool UIUpdatedClientInformation(const QVClientInformation& client);
    virtual int GetClientIndex(const QVClientInformation& client) const;
    virtual void ClearLCDDisplay() {}

    int GetIndex() const { return m_index; }
    // The list as it stands, each entry with whether it may be chosen now.
    std::vector<ClientInformationEnableState> GetApplets() const;
    QString GetCurrentName() const { return m_currentName; }
    QString GetCurrentMessage() const { return m_currentMessage; }

protected:
    bool listFlagOf(const QVClientInformation& client) const;
    // The entry at the index becomes the chosen applet and the name shown.
    void chooseAtIndex();
    // Nothing to choose: the no-applet text and an empty name.
    void showNoApplet();
    void applyListChange(int32_t code, uint32_t deviceId, const QVClientInformation& client);
    uint32_t deviceId() const;

    QVArbitrator* m_arbitrator = nullptr;
    std::vector<ClientInformationEnableState> m_applets;
    QVClientInformation m_chosen;
    QVariantMap m_dictionary;
    int m_index = 0;
    uint32_t m_sheetState = 0x100;
    int m_quickSwitchMode = 0;
    bool m_shouldScrollDown = false;
    bool m_shouldShowScreenSaver = false;
    QString m_noAppletText;
    QString m_captionText;
    QString m_currentName;
    QString m_currentMessage;
};

class CLCDPropertyPageClientList160x43 : public CLCDPropertyPageClientList {
public:
    using CLCDPropertyPageClientList::CLCDPropertyPageClientList;
    void CreateSizeDependentMembers() override;
    void SetupYourControls() override;
    const uint8_t* GetBitmapToDisplay() override;
    void SetupDisplayInfoForCurrentValue() override;
    void ScrollUpList() override;
    void ScrollDownList() override;
    bool RemoveClientInformation(const QVClientInformation& client) override;
    void ClearLCDDisplay() override;
    void PrepareForTakeDown() override;

    const CLCDText& NameWidget() const { return m_name; }
    const CLCDAnimatedBitmap& IconWidget() const { return m_icon; }
    const CLCDText& MessageWidget() const { return m_message; }

private:
    QImage m_iconPicture;
    CLCDAnimatedBitmap m_icon;
    CLCDText m_message;
    CLCDText m_name;
    CLCDText m_caption;
    CLCDScrollingText m_nameUnderCaption;
};

class CLCDPropertyPageClientList320x240 : public CLCDPropertyPageClientList {
public:
    using CLCDPropertyPageClientList::CLCDPropertyPageClientList;
    void CreateSizeDependentMembers() override;
    void SetupYourControls() override;
    const uint8_t* GetBitmapToDisplay() override;
    void SetupDisplayInfoForCurrentValue() override;
    void ScrollUpList() override;
    void ScrollDownList() override;
    void OnForwardButtonPressed() override {}
    // The applet the colour sheet's list has selected, matched by name; an
    // empty or unmatched selection chooses nothing.
    bool GetClientInformationChosen(QString& friendlyName, QString& path) override;
    bool RemoveClientInformation(const QVClientInformation& client) override;
    void ClearLCDDisplay() override;
    void PrepareForTakeDown() override;

private:
    QImage m_iconPicture;
    CLCDAnimatedBitmap m_icon;
    CLCDText m_message;
    CLCDScrollingText m_name;
    CLCDText m_caption;
    CLCDScrollingText m_nameUnderCaption;
};
