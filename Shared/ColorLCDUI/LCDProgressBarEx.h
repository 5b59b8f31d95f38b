#pragma once

#include "LCDProgressBar.h"
#include "LCDText.h"

#include <QImage>
#include <QString>

#include <memory>
#include <optional>

// The parts of an extended progress bar: an inner bar that holds the range,
// the position and the style, a label that takes part in the layout, and the
// pictures.
struct CLCDProgressBarExImpl {
    bool textChanged = true; // set again by SetText; nothing reads it
    CLCDText label;
    CLCDProgressBar bar;
    QImage block;
    QImage secondBlock; // held, never drawn
    QImage background;
};

// The picture progress bar of colour pages: a background picture stretched
// over the widget and, 40 pixels from its left edge, a row of block pictures
// of which the share given by the position (read as a percentage, whatever
// the range) is drawn opaque and the rest faded.
class CLCDProgressBarEx : public CLCDProgressBar {
public:
    enum ePROGRESS_STYLE : int32_t { STYLE_FILLED = 0, STYLE_CURSOR = 1, STYLE_DASHED_CURSOR = 2 };

    static constexpr float kFadedOpacity = 0.35f;

    CLCDProgressBarEx();
    ~CLCDProgressBarEx() override;

    int32_t Initialize() override;
    void SetOrigin(QPointF origin) override;
    void SetOrigin(int x, int y) override;
    void SetSize(QSizeF size) override;
    void SetSize(int width, int height) override;
    void OnDraw(CLCDGfxBase& gfx) override;

    void SetRange(int minimum, int maximum) override;
    void SetRange(const RANGE& range) override;
    RANGE GetRange() const override;
    float SetPos(float position) override;
    float GetPos() const override;
    void EnableCursor(bool cursor) override;
    using CLCDProgressBar::SetProgressStyle;

    // Pictures by name (see LCDNamedPicture); a null name leaves none. The
    // file-type strings are not used.
    virtual void SetBitmapBlock(const QString& blockName, const QString& secondBlockName,
                                const QString& type);
    virtual void SetBitmapBackground(const QString& name, const QString& type);
    virtual void SetText(const QString& text);
    virtual void SetProgressStyle(ePROGRESS_STYLE style);
    // Kept for callers; the bar draws pictures only.
    virtual void SetBrushColorToUse(const QColor&) {}
    virtual void SetPenColorToUse(const QColor&) {}
    virtual void SetBorderColor(std::optional<QColor> color);
    virtual void SetBorderThickness(int thickness) { m_borderThickness = thickness; }
    virtual void DrawGlass(CLCDGfxBase&) {}
    virtual void UpdateChildOrigin(int x, int y);
    virtual void UpdateChildSize(int width, int height);

    // The largest rectangle of the width-to-height ratio centred in the
    // rectangle.
    static QRectF GetImageRectforImgAspRatio(float aspectRatio, const QRectF& rect);

    const CLCDProgressBarExImpl& Parts() const { return *m_impl; }
    std::optional<QColor> GetBorderColor() const { return m_borderColor; }
    int GetBorderThickness() const { return m_borderThickness; }
    // Blocks in the row and how many of them are drawn opaque.
    int BlockCount() const;
    int FilledBlockCount() const;

private:
    std::unique_ptr<CLCDProgressBarExImpl> m_impl;
    int32_t m_borderThickness = 0;
    std::optional<QColor> m_borderColor;
    float m_opacity = 1.0f;
};
