#pragma once

#include "UIController/Menu/LCDPropertyPage.h"

#include "LCDBitmap.h"
#include "LCDScrollingText.h"

#include <QImage>
#include <QString>

// A setting shown as a picture, a title and the text of its value; the
// values 0 to count - 1 step with wrap-around at both ends.
class CLCDPropertyPageTitleValue : public CLCDPropertyPage {
public:
    using CLCDPropertyPage::CLCDPropertyPage;
    ~CLCDPropertyPageTitleValue() override;

    using CLCDPropertyPage::InitYourself;
    virtual int InitYourself(QVNotifier* notifier, const QString& pictureName, const QString& title, int count);
    // The text of a value; a null string when the value has none.
    virtual QString GetStringToDisplayForCurrentValue(int value);

    void PrepareForTakeDown() override;
    void YouAreBeingShown() override;
    const uint8_t* GetBitmapToDisplay() override;
    void SetupDisplayInfoForCurrentValue() override;
    void ScrollDownList() override;
    void ScrollUpList() override;
    // The applet manager's events (category 80) reach the page too and are
    // taken without effect.
    int CompletionRoutine(int32_t category, int32_t code, intptr_t value, void* data) override;

    QString GetValueText() const { return m_valueText; }
    int GetCount() const { return m_count; }
    CLCDAnimatedBitmap& PictureWidget() { return m_pictureWidget; }

protected:
    int m_count = 0;
    QString m_title;
    QString m_valueText;
    QImage m_picture;
    CLCDAnimatedBitmap m_pictureWidget;
    CLCDScrollingText m_titleWidget;
    CLCDScrollingText m_valueWidget;
    bool m_firstShowing = false;
    QString m_pictureName;
};

class CLCDPropertyPageTitleValue160x43 : public CLCDPropertyPageTitleValue {
public:
    using CLCDPropertyPageTitleValue::CLCDPropertyPageTitleValue;
    void CreateSizeDependentMembers() override;
    void SetupYourControls() override;
};

class CLCDPropertyPageTitleValue320x240 : public CLCDPropertyPageTitleValue {
public:
    using CLCDPropertyPageTitleValue::CLCDPropertyPageTitleValue;
    void CreateSizeDependentMembers() override;
    void SetupYourControls() override;
};
