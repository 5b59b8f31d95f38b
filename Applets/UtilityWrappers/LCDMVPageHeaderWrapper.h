#pragma once

#include "EzWidgetTable.h"

#include <QImage>
#include <QString>

#include <memory>

class CEZLcdExt;
class CLCDBitmap;
class CLCDText;

// The header strip at the top of an applet's colour pages: a 320 by 30
// picture, a 24 by 24 icon on it and a one-line title. Its three widgets are
// made once and added to every colour page, so a new title shows on all of
// them. The wrapper and each page holding the widgets keep a share of them;
// whichever goes last frees them, once.
class LCDMVPageHeaderWrapper {
public:
    // Makes the widgets on the active page of the current output (make the
    // colour output current first). No widgets with a null EZ wrapper.
    LCDMVPageHeaderWrapper(CEZLcdExt* ez, const QImage& strip, const QImage& icon, const QString& title = {});
    ~LCDMVPageHeaderWrapper();
    LCDMVPageHeaderWrapper(const LCDMVPageHeaderWrapper&) = delete;
    LCDMVPageHeaderWrapper& operator=(const LCDMVPageHeaderWrapper&) = delete;

    QImage HeaderStrip() const;
    QImage Icon() const;
    CLCDText* HeaderInfo() const { return m_headerText.get(); }

    // Through the EZ wrapper: only while the page being modified holds the
    // widget. Nothing with a null EZ wrapper.
    void SetHeaderStrip(CEZLcdExt* ez, const QImage& strip);
    void SetIcon(CEZLcdExt* ez, const QImage& icon);
    // On the widget itself: every page showing the header shows the title at
    // its next drawing.
    void SetHeaderInfo(const QString& title);
    // Adds strip, icon and title, in this order, to the active page, above
    // what the page holds already.
    void AddObjectsToActivePage(CEZLcdExt* ez);

private:
    std::shared_ptr<CLCDBitmap> m_strip;
    std::shared_ptr<CLCDBitmap> m_icon;
    std::shared_ptr<CLCDText> m_headerText;
};
