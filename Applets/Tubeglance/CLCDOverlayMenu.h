#pragma once

#include "LCDBitmap.h"
#include "LCDCollection.h"
#include "LCDText.h"

#include <QList>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

// One entry of an overlay menu: its title and the command it answers; a
// command of 0 marks a line that cannot be chosen (a separator).
struct OverlayMenuItem {
    QString title;
    int command = 0;
};

// A pop-up menu over a 320 by 240 page: a half-transparent panel centred on
// the screen, one line per entry and a highlight bar on the chosen one. The
// menu draws nothing itself: its widgets are added to the page that owns it
// and drawn with it. It starts hidden with the first entry chosen.
class CLCDOverlayMenu : public CLCDCollection {
public:
    // The size of a title on one line; the LCD font's measure unless a test
    // gives another.
    using Measure = std::function<QSizeF(const QString& title)>;

    CLCDOverlayMenu(CLCDPage* page, int unused, QList<OverlayMenuItem> items, Measure measure = {});
    ~CLCDOverlayMenu() override;

    // Showing chooses the first entry again.
    void showMenu(bool show);
    // Move the highlight one entry on or back, round at the ends, over one
    // separator.
    void nextMenuItem();
    void prevMenuItem();
    int getSelectedItemCmd() const;
    void updateMenu();
    bool isVisible() const { return m_bVisible; }

    // Geometry, as laid out.
    int selectedIndex() const { return m_nSelected; }
    float itemHeight() const { return m_fItemHeight; }
    QRectF panelRect() const { return {m_fX, m_fY, m_fWidth, m_fHeight}; }
    const CLCDText& itemText(int index) const { return *m_ppItemTexts[static_cast<size_t>(index)]; }
    const CLCDBitmap& highlight() const { return m_Highlight; }

    // Title size of the menus' font, Helvetica 14.
    static QSizeF MeasureTitle(const QString& title);

private:
    void moveHighlight();

    CLCDBitmap m_Background;
    CLCDBitmap m_Highlight;
    CLCDPage* m_pPage = nullptr;
    std::vector<std::unique_ptr<CLCDText>> m_ppItemTexts;
    bool m_bVisible = false;
    int m_nSelected = 0;
    int m_nItems = 0;
    QList<OverlayMenuItem> m_Items;
    float m_fMaxWidth = 0;
    float m_fItemHeight = 0;
    float m_fX = 0;
    float m_fY = 0;
    float m_fWidth = 0;
    float m_fHeight = 0;
};
