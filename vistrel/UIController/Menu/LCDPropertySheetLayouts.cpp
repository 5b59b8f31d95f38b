/*
 * Draws the LCD menu for two kinds of display and keeps the state of the applet list. Each sheet
 * creates a drawing surface, puts its widgets into m_controls once, and from then on changes those
 * widgets, redraws the collection and sends the frame to m_virtualLCD if there is one. The
 * monochrome sheet lays rows of the active page's own frame over its drawing. The colour sheet
 * asks the active page for its applets on every pass, sorts them, and shows those from
 * m_firstVisible on in five fixed rows. CreateLcdGfx has to come before the first display call,
 * since without m_gfx nothing is drawn.
 */
#include "UIController/Menu/LCDPropertySheetLayouts.h"

#include "Server/QVProxyLCD.h"
#include "Server/QVResults.h"
#include "Server/QVUtilities.h"
#include "UIController/Menu/LCDMenuArt.h"
#include "UIController/Menu/LCDPropertyPage.h"

#include "WidgetClock.h"

#include <QCollator>

#include <algorithm>
#include <cstring>
#include <set>

namespace {

// The monochrome frame takes one byte per pixel, so a row has as many bytes as the display is
// wide.
constexpr int kMonoRowBytes = QVLCDKind::kMonochromeWidth;

// Draws the collection in one pass and returns the target's frame.
const uint8_t* drawControls(CLCDGfxBase& gfx, CLCDCollection& controls)
{
    gfx.BeginDraw();
    gfx.ClearScreen();
    // The widgets get the current tick before they draw, so that whatever depends on time is up to
    // date in this frame.
    controls.OnUpdate(GetTickCount());
    controls.OnDraw(gfx);
    gfx.EndDraw();
    // The pointer leads to memory of the drawing surface, so callers use or copy the frame before
    // the next drawing and do not free it.
    return gfx.GetLCDScreen();
}

void placeBitmap(CLCDBitmap& widget, const QImage& picture, int x, int y, int width, int height)
{
    widget.SetBitmap(picture);
    widget.SetOrigin(x, y);
    widget.SetSize(width, height);
    widget.Show(true);
}

} // namespace

// ---- monochrome ----

CLCDPropertySheet160x43::CLCDPropertySheet160x43() = default;

// m_timer is inherited and would outlive this class's icons. The delegate is cleared first, so
// that no later tick goes to a sheet that is half destroyed, and then the timer is stopped.
CLCDPropertySheet160x43::~CLCDPropertySheet160x43()
{
    m_timer.setDelegate(nullptr);
    m_timer.invalidateTimer();
}

void CLCDPropertySheet160x43::CreateLcdGfx()
{
    m_gfx = std::make_unique<CLCDGfxMono>();
    m_gfx->Initialize();
}

void CLCDPropertySheet160x43::PopulateAllTheControls()
{
    m_rightImage = MenuPicture(QStringLiteral("IDB_RIGHTARROW.ico"));
    m_leftImage = MenuPicture(QStringLiteral("ICON_LEFT"));
    m_cancelImage = MenuPicture(QStringLiteral("ICON_CANCEL"));
    m_okImage = MenuPicture(QStringLiteral("OKICON.ico"));
    m_lineImage = MenuPicture(QStringLiteral("Line"));
    struct Placement {
        CLCDIcon& icon;
        const QImage& picture;
        int x, y, width, height;
    };
    // Rows 0 to 32 of the page are later copied over this drawing and hide the upper part of the
    // icons. The line picture covers rows 14 to 33, so just its last row shows beneath a page; the
    // buttons begin at row 28 and show from row 33 down.
    const Placement placements[] = {
        {m_lineIcon, m_lineImage, 0, 14, 160, 20},  {m_leftIcon, m_leftImage, 2, 28, 16, 16},
        {m_rightIcon, m_rightImage, 45, 28, 16, 16}, {m_okIcon, m_okImage, 103, 28, 16, 16},
        {m_cancelIcon, m_cancelImage, 144, 28, 16, 16},
    };
    for (const Placement& p : placements) {
        p.icon.SetIcon(p.picture, p.width, p.height);
        p.icon.SetOrigin(p.x, p.y);
        p.icon.SetSize(p.width, p.height);
        p.icon.Show(false);
    }
    // The icons start hidden, and the raised flag makes the first display call apply m_navigation
    // to them.
    m_navigation = false;
    m_redrawControls = true;
    m_controls.Initialize();
    for (CLCDIcon* icon : {&m_leftIcon, &m_rightIcon, &m_okIcon, &m_cancelIcon, &m_lineIcon})
        m_controls.AddObject(icon);
}

