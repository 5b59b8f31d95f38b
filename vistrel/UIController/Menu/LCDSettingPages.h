#pragma once

#include "UIController/Menu/LCDPropertyPageProgressInt.h"
#include "UIController/Menu/LCDPropertyPageTitleValue.h"

#include <QString>
#include <QStringList>

#include <type_traits>

// The settings of the on-LCD menu: switching algorithm, quick switch,
// switch time, brightness and contrast. A setting page is a value class
// (its texts, looked up when the page is set up, and the text of each
// value) combined with the value layout of the device's LCD.

// Texts of a setting: a title and, for values 0 to count - 1, a text each.
class CLCDSettingValue {
public:
    virtual ~CLCDSettingValue() = default;
    // Looks the texts up in Vistrel's string table.
    virtual int InitYourself();
    // A null string for a value without a text.
    virtual QString GetStringToDisplayForCurrentValue(int value);
    QString GetTitleText() const { return m_title; }

protected:
    CLCDSettingValue(const char* titleKey, QStringList valueKeys)
        : m_titleKey(titleKey), m_valueKeys(std::move(valueKeys))
    {
    }

    const char* m_titleKey;
    QStringList m_valueKeys;
    QString m_title;
    QStringList m_values;
};

class CLCDAlgorithm : public CLCDSettingValue {
public:
    static constexpr int kCount = 4;
    static constexpr const char* kPicture160x43 = "Algorithm";
    static constexpr const char* kPicture320x240 = "QuickSwitch72";
    static constexpr int kSecondsOffset = 0;
    // Page values.
    enum : int { kManual = 0, kManualHighPriority = 1, kAutomatic = 2, kSmart = 3 };

    CLCDAlgorithm();

    // The page value of a record's Algorithm and Alerts; `current` stays
    // for an algorithm the page does not know.
    static int PageValueFromRecord(int algorithm, int alerts, int current);
    // Writes a page value into Algorithm and Alerts; an unknown value
    // changes nothing.
    static void StorePageValue(int value, int& algorithm, int& alerts);
};

class CLCDQuickSwitch : public CLCDSettingValue {
public:
    static constexpr int kCount = 2;
    static constexpr const char* kPicture160x43 = "QuickSwitch";
    static constexpr const char* kPicture320x240 = "QuickSwitch72";
    static constexpr int kSecondsOffset = 0;
    CLCDQuickSwitch();
};

// The layout steps an index 0 to 19; the page's values are seconds 1 to 20.
class CLCDSwitchTime : public CLCDSettingValue {
public:
    static constexpr int kCount = 20;
    static constexpr const char* kPicture160x43 = "SwitchTimeLCD";
    static constexpr const char* kPicture320x240 = "SwitchTimeLCD72";
    static constexpr int kSecondsOffset = 1;
    CLCDSwitchTime();
    // "<seconds> <unit>" for any index.
    QString GetStringToDisplayForCurrentValue(int value) override;
};

// Brightness and contrast have three levels whatever the device's range.
class CLCDBrightness : public CLCDSettingValue {
public:
    static constexpr int kCount = 3;
    static constexpr const char* kPicture160x43 = "BrightnessLCD";
    static constexpr const char* kPicture320x240 = "BrightnessLCD72";
    static constexpr int kSecondsOffset = 0;
    CLCDBrightness();
    // A stored level, truncated towards zero.
    static int PageValueFromLevel(float level) { return static_cast<int>(level); }
};

class CLCDContrast : public CLCDSettingValue {
public:
    static constexpr int kCount = 3;
    static constexpr const char* kPicture160x43 = "ContrastLCD";
    static constexpr const char* kPicture320x240 = "ContrastLCD72";
    static constexpr int kSecondsOffset = 0;
    CLCDContrast();
};

// A setting page: the value class first, then the layout of an LCD kind.
// The colour pages animate their picture faster.
template <class Value, class Layout>
class CLCDSettingPage : public Value, public Layout {
public:
    static constexpr bool kColor = std::is_base_of_v<CLCDPropertyPageTitleValue320x240, Layout>
                                   || std::is_base_of_v<CLCDPropertyPageProgressBarIntValue320x240, Layout>;
    static constexpr bool kSteppedWithText = std::is_base_of_v<CLCDPropertyPageTitleValue, Layout>;
    static constexpr uint32_t kColorFrameTime = 80;

    explicit CLCDSettingPage(CLCDPropertySheet* sheet = nullptr) : Layout(sheet) {}

    using Layout::InitYourself;
    using Value::InitYourself;
    // Sets the page up on the sheet's notifier with its starting value.
    virtual int InitYourself(QVNotifier* notifier, int value)
    {
        Value::InitYourself();
        Layout::InitYourself(notifier, QString::fromLatin1(kColor ? Value::kPicture320x240 : Value::kPicture160x43),
                             Value::GetTitleText(), Value::kCount);
        if constexpr (kColor)
            this->m_pictureWidget.SetAnimationRate(kColorFrameTime);
        if constexpr (kSteppedWithText) {
            SetInitialValue(value);
            SetValueChosen(value);
        } else {
            SetInitialValue(value);
        }
        return 1;
    }

    QString GetStringToDisplayForCurrentValue(int value) override
    {
        return Value::GetStringToDisplayForCurrentValue(value);
    }

    // The switch time takes and gives seconds; the others their page value.
    int GetValueChosen() override { return Layout::GetValueChosen() + Value::kSecondsOffset; }
    void SetInitialValue(int value) override { Layout::SetInitialValue(value - Value::kSecondsOffset); }
    void SetValueChosen(int value) override { Layout::SetValueChosen(value - Value::kSecondsOffset); }
};

using CLCDPropertyPageAlgorithm160x43 = CLCDSettingPage<CLCDAlgorithm, CLCDPropertyPageTitleValue160x43>;
using CLCDPropertyPageAlgorithm320x240 = CLCDSettingPage<CLCDAlgorithm, CLCDPropertyPageTitleValue320x240>;
using CLCDPropertyPageQuickSwitch160x43 = CLCDSettingPage<CLCDQuickSwitch, CLCDPropertyPageTitleValue160x43>;
using CLCDPropertyPageQuickSwitch320x240 = CLCDSettingPage<CLCDQuickSwitch, CLCDPropertyPageTitleValue320x240>;
using CLCDPropertyPageSwitchTime160x43 = CLCDSettingPage<CLCDSwitchTime, CLCDPropertyPageProgressBarIntValue160x43>;
using CLCDPropertyPageSwitchTime320x240 =
    CLCDSettingPage<CLCDSwitchTime, CLCDPropertyPageProgressBarIntValue320x240>;
using CLCDPropertyPageBrightness160x43 = CLCDSettingPage<CLCDBrightness, CLCDPropertyPageProgressBarIntValue160x43>;
using CLCDPropertyPageBrightness320x240 =
    CLCDSettingPage<CLCDBrightness, CLCDPropertyPageProgressBarIntValue320x240>;
using CLCDPropertyPageContrast160x43 = CLCDSettingPage<CLCDContrast, CLCDPropertyPageProgressBarIntValue160x43>;
using CLCDPropertyPageContrast320x240 = CLCDSettingPage<CLCDContrast, CLCDPropertyPageProgressBarIntValue320x240>;
