#pragma once

#include "EzWidgetTable.h"
#include "LCDCollection.h"

#include <QImage>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class CEzLcd;

// Faces of the EZ pages' texts (drawn with the LCD font substitute).
inline constexpr auto QV_FONT = "Geneva";             // monochrome pages
inline constexpr auto QV_COLOR_FONT = "Lucida Grande"; // colour pages

// The kinds of text an EZ page makes, given as QVObjectType values.
inline constexpr QVObjectType kEzPaginatedText = static_cast<QVObjectType>(0);
inline constexpr QVObjectType kEzBlankStreamingText = static_cast<QVObjectType>(1); // starts with " "
inline constexpr QVObjectType kEzStreamingText = QV_OBJECT_STREAMING_TEXT;
inline constexpr QVObjectType kEzStaticText = QV_OBJECT_TEXT;

// Text sizes: line height, font size and weight by page kind (see
// EzLcdPage.cpp). Values outside the list get the page kind's default.
enum QVTextSize : int32_t { QV_TEXT_SIZE_0 = 0, QV_TEXT_SIZE_1 = 1, QV_TEXT_SIZE_2 = 2, QV_TEXT_SIZE_3 = 3 };

// Progress-bar kinds: 0 a cursor, 1 a filled bar, 2 (and any other value) a
// dotted line with a cursor.
enum QVProgressBarType : int32_t { QV_PROGRESS_CURSOR = 0, QV_PROGRESS_FILLED = 1, QV_PROGRESS_DOTTED = 2 };

// Results of the calls that take a handle.
inline constexpr uint32_t kEzSuccess = 0;
inline constexpr uint32_t kEzBadHandle = 0x80000008u;

// Sets the text of a text (object type 3) or a streaming text (type 2; it
// starts over when asked to); kEzBadHandle for any other widget.
uint32_t SetEzWidgetText(CLCDBase* widget, const QString& text, bool restart);

// The page of the EZ wrapper: makes widgets of every kind with the suite's
// defaults for its LCD kind, holds them, changes them by handle and lets them
// go with itself. A page holds a share of each child: a widget given to
// several pages with AddExistingObject lives until the last of them goes.
//
// A handle is looked up among this page's children before anything reads
// through it: a handle of another page, of a widget gone, or made up, is
// refused with kEzBadHandle and changes nothing.
class CEzLcdPage : public CLCDPage {
public:
    explicit CEzLcdPage(CEzLcd* wrapper = nullptr);
    ~CEzLcdPage() override;

    void SetIsPageColor(bool color) { m_color = color; }
    bool IsPageColor() const { return m_color; }
    CEzLcd* GetWrapper() const { return m_wrapper; }

    // Texts at (0, 0); kNoWidget for a kind other than 0 to 3. A width in
    // pixels, a height from the size and the line count.
    EzWidgetHandle AddText(QVObjectType kind, QVTextSize size, int alignment, int width, int lines = 1);
    EzWidgetHandle AddColorText(QVObjectType kind, QVTextSize size, int alignment, int width, int lines,
                                int weight);
    EzWidgetHandle AddIcon(const QImage& picture, int width, int height);
    // Bars of 160 by 5 at (0, 0), range 0 to 100, position 0; the colour,
    // skinned and picture bars on a colour page, the plain bar otherwise.
    EzWidgetHandle AddProgressBar(QVProgressBarType type);
    EzWidgetHandle AddSkinnedProgressBar(QVProgressBarType type);
    EzWidgetHandle AddProgressBarEx(QVProgressBarType type);
    EzWidgetHandle AddBitmap(int width, int height);
    EzWidgetHandle AddAnimatedBitmap(int width, int height);
    // A popup of type 3 with empty texts.
    EzWidgetHandle AddPopup();
    // A widget the caller made with new; from now on the page holds it (with
    // any other page it was given to). Nothing for null.
    void AddExistingObject(CLCDBase* widget);
    // The child that is this handle, or none.
    CLCDBase* GetObject(EzWidgetHandle handle) const;

    uint32_t SetVisible(EzWidgetHandle handle, bool visible);
    uint32_t SetOrigin(EzWidgetHandle handle, int x, int y);
    // Picture widgets only; a null picture is refused.
    uint32_t SetBitmap(EzWidgetHandle handle, const QImage& picture);
    uint32_t SetAnimatedBitmap(EzWidgetHandle handle, const QImage& picture);
    // Progress bars (object type 5) only.
    uint32_t SetProgressBarSize(EzWidgetHandle handle, int width, int height);
    uint32_t SetProgressBarPosition(EzWidgetHandle handle, float position);
    // Texts (type 3) and streaming texts (type 2); a streaming text starts
    // over when asked to.
    uint32_t SetText(EzWidgetHandle handle, const QString& text, bool restart = false);

    using CLCDPage::SetOrigin;

private:
    EzWidgetHandle MakeText(QVObjectType kind, QVTextSize size, int alignment, int width, int lines,
                            int weight);
    EzWidgetHandle MakeProgressBar(std::unique_ptr<CLCDBase> colorBar, QVProgressBarType type);
    // Takes a widget the page made and adds it as a child.
    EzWidgetHandle Own(std::unique_ptr<CLCDBase> widget);
    template <typename Widget>
    Widget* ChildAs(EzWidgetHandle handle) const
    {
        return dynamic_cast<Widget*>(GetObject(handle));
    }

    CEzLcd* m_wrapper = nullptr;
    bool m_color = false;
    std::vector<std::shared_ptr<CLCDBase>> m_held;
};