// Composes the frame in two layers: the icon bar through the drawing surface, then the page's rows
// on top, 33 rows of 160 bytes or 5280 bytes after the header. Without a usable page frame the
// icon layer is sent alone.
void CLCDPropertySheet160x43::DisplayCurrentPageOnLCD()
{
    CLCDPropertyPage* page = GetActivePage();
    if (!page || !m_gfx)
        return;
    const uint8_t* pageFrame = page->GetBitmapToDisplay();
    if (m_redrawControls) {
        for (CLCDIcon* icon : {&m_leftIcon, &m_rightIcon, &m_okIcon, &m_cancelIcon, &m_lineIcon})
            icon->Show(m_navigation);
        m_redrawControls = false;
    }
    const uint8_t* drawn = drawControls(*m_gfx, m_controls);
    if (!drawn)
        return;
    // The copy keeps the page's rows out of the surface's own buffer.
    m_frame.assign(drawn, drawn + QVLCDKind::kMonochromeBitmapBytes);
    uint32_t pageFormat = 0;
    // The format is the first four bytes of the frame. They are copied because a byte pointer need
    // not be aligned for a uint32_t; a page without a frame leaves 0.
    if (pageFrame)
        std::memcpy(&pageFormat, pageFrame, sizeof pageFormat);
    // Only a frame of this LCD kind has the rows to copy.
    if (pageFormat == QVLCDKind::kMonochromeFormat)
        std::memcpy(m_frame.data() + QVLCDKind::kHeaderBytes, pageFrame + QVLCDKind::kHeaderBytes,
                    static_cast<size_t>(kPageRows * kMonoRowBytes));
    if (m_virtualLCD)
        m_virtualLCD->SetBitmapSynchronous(m_frame.data(), m_frame.size(), kFramePriority);
}

// The collection holds pointers to icons that are members of this sheet, so they are taken out
// before the base class goes on with the take-down.
void CLCDPropertySheet160x43::PrepareForTakeDown()
{
    for (CLCDIcon* icon : {&m_leftIcon, &m_rightIcon, &m_okIcon, &m_cancelIcon, &m_lineIcon})
        m_controls.RemoveObject(icon);
    CLCDPropertySheet::PrepareForTakeDown();
}

// ---- colour ----

CLCDPropertySheet320x240::CLCDPropertySheet320x240() = default;

// The timer is detached here because a tick draws through the row widgets and the icon cache,
// which are destroyed right after this body.
CLCDPropertySheet320x240::~CLCDPropertySheet320x240()
{
    m_timer.setDelegate(nullptr);
    m_timer.invalidateTimer();
}

void CLCDPropertySheet320x240::CreateLcdGfx()
{
    m_gfx = std::make_unique<CLCDGfxColor>();
    m_gfx->Initialize();
}

