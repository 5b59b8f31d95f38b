#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>

#include <optional>

class QPushButton;
class ZKMainWindowController;

// Told of every colour picked in a red-blue field.
class ZKRedBlueSelectorDelegate
{
public:
    virtual ~ZKRedBlueSelectorDelegate() = default;
    virtual void colorSelected(const QColor& color) = 0;
};

// A field of the colours a red-blue backlight can show: red at the left,
// blue at the right, darker downwards. A press or drag picks the colour
// under the pointer.
class ZKRedBlueSelector final : public QWidget
{
public:
    explicit ZKRedBlueSelector(const QRect& frame, QWidget* parent = nullptr);

    // The field's pixels for a field of that size (row 0 at the top).
    static QImage colorField(const QSize& size);
    // The colour picked at a point of a field, none outside it.
    static std::optional<QColor> colorAt(const QImage& field, const QPointF& point);

    void setDelegate(ZKRedBlueSelectorDelegate* delegate) { mDelegate = delegate; }
    ZKRedBlueSelectorDelegate* delegate() const { return mDelegate; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void handleMouseEvent(QMouseEvent* event);

    QImage nsBitmapImageRepObj;
    QRect nsFrameRect;
    ZKRedBlueSelectorDelegate* mDelegate = nullptr;
};

// The red-blue colour window of the keyboard whose backlight has no green:
// each pick goes to the main window's changeColor at once; closing the
// window ends its modal session with 0.
class ZKCobaltColorController final : public QWidget, private ZKRedBlueSelectorDelegate
{
public:
    static constexpr QSize kFieldSize{200, 100};

    ZKCobaltColorController();

    void setMainWindow(ZKMainWindowController* mainWindow) { mMainWindow = mainWindow; }
    QColor color() const { return mLastColor; }
    ZKRedBlueSelector* selector() const { return mRedBlueSelector; }
    QPushButton* okButton() const { return bOKButton; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void colorSelected(const QColor& color) override;

    ZKRedBlueSelector* mRedBlueSelector;
    QPushButton* bOKButton;
    ZKMainWindowController* mMainWindow = nullptr;
    QColor mLastColor;
};
