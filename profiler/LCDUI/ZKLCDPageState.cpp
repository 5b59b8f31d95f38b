/*
 * Turns a page into a byte string that can be compared with the one from an earlier tick, to tell
 * whether the page needs drawing again. ZKLCDPageState runs a StateWriter over the page, which
 * writes the fields common to all widgets, then those of the widget's exact type, and goes down
 * into collections recursively. The first widget that is unknown or still moving ends the walk,
 * and the page then has no state at all. A property that affects drawing has to be written here,
 * or a change to it alone would leave the bytes equal.
 */
#include "LCDUI/ZKLCDPageState.h"

#include "LCDUI/CLCDProfileActivationScreen.h"
#include "LCDUI/CLCDProfileTargetScreen.h"
#include "LCDUI/CLCDQuickMacroScreen.h"

#include "LCDBitmap.h"
#include "LCDCollection.h"
#include "LCDScrollingText.h"
#include "LCDStreamingText.h"
#include "LCDText.h"

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QSizeF>
#include <QString>

#include <cstddef>
#include <type_traits>
#include <typeindex>
#include <typeinfo>

namespace {

// The pages whose drawing is their background and their widgets', as
// CLCDPage draws it. A page class that draws more is not listed and is
// drawn at every tick.
bool isPlainPage(const std::type_index type)
{
    static const std::type_index pages[] = {
        typeid(CLCDPage),
        typeid(CLCDProfileActivationScreen),
        typeid(CLCDProfileActivationColorScreen),
        typeid(CLCDProfilesToGoScreen),
        typeid(CLCDProfilesToGoColorScreen),
        typeid(CLCDCreditsScreen),
        typeid(CLCDQuickMacroScreen),
        typeid(CLCDQuickMacroColorScreen),
        // Their drawing pass first writes the held profile's name into the
        // texts, which their OnUpdate has done already.
        typeid(CLCDProfileTargetScreen),
        typeid(CLCDProfileTargetColorScreen),
    };
    // Compares exact types, so a class derived from a listed page does not match until it is
    // listed itself.
    for (const std::type_index& page : pages) {
        if (page == type)
            return true;
    }
    return false;
}

// Appends each value's bytes as they are: the state is compared within one
// process, never stored.
class StateWriter {
public:
    // Empties the writer, so it is the last call on it.
    QByteArray take() { return std::move(m_bytes); }