// Puts the widgets in their fixed places. What depends on the list, such as row texts, icons and
// the scroll thumb, is filled in by each display pass.
void CLCDPropertySheet320x240::PopulateAllTheControls()
{
    m_backgroundImage = MenuPicture(QStringLiteral("bkgnd_finder.bmp"));
    placeBitmap(m_background, m_backgroundImage, 0, 0, 320, 240);
    m_headerImage = MenuPicture(QStringLiteral("header_teal.png"));
    placeBitmap(m_header, m_headerImage, 0, 0, 320, 30);

    const QString title = LoadCFLocalizedString(QStringLiteral("IDS_SWITCHTOCLIENT"));
    // A temporary text widget measures the title so that it can be centred through its origin: a
    // title 120 pixels wide starts at (320 - 120) / 2 = 100.
    CLCDText measure;
    measure.Initialize();
    measure.SetFontFaceName(QStringLiteral("Helvetica"));
    measure.SetFontPointSize(16);
    measure.SetText(title);
    measure.CalculateExtent(true);
    m_title.Initialize();
    m_title.SetOrigin(static_cast<int>((320 - measure.GetHExtent().width()) / 2), 2);
    m_title.SetSize(262, 24);
    m_title.SetFontPointSize(16);
    m_title.SetText(title);
    m_title.SetFontColor(QColor::fromRgbF(1, 1, 1, 1));
    m_title.SetWordWrap(false);

    m_selectionImage = MenuPicture(QStringLiteral("TransparentSelection.tiff"));
    m_selectionBar.SetBitmap(m_selectionImage);
    m_selectionBar.SetSize(320, kRowHeight);
    m_selectionBar.SetAlphaValue(0.25f);

    m_navigation = true;
    m_redrawControls = true;
    for (CLCDBase* widget : std::initializer_list<CLCDBase*> {&m_background, &m_header, &m_title, &m_selectionBar})
        m_controls.AddObject(widget);
    placeSelection(kFirstRowY);

    for (int i = 0; i < kRows; ++i) {
        CLCDBitmap& icon = m_rowIcons[static_cast<size_t>(i)];
        CLCDText& name = m_rowNames[static_cast<size_t>(i)];
        icon.SetSize(40, 40);
        icon.Show(true);
        m_controls.AddObject(&icon);
        name.Initialize();
        // The text starts 10 pixels below the top of its 40-pixel row: row 0 begins at y 32 and
        // its name at 42, row 4 at 192 and 202.
        name.SetOrigin(55, 42 + kRowHeight * i);
        name.SetSize(262, 24);
        name.SetWordWrap(true);
        name.SetFontFaceName(QStringLiteral("Helvetica"));
        name.SetFontPointSize(15);
        name.SetFontColor(QColor::fromRgbF(1, 1, 1, 1));
        name.Show(true);
        m_controls.AddObject(&name);
    }

    // The thumb pieces are stacked without gaps at 30, 34 and 38, each 4 high. updateScrollbar
    // later moves them and stretches the middle one, while the base and the highlight stay in
    // place.
    placeBitmap(m_scrollBase, MenuPicture(QStringLiteral("vscroll_base.png")), 311, 30, 9, 210);
    placeBitmap(m_thumbTop, MenuPicture(QStringLiteral("vscroll_thumb_top.png")), 312, 30, 7, 4);
    placeBitmap(m_thumbMiddle, MenuPicture(QStringLiteral("vscroll_thumb_mid.png")), 312, 34, 7, 4);
    placeBitmap(m_thumbBottom, MenuPicture(QStringLiteral("vscroll_thumb_bottom.png")), 312, 38, 7, 4);
    placeBitmap(m_scrollHighlight, MenuPicture(QStringLiteral("vscroll_hilite.png")), 311, 30, 9, 210);
    for (CLCDBitmap* piece : {&m_scrollBase, &m_thumbTop, &m_thumbMiddle, &m_thumbBottom, &m_scrollHighlight})
        m_controls.AddObject(piece);
}

// Sorts copies of the applet maps, so an index into the result fits the list of this call and must
// be checked again against a later one. keyCount is set to 0 first and is therefore defined on the
// early returns too.
std::vector<QVariantMap> CLCDPropertySheet320x240::sortedApplets(int* keyCount)
{
    std::vector<QVariantMap> applets;
    if (keyCount)
        *keyCount = 0;
    CLCDPropertyPage* page = GetActivePage();
    if (!page)
        return applets;
    const std::optional<QVariantMap> dictionary = page->GetClientInformationDict();
    if (!dictionary)
        return applets;
    if (keyCount)
        *keyCount = static_cast<int>(dictionary->size());
    for (const QVariant& value : *dictionary)
        applets.push_back(value.toMap());
    // Localized order, case ignored.
    QCollator collator;
    const QString key = QStringLiteral("AppFriendlyName");
    // The sort is stable, so applets with equal names stay in the dictionary's key order and do
    // not trade rows when the rest of the list changes.
    std::stable_sort(applets.begin(), applets.end(), [&](const QVariantMap& a, const QVariantMap& b) {
        return collator.compare(a.value(key).toString().toCaseFolded(), b.value(key).toString().toCaseFolded()) < 0;
    });
    return applets;
}

// The origin is remembered because the display pass works out from it which row the bar is on.
void CLCDPropertySheet320x240::placeSelection(int y)
{
    m_selectionOrigin = QPointF(0, y);
    m_selectionBar.SetOrigin(m_selectionOrigin);
}

// Whatever LoadListIcon returns is kept, so a shown icon is not loaded again on each timer pass.
QImage CLCDPropertySheet320x240::iconOf(const QString& path)
{
    const auto found = m_icons.find(path);
    if (found != m_icons.end())
        return found->second;
    return m_icons[path] = LoadListIcon(path);
}

