#pragma once

#include "UIController/Menu/LCDPropertySheet.h"

#include "LCDBitmap.h"
#include "LCDText.h"

#include <QImage>
#include <QPointF>
#include <QVariantMap>

#include <array>
#include <map>
#include <vector>

// The menu on the monochrome 160 x 43 LCD: the active page's frame in rows 0
// to 32, and below it the icon bar of the soft buttons while navigating.
// It redraws after every frame the device took.
class CLCDPropertySheet160x43 : public CLCDPropertySheet {
public:
    static constexpr int kPageRows = 33;

    CLCDPropertySheet160x43();
    ~CLCDPropertySheet160x43() override;

    void CreateLcdGfx() override;
    void PopulateAllTheControls() override;
    void DisplayCurrentPageOnLCD() override;
    void AdjustButtonBasedOnYourDevice(long&) override {}
    void PrepareForTakeDown() override;

private:
    QImage m_rightImage;
    QImage m_leftImage;
    QImage m_cancelImage;
    QImage m_okImage;
    CLCDIcon m_rightIcon;
    CLCDIcon m_leftIcon;
    CLCDIcon m_cancelIcon;
    CLCDIcon m_okIcon;
    QImage m_lineImage;
    CLCDIcon m_lineIcon;
    // The frame sent: the layout's drawing with the page's rows over it.
    std::vector<uint8_t> m_frame;
};

// The menu on the colour 320 x 240 LCD: the list of applets to switch to,
// five rows at a time with a scroll bar, redrawn on the sheet's timer and
// after each move of the selection. The settings pages take part in OK and
// Cancel but are never drawn here.
class CLCDPropertySheet320x240 : public CLCDPropertySheet {
public:
    static constexpr int kRows = 5;
    static constexpr int kRowHeight = 40;
    static constexpr int kFirstRowY = 32;
    static constexpr int kLastRowY = kFirstRowY + (kRows - 1) * kRowHeight;

    CLCDPropertySheet320x240();
    ~CLCDPropertySheet320x240() override;

    void CreateLcdGfx() override;
    void PopulateAllTheControls() override;
    QString GetAppletNameSelected() override;
    void DisplayCurrentPageOnLCDUsingTimer() override;
    void DisplayCurrentPageOnLCD() override {}
    void AdjustButtonBasedOnYourDevice(long&) override {}
    void OnDownScrollButtonPressed() override;
    void OnUpScrollButtonPressed() override;
    int SwitchToNextPage() override;
    void ScrollAppList() override { OnDownScrollButtonPressed(); }
    void IncrementReservedButtonCount(signed char reset) override;
    void PrepareForTakeDown() override;
    // Lets go of the drawing surface's buffers (600 KB), which the next
    // drawing makes again; the icons and the widgets stay.
    void MenuClosed() override;
    virtual void updateScrollbar(int count);

    int GetSelectedIndex() const { return m_selected; }
    int GetFirstVisibleIndex() const { return m_firstVisible; }
    int GetReservedPressCount() const { return m_pressCount; }
    QPointF GetSelectionOrigin() const { return m_selectionOrigin; }
    const CLCDBitmap& SelectionBar() const { return m_selectionBar; }
    const CLCDBitmap& ThumbTop() const { return m_thumbTop; }
    const CLCDBitmap& ThumbMiddle() const { return m_thumbMiddle; }
    const CLCDBitmap& ScrollBase() const { return m_scrollBase; }
    const CLCDText& RowName(int row) const { return m_rowNames[static_cast<size_t>(row)]; }
    const CLCDBitmap& RowIcon(int row) const { return m_rowIcons[static_cast<size_t>(row)]; }
    const CLCDText& Title() const { return m_title; }

private:
    // The active page's applets, sorted by name; empty without a list.
    std::vector<QVariantMap> sortedApplets(int* keyCount = nullptr);
    void placeSelection(int y);
    QImage iconOf(const QString& path);

    QImage m_backgroundImage;
    CLCDBitmap m_background;
    QImage m_headerImage;
    CLCDBitmap m_header;
    CLCDText m_title;
    std::array<CLCDBitmap, kRows> m_rowIcons;
    std::array<CLCDText, kRows> m_rowNames;
    CLCDBitmap m_scrollBase;
    CLCDBitmap m_scrollHighlight;
    CLCDBitmap m_thumbTop;
    CLCDBitmap m_thumbMiddle;
    CLCDBitmap m_thumbBottom;
    QPointF m_selectionOrigin;
    CLCDBitmap m_selectionBar;
    QImage m_selectionImage;
    int m_selected = 0;
    int m_firstVisible = 0;
    int m_pressCount = 1;
    // Icons by path, read once; paths no longer listed are forgotten.
    std::map<QString, QImage> m_icons;
};