    // False where the widget (or one inside it) cannot vouch for its pixels.
    bool write(const CLCDBase& widget)
    {
        // The dynamic type of the widget, not CLCDBase. The tests below are for exact types, so
        // their order does not matter, and a subclass such as CLCDScriptText is not taken for a
        // CLCDText but ends at the final return false.
        const std::type_index type = typeid(widget);
        put(type.hash_code());
        // Written whether or not the widget is visible. Hidden widgets are examined like the
        // others, so a hidden ticker that is running also leaves the page without a state.
        writeCommon(widget);
        if (isPlainPage(type) || type == typeid(CLCDCollection))
            return writeChildren(static_cast<const CLCDCollection&>(widget));
        if (type == typeid(CLCDStreamingText)) {
            const auto& ticker = static_cast<const CLCDStreamingText&>(widget);
            // A running ticker moves at the next drawing pass without any setter being called, so
            // equal bytes would wrongly say that nothing is to be drawn.
            if (!ticker.IsStill())
                return false;
            put(ticker.GetText());
            put(ticker.GetGapText());
            put(ticker.GetFont());
            put(ticker.GetFontFaceName());
            put(ticker.GetAlignment());
            put(ticker.GetState());
            // The ticker is a collection too, and the places of its children show how far it has
            // moved.
            return writeChildren(ticker);
        }
        if (type == typeid(CLCDText)) {
            writeText(static_cast<const CLCDText&>(widget));
            return true;
        }
        if (type == typeid(CLCDScrollingText)) {
            const auto& text = static_cast<const CLCDScrollingText&>(widget);
            if (!text.IsStill())
                return false;
            writeText(text);
            // Even at rest, the same text can stand at different scroll positions, so its state
            // goes in beside the text.
            put(text.GetState());
            put(text.GetScrollLimit());
            put(text.GetScrollDirection());
            return true;
        }
        if (type == typeid(CLCDBitmap)) {
            writeBitmap(static_cast<const CLCDBitmap&>(widget));
            return true;
        }
        if (type == typeid(CLCDAnimatedBitmap)) {
            const auto& animation = static_cast<const CLCDAnimatedBitmap&>(widget);
            if (!animation.IsStill())
                return false;
            writeBitmap(animation);
            put(animation.GetFrameCount());
            put(animation.GetCurrentFrame());
            return true;
        }
        if (type == typeid(CLCDIcon)) {
            put(static_cast<const CLCDIcon&>(widget).GetIcon().cacheKey());
            return true;
        }
        // Refusing an unknown type costs only extra drawing; accepting one could leave an outdated
        // picture on the LCD.
        return false;
    }

private:
    template <class Value>
    void put(const Value& value)
    {
        // Stops a type that holds pointers to its data, such as a QString, from being written as
        // raw memory. Such types need an overload of their own, like those below.
        static_assert(std::is_trivially_copyable_v<Value>);
        m_bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    void put(const QString& text)
    {
        // The length keeps neighbouring texts apart: "ab" then "c" and "a" then "bc" would
        // otherwise both give the bytes of "abc".
        put(text.size());
        m_bytes.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    }
    void put(const QPointF& point)
    {
        put(point.x());
        put(point.y());
    }
    void put(const QSizeF& size)
    {
        put(size.width());
        put(size.height());
    }
    void put(const QColor& color) { put(color.rgba64()); }
    // Every property of the font that drawing reads; its key() says the
    // same in text, at several times the cost.
    void put(const QFont& font)
    {
        put(font.family());
        for (const QString& family : font.families())
            put(family);
        put(font.styleHint());
        put(font.styleName());
        put(font.pointSizeF());
        put(font.pixelSize());
        put(font.weight());
        put(font.style());
        put(font.stretch());
        put(font.styleStrategy());
        put(font.hintingPreference());
        put(font.capitalization());
        put(font.letterSpacingType());
        put(font.letterSpacing());
        put(font.wordSpacing());
        put(font.underline());
        put(font.overline());
        put(font.strikeOut());
        put(font.fixedPitch());
        put(font.kerning());
    }

    void writeCommon(const CLCDBase& widget)
    {
        put(widget.GetOrigin());
        put(widget.GetSize());
        put(widget.IsVisible());
        put(widget.IsInverted());
        put(widget.GetLogicalOrigin());
        put(widget.GetLogicalSize());
        put(widget.GetBackgroundMode());
        put(widget.GetForegroundColor());
        const std::optional<QColor> background = widget.GetBackgroundColor();
        // The flag is written even without a colour, so that having none differs from having one
        // of any value, black or transparent included.
        put(background.has_value());
        if (background)
            put(*background);
    }
    bool writeChildren(const CLCDCollection& collection)
    {
        // The count comes first and the children follow in index order, so adding, removing or
        // reordering widgets changes the bytes.
        put(collection.GetObjectCount());
        for (int index = 0; index < collection.GetObjectCount(); ++index) {
            const CLCDBase* child = collection.RetrieveObject(index);
            // An empty slot still writes a value where a child's type hash would stand, which
            // keeps its position in the sequence.
            if (!child)
                put(std::size_t{0});
            else if (!write(*child))
                return false;
        }
        return true;
    }
    void writeText(const CLCDText& text)
    {
        put(text.GetText());
        put(text.GetFont());
        put(text.GetFontFaceName());
        put(text.GetAlignment());
        put(text.GetWordWrap());
        put(text.GetLineBreakMode());
        put(text.GetLeftMargin());
        put(text.GetRightMargin());
    }
    void writeBitmap(const CLCDBitmap& bitmap)
    {
        // The key stands for the pixels without reading them. Qt gives copies that share their
        // data the same key and a changed image a new one. Equal pictures decoded separately have
        // different keys, which costs a drawing but never misses a change.
        put(bitmap.GetBitmap().cacheKey());
        put(bitmap.GetAlphaValue());
    }

    QByteArray m_bytes;
};

} // namespace

std::optional<QByteArray> ZKLCDPageState(const CLCDPage& page)
{
    StateWriter writer;
    // On failure the writer holds the bytes of the widgets before the one that refused; they are
    // dropped with it, so a caller never sees a partial state.
    if (!writer.write(page))
        return std::nullopt;
    return writer.take();
}