// Rebuilds the rows from the page's current list, corrects window and selection if the list
// shrank, and sends one frame. The lock is held throughout, which keeps MenuClosed from releasing
// the surface's buffers in the middle of a drawing.
void CLCDPropertySheet320x240::DisplayCurrentPageOnLCDUsingTimer()
{
    StLock lock(m_lock);
    if (!GetActivePage() || !m_gfx)
        return;
    int keys = 0;
    const std::vector<QVariantMap> applets = sortedApplets(&keys);
    const int n = static_cast<int>(applets.size());
    // Moves the window back by one row per pass when its last row lies past the end. With 7
    // applets and m_firstVisible 3, 3 + 4 >= 7 holds and the window becomes 2, showing entries 2
    // to 6. A window at 0 stays, so a short list gets no negative start.
    if (static_cast<unsigned>(m_firstVisible + 4) >= static_cast<unsigned>(n) && m_firstVisible != 0)
        --m_firstVisible;
    m_selectionBar.Show(n > 0);
    std::set<QString> listedPaths;
    for (int i = 0; i < kRows; ++i) {
        CLCDBitmap& icon = m_rowIcons[static_cast<size_t>(i)];
        CLCDText& name = m_rowNames[static_cast<size_t>(i)];
        const int entry = m_firstVisible + i;
        // A row past the end of a list that just shrank stays empty too.
        if (i >= n || entry >= n) {
            icon.Show(false);
            name.Show(false);
            continue;
        }
        const QVariantMap& applet = applets[static_cast<size_t>(entry)];
        const QString path = applet.value(QStringLiteral("AppIconPath")).toString();
        listedPaths.insert(path);
        icon.SetBitmap(iconOf(path));
        icon.SetOrigin(3, kFirstRowY + kRowHeight * i);
        icon.Show(true);
        const QString text = applet.value(QStringLiteral("AppFriendlyName")).toString();
        // The row widgets are reused, so the previous applet's text has to be replaced even if
        // this one has no name.
        name.SetText(text.isNull() ? QLatin1String("") : text);
        name.SetLineBreakMode(CLCDText::kBreakByTruncatingMiddle);
        name.Show(true);
    }
    // listedPaths holds the paths of the rows just filled, so the cache keeps at most five icons;
    // one that scrolled out is loaded again when it returns.
    std::erase_if(m_icons, [&](const auto& icon) { return !listedPaths.count(icon.first); });
    // The bar of row i is at 32 + 40 * i, and dividing by 32 gives i + 1 for rows 0 to 3. With 2
    // applets left and the bar at 152, 4 > 1 holds and the bar moves to 40 * 2 - 8 = 72, which is
    // row 1. An empty list gives index -1, which GetAppletNameSelected answers with a null string.
    if (n <= 4 && static_cast<int>(m_selectionOrigin.y() / 32.0) > n - 1) {
        placeSelection(kRowHeight * n - 8);
        m_selected = n - 1;
    }
    for (CLCDBitmap* piece : {&m_scrollBase, &m_thumbTop, &m_thumbMiddle, &m_thumbBottom, &m_scrollHighlight})
        piece->Show(keys > kRows);
    m_redrawControls = false;
    updateScrollbar(keys);
    const uint8_t* frame = drawControls(*m_gfx, m_controls);
    if (frame && m_virtualLCD)
        m_virtualLCD->SetBitmapSynchronous(frame, static_cast<size_t>(m_gfx->GetLCDScreenLength()), kFramePriority);
}

// The thumb moves one step per applet scrolled and is one step shorter for each applet beyond
// five. With 8 applets, step is 180 / 8 = 22 in whole numbers and length 180 - 3 * 22 = 114; at
// m_firstVisible 3, position is 76 and the pieces lie at y 106, 110 and 224. Below five applets
// the length exceeds 180, but the pieces are hidden then.
void CLCDPropertySheet320x240::updateScrollbar(int count)
{
    const float step = count != 0 ? static_cast<float>(180 / count) : 0.0f;
    const float length = 180.0f - static_cast<float>(count - 5) * step;
    m_thumbMiddle.SetSize(7, static_cast<int>(length));
    const int position = static_cast<int>(10.0f + static_cast<float>(m_firstVisible) * step);
    m_thumbTop.SetOrigin(312, position + 30);
    m_thumbMiddle.SetOrigin(312, position + 34);
    m_thumbBottom.SetOrigin(312, static_cast<int>(4.0f + static_cast<float>(position + 30) + length));
}

