#pragma once

#include "UIController/Menu/LCDPropertyPage.h"

#include "LCDBitmap.h"
#include "LCDProgressBar.h"
#include "LCDScrollingText.h"
#include "LCDText.h"

#include <QImage>
#include <QString>

// A setting shown as a picture, a title, the text of its value and a bar of
// where the value lies in 0 to count - 1; stepping stops at both ends.
class CLCDPropertyPageProgressBarIntValue : public CLCDPropertyPage {
public:
    explicit CLCDPropertyPageProgressBarIntValue(CLCDPropertySheet* sheet = nullptr);
    ~CLCDPropertyPageProgressBarIntValue() override;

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

    QString GetValueText() const { return m_valueText; }
    int GetCount() const { return m_count; }
    const CLCDProgressBar& ProgressBar() const { return m_progressBar; }
    CLCDAnimatedBitmap& PictureWidget() { return m_pictureWidget; }

protected:
    QString m_valueText;
    QImage m_picture;
    CLCDAnimatedBitmap m_pictureWidget;
    CLCDScrollingText m_titleWidget;
    CLCDText m_valueWidget;
    CLCDProgressBar m_progressBar;
    bool m_firstShowing = false;
    int m_count = 0;
    QString m_title;
    QString m_pictureName;
};

class CLCDPropertyPageProgressBarIntValue160x43 : public CLCDPropertyPageProgressBarIntValue {
public:
    using CLCDPropertyPageProgressBarIntValue::CLCDPropertyPageProgressBarIntValue;
    void CreateSizeDependentMembers() override;
    void SetupYourControls() override;
};

class CLCDPropertyPageProgressBarIntValue320x240 : public CLCDPropertyPageProgressBarIntValue {
public:
    using CLCDPropertyPageProgressBarIntValue::CLCDPropertyPageProgressBarIntValue;
    void CreateSizeDependentMembers() override;
    void SetupYourControls() override;
};