// Moves the selection down and wraps from the last applet to the first. Once the bar is on the
// fifth row, the window moves instead: with 7 applets, going from 4 to 5 sets m_firstVisible to 1
// and leaves the bar at y 192. A list of one or none has nothing to move but is redrawn all the
// same.
void CLCDPropertySheet320x240::OnDownScrollButtonPressed()
{
    const int last = static_cast<int>(sortedApplets().size()) - 1;
    if (last >= 1) {
        // Comparing with >= also catches an index left beyond the end of a list that shrank.
        if (m_selected >= last) {
            m_selected = 0;
            m_firstVisible = 0;
        } else {
            ++m_selected;
        }
        if (m_selected - m_firstVisible <= kRows - 1) {
            placeSelection(kFirstRowY + kRowHeight * (m_selected - m_firstVisible));
        } else {
            m_firstVisible = m_selected - (kRows - 1);
            placeSelection(kLastRowY);
        }
    }
    DisplayCurrentPageOnLCDUsingTimer();
}

// Wrapping from the first applet goes to the last full window: with 7 applets, last is 6 and
// m_firstVisible becomes 6 - 4 = 2, which puts the bar on the fifth row. Otherwise the window
// moves only when the selection leaves it at the top.
void CLCDPropertySheet320x240::OnUpScrollButtonPressed()
{
    const int last = static_cast<int>(sortedApplets().size()) - 1;
    if (last >= 1) {
        if (m_selected < 1) {
            m_selected = last;
            m_firstVisible = last >= kRows ? last - (kRows - 1) : 0;
        } else {
            --m_selected;
        }
        if (m_selected >= m_firstVisible) {
            placeSelection(kFirstRowY + kRowHeight * (m_selected - m_firstVisible));
        } else {
            --m_firstVisible;
            placeSelection(kFirstRowY);
        }
    }
    DisplayCurrentPageOnLCDUsingTimer();
}

// Steps through the applets instead of turning a page, then sets the scroll flag on the active
// page.
int CLCDPropertySheet320x240::SwitchToNextPage()
{
    OnDownScrollButtonPressed();
    if (CLCDPropertyPage* page = GetActivePage())
        page->SetShouldScrollDownAppList(1);
    return QVResult::kSuccess;
}

// Counts button presses in a cycle that depends on the page's clients. With enabled ones, a reset
// gives 0, and the third press sets the scroll flag and starts over. With none, a reset gives 1,
// so the next press makes 2 and clears the screen saver flag; the one after makes 3, sets the flag
// and returns to 0.
void CLCDPropertySheet320x240::IncrementReservedButtonCount(signed char reset)
{
    CLCDPropertyPage* page = GetActivePage();
    const bool enabled = page && page->AreThereAnyEnabledClients();
    if (reset) {
        m_pressCount = enabled ? 0 : 1;
        return;
    }
    ++m_pressCount;
    if (!enabled && page) {
        if (m_pressCount == 2) {
            page->SetShouldShowScreenSaver(0);
        } else {
            page->SetShouldShowScreenSaver(1);
            if (m_pressCount == 3)
                m_pressCount = 0;
        }
    }
    OnQuickSwitchTimeElapsed();
    // With a page but no enabled client, a count of 3 was already set back to 0 above, so this
    // branch does not run then.
    if (m_pressCount == 3) {
        if (page)
            page->SetShouldScrollDownAppList(1);
        m_pressCount = 0;
    }
}

void CLCDPropertySheet320x240::MenuClosed()
{
    // Under the timer's lock, so that a tick under way finishes its pass.
    StLock lock(m_lock);
    if (m_gfx)
        m_gfx->ReleaseBuffers();
}

// The list is fetched afresh, and m_selected may lie outside it after applets have gone, hence the
// check of both ends.
QString CLCDPropertySheet320x240::GetAppletNameSelected()
{
    const std::vector<QVariantMap> applets = sortedApplets();
    if (m_selected < 0 || m_selected >= static_cast<int>(applets.size()))
        return QString();
    return applets[static_cast<size_t>(m_selected)].value(QStringLiteral("AppFriendlyName")).toString();
}

void CLCDPropertySheet320x240::PrepareForTakeDown()
{
    for (CLCDBase* widget : std::initializer_list<CLCDBase*> {&m_header, &m_background, &m_scrollHighlight,
                                                             &m_scrollBase, &m_thumbTop, &m_thumbMiddle,
                                                             &m_thumbBottom, &m_title})
        m_controls.RemoveObject(widget);
    CLCDPropertySheet::PrepareForTakeDown();
}
